// omftool: builds, inspects, seals, packs and encrypts the utility's update
// files. One verb per job; options are checked per verb; the input is never
// changed, and an output appears only once the verb has succeeded.
//
// Exit codes: 0 success (verify: the utility accepts the file), 1 the job
// failed or the file is refused, 2 the command line is wrong.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/config_content.h"
#include "lib/file_io.h"
#include "lib/inspect.h"
#include "lib/omf.h"
#include "lib/packing.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Options

struct OptionDef {
  const char* name;  // without the leading "--"
  const char* arg;   // placeholder for the value; nullptr for a flag
  const char* help;
  bool repeatable = false;
};

struct Options {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::optional<std::string> Get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second.back();
  }
  std::string Require(const std::string& name) const {
    auto v = Get(name);
    if (!v) throw UsageError("--" + name + " is required");
    return *v;
  }
  const std::vector<std::string>& All(const std::string& name) const {
    static const std::vector<std::string> kNone;
    auto it = values.find(name);
    return it == values.end() ? kNone : it->second;
  }
};

const OptionDef* FindOption(const std::vector<OptionDef>& defs, const std::string& name) {
  for (const OptionDef& s : defs) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

Options ParseOptions(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
                     size_t positional_count) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "-o") a = "--output";
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      std::optional<std::string> value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      const OptionDef* def = FindOption(defs, name);
      if (def == nullptr) throw UsageError("unknown option --" + name);
      if (def->arg == nullptr) {
        if (value) throw UsageError("--" + name + " takes no value");
        value = "";
      } else if (!value) {
        if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
        value = args[++i];
      }
      auto& slot = o.values[name];
      if (!slot.empty() && !def->repeatable) throw UsageError("--" + name + " given twice");
      slot.push_back(*value);
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      o.positional.push_back(a);
    }
  }
  if (o.positional.size() != positional_count) {
    throw UsageError(positional_count == 1 ? "one file name is expected"
                                           : "no argument other than options is expected");
  }
  return o;
}

uint64_t ParseNumber(const std::string& option, const std::string& text, uint64_t max) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const bool ok = !digits.empty() && digits.size() <= 16 &&
                  std::all_of(digits.begin(), digits.end(), [hex](char c) {
                    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                               : std::isdigit(static_cast<unsigned char>(c)) != 0;
                  });
  uint64_t v = 0;
  if (ok) {
    try {
      v = std::stoull(digits, nullptr, hex ? 16 : 10);
    } catch (const std::exception&) {
      v = max + 1;
    }
  }
  if (!ok || v > max) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "0x%llX", static_cast<unsigned long long>(max));
    throw UsageError("--" + option + ": '" + text + "' is not a number from 0 to " + limit);
  }
  return v;
}

template <typename T>
std::optional<T> Number(const Options& o, const std::string& name, uint64_t max = T(~T{0})) {
  auto v = o.Get(name);
  if (!v) return std::nullopt;
  return static_cast<T>(ParseNumber(name, *v, max));
}

// A release is 8 hexadecimal digits, as IdText carries it.
uint32_t ParseRelease(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    throw UsageError("--release: '" + text + "' is not a release of up to 8 hexadecimal digits");
  }
  return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

std::string CheckedText(const Options& o, const std::string& name, size_t width) {
  std::string v = o.Require(name);
  if (v.size() > width) {
    throw UsageError("--" + name + ": '" + v + "' is longer than " + std::to_string(width) +
                     " characters");
  }
  return v;
}

// The utility's CurrentKey when the file is read: key 1, or --key, with a
// --key-text laid over its first bytes as /KEY( does.
omf::Key CurrentKey(const Options& o) {
  omf::Key key = omf::Key1();
  if (auto hex = o.Get("key")) {
    try {
      key = omf::ParseKey(*hex);
    } catch (const omf::Error& e) {
      throw UsageError(std::string("--key: ") + e.what());
    }
  }
  if (auto text = o.Get("key-text")) {
    if (text->size() > 8) throw UsageError("--key-text holds at most 8 characters");
    key = omf::ApplyKeyText(key, *text);
  }
  return key;
}

const std::vector<OptionDef> kKeyOptions = {
    {"key", "HEX", "CurrentKey as 16 hex digits (default: key 1 of the build)"},
    {"key-text", "TEXT", "lay TEXT over the key's first bytes, upper-cased, as /KEY( does"},
};

const OptionDef kOutputOption = {"output", "OUT", "the file to write (-o OUT)"};

std::vector<OptionDef> Join(std::initializer_list<std::vector<OptionDef>> parts) {
  std::vector<OptionDef> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---------------------------------------------------------------------------
// Output of info and verify

std::string Hex(uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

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

std::string AreaMeaning(uint8_t a) {
  if (a == 0) return "whole BIOS image";
  std::string s;
  auto add = [&](const char* part) { s += (s.empty() ? "" : ", ") + std::string(part); };
  if (a & kAreaCmos) add("CMOS data");
  if (a & kAreaRange) add("flash range");
  if (a & kAreaNvram) add("NVRAM data");
  if (a & ~(kAreaCmos | kAreaRange | kAreaNvram)) add("other bits");
  return s;
}

std::string UpdateOptionsMeaning(uint8_t u) {
  std::string s;
  auto add = [&](const char* part) { s += (s.empty() ? "" : ", ") + std::string(part); };
  if ((u & 0x03) == 1 || (u & 0x03) == 3) add("load companion configuration");
  if (u == 2 || u == 3) add("run companion tool first");
  if (u & 0x04) add("preserve modules");
  return s.empty() ? "none" : s;
}

std::string MacStatus(const omf::Description& d) {
  std::string s;
  if (d.mac_blank)
    s = "blank";
  else
    s = d.mac_valid ? "valid" : "invalid";
  s += d.mac_required ? ", checked" : ", not checked";
  return s;
}

nlohmann::json DescriptionJson(const std::string& file, const omf::Description& d) {
  const omf::Header& h = d.header;
  nlohmann::json j;
  j["file"] = file;
  j["kind"] = omf::FileKindName(d.kind);
  j["stored_form"] = omf::StoredFormName(d.form);
  j["stored_length"] = d.stored_length;
  j["plain_length"] = d.plain.size();
  nlohmann::json hj;
  hj["FileType"] = h.FileType;
  hj["FileSize"] = h.FileSize;
  hj["DateStamp"] = Printable(h.DateStamp);
  hj["IdText"] = Printable(h.IdText);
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
  j["mac"] = {{"blank", d.mac_blank},
              {"required", d.mac_required},
              {"valid", d.mac_valid},
              {"key", omf::MacKeyChoiceName(d.mac_key_choice)},
              {"computed", HexBytes(d.computed_mac)}};
  j["accepted"] = d.Accepted();
  j["problems"] = d.problems;
  return j;
}

void PrintDescription(const std::string& file, const omf::Description& d) {
  const omf::Header& h = d.header;
  auto line = [](const char* name, const std::string& value) {
    std::printf("%-16s%s\n", name, value.c_str());
  };
  line("File:", file);
  line("Kind:", omf::FileKindName(d.kind));
  line("Stored form:", std::string(omf::StoredFormName(d.form)) + ", " +
                           std::to_string(d.stored_length) + " bytes stored, " +
                           std::to_string(d.plain.size()) + " plain");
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
  line("MAC:", MacStatus(d) + " (" + omf::MacKeyChoiceName(d.mac_key_choice) + ", computed " +
                   HexBytes(d.computed_mac) + ")");
  if (d.Accepted()) {
    line("Sum and MAC:", "accepted");
  } else {
    for (size_t i = 0; i < d.problems.size(); ++i) {
      line(i == 0 ? "Sum and MAC:" : "", "refused: " + d.problems[i]);
    }
  }
}

// The name the utility would open the file by decides how it is read.
std::string UtilityName(const Options& o, const std::string& path) {
  if (auto name = o.Get("name")) return *name;
  return std::filesystem::path(path).filename().string();
}

// ---------------------------------------------------------------------------
// Verbs other than build

const std::vector<OptionDef> kInspectOptions = Join({
    {{"json", nullptr, "machine-readable output"},
     {"name", "NAME", "the name the utility opens the file by (default: FILE's own)"}},
    kKeyOptions,
});

int CmdInfo(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  const omf::Bytes stored = omf::ReadFile(path);
  const omf::Description d = omf::Describe(stored, UtilityName(o, path), key);
  const std::optional<omf::ConfigContent> config = omf::DescribeConfigContent(d);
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

int CmdVerify(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  std::vector<std::string> problems;
  try {
    const omf::Bytes stored = omf::ReadFile(path);
    problems = omf::Describe(stored, UtilityName(o, path), key).problems;
  } catch (const omf::Error& e) {
    problems.push_back(e.what());
  }
  if (o.Has("json")) {
    nlohmann::json j = {{"file", path}, {"accepted", problems.empty()}, {"problems", problems}};
    std::printf("%s\n", j.dump(2).c_str());
  } else if (problems.empty()) {
    std::printf("%s: sum and MAC accepted\n", path.c_str());
  } else {
    for (const std::string& p : problems) std::printf("%s: refused: %s\n", path.c_str(), p.c_str());
  }
  return problems.empty() ? kExitOk : kExitFailed;
}

bool IsPacked(const omf::Bytes& data) { return omf::Unpack(data) != data; }

void RequirePlainInput(const std::string& path, const omf::Bytes& data, const char* verb) {
  if (omf::IsEncryptedName(std::filesystem::path(path).filename().string())) {
    throw omf::Error(path + ": the name marks an encrypted file; decrypt it before you " + verb +
                     " it");
  }
  if (IsPacked(data)) {
    throw omf::Error(path + ": the file holds run markers; unpack it before you " + verb + " it");
  }
}

void Write(const Options& o, const omf::Bytes& data) {
  const std::string out = o.Require("output");
  omf::WriteFileAtomically(out, data);
}

int CmdSeal(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  omf::Bytes file = omf::ReadFile(path);
  RequirePlainInput(path, file, "seal");
  omf::Seal(file, key);
  Write(o, file);
  return kExitOk;
}

int CmdPack(const Options& o) {
  const std::string& path = o.positional[0];
  const size_t min_run = Number<size_t>(o, "min-run", 0xFFFFFFFF).value_or(omf::kDefaultMinRun);
  if (min_run == 0) throw UsageError("--min-run must be at least 1");
  if (omf::IsEncryptedName(std::filesystem::path(o.Require("output")).filename().string())) {
    throw omf::Error("the utility never expands a file whose name contains .ENC");
  }
  const omf::Bytes file = omf::ReadFile(path);
  RequirePlainInput(path, file, "pack");
  Write(o, omf::Pack(file, min_run));
  return kExitOk;
}

int CmdUnpack(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Bytes file = omf::ReadFile(path);
  if (omf::IsEncryptedName(std::filesystem::path(path).filename().string())) {
    throw omf::Error(path + ": the utility decrypts this file rather than expanding it");
  }
  Write(o, omf::Unpack(file));
  return kExitOk;
}

int CmdEncrypt(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  const std::string out = o.Require("output");
  const omf::Bytes file = omf::ReadFile(path);
  RequirePlainInput(path, file, "encrypt");
  if (!omf::UtilityCanDecrypt(file.size())) {
    throw omf::Error(path + ": " + std::to_string(file.size()) +
                     " bytes cannot be read back by the utility (an encrypted file needs at "
                     "least 8 bytes and a length that is not 1 to 7 modulo 4096)");
  }
  if (!omf::IsEncryptedName(std::filesystem::path(out).filename().string())) {
    std::fprintf(stderr,
                 "omftool: note: the utility decrypts only files whose name contains .ENC\n");
  }
  Write(o, omf::Encrypt(file, key));
  return kExitOk;
}

int CmdDecrypt(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  const omf::Bytes file = omf::ReadFile(path);
  Write(o, omf::Decrypt(file, key));
  return kExitOk;
}

// ---------------------------------------------------------------------------
// build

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
    kOutputOption,
};

std::vector<OptionDef> Without(std::vector<OptionDef> defs,
                               std::initializer_list<const char*> names) {
  std::erase_if(defs, [&](const OptionDef& s) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* n) { return std::string(n) == s.name; });
  });
  return defs;
}

uint8_t ParseRestartKind(const std::string& text) {
  static const std::map<std::string, uint8_t> kNames = {{"power-cycle", kRestartPowerCycle},
                                                        {"cold", kRestartCold},
                                                        {"warm", kRestartWarm},
                                                        {"dos", kRestartDos}};
  if (auto it = kNames.find(text); it != kNames.end()) return it->second;
  return static_cast<uint8_t>(ParseNumber("restart", text, 15));
}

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
  if (auto v = Number<uint8_t>(o, "restart-control")) h.RestartControl = *v;
  if (auto v = o.Get("restart")) h.SetRestartKind(ParseRestartKind(*v));
  if (auto v = Number<uint8_t>(o, "image-type", 15)) h.SetImageType(*v);
  if (auto v = Number<uint8_t>(o, "bios-kind", 15)) h.SetBiosKind(*v);
  if (auto v = Number<uint32_t>(o, "system-id")) h.SystemId = *v;
  if (auto v = Number<uint8_t>(o, "update-options")) h.UpdateOptions = *v;
  if (o.Has("companion")) h.CompanionName = CheckedText(o, "companion", 8);
  if (auto v = Number<uint16_t>(o, "sector-mask")) h.SectorMask = *v;
  if (auto v = Number<uint8_t>(o, "reserved-3d")) h.Reserved3D = *v;
  return h;
}

omf::Bytes ReadSized(const Options& o, const std::string& name, size_t size) {
  const std::string path = o.Require(name);
  omf::Bytes data = omf::ReadFile(path);
  if (data.size() != size) {
    throw omf::Error(path + ": " + std::to_string(data.size()) + " bytes; --" + name + " wants " +
                     std::to_string(size));
  }
  return data;
}

omf::Bytes BuildBiosKind(const Options& o, omf::Header h) {
  const uint32_t release = ParseRelease(o.Require("release"));
  if (!o.Has("bios-kind")) h.SetBiosKind((release >> 8) & 0x07);
  if (!o.Has("sector-mask")) h.SectorMask = 0xFFFF;
  return omf::BuildBios(h, release, omf::ReadFile(o.Require("flash")));
}

// A configuration file is for one board: the utility refuses any other.
void RequireBoard(const Options& o) {
  if (!o.Has("system-id")) throw UsageError("--system-id is required: the board the file is for");
}

omf::Bytes BuildCmosKind(const Options& o, omf::Header h) {
  RequireBoard(o);
  if (auto r = o.Get("release")) h.SetRelease(ParseRelease(*r));
  if (!o.Has("range-start")) h.RangeStart = 0x10;
  if (!o.Has("range-end")) h.RangeEnd = 0x2D;
  if (o.Has("cmos") && o.Has("records")) throw UsageError("give --cmos or --records, not both");
  omf::CmosRecords records{};
  if (o.Has("cmos")) {
    const omf::Bytes cmos = ReadSized(o, "cmos", 128);
    records = omf::CmosArchiveRecords(std::span<const uint8_t, 128>(cmos.data(), 128));
  } else if (o.Has("records")) {
    const omf::Bytes raw = ReadSized(o, "records", 512);
    for (size_t i = 0; i < records.size(); ++i) {
      records[i] = {raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]};
    }
  }
  return omf::BuildCmos(h, records);
}

omf::Bytes BuildNvramKind(const Options& o, omf::Header h) {
  RequireBoard(o);
  if (auto r = o.Get("release")) h.SetRelease(ParseRelease(*r));
  return omf::BuildNvram(h, omf::ReadFile(o.Require("content")));
}

omf::Bytes BuildRangeKind(const Options& o, omf::Header h) {
  const uint16_t start =
      static_cast<uint16_t>(ParseNumber("range-start", o.Require("range-start"), 0xFFFF));
  const uint16_t end =
      static_cast<uint16_t>(ParseNumber("range-end", o.Require("range-end"), 0xFFFF));
  if (start > end) throw UsageError("--range-start is above --range-end; the utility refuses that");
  if (!o.Has("sector-mask")) h.SectorMask = 0x0001;
  const size_t length = static_cast<uint16_t>(end - start) + size_t{1};
  omf::Bytes content;
  if (o.Has("content")) {
    content = ReadSized(o, "content", length);
  } else {
    content.assign(length, Number<uint8_t>(o, "fill").value_or(0xFF));
  }
  return omf::BuildRange(h, start, end, content);
}

omf::Bytes BuildModuleKind(const Options& o, omf::Header h) {
  omf::ModuleHeader m;
  const std::string cls = o.Get("class").value_or("R");
  if (cls.size() != 1) throw UsageError("--class is one letter, such as R or L");
  m.ClassCode = static_cast<uint16_t>(
      static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(cls[0]))) << 8);
  if (auto v = Number<uint8_t>(o, "sub-class")) m.SubClass = *v;
  if (auto v = Number<uint8_t>(o, "device-id")) m.DeviceId = *v;
  if (auto v = Number<uint8_t>(o, "comp-algo")) m.CompAlgo = *v;
  if (auto v = o.Get("version")) {
    if (v->size() != 3 || (*v)[1] != '.') throw UsageError("--version is MAJOR.MINOR, such as 1.2");
    m.VersionMajor = (*v)[0];
    m.VersionMinor = (*v)[2];
  }
  if (auto v = Number<uint32_t>(o, "next-link")) m.NextLink = *v;
  if (auto v = Number<uint8_t>(o, "next-segment")) m.NextSegment = *v;
  const omf::Bytes data = omf::ReadFile(o.Require("data"));
  std::optional<omf::MasBlock> mas;
  if (o.Has("mas") || o.Has("mas-version") || o.Has("mas-flags") || o.Has("mas-data")) {
    mas = omf::MasBlock{};
    if (auto v = Number<uint8_t>(o, "mas-version")) mas->MasVersion = *v;
    if (auto v = Number<uint8_t>(o, "mas-flags")) mas->MasFlags = *v;
    if (auto v = Number<uint8_t>(o, "mas-data")) mas->MasData = *v;
  }
  const size_t mas_size = mas ? omf::EncodeMasBlock(*mas).size() : 0;
  m.MaxLength =
      Number<uint32_t>(o, "max-length").value_or(static_cast<uint32_t>(data.size() + mas_size));
  return omf::BuildModule(std::move(h), m, data, mas);
}

omf::ModuleListEntry ParseEntry(const std::string& text, bool& long_form) {
  omf::ModuleListEntry e;
  const size_t colon = text.find(':');
  const std::string cls = text.substr(0, colon);
  if (cls.size() != 1)
    throw UsageError("--entry: '" + text + "' does not start with a class letter");
  e.ClassLetter = static_cast<char>(std::toupper(static_cast<unsigned char>(cls[0])));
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

omf::Bytes BuildModlistKind(const Options& o, omf::Header h) {
  bool long_form = o.Has("long");
  std::vector<omf::ModuleListEntry> entries;
  for (const std::string& text : o.All("entry")) entries.push_back(ParseEntry(text, long_form));
  const size_t bytes = entries.size() * (long_form ? 4 : 2);
  if (bytes > 20) {
    throw omf::Error("a module list of " + std::to_string(bytes) +
                     " bytes is refused by the utility (at most 20)");
  }
  return omf::BuildModuleList(std::move(h), entries, long_form ? 4 : 2);
}

omf::Bytes BuildNvdefaultsKind(const Options& o, omf::Header h) {
  return omf::BuildNvDefaults(std::move(h), ParseRelease(o.Require("release")),
                              omf::ReadFile(o.Require("content")));
}

omf::Bytes BuildPluginKind(const Options& o, omf::Header h) {
  const uint32_t system_id =
      static_cast<uint32_t>(ParseNumber("system-id", o.Require("system-id"), 0xFFFFFFFF));
  return omf::BuildPlugin(std::move(h), system_id, CurrentKey(o));
}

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
              {"flash", "FILE", "the raw flash content (required)"}},
             kHeaderOptions,
             kKeyOptions}),
       BuildBiosKind},
      {"cmos", "CMOS configuration file, 625 bytes, for the board --system-id names",
       Join({{{"cmos", "FILE", "128 bytes of CMOS RAM, archived as the utility does"},
              {"records", "FILE", "the 512 bytes of 128 records as they are"},
              {"release", "HEX", "BIOS release in IdText (for /CAUTO)"}},
             kHeaderOptions,
             kKeyOptions}),
       BuildCmosKind},
      {"nvram", "NVRAM configuration file, for the board --system-id names",
       Join({{{"content", "FILE", "the NVRAM data set (required)"},
              {"release", "HEX", "BIOS release in IdText"}},
             kHeaderOptions,
             kKeyOptions}),
       BuildNvramKind},
      {"range", "range file: RangeStart to RangeEnd of the flash",
       Join({{{"content", "FILE", "the range's bytes (default: --fill)"},
              {"fill", "N", "byte to fill the range with (default 0xFF)"}},
             kHeaderOptions,
             kKeyOptions}),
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
             kKeyOptions}),
       BuildModuleKind},
      {"modlist", "module list for module preservation",
       Join({{{"entry", "ENTRY", "R or L, or CLASS:SUBCLASS:DEVICE for 4-byte entries", true},
              {"long", nullptr, "4-byte entries (FileType 0xD3) even for plain classes"}},
             Without(kHeaderOptions, {"file-type"}),
             kKeyOptions}),
       BuildModlistKind},
      {"nvdefaults", "NV-defaults file (ImageType 0xD)",
       Join({{{"release", "HEX", "the BIOS release it is made for (required)"},
              {"content", "FILE", "the new NV-default area (required)"}},
             Without(kHeaderOptions, {"image-type"}),
             kKeyOptions}),
       BuildNvdefaultsKind},
      {"plugin", "BIOS Service API plug-in for a board (always sealed)",
       Join({Without(kHeaderOptions, {"file-type", "image-type", "seal"}), kKeyOptions}),
       BuildPluginKind, true},
  };
  return kinds;
}

const BuildKind* FindKind(const std::string& name) {
  for (const BuildKind& k : BuildKinds()) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Help

void PrintOptions(const std::vector<OptionDef>& defs) {
  for (const OptionDef& s : defs) {
    std::string left = std::string("  --") + s.name + (s.arg ? std::string(" ") + s.arg : "");
    std::printf("%-26s %s\n", left.c_str(), s.help);
  }
}

struct Verb {
  const char* name;
  const char* synopsis;
  const char* summary;
  std::vector<OptionDef> options;
  int (*run)(const Options&);
};

const std::vector<Verb>& Verbs() {
  static const std::vector<Verb> verbs = {
      {"info", "info FILE [--json]", "show every header field, the kind, stored form, sum and MAC",
       kInspectOptions, CmdInfo},
      {"build",
       "build KIND [options] -o OUT",
       "build a file of one kind (omftool build --help)",
       {},
       nullptr},
      {"seal", "seal IN -o OUT", "write the MAC, then the checksum byte",
       Join({{kOutputOption}, kKeyOptions}), CmdSeal},
      {"pack",
       "pack IN -o OUT [--min-run N]",
       "replace runs of 0xFF and 0x00 by run markers",
       {kOutputOption, {"min-run", "N", "shortest run to pack (default 32)"}},
       CmdPack},
      {"unpack",
       "unpack IN -o OUT",
       "expand run markers as the utility does",
       {kOutputOption},
       CmdUnpack},
      {"encrypt", "encrypt IN -o OUT", "DES-encrypt a plain file (an .ENC file)",
       Join({{kOutputOption}, kKeyOptions}), CmdEncrypt},
      {"decrypt", "decrypt IN -o OUT", "decrypt an .ENC file", Join({{kOutputOption}, kKeyOptions}),
       CmdDecrypt},
      {"verify", "verify FILE", "exit 0 only when the utility accepts the file's sum and MAC",
       kInspectOptions, CmdVerify},
  };
  return verbs;
}

void PrintToolHelp() {
  std::printf(
      "usage: omftool VERB [options]\n"
      "Builds and inspects the update files of the BIOS flash utility.\n\n"
      "verbs:\n");
  for (const Verb& v : Verbs()) std::printf("  %-30s %s\n", v.synopsis, v.summary);
  std::printf(
      "\nomftool VERB --help shows a verb's options.\n"
      "Exit codes: 0 success, 1 the job failed or the file is refused, 2 bad command line.\n");
}

void PrintVerbHelp(const Verb& v) {
  std::printf("usage: omftool %s\n%s\n\noptions:\n", v.synopsis, v.summary);
  PrintOptions(v.options);
}

void PrintBuildHelp() {
  std::printf("usage: omftool build KIND [options] -o OUT\n\nkinds:\n");
  for (const BuildKind& k : BuildKinds()) std::printf("  %-12s %s\n", k.name, k.summary);
  std::printf("\nomftool build KIND --help shows a kind's options.\n");
}

void PrintKindHelp(const BuildKind& k) {
  std::printf("usage: omftool build %s [options] -o OUT\n%s\n\noptions:\n", k.name, k.summary);
  PrintOptions(k.options);
}

bool WantsHelp(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

int CmdBuild(const std::vector<std::string>& args) {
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
  if (WantsHelp(rest)) {
    PrintKindHelp(*kind);
    return kExitOk;
  }
  const Options o = ParseOptions(rest, kind->options, 0);
  o.Require("output");
  const omf::Key key = CurrentKey(o);
  omf::Bytes file = kind->build(o, HeaderFromOptions(o));
  if (o.Has("seal") && !kind->always_sealed) omf::Seal(file, key);
  Write(o, file);
  return kExitOk;
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintToolHelp();
    return kExitUsage;
  }
  const std::string& verb_name = args[0];
  if (verb_name == "--help" || verb_name == "-h" || verb_name == "help") {
    if (args.size() > 1) {
      std::vector<std::string> again(args.begin() + 1, args.end());
      again.push_back("--help");
      return Main(again);
    }
    PrintToolHelp();
    return kExitOk;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb_name == "build") return CmdBuild(rest);
  for (const Verb& v : Verbs()) {
    if (verb_name != v.name) continue;
    if (WantsHelp(rest)) {
      PrintVerbHelp(v);
      return kExitOk;
    }
    const Options o = ParseOptions(rest, v.options, 1);
    if (FindOption(v.options, "output") != nullptr) o.Require("output");
    return v.run(o);
  }
  throw UsageError("unknown verb '" + verb_name + "' (omftool --help)");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "omftool: %s\n", e.what());
    return kExitUsage;
  } catch (const omf::Error& e) {
    std::fprintf(stderr, "omftool: %s\n", e.what());
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "omftool: %s\n", e.what());
    return kExitFailed;
  }
}
