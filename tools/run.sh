#!/bin/bash
# Builds the Windows dialog on simulated cards (the windows-sim build) and
# opens it under Wine (a revision-2 and a revision-1 card;
# FLASH_PCIE_SIM_CARDS chooses others). With a display ($DISPLAY set) the
# dialog is there for a person to use, until Quit. Without one it runs under a
# virtual display, where one update runs by itself, clicked with real input,
# and a screenshot of the finished dialog is left in the build folder.
# Where the machine runs no 32-bit code, the 64-bit build of the same code runs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install_deps.sh
sim=windows-sim
if ! wine --version >/dev/null 2>&1; then
    sim=windows64-sim
    export WINEARCH=win64
fi
cmake --preset "$sim"
cmake --build --preset "$sim" -j"$(nproc)"

exe="build/$sim/flash_pcie.exe"
rc=0
if [[ -n "${DISPLAY:-}" ]]; then
    bash tools/with_wine.sh --timeout 86400 "build/$sim/wine-prefix" wine "$exe" || rc=$?
    echo "flash_pcie.exe ($sim build) ended with exit code $rc"
else
    bash tools/with_wine.sh "build/$sim/wine-prefix" \
        bash tests/wine/dialog_test.sh "$exe" "build/$sim/tests/wine/dlg_probe.exe" "build/$sim/wine-dialog" || rc=$?
fi
exit "$rc"
