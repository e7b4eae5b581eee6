#include "microcode/patch_area.h"

#include "core/console.h"
#include "core/run.h"
#include "formats/microcode.h"
#include "formats/update_file.h"

PhysAddr FindPatchAreaTag(Run& run, PhysAddr image, PhysAddr from, const char* name) {
  const PhysAddr end = image + run.ImageSize;
  const uint32_t first = kPatchAreaTag[0] * 0x01010101u;
  for (PhysAddr p = from; p + patcharea::kHeaderSize <= end; ++p) {
    // Four bytes at a time until one of them may start the tag: x has a
    // zero byte where the double word holds the tag's first byte.
    const uint32_t x = PhysReadDword(run, p) ^ first;
    if (((x - 0x01010101u) & ~x & 0x80808080u) == 0) {
      p += 3;
      continue;
    }
    if (PhysReadByte(run, p) != kPatchAreaTag[0]) continue;
    bool match = true;
    for (uint32_t i = 1; i < 8 && match; ++i) {
      const uint8_t want = i < 4 ? kPatchAreaTag[i] : static_cast<uint8_t>(name[i - 4]);
      match = PhysReadByte(run, p + i) == want;
    }
    if (match) return p;
  }
  return 0;
}

bool AreaInsideImage(Run& run, PhysAddr image, PhysAddr area, uint32_t extent) {
  // The sum is taken in 64 bits: offset 0x10 plus extent 0xFFFFFFF8 would wrap to 8 in 32 bits and
  // pass.
  return area >= image && uint64_t{area - image} + extent <= run.ImageSize;
}

PhysAddr FindIntelArea(Run& run, PhysAddr image) {
  for (PhysAddr p = FindPatchAreaTag(run, image, image, kIntelAreaName); p != 0;
       p = FindPatchAreaTag(run, image, p + 1, kIntelAreaName)) {
    const uint16_t s = PhysReadWord(run, p + patcharea::Size);
    const bool whole = PhysReadByte(run, p + patcharea::Format) == kEntryFormat;
    const uint32_t extent = whole ? (s > patcharea::kHeaderSize ? s : patcharea::kHeaderSize)
                                  : patcharea::kHeaderSize + s;
    if (!AreaInsideImage(run, image, p, extent)) continue;
    run.Mc.IntelArea = p;
    run.Mc.IntelAreaSize = s;
    return p;
  }
  return 0;
}

uint32_t FlashOffsetOf(PhysAddr image, PhysAddr at) { return at - image - hdr::Content; }

uint32_t LoadMicrocodeFile(Run& run, const char* name, machine::FileHandle file, PhysAddr dest) {
  PrintMsg(run, "\nLoading updatefile %s ", name);
  uint32_t length = 0;
  for (;;) {
    const int32_t got = run.M.DosRead(file, run.LoadBuffer, sizeof run.LoadBuffer);
    if (got <= 0) break;
    // Checked before the piece is copied, so nothing is written past the capacity; a file of
    // exactly that size is accepted.
    if (length + static_cast<uint32_t>(got) > kMicrocodeFileCapacity) {
      run.M.DosClose(file);
      PrintMsg(run, " file is too large.\n");
      ExitRun(run, 1);
    }
    for (int32_t i = 0; i < got; ++i) PhysWriteByte(run, dest + length + i, run.LoadBuffer[i]);
    length += static_cast<uint32_t>(got);
    PrintMsg(run, ".");
  }
  run.M.DosClose(file);
  return length;
}

void PhysMove(Run& run, PhysAddr dest, PhysAddr src, uint32_t count) {
  // Forward or backward, so that overlapping moves keep their bytes.
  if (dest <= src) {
    for (uint32_t i = 0; i < count; ++i) PhysWriteByte(run, dest + i, PhysReadByte(run, src + i));
  } else {
    // Moving 3 bytes from 100 to 101 writes 103, 102, 101; going forward would repeat the byte at
    // 100.
    for (uint32_t i = count; i-- > 0;) PhysWriteByte(run, dest + i, PhysReadByte(run, src + i));
  }
}

uint16_t PhysLoad16(Run& run, PhysAddr a) {
  return static_cast<uint16_t>(PhysReadByte(run, a) | (PhysReadByte(run, a + 1) << 8));
}

uint32_t PhysLoad32(Run& run, PhysAddr a) {
  return PhysLoad16(run, a) | (uint32_t{PhysLoad16(run, a + 2)} << 16);
}
