#!/bin/bash
# Builds and runs the tests, one part after another:
#   host           host tests under the address and undefined-behaviour sanitizers
#   host-tsan      host tests under the thread sanitizer
#   windows        the product build (with placeholder images, so it refuses
#                  every update), its Wine tests, and a second build in another
#                  folder that must give the same executable
#   windows-sim    the dialog on simulated cards under Wine
#   windows64, windows64-sim
#                  the same as 64-bit builds, for Wine on machines that run no
#                  32-bit code (the bare command adds them on such machines)
#   host-release   the optimised host build; its benchmark programs run once
#
# Usage: tools/test.sh [PART...]   (no PART: all of them)
# Every part runs to its end; the closing line counts what passed, failed and
# was skipped, and the exit code is non-zero when anything failed. A build
# that fails stops the script.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_parts=(host host-tsan windows windows-sim windows64 windows64-sim host-release)
if [[ $# -gt 0 ]]; then
    parts=("$@")
    for part in "${parts[@]}"; do
        [[ " ${all_parts[*]} " == *" $part "* ]] || { echo "test.sh: no part '$part' (parts: ${all_parts[*]})" >&2; exit 2; }
    done
else
    parts=(host host-tsan windows windows-sim)
    if ! wine --version >/dev/null 2>&1; then
        # The 32-bit Wine tests are skipped here; 64-bit builds of the same code run them.
        echo "test.sh: note: this machine cannot run 32-bit Windows programs under Wine;" \
             "the Wine tests run on the 64-bit builds instead" >&2
        parts+=(windows64 windows64-sim)
    fi
    parts+=(host-release)
fi

bash tools/install_deps.sh
jobs=$(nproc)

passed=0
failed=0
skipped=0
results=$(mktemp)
trap 'rm -f "$results"' EXIT

configure_and_build() {  # PRESET
    local args=()
    # The product builds are checked with placeholder images: there are no
    # real ones here.
    [[ $1 == windows || $1 == windows64 ]] && args=(-DFLASH_PCIE_PLACEHOLDER_IMAGES=ON)
    cmake --preset "$1" "${args[@]}"
    cmake --build --preset "$1" -j"$jobs"
}

# Runs the preset's tests to their end and adds them to the counts.
run_ctest() {  # PRESET
    local rc=0 total fail skip
    ctest --preset "$1" -j"$jobs" | tee "$results" || rc=$?
    total=$(sed -n 's/.* tests* failed out of \([0-9]*\).*/\1/p' "$results")
    fail=$(sed -n 's/.* \([0-9]*\) tests* failed out of .*/\1/p' "$results")
    if [[ -z $total || -z $fail ]]; then
        echo "test.sh: ctest for $1 ended with exit code $rc and no count of its tests" >&2
        failed=$((failed + 1))
        return
    fi
    skip=$(grep -c '(Skipped)$' "$results" || true)
    passed=$((passed + total - fail - skip))
    failed=$((failed + fail))
    skipped=$((skipped + skip))
}

# A second build of the product in another build folder must give the same bytes.
check_reproducible() {
    echo "==== windows, built again in build/windows-again"
    cmake -S . --preset windows -B build/windows-again -DFLASH_PCIE_PLACEHOLDER_IMAGES=ON >/dev/null
    cmake --build build/windows-again -j"$jobs" --target flash_pcie
    if cmp build/windows/flash_pcie.exe build/windows-again/flash_pcie.exe; then
        echo "flash_pcie.exe: the same bytes from both build folders"
        passed=$((passed + 1))
    else
        echo "FAIL: flash_pcie.exe differs between two build folders" >&2
        failed=$((failed + 1))
    fi
}

run_benchmarks() {
    local bench
    while IFS= read -r bench; do
        echo "==== $(basename "$bench")"
        if "$bench"; then
            passed=$((passed + 1))
        else
            echo "FAIL: $(basename "$bench")" >&2
            failed=$((failed + 1))
        fi
    done < <(find build/host-release -type f -name 'bench_*' -perm -u+x | sort)
}

for part in "${parts[@]}"; do
    echo "==== $part"
    configure_and_build "$part"
    case $part in
    host-release) run_benchmarks ;;
    windows) run_ctest "$part"; check_reproducible ;;
    *) run_ctest "$part" ;;
    esac
done

echo "tests: $passed passed, $failed failed, $skipped skipped"
[[ $failed == 0 ]]
