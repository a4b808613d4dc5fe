#!/usr/bin/env bash
# run.sh SCRIPT ZIP TRISPLIT SOURCE VERSION: runs one of the add-on's test
# scripts under headless Blender, with a temporary folder, user scripts and
# user configuration of its own, so that nothing outside it is touched.
set -euo pipefail
script=$1
shift
blender=${BLENDER:-blender}
if ! command -v "$blender" >/dev/null 2>&1; then
  if [ -n "${TRISPLIT_REQUIRE_CHECKS:-}" ]; then
    echo "blender not found, and TRISPLIT_REQUIRE_CHECKS is set (Debian: apt-get install blender python3-numpy)"
    exit 1
  fi
  echo "SKIPPED: blender not found (Debian: apt-get install blender python3-numpy)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/scripts" "$work/config"
TMPDIR=$work/tmp BLENDER_USER_SCRIPTS=$work/scripts BLENDER_USER_CONFIG=$work/config \
  "$blender" -b --factory-startup --python-exit-code 1 --python "$script" -- "$work" "$@"
