#!/bin/bash
# Installs what the builds and tests need on Debian 12, when anything of it is
# missing: compilers, CMake and Ninja, MinGW-w64 for 32-bit Windows (and for
# 64-bit, for Wine on machines without 32-bit support), Wine with its 32-bit
# part, a virtual X display and the tools that drive it, GoogleTest. Does nothing (and needs no network) when all is installed.
set -euo pipefail

packages=(g++ cmake ninja-build g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix wine wine64 wine32:i386 xvfb xdotool imagemagick x11-utils
          googletest libgtest-dev)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) != 0 ]]; then
    echo "install_deps.sh: missing packages: ${missing[*]}; run as root to install them" >&2
    exit 1
fi
echo "install_deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update
apt-get install -y "${packages[@]}"
