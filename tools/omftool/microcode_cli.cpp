#include "microcode_cli.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli.h"
#include "lib/file_io.h"
#include "lib/hex_text.h"
#include "lib/microcode.h"

namespace omftool {
namespace {

// A kind's options, and what its positional arguments are when it takes
// any (a varying number of input files).
struct Kind {
  const char* name;
  const char* synopsis;
  const char* summary;
  std::vector<OptionDef> options;
  // Gets options that Parse has already checked by name and count, and returns the whole output
  // file. Number ranges, options that exclude each other and the inputs themselves are left for
  // this function to check.
  omf::Bytes (*build)(const Options&);
  // Null makes Parse refuse positional arguments for this kind.
  const char* positional = nullptr;
};

// The default limit is the largest value of T: for uint8_t, ~T{0} is the int -1, and the cast back
// makes it 255. The presence test must stay ahead of the dereference, which needs a value to be
// there.
template <typename T>
T Required(const Options& o, const std::string& name, uint64_t max = T(~T{0})) {
  if (!o.Has(name)) throw UsageError("--" + name + " is required");
  return *Number<T>(o, name, max);
}

// The limit applies to a number given on the command line; the fallback is returned without being
// checked against it.
template <typename T>
T NumberOr(const Options& o, const std::string& name, T fallback, uint64_t max = T(~T{0})) {
  return Number<T>(o, name, max).value_or(fallback);
}

// "A:B", two numbers.
std::pair<uint32_t, uint32_t> Pair(const std::string& option, const std::string& text,
                                   uint64_t max_second) {
  // The split is at the first colon, so everything after it, further colons included, goes to
  // ParseNumber as the second number. The first number may use all 32 bits whatever the option, so
  // a caller with a narrower first field must check it, as BlockFromArgs does.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) throw UsageError("--" + option + ": '" + text + "' is not A:B");
  return {static_cast<uint32_t>(ParseNumber(option, text.substr(0, colon), 0xFFFFFFFF)),
          static_cast<uint32_t>(ParseNumber(option, text.substr(colon + 1), max_second))};
}

// The result keeps the order of the paths, so file i belongs to path i; the bundle and amd-all
// kinds rely on that to name the bad input in an error.
std::vector<omf::Bytes> ReadAll(const std::vector<std::string>& paths) {
  std::vector<omf::Bytes> files;
  files.reserve(paths.size());
  for (const std::string& p : paths) files.push_back(omf::ReadFile(p));
  return files;
}

// --- Kinds ---------------------------------------------------------------------

omf::Bytes BuildIntelUpdateKind(const Options& a) {
  omf::IntelUpdate u;
  u.Signature = Required<uint32_t>(a, "signature");
  // Passing the field's own value as the fallback keeps the defaults in omf::IntelUpdate; an
  // option that is absent leaves its field as it was.
  u.Revision = NumberOr<uint32_t>(a, "revision", u.Revision);
  u.Flags = NumberOr<uint32_t>(a, "flags", u.Flags);
  u.Date = NumberOr<uint32_t>(a, "date", u.Date);
  u.HeaderVersion = NumberOr<uint32_t>(a, "header-version", u.HeaderVersion);
  u.LoaderRevision = NumberOr<uint32_t>(a, "loader-revision", u.LoaderRevision);
  u.DataSize = NumberOr<uint32_t>(a, "data-size", 0, 0xFFFFF);
  for (const std::string& e : a.All("extended")) {
    const auto [signature, flags] = Pair("extended", e, 0xFFFFFFFF);
    u.Extended.push_back({signature, flags});
  }
  // Done last, because SizedUpdate is given the update with its extended entries already in place.
  // The two size options exclude each other since the data size is worked out from the total.
  if (a.Has("total-size")) {
    if (a.Has("data-size")) throw UsageError("give --data-size or --total-size, not both");
    u = omf::SizedUpdate(u, NumberOr<uint32_t>(a, "total-size", 0, 0xFFFFF));
  }
  return omf::BuildIntelUpdate(u);
}

// Each input must walk whole as updates, so that the bundle does too.
omf::Bytes BuildIntelBundleKind(const Options& a) {
  // Parse does not ask for a minimum number of positional arguments, so the empty case is caught
  // here.
  if (a.positional.empty()) throw UsageError("intel-bundle needs at least one update file");
  const std::vector<omf::Bytes> parts = ReadAll(a.positional);
  for (size_t i = 0; i < parts.size(); ++i) {
    const omf::MicrocodeDescription d =
        omf::DescribeMicrocode(parts[i], omf::MicrocodeKind::IntelUpdates);
    // An input in which no update was found is refused as well, even when the description lists no
    // problem for it.
    if (!d.Problems.empty() || d.Updates.empty())
      throw omf::Error(a.positional[i] + ": not a sequence of whole updates");
  }
  return omf::Concatenate(parts);
}

omf::Bytes BuildP6EntryKind(const Options& a) {
  const uint16_t signature = Required<uint16_t>(a, "signature");
  if (a.Has("content") && a.Has("length")) throw UsageError("give --content or --length, not both");
  // A content file is used as it is read; without one, EntryContent makes the content from the
  // signature and a length of 256 bytes unless --length says otherwise.
  if (auto path = a.Get("content")) return omf::BuildP6Entry(signature, omf::ReadFile(*path));
  return omf::BuildP6Entry(
      signature, omf::EntryContent(signature, NumberOr<size_t>(a, "length", 256, 0xFFFF)));
}

omf::Bytes BuildAmdPatchKind(const Options& a) {
  omf::AmdPatch p;
  p.EquivalenceId = Required<uint16_t>(a, "equivalence-id");
  p.DateCode = NumberOr<uint32_t>(a, "date", p.DateCode);
  p.PatchId = NumberOr<uint32_t>(a, "patch-id", p.PatchId);
  return omf::BuildAmdPatch(p);
}

// Collects the block's fields and its equivalence table, with the entries in command line order.
// The patches are not part of it; BuildAmdFamilyKind passes them on separately.
omf::AmdBlock BlockFromArgs(const Options& a) {
  omf::AmdBlock b;
  b.Family = Required<uint8_t>(a, "family", 1);
  b.Revision = NumberOr<uint32_t>(a, "revision", b.Revision);
  // Zero stands for no length given; the option's help promises the table and its end in that
  // case.
  b.Length = NumberOr<uint16_t>(a, "block-length", 0);
  for (const std::string& e : a.All("entry")) {
    const auto [cpu, eq] = Pair("entry", e, 0xFFFF);
    // Pair lets the first number have 32 bits. Without this test the cast below would silently
    // shorten it: 65537:1 would be stored as CPU ID 1.
    if (cpu > 0xFFFF) throw UsageError("--entry: an AmdCpuId has 16 bits");
    b.Table.push_back({static_cast<uint16_t>(cpu), static_cast<uint16_t>(eq)});
  }
  return b;
}

omf::Bytes BuildAmdFamilyKind(const Options& a) {
  return omf::BuildAmdFamilyFile(BlockFromArgs(a), ReadAll(a.positional));
}

// Plain patches, or the blocks of "AMDCPUP.K7/K8" files without their
// headers, one after the other.
omf::Bytes BuildAmdAllKind(const Options& a) {
  const std::vector<omf::Bytes> inputs = ReadAll(a.positional);
  // Plain inputs go straight to BuildAmdAllPlain; the test for a whole family file below is for
  // the block form alone.
  if (a.Has("plain")) return omf::BuildAmdAllPlain(inputs);
  omf::Bytes all;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const omf::MicrocodeDescription d =
        omf::DescribeMicrocode(inputs[i], omf::MicrocodeKind::AmdFamilyFile);
    // This must come before the header is skipped: in an input shorter than kAmdFileHeaderSize,
    // the start of the copied range would lie past its end.
    if (!d.Problems.empty())
      throw omf::Error(a.positional[i] + ": not a whole AMDCPUP.K7 or AMDCPUP.K8 file");
    all.insert(all.end(), inputs[i].begin() + kAmdFileHeaderSize, inputs[i].end());
  }
  return all;
}

// Built once and kept for the whole run, so CmdMicrocode can hold a pointer to an entry. An option
// must be listed here before a build function can see it, since Parse refuses names it does not
// find, and each kind lists OutputOption because Parse insists on an output. The defaults quoted
// in the help are plain text, to be changed together with the values used by the build functions.
// A trailing true marks an option that may be repeated, and a null argument name marks a switch.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"intel-update",
       "intel-update --signature N [options] -o OUT",
       "one Intel microcode update with correct checksums",
       {{"signature", "N", "processor signature (CPUID leaf 1 EAX), required"},
        {"revision", "N", "update revision (default 1)"},
        {"flags", "N", "processor flags, one bit per platform ID (default 0x02)"},
        {"date", "N", "date as 0xMMDDYYYY (default 0x01012026)"},
        {"data-size", "N", "data size (default 0: 2000 bytes, 2048 in all)"},
        {"total-size", "N", "the size in all, a multiple of 1024 (the data size follows)"},
        {"extended", "SIG:FLAGS", "an extended signature table entry", true},
        {"header-version", "N", "header version (default 1)"},
        {"loader-revision", "N", "loader revision (default 1)"},
        OutputOption()},
       BuildIntelUpdateKind},
      {"intel-bundle",
       "intel-bundle UPDATE... -o OUT",
       "Intel updates back to back, as a P6_INTEL.* file holds several",
       {OutputOption()},
       BuildIntelBundleKind,
       "UPDATE..."},
      {"p6-entry",
       "p6-entry --signature N [--content FILE | --length N] -o OUT",
       "a P6_ entry file of the entry layout, summing to zero",
       {{"signature", "N", "processor signature in bits 0-11, required"},
        {"content", "FILE", "the entry's content"},
        {"length", "N", "a content of N pattern bytes (default 256)"},
        OutputOption()},
       BuildP6EntryKind},
      {"amd-patch",
       "amd-patch --equivalence-id N [options] -o OUT",
       "one AMD patch of 2048 bytes with its data checksum",
       {{"equivalence-id", "N", "the EquivalenceId it is for, required"},
        {"date", "N", "date code (default 0x20260101; lower half compared first)"},
        {"patch-id", "N", "unique identification (default 1)"},
        OutputOption()},
       BuildAmdPatchKind},
      {"amd-family",
       "amd-family --family 0|1 [options] -o OUT PATCH...",
       "AMDCPUP.K7 (family 0) or AMDCPUP.K8 (family 1): header, block, patches",
       {{"family", "N", "the block's family: 0 K7, 1 K8, required"},
        {"revision", "N", "block revision (default 1)"},
        {"entry", "CPUID:EQID", "an equivalence table entry", true},
        {"block-length", "N", "the block's length (default: the table and its end)"},
        OutputOption()},
       BuildAmdFamilyKind,
       "PATCH..."},
      {"amd-all",
       "amd-all [--plain] -o OUT INPUT...",
       "AMDCPUP.ALL: plain patches, or the blocks of amd-family files in order",
       {{"plain", nullptr, "the inputs are patches, stored as they are"}, OutputOption()},
       BuildAmdAllKind,
       "INPUT..."},
  };
  return kinds;
}

Options Parse(const Kind& k, const std::vector<std::string>& args) {
  Options a;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string s = args[i] == "-o" ? "--output" : args[i];
    if (!options_ended && s == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || s.rfind("--", 0) != 0) {
      if (!options_ended && s.size() > 1 && s[0] == '-') throw UsageError("unknown option " + s);
      a.positional.push_back(options_ended ? args[i] : s);
      continue;
    }
    std::string name = s.substr(2);
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* o = FindOption(k.options, name);
    if (o == nullptr) throw UsageError("unknown option --" + name);
    if (o->arg == nullptr) {
      if (value) throw UsageError("--" + name + " takes no value");
      value = "";
    } else if (!value) {
      if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
      value = args[++i];
    }
    auto& slot = a.values[name];
    if (!slot.empty() && !o->repeatable) throw UsageError("--" + name + " given twice");
    slot.push_back(*value);
  }
  if (!a.positional.empty() && k.positional == nullptr)
    throw UsageError(std::string(k.name) + " takes no argument other than options");
  if (!a.Has("output")) throw UsageError("-o OUT is required");
  return a;
}

void PrintHelp() {
  std::printf("Usage: omftool microcode KIND [options] -o OUT\n\nkinds:\n");
  for (const Kind& k : Kinds()) std::printf("  %-14s %s\n", k.name, k.summary);
  std::printf("\nomftool microcode KIND --help shows a kind's options.\n");
}

void PrintKindHelp(const Kind& k) {
  std::printf("Usage: omftool microcode %s\n%s\n\noptions:\n", k.synopsis, k.summary);
  PrintOptions(k.options);
}

// --- info ------------------------------------------------------------------------

using omf::Hex;

// 0xMMDDYYYY as YYYY-MM-DD.
std::string IntelDate(uint32_t d) {
  // The date holds its decimal digits as hex digits, so printing in hex gives the readable form:
  // 0x01012026 has the year 0x2026 in the low half, the month 0x01 on top and the day 0x01
  // between, and becomes "2026-01-01". Nothing checks the digits; 0x13FF2026 prints as
  // "2026-13-FF".
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X-%02X-%02X", d & 0xFFFF, d >> 24, (d >> 16) & 0xFF);
  return buf;
}

std::string Status(bool valid) { return valid ? "valid" : "invalid"; }

// Signatures, checksums and flags are written as JSON numbers, not as the hex text that Print
// shows. The keys depend on the kind, so a reader should look at "kind" first.
nlohmann::json Json(const std::string& path, const omf::MicrocodeDescription& d) {
  nlohmann::json j;
  j["file"] = path;
  j["kind"] = omf::MicrocodeKindName(d.Kind);
  j["length"] = d.Length;
  if (d.Kind == omf::MicrocodeKind::IntelUpdates) {
    // Set up front so that a file without updates still has an empty list under this key; the
    // other lists are prepared the same way.
    j["updates"] = nlohmann::json::array();
    for (const omf::IntelUpdateInfo& u : d.Updates) {
      nlohmann::json uj = {{"offset", u.Offset},
                           {"header_version", u.HeaderVersion},
                           {"revision", u.Revision},
                           {"date", IntelDate(u.Date)},
                           {"signature", u.Signature},
                           {"checksum", u.Checksum},
                           {"loader_revision", u.LoaderRevision},
                           {"processor_flags", u.Flags},
                           {"data_size", u.DataSize},
                           {"total_size", u.TotalSize},
                           {"size", u.Total},
                           {"checksum_valid", u.ChecksumValid}};
      // Both extended keys are absent, not empty, when the update has no extended table.
      if (u.HasExtendedTable) {
        uj["extended_checksum_valid"] = u.ExtendedChecksumValid;
        uj["extended"] = nlohmann::json::array();
        for (const omf::ExtendedEntryInfo& e : u.Extended) {
          uj["extended"].push_back({{"signature", e.Signature},
                                    {"processor_flags", e.Flags},
                                    {"checksum_valid", e.ChecksumValid}});
        }
      }
      j["updates"].push_back(uj);
    }
  } else if (d.Kind == omf::MicrocodeKind::P6Entry) {
    // Masked here and in Print alike, so both forms of the output show the same signature.
    j["signature"] = d.EntrySignature & kSignatureMask;
    j["content_length"] = d.EntryLength;
    j["byte_sum"] = d.EntrySum;
  } else {
    // Both AMD kinds come here and share the block list; only the one key for the header sum or
    // the form differs.
    if (d.Kind == omf::MicrocodeKind::AmdFamilyFile) j["header_sum"] = d.HeaderSum;
    if (d.Kind == omf::MicrocodeKind::AmdAll) j["plain"] = d.Plain;
    j["blocks"] = nlohmann::json::array();
    for (const omf::AmdBlockInfo& b : d.Blocks) {
      nlohmann::json bj = {{"offset", b.Offset},
                           {"length", b.Length},
                           {"family", b.Family},
                           {"revision", b.Revision},
                           {"patch_count", b.PatchCount}};
      bj["table"] = nlohmann::json::array();
      for (const omf::AmdCpuEntry& e : b.Table)
        bj["table"].push_back({{"amd_cpu_id", e.AmdCpuId}, {"equivalence_id", e.EquivalenceId}});
      bj["patches"] = nlohmann::json::array();
      for (const omf::AmdPatchInfo& p : b.Patches) {
        bj["patches"].push_back({{"offset", p.Offset},
                                 {"date_code", p.DateCode},
                                 {"patch_id", p.PatchId},
                                 {"equivalence_id", p.EquivalenceId},
                                 {"checksum", p.Checksum},
                                 {"checksum_valid", p.ChecksumValid}});
      }
      j["blocks"].push_back(bj);
    }
  }
  // Acceptance is nothing more than an empty problem list; an invalid checksum shows up in its own
  // field and changes this only if the description also lists it as a problem.
  j["accepted"] = d.Problems.empty();
  j["problems"] = d.Problems;
  return j;
}

// Values line up at column 18; a longer name is not cut but pushes its value to the right.
void Line(const std::string& name, const std::string& value) {
  std::printf("%-18s%s\n", name.c_str(), value.c_str());
}

void PrintIntel(const omf::MicrocodeDescription& d) {
  for (size_t i = 0; i < d.Updates.size(); ++i) {
    const omf::IntelUpdateInfo& u = d.Updates[i];
    Line("Update " + std::to_string(i + 1) + ":", "offset " + Hex(u.Offset, 0));
    Line("  Signature:", Hex(u.Signature, 8) + ", processor flags " + Hex(u.Flags, 2));
    Line("  Revision:", Hex(u.Revision, 8) + ", date " + IntelDate(u.Date));
    Line("  Header:", "version " + std::to_string(u.HeaderVersion) + ", loader revision " +
                          std::to_string(u.LoaderRevision));
    // These are the sizes in effect, while the JSON form also gives the header's own fields. The
    // note marks an update whose header field is zero, so that the data size shown is not mistaken
    // for the stored one.
    Line("  Sizes:", "data " + std::to_string(u.Data) + ", total " + std::to_string(u.Total) +
                         (u.DataSize == 0 ? " (data size 0)" : ""));
    Line("  Checksum:", Hex(u.Checksum, 8) + " (" + Status(u.ChecksumValid) + ")");
    if (u.HasExtendedTable) {
      Line("  Extended table:", std::to_string(u.Extended.size()) + " entries, checksum " +
                                    Status(u.ExtendedChecksumValid));
      for (const omf::ExtendedEntryInfo& e : u.Extended) {
        Line("    Signature:", Hex(e.Signature, 8) + ", processor flags " + Hex(e.Flags, 2) +
                                   ", checksum " + Status(e.ChecksumValid));
      }
    }
  }
}

void PrintAmd(const omf::MicrocodeDescription& d) {
  if (d.Kind == omf::MicrocodeKind::AmdFamilyFile)
    Line("Header sum:", Hex(d.HeaderSum, 2) + (d.HeaderSum == 0 ? " (ok)" : " (not zero)"));
  if (d.Kind == omf::MicrocodeKind::AmdAll)
    Line("Form:", d.Plain ? "plain patches" : "blocks with their patches");
  for (size_t i = 0; i < d.Blocks.size(); ++i) {
    const omf::AmdBlockInfo& b = d.Blocks[i];
    // Plain patches have no block header to show, so the block line and table are left out and
    // just the patches are listed. Patch numbers start again at 1 in each block.
    if (!d.Plain) {
      Line("Block " + std::to_string(i + 1) + ":",
           "offset " + Hex(b.Offset, 0) + ", length " + std::to_string(b.Length) + ", family " +
               std::to_string(b.Family) + ", revision " + Hex(b.Revision, 8) + ", " +
               std::to_string(b.PatchCount) + " patches");
      for (const omf::AmdCpuEntry& e : b.Table) {
        Line("  AmdCpuId:", Hex(e.AmdCpuId, 4) + " -> EquivalenceId " + Hex(e.EquivalenceId, 4));
      }
    }
    for (size_t k = 0; k < b.Patches.size(); ++k) {
      const omf::AmdPatchInfo& p = b.Patches[k];
      Line("  Patch " + std::to_string(k + 1) + ":",
           "offset " + Hex(p.Offset, 0) + ", date " + Hex(p.DateCode, 8) + ", id " +
               Hex(p.PatchId, 8) + ", EquivalenceId " + Hex(p.EquivalenceId, 4) + ", checksum " +
               Hex(p.Checksum, 8) + " (" + Status(p.ChecksumValid) + ")");
    }
  }
}

void Print(const std::string& path, const omf::MicrocodeDescription& d) {
  Line("File:", path);
  Line("Kind:", omf::MicrocodeKindName(d.Kind));
  Line("Length:", std::to_string(d.Length) + " bytes");
  switch (d.Kind) {
    case omf::MicrocodeKind::IntelUpdates: PrintIntel(d); break;
    case omf::MicrocodeKind::P6Entry:
      Line("Signature:", Hex(d.EntrySignature & kSignatureMask, 4));
      Line("Content:", std::to_string(d.EntryLength) + " bytes");
      Line("Byte sum:", Hex(d.EntrySum, 2) + (d.EntrySum == 0 ? " (ok)" : " (not zero)"));
      break;
    case omf::MicrocodeKind::AmdFamilyFile:
    case omf::MicrocodeKind::AmdAll: PrintAmd(d); break;
  }
  if (d.Problems.empty()) {
    Line("Utility:", "reads the file whole");
  } else {
    // Only the first problem carries the label; the others get an empty name, which the padding in
    // Line turns into an indent beneath it.
    for (size_t i = 0; i < d.Problems.size(); ++i) Line(i == 0 ? "Utility:" : "", d.Problems[i]);
  }
}

int CmdMicrocode(const std::vector<std::string>& args) {
  // The kind has to be the first argument: anything starting with "-" there is either a request
  // for help or an error, even if a kind follows.
  if (args.empty() || args[0].rfind('-', 0) == 0) {
    if (WantsHelp(args)) {
      PrintHelp();
      return kExitOk;
    }
    throw UsageError("microcode needs a KIND (omftool microcode --help)");
  }
  const Kind* kind = nullptr;
  for (const Kind& k : Kinds()) {
    if (args[0] == k.name) kind = &k;
  }
  if (kind == nullptr)
    throw UsageError("unknown kind '" + args[0] + "' (omftool microcode --help)");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Tested before Parse, which would otherwise complain about the missing output when only help
  // was wanted.
  if (WantsHelp(rest)) {
    PrintKindHelp(*kind);
    return kExitOk;
  }
  const Options a = Parse(*kind, rest);
  // The build runs to its end before WriteOutput is entered, so a bad input or option throws
  // before the output is touched.
  WriteOutput(a, kind->build(a));
  return kExitOk;
}

}  // namespace

// Main calls run_args, when it is set, with the raw arguments and skips its own help and option
// handling. That is why the option list is empty and the ordinary run function null: the options
// depend on the kind, which CmdMicrocode works out first.
Verb MicrocodeVerb() {
  return {"microcode",
          "microcode KIND [options] -o OUT",
          "build a microcode file of one kind (omftool microcode --help)",
          {},
          nullptr,
          0,
          CmdMicrocode};
}

// The kind comes from the name alone, before the file is read; an empty result tells the caller
// that the name is not a microcode file's. For a file that was described the result is kExitOk
// even when problems were found, as these are reported in the output and not by the exit code.
std::optional<int> MicrocodeInfo(const std::string& path, const std::string& name, bool json) {
  const std::optional<omf::MicrocodeKind> kind = omf::MicrocodeKindOfName(name);
  if (!kind) return std::nullopt;
  const omf::MicrocodeDescription d = omf::DescribeMicrocode(omf::ReadFile(path), *kind);
  if (json)
    std::printf("%s\n", Json(path, d).dump(2).c_str());
  else
    Print(path, d);
  return kExitOk;
}

}  // namespace omftool
