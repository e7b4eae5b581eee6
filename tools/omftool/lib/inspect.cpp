#include "lib/inspect.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "formats/update_file.h"
#include "lib/cipher.h"
#include "lib/packing.h"

namespace omf {
namespace {

// The plug-in loader reads the file whole into one 64 KB segment.
constexpr size_t kPluginLimit = 0x10000;
constexpr size_t kModuleListMax = 20;

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFF);
  return buf;
}

}  // namespace

const char* StoredFormName(StoredForm form) {
  switch (form) {
    case StoredForm::Plain: return "plain";
    case StoredForm::Packed: return "packed";
    case StoredForm::Encrypted: return "encrypted";
  }
  return "?";
}

const char* FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Bios: return "bios";
    case FileKind::Cmos: return "cmos";
    case FileKind::Nvram: return "nvram";
    case FileKind::Range: return "range";
    case FileKind::Module: return "module";
    case FileKind::ModuleList: return "modlist";
    case FileKind::NvDefaults: return "nvdefaults";
    case FileKind::Plugin: return "plugin";
  }
  return "?";
}

const char* MacKeyChoiceName(MacKeyChoice choice) {
  switch (choice) {
    case MacKeyChoice::CurrentKey: return "current key";
    case MacKeyChoice::Key2: return "key 2";
    case MacKeyChoice::Key3: return "key 3";
  }
  return "?";
}

bool IsEncryptedName(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find(".ENC") != std::string::npos;
}

FileKind KindOf(const Header& h) {
  if (h.ImageType() == kImagePlugin) return FileKind::Plugin;
  if (h.OmfUpdateArea & kAreaRange) return FileKind::Range;
  if (h.OmfUpdateArea & kAreaCmos) return FileKind::Cmos;
  if (h.OmfUpdateArea & kAreaNvram) return FileKind::Nvram;
  if (h.ImageType() == kImageModule) return FileKind::Module;
  if (h.ImageType() == kImageNvDefaults) return FileKind::NvDefaults;
  if ((h.FileType == kFileTypeD2 || h.FileType == kFileTypeD3) && h.FileSize >= kHeaderSize + 1 &&
      h.FileSize - kHeaderSize - 1 <= kModuleListMax) {
    return FileKind::ModuleList;
  }
  return FileKind::Bios;
}

Description Describe(std::span<const uint8_t> stored, std::string_view name,
                     const Key& current_key) {
  Description d;
  d.stored_length = stored.size();
  std::vector<std::string>& problems = d.problems;

  // The plug-in loader reads its file as stored, through neither reader.
  const bool raw_plugin = !IsEncryptedName(name) && stored.size() >= kHeaderSize &&
                          (stored[hdr::ImageKind] & 0x0F) == kImagePlugin;
  if (IsEncryptedName(name)) {
    d.form = StoredForm::Encrypted;
    d.plain = Decrypt(stored, current_key);
    if (!UtilityCanDecrypt(stored.size())) {
      problems.push_back("the utility cannot decrypt a file whose length modulo 4096 is 1 to 7");
    }
  } else if (raw_plugin) {
    d.plain.assign(stored.begin(), stored.end());
  } else {
    d.plain = Unpack(stored);
    if (d.plain.size() != stored.size() ||
        !std::equal(d.plain.begin(), d.plain.end(), stored.begin())) {
      d.form = StoredForm::Packed;
    }
  }
  if (d.plain.size() < kHeaderSize) {
    throw Error("the file delivers " + std::to_string(d.plain.size()) +
                " bytes, too short for a header of 112 bytes");
  }
  d.header = DecodeHeader(d.plain);
  d.kind = KindOf(d.header);
  d.byte_sum = LoadedByteSum(d.plain);
  d.mac_blank = IsBlankMac(std::span<const uint8_t, 8>(&d.plain[hdr::MacField], 8));
  const bool plugin = d.kind == FileKind::Plugin;
  d.mac_required = plugin || (d.header.AuthType & 0x07) == 1 || !d.mac_blank;

  d.mac_key = MacKeyFor(d.plain, current_key);
  d.mac_key_choice = MacKeyChoice::CurrentKey;
  if ((d.header.AuthType & 0x07) == 1 && d.header.KeySelector <= 1) {
    d.mac_key_choice = d.header.KeySelector == 0 ? MacKeyChoice::Key2 : MacKeyChoice::Key3;
  }
  const uint32_t file_size = d.header.FileSize;
  if (file_size <= d.plain.size()) {
    d.computed_mac = ComputeMac(d.plain, d.mac_key);
    d.mac_valid =
        std::equal(d.computed_mac.begin(), d.computed_mac.end(), d.header.MacField.begin());
  }

  if (file_size != d.plain.size()) {
    problems.push_back("FileSize is " + std::to_string(file_size) + " but the file delivers " +
                       std::to_string(d.plain.size()) + " bytes");
  }
  if (plugin) {
    if (stored.size() >= kPluginLimit)
      problems.push_back("a plug-in file of 64 KB or more is refused");
  } else {
    if (d.plain.size() > kWorkAreaCapacity) {
      problems.push_back("the file is larger than a work area (1 MB + 121 bytes)");
    }
    if (d.byte_sum != 0) problems.push_back("the byte sum is " + Hex2(d.byte_sum) + ", not 0x00");
    if (d.header.AuthType == 0 && d.header.KeySelector == 0 && !d.mac_blank) {
      problems.push_back("MacField is not blank while AuthType and KeySelector are zero");
    }
  }
  if (d.mac_required && !d.mac_valid) {
    problems.push_back(std::string("the MAC does not match (checked with ") +
                       MacKeyChoiceName(d.mac_key_choice) + ")");
  }
  return d;
}

bool Verify(std::span<const uint8_t> stored, std::string_view name, const Key& current_key) {
  try {
    return Describe(stored, name, current_key).Accepted();
  } catch (const Error&) {
    return false;
  }
}

}  // namespace omf
