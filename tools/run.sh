#!/bin/bash
# Builds the Windows executables and runs the product under Wine. With no card
# on this computer the tool ends at once with exit code 0, as on Windows.
# Where the machine runs no 32-bit code, the 64-bit build of the same code runs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install_deps.sh
jobs=$(nproc)
presets=(windows windows-sim)
run=windows
if ! wine --version >/dev/null 2>&1; then
    presets+=(windows64 windows64-sim)
    run=windows64
    export WINEARCH=win64
fi
for preset in "${presets[@]}"; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$jobs"
done

rc=0
bash tools/with_wine.sh "build/$run/wine-prefix" wine "build/$run/flash_pcie.exe" || rc=$?
echo "flash_pcie.exe ($run build) ended with exit code $rc"
exit "$rc"
