#!/usr/bin/env bash
# Installs the Debian packages trisplit builds and tests with, those that are
# missing; does nothing (and needs no root) when every one is there.
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev zlib1g-dev libglu1-mesa-dev libosd-dev libpng-dev libzip-dev)

need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup.sh: installing ${need[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
