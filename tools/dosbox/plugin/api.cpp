// A BIOS Service API for a PC that is not the virtual PC (DOSBox): the
// services the utility calls, over a flash image that the board's stand-in
// (board.S) keeps in extended memory above the utility's work areas. It
// answers as the virtual PC's default board does, so that the utility's
// archives of both are byte for byte the same: 16 sectors of 64 KB, no
// NVRAM or OEM data services, and the release the stand-in's INT 15h
// reports, which follows an image once all of its sectors are programmed.
//
// Real-mode code, built with g++ -m16 (build.sh): DS = SS = the plug-in's
// segment, physical memory through ES.
#include <stdint.h>

#include "tools/dosbox/board_state.h"

namespace {

// The protocol, written out again on purpose from the other side.
constexpr uint32_t Tag(char a, char b) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (0xC9u << 16) | (0x4Du << 24);
}
constexpr uint32_t kTagQuery = Tag('S', 'B');
constexpr uint32_t kTagReadFlash = Tag('A', 'F');
constexpr uint32_t kTagProgramSector = Tag('U', 'F');
constexpr uint32_t kTagSectorMask = Tag('I', 'F');
constexpr uint16_t kRequestWord = 0x0400;

constexpr uint8_t kOk = 0x00, kFailed = 0x01, kNotSupported = 0x86;
constexpr uint16_t kBadBlock = 1, kBadRange = 2, kBadParameter = 3, kImageTooShort = 4;

// The update file header's fields the flash image carries.
constexpr uint32_t kHeaderSize = 112;
constexpr uint32_t kOverhead = kHeaderSize + 1;
constexpr uint32_t kFileSize = 0x01, kDateStamp = 0x05, kIdText = 0x15, kOmfUpdateArea = 0x25;
constexpr uint32_t kRangeStart = 0x26, kRangeEnd = 0x28, kRestartControl = 0x2C;
constexpr uint32_t kImageKind = 0x2D, kSystemId = 0x2E, kCompanionName = 0x33;
constexpr uint32_t kSectorMaskField = 0x3B;
constexpr uint8_t kAreaRange = 0x20;

constexpr uint32_t kSectorSize = 0x10000;
constexpr int kSectors = 16;
constexpr uint32_t kFlashSize = kSectorSize * kSectors;

uint8_t Peek8(uint32_t a) {
  uint8_t v;
  asm volatile("movb %%es:(%k1), %0" : "=q"(v) : "r"(a) : "memory");
  return v;
}
uint16_t Peek16(uint32_t a) {
  uint16_t v;
  asm volatile("movw %%es:(%k1), %0" : "=r"(v) : "r"(a) : "memory");
  return v;
}
uint32_t Peek32(uint32_t a) {
  uint32_t v;
  asm volatile("movl %%es:(%k1), %0" : "=r"(v) : "r"(a) : "memory");
  return v;
}
void Poke8(uint32_t a, uint8_t v) {
  asm volatile("movb %1, %%es:(%k0)" : : "r"(a), "q"(v) : "memory");
}
void Poke16(uint32_t a, uint16_t v) {
  asm volatile("movw %1, %%es:(%k0)" : : "r"(a), "r"(v) : "memory");
}
void Poke32(uint32_t a, uint32_t v) {
  asm volatile("movl %1, %%es:(%k0)" : : "r"(a), "r"(v) : "memory");
}
void Copy(uint32_t to, uint32_t from, uint32_t n) {
  for (; n >= 4; n -= 4, to += 4, from += 4) Poke32(to, Peek32(from));
  for (; n > 0; --n) Poke8(to++, Peek8(from++));
}
uint8_t Sum(uint32_t at, uint32_t n) {
  uint8_t s = 0;
  for (; n > 0; --n) s = static_cast<uint8_t>(s + Peek8(at++));
  return s;
}

struct Request {
  uint32_t in, out, ctl;
  uint32_t tag, param;
};

// The image a program's sector mask names is the board's BIOS once all of
// those sectors are programmed from it.
struct Update {
  uint32_t image = 0, release = 0;
  uint16_t mask = 0, done = 0;
};
Update update;

void Finish(const Request& r, uint8_t status, uint16_t error) {
  Poke8(r.ctl + 0xA, status);
  Poke16(r.ctl + 0xB, error);
}

uint32_t ServiceSize(uint32_t tag) {
  if (tag == kTagReadFlash || tag == kTagProgramSector) return kFlashSize + kOverhead;
  if (tag == kTagSectorMask) return kFlashSize;
  return 0;
}

void Query(const Request& r) {
  const uint32_t size = ServiceSize(r.param);
  const bool present = r.param == kTagQuery || size != 0;
  Poke32(r.out + 2, present ? size : 0);
  Finish(r, present ? kOk : kNotSupported, 0);
}

char HexDigit(uint32_t v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

// The header of the installed BIOS in update file form.
void WriteFlashHeader(uint32_t at, uint32_t file_size) {
  for (uint32_t i = 0; i < kHeaderSize; ++i) Poke8(at + i, 0);
  Poke8(at, 0xB2);
  Poke32(at + kFileSize, file_size);
  const char* date = board::kBiosDate;
  for (uint32_t i = 0; i < 8; ++i) Poke8(at + kDateStamp + i, static_cast<uint8_t>(date[i]));
  const char* time = "00:00:00";
  for (uint32_t i = 0; i < 8; ++i) Poke8(at + kDateStamp + 8 + i, static_cast<uint8_t>(time[i]));
  const uint32_t release = Peek32(board::kStateAddress + board::kReleaseOffset);
  for (uint32_t i = 0; i < 8; ++i)
    Poke8(at + kIdText + i, static_cast<uint8_t>(HexDigit((release >> (28 - 4 * i)) & 0xF)));
  for (uint32_t i = 8; i < 16; ++i) Poke8(at + kIdText + i, ' ');
  Poke8(at + kRestartControl, 0x11);  // cold restart
  Poke8(at + kImageKind, static_cast<uint8_t>(((release >> 8) & 0x7) << 4));
  Poke32(at + kSystemId, board::kBoardId & 0xFFF0FFFFu);
  for (uint32_t i = 0; i < 8; ++i) Poke8(at + kCompanionName + i, ' ');
  Poke16(at + kSectorMaskField, 0xFFFF);
}

void ReadFlashImage(const Request& r) {
  if (Peek16(r.ctl) != kRequestWord || Peek16(r.out) != 0x10) return Finish(r, kFailed, kBadBlock);
  if (r.param != 0) return Finish(r, kFailed, kBadParameter);
  const uint32_t size = kFlashSize + kOverhead;
  const uint32_t buffer = Peek32(r.out + 4);
  if (Peek32(r.out + 8) < size) return Finish(r, kFailed, kBadRange);
  WriteFlashHeader(buffer, size);
  Copy(buffer + kHeaderSize, board::kFlashAddress, kFlashSize);
  const uint8_t sum =
      static_cast<uint8_t>(Sum(buffer, kHeaderSize) + Sum(board::kFlashAddress, kFlashSize));
  Poke8(buffer + size - 1, static_cast<uint8_t>(0x100 - sum));
  Finish(r, kOk, 0);
}

bool ReleaseOf(uint32_t image, uint32_t& release) {
  release = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const char c = static_cast<char>(Peek8(image + kIdText + i));
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else
      return false;
    release = (release << 4) | d;
  }
  return true;
}

void NoteSectorProgrammed(uint32_t image, int sector) {
  uint32_t release;
  if (!ReleaseOf(image, release)) return;
  const uint16_t mask = Peek16(image + kSectorMaskField);
  if (update.image != image || update.release != release || update.mask != mask)
    update = Update{image, release, mask, 0};
  update.done = static_cast<uint16_t>(update.done | (1u << sector));
  if ((update.done & mask) == mask) Poke32(board::kStateAddress + board::kReleaseOffset, release);
}

void ProgramFlashSector(const Request& r) {
  if (Peek16(r.ctl) != kRequestWord || Peek16(r.in) != 0x10) return Finish(r, kFailed, kBadBlock);
  if (r.param == 0 || (r.param & (r.param - 1)) != 0) return Finish(r, kFailed, kBadParameter);
  const int sector = __builtin_ctz(r.param);
  if (sector >= kSectors) return Finish(r, kFailed, kBadParameter);
  const uint32_t image = Peek32(r.in + 4);
  const uint32_t length = Peek32(r.in + 8);
  if (length < kOverhead) return Finish(r, kFailed, kImageTooShort);
  const uint32_t at = static_cast<uint32_t>(sector) * kSectorSize;
  const uint32_t content = length - kOverhead;
  if ((Peek8(image + kOmfUpdateArea) & kAreaRange) == 0) {
    if (at + kSectorSize > content) return Finish(r, kFailed, kImageTooShort);
    Copy(board::kFlashAddress + at, image + kHeaderSize + at, kSectorSize);
  } else {
    // A range of the one sector the mask names; the rest keeps its bytes.
    if (Peek16(image + kSectorMaskField) != 1u << sector) return Finish(r, kFailed, kBadParameter);
    const uint32_t start = Peek16(image + kRangeStart), end = Peek16(image + kRangeEnd);
    if (end < start || content != end - start + 1) return Finish(r, kFailed, kImageTooShort);
    if (end >= kSectorSize) return Finish(r, kFailed, kBadRange);
    Copy(board::kFlashAddress + at + start, image + kHeaderSize, content);
  }
  NoteSectorProgrammed(image, sector);
  Finish(r, kOk, 0);
}

void GetSectorMask(const Request& r) {
  Poke16(r.out + 2, 0);
  if (Peek16(r.ctl) != kRequestWord || Peek16(r.in) != 0x0A) return Finish(r, kFailed, kBadBlock);
  const uint32_t offset = Peek32(r.in + 2), length = Peek32(r.in + 6);
  if (length == 0 || offset >= kFlashSize || length > kFlashSize - offset)
    return Finish(r, kFailed, kBadRange);
  uint16_t mask = 0;
  for (int s = 0; s < kSectors; ++s) {
    const uint32_t lo = static_cast<uint32_t>(s) * kSectorSize, hi = lo + kSectorSize;
    if (offset < hi && offset + length > lo) mask = static_cast<uint16_t>(mask | (1u << s));
  }
  Poke16(r.out + 2, mask);
  Finish(r, kOk, 0);
}

}  // namespace

extern "C" void ServeRequest(uint32_t input, uint32_t output, uint32_t control) {
  const Request r{input, output, control, Peek32(control + 2), Peek32(control + 6)};
  switch (r.tag) {
    case kTagQuery: return Query(r);
    case kTagReadFlash: return ReadFlashImage(r);
    case kTagProgramSector: return ProgramFlashSector(r);
    case kTagSectorMask: return GetSectorMask(r);
    default: return Finish(r, kNotSupported, 0);
  }
}
