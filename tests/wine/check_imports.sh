#!/bin/bash
# Checks that EXE is a 32-bit (PE32, i386) Windows executable that imports
# only Windows system DLLs: no MinGW runtime DLL must have to lie beside it.
# It carries no link time stamp, no debug section and no symbol table.
# With ARCH=x86-64 it checks for a 64-bit one (PE32+), the form the Wine runs
# take on machines without 32-bit support.
#
# Usage: check_imports.sh EXE
set -euo pipefail
exe=${1:?usage: check_imports.sh EXE}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

fail() { echo "FAIL: $(basename "$exe"): $*" >&2; exit 1; }

arch=${ARCH:-i386}
if [[ $arch == x86-64 ]]; then format=pei-x86-64 machine=i386:x86-64 magic=020b kind=PE32+
else format=pei-i386 machine=i386 magic=010b kind=PE32
fi
header=$("$objdump" -f "$exe")
grep -q "file format $format" <<<"$header" || fail "not a $kind file: $header"
grep -q "architecture: $machine\b" <<<"$header" || fail "not built for $machine: $header"
private=$("$objdump" -p "$exe")
grep -Eq "^Magic[[:space:]]+$magic" <<<"$private" || fail "not $kind"
grep -Eq "^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970" <<<"$private" || fail "carries a link time stamp"
grep -q "symbols stripped" <<<"$header$private" || fail "carries a symbol table"
debug=$("$objdump" -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
[[ -z $debug ]] || fail "carries debug sections: $debug"

allowed=" advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll setupapi.dll user32.dll winmm.dll "
mapfile -t dlls < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$private" | tr 'A-Z' 'a-z')
[[ ${#dlls[@]} -gt 0 ]] || fail "imports no DLL at all"
for dll in "${dlls[@]}"; do
    [[ $allowed == *" $dll "* ]] || fail "imports $dll, which is not a Windows system DLL"
done
echo "$(basename "$exe"): $kind $machine, imports ${dlls[*]}"
