#!/bin/bash
# Builds and runs every test: the host tests under the address and
# undefined-behaviour sanitizers and under the thread sanitizer, the two
# Windows builds with their Wine tests (and 64-bit builds for Wine where
# the machine runs no 32-bit code), and the optimised host build whose
# benchmark programs run once at the end. Stops at the first failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tools/install_deps.sh
jobs=$(nproc)

presets=(host host-tsan windows windows-sim)
if ! wine --version >/dev/null 2>&1; then
    # The 32-bit Wine tests are skipped here; 64-bit builds of the same code run them.
    echo "test.sh: note: this machine cannot run 32-bit Windows programs under Wine;" \
         "the Wine tests run on the 64-bit builds instead" >&2
    presets+=(windows64 windows64-sim)
fi

passed=0
skipped=0
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for preset in "${presets[@]}"; do
    echo "==== $preset"
    args=()
    # The product builds are checked with placeholder images: they then
    # refuse every update (there are no real images here).
    [[ $preset == windows || $preset == windows64 ]] && args=(-DFLASH_PCIE_PLACEHOLDER_IMAGES=ON)
    cmake --preset "$preset" "${args[@]}"
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$jobs" | tee "$results"
    total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$results")
    skip=$(grep -c '(Skipped)$' "$results" || true)
    passed=$((passed + total - skip))
    skipped=$((skipped + skip))
done

# The product is reproducible: a second build of the same sources in another
# build folder gives the same bytes.
echo "==== windows, built again in build/windows-again"
cmake -S . --preset windows -B build/windows-again -DFLASH_PCIE_PLACEHOLDER_IMAGES=ON >/dev/null
cmake --build build/windows-again -j"$jobs" --target flash_pcie
cmp build/windows/flash_pcie.exe build/windows-again/flash_pcie.exe
echo "flash_pcie.exe: the same bytes from both build folders"

echo "==== host-release"
cmake --preset host-release
cmake --build --preset host-release -j"$jobs"
while IFS= read -r bench; do
    echo "==== $(basename "$bench")"
    "$bench"
done < <(find build/host-release -type f -name 'bench_*' -perm -u+x | sort)

# One closing line for all the test runs above (each stopped the script on a failure).
echo "tests: $passed passed, 0 failed, $skipped skipped"
