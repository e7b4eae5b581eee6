#!/usr/bin/env bash
# Runs ROMSMITH.EXE under DOSBox, headless, as a smoke test of the real DOS
# program on a PC that is not the virtual PC: without arguments (the usage
# text, exit code 1) and with /INFO on a machine whose BIOS has none of the
# board's INT 15h services and no BIOS Service API (exit code 55). The exit
# codes are read back through a batch file; the texts must be the built-in
# utility's on a virtual board of the same kind.
#
# usage: smoke.sh ROMSMITH.EXE VPC [WORK_DIR]
set -euo pipefail
exe=$(realpath "${1:?usage: smoke.sh ROMSMITH.EXE VPC [WORK_DIR]}")
vpc=$(realpath "${2:?usage: smoke.sh ROMSMITH.EXE VPC [WORK_DIR]}")
work=${3:-$(mktemp -d)}
rm -rf "$work"
mkdir -p "$work/c" "$work/vpc"
cp "$exe" "$work/c/ROMSMITH.EXE"

# DOS line ends; an exit code other than the expected one leaves no .RC file.
printf '%s\r\n' '@echo off' \
  'ROMSMITH.EXE > USAGE.TXT' \
  'if errorlevel 2 goto info' \
  'if errorlevel 1 echo 1 > USAGE.RC' \
  ':info' \
  'ROMSMITH.EXE /INFO > INFO.TXT' \
  'if errorlevel 56 goto end' \
  'if errorlevel 55 echo 55 > INFO.RC' \
  ':end' > "$work/c/RUN.BAT"
# DOSBox 0.74 headless: no video, no sound, and the batch file started with
# CALL so that the EXIT after it is reached. Its XMS driver stays, with
# nothing handed out; its EMS holds extended memory, which the utility
# refuses to overwrite.
cat > "$work/dosbox.conf" <<CONF
[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
ems=false
[autoexec]
mount c "$work/c"
c:
call RUN.BAT
exit
CONF
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 \
  dosbox -conf "$work/dosbox.conf" -noconsole >"$work/dosbox.log" 2>&1 || {
  echo "dosbox smoke test: DOSBox did not finish" >&2
  cat "$work/dosbox.log" >&2
  exit 1
}

failed=0
expect_code() {  # NAME CODE
  if [ "$(tr -d ' \r\n' < "$work/c/$1.RC" 2>/dev/null)" != "$2" ]; then
    echo "dosbox smoke test: ROMSMITH.EXE ${1,,} did not end with exit code $2" >&2
    failed=1
  fi
}
expect_text() {  # NAME VPC_OUTPUT
  # DOS ends its lines in CR LF where vpc hands the host LF.
  perl -pe 's/\n/\r\n/' "$2" > "$2.dos"
  if ! cmp -s "$work/c/$1.TXT" "$2.dos"; then
    echo "dosbox smoke test: ROMSMITH.EXE ${1,,} printed under DOSBox:" >&2
    cat "$work/c/$1.TXT" >&2
    echo "and under vpc:" >&2
    cat "$2" >&2
    failed=1
  fi
}
expect_code USAGE 1
expect_code INFO 55
# The same runs of the built-in utility: the default board, and a board
# without INT 15h services or API.
(cd "$work/vpc" && "$vpc" --board usage ROMSMITH.EXE > usage.txt 2> usage.err || true)
mkdir -p "$work/vpc/bare"
echo '{"int15_fails": true, "api_header": "absent"}' > "$work/vpc/bare/board.json"
(cd "$work/vpc" && "$vpc" --board bare ROMSMITH.EXE /INFO > info.txt 2> info.err || true)
expect_text USAGE "$work/vpc/usage.txt"
expect_text INFO "$work/vpc/info.txt"
[ "$failed" -eq 0 ] && echo "dosbox smoke test: usage (exit code 1) and /INFO without the board's services (55) as under vpc"
exit "$failed"
