#!/usr/bin/env bash
# Installs what trisplit builds and tests with, whatever is missing: Debian's
# packages, and the npm package gltf-validator the format tests run. Does
# nothing (and needs no root) when every one is there.
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev zlib1g-dev libglu1-mesa-dev libosd-dev libpng-dev
  libzip-dev assimp-utils)
# A machine may bring Node.js and npm of its own, which Debian's packages
# would clash with: those are installed only when npm is missing.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

# run_as_root COMMAND...: with sudo unless this is root.
run_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -ne 0 ]; then
  echo "setup.sh: installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  run_as_root apt-get update -qq
  run_as_root apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The validator goes where npm keeps its global packages, where the test
# looks (npm root -g); root only when that folder is not the user's.
global=$(npm root -g)
if [ ! -d "$global/gltf-validator" ]; then
  echo "setup.sh: installing the npm package gltf-validator into $global" >&2
  folder=$global
  [ -d "$folder" ] || folder=$(dirname "$folder")
  if [ -w "$folder" ]; then
    npm install -g --no-audit --no-fund gltf-validator
  else
    run_as_root npm install -g --no-audit --no-fund gltf-validator
  fi
fi
