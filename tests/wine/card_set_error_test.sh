#!/bin/bash
# The windows-sim executable given a card set with an item it cannot read:
# it must end with exit code 2, name the item on the standard error and open
# no window.
#
# Usage: card_set_error_test.sh EXE   (inside tools/with_wine.sh)
set -euo pipefail
exe=${1:?usage: card_set_error_test.sh EXE}

unset DISPLAY WAYLAND_DISPLAY
log=$(mktemp)
trap 'rm -f "$log"' EXIT

rc=0
FLASH_PCIE_SIM_CARDS=rev2,rev3 WINEDEBUG=-all,+dialog wine "$exe" 2>"$log" || rc=$?

fail() { cat "$log" >&2; echo "FAIL: $*" >&2; exit 1; }
[[ $rc == 2 ]] || fail "exit code $rc, expected 2"
grep -q 'cannot read the card "rev3"' "$log" || fail "the message does not name the item"
! grep -q ':dialog:' "$log" || fail "a dialog or message box was opened"
echo "unreadable card set: exit code 2, $(grep -m1 'cannot read' "$log" | tr -d '\r')"
