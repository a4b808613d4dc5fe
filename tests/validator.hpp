// Khronos' glTF validator, run by the tests on the GLBs they write: found in
// the global folder npm names (where setup.sh installs it), or by NODE_PATH.
#ifndef TRISPLIT_TESTS_VALIDATOR_HPP
#define TRISPLIT_TESTS_VALIDATOR_HPP

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace validator {

// node, told where the global modules are: it looks there only when NODE_PATH
// says so.
inline std::string node() {
  return "NODE_PATH=\"$(npm root -g 2>/dev/null)${NODE_PATH:+:$NODE_PATH}\" node";
}

inline bool available() {
  return std::system((node() + " -e \"require('gltf-validator')\" >/dev/null 2>&1").c_str()) == 0;
}

// Runs `script` (tests/validate_glb.js) on each file's bytes; the status it
// exits with (0: no error and no warning anywhere), what it said in `out`.
inline int validate(const std::string& script, const std::vector<std::string>& files,
                    std::string& out) {
  std::string names;
  std::vector<std::string> paths;
  for (const std::string& bytes : files) {
    char name[] = "/tmp/trisplit-validate-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return -1;
    std::FILE* f = fdopen(fd, "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    paths.push_back(name);
    names += std::string(" '") + name + "'";
  }
  int status = -1;
  if (std::FILE* p = popen((node() + " '" + script + "'" + names + " 2>&1").c_str(), "r")) {
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, p)) != 0;) out.append(block, n);
    status = pclose(p);
  }
  for (const std::string& p : paths) std::remove(p.c_str());
  return status;
}

}  // namespace validator

#endif
