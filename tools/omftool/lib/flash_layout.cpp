/*
 * Builds flash content from a JSON layout. BuildFlash starts from a given content or a filled one,
 * finds each area's kind in kAreaKinds and hands the area to that entry's function, which reads
 * its fields and puts the bytes on the shared FlashCanvas. LayoutNode wraps each JSON object with
 * its path for messages and notes the keys that were read; Finish then refuses the rest, so it
 * must follow the last read of a node. FlashCanvas refuses bytes that leave the flash or overlap
 * an earlier piece.
 */
#include "lib/flash_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "formats/module_area.h"
#include "lib/builders.h"
#include "lib/file_io.h"
#include "lib/hex_text.h"
#include "lib/microcode.h"

namespace omf {
namespace {

// A seed for the filler of a field, so that every field's bytes differ and
// a layout always gives the same content.
uint32_t Fnv1a(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

// At most 16 digits pass: 16 hexadecimal digits just fill 64 bits and 16 decimal ones stay below
// 10^16, so stoull cannot overflow. A lone "0x" is taken as decimal and fails on the x, and a
// leading zero does not mean octal: "010" is 10.
std::optional<uint64_t> ParseNumberText(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  for (char c : digits) {
    const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                        : std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return std::nullopt;
  }
  return std::stoull(digits, nullptr, hex ? 16 : 10);
}

Bytes ParseHex(const std::string& text, const LayoutNode& node, const char* key) {
  Bytes bytes;
  // -1 means no digit is waiting for its partner. For "4F" the 4 waits here, then 4 << 4 | 15
  // gives 0x4F; spaces are passed over even between the two digits of a byte.
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      node.Fail(key, "'" + std::string(1, c) + "' is not a hexadecimal digit");
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) node.Fail(key, "an odd number of hexadecimal digits");
  return bytes;
}

// ---------------------------------------------------------------------------
// module_chain: the BcpsysBlock and the modules it leads to, linked in the
// order of the list.

struct ChainModule {
  uint32_t offset = 0;
  ModuleFields fields;
  uint8_t max_length_top = 0;
  Bytes data;
  Bytes mas;
  bool fill_slot = true;
  // Set only when the layout gives the link itself; otherwise LayModuleChain works it out.
  std::optional<uint32_t> next_link;
  uint8_t next_segment = 0;
};

// Reads one module completely, but leaves the link to LayModuleChain, which needs the offset of
// the following module. Lengths the layout omits are derived from the data; a given length may
// disagree with the data and is kept.
ChainModule ReadChainModule(const LayoutNode& m) {
  ChainModule c;
  c.offset = static_cast<uint32_t>(m.Number("offset", 0xFFFFFFFF));
  ModuleFields& f = c.fields;
  if (m.Has("class") && m.Has("class_code")) m.Fail("give \"class\" or \"class_code\", not both");
  if (m.Has("class_code")) {
    f.ClassCode = static_cast<uint16_t>(m.Number("class_code", 0xFFFF));
  } else {
    const std::string letter = m.Text("class", "R");
    if (letter.size() != 1) m.Fail("class", "is one letter, such as R or L");
    // The letter goes in the high byte: 'R' (0x52) gives 0x5200.
    f.ClassCode = static_cast<uint16_t>(static_cast<uint8_t>(letter[0]) << 8);
  }
  f.SubClass = static_cast<uint8_t>(m.Number("sub_class", 0xFF, 0));
  f.DeviceId = static_cast<uint8_t>(m.Number("device_id", 0xFF, 0));
  f.CompAlgo = static_cast<uint8_t>(m.Number("comp_algo", 0xFF, 0));
  const std::string version = m.Text("version", "1.0");
  if (version.size() != 3 || version[1] != '.') m.Fail("version", "is MAJOR.MINOR, such as 1.2");
  f.VersionMajor = version[0];
  f.VersionMinor = version[2];
  f.HeaderLength = static_cast<uint8_t>(m.Number("header_length", 0xFF, kModuleHeaderSize));
  if (m.Has("bytes_0b")) {
    const Bytes b = ParseHex(m.Text("bytes_0b"), m, "bytes_0b");
    if (b.size() != 4) m.Fail("bytes_0b", "holds 4 bytes");
    std::copy(b.begin(), b.end(), f.Bytes0B);
  }
  if (m.Has("bytes_0f")) {
    const Bytes b = ParseHex(m.Text("bytes_0f"), m, "bytes_0f");
    if (b.size() != 3) m.Fail("bytes_0f", "holds 3 bytes");
    std::copy(b.begin(), b.end(), f.Bytes0F);
  }
  c.data = m.Content("data", Bytes{});
  f.DataLength = static_cast<uint32_t>(m.Number("data_length", 0xFFFFFF, c.data.size()));
  if (m.Has("mas")) {
    const LayoutNode n = m.Object("mas");
    MasFields mas;
    mas.MasVersion = static_cast<uint8_t>(n.Number("version", 0xFF, kMasVersion1));
    mas.MasFlags = static_cast<uint8_t>(n.Number("flags", 0xFF, 0));
    mas.MasData = static_cast<uint8_t>(n.Number("data", 0xFF, 0));
    mas.Byte5 = static_cast<uint8_t>(n.Number("byte5", 0xFF, 0));
    mas.Length = static_cast<uint8_t>(n.Number("length", 0xFF, 10));
    n.Finish();
    c.mas = EncodeMasBlock(mas);
  }
  // By default the slot holds just the data and the MAS block, by the length byte the block
  // carries: 0x100 bytes of data and a block of 10 give 0x10A.
  f.MaxLength = static_cast<uint32_t>(
      m.Number("max_length", 0xFFFFFFFF, c.data.size() + (c.mas.empty() ? 0 : c.mas[mas::Length])));
  c.max_length_top = static_cast<uint8_t>(m.Number("max_length_top", 0xFF, 0));
  if (c.max_length_top != 0 && f.MaxLength > 0xFFFFFF)
    m.Fail("max_length_top", "needs a max_length below 0x1000000");
  c.fill_slot = m.Flag("fill_slot", true);
  if (m.Has("next_link")) c.next_link = static_cast<uint32_t>(m.Number("next_link", 0xFFFFFFFF));
  c.next_segment = static_cast<uint8_t>(m.Number("next_segment", 0xFF, 0));
  if (m.Has("next_segment") && !c.next_link) m.Fail("next_segment", "goes with next_link");
  m.Finish();
  return c;
}

// Works in two passes: the first reads every module and sets the links, because a link needs the
// offset of the next module, and the second encodes and places them. nodes and modules share their
// indices, so an error can name the layout entry it comes from.
void LayModuleChain(const LayoutNode& area, FlashCanvas& canvas) {
  const LayoutNode block = area.Object("bcpsys");
  const uint32_t block_offset = static_cast<uint32_t>(block.Number("offset", 0xFFFFFFFF));
  const uint16_t segment_kb = static_cast<uint16_t>(block.Number("segment_kb", 0xFFFF, 64));
  const uint32_t image_size = canvas.ImageSize();
  const uint32_t segment_size = ChainSegmentSize(image_size, segment_kb);

  const std::vector<LayoutNode> nodes =
      area.Has("modules") ? area.Objects("modules") : std::vector<LayoutNode>{};
  std::vector<ChainModule> modules;
  modules.reserve(nodes.size());
  for (const LayoutNode& node : nodes) modules.push_back(ReadChainModule(node));

  // Each module links to the one after it; the last ends the chain.
  for (size_t i = 0; i < modules.size(); ++i) {
    ModuleFields& f = modules[i].fields;
    // A link given in the layout is used as it is, without ChainLinkTo.
    if (modules[i].next_link) {
      f.NextLink = *modules[i].next_link;
      f.NextSegment = modules[i].next_segment;
    } else if (i + 1 < modules.size() &&
               !ChainLinkTo(image_size, segment_size, modules[i + 1].offset, f.NextLink,
                            f.NextSegment)) {
      // ChainLinkTo fills this module's link, but a failure is blamed on the next module, whose
      // offset is out of reach.
      nodes[i + 1].Fail("offset", Hex(modules[i + 1].offset) + " lies beyond the 16 segments of " +
                                      Hex(segment_size) + " bytes a link reaches");
    }
  }
  // The first link counts in segment 0 and reaches any offset by wrapping.
  uint32_t first_link = 0;
  // The subtraction may wrap modulo 2^32: with an image of 0x80000 bytes, segments of 0x10000 and
  // a module at 0x40000 the link is 0x40000 - 0x80000 = 0xFFFC0000. A segment size of 0 would
  // divide by zero, so the link then stays 0.
  if (!modules.empty() && segment_size != 0)
    first_link = modules[0].offset - segment_size * (image_size / segment_size);
  first_link = static_cast<uint32_t>(block.Number("first_link", 0xFFFFFFFF, first_link));
  block.Finish();

  uint8_t bcpsys[kBcpsysSize];
  WriteBcpsysBlock(bcpsys, first_link, segment_kb);
  canvas.Put(block_offset, bcpsys, block.path());

  for (size_t i = 0; i < modules.size(); ++i) {
    const ChainModule& c = modules[i];
    const std::string what = nodes[i].path();
    auto header = EncodeModuleHeader(c.fields);
    // Set after encoding and left out of MaxLength, so the slot size below does not grow with it.
    if (c.max_length_top != 0) header[modhdr::MaxLengthTop] = c.max_length_top;
    Bytes body(header.begin(), header.end());
    body.insert(body.end(), c.data.begin(), c.data.end());
    body.insert(body.end(), c.mas.begin(), c.mas.end());
    // The room left in the slot is erased flash, as far as the flash goes.
    const uint64_t slot_end = std::min<uint64_t>(
        uint64_t{c.offset} + kModuleHeaderSize + c.fields.MaxLength, canvas.size());
    // The filler becomes part of the body and so is claimed on the canvas; with fill_slot false
    // another area may use that room. At offset 0x1000 with MaxLength 0x100 the slot ends at
    // 0x1000 + 0x1B + 0x100 = 0x111B, and a header with 0xC0 bytes of data gets 0x40 bytes of
    // 0xFF. A body longer than its slot is not cut.
    if (c.fill_slot && slot_end > c.offset + body.size()) body.resize(slot_end - c.offset, 0xFF);
    canvas.Put(c.offset, body, what);
  }
  area.Finish();
}

// ---------------------------------------------------------------------------
// nv_defaults: "$NVD", the area, "$DVN".

void LayNvDefaults(const LayoutNode& area, FlashCanvas& canvas) {
  const uint32_t offset = static_cast<uint32_t>(area.Number("offset", 0xFFFFFFFF));
  Bytes bytes(kNvDefaultsStart, kNvDefaultsStart + 4);
  const Bytes content = area.Content("content");
  bytes.insert(bytes.end(), content.begin(), content.end());
  if (area.Flag("end_marker", true)) bytes.insert(bytes.end(), kNvDefaultsEnd, kNvDefaultsEnd + 4);
  area.Finish();
  canvas.Put(offset, bytes, area.path());
}

// ---------------------------------------------------------------------------
// bytes: anything at an offset.

void LayBytes(const LayoutNode& area, FlashCanvas& canvas) {
  const uint32_t offset = static_cast<uint32_t>(area.Number("offset", 0xFFFFFFFF));
  const Bytes content = area.Content("content");
  area.Finish();
  canvas.Put(offset, content, area.path());
}

// ---------------------------------------------------------------------------
// intel_patch_area: the Intel microcode patch area of format 0 (entries), 1
// (2048-byte slots) or 2 (updates of any size), its updates or entries from
// offset 16, the rest 0xFF.

std::vector<Bytes> Contents(const LayoutNode& area, const char* key) {
  std::vector<Bytes> contents;
  for (const LayoutNode& item : area.Objects(key)) {
    contents.push_back(item.Content("content"));
    // Each item may hold "content" and nothing else.
    item.Finish();
  }
  return contents;
}

void LayIntelPatchArea(const LayoutNode& area, FlashCanvas& canvas) {
  const auto offset = static_cast<uint32_t>(area.Number("offset", 0xFFFFFFFF));
  const auto format = static_cast<uint8_t>(area.Number("format", kFreeFormat, kSlotFormat));
  const auto size = static_cast<uint16_t>(area.Number("size", 0xFFFF));
  const std::vector<Bytes> contents = Contents(area, "contents");
  area.Finish();
  const Bytes bytes = format == kEntryFormat ? BuildIntelEntryArea(size, contents)
                                             : BuildIntelUpdateArea(format, size, contents);
  canvas.Put(offset, bytes, area.path());
}

// ---------------------------------------------------------------------------
// amd_patch_area: the AMD area, its EquivalenceBlock and slots of 2048 bytes
// (the patches given first, the rest 0xFF).

void LayAmdPatchArea(const LayoutNode& area, FlashCanvas& canvas) {
  const auto offset = static_cast<uint32_t>(area.Number("offset", 0xFFFFFFFF));
  AmdBlock block;
  block.Family = static_cast<uint8_t>(area.Number("family", 0xFF, kAmdFamilyK7));
  block.Revision = static_cast<uint32_t>(area.Number("revision", 0xFFFFFFFF, 1));
  block.Length = static_cast<uint16_t>(area.Number("block_length", 0xFFFF, 0));
  for (const LayoutNode& entry : area.Objects("table")) {
    block.Table.push_back({static_cast<uint16_t>(entry.Number("amd_cpu_id", 0xFFFF)),
                           static_cast<uint16_t>(entry.Number("equivalence_id", 0xFFFF))});
    entry.Finish();
  }
  // 31 is the upper limit, not a default: the field is required.
  const auto slots = static_cast<uint16_t>(area.Number("slots", 31));
  const std::vector<Bytes> patches = Contents(area, "patches");
  area.Finish();
  canvas.Put(offset, BuildAmdArea(block, slots, patches), area.path());
}

// The one list of area kinds: BuildFlash looks names up here and AreaKinds returns it, so a new
// kind needs an entry and a function that reads the whole area and calls its Finish.
constexpr AreaKind kAreaKinds[] = {
    {"module_chain", "a BcpsysBlock and the chain of modules it leads to", LayModuleChain},
    {"nv_defaults", "an NV-defaults area between \"$NVD\" and \"$DVN\"", LayNvDefaults},
    {"intel_patch_area", "the Intel microcode patch area (format 0, 1 or 2) and its contents",
     LayIntelPatchArea},
    {"amd_patch_area", "the AMD microcode patch area: its equivalence block and patch slots",
     LayAmdPatchArea},
    {"bytes", "raw bytes at an offset", LayBytes},
};

}  // namespace

// ---------------------------------------------------------------------------

LayoutNode::LayoutNode(const nlohmann::json& json, std::string path, std::filesystem::path folder)
    : json_(json), path_(std::move(path)), folder_(std::move(folder)) {
  if (!json_.is_object()) Fail("is not a JSON object");
}

void LayoutNode::Fail(const std::string& message) const {
  throw Error("layout: " + (path_.empty() ? std::string("the layout") : path_) + ": " + message);
}

// Gives messages such as "layout: areas[1].offset: is missing"; at the top level the key stands
// without a prefix.
void LayoutNode::Fail(const char* key, const std::string& message) const {
  throw Error("layout: " + (path_.empty() ? std::string() : path_ + ".") + key + ": " + message);
}

// Asking does not count as reading: a key that is tested but then not read is still refused by
// Finish.
bool LayoutNode::Has(const char* key) const { return json_.contains(key); }

// Every read goes through here, since this is where a key is marked as read.
const nlohmann::json& LayoutNode::Field(const char* key) const {
  if (!json_.contains(key)) Fail(key, "is missing");
  read_.insert(key);
  return json_.at(key);
}

// Takes a JSON integer or a text, as JSON has no hexadecimal numbers: 4096 and "0x1000" are the
// same. Negative and fractional numbers leave n empty and fail like a value above max, which is
// itself allowed.
uint64_t LayoutNode::Number(const char* key, uint64_t max) const {
  const nlohmann::json& v = Field(key);
  std::optional<uint64_t> n;
  // Tested first because is_number_integer holds for unsigned values too, and those above the
  // int64_t range would not survive the signed branch.
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_string()) {
    n = ParseNumberText(v.get<std::string>());
  }
  if (!n || *n > max) Fail(key, v.dump() + " is not a number from 0 to " + Hex(max));
  return *n;
}

uint64_t LayoutNode::Number(const char* key, uint64_t max, uint64_t fallback) const {
  return Has(key) ? Number(key, max) : fallback;
}

std::string LayoutNode::Text(const char* key) const {
  const nlohmann::json& v = Field(key);
  if (!v.is_string()) Fail(key, "is not a text");
  return v.get<std::string>();
}

std::string LayoutNode::Text(const char* key, const std::string& fallback) const {
  return Has(key) ? Text(key) : fallback;
}

bool LayoutNode::Flag(const char* key, bool fallback) const {
  if (!Has(key)) return fallback;
  const nlohmann::json& v = Field(key);
  if (!v.is_boolean()) Fail(key, "is not true or false");
  return v.get<bool>();
}

LayoutNode LayoutNode::Object(const char* key) const {
  return LayoutNode(Field(key), path_.empty() ? key : path_ + "." + key, folder_);
}

std::vector<LayoutNode> LayoutNode::Objects(const char* key) const {
  const nlohmann::json& v = Field(key);
  if (!v.is_array()) Fail(key, "is not a list");
  std::vector<LayoutNode> nodes;
  const std::string base = path_.empty() ? key : path_ + "." + key;
  for (size_t i = 0; i < v.size(); ++i)
    nodes.emplace_back(v[i], base + "[" + std::to_string(i) + "]", folder_);
  return nodes;
}

Bytes LayoutNode::Content(const char* key) const {
  const nlohmann::json& v = Field(key);
  return ContentOf(v, path_.empty() ? key : path_ + "." + key);
}

Bytes LayoutNode::Content(const char* key, const Bytes& fallback) const {
  return Has(key) ? Content(key) : fallback;
}

Bytes LayoutNode::ContentOf(const nlohmann::json& v, const std::string& path) const {
  // A bare number is short for {"length": number}. The path stays the same, so both forms give the
  // same filler.
  if (v.is_number()) {
    const nlohmann::json length = {{"length", v}};
    return ContentOf(length, path);
  }
  const LayoutNode c(v, path, folder_);
  const int given = c.Has("hex") + c.Has("text") + c.Has("file") + c.Has("length");
  if (given != 1) c.Fail("gives the bytes as one of \"hex\", \"text\", \"file\" or \"length\"");
  Bytes bytes;
  if (c.Has("hex")) {
    bytes = ParseHex(c.Text("hex"), c, "hex");
  } else if (c.Has("text")) {
    const std::string text = c.Text("text");
    bytes.assign(text.begin(), text.end());
  } else if (c.Has("file")) {
    // A relative name is resolved against folder_; an absolute one replaces it, by the rules of
    // the path operator.
    bytes = ReadFile((folder_ / c.Text("file")).string());
  } else {
    const size_t length = static_cast<size_t>(c.Number("length", 0x4000000));
    // Without "fill" the seed comes from the path, so moving an area in the list changes its
    // filler. "fill" is read only here, so Finish refuses it beside "hex", "text" or "file".
    bytes = c.Has("fill") ? Bytes(length, static_cast<uint8_t>(c.Number("fill", 0xFF)))
                          : FillerBytes(length, Fnv1a(path));
  }
  c.Finish();
  return bytes;
}

void LayoutNode::Finish() const {
  for (auto it = json_.begin(); it != json_.end(); ++it) {
    if (read_.count(it.key()) == 0) Fail(it.key().c_str(), "is not a field here");
  }
}

void FlashCanvas::Put(uint32_t offset, std::span<const uint8_t> bytes, const std::string& what) {
  // 64-bit sums keep offset plus size from wrapping past the end check.
  const uint64_t begin = offset;
  const uint64_t end = begin + bytes.size();
  if (end > bytes_.size()) {
    throw Error("layout: " + what + ": " + std::to_string(bytes.size()) + " bytes at " +
                Hex(offset) + " do not fit a flash of " + Hex(bytes_.size()) + " bytes");
  }
  for (const Claim& c : claims_) {
    // Both ranges exclude their end, so pieces may touch: after 0x100-0x1FF a piece at 0x200
    // passes, one at 0x1FF does not.
    if (begin < c.end && c.begin < end) {
      throw Error("layout: " + what + ": " + Hex(begin) + "-" + Hex(end - 1) + " overlaps " +
                  c.what + " at " + Hex(c.begin) + "-" + Hex(c.end - 1));
    }
  }
  if (bytes.empty()) return;
  claims_.push_back({begin, end, what});
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
}

std::span<const AreaKind> AreaKinds() { return kAreaKinds; }

Bytes BuildFlash(const nlohmann::json& layout, const std::optional<Bytes>& base,
                 const std::filesystem::path& folder) {
  const LayoutNode top(layout, "", folder);
  Bytes content;
  if (base) {
    content = *base;
    if (top.Has("size") && top.Number("size", 0xFFFFFFFF) != content.size())
      top.Fail("size", "differs from the " + std::to_string(content.size()) + " bytes built on");
    if (top.Has("fill")) top.Fail("fill", "has no use on an existing content");
  } else {
    const uint64_t size = top.Number("size", 0x4000000);
    if (size == 0) top.Fail("size", "must not be 0");
    content.assign(size, static_cast<uint8_t>(top.Number("fill", 0xFF, 0xFF)));
  }
  FlashCanvas canvas(std::move(content));
  for (const LayoutNode& area : top.Objects("areas")) {
    const std::string kind = area.Text("kind");
    const auto it = std::find_if(std::begin(kAreaKinds), std::end(kAreaKinds),
                                 [&](const AreaKind& k) { return kind == k.name; });
    if (it == std::end(kAreaKinds)) area.Fail("kind", "'" + kind + "' is no kind of area");
    // The function finishes the area itself, as each kind has its own fields.
    it->build(area, canvas);
  }
  // Comes after size, fill and areas have been read, or those keys would be refused.
  top.Finish();
  return canvas.bytes();
}

Bytes FillerBytes(size_t length, uint32_t seed) {
  Bytes bytes(length);
  uint32_t x = seed * 2654435761u + 0x2545F491u;
  // A zero state would stay zero through every shift and XOR, so it is replaced.
  if (x == 0) x = 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Takes the top byte and sets its high bit, so filler lies in 0x80-0xFF and cannot form an
    // ASCII tag such as "$NVD". A top byte of 0x12 gives 0x92.
    b = static_cast<uint8_t>(0x80 | (x >> 24));
    // Keeps 0xC9 out of the filler: top bytes 0x49 and 0xC9 both give 0xCA.
    if (b == 0xC9) b = 0xCA;
  }
  return bytes;
}

}  // namespace omf
