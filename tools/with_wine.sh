#!/bin/bash
# Runs COMMAND with the Wine prefix PREFIX made ready (tools/wine_prefix.sh)
# and the tool's Wine environment set: WINEPREFIX, WINEARCH, WINEDEBUG and
# WINEDLLOVERRIDES. COMMAND is any program, e.g. `wine prog.exe` or a test
# script that starts Wine itself. Its exit code is passed on; 77 means this
# machine cannot run 32-bit Windows programs and the test is skipped.
#
# Usage: with_wine.sh [--timeout SECONDS] PREFIX COMMAND [ARGS...]
#   --timeout: COMMAND is stopped after SECONDS (exit 124); default 300.
set -euo pipefail

# A 64-bit prefix uses Wine's 64-bit loader and server (tools/wine64).
if [[ ${WINEARCH:-win32} == win64 ]]; then
    export PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine64:$PATH"
    export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
fi

limit=300
if [[ ${1:-} == --timeout ]]; then
    limit=$2
    shift 2
fi
prefix=${1:?usage: with_wine.sh [--timeout SECONDS] PREFIX COMMAND [ARGS...]}
shift
[[ $# -gt 0 ]] || { echo "with_wine.sh: no command" >&2; exit 2; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rc=0
bash "$here/wine_prefix.sh" "$prefix" || rc=$?
[[ $rc == 0 ]] || exit "$rc"

mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

rc=0
timeout --kill-after=10 "$limit" "$@" || rc=$?
if [[ $rc == 124 || $rc == 137 ]]; then
    echo "with_wine.sh: '$*' did not end within $limit s" >&2
fi
exit "$rc"
