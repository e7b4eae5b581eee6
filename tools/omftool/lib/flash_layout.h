// Flash content from a layout: a JSON object that gives the flash size (or
// builds on an existing content) and a list of areas, each of one kind: a
// module chain with its BcpsysBlock, an NV-defaults area, raw bytes. The
// areas use the utility's own layouts (src/formats), so what the layout says
// is what the utility walks.
//
// A new kind of area is one function that lays it out and one entry in the
// table of AreaKinds (flash_layout.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "lib/omf.h"

namespace omf {

// One JSON object of the layout, read field by field. Every message names
// the field by its path ("areas[1].modules[0].offset"); a field that no
// reader asked for is refused by Finish, so a misspelt one never passes
// unnoticed.
class LayoutNode {
 public:
  LayoutNode(const nlohmann::json& json, std::string path, std::filesystem::path folder);

  const std::string& path() const { return path_; }
  bool Has(const char* key) const;
  // A JSON number or a text "0x..." or decimal, from 0 to max.
  uint64_t Number(const char* key, uint64_t max) const;
  uint64_t Number(const char* key, uint64_t max, uint64_t fallback) const;
  std::string Text(const char* key) const;
  std::string Text(const char* key, const std::string& fallback) const;
  bool Flag(const char* key, bool fallback) const;
  LayoutNode Object(const char* key) const;
  std::vector<LayoutNode> Objects(const char* key) const;
  // Bytes given as one of: "hex" (digits, blanks allowed), "text", "file"
  // (relative to the layout's folder), or "length" with "fill" (a byte) or
  // without it (a pattern that stands for code: no ASCII, no 0xC9). A bare
  // JSON number is a length of pattern.
  Bytes Content(const char* key) const;
  Bytes Content(const char* key, const Bytes& fallback) const;
  // Throws for the fields nobody read.
  void Finish() const;
  [[noreturn]] void Fail(const std::string& message) const;
  [[noreturn]] void Fail(const char* key, const std::string& message) const;

 private:
  const nlohmann::json& Field(const char* key) const;
  Bytes ContentOf(const nlohmann::json& value, const std::string& path) const;

  const nlohmann::json& json_;
  std::string path_;
  std::filesystem::path folder_;
  mutable std::set<std::string> read_;
};

// The content being laid out. Areas may not overwrite each other: every
// byte an area writes is claimed, and a second claim is refused.
class FlashCanvas {
 public:
  explicit FlashCanvas(Bytes content) : bytes_(std::move(content)) {}

  const Bytes& bytes() const { return bytes_; }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // ImageSize as the BIOS Service API reports it for this flash: the
  // content, its header and checksum byte. The module chain's segments are
  // laid on it.
  uint32_t ImageSize() const { return size() + kImageOverhead; }
  // Writes the bytes at `offset`; `what` names them in a refusal.
  void Put(uint32_t offset, std::span<const uint8_t> bytes, const std::string& what);

 private:
  struct Claim {
    uint64_t begin, end;
    std::string what;
  };
  Bytes bytes_;
  std::vector<Claim> claims_;
};

// One kind of area: the name its "kind" field gives, a line for the help,
// and the function that lays the area out.
struct AreaKind {
  const char* name;
  const char* summary;
  void (*build)(const LayoutNode& area, FlashCanvas& canvas);
};
std::span<const AreaKind> AreaKinds();

// The flash content a layout describes, on a fresh content of its "size"
// filled with its "fill" byte, or on `base`. Files the layout names are
// read from `folder`. Throws Error with the field's path for a bad layout.
Bytes BuildFlash(const nlohmann::json& layout, const std::optional<Bytes>& base = std::nullopt,
                 const std::filesystem::path& folder = {});

// The bytes that stand for code and compressed data in built content.
Bytes FillerBytes(size_t length, uint32_t seed);

}  // namespace omf
