#!/bin/bash
# The product started on a computer with no card: it must end at once with
# exit code 0 and without opening a window. Wine's dialog trace shows every
# dialog template that is loaded, the tool's dialog and message boxes alike;
# no display is needed for that.
#
# Usage: no_card_test.sh EXE   (inside tools/with_wine.sh)
set -euo pipefail
exe=${1:?usage: no_card_test.sh EXE}
limit_ms=10000

unset DISPLAY WAYLAND_DISPLAY
log=$(mktemp)
trap 'rm -f "$log"' EXIT

start=$(date +%s%N)
rc=0
WINEDEBUG=-all,+dialog wine "$exe" 2>"$log" || rc=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

if grep -q ':dialog:' "$log"; then
    head -20 "$log" >&2
    echo "FAIL: the tool opened a dialog or message box with no card present" >&2
    exit 1
fi
[[ $rc == 0 ]] || { cat "$log" >&2; echo "FAIL: exit code $rc, expected 0" >&2; exit 1; }
(( elapsed_ms <= limit_ms )) || { echo "FAIL: took $elapsed_ms ms (at most $limit_ms)" >&2; exit 1; }
echo "no card: exit code 0 after $elapsed_ms ms, no window"
