#!/bin/bash
# Builds everything and opens the tool's real dialog under Wine on simulated
# cards (a revision-2 and a revision-1 card; FLASH_PCIE_SIM_CARDS chooses
# others). With a display ($DISPLAY set) the dialog is there for a person to
# use, until Quit. Without one it runs under a virtual display, where one
# update runs by itself, clicked with real input, and a screenshot of the
# finished dialog is left in the build folder.
# Where the machine runs no 32-bit code, the 64-bit builds of the same code run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install_deps.sh
jobs=$(nproc)
presets=(host windows windows-sim)
sim=windows-sim
if ! wine --version >/dev/null 2>&1; then
    presets+=(windows64 windows64-sim)
    sim=windows64-sim
    export WINEARCH=win64
fi
for preset in "${presets[@]}"; do
    args=()
    [[ $preset == windows || $preset == windows64 ]] && args=(-DFLASH_PCIE_PLACEHOLDER_IMAGES=ON)
    cmake --preset "$preset" "${args[@]}"
    cmake --build --preset "$preset" -j"$jobs"
done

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
