#!/bin/bash
# Builds the Windows executables and runs the product under Wine. With no card
# on this computer the tool ends at once with exit code 0, as on Windows.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install_deps.sh
jobs=$(nproc)
for preset in windows windows-sim; do
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$jobs"
done

rc=0
bash tools/with_wine.sh build/windows/wine-prefix wine build/windows/flash_pcie.exe || rc=$?
if [[ $rc == 77 ]]; then
    echo "run.sh: this machine cannot run 32-bit Windows programs; build/windows/flash_pcie.exe was built" >&2
    exit 1
fi
echo "flash_pcie.exe ended with exit code $rc"
exit "$rc"
