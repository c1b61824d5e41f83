#!/bin/bash
# Runs COMMAND with the tool's Wine environment set (WINEPREFIX, WINEARCH,
# WINEDEBUG, WINEDLLOVERRIDES, and for a 64-bit prefix Wine's 64-bit loader
# and server) and the prefix PREFIX made ready. COMMAND is any program, e.g.
# `wine prog.exe` or a test script that starts Wine itself. Its exit code is
# passed on; 77 means this machine cannot run 32-bit Windows programs and the
# test is skipped.
#
# The prefix is made once: 32-bit (64-bit with WINEARCH=win64), booted, with
# Wine drawing the window captions itself (there is no window manager on a
# virtual display). Commands that run at the same time share one prefix; the
# first creates it while the others wait.
#
# Usage: with_wine.sh [--timeout SECONDS] PREFIX COMMAND [ARGS...]
#   --timeout: COMMAND is stopped after SECONDS (exit 124); default 300.
set -euo pipefail

limit=300
if [[ ${1:-} == --timeout ]]; then
    limit=$2
    shift 2
fi
prefix=${1:?usage: with_wine.sh [--timeout SECONDS] PREFIX COMMAND [ARGS...]}
shift
[[ $# -gt 0 ]] || { echo "with_wine.sh: no command" >&2; exit 2; }

# A 64-bit prefix uses Wine's 64-bit loader and server (tools/wine64).
if [[ ${WINEARCH:-win32} == win64 ]]; then
    export PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine64:$PATH"
    export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
fi
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

wine=${WINE:-wine}
if ! command -v "$wine" >/dev/null; then
    echo "with_wine.sh: $wine is not installed (tools/test.sh installs it)" >&2
    exit 1
fi
if ! out=$("$wine" --version 2>&1); then
    if grep -q 'Exec format error' <<<"$out"; then
        echo "with_wine.sh: this machine cannot execute 32-bit x86 programs, so Wine cannot run" \
             "32-bit Windows programs here; skipped (the windows64 builds run these tests)" >&2
        exit 77
    fi
    echo "with_wine.sh: $wine does not start: $out" >&2
    exit 1
fi

exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -e "$WINEPREFIX/.flash_pcie_ready" ]]; then
    rm -rf "$WINEPREFIX"
    echo "with_wine.sh: creating the Wine prefix $WINEPREFIX" >&2
    timeout 600 "$wine" wineboot -u
    timeout 120 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
    # Let the server write the registry out before the prefix counts as ready.
    timeout 120 "${WINESERVER:-wineserver}" -w
    touch "$WINEPREFIX/.flash_pcie_ready"
fi
exec 9>&-

rc=0
timeout --kill-after=10 "$limit" "$@" || rc=$?
if [[ $rc == 124 || $rc == 137 ]]; then
    echo "with_wine.sh: '$*' did not end within $limit s" >&2
fi
exit "$rc"
