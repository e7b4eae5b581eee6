#!/usr/bin/env bash
# A whole update on a DOS that is not the virtual PC's: in one DOSBox session
# (32 MB, no XMS, EMS or UMB: a clean DOS), with the board's INT 15h services
# and its flash from BOARD.COM and the BIOS Service API from the plug-in built
# here (build.sh), ROMSMITH.EXE /NOAPI archives the flash, programs a sealed
# BIOS update that returns to DOS, archives the flash again and saves the
# CMOS (/CMOS /STD). The update first runs its auxiliary tool, CMOSTOOL.EXE,
# which leaves FS and GS at 0, and after programming writes its sealed
# companion CMOS file. The same runs of the built-in utility on a vpc board of
# the same content (vpc's own plug-in) must give the same archives byte for
# byte, but for what the clocks put there: the archives' time stamps and, in
# the CMOS archive, the clock registers (DOSBox's CMOS has 64 registers, so
# 40h-4Dh are its clock again). Then the line-end check: the usage text shown
# through the BIOS teletype (SCRTTY.COM) reads on the screen line by line.
# A second session with DOSBox's XMS driver: /CMOS /STD runs while the driver
# has nothing handed out, and stops before it writes anything once a client
# (XMSGRAB.COM) holds extended memory.
#
# usage: update.sh ROMSMITH.EXE VPC OMFTOOL [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: update.sh ROMSMITH.EXE VPC OMFTOOL [WORK_DIR]"
exe=$(realpath "${1:?$usage}")
vpc=$(realpath "${2:?$usage}")
omftool=$(realpath "${3:?$usage}")
work=${4:-$(mktemp -d)}
rm -rf "$work"
mkdir -p "$work/c" "$work/vpc/c"
"$here/build.sh" "$work/bin"

# The board: vpc's default content, 16 sectors of 64 KB, an API without NVRAM
# and OEM data services, as the plug-in offers.
board=$work/vpc/board
mkdir -p "$board"
echo '{"api_nvram": false, "api_oem_data": false}' > "$board/board.json"
(cd "$work/vpc/c" && "$vpc" --board "$board" ROMSMITH.EXE > /dev/null 2>&1 || true)
cp "$board/flash.bin" "$work/c/FLASH.BIN"

# A newer release of that BIOS, sealed, returning to DOS, with its auxiliary
# tool and a sealed companion CMOS file that sets register 3Bh to 5Ah (DOSBox
# keeps seven bits of the registers it has no use for).
python3 - "$board/flash.bin" "$work/new.bin" <<'PY'
import sys
flash = bytearray(open(sys.argv[1], "rb").read())
for i in range(0, len(flash), 7):
    flash[i] ^= 0x5A
open(sys.argv[2], "wb").write(flash)
PY
"$omftool" build bios --flash "$work/new.bin" --release 41170A00 --system-id 0x01A01234 \
  --restart dos --update-options 3 --companion CMOSTOOL --auth-type 1 --seal \
  -o "$work/c/BIOS.OMF" > /dev/null
python3 - "$work/records.bin" <<'PY'
import sys
records = bytearray(b"\xff" * 512)
records[4 * 0x3B:4 * 0x3B + 4] = bytes([0x3B, 0, 0, 0x5A])
open(sys.argv[1], "wb").write(records)
PY
"$omftool" build cmos --records "$work/records.bin" --system-id 0x01A01234 --auth-type 1 \
  --seal -o "$work/c/CMOSTOOL.OMF" > /dev/null
"$omftool" build plugin --image "$work/bin/PLUGIN.BIN" --system-id 0x01A01234 \
  -o "$work/c/A1234_01.OMF" > /dev/null
cp "$work/c/A1234_01.OMF" "$work/c/BIOS.OAF"
cp "$work/bin/BOARD.COM" "$work/bin/SCRTTY.COM" "$work/bin/CMOSDUMP.COM" \
  "$work/bin/CMOSTOOL.EXE" "$exe" "$work/c/"

# Each step notes its exit code in a .RC file when it is the expected one.
printf '%s\r\n' '@echo off' \
  'BOARD.COM' \
  'if errorlevel 1 goto end' \
  'echo 0 > BOARD.RC' \
  'ROMSMITH.EXE /NOAPI /ARCHIVE BEFORE.OMF > BEFORE.TXT' \
  'if not errorlevel 1 echo 0 > BEFORE.RC' \
  'ROMSMITH.EXE BIOS.OMF /NOAPI /NOP6 /Y > UPDATE.TXT' \
  'if not errorlevel 1 echo 0 > UPDATE.RC' \
  'ROMSMITH.EXE /NOAPI /ARCHIVE AFTER.OMF > AFTER.TXT' \
  'if not errorlevel 1 echo 0 > AFTER.RC' \
  'CMOSDUMP.COM' \
  'ROMSMITH.EXE /NOAPI /CMOS /STD > CMOS.TXT' \
  'if not errorlevel 1 echo 0 > CMOS.RC' \
  'ROMSMITH.EXE > USAGE.TXT' \
  'SCRTTY.COM' \
  ':end' > "$work/c/RUN.BAT"
cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
memsize=32
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=false
ems=false
umb=false
[autoexec]
mount c "$work/c"
c:
call RUN.BAT
exit
CONF
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 \
  dosbox -conf "$work/dosbox.conf" -noconsole > "$work/dosbox.log" 2>&1 || {
  echo "dosbox update: DOSBox did not finish" >&2
  cat "$work/dosbox.log" >&2
  exit 1
}

# The second session: DOSBox's own XMS driver on.
mkdir -p "$work/xms"
cp "$work/c/"{BOARD.COM,FLASH.BIN,A1234_01.OMF,ROMSMITH.EXE} "$work/bin/XMSGRAB.COM" "$work/xms/"
printf '%s\r\n' '@echo off' \
  'BOARD.COM' \
  'ROMSMITH.EXE /NOAPI /CMOS /STD > IDLE.TXT' \
  'if not errorlevel 1 echo 0 > IDLE.RC' \
  'if exist C1234_01.OMF ren C1234_01.OMF IDLE.OMF' \
  'XMSGRAB.COM' \
  'if errorlevel 1 goto end' \
  'ROMSMITH.EXE /NOAPI /CMOS /STD > HELD.TXT' \
  'if errorlevel 2 goto end' \
  'if errorlevel 1 echo 1 > HELD.RC' \
  ':end' > "$work/xms/RUN.BAT"
sed -e 's/^xms=false$/xms=true/' -e "s|^mount c .*|mount c \"$work/xms\"|" \
  "$work/dosbox.conf" > "$work/dosbox-xms.conf"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 \
  dosbox -conf "$work/dosbox-xms.conf" -noconsole > "$work/dosbox-xms.log" 2>&1 || {
  echo "dosbox update: DOSBox did not finish the XMS session" >&2
  cat "$work/dosbox-xms.log" >&2
  exit 1
}

failed=0
fail() {
  echo "dosbox update: $*" >&2
  failed=1
}
for step in BOARD BEFORE UPDATE AFTER CMOS; do
  if [ ! -f "$work/c/$step.RC" ]; then
    fail "${step,,} did not end with exit code 0 under DOSBox:"
    cat "$work/c/$step.TXT" >&2 2>/dev/null || true
  fi
done

[ -f "$work/xms/IDLE.RC" ] && [ -f "$work/xms/IDLE.OMF" ] ||
  fail "/CMOS /STD with DOSBox's idle XMS driver did not end with exit code 0"
refusal=$'ERROR: Extended memory is in use by an XMS driver.\r\nBoot DOS without a memory manager, disk cache or RAM disk. Program aborted.\r\n'
if [ ! -f "$work/xms/HELD.RC" ] || [ -f "$work/xms/C1234_01.OMF" ] ||
  ! grep -qF "$refusal" "$work/xms/HELD.TXT" 2>/dev/null; then
  fail "/CMOS /STD with an XMS client did not stop with exit code 1 before writing:"
  cat "$work/xms/HELD.TXT" >&2 2>/dev/null || true
fi

# The same runs of the built-in utility, the board's CMOS as DOSBox had it.
[ -f "$work/c/CMOS.BIN" ] && cp "$work/c/CMOS.BIN" "$board/cmos.bin"
"$omftool" build plugin --system-id 0x01A01234 -o "$work/vpc/c/A1234_01.OMF" > /dev/null
cp "$work/vpc/c/A1234_01.OMF" "$work/vpc/c/BIOS.OAF"
cp "$work/c/BIOS.OMF" "$work/c/CMOSTOOL.EXE" "$work/c/CMOSTOOL.OMF" "$work/vpc/c/"
run_vpc() {  # NAME ARGUMENT...
  local name=$1
  shift
  (cd "$work/vpc/c" && "$vpc" --board "$board" ROMSMITH.EXE "$@" > "$name.txt" 2>&1) ||
    fail "vpc: ROMSMITH.EXE $* ended with status $?: $(cat "$work/vpc/c/$name.txt")"
}
run_vpc before /NOAPI /ARCHIVE BEFORE.OMF
run_vpc update BIOS.OMF /NOAPI /NOP6 /Y
run_vpc after /NOAPI /ARCHIVE AFTER.OMF
run_vpc cmos /NOAPI /CMOS /STD
(cd "$work/vpc/c" && "$vpc" --board "$board" ROMSMITH.EXE > usage.txt 2>&1 || true)

python3 "$here/compare.py" "$work/c" "$work/vpc/c" || failed=1
[ "$failed" -eq 0 ] && echo "dosbox update: archives before and after a sealed update and /CMOS /STD as under vpc; the usage text line by line through the BIOS teletype; with an XMS client, no run"
exit "$failed"
