#!/bin/bash
# Reads the built executable's resources back as text and compares them with
# the dialog template and version resource that the tool carries: the style,
# the seventeen controls with their ids, classes, styles, texts and
# positions, the language, and the version numbers and strings.
# With PLACEHOLDER_IMAGES=1 (a build for the real driver that embeds
# placeholder images) the version resource must also say so: the special-build
# flag and its SpecialBuild string. Window class names are compared without
# regard to letter case, as Windows matches them (windres writes them in
# capitals).
set -euo pipefail
exe=$1
expected=$2
windres=${WINDRES:-i686-w64-mingw32-windres}
if [[ ${PLACEHOLDER_IMAGES:-0} == 1 ]]; then
    want=$(awk '{ print }
        /^ FILEFLAGSMASK / { print " FILEFLAGS 0x20" }
        /VALUE "ProductVersion"/ { print "      VALUE \"SpecialBuild\", \"placeholder firmware images: updates no card\"" }' \
        "$expected")
else
    want=$(cat "$expected")
fi
class_case() { sed -E 's/^( *CONTROL "[^"]*", -?[0-9]+, )"([^"]*)"/\1"\L\2"/'; }
diff -u <(printf '%s\n' "$want" | class_case) <("$windres" -i "$exe" -O rc | class_case)
echo "resources match"
