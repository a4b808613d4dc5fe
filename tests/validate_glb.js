// Validates each GLB file named on the command line with the gltf-validator
// package (found through NODE_PATH, which the test points at npm's global
// folder); prints its messages and exits 1 when any file has an error or a
// warning.
'use strict';
const fs = require('fs');
const validator = require('gltf-validator');

async function main() {
  let bad = 0;
  for (const name of process.argv.slice(2)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(name)));
    const issues = report.issues;
    for (const m of issues.messages) {
      if (m.severity <= 1) console.log(`${name}: ${m.code} ${m.pointer || ''} ${m.message}`);
    }
    if (issues.numErrors !== 0 || issues.numWarnings !== 0) bad = 1;
    console.log(`${name}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
                `${issues.numInfos} infos, ${issues.numHints} hints`);
  }
  process.exit(bad);
}

main().catch((e) => {
  console.error(String(e));
  process.exit(2);
});
