#!/usr/bin/env bash
# Builds the DOS programs of the DOSBox run into OUT_DIR: the BIOS Service
# API plug-in's image (plugin/, 16-bit C++ and its entry), BOARD.COM (the
# board's INT 15h services and its flash in extended memory), SCRTTY.COM
# (the BIOS teletype's screen, dumped), CMOSDUMP.COM (the CMOS registers),
# XMSGRAB.COM (a client of an XMS driver) and CMOSTOOL.EXE (an auxiliary tool
# that changes FS and GS).
#
# usage: build.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:?usage: build.sh OUT_DIR}
mkdir -p "$out"

# A COM program from one assembler file: its code from offset 100h.
com() {  # SOURCE NAME
  gcc -m16 -march=i386 -c -I"$here" "$here/$1" -o "$out/$2.o"
  ld -m elf_i386 -Ttext=0x100 --oformat binary -e _start -o "$out/$2" "$out/$2.o"
}
com board.S BOARD.COM
com scrtty.S SCRTTY.COM
com cmosdump.S CMOSDUMP.COM
com xmsgrab.S XMSGRAB.COM
# An MZ program whose header is its first 32 bytes, before PSP:0100.
gcc -m16 -march=i386 -c "$here/fsgs.S" -o "$out/fsgs.o"
ld -m elf_i386 -Ttext=0xE0 --oformat binary -e _start -o "$out/CMOSTOOL.EXE" "$out/fsgs.o"

flags=(-std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -Os
       -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-threadsafe-statics -mregparm=3
       -fno-builtin -fno-tree-loop-distribute-patterns -mstringop-strategy=byte_loop
       -Wall -Wextra -Werror -I"$root")
g++ "${flags[@]}" -c "$here/plugin/api.cpp" -o "$out/plugin_api.o"
gcc -m16 -march=i386 -c "$here/plugin/entry.S" -o "$out/plugin_entry.o"
ld -m elf_i386 --no-warn-rwx-segments -T "$here/plugin/plugin.ld" -o "$out/plugin.elf" "$out/plugin_entry.o" \
   "$out/plugin_api.o"
undefined=$(nm -u "$out/plugin.elf" || true)
if [ -n "$undefined" ]; then
  echo "dosbox build: the plug-in needs what it does not have: $undefined" >&2
  exit 1
fi
objcopy -O binary -j .image "$out/plugin.elf" "$out/PLUGIN.BIN"
