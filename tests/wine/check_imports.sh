#!/bin/bash
# Checks that EXE is a 32-bit (PE32, i386) Windows executable that imports
# only Windows system DLLs: no MinGW runtime DLL must have to lie beside it.
#
# Usage: check_imports.sh EXE
set -euo pipefail
exe=${1:?usage: check_imports.sh EXE}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

fail() { echo "FAIL: $(basename "$exe"): $*" >&2; exit 1; }

header=$("$objdump" -f "$exe")
grep -q 'file format pei-i386' <<<"$header" || fail "not a 32-bit PE file: $header"
grep -q 'architecture: i386' <<<"$header" || fail "not built for i386: $header"
private=$("$objdump" -p "$exe")
grep -Eq '^Magic[[:space:]]+010b' <<<"$private" || fail "not PE32"

allowed=" advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll setupapi.dll user32.dll winmm.dll "
mapfile -t dlls < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$private" | tr 'A-Z' 'a-z')
[[ ${#dlls[@]} -gt 0 ]] || fail "imports no DLL at all"
for dll in "${dlls[@]}"; do
    [[ $allowed == *" $dll "* ]] || fail "imports $dll, which is not a Windows system DLL"
done
echo "$(basename "$exe"): PE32 i386, imports ${dlls[*]}"
