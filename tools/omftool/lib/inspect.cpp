#include "lib/inspect.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "build_settings.h"
#include "formats/api_image.h"
#include "formats/module_area.h"
#include "formats/update_checks.h"
#include "formats/update_file.h"
#include "lib/cipher.h"
#include "lib/hex_text.h"
#include "lib/packing.h"

namespace omf {
namespace {

// Longest content, without header and checksum byte, that KindOf still takes for a module list.
constexpr size_t kModuleListMax = 20;
// The plug-in loader wants a header, an ApiHeader and the checksum byte.
constexpr size_t kPluginMinSize = kHeaderSize + kApiHeaderMinLength + 1;

// Eight hex digits without "0x", unlike Hex: 0x02010300 becomes "02010300".
std::string Release(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// The header checks of the loader, in its order, by name.
struct FaultName {
  // Tested with & against the word from UpdateHeaderFaults.
  uint16_t fault;
  const char* name;
  const char* message;
};
// The order of the rows is the order in which the problems are listed. Faults whose message quotes
// values from the file (file type, file size, range length) are not here; CheckUpdateFile words
// those itself.
constexpr FaultName kFieldFaults[] = {
    {kFaultMacNotBlank, "mac-field",
     "MacField is not blank while AuthType and KeySelector are zero"},
    {kFaultRestartControl, "restart-control",
     "RestartControl must have bits 0-3 equal to 1 and a RestartKind of 0 to 3"},
    {kFaultImageType, "image-type", "ImageType must be 0 to 5 or 0xD"},
    {kFaultBiosKind, "bios-kind", "BiosKind must be 0 to 3"},
    {kFaultReserved3D, "reserved-3d", "the byte at 0x3D must be zero"},
    {kFaultRangeArea, "range-area", "a range file must have OmfUpdateArea bits 0-3 clear"},
    {kFaultRangeSector, "range-sector-mask", "a range file's SectorMask must have exactly one bit"},
    {kFaultRangeOrder, "range-order", "RangeStart is above RangeEnd"},
};

void Add(std::vector<Problem>& list, const char* name, std::string message) {
  list.push_back({name, std::move(message)});
}

// The release comparison of a BIOS image with the installed release, as the
// operator will meet it in normal mode.
void CompareRelease(Description& d, const Board& board) {
  const Header& h = d.header;
  // The lowest byte takes no part in any comparison here: 0x02010305 counts as 0x02010300.
  const uint32_t upd = h.Release() & ~0xFFu;
  // A limit of 0 means none. An equal release is refused too: with a limit of 0x02010400, the
  // release 0x020104FF masks to the same value and fails. This stands before the test for an
  // installed release because it needs only the limit.
  if (board.release_limit && *board.release_limit != 0 && (*board.release_limit & ~0xFFu) >= upd) {
    Add(d.problems, "release-limit",
        "the release " + Release(upd) + " is not above the board's release limit " +
            Release(*board.release_limit & ~0xFFu));
  }
  if (!board.release) return;
  const uint32_t inst = *board.release & ~0xFFu;
  // The kind sits in bits 8 to 10 of the release, so 0x02010300 is kind 3.
  const uint32_t inst_kind = (inst >> 8) & 0x07;
  // Releases of different kinds are not ordered against each other, so this branch returns in
  // either case. For the two image types named below it returns without a note.
  if (h.BiosKind() != inst_kind) {
    if (h.ImageType() != kImageBios && h.ImageType() != kImagePluginBios) {
      Add(d.notes, "release-kind",
          std::string("the update is of another kind (") + BiosKindName(h.BiosKind()) +
              ") than the installed BIOS (" + BiosKindName(inst_kind) +
              "): the operator is warned and asked twice, and the CMOS configuration is lost");
    }
    return;
  }
  // Both sides are masked and unsigned. A newer release leaves no note.
  if (upd == inst) {
    Add(d.notes, "release-same",
        "the release " + Release(upd) +
            " is the installed one: the operator is warned and asked; /U ends the run as "
            "up-to-date");
  } else if (upd < inst) {
    Add(d.notes, "release-older",
        "the release " + Release(upd) + " is older than the installed " + Release(inst) +
            ": the operator is warned and asked; /U ends the run as up-to-date");
  }
}

// CompanionName for a message: trailing blanks cut, anything unprintable as "?".
std::string CompanionText(const Header& h) {
  std::string name = h.CompanionName;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  // Runs after the trim, so zeros that pad the end are gone instead of showing as "?"; a zero
  // inside the name does become "?".
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return name;
}

// What programming makes of the file on the board's sectors: the API
// programs each sector the mask names from the image, and fails at one the
// board does not have or the image does not fill, with the sectors before
// it already programmed.
void CheckSectors(Description& d, const std::vector<uint32_t>& sizes) {
  const uint16_t mask = d.header.SectorMask;
  const uint16_t all = AllSectorsMask(sizes.size());
  if ((mask & ~all) != 0) {
    Add(d.problems, "sector-mask",
        "SectorMask " + Hex(mask, 4) + " names sectors the board does not have (its " +
            std::to_string(sizes.size()) + " sectors are " + Hex(all, 4) +
            "): the utility programs the sectors before the first of them and then fails");
  }
  const uint32_t content =
      d.header.FileSize < kImageOverhead ? 0 : d.header.FileSize - kImageOverhead;
  uint32_t offset = 0;
  for (size_t n = 0; n < sizes.size(); offset += sizes[n], ++n) {
    if (((mask >> n) & 1) == 0) continue;
    if (d.kind == FileKind::Range) {
      if (d.header.RangeEnd >= sizes[n]) {
        Add(d.problems, "range-sector",
            "RangeEnd " + Hex(d.header.RangeEnd, 4) + " lies beyond sector " + std::to_string(n) +
                " of " + Hex(sizes[n], 0) + " bytes: the API refuses to program it");
      }
    } else if (uint64_t{offset} + sizes[n] > content) {
      Add(d.problems, "flash-size",
          "the content of " + Hex(content, 0) + " bytes ends inside sector " + std::to_string(n) +
              " (" + Hex(offset, 0) + " to " + Hex(offset + sizes[n] - 1, 0) +
              "): the API refuses to program it, after the sectors before it");
      return;
    }
  }
}

// What the module update checks in the file itself before it looks for the
// installed module: the class letter in IdText, the module header against
// the SystemId that names it, and the header's own lengths.
void CheckModuleFile(Description& d) {
  const uint8_t* p = d.plain.data();
  const uint32_t id = d.header.SystemId;
  const uint8_t letter = p[hdr::IdText];
  if (letter != 'R' && letter != 'L') {
    Add(d.problems, "module-class",
        "IdText begins with " + Hex(letter, 2) +
            ", not the class R or L: the module update ends with \"Error: invalid "
            "ModuleClassCode!\"");
    return;
  }
  const uint32_t content =
      d.header.FileSize < kImageOverhead ? 0 : d.header.FileSize - kImageOverhead;
  if (content < kModuleHeaderSize || d.plain.size() < kHeaderSize + kModuleHeaderSize) {
    Add(d.problems, "module-header",
        "the file holds no whole module header of 27 bytes: the module update refuses it");
    return;
  }
  const uint8_t* m = p + kHeaderSize;
  if (m[modhdr::ClassLetter] != letter || m[modhdr::SubClass] != ((id >> 20) & 0xFF) ||
      m[modhdr::DeviceId] != ((id >> 12) & 0xFF) ||
      (m[modhdr::CompAlgo] & 0x0F) != ((id >> 8) & 0x0F)) {
    Add(d.problems, "module-id",
        "the module header's class, SubClass, DeviceId or CompAlgo is not the one IdText and "
        "SystemId name: the module update ends with \"Error: file doesnot match module-ID!\"");
  } else if (m[modhdr::HeaderLength] != kModuleHeaderSize ||
             ModuleDataLength(m) > content - kModuleHeaderSize) {
    Add(d.problems, "module-header",
        "the module header's HeaderLength is not 27 or its DataLength runs past the file: the "
        "module update ends with \"Error: invalid moduleheader found!\"");
  }
}

void CheckUpdateFile(Description& d, const Board& board) {
  const uint8_t* h = d.plain.data();
  const uint32_t file_size = d.header.FileSize;
  const uint16_t faults = UpdateHeaderFaults(h, settings::kBlankMacFill);
  if (faults & kFaultFileType) {
    Add(d.problems, "file-type",
        "FileType " + Hex(d.header.FileType, 2) + " is not one of 0xB2, 0xC1, 0xD1 to 0xD4");
  }
  if (ComparesSystemId(h)) {
    if (!board.system_id) {
      Add(d.notes, "system-id-unchecked",
          "SystemId " + Hex(d.header.SystemId, 8) +
              " must be the board's; --system-id compares it");
    } else if (d.header.SystemId != *board.system_id) {
      Add(d.problems, "system-id",
          "SystemId " + Hex(d.header.SystemId, 8) + " is not the board's " +
              Hex(*board.system_id, 8));
    }
  }
  for (const FaultName& f : kFieldFaults) {
    if (faults & f.fault) Add(d.problems, f.name, f.message);
  }
  if (ComparesRelease(h)) CompareRelease(d, board);
  if (faults & kFaultFileSize) {
    Add(d.problems, "file-size",
        "FileSize " + Hex(file_size, 0) + " is not the size of a whole BIOS image (0x4071, " +
            "0x8071, 0x10071, 0x20071, 0x40071, 0x60071/9, 0x80071/9, 0x100071/9)");
  }
  if (faults & kFaultRangeLength) {
    Add(d.problems, "range-length",
        "FileSize " + Hex(file_size, 0) + " is not RangeEnd - RangeStart + 114 (" +
            Hex(static_cast<uint16_t>(d.header.RangeEnd - d.header.RangeStart) + 114u, 0) + ")");
  }
  // A CMOS file is loaded up to 625 bytes: any other length, in its
  // FileSize or in what the reader delivers, takes the CMOS-loss road before
  // the sum is looked at.
  const bool cmos = (d.header.OmfUpdateArea & kAreaCmos) != 0;
  const bool cmos_length =
      cmos && (file_size != kCmosFileSize || !d.plain_complete || d.plain.size() != kCmosFileSize);
  const uint32_t capacity = WorkAreaCapacityFor(h);
  if (!cmos && (file_size > capacity || d.plain.size() > capacity)) {
    Add(d.problems, "work-area",
        std::string("the file is larger than its work area holds (") +
            (IsConfigurationFile(h) ? "1 MB for a configuration file" : "1 MB + 121 bytes") + ")");
  }
  if (!cmos && d.plain_complete && d.plain.size() != file_size) {
    Add(d.problems, "length",
        "FileSize is " + std::to_string(file_size) + " but the file delivers " +
            std::to_string(d.plain.size()) + " bytes");
  }
  if (cmos_length) {
    Add(d.problems, "cmos-length",
        "a CMOS file delivers 625 bytes and its FileSize says so, not FileSize " +
            std::to_string(file_size) + " and " + std::to_string(d.plain.size()) +
            (d.plain_complete ? "" : " or more") +
            " bytes: the utility reports an incorrect file size, warns that the CMOS "
            "configuration will be lost and, after a yes, invalidates CMOS 0x10-0x2F; nothing of "
            "the file is written");
  } else if (d.plain_complete && d.byte_sum != 0) {
    Add(d.problems, "byte-sum", "the byte sum is " + Hex(d.byte_sum, 2) + ", not 0x00");
  }
  if (!cmos_length && d.mac_required && !d.mac_valid) {
    Add(d.problems, "mac",
        std::string("the MAC does not match (checked with ") + MacKeyChoiceName(d.mac_key_choice) +
            ", check value " + KeyCheckValue(d.mac_key) + ")");
  }
  // An NVRAM file goes to the board's API, which takes a data set of its
  // own size only.
  if (board.nvram_size && !cmos && (d.header.OmfUpdateArea & kAreaNvram) != 0) {
    const uint32_t content = file_size < kImageOverhead ? 0 : file_size - kImageOverhead;
    if (*board.nvram_size == 0) {
      Add(d.problems, "nvram-service",
          "the board's BIOS Service API has no NVRAM service: the utility says \"BAPI NvRam "
          "Handling not supported.\", warns that the CMOS configuration will be lost and "
          "writes nothing");
    } else if (content != *board.nvram_size) {
      Add(d.problems, "nvram-size",
          "the data set is " + Hex(content, 0) + " bytes, the board's NVRAM " +
              Hex(*board.nvram_size, 0) +
              ": its API refuses it (\"Incomplete NV-Data Structure.\")");
    }
  }
  if (d.header.ImageType() == kImageModule && !IsConfigurationFile(h) && d.Accepted()) {
    CheckModuleFile(d);
  }
  if (board.sectors && (d.kind == FileKind::Bios || d.kind == FileKind::Range)) {
    CheckSectors(d, *board.sectors);
  }
  // Files of the run's folder that the utility reads or runs along with this one.
  if (RunsAuxTool(h)) {
    Add(d.notes, "aux-tool",
        "the utility runs " + CompanionText(d.header) +
            ".EXE (CompanionName) once the file is loaded; the run ends unless it is in the "
            "current folder and ends with 0 or 1");
  }
  if (LoadsCompanionFile(h) && !IsConfigurationFile(h)) {
    Add(d.notes, "companion-file",
        "the utility also loads the configuration file named by CompanionName \"" +
            CompanionText(d.header) + "\" (.OMF, .OCF or .ENC), which must pass these checks");
  }
  if (IsConfigurationFile(h) && board.release &&
      (d.header.Release() & ~0xFFu) != (*board.release & ~0xFFu)) {
    Add(d.notes, "config-release",
        "the release " + Release(d.header.Release() & ~0xFFu) + " is not the installed " +
            Release(*board.release & ~0xFFu) + ": /CAUTO refuses the file");
  }
}

// The plug-in loader reads the file as stored, whole, and checks less.
void CheckPlugin(Description& d, const Board& board) {
  const Bytes& p = d.plain;
  // The lower bound is 112 + 14 + 1 = 127 bytes. The function goes on after a wrong size, so the
  // code below has to cope with shorter files.
  if (p.size() > kMaxPluginFileSize || p.size() < kPluginMinSize) {
    Add(d.problems, "plugin-size",
        "a plug-in file holds " + std::to_string(kPluginMinSize) + " to " +
            std::to_string(kMaxPluginFileSize) + " bytes, not " + std::to_string(p.size()));
  }
  if (d.header.FileType != kFileTypeOrdinary) {
    Add(d.problems, "file-type",
        "the FileType of a plug-in must be 0xB2, not " + Hex(d.header.FileType, 2));
  }
  // Compared for every plug-in, whereas CheckUpdateFile asks ComparesSystemId first.
  if (!board.system_id) {
    Add(d.notes, "system-id-unchecked",
        "SystemId " + Hex(d.header.SystemId, 8) + " must be the board's; --system-id compares it");
  } else if (d.header.SystemId != *board.system_id) {
    Add(d.problems, "system-id",
        "SystemId " + Hex(d.header.SystemId, 8) + " is not the board's " +
            Hex(*board.system_id, 8));
  }
  if (d.header.FileSize != p.size()) {
    Add(d.problems, "length",
        "FileSize is " + std::to_string(d.header.FileSize) + " but the file holds " +
            std::to_string(p.size()) + " bytes");
  }
  // No test of mac_required: Describe sets it for every file that comes here.
  if (!d.mac_valid) {
    Add(d.problems, "mac",
        std::string("the MAC does not match (checked with ") + MacKeyChoiceName(d.mac_key_choice) +
            ", check value " + KeyCheckValue(d.mac_key) + ")");
  }
  // Cannot wrap, because Describe returns early for fewer than 112 bytes. It can be 0, and then
  // the length test below keeps the tag from being read.
  const size_t api_size = p.size() - kHeaderSize;
  const uint8_t* api = p.data() + kHeaderSize;
  bool api_ok = api_size >= kApiHeaderMinLength && std::equal(api, api + 4, kApiHeaderTag);
  if (api_ok) {
    const uint8_t n = api[apihdr::Length];
    // The length byte is trusted only once it fits what is there, as ByteSum then reads that many
    // bytes. With 130 bytes in the file, 18 follow the header, and a length of 20 fails before the
    // sum is taken.
    api_ok = n >= kApiHeaderMinLength && n <= api_size && ByteSum({api, n}) == 0;
  }
  if (!api_ok) {
    Add(d.problems, "api-header",
        "the file holds no ApiHeader at 112 with its tag, a length of at least 14 and a byte "
        "sum of zero");
  }
}

}  // namespace

const char* StoredFormName(StoredForm form) {
  switch (form) {
    case StoredForm::Plain: return "plain";
    case StoredForm::Packed: return "packed";
    case StoredForm::Encrypted: return "encrypted";
  }
  // Reached only by a value outside the enumeration. Having no default case lets a compiler warn
  // about a new form without a name.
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

uint16_t AllSectorsMask(size_t count) {
  return static_cast<uint16_t>(count >= 16 ? 0xFFFF : (1u << count) - 1);
}

bool IsEncryptedName(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Found anywhere, not just at the end: "a.enc.bak", "a.encrypted" and a folder called "x.enc"
  // all count.
  return upper.find(".ENC") != std::string::npos;
}

// The order of the tests decides when several apply. The plug-in type wins over the area bits, and
// the area bits win over the module and NV-defaults types.
FileKind KindOf(const Header& h) {
  if (h.ImageType() == kImagePlugin) return FileKind::Plugin;
  if (h.OmfUpdateArea & kAreaRange) return FileKind::Range;
  if (h.OmfUpdateArea & kAreaCmos) return FileKind::Cmos;
  if (h.OmfUpdateArea & kAreaNvram) return FileKind::Nvram;
  if (h.ImageType() == kImageModule) return FileKind::Module;
  if (h.ImageType() == kImageNvDefaults) return FileKind::NvDefaults;
  // The lower bound comes first because the unsigned subtraction would wrap below 113. Sizes 113
  // to 133 pass: 117 means 4 bytes of content and a module list, 134 means 21 and falls through to
  // Bios.
  if ((h.FileType == kFileTypeD2 || h.FileType == kFileTypeD3) && h.FileSize >= kHeaderSize + 1 &&
      h.FileSize - kHeaderSize - 1 <= kModuleListMax) {
    return FileKind::ModuleList;
  }
  return FileKind::Bios;
}

bool IsPlainUpdateFile(std::span<const uint8_t> bytes) {
  // The length test must stay first, as the calls after it read header fields.
  return bytes.size() >= kHeaderSize && FileSizeOf(bytes.data()) == bytes.size() &&
         (UpdateHeaderFaults(bytes.data(), settings::kBlankMacFill) & kFaultFileType) == 0 &&
         LoadedByteSum(bytes) == 0;
}

Description Describe(std::span<const uint8_t> stored, std::string_view name, const Key& current_key,
                     const Board& board) {
  Description d;
  d.stored_length = stored.size();

  // The plug-in loader reads its file as stored, through neither reader.
  const bool encrypted = IsEncryptedName(name);
  const bool raw_plugin =
      !encrypted && stored.size() >= kHeaderSize && (stored[hdr::ImageKind] & 0x0F) == kImagePlugin;
  if (encrypted) {
    d.form = StoredForm::Encrypted;
    if (!UtilityCanDecrypt(stored.size())) {
      Add(d.problems, "decrypt-length",
          "the utility cannot decrypt a file shorter than 8 bytes or whose length modulo 4096 "
          "is 1 to 7");
    }
    if (stored.size() >= 8) d.plain = Decrypt(stored, current_key);
  } else if (raw_plugin || !HoldsMarkers(stored)) {
    d.plain.assign(stored.begin(), stored.end());
  } else {
    d.form = StoredForm::Packed;
    Expansion e = UnpackUpTo(stored, std::max(stored.size(), kDefaultUnpackLimit));
    d.plain = std::move(e.bytes);
    d.plain_complete = !e.more;
  }
  if (d.plain.size() < kHeaderSize) {
    Add(d.problems, "header",
        "the file delivers " + std::to_string(d.plain.size()) +
            " bytes, too short for a header of 112 bytes");
    return d;
  }
  d.has_header = true;
  d.header = DecodeHeader(d.plain);
  d.kind = KindOf(d.header);
  d.byte_sum = LoadedByteSum(d.plain);
  d.mac_blank = IsBlankMacField(d.plain.data(), settings::kBlankMacFill);
  d.mac_required = raw_plugin || MacRequired(d.plain.data(), settings::kBlankMacFill);

  d.mac_key = MacKeyFor(d.plain, current_key);
  d.mac_key_choice = MacKeyChoice::CurrentKey;
  if ((d.header.AuthType & 0x07) == 1 && d.header.KeySelector <= 1) {
    d.mac_key_choice = d.header.KeySelector == 0 ? MacKeyChoice::Key2 : MacKeyChoice::Key3;
  }
  if (d.header.FileSize <= d.plain.size()) {
    d.computed_mac = ComputeMac(d.plain, d.mac_key);
    d.mac_valid =
        std::equal(d.computed_mac.begin(), d.computed_mac.end(), d.header.MacField.begin());
  }
  if (raw_plugin) {
    CheckPlugin(d, board);
  } else {
    CheckUpdateFile(d, board);
  }
  // Noise where a header should be, or a MAC that the current key does not
  // give: an ".ENC" file read with another key than it was made with.
  d.key_doubtful =
      encrypted && (!IsPlainUpdateFile(d.plain) || (d.mac_key_choice == MacKeyChoice::CurrentKey &&
                                                    d.mac_required && !d.mac_valid));
  if (d.key_doubtful) {
    d.notes.insert(d.notes.begin(),
                   Problem{"key",
                           "the file does not decrypt to a sound update file with the "
                           "current key (key check value " +
                               KeyCheckValue(current_key) +
                               "): the key is probably wrong (--key, --key-text)"});
  }
  return d;
}

bool Verify(std::span<const uint8_t> stored, std::string_view name, const Key& current_key,
            const Board& board) {
  return Describe(stored, name, current_key, board).Accepted();
}

}  // namespace omf
