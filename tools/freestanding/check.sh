#!/usr/bin/env bash
# Builds ROMSMITH.EXE, the utility as a real-mode DOS program, and checks that
# it keeps to the small model: every file of src/ and the real-mode backend
# dos/ compile with the 16-bit flags, the objects need nothing from outside,
# the code fits its 64 KB segment and DGROUP (constants, data, uninitialised
# data) leaves at least 8 KB of stack below the top of its 64 KB segment.
# Prints the sizes, how far each is from its limit, and the largest stack
# frames; fails when a budget is exceeded.
#
# usage: check.sh GENERATED_DIR [WORK_DIR]   (ROMSMITH.EXE is left in WORK_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
generated=${1:?usage: check.sh GENERATED_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
rm -f "$work"/*.o "$work"/*.su
flags=(-std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -Os
       -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-threadsafe-statics
       -mregparm=3 -ffunction-sections -fdata-sections -fstack-usage -DROMSMITH_REAL_MODE=1
       -Wall -Wextra -Werror -I"$root/src" -I"$root" -I"$generated")
kSegment=65536
kSwitchData=32
kStackNeeded=8192
kStackTop=65520

objects=()
while IFS= read -r -d '' source; do
  object="$work/$(echo "${source#"$root"/}" | tr '/' '_').o"
  g++ "${flags[@]}" -c "$source" -o "$object"
  objects+=("$object")
done < <(find "$root/src" "$root/dos" -name '*.cpp' -print0 | sort -z)
sources=${#objects[@]}
gcc -m16 -march=i386 -c "$root/dos/start.S" -o "$work/dos_start.o"
objects+=("$work/dos_start.o")

# Everything in one relocatable object: it must need nothing from outside
# but the linker script's layout symbols, and run no constructors before
# DosMain.
ld -m elf_i386 -r -o "$work/romsmith16.o" "${objects[@]}"
undefined=$(nm -u "$work/romsmith16.o" | awk '{print $2}' |
            grep -vxE '__(bss_start|bss_end|far_end|far_paragraphs|stack_top)' || true)
if [ -n "$undefined" ]; then
  echo "freestanding check: undefined symbols in the 16-bit build:" >&2
  echo "$undefined" | c++filt >&2
  exit 1
fi
sections=$(objdump -h "$work/romsmith16.o")
if grep -qE ' \.(init_array|ctors)' <<<"$sections"; then
  echo "freestanding check: a global constructor in the 16-bit build (no start-up runs it)" >&2
  exit 1
fi

ld -m elf_i386 --gc-sections --no-check-sections -T "$root/dos/romsmith.ld" \
   -o "$work/romsmith16.elf" "$work/romsmith16.o"
objcopy -O binary -j .header -j .text -j .data "$work/romsmith16.elf" "$work/ROMSMITH.EXE"

symbol() { printf '%d' "0x$(nm "$work/romsmith16.elf" | awk -v s="$1" '$3 == s {print $1}')"; }
code=$(symbol __code_size)
data_end=$(symbol __data_end)
bss_start=$(symbol __bss_start)
bss_end=$(symbol __bss_end)
far=$(symbol __far_end)
# What the linker kept, not what the objects held before unused sections went.
rodata=$(symbol __rodata_end)
stack=$((kStackTop - bss_end))

# The report goes out in one write: a reader that stops after its first
# lines (| head) then cannot fail the check with a SIGPIPE under pipefail.
{
  echo "freestanding check: $sources source files, ROMSMITH.EXE $(stat -c %s "$work/ROMSMITH.EXE") bytes"
  printf '  code   %6d bytes (%d switch data + %d)        %6d free of the 64 KB code segment\n' \
    "$code" "$kSwitchData" "$((code - kSwitchData))" "$((kSegment - code))"
  printf '  data   %6d bytes (%d constants, %d data, %d uninitialised)\n' \
    "$bss_end" "$rodata" "$((data_end - rodata))" "$((bss_end - bss_start))"
  printf '  stack  %6d bytes above the data (%d needed)      %6d free of the 64 KB data segment\n' \
    "$stack" "$kStackNeeded" "$((stack - kStackNeeded))"
  printf '  tables %6d bytes in their own segment (GS)       %6d free of its 64 KB\n' \
    "$far" "$((kSegment - far))"
  echo "  largest stack frames:"
  cat "$work"/*.su | sort -t$'\t' -k2 -n -r | awk 'NR <= 6' |
    awk -F'\t' '{sub(/^[^:]*:[^:]*:[^:]*:/, "", $1); printf "    %6d  %s\n", $2, $1}'
} >"$work/report.txt"
cat "$work/report.txt"

failed=0
if [ "$(symbol _start)" -ne "$kSwitchData" ]; then
  echo "freestanding check: the code segment does not begin with the $kSwitchData bytes of the" \
       "mode switch data" >&2
  failed=1
fi
if [ "$code" -gt "$kSegment" ]; then
  echo "freestanding check: the code ($code bytes) exceeds its 64 KB segment" >&2
  failed=1
fi
if [ "$stack" -lt "$kStackNeeded" ]; then
  echo "freestanding check: constants, data and uninitialised data ($bss_end bytes) leave" \
       "$stack bytes of stack, fewer than $kStackNeeded" >&2
  failed=1
fi
if [ "$far" -gt "$kSegment" ]; then
  echo "freestanding check: the tables ($far bytes) exceed their 64 KB segment" >&2
  failed=1
fi
exit "$failed"
