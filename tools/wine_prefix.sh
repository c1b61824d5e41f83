#!/bin/bash
# Makes the Wine prefix PREFIX ready for the tool's Wine tests, once: a 32-bit
# prefix (64-bit with WINEARCH=win64), booted, with Wine drawing the window captions itself (there is no
# window manager on a virtual display). Tests that run at the same time share
# one prefix; the first creates it while the others wait.
#
# Usage: wine_prefix.sh PREFIX
# Exit: 0 ready; 77 this machine cannot run 32-bit Windows programs (the tests
# count that as skipped); anything else: the prefix could not be made.
set -euo pipefail

# A 64-bit prefix uses Wine's 64-bit loader and server (tools/wine64).
if [[ ${WINEARCH:-win32} == win64 ]]; then
    export PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine64:$PATH"
    export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
fi

prefix=${1:?usage: wine_prefix.sh PREFIX}
mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

export WINEPREFIX=$prefix
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=${WINE:-wine}

if ! command -v "$wine" >/dev/null; then
    echo "wine_prefix.sh: $wine is not installed (tools/test.sh installs it)" >&2
    exit 1
fi
if ! out=$("$wine" --version 2>&1); then
    if grep -q 'Exec format error' <<<"$out"; then
        echo "wine_prefix.sh: this machine cannot execute 32-bit x86 programs, so Wine cannot run" \
             "32-bit Windows programs here; skipped (the windows64 builds run these tests)" >&2
        exit 77
    fi
    echo "wine_prefix.sh: $wine does not start: $out" >&2
    exit 1
fi

exec 9>"$prefix.lock"
flock 9
if [[ -e "$prefix/.flash_pcie_ready" ]]; then
    exit 0
fi

rm -rf "$prefix"
echo "wine_prefix.sh: creating the Wine prefix $prefix" >&2
timeout 600 "$wine" wineboot -u
timeout 120 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
# Let the server write the registry out before the prefix counts as ready.
timeout 120 "${WINESERVER:-wineserver}" -w
touch "$prefix/.flash_pcie_ready"
