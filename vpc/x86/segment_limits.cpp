#include "vpc/x86/segment_limits.h"

#include <cstdio>

namespace vpc::x86 {

namespace {

bool HasModrm(bool two_byte, uint8_t op) {
  if (two_byte) {
    return !((op >= 0x05 && op <= 0x09) || op == 0x0B || (op >= 0x30 && op <= 0x37) || op == 0x77 ||
             (op >= 0x80 && op <= 0x8F) || (op >= 0xA0 && op <= 0xA2) ||
             (op >= 0xA8 && op <= 0xAA) || op >= 0xC8);
  }
  return (op < 0x40 && (op & 7) < 4) || op == 0x62 || op == 0x63 || op == 0x69 || op == 0x6B ||
         (op >= 0x80 && op <= 0x8F) || op == 0xC0 || op == 0xC1 || (op >= 0xC4 && op <= 0xC7) ||
         (op >= 0xD0 && op <= 0xD3) || (op >= 0xD8 && op <= 0xDF) || op == 0xF6 || op == 0xF7 ||
         op == 0xFE || op == 0xFF;
}

// Instructions that push or pop (near and far calls and returns,
// interrupts and their return, ENTER, LEAVE) reach the stack through SS.
bool UsesStack(bool two_byte, uint8_t op, uint8_t modrm) {
  if (two_byte) return op == 0xA0 || op == 0xA1 || op == 0xA8 || op == 0xA9;
  const unsigned reg = (modrm >> 3) & 7;
  return op == 0x06 || op == 0x07 || op == 0x0E || op == 0x16 || op == 0x17 || op == 0x1E ||
         op == 0x1F || (op >= 0x50 && op <= 0x61) || op == 0x68 || op == 0x6A || op == 0x8F ||
         op == 0x9A || op == 0x9C || op == 0x9D || (op >= 0xC2 && op <= 0xC3) ||
         (op >= 0xC8 && op <= 0xCF) || op == 0xE8 ||
         (op == 0xFF && (reg == 2 || reg == 3 || reg == 6));
}

// The segment a ModR/M memory operand defaults to: SS for a BP or SP base.
uint8_t DefaultSegment(uint8_t modrm, uint8_t sib, bool address32) {
  const unsigned mod = modrm >> 6, rm = modrm & 7;
  if (!address32) return rm == 2 || rm == 3 || (rm == 6 && mod != 0) ? kSs : kDs;
  if (rm == 4) {
    const unsigned base = sib & 7;
    return base == 4 || (base == 5 && mod != 0) ? kSs : kDs;
  }
  return rm == 5 && mod != 0 ? kSs : kDs;
}

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

}  // namespace

const char* SegmentName(int reg) {
  static const char* const kNames[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
  return reg >= 0 && reg < kSegmentRegisters ? kNames[reg] : "?";
}

DataSegments DataSegmentsOf(const std::array<uint8_t, 16>& code) {
  int override = -1;
  bool address32 = false;
  size_t i = 0;
  for (; i < 14; ++i) {
    const uint8_t b = code[i];
    if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E) {
      override = (b >> 3) & 3;  // ES, CS, SS, DS
    } else if (b == 0x64 || b == 0x65) {
      override = b == 0x64 ? kFs : kGs;
    } else if (b == 0x67) {
      address32 = true;
    } else if (b != 0x66 && b != 0xF0 && b != 0xF2 && b != 0xF3) {
      break;
    }
  }
  const bool two_byte = code[i] == 0x0F;
  if (two_byte) ++i;
  const uint8_t op = code[i];
  const uint8_t modrm = code[i + 1];
  const auto data = static_cast<uint8_t>(override >= 0 ? override : kDs);
  DataSegments s;
  if (!two_byte) {
    if ((op >= 0xA4 && op <= 0xA7) || op == 0xAC || op == 0xAD || op == 0x6E || op == 0x6F)
      s.Add(data);  // MOVS, CMPS, LODS, OUTS: the source at DS:SI
    if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF && op != 0xAC && op != 0xAD) ||
        op == 0x6C || op == 0x6D)
      s.Add(kEs);  // MOVS, CMPS, STOS, SCAS, INS: ES:DI, never overridden
    if ((op >= 0xA0 && op <= 0xA3) || op == 0xD7) s.Add(data);  // moffs, XLAT
  }
  // LEA and the register forms reach no memory; a memory form does.
  if (HasModrm(two_byte, op) && (modrm >> 6) != 3 && !(op == 0x8D && !two_byte))
    s.Add(override >= 0 ? static_cast<uint8_t>(override)
                        : DefaultSegment(modrm, code[i + 2], address32));
  if (UsesStack(two_byte, op, modrm)) s.Add(kSs);
  return s;
}

SegmentShadow::SegmentShadow(const std::array<uint16_t, kSegmentRegisters>& selectors) {
  for (size_t r = 0; r < cache_.size(); ++r) {
    cache_[r].selector = selectors[r];
    cache_[r].base = uint32_t{selectors[r]} << 4;
  }
}

void SegmentShadow::Catch(const std::array<uint16_t, kSegmentRegisters>& selectors,
                          bool protected_mode, uint32_t gdt_base, const ReadDescriptor& read) {
  for (size_t r = 0; r < cache_.size(); ++r) {
    SegmentCache& c = cache_[r];
    if (c.selector == selectors[r]) continue;
    c.selector = selectors[r];
    if (!protected_mode) {
      c.base = uint32_t{c.selector} << 4;
      continue;
    }
    if ((c.selector & ~3u) == 0) {  // the null selector: nothing is reachable
      c.base = 0;
      c.limit = 0;
      continue;
    }
    const uint64_t d = read(gdt_base + (c.selector & ~7u));
    c.base = static_cast<uint32_t>(((d >> 16) & 0xFFFFFF) | ((d >> 32) & 0xFF000000u));
    uint32_t limit = static_cast<uint32_t>((d & 0xFFFF) | ((d >> 32) & 0xF0000));
    if ((d >> 55) & 1) limit = (limit << 12) | 0xFFF;  // 4 KB granularity
    c.limit = limit;
  }
}

std::optional<std::string> SegmentShadow::Check(const DataSegments& segments, uint32_t linear,
                                                uint32_t size) const {
  if (segments.count == 0) return std::nullopt;  // an access the decoder does not place
  for (int i = 0; i < segments.count; ++i) {
    const SegmentCache& c = cache_[segments.reg[static_cast<size_t>(i)]];
    if (c.Admits(linear - c.base, size)) return std::nullopt;
  }
  const int first = segments.reg[0];
  const SegmentCache& c = cache_[static_cast<size_t>(first)];
  return std::string(SegmentName(first)) + " limit exceeded: offset " + Hex8(linear - c.base) +
         " > limit " + Hex8(c.limit);
}

}  // namespace vpc::x86
