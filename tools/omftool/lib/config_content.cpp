/*
 * Turns a parsed Description into a plain account of what a CMOS or NVRAM file would write, then
 * renders that account as text or JSON. DescribeConfigContent picks the path by file kind and
 * fills one ConfigContent; the two renderers read nothing else, so a fact must be stored there to
 * be shown. Departures from what the utility expects become notes, not errors, so a damaged file
 * is still described as far as its bytes go.
 */
#include "lib/config_content.h"

#include <cstdio>

#include "lib/hex_text.h"

namespace omf {
namespace {

// 128 records of 4 bytes make 512, and the 113 bytes around the content bring the file to 625.
constexpr size_t kCmosFileSize = 625;
constexpr size_t kRecordCount = 128;
constexpr size_t kEntrySize = 4;
constexpr uint8_t kEmptyIndex = 0xFF;
// The CMOS update sums a range of its own only above the standard one.
constexpr uint16_t kOwnRangeFirst = 0x30;

std::string Hex2(unsigned v) { return Hex(v & 0xFFu, 2); }

// Tests the cases in order, since mask 0x00 makes the old byte irrelevant whatever the value. With
// mask 0xF0 and value 0x05 an old 0xAB becomes 0xA0 OR 0x05 = 0xA5; mask 0xEF with value 0 reads
// as clearing bit 0x10.
std::string Effect(uint8_t mask, uint8_t value) {
  if (mask == 0x00) return "set to " + Hex2(value);
  if (mask == 0xFF) return "set bits " + Hex2(value);
  if (value == 0) return "clear bits " + Hex2(static_cast<uint8_t>(~mask));
  return "(old AND " + Hex2(mask) + ") OR " + Hex2(value);
}

void DescribeCmos(const Description& d, ConfigContent& c) {
  const Header& h = d.header;
  if (h.FileSize != kCmosFileSize) {
    c.notes.push_back("FileSize is " + std::to_string(h.FileSize) +
                      ", not 625: the utility warns that the CMOS configuration will be lost and "
                      "invalidates it instead");
  }
  bool in_range = false;
  for (size_t i = 0; i < kRecordCount; ++i) {
    const size_t at = kHeaderSize + kEntrySize * i;
    // A short file ends the list here; the records it lacks count neither as applied nor as
    // skipped.
    if (at + kEntrySize > d.plain.size()) break;
    CmosEntry e{static_cast<uint8_t>(i), d.plain[at], d.plain[at + 2], d.plain[at + 3], ""};
    // Mask 0xFF with value 0 keeps the old byte, so such a record changes nothing.
    if (e.IndexByte == kEmptyIndex || (e.Mask == 0xFF && e.Value == 0)) {
      ++c.skipped;
      continue;
    }
    e.Effect = Effect(e.Mask, e.Value);
    // The position decides which index is written, so a differing index byte is only reported.
    if (e.IndexByte != e.Position) e.Effect += " (index byte " + Hex2(e.IndexByte) + " not used)";
    in_range = in_range || (h.RangeStart >= kOwnRangeFirst && i >= h.RangeStart && i <= h.RangeEnd);
    c.entries.push_back(std::move(e));
  }
  if (h.ImageType() == 0) {
    c.checksums = "none: ImageType 0, the bytes are restored as they are";
    return;
  }
  c.checksums = "0x10-0x2D at 0x2E (high) and 0x2F (low)";
  if (h.RangeStart >= kOwnRangeFirst) {
    c.checksums += "; " + Hex2(h.RangeStart) + "-" + Hex2(h.RangeEnd) + " at 0x7D and 0x7E" +
                   (in_range ? "" : " only when an entry lies in it (none does)");
  }
  c.checksums += "; on a BIOS whose release begins with 6 the token CRC instead";
}

}  // namespace

std::optional<ConfigContent> DescribeConfigContent(const Description& d) {
  if (d.kind != FileKind::Cmos && d.kind != FileKind::Nvram) return std::nullopt;
  ConfigContent c;
  c.kind = d.kind;
  if (d.kind == FileKind::Cmos) {
    DescribeCmos(d, c);
    return c;
  }
  // The last byte is the checksum, not data; the size test keeps the unsigned subtraction from
  // wrapping.
  c.nvram_size = d.plain.size() > kHeaderSize ? d.plain.size() - kHeaderSize - 1 : 0;
  if (d.header.OmfUpdateArea != kAreaNvram) {
    c.notes.push_back("OmfUpdateArea is " + Hex2(d.header.OmfUpdateArea) +
                      ", not exactly 0x40: the NVRAM update refuses the file");
  }
  return c;
}

std::vector<std::string> ConfigContentLines(const ConfigContent& c) {
  std::vector<std::string> lines;
  auto line = [&](const char* name, const std::string& value) {
    char head[32];
    // Pads to 16 columns, so later notes, with an empty name, line up under the first.
    std::snprintf(head, sizeof head, "%-16s", name);
    lines.push_back(head + value);
  };
  if (c.kind == FileKind::Nvram) {
    char size[48];
    std::snprintf(size, sizeof size, "%zu bytes (0x%zX)", c.nvram_size, c.nvram_size);
    line("NVRAM data:", size);
  } else {
    line("CMOS records:",
         std::to_string(c.entries.size()) + " applied, " + std::to_string(c.skipped) + " skipped");
    if (!c.entries.empty()) lines.emplace_back("  Index  Mask  Value  Effect");
    for (const CmosEntry& e : c.entries) {
      char text[40];
      std::snprintf(text, sizeof text, "  0x%02X   0x%02X  0x%02X   ", e.Position, e.Mask, e.Value);
      lines.push_back(text + e.Effect);
    }
    line("Checksums:", c.checksums);
  }
  for (size_t i = 0; i < c.notes.size(); ++i) line(i == 0 ? "Note:" : "", c.notes[i]);
  return lines;
}

nlohmann::json ConfigContentJson(const ConfigContent& c) {
  nlohmann::json j;
  if (c.kind == FileKind::Nvram) {
    j["nvram_size"] = c.nvram_size;
  } else {
    nlohmann::json entries = nlohmann::json::array();
    for (const CmosEntry& e : c.entries) {
      entries.push_back({{"index", e.Position},
                         {"index_byte", e.IndexByte},
                         {"mask", e.Mask},
                         {"value", e.Value},
                         {"effect", e.Effect}});
    }
    j["cmos_records"] = entries;
    j["skipped"] = c.skipped;
    j["checksums"] = c.checksums;
  }
  j["notes"] = c.notes;
  return j;
}

}  // namespace omf
