#!/bin/bash
# The configure-time guards of the product build (the windows preset), each
# tried in a scratch build folder, configure only:
#   - without real images and without the exact opt-in the configure stops,
#     saying why and what to pass; with -DFLASH_PCIE_PLACEHOLDER_IMAGES=ON it
#     goes through;
#   - a folder of images that fit goes through, and the same folder with one
#     generated placeholder copied in stops, naming that file.
#
# Usage: product_configure_test.sh SOURCE_DIR PLACEHOLDER_IMAGES_DIR SCRATCH_DIR
# Exit: 0 all as expected; 77 (skipped) without the MinGW-w64 compilers.
set -euo pipefail
src=$1
placeholders=$2
scratch=$3
command -v i686-w64-mingw32-g++-posix >/dev/null || { echo "no MinGW-w64 compilers; skipped"; exit 77; }

rm -rf "$scratch"
mkdir -p "$scratch"
failures=0

# expect NAME ok|fails PATTERN [CMAKE ARGS...]: configures the windows preset
# in its own folder; PATTERN must appear in the output.
expect() {
    local name=$1 outcome=$2 pattern=$3
    shift 3
    local log="$scratch/$name.log" rc=0
    cmake -S "$src" --preset windows -B "$scratch/build-$name" "$@" >"$log" 2>&1 || rc=$?
    if [[ $outcome == ok && $rc != 0 ]] || [[ $outcome == fails && $rc == 0 ]]; then
        echo "FAIL $name: configure exit code $rc, expected it to be $outcome"
        cat "$log"
        failures=$((failures + 1))
    elif ! tr -s ' \n' ' ' <"$log" | grep -qF -- "$pattern"; then
        echo "FAIL $name: the configure output does not say '$pattern'"
        cat "$log"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

expect no-images fails "pass -DFLASH_PCIE_PLACEHOLDER_IMAGES=ON"
expect no-images-names-the-folder fails "Pass -DFLASH_PCIE_IMAGE_DIR=<folder> with the twenty real images"
expect opt-in-not-exact fails "needs the real firmware images" -DFLASH_PCIE_PLACEHOLDER_IMAGES=YES
expect opt-in ok "placeholder firmware images; this executable updates no card" -DFLASH_PCIE_PLACEHOLDER_IMAGES=ON

# Images that fit: the placeholders with their marker overwritten.
marker=$(sed -n 's/^set(FLASH_PCIE_PLACEHOLDER_MARKER "\(.*\)")$/\1/p' "$src/cmake/images.cmake")
[[ -n $marker ]] || { echo "FAIL: no placeholder marker in cmake/images.cmake"; exit 1; }
fitting="$scratch/fitting-images"
mkdir -p "$fitting"
cp "$placeholders"/*.bin "$fitting/"
[[ $(ls "$fitting"/*.bin | wc -l) == 20 ]] || { echo "FAIL: expected 20 placeholder images in $placeholders"; exit 1; }
for f in "$fitting"/*.bin; do
    grep -qaF -- "$marker" "$f" || { echo "FAIL: placeholder $(basename "$f") carries no marker"; exit 1; }
    MARKER=$marker perl -0777 -pi -e 's/\Q$ENV{MARKER}\E/"x" x length($ENV{MARKER})/e' "$f"
done
expect fitting-images ok "Build files have been written" -DFLASH_PCIE_IMAGE_DIR="$fitting"

one_placeholder="$scratch/one-placeholder"
cp -r "$fitting" "$one_placeholder"
cp "$placeholders/rev1_211_legacy.bin" "$one_placeholder/"
expect placeholder-copied-in fails "image rev1_211_legacy.bin is a placeholder" -DFLASH_PCIE_IMAGE_DIR="$one_placeholder"

echo "product configure guards: $failures failed"
[[ $failures == 0 ]]
