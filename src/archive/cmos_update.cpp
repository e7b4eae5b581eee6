#include "archive/cmos_update.h"

#include "bapi/nvram.h"
#include "core/console.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "machine/ports.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"
#include "update/cmos_loss.h"
#include "update/loader.h"

namespace {

constexpr uint8_t kIndexNmiOff = 0x80;
constexpr uint8_t kLastIndex = 0x7F;
constexpr uint8_t kFirstConfigIndex = 0x10;
constexpr uint8_t kLastInvalidated = 0x2F;  // the standard checksum included
constexpr uint8_t kStdFirst = 0x10;
constexpr uint8_t kStdLast = 0x2D;
constexpr uint8_t kStdAt = 0x2E;
constexpr uint8_t kRangeAt = 0x7D;
// Only a range above the standard one has a sum of its own.
constexpr uint16_t kOwnRangeFirst = 0x30;

constexpr uint8_t kEmptyEntry = 0xFF;
constexpr uint32_t kEntrySize = 4;

// The token table of the update image.
constexpr char kCrcStartBlock[] = "BCPNV ";
constexpr uint32_t kCrcStartOffset = 0x11;
constexpr char kTableStart[] = "$NVT";
constexpr uint32_t kFirstToken = 8;
constexpr char kTableEnd[] = "$TV";
constexpr uint32_t kTokenSize = 3;
constexpr uint16_t kBitAddressMask = 0x0FFF;

uint8_t CmosRead(Run& run, uint8_t index) {
  run.M.Out8(port::kCmosIndex, index | kIndexNmiOff);
  return run.M.In8(port::kCmosData);
}

void CmosWrite(Run& run, uint8_t index, uint8_t value) {
  run.M.Out8(port::kCmosIndex, index | kIndexNmiOff);
  run.M.Out8(port::kCmosData, value);
}

// ImageType 0: the file holds the whole configuration with its checksums.
bool RestoredAsIs(const Run& run) { return ImageTypeOf(run.ConfigHeader) == 0; }

bool TextAt(Run& run, PhysAddr at, const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (PhysReadByte(run, at + i) != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

PhysAddr FindText(Run& run, PhysAddr from, PhysAddr end, const char* text, uint32_t length) {
  for (PhysAddr p = from; p + length <= end; ++p) {
    if (TextAt(run, p, text, length)) return p;
  }
  return kNotFound;
}

// A field of n bits (1 to 16) from CMOS bit address b on; false when it
// does not lie in the CMOS.
bool ReadField(Run& run, uint16_t b, uint8_t n, uint16_t& field) {
  const uint16_t first = b >> 3;
  const uint16_t last = static_cast<uint16_t>(first + (((b & 7) + n - 1) >> 3));
  if (last > kLastIndex) return false;
  uint32_t v = 0;
  for (uint16_t i = first; i <= last; ++i) {
    v |= uint32_t{CmosRead(run, static_cast<uint8_t>(i))} << (8 * (i - first));
  }
  field = static_cast<uint16_t>((v << (32 - (b & 7) - n)) >> (32 - n));
  return true;
}

PhysAddr UpdateImageEnd(const Run& run) { return run.WorkArea5M + UpdateImageLength(run); }

}  // namespace

void UpdateCmos(Run& run) {
  if (run.CmosInvalidateRequest == kCmosInvalidate) {
    for (uint8_t i = kFirstConfigIndex; i <= kLastInvalidated; ++i) CmosWrite(run, i, 0xFF);
    PrintMsg(run, "CMOS configuration invalidated.\n");
    return;
  }
  PrintMsg(run, "Updating CMOS ...\n");
  const uint16_t first = LoadLe16(run.ConfigHeader + hdr::RangeStart);
  const uint16_t last = LoadLe16(run.ConfigHeader + hdr::RangeEnd);
  bool touched = false;
  for (uint8_t i = 0; i <= kLastIndex; ++i) {
    const PhysAddr entry = run.WorkArea9M + kHeaderSize + kEntrySize * i;
    const uint8_t mask = PhysReadByte(run, entry + 2);
    const uint8_t value = PhysReadByte(run, entry + 3);
    if (PhysReadByte(run, entry) == kEmptyEntry || (mask == 0xFF && value == 0)) continue;
    // The entry's position names the CMOS byte, not its index byte.
    CmosWrite(run, i, static_cast<uint8_t>((CmosRead(run, i) & mask) | value));
    if (first >= kOwnRangeFirst && i >= first && i <= last) touched = true;
  }
  StdCmosChecksum(run, kStdFirst, kStdLast, kStdAt);
  if (run.UpdateHeader[hdr::IdText] == '6') {
    TokenCmosChecksum(run);
  } else if (touched) {
    StdCmosChecksum(run, first, last, kRangeAt);
  }
  PrintMsg(run, "CMOS configuration updated.\n");
}

void StdCmosChecksum(Run& run, uint16_t first, uint16_t last, uint8_t at) {
  if (RestoredAsIs(run)) return;
  // A range reaching past the 128 bytes of the CMOS sums what is there.
  uint16_t sum = 0;
  for (uint16_t i = first; i <= last && i <= kLastIndex; ++i) {
    sum = static_cast<uint16_t>(sum + CmosRead(run, static_cast<uint8_t>(i)));
  }
  CmosWrite(run, at, static_cast<uint8_t>(sum >> 8));
  CmosWrite(run, static_cast<uint8_t>(at + 1), static_cast<uint8_t>(sum));
}

void TokenCmosChecksum(Run& run) {
  if (RestoredAsIs(run)) return;
  if (run.ConfigRun) {
    RequestCmosTokenChecksum(run);
    return;
  }
  const PhysAddr start = run.WorkArea5M;
  const PhysAddr end = UpdateImageEnd(run);
  uint16_t crc = 0;
  const PhysAddr seed = FindText(run, start, end, kCrcStartBlock, sizeof kCrcStartBlock - 1);
  if (seed != kNotFound) crc = PhysReadWord(run, seed + kCrcStartOffset);
  const PhysAddr table = FindText(run, start, end, kTableStart, sizeof kTableStart - 1);
  if (table == kNotFound) return;

  // Nothing is stored unless the table ends, within the image, after a
  // location token, and every bit it names lies in the CMOS.
  bool located = false;
  uint16_t location = 0;
  for (PhysAddr p = table + kFirstToken; p + kTokenSize <= end; p += kTokenSize) {
    if (TextAt(run, p, kTableEnd, kTokenSize)) {
      const uint16_t high = static_cast<uint16_t>((location + 8) >> 3);
      if (!located || high > kLastIndex) return;
      CmosWrite(run, static_cast<uint8_t>(location >> 3), static_cast<uint8_t>(crc));
      CmosWrite(run, static_cast<uint8_t>(high), static_cast<uint8_t>(crc >> 8));
      return;
    }
    const uint8_t flags = PhysReadByte(run, p);
    const uint16_t w = PhysReadWord(run, p + 1);
    if ((flags & 0x27) == 0x20) {
      location = w & kBitAddressMask;
      located = true;
    }
    if ((flags & 0x17) == 0x10) {
      uint16_t field = 0;
      if (!ReadField(run, w & kBitAddressMask, static_cast<uint8_t>((w >> 12) + 1), field)) return;
      crc = CrcStep(crc, static_cast<uint8_t>(field));
      crc = CrcStep(crc, static_cast<uint8_t>(field >> 8));
    }
  }
}

uint16_t CrcStep(uint16_t crc, uint8_t byte) {
  crc ^= byte;
  for (int i = 0; i < 8; ++i) {
    const bool out = (crc & 1) != 0;
    crc = static_cast<uint16_t>((crc >> 1) | (out ? 0x8000 : 0));
    if (out) crc ^= 0xA001;
  }
  return crc;
}

int UpdateConfiguration(Run& run) {
  if ((run.ConfigHeader[hdr::OmfUpdateArea] & kAreaCmos) != 0) {
    // A file refused while loading leaves the CMOS invalidated, not written.
    const bool written = run.CmosInvalidateRequest != kCmosInvalidate;
    UpdateCmos(run);
    return written ? 0 : 1;
  }
  return UpdateNvram(run) == 0 ? 0 : 1;
}
