// info and verify: a file as the utility will read it, field by field, and
// whether the utility accepts it.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "lib/board_folder.h"
#include "lib/config_content.h"
#include "lib/file_io.h"
#include "lib/hex_text.h"
#include "lib/inspect.h"
#include "microcode_cli.h"

namespace omftool {
namespace {

using omf::Hex;

// Two uppercase digits per byte with nothing between them: the bytes 0A and FF give "0AFF". The
// buffer has room for the two digits and the terminating zero.
std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

// Header text as it is, with anything unprintable as \xNN.
std::string Printable(const std::string& text) {
  // The loop variable is unsigned so that a byte such as 0xE9 prints as \xE9; a negative char
  // would be widened to FFFFFFE9. The backslash is escaped as well, so an escape in the output
  // can't be confused with the same characters in the header. The result is plain ASCII, which the
  // JSON output needs: dump() throws on text that is not valid UTF-8.
  std::string s;
  char buf[8];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s;
}

// Gives text for display only; whether a file is accepted comes from omf::Describe. The accepted
// values match AcceptedFileType in flash_image.cpp.
const char* FileTypeMeaning(uint8_t t) {
  switch (t) {
    case kFileTypeOrdinary: return "ordinary";
    case kFileTypeC1: return "ordinary, first byte loaded as 0xB2";
    case kFileTypeD1: return "accepted, no special handling";
    case kFileTypeD2: return "exempt from the size list and release comparison";
    case kFileTypeD3: return "as 0xD2, 4-byte module list entries";
    case kFileTypeD4: return "accepted, no special handling";
    default: return "not accepted";
  }
}

// Expects the type already taken out of ImageKind by ImageType(), not the raw header byte.
const char* ImageTypeMeaning(uint8_t t) {
  switch (t) {
    case 0: return "BIOS image, OEM data kept";
    case 1:
    case 2:
    case 4: return "BIOS image";
    case 3: return "BIOS image through the plug-in API";
    case 5: return "module update";
    case 0xD: return "NV defaults";
    case 0xE: return "BIOS Service API plug-in";
    default: return "not accepted";
  }
}

const char* RestartKindMeaning(uint8_t k) {
  switch (k) {
    case kRestartPowerCycle: return "ask for a power cycle";
    case kRestartCold: return "cold reboot";
    case kRestartWarm: return "warm reboot";
    case kRestartDos: return "return to DOS";
    default: return "not accepted";
  }
}

// Appends `part` to a comma-separated list, built in place (a temporary
// string here misleads GCC 12's -Wstringop-overflow in Release builds).
void AppendListed(std::string& list, const char* part) {
  if (!list.empty()) list += ", ";
  list += part;
}

std::string AreaMeaning(uint8_t a) {
  if (a == 0) return "whole BIOS image";
  std::string s;
  if (a & kAreaCmos) AppendListed(s, "CMOS data");
  if (a & kAreaRange) AppendListed(s, "flash range");
  if (a & kAreaNvram) AppendListed(s, "NVRAM data");
  if (a & ~(kAreaCmos | kAreaRange | kAreaNvram)) AppendListed(s, "other bits");
  return s;
}

std::string UpdateOptionsMeaning(uint8_t u) {
  std::string s;
  if ((u & 0x03) == 1 || (u & 0x03) == 3) AppendListed(s, "load companion configuration");
  if (u == 2 || u == 3) AppendListed(s, "run companion tool first");
  if (u & 0x04) AppendListed(s, "preserve modules");
  return s.empty() ? "none" : s;
}

// Joins two independent facts: the state of the field, where blank takes precedence over valid or
// invalid, and whether the utility checks it. A file can thus be "invalid, not checked".
std::string MacStatus(const omf::Description& d) {
  std::string s;
  if (d.mac_blank)
    s = "blank";
  else
    s = d.mac_valid ? "valid" : "invalid";
  s += d.mac_required ? ", checked" : ", not checked";
  return s;
}

nlohmann::json ProblemsJson(const std::vector<omf::Problem>& problems) {
  // Starting from an explicit array makes an empty list print as []; a default json value would
  // print as null.
  nlohmann::json list = nlohmann::json::array();
  for (const omf::Problem& p : problems) list.push_back({{"name", p.name}, {"message", p.message}});
  return list;
}

// The fields keep their header names and numeric values here, while PrintDescription shows them in
// hexadecimal with their meaning. A new header field has to be added to both.
nlohmann::json DescriptionJson(const std::string& file, const omf::Description& d) {
  const omf::Header& h = d.header;
  nlohmann::json j;
  j["file"] = file;
  j["kind"] = omf::FileKindName(d.kind);
  j["stored_form"] = omf::StoredFormName(d.form);
  j["stored_length"] = d.stored_length;
  j["plain_length"] = d.plain.size();
  j["plain_complete"] = d.plain_complete;
  nlohmann::json hj;
  hj["FileType"] = h.FileType;
  hj["FileSize"] = h.FileSize;
  hj["DateStamp"] = Printable(h.DateStamp);
  hj["IdText"] = Printable(h.IdText);
  // Release is a string of hexadecimal digits without the 0x that Hex puts in front, the form in
  // which --release takes it.
  hj["Release"] = Hex(h.Release(), 8).substr(2);
  hj["OmfUpdateArea"] = h.OmfUpdateArea;
  hj["RangeStart"] = h.RangeStart;
  hj["RangeEnd"] = h.RangeEnd;
  hj["AuthType"] = h.AuthType;
  hj["KeySelector"] = h.KeySelector;
  hj["RestartControl"] = h.RestartControl;
  hj["RestartKind"] = h.RestartKind();
  hj["ImageKind"] = h.ImageKind;
  hj["ImageType"] = h.ImageType();
  hj["BiosKind"] = h.BiosKind();
  hj["SystemId"] = h.SystemId;
  hj["UpdateOptions"] = h.UpdateOptions;
  hj["CompanionName"] = Printable(h.CompanionName);
  hj["SectorMask"] = h.SectorMask;
  hj["Reserved3D"] = h.Reserved3D;
  hj["MacField"] = HexBytes(h.MacField);
  j["header"] = hj;
  j["byte_sum"] = d.byte_sum;
  // The three states are given separately, not merged as in MacStatus, so a script can tell a
  // blank field from a wrong one. The key appears only as its check value.
  j["mac"] = {{"blank", d.mac_blank},
              {"required", d.mac_required},
              {"valid", d.mac_valid},
              {"key", omf::MacKeyChoiceName(d.mac_key_choice)},
              {"key_check_value", omf::KeyCheckValue(d.mac_key)},
              {"computed", HexBytes(d.computed_mac)}};
  j["accepted"] = d.Accepted();
  j["problems"] = ProblemsJson(d.problems);
  j["notes"] = ProblemsJson(d.notes);
  return j;
}

void PrintDescription(const std::string& file, const omf::Description& d) {
  const omf::Header& h = d.header;
  // Names are padded to 16 columns, so an empty name gives a continuation line whose value still
  // lines up with the others.
  auto line = [](const char* name, const std::string& value) {
    std::printf("%-16s%s\n", name, value.c_str());
  };
  line("File:", file);
  line("Kind:", omf::FileKindName(d.kind));
  // When the plain form is incomplete, the size of d.plain is only a lower bound, hence "more
  // than".
  line("Stored form:", std::string(omf::StoredFormName(d.form)) + ", " +
                           std::to_string(d.stored_length) + " bytes stored, " +
                           (d.plain_complete ? "" : "more than ") + std::to_string(d.plain.size()) +
                           " plain");
  line("FileType:", Hex(h.FileType, 2) + " (" + FileTypeMeaning(h.FileType) + ")");
  line("FileSize:", std::to_string(h.FileSize) + " (" + Hex(h.FileSize, 0) + ")");
  line("DateStamp:", "\"" + Printable(h.DateStamp) + "\"");
  line("IdText:",
       "\"" + Printable(h.IdText) + "\" (release " + Hex(h.Release(), 8).substr(2) + ")");
  line("OmfUpdateArea:", Hex(h.OmfUpdateArea, 2) + " (" + AreaMeaning(h.OmfUpdateArea) + ")");
  line("RangeStart:", Hex(h.RangeStart, 4));
  line("RangeEnd:", Hex(h.RangeEnd, 4));
  line("AuthType:", Hex(h.AuthType, 2));
  line("KeySelector:", Hex(h.KeySelector, 2));
  line("RestartControl:",
       Hex(h.RestartControl, 2) + " (" + RestartKindMeaning(h.RestartKind()) + ")");
  line("ImageKind:", Hex(h.ImageKind, 2) + " (ImageType " + Hex(h.ImageType(), 0).substr(2) + " " +
                         ImageTypeMeaning(h.ImageType()) + ", BiosKind " +
                         std::to_string(h.BiosKind()) + " " + BiosKindName(h.BiosKind()) + ")");
  line("SystemId:", Hex(h.SystemId, 8));
  line("UpdateOptions:",
       Hex(h.UpdateOptions, 2) + " (" + UpdateOptionsMeaning(h.UpdateOptions) + ")");
  line("CompanionName:", "\"" + Printable(h.CompanionName) + "\"");
  line("SectorMask:", Hex(h.SectorMask, 4));
  line("Reserved3D:", Hex(h.Reserved3D, 2));
  line("MacField:", HexBytes(h.MacField));
  line("Byte sum:", Hex(d.byte_sum, 2) + (d.byte_sum == 0 ? " (ok)" : " (not zero)"));
  line("MAC:", MacStatus(d) + " (" + omf::MacKeyChoiceName(d.mac_key_choice) +
                   ", key check value " + omf::KeyCheckValue(d.mac_key) + ", computed " +
                   HexBytes(d.computed_mac) + ")");
  if (d.Accepted()) line("Utility:", "accepts the file");
  // Each problem gets its own line, but only the first carries the "Utility:" label. With two
  // problems, the second line starts with 16 spaces.
  for (size_t i = 0; i < d.problems.size(); ++i) {
    line(i == 0 ? "Utility:" : "", "refuses: " + d.problems[i].name + ": " + d.problems[i].message);
  }
  for (const omf::Problem& n : d.notes) line("Note:", n.name + ": " + n.message);
}

const std::vector<OptionDef>& InspectOptions() {
  static const std::vector<OptionDef> kOptions = Join({
      {{"json", nullptr, "machine-readable output, also for an error"},
       {"name", "NAME", "the name the utility opens the file by (default: FILE's own)"},
       {"board", "DIR", "a vpc board folder: its board.json's values and sectors"},
       {"system-id", "N", "the board's BoardSystemId: compare SystemId with it"},
       {"release", "HEX", "the installed BiosRelease: say what the release comparison asks"},
       {"release-limit", "HEX", "the board's ReleaseLimit: refuse releases not above it"}},
      KeyOptions(),
  });
  return kOptions;
}

// A board folder gives every value; an option given beside it wins.
omf::Board BoardFromOptions(const Options& o) {
  omf::Board board;
  if (auto dir = o.Get("board")) board = omf::ReadBoardFolder(*dir);
  if (o.Has("system-id")) board.system_id = Number<uint32_t>(o, "system-id");
  if (auto r = o.Get("release")) board.release = ParseRelease("release", *r);
  if (auto r = o.Get("release-limit")) board.release_limit = ParseRelease("release-limit", *r);
  return board;
}

// The key and the board are worked out before the file is read, so a malformed option is reported
// before a read error.
omf::Description DescribeFile(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  const omf::Board board = BoardFromOptions(o);
  return omf::Describe(omf::ReadFile(path), UtilityName(o, path), key, board);
}

int CmdInfo(const Options& o) {
  const std::string& path = o.positional[0];
  if (auto code = MicrocodeInfo(path, UtilityName(o, path), o.Has("json"))) return *code;
  const omf::Description d = DescribeFile(o);
  if (!d.has_header) throw omf::Error(path + ": " + d.problems.back().message);
  // Records read from noise would only hide the note that says so.
  const std::optional<omf::ConfigContent> config =
      d.key_doubtful ? std::nullopt : omf::DescribeConfigContent(d);
  if (o.Has("json")) {
    nlohmann::json j = DescriptionJson(path, d);
    if (config) j["configuration"] = omf::ConfigContentJson(*config);
    std::printf("%s\n", j.dump(2).c_str());
  } else {
    PrintDescription(path, d);
    if (config) {
      for (const std::string& line : omf::ConfigContentLines(*config))
        std::printf("%s\n", line.c_str());
    }
  }
  return kExitOk;
}

// The file's problems are verify's answer, on standard output; a file that
// cannot be read is an error, on standard error.
int CmdVerify(const Options& o) {
  // Unlike info, a file without a header is not turned into an exception here: its problems are
  // printed as refusals like any others.
  const std::string& path = o.positional[0];
  const omf::Description d = DescribeFile(o);
  if (o.Has("json")) {
    const nlohmann::json j = {{"file", path},
                              {"accepted", d.Accepted()},
                              {"problems", ProblemsJson(d.problems)},
                              {"notes", ProblemsJson(d.notes)}};
    std::printf("%s\n", j.dump(2).c_str());
  } else {
    if (d.Accepted()) std::printf("%s: accepted\n", path.c_str());
    for (const omf::Problem& p : d.problems) {
      std::printf("%s: refused: %s: %s\n", path.c_str(), p.name.c_str(), p.message.c_str());
    }
    for (const omf::Problem& n : d.notes) {
      std::printf("%s: note: %s: %s\n", path.c_str(), n.name.c_str(), n.message.c_str());
    }
  }
  // The exit code follows Accepted() alone, in both output forms. Notes are printed but do not
  // change it.
  return d.Accepted() ? kExitOk : kExitFailed;
}

// With --json, a verb that fails prints a JSON object with the error on
// standard output as well, so that a script reading it always gets one.
template <int (*Body)(const Options&)>
int WithJsonErrors(const Options& o) {
  // Body is a template argument so that each instance is an ordinary function whose address fits
  // Verb::run. Only errors raised inside the verb pass through here; a command line that
  // ParseOptions refuses never gets this far.
  try {
    return Body(o);
  } catch (const std::exception& e) {
    if (o.Has("json")) {
      const nlohmann::json j = {{"file", o.positional[0]}, {"error", e.what()}};
      std::printf("%s\n", j.dump(2).c_str());
    }
    // A bare throw passes on the original exception with its real type, so a UsageError can still
    // be told from other failures. Throwing e instead would cut it down to std::exception.
    throw;
  }
}

}  // namespace

// The wrapper goes into the table in place of CmdInfo; registering CmdInfo directly would lose the
// JSON error object.
Verb InfoVerb() {
  return {"info", "info FILE [--json]",
          "show every header field, the kind, stored form, sum and MAC, and what the utility "
          "says to the file",
          InspectOptions(), WithJsonErrors<CmdInfo>};
}

Verb VerifyVerb() {
  return {"verify", "verify FILE", "exit 0 only when the utility would accept the file",
          InspectOptions(), WithJsonErrors<CmdVerify>};
}

}  // namespace omftool
