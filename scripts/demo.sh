#!/usr/bin/env bash
# Builds the utility, the virtual PC and omftool, and runs the main job on
# the embedded default board: a BIOS update from a newer release of the
# installed BIOS, answered "y" at both questions, with the microcode patch
# area brought up to date from a newer microcode update, ending in the cold
# restart the update file asks for (vpc exit status 240).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
"$root/scripts/install-deps.sh"
build="$root/build/demo"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DROMSMITH_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target vpc omftool
work="$build/run"
rm -rf "$work" && mkdir -p "$work" && cd "$work"

echo "== /ARCHIVE: creates ./board from the embedded default board and keeps a copy of its BIOS"
"$build/vpc" ROMSMITH.EXE /ARCHIVE NOW.OMF

echo "== omftool: a newer release (41170A00) of the installed BIOS, sealed with a MAC"
"$build/omftool" build bios --release 41170A00 --flash board/flash.bin --bios-kind 2 \
    --system-id 0x01A01234 --sector-mask 0xFFFF --auth-type 1 --seal \
    --id-text "41170A00 DEMO" -o BIOS.OMF
"$build/omftool" verify BIOS.OMF --system-id 0x01A01234 --release 41160A00

echo "== omftool: a newer microcode update (revision 0x11) for the board's processor"
"$build/omftool" microcode intel-update --signature 0x683 --flags 0x02 --revision 0x11 \
    --date 0x11012026 -o P6_INTEL.BIN
"$build/omftool" info P6_INTEL.BIN

echo "== ROMSMITH.EXE BIOS.OMF"
status=0
printf 'y\ny\n' | "$build/vpc" --screen screen.txt --screen-image screen.png ROMSMITH.EXE BIOS.OMF || status=$?
echo
echo "== vpc exit status: $status (240: the cold restart the file asks for)"
echo "== the screen as the operator saw it: $work/screen.png (as text: $work/screen.txt)"
echo "== the event log: $work/board/events.jsonl"
[ "$status" -eq 240 ]
