#!/bin/bash
# Reads the built executable's resources back as text and compares them with
# the dialog template and version resource that the tool carries: the style,
# the seventeen controls with their ids, classes, styles, texts and
# positions, the language, and the version numbers and strings.
set -euo pipefail
exe=$1
expected=$2
windres=${WINDRES:-i686-w64-mingw32-windres}
diff -u "$expected" <("$windres" -i "$exe" -O rc)
echo "resources match"
