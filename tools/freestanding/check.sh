#!/usr/bin/env bash
# Proves that the utility builds as a freestanding 16-bit program: every file
# of src/ compiles with the real-mode flags, and the objects link (with a stub
# machine) into an ELF image whose only undefined symbols are the mem*
# routines.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
generated=${1:?usage: check.sh GENERATED_DIR [WORK_DIR]}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
flags=(-std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -nostdlib -Os
       -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-threadsafe-statics
       -Wall -Wextra -Werror -I"$root/src" -I"$generated")
objects=()
while IFS= read -r -d '' source; do
  object="$work/$(echo "${source#"$root"/}" | tr '/' '_').o"
  g++ "${flags[@]}" -c "$source" -o "$object"
  objects+=("$object")
done < <(find "$root/src" -name '*.cpp' -print0 | sort -z)
g++ "${flags[@]}" -c "$root/tools/freestanding/stub_machine.cpp" -o "$work/stub_machine.o"
objects+=("$work/stub_machine.o")

# Everything in one relocatable object: what it still needs from outside.
ld -m elf_i386 -r -o "$work/romsmith16.o" "${objects[@]}"
undefined=$(nm -u "$work/romsmith16.o" | awk '{print $2}' | grep -vxE 'memcpy|memset|memmove|memcmp' || true)
if [ -n "$undefined" ]; then
  echo "freestanding check: undefined symbols in the 16-bit build:" >&2
  echo "$undefined" | c++filt >&2
  exit 1
fi
# The image itself, laid out like a small-model DOS program: code in one
# 64 KB segment, constants, data and buffers in another; the mem* routines
# are left to the start-up library.
cat > "$work/small_model.ld" <<'LD'
SECTIONS {
  . = 0;
  .text : { *(.text .text.*) }
  . = 0;
  .data : { *(.rodata .rodata.*) *(.data .data.*) *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
LD
ld -m elf_i386 -e _start --no-check-sections --unresolved-symbols=ignore-all -T "$work/small_model.ld" \
   -o "$work/romsmith16.elf" "$work/romsmith16.o"
echo "freestanding check: $(( ${#objects[@]} - 1 )) source files, 16-bit image $(stat -c %s "$work/romsmith16.elf") bytes"
