#!/bin/bash
# The real dialog of the windows-sim executable under Wine on a virtual X
# display: reads its controls back with the probe, clicks "Update" with real
# input, waits for the final text and the shut-down note, keeps a screenshot
# of the finished dialog and ends the dialog with a click on "Quit".
#
# Usage: dialog_test.sh EXE PROBE OUTDIR
# Environment: the Wine environment of tools/with_wine.sh (WINE names the
# loader, default wine); FLASH_PCIE_SIM_CARDS, the card set: unset (a
# revision-2 QUAV card, then a revision-1 PCIe card; the first is updated) or
# "rev1" (one revision-1 PCIe card).
set -euo pipefail
exe=$1
probe=$2
out=$3
mkdir -p "$out"

if [[ -z "${FLASH_PCIE_IN_XVFB:-}" ]]; then
    export FLASH_PCIE_IN_XVFB=1
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" "$@"
fi

wine=${WINE:-wine}
fail() {
    echo "FAIL: $*" >&2
    [[ -n "${app:-}" ]] && kill "$app" 2>/dev/null
    "${WINESERVER:-wineserver}" -k || true
    exit 1
}
probe() { "$wine" "$probe" "$@" | tr -d '\r'; }
expect_line() {  # FILE LINE
    grep -qxF -- "$2" "$1" || { cat "$1" >&2; fail "missing in $(basename "$1"): $2"; }
}
expect_enabled() {  # FILE ID 0|1
    grep -q "^control${tab}$2${tab}$3${tab}" "$1" || { cat "$1" >&2; fail "control $2 enabled is not $3"; }
}
tab=$'\t'
click() {  # control id, clicked with the mouse at its centre
    local x y
    read -r x y < <(probe center "$1")
    xdotool mousemove "$x" "$y" click 1
}

"$wine" "$exe" &
app=$!
probe find 30000 || fail "the dialog did not appear"

probe dump >"$out/dialog_start.txt"
d="$out/dialog_start.txt"
expect_line "$d" "caption${tab}TARVe Flash Update Tool"
expect_line "$d" "selection${tab}0"
expect_line "$d" "check${tab}1031${tab}1"
expect_line "$d" "check${tab}1030${tab}0"
expect_line "$d" "position${tab}0"
expect_line "$d" "control${tab}1005${tab}1${tab}Not updated"
case "${FLASH_PCIE_SIM_CARDS-rev2,rev1}" in
rev2,rev1)
    expect_line "$d" "rows${tab}2"
    expect_line "$d" "row${tab}0${tab}TARVe QUAV (20514430)\\n"
    expect_line "$d" "row${tab}1${tab}TARV PCIe (87654321)\\n"
    expect_line "$d" "control${tab}1032${tab}1${tab}PCIe, HW Rev. 2"
    expect_line "$d" "control${tab}1003${tab}1${tab}205, DriverKit comp."
    expect_line "$d" "control${tab}1026${tab}1${tab}212, DriverKit comp."
    expect_line "$d" "control${tab}1020${tab}1${tab}Fallback"
    expect_line "$d" "control${tab}1024${tab}1${tab}-1"
    ;;
rev1)
    expect_line "$d" "rows${tab}1"
    expect_line "$d" "row${tab}0${tab}TARV PCIe (87654320)\\n"
    expect_line "$d" "control${tab}1032${tab}1${tab}PCIe, HW Rev. 1"
    expect_line "$d" "control${tab}1003${tab}1${tab}20, Legacy"
    expect_line "$d" "control${tab}1026${tab}1${tab}21, DriverKit comp."
    expect_line "$d" "control${tab}1020${tab}1${tab} "
    expect_line "$d" "control${tab}1024${tab}1${tab} "
    ;;
*)
    fail "no checks for the card set '$FLASH_PCIE_SIM_CARDS'"
    ;;
esac

click 1016
sleep 0.5
probe dump >"$out/dialog_running.txt"
for id in 1016 1015 1030 1031; do expect_enabled "$out/dialog_running.txt" $id 0; done
expect_enabled "$out/dialog_running.txt" 1017 1

probe wait 1005 "Update completed successfully" 120000 || fail "the update did not complete"
probe wait 1007 "Shut down and power off the computer for the update to become active." 5000 ||
    fail "no shut-down note"
probe dump >"$out/dialog_done.txt"
for id in 1016 1015 1030 1031 1017; do expect_enabled "$out/dialog_done.txt" $id 1; done
expect_line "$out/dialog_done.txt" "position${tab}100"
import -window root "$out/dialog_done.png"

click 1017
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "Quit did not end the dialog"
rc=0
wait "$app" || rc=$?
app=
[[ $rc == 0 ]] || fail "exit code $rc"
echo "dialog test passed; screenshot: $out/dialog_done.png"
