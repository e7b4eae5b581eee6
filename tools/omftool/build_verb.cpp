// build: a file of one kind from its content and header options.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "formats/api_image.h"
#include "formats/update_file.h"
#include "lib/board_folder.h"
#include "lib/builders.h"
#include "lib/file_io.h"

namespace omftool {
namespace {

// HeaderFromOptions reads these by name, apart from --seal and --output, which CmdBuild handles.
// An option added here without a matching line there would be accepted and then have no effect.
const std::vector<OptionDef> kHeaderOptions = {
    {"file-type", "N", "FileType byte (default 0xB2)"},
    {"date", "TEXT", "DateStamp, up to 16 characters (default 01/01/2000:00:00)"},
    {"id-text", "TEXT", "IdText, up to 16 characters, blank padded"},
    {"update-area", "N", "OmfUpdateArea byte (the kind's bit is added)"},
    {"range-start", "N", "RangeStart"},
    {"range-end", "N", "RangeEnd"},
    {"auth-type", "N", "AuthType byte (1: the MAC is checked)"},
    {"key-selector", "N", "KeySelector byte (0: key 2, 1: key 3)"},
    {"restart", "KIND", "RestartKind: 0-3 or power-cycle, cold, warm, dos (default cold)"},
    {"restart-control", "N", "the whole RestartControl byte (default 0x11)"},
    {"image-type", "N", "ImageType, low nibble of ImageKind"},
    {"bios-kind", "N", "BiosKind, high nibble of ImageKind"},
    {"system-id", "N", "SystemId, the board the file is for"},
    {"update-options", "N", "UpdateOptions byte"},
    {"companion", "NAME", "CompanionName, up to 8 characters, blank padded"},
    {"sector-mask", "N", "SectorMask, bit n programs sector n"},
    {"reserved-3d", "N", "the byte at 0x3D (the utility wants 0)"},
    {"seal", nullptr, "write the MAC (key from AuthType/KeySelector), then the checksum byte"},
    OutputOption(),
};

// Names are tried first and must match in lower case; other text goes to ParseNumber, so "Cold" is
// refused as not being a number. kRestartDos serves as the upper limit, so it has to stay the
// highest kind.
uint8_t ParseRestartKind(const std::string& text) {
  static const std::map<std::string, uint8_t> kNames = {{"power-cycle", kRestartPowerCycle},
                                                        {"cold", kRestartCold},
                                                        {"warm", kRestartWarm},
                                                        {"dos", kRestartDos}};
  if (auto it = kNames.find(text); it != kNames.end()) return it->second;
  return static_cast<uint8_t>(ParseNumber("restart", text, kRestartDos));
}

// A field whose option is absent keeps the default that omf::Header gives it. The builders
// therefore cannot tell from the header whether a value was given, and ask o.Has before they put
// in a default of their own.
omf::Header HeaderFromOptions(const Options& o) {
  omf::Header h;
  if (auto v = Number<uint8_t>(o, "file-type")) h.FileType = *v;
  if (o.Has("date")) h.DateStamp = CheckedText(o, "date", 16);
  if (o.Has("id-text")) h.IdText = CheckedText(o, "id-text", 16);
  if (auto v = Number<uint8_t>(o, "update-area")) h.OmfUpdateArea = *v;
  if (auto v = Number<uint16_t>(o, "range-start")) h.RangeStart = *v;
  if (auto v = Number<uint16_t>(o, "range-end")) h.RangeEnd = *v;
  if (auto v = Number<uint8_t>(o, "auth-type")) h.AuthType = *v;
  if (auto v = Number<uint8_t>(o, "key-selector")) h.KeySelector = *v;
  // The whole byte goes in before the kind. In the other order --restart-control would overwrite
  // what --restart had set when both are given.
  if (auto v = Number<uint8_t>(o, "restart-control")) h.RestartControl = *v;
  if (auto v = o.Get("restart")) h.SetRestartKind(ParseRestartKind(*v));
  // The two halves of ImageKind are one nibble each, hence the limit of 15 here and for
  // --bios-kind.
  if (auto v = Number<uint8_t>(o, "image-type", 15)) h.SetImageType(*v);
  if (auto v = Number<uint8_t>(o, "bios-kind", 15)) h.SetBiosKind(*v);
  if (auto v = Number<uint32_t>(o, "system-id")) h.SystemId = *v;
  if (auto v = Number<uint8_t>(o, "update-options")) h.UpdateOptions = *v;
  if (o.Has("companion")) h.CompanionName = CheckedText(o, "companion", 8);
  if (auto v = Number<uint16_t>(o, "sector-mask")) h.SectorMask = *v;
  if (auto v = Number<uint8_t>(o, "reserved-3d")) h.Reserved3D = *v;
  return h;
}

// Reads the file an option names and insists on its exact size. Callers index the result or view
// it as a fixed-size span without a check of their own, so they depend on this throw. The error is
// an omf::Error, not a UsageError, as the command line itself was well formed.
omf::Bytes ReadSized(const Options& o, const std::string& name, size_t size) {
  const std::string path = o.Require(name);
  omf::Bytes data = omf::ReadFile(path);
  if (data.size() != size) {
    throw omf::Error(path + ": " + std::to_string(data.size()) + " bytes; --" + name + " wants " +
                     std::to_string(size));
  }
  return data;
}

// The board's sector sizes from --board or --sectors (SIZE,SIZE,...), if given.
std::optional<std::vector<uint32_t>> SectorLayout(const Options& o) {
  if (o.Has("board") && o.Has("sectors")) throw UsageError("give --board or --sectors, not both");
  if (auto dir = o.Get("board")) return omf::ReadBoardFolder(*dir).sectors;
  auto text = o.Get("sectors");
  if (!text) return std::nullopt;
  std::vector<uint32_t> sizes;
  for (size_t at = 0; at <= text->size();) {
    const size_t comma = std::min(text->find(',', at), text->size());
    sizes.push_back(
        static_cast<uint32_t>(ParseNumber("sectors", text->substr(at, comma - at), 0xFFFFFFFF)));
    at = comma + 1;
  }
  if (sizes.size() > 16) throw UsageError("--sectors: at most 16 sectors");
  return sizes;
}

omf::Bytes BuildBiosKind(const Options& o, omf::Header h) {
  const uint32_t release = ParseRelease("release", o.Require("release"));
  const std::optional<std::vector<uint32_t>> sectors = SectorLayout(o);
  if (!o.Has("bios-kind")) h.SetBiosKind((release >> 8) & 0x07);
  if (!o.Has("sector-mask")) h.SectorMask = sectors ? omf::AllSectorsMask(sectors->size()) : 0xFFFF;
  const omf::Bytes flash = omf::ReadFile(o.Require("flash"));
  if (sectors) {
    // The utility would program the sectors before the first missing one
    // and then fail, leaving a new BIOS under the old release.
    const uint16_t all = omf::AllSectorsMask(sectors->size());
    if ((h.SectorMask & ~all) != 0) {
      std::fprintf(stderr,
                   "omftool: warning: --sector-mask 0x%04X names sectors the board does not have "
                   "(its %zu sectors are 0x%04X)\n",
                   h.SectorMask, sectors->size(), all);
    }
    uint64_t size = 0;
    for (uint32_t s : *sectors) size += s;
    if (size != flash.size()) {
      std::fprintf(stderr,
                   "omftool: warning: the flash content is %zu bytes, the board's sectors hold "
                   "%llu\n",
                   flash.size(), static_cast<unsigned long long>(size));
    }
  }
  return omf::BuildBios(h, release, flash);
}

// A configuration or NV-defaults file is for one board: the utility refuses
// any other.
void RequireBoard(const Options& o) {
  // Only presence counts, so an explicit --system-id 0 is accepted.
  if (!o.Has("system-id")) throw UsageError("--system-id is required: the board the file is for");
}

// The file's records come from a CMOS dump that still has to be archived, or from ready-made
// records that are copied as they are. With neither option the value-initialised records are used.
omf::Bytes BuildCmosKind(const Options& o, omf::Header h) {
  RequireBoard(o);
  if (auto r = o.Get("release")) h.SetRelease(ParseRelease("release", *r));
  // These defaults apply only when the option is absent; a value from the command line is already
  // in the header and must not be overwritten, even if it is 0.
  if (!o.Has("range-start")) h.RangeStart = 0x10;
  if (!o.Has("range-end")) h.RangeEnd = 0x2D;
  if (o.Has("cmos") && o.Has("records")) throw UsageError("give --cmos or --records, not both");
  omf::CmosRecords records{};
  if (o.Has("cmos")) {
    const omf::Bytes cmos = ReadSized(o, "cmos", 128);
    // The span has a fixed extent, so its length must be exactly 128; ReadSized has made sure of
    // that.
    records = omf::CmosArchiveRecords(std::span<const uint8_t, 128>(cmos.data(), 128));
  } else if (o.Has("records")) {
    const omf::Bytes raw = ReadSized(o, "records", 512);
    // Each record is four consecutive bytes, so record 5 is at offsets 20 to 23. The 512 asked for
    // above is 128 records of 4 bytes and must change along with the number of records, or this
    // loop would read past the end of raw.
    for (size_t i = 0; i < records.size(); ++i) {
      records[i] = {raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]};
    }
  }
  return omf::BuildCmos(h, records);
}

// Unlike the cmos kind, this sets no default range, and it passes the content on at whatever
// length the file has.
omf::Bytes BuildNvramKind(const Options& o, omf::Header h) {
  RequireBoard(o);
  if (auto r = o.Get("release")) h.SetRelease(ParseRelease("release", *r));
  return omf::BuildNvram(h, omf::ReadFile(o.Require("content")));
}

// Both ends of the range are required here, though the header options treat them as optional,
// because the length of the content follows from them. The limit of 0xFFFF means the casts lose
// nothing.
omf::Bytes BuildRangeKind(const Options& o, omf::Header h) {
  const uint16_t start =
      static_cast<uint16_t>(ParseNumber("range-start", o.Require("range-start"), 0xFFFF));
  const uint16_t end =
      static_cast<uint16_t>(ParseNumber("range-end", o.Require("range-end"), 0xFFFF));
  // Equal ends are allowed and make a range of one byte.
  if (start > end) throw UsageError("--range-start is above --range-end; the utility refuses that");
  // Bit 0 alone selects sector 0.
  if (!o.Has("sector-mask")) h.SectorMask = 0x0001;
  // The end is inclusive: 0x1000 to 0x10FF is 0xFF + 1 = 256 bytes. The 1 is added as a size_t
  // after the cast, so that 0 to 0xFFFF gives 65536; added inside the 16-bit cast it would wrap to
  // 0.
  const size_t length = static_cast<uint16_t>(end - start) + size_t{1};
  omf::Bytes content;
  if (o.Has("content")) {
    content = ReadSized(o, "content", length);
  } else {
    // --fill counts only when there is no --content.
    content.assign(length, Number<uint8_t>(o, "fill").value_or(0xFF));
  }
  return omf::BuildRange(h, start, end, content);
}

// The module classes the utility handles; a module list entry of any other
// class never matches a module.
char ClassLetter(const std::string& option, const std::string& text) {
  // The whole text must be the one upper-case letter, so "r", "RL" and an empty text are refused,
  // and text[0] below exists. The option name is used only in the message.
  if (text != "R" && text != "L") {
    throw UsageError("--" + option + ": '" + text + "' is not a module class (R or L)");
  }
  return text[0];
}

// Fills the module header from the options, reads the data, and adds a MasBlock if one is asked
// for. The block is settled before MaxLength because its encoded size is part of the default
// length.
omf::Bytes BuildModuleKind(const Options& o, omf::Header h) {
  omf::ModuleHeader m;
  // The letter goes in the high byte and the low byte stays 0: 'R' is 0x52, which gives 0x5200.
  m.ClassCode = static_cast<uint16_t>(ClassLetter("class", o.Get("class").value_or("R")) << 8);
  if (auto v = Number<uint8_t>(o, "sub-class")) m.SubClass = *v;
  if (auto v = Number<uint8_t>(o, "device-id")) m.DeviceId = *v;
  if (auto v = Number<uint8_t>(o, "comp-algo")) m.CompAlgo = *v;
  if (auto v = o.Get("version")) {
    // Exactly one character on each side of the dot, so "1.10" is refused. They are stored as
    // characters, not as numbers: "1.2" stores '1' and '2'.
    if (v->size() != 3 || (*v)[1] != '.') throw UsageError("--version is MAJOR.MINOR, such as 1.2");
    m.VersionMajor = (*v)[0];
    m.VersionMinor = (*v)[2];
  }
  if (auto v = Number<uint32_t>(o, "next-link")) m.NextLink = *v;
  if (auto v = Number<uint8_t>(o, "next-segment")) m.NextSegment = *v;
  const omf::Bytes data = omf::ReadFile(o.Require("data"));
  std::optional<omf::MasBlock> mas;
  // Any one of the four options brings in the block, so --mas-flags works without --mas. Plain
  // --mas gives a block with its default fields.
  if (o.Has("mas") || o.Has("mas-version") || o.Has("mas-flags") || o.Has("mas-data")) {
    mas = omf::MasBlock{};
    if (auto v = Number<uint8_t>(o, "mas-version")) mas->MasVersion = *v;
    if (auto v = Number<uint8_t>(o, "mas-flags")) mas->MasFlags = *v;
    if (auto v = Number<uint8_t>(o, "mas-data")) mas->MasData = *v;
  }
  // The size is taken from the encoder itself, so the default MaxLength follows if the block's
  // layout changes. Without a block, 1000 bytes of data give 1000.
  const size_t mas_size = mas ? omf::EncodeMasBlock(*mas).size() : 0;
  m.MaxLength =
      Number<uint32_t>(o, "max-length").value_or(static_cast<uint32_t>(data.size() + mas_size));
  return omf::BuildModule(std::move(h), m, data, mas);
}

// A bare class is any module of that class: in a list of 4-byte entries its
// filter word is 0xFFFF, which the utility takes as no filter.
omf::ModuleListEntry ParseEntry(const std::string& text, bool& long_form) {
  omf::ModuleListEntry e;
  e.SubClass = 0xFF;
  e.DeviceId = 0xFF;
  const size_t colon = text.find(':');
  e.ClassLetter = ClassLetter("entry", text.substr(0, colon));
  if (colon != std::string::npos) {
    const std::string rest = text.substr(colon + 1);
    const size_t second = rest.find(':');
    if (second == std::string::npos)
      throw UsageError("--entry: '" + text + "' is not CLASS:SUBCLASS:DEVICE");
    e.SubClass = static_cast<uint8_t>(ParseNumber("entry", rest.substr(0, second), 0xFF));
    e.DeviceId = static_cast<uint8_t>(ParseNumber("entry", rest.substr(second + 1), 0xFF));
    long_form = true;
  }
  return e;
}

// All entries share one size, so a single three-part entry, or --long, makes the whole list 4
// bytes per entry. The size can be worked out only after every entry has been parsed.
omf::Bytes BuildModlistKind(const Options& o, omf::Header h) {
  bool long_form = o.Has("long");
  std::vector<omf::ModuleListEntry> entries;
  for (const std::string& text : o.All("entry")) entries.push_back(ParseEntry(text, long_form));
  const size_t bytes = entries.size() * (long_form ? 4 : 2);
  // This allows ten short entries or five long ones; six long ones make 24 bytes and are refused.
  // An empty list passes this check.
  if (bytes > 20) {
    throw omf::Error("a module list of " + std::to_string(bytes) +
                     " bytes is refused by the utility (at most 20)");
  }
  return omf::BuildModuleList(std::move(h), entries, long_form ? 4 : 2);
}

omf::Bytes BuildNvdefaultsKind(const Options& o, omf::Header h) {
  RequireBoard(o);
  return omf::BuildNvDefaults(std::move(h), ParseRelease("release", o.Require("release")),
                              omf::ReadFile(o.Require("content")));
}

omf::Bytes BuildPluginKind(const Options& o, omf::Header h) {
  const uint32_t system_id =
      static_cast<uint32_t>(ParseNumber("system-id", o.Require("system-id"), 0xFFFFFFFF));
  if (auto image = o.Get("image")) {
    const omf::Bytes api = omf::ReadFile(*image);
    // The loader reads a plug-in file whole in one request.
    if (api.size() + kImageOverhead > kMaxPluginFileSize)
      throw omf::Error("an API image of " + std::to_string(api.size()) +
                       " bytes makes a plug-in file the utility cannot read in one request");
    return omf::BuildPluginFile(std::move(h), system_id, api, CurrentKey(o));
  }
  return omf::BuildPlugin(std::move(h), system_id, CurrentKey(o));
}

// One row of the table that drives the verb. The options are the full list ParseOptions accepts
// for the kind, and they are also what its help prints. always_sealed tells CmdBuild that build
// has already done the sealing.
struct BuildKind {
  const char* name;
  const char* summary;
  std::vector<OptionDef> options;
  std::function<omf::Bytes(const Options&, omf::Header)> build;
  bool always_sealed = false;
};

const std::vector<BuildKind>& BuildKinds() {
  static const std::vector<BuildKind> kinds = {
      {"bios", "BIOS image from raw flash content (FileSize = content + 113)",
       Join({{{"release", "HEX", "the image's BiosRelease, 8 hex digits (required)"},
              {"flash", "FILE", "the raw flash content (required)"},
              {"board", "DIR", "a vpc board folder: SectorMask names its sectors"},
              {"sectors", "LIST", "the board's sector sizes, SIZE,SIZE,...: as --board"}},
             kHeaderOptions,
             KeyOptions()}),
       BuildBiosKind},
      {"cmos", "CMOS configuration file, 625 bytes, for the board --system-id names",
       Join({{{"cmos", "FILE", "128 bytes of CMOS RAM, archived as the utility does"},
              {"records", "FILE", "the 512 bytes of 128 records as they are"},
              {"release", "HEX", "BIOS release in IdText (for /CAUTO)"}},
             kHeaderOptions,
             KeyOptions()}),
       BuildCmosKind},
      {"nvram", "NVRAM configuration file, for the board --system-id names",
       Join({{{"content", "FILE", "the NVRAM data set (required)"},
              {"release", "HEX", "BIOS release in IdText"}},
             kHeaderOptions,
             KeyOptions()}),
       BuildNvramKind},
      {"range", "range file: RangeStart to RangeEnd of the flash",
       Join({{{"content", "FILE", "the range's bytes (default: --fill)"},
              {"fill", "N", "byte to fill the range with (default 0xFF)"}},
             kHeaderOptions,
             KeyOptions()}),
       BuildRangeKind},
      {"module", "module update file (ImageType 5)",
       Join({{{"data", "FILE", "the module data (required)"},
              {"class", "LETTER", "class letter, R or L (default R)"},
              {"sub-class", "N", "SubClass"},
              {"device-id", "N", "DeviceId"},
              {"comp-algo", "N", "CompAlgo"},
              {"version", "M.m", "version characters (default 1.0)"},
              {"max-length", "N", "MaxLength (default: data and MasBlock)"},
              {"next-link", "N", "NextLink"},
              {"next-segment", "N", "NextSegment"},
              {"mas", nullptr, "append a MasBlock"},
              {"mas-version", "N", "MasVersion (default 1)"},
              {"mas-flags", "N", "MasFlags"},
              {"mas-data", "N", "MasData"}},
             Without(kHeaderOptions, {"image-type", "system-id"}),
             KeyOptions()}),
       BuildModuleKind},
      {"modlist", "module list for module preservation",
       Join({{{"entry", "ENTRY", "R or L, or CLASS:SUBCLASS:DEVICE for 4-byte entries", true},
              {"long", nullptr, "4-byte entries (FileType 0xD3) even for plain classes"}},
             Without(kHeaderOptions, {"file-type"}),
             KeyOptions()}),
       BuildModlistKind},
      {"nvdefaults", "NV-defaults file (ImageType 0xD), for the board --system-id names",
       Join({{{"release", "HEX", "the BIOS release it is made for (required)"},
              {"content", "FILE", "the new NV-default area (required)"}},
             Without(kHeaderOptions, {"image-type"}),
             KeyOptions()}),
       BuildNvdefaultsKind},
      {"plugin", "BIOS Service API plug-in for a board (always sealed)",
       Join({{{"image", "FILE", "the API image to carry (default: vpc's for that board)"}},
             Without(kHeaderOptions, {"file-type", "image-type", "seal"}),
             KeyOptions()}),
       BuildPluginKind, true},
  };
  return kinds;
}

// The match is exact, case included; null means there is no such kind.
const BuildKind* FindKind(const std::string& name) {
  for (const BuildKind& k : BuildKinds()) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

void PrintBuildHelp() {
  std::printf("Usage: omftool build KIND [options] -o OUT\n\nkinds:\n");
  for (const BuildKind& k : BuildKinds()) std::printf("  %-12s %s\n", k.name, k.summary);
  std::printf("\nomftool build KIND --help shows a kind's options.\n");
}

void PrintKindHelp(const BuildKind& k) {
  std::printf("Usage: omftool build %s [options] -o OUT\n%s\n\noptions:\n", k.name, k.summary);
  PrintOptions(k.options);
}

// Finds the kind, parses the rest against that kind's own options, builds the file in memory,
// seals it if asked, and writes it last. A failure before the last step therefore leaves the
// output file untouched.
int CmdBuild(const std::vector<std::string>& args) {
  // rfind with position 0 looks only at the first character, so this asks whether the argument
  // starts with a dash.
  if (args.empty() || args[0].rfind('-', 0) == 0) {
    if (WantsHelp(args)) {
      PrintBuildHelp();
      return kExitOk;
    }
    throw UsageError("build needs a KIND (omftool build --help)");
  }
  const BuildKind* kind = FindKind(args[0]);
  if (kind == nullptr) throw UsageError("unknown kind '" + args[0] + "' (omftool build --help)");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Has to come before ParseOptions: --help is in none of the option lists and would be refused
  // there, as would a command line that has nothing else to offer.
  if (WantsHelp(rest)) {
    PrintKindHelp(*kind);
    return kExitOk;
  }
  const Options o = ParseOptions(rest, kind->options, 0);
  // Asked for before anything is built, so that a missing -o is reported before any input file is
  // read.
  o.Require("output");
  // Worked out even without --seal, so a malformed key is reported in either case.
  const omf::Key key = CurrentKey(o);
  omf::Bytes file = kind->build(o, HeaderFromOptions(o));
  // The seal comes after the build because it works on the finished bytes.
  if (o.Has("seal") && !kind->always_sealed) omf::Seal(file, key);
  WriteOutput(o, file);
  return kExitOk;
}

}  // namespace

// No options are listed here because they depend on the KIND, which CmdBuild looks up before it
// parses the rest.
Verb BuildVerb() {
  return {"build",
          "build KIND [options] -o OUT",
          "build a file of one kind (omftool build --help)",
          {},
          nullptr,
          0,
          CmdBuild};
}

}  // namespace omftool
