#include "vpc/board_config.h"

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>

#include "formats/update_file.h"
#include "vpc/json_text.h"

namespace vpc {

// Adds the sizes in 32 bits, which cannot wrap for a parsed config because ParseSectors holds the
// total to 64 MB. An empty list gives 0.
uint32_t BoardConfig::FlashSize() const {
  return std::accumulate(sectors.begin(), sectors.end(), uint32_t{0});
}

// Adds the sizes of the sectors before this one: with sizes 0x10000, 0x2000 and 0x2000, sector 2
// starts at 0x12000. An index past the list gives the whole flash size, and a negative one gives
// 0.
uint32_t BoardConfig::SectorOffset(int sector) const {
  uint32_t offset = 0;
  for (int i = 0; i < sector && i < static_cast<int>(sectors.size()); ++i) offset += sectors[i];
  return offset;
}

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Also bounds the sector numbers of other knobs to 0 to 15 while they are read; CheckTogether then
// holds them to the real list.
constexpr uint32_t kMaxSectors = 16;
// Serves as both the smallest sector and the step between sizes.
constexpr uint32_t kSectorGranule = 0x1000;
// Applies to a single sector as well as to the sum of them.
constexpr uint32_t kMaxFlashSize = 64u << 20;
constexpr uint32_t kMaxDataArea = 1u << 20;
// The NVRAM image (header, data set, checksum byte) must fit the utility's
// configuration work area, or its archive could not be loaded back.
constexpr uint32_t kMaxNvramSize = kConfigAreaCapacity - kImageOverhead;
// Limits the positions in mp_disabled too, to 0 to 63.
constexpr size_t kMaxMpProcessors = 64;
constexpr size_t kMaxMakerText = 230;  // offset 25 plus the text fits the 8-bit length

// Thrown inside the parser only; ParseBoardConfig turns it into the message.
struct KnobError {
  // The path of the value, such as "sector_fail.status" or "sectors[3]", without the file name,
  // which the catch adds.
  std::string field;
  std::string reason;
};

// Marked noreturn so that functions such as Choice may end in a call to it without returning a
// value.
[[noreturn]] void Fail(const std::string& field, const std::string& reason) {
  throw KnobError{field, reason};
}

// `digits` is a minimum width, padded with zeros: 5 with 4 digits gives "0x0005", while 0x2000
// with 1 digit still gives "0x2000". With at most 8 digits the text fits the buffer easily.
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// A number, or a "0x..." string of hex digits.
uint32_t U32(const json& v, const std::string& field, uint64_t min = 0,
             uint64_t max = 0xFFFFFFFFu) {
  uint64_t value = 0;
  if (v.is_number_unsigned()) {
    value = v.get<uint64_t>();
  } else if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) Fail(field, "must not be negative");
    value = static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X') || s.size() > 2 + 16)
      Fail(field, "expected a number or a \"0x...\" hex string, got \"" + Excerpt(s) + "\"");
    for (size_t i = 2; i < s.size(); ++i) {
      const char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) Fail(field, "\"" + Excerpt(s) + "\" is not a hex number");
      value = value * 16 + static_cast<uint64_t>(d);
    }
  } else {
    Fail(field, std::string("expected a number or a \"0x...\" hex string, got ") + v.type_name());
  }
  if (value < min || value > max)
    Fail(field, std::to_string(value) + " is out of range (" + std::to_string(min) + " to " +
                    std::to_string(max) + ")");
  return static_cast<uint32_t>(value);
}

// Accepts JSON booleans only; 0, 1 and "true" are refused.
bool Bool(const json& v, const std::string& field) {
  if (!v.is_boolean()) Fail(field, std::string("expected true or false, got ") + v.type_name());
  return v.get<bool>();
}

std::string Text(const json& v, const std::string& field) {
  if (!v.is_string()) Fail(field, std::string("expected a string, got ") + v.type_name());
  return v.get<std::string>();
}

// Space to tilde, so bytes of non-ASCII UTF-8 text fail. An empty string passes, and a caller that
// needs a length checks it separately.
bool Printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// An explicit null becomes nullopt and so replaces the knob's default, unlike a key left out,
// which keeps it.
template <typename T, typename F>
std::optional<T> Optional(const json& v, F&& parse) {
  if (v.is_null()) return std::nullopt;
  return parse(v);
}

// An object whose members are all known; `parse` is called per member.
void Members(const json& v, const std::string& field, std::initializer_list<const char*> known,
             const std::function<void(const std::string&, const json&)>& parse) {
  if (!v.is_object()) Fail(field, std::string("expected an object or null, got ") + v.type_name());
  for (auto& [key, value] : v.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) Fail(field + "." + Excerpt(key), "unknown knob");
    parse(key, value);
  }
}

// One table of these serves both directions: Choice looks up by text, ChoiceText by value.
template <typename E>
struct Name {
  E value;
  const char* text;
};
constexpr Name<RecoverySwitch> kRecoveryNames[] = {
    {RecoverySwitch::kNormal, "normal"},
    {RecoverySwitch::kSet, "set"},
    {RecoverySwitch::kNotReported, "not_reported"},
};
constexpr Name<ApiHeaderState> kApiHeaderNames[] = {
    {ApiHeaderState::kPresent, "present"},
    {ApiHeaderState::kBadChecksum, "bad_checksum"},
    {ApiHeaderState::kAbsent, "absent"},
};

template <typename E, size_t N>
E Choice(const json& v, const std::string& field, const Name<E> (&names)[N]) {
  const std::string s = Text(v, field);
  std::string all;
  for (const auto& n : names) {
    if (s == n.text) return n.value;
    all += std::string(all.empty() ? "" : ", ") + "\"" + n.text + "\"";
  }
  Fail(field, "\"" + Excerpt(s) + "\" is not one of " + all);
}
template <typename E, size_t N>
const char* ChoiceText(E value, const Name<E> (&names)[N]) {
  for (const auto& n : names)
    if (n.value == value) return n.text;
  return names[0].text;
}

// Checks the form and simple ranges, not the length of the month: "02/31/99" passes.
bool ValidBiosDate(const std::string& s) {
  auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
  // The length is tested first, since the indexing here and below relies on exactly 8 characters.
  if (s.size() != 8 || s[2] != '/' || s[5] != '/') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7})
    if (!digit(i)) return false;
  const int month = (s[0] - '0') * 10 + (s[1] - '0');
  const int day = (s[3] - '0') * 10 + (s[4] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

template <typename T>
ojson OptionalJson(const std::optional<T>& v, const std::function<ojson(const T&)>& f) {
  return v ? f(*v) : ojson(nullptr);
}

// `parse` gets the key as its third argument, to name the field when it fails, and stores the
// result in the config itself. `dump` returns the JSON value for the same field.
struct Knob {
  const char* name;
  std::function<void(const json&, BoardConfig&, const std::string&)> parse;
  std::function<ojson(const BoardConfig&)> dump;
};

template <typename T>
using Field = T BoardConfig::*;

// --- One helper per kind of knob ------------------------------------------

Knob BoolKnob(const char* name, Field<bool> field) {
  // The lambdas copy the member pointer, so the knob stays usable after this function has
  // returned.
  return {name,
          [field](const json& v, BoardConfig& c, const std::string& f) { c.*field = Bool(v, f); },
          [field](const BoardConfig& c) { return ojson(c.*field); }};
}

// A number in [min, max], written back as a JSON number.
template <typename T>
Knob NumberKnob(const char* name, Field<T> field, uint32_t min, uint32_t max) {
  return {name,
          [=](const json& v, BoardConfig& c, const std::string& f) {
            // The cast is lossless only while [min, max] fits T, which whoever adds a knob must
            // see to.
            c.*field = static_cast<T>(U32(v, f, min, max));
          },
          [field](const BoardConfig& c) { return ojson(c.*field); }};
}

// A number in [min, max], written back as "0x..." with at least `digits` digits.
template <typename T>
Knob HexKnob(const char* name, Field<T> field, int digits, uint32_t min, uint32_t max) {
  return {name,
          [=](const json& v, BoardConfig& c, const std::string& f) {
            c.*field = static_cast<T>(U32(v, f, min, max));
          },
          [=](const BoardConfig& c) { return ojson(Hex(c.*field, digits)); }};
}

// A 32-bit value or null ("not reported"), written back as 8 hex digits.
Knob OptionalHexKnob(const char* name, Field<std::optional<uint32_t>> field) {
  return {name,
          [field](const json& v, BoardConfig& c, const std::string& f) {
            c.*field = Optional<uint32_t>(v, [&](const json& x) { return U32(x, f); });
          },
          [field](const BoardConfig& c) {
            const std::optional<uint32_t>& v = c.*field;
            // A default-constructed ojson is null, the form that Optional reads back as nullopt.
            return v ? ojson(Hex(*v, 8)) : ojson();
          }};
}

// A number in [min, max] or null.
template <typename T>
Knob OptionalNumberKnob(const char* name, Field<std::optional<T>> field, uint32_t min,
                        uint32_t max) {
  return {name,
          [=](const json& v, BoardConfig& c, const std::string& f) {
            // The range applies to a given number only; null skips it.
            c.*field =
                Optional<T>(v, [&](const json& x) { return static_cast<T>(U32(x, f, min, max)); });
          },
          [field](const BoardConfig& c) {
            const std::optional<T>& v = c.*field;
            return v ? ojson(*v) : ojson();
          }};
}

template <typename E, size_t N>
Knob ChoiceKnob(const char* name, Field<E> field, const Name<E> (&names)[N]) {
  // The table is captured by reference, so it must outlive the knobs. The tables used here have
  // static storage; a local array would leave the reference dangling.
  return {name,
          [field, &names](const json& v, BoardConfig& c, const std::string& f) {
            c.*field = Choice(v, f, names);
          },
          [field, &names](const BoardConfig& c) { return ojson(ChoiceText(c.*field, names)); }};
}

// A text that `valid` accepts; `expected` says what it must be.
Knob TextKnob(const char* name, Field<std::string> field, bool (*valid)(const std::string&),
              const char* expected) {
  return {name,
          [=](const json& v, BoardConfig& c, const std::string& f) {
            const std::string s = Text(v, f);
            if (!valid(s)) Fail(f, std::string(expected) + ", got \"" + Excerpt(s) + "\"");
            c.*field = s;
          },
          [field](const BoardConfig& c) { return ojson(c.*field); }};
}

// --- The knobs with a structure of their own --------------------------------

bool ValidCpuVendor(const std::string& s) { return s.size() == 12 && Printable(s); }

// Uses the parser that DefaultCmos in board.cpp later applies to the same text, so a clock
// accepted here can be read there too.
bool ValidClockText(const std::string& s) {
  ClockFields unused;
  return ParseClockText(s, unused);
}

// Builds a fresh block and replaces the old one whole; members the file leaves out come from
// IdentityBlock's defaults, not from an earlier value.
void ParseIdentityBlock(const json& v, BoardConfig& c, const std::string& f) {
  c.identity_block = Optional<IdentityBlock>(v, [&](const json& x) {
    IdentityBlock b;
    Members(x, f, {"type", "maker", "bad_checksum"}, [&](const std::string& k, const json& m) {
      const std::string mf = f + "." + k;
      if (k == "type") b.type = static_cast<uint8_t>(U32(m, mf, 0, 255));
      if (k == "maker") {
        b.maker = Text(m, mf);
        if (b.maker.size() > kMaxMakerText || !Printable(b.maker))
          Fail(mf, "must be at most " + std::to_string(kMaxMakerText) + " printable characters");
      }
      if (k == "bad_checksum") b.bad_checksum = Bool(m, mf);
    });
    return b;
  });
}
ojson DumpIdentityBlock(const BoardConfig& c) {
  return OptionalJson<IdentityBlock>(c.identity_block, [](const IdentityBlock& b) {
    ojson o;
    o["type"] = b.type;
    o["maker"] = b.maker;
    o["bad_checksum"] = b.bad_checksum;
    return o;
  });
}

// Null and an empty list stay distinct in the config, though CheckTogether counts zero processors
// for both.
void ParseMpProcessors(const json& v, BoardConfig& c, const std::string& f) {
  c.mp_processors = Optional<std::vector<uint32_t>>(v, [&](const json& x) {
    if (!x.is_array())
      Fail(f, std::string("expected a list of CPU signatures or null, got ") + x.type_name());
    if (x.size() > kMaxMpProcessors)
      Fail(f, "at most " + std::to_string(kMaxMpProcessors) + " processors");
    std::vector<uint32_t> list;
    for (size_t i = 0; i < x.size(); ++i)
      list.push_back(U32(x[i], f + "[" + std::to_string(i) + "]"));
    return list;
  });
}
void ParseMpDisabled(const json& v, BoardConfig& c, const std::string& f) {
  if (!v.is_array()) Fail(f, std::string("expected a list of positions, got ") + v.type_name());
  // The config starts out with defaults, so the list is emptied first; otherwise the file's
  // positions would be added to them.
  c.mp_disabled.clear();
  // Only the fixed limit can be checked here. The members arrive sorted by key, so mp_disabled is
  // read before mp_processors, and CheckTogether compares the two.
  for (size_t i = 0; i < v.size(); ++i)
    c.mp_disabled.push_back(U32(v[i], f + "[" + std::to_string(i) + "]", 0, kMaxMpProcessors - 1));
}
ojson DumpMpDisabled(const BoardConfig& c) {
  // Starts as an explicit array so that an empty list is written as [], not as null, which
  // ParseMpDisabled would refuse.
  ojson a = ojson::array();
  for (uint32_t i : c.mp_disabled) a.push_back(i);
  return a;
}
ojson DumpMpProcessors(const BoardConfig& c) {
  return OptionalJson<std::vector<uint32_t>>(c.mp_processors, [](const std::vector<uint32_t>& l) {
    ojson a = ojson::array();
    for (uint32_t s : l) a.push_back(Hex(s, 4));
    return a;
  });
}

void ParseZiRavaLock(const json& v, BoardConfig& c, const std::string& f) {
  c.zirava_lock = Optional<ZiRavaLock>(v, [&](const json& x) {
    ZiRavaLock z;
    Members(x, f, {"version", "state"}, [&](const std::string& k, const json& m) {
      // Both members are bytes, so one conversion serves them. Members has refused other names, so
      // a key that is not "version" must be "state".
      const auto b = static_cast<uint8_t>(U32(m, f + "." + k, 0, 255));
      (k == "version" ? z.version : z.state) = b;
    });
    return z;
  });
}
ojson DumpZiRavaLock(const BoardConfig& c) {
  return OptionalJson<ZiRavaLock>(c.zirava_lock, [](const ZiRavaLock& z) {
    ojson o;
    o["version"] = Hex(z.version, 2);
    o["state"] = z.state;
    return o;
  });
}

void ParseSectors(const json& v, BoardConfig& c, const std::string& f) {
  if (!v.is_array()) Fail(f, std::string("expected a list of sector sizes, got ") + v.type_name());
  if (v.empty() || v.size() > kMaxSectors)
    Fail(f, "must list 1 to " + std::to_string(kMaxSectors) + " sectors, got " +
                std::to_string(v.size()));
  std::vector<uint32_t> sizes;
  uint64_t total = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string sf = f + "[" + std::to_string(i) + "]";
    // The lower bound also rules out a sector of size zero.
    const uint32_t s = U32(v[i], sf, kSectorGranule, kMaxFlashSize);
    // 0x1800, for example, is above the minimum but leaves 0x800 over, so it is refused.
    if (s % kSectorGranule != 0) Fail(sf, Hex(s, 1) + " is not a multiple of 4 KB");
    total += s;
    sizes.push_back(s);
  }
  // Each sector may pass alone and the sum still be too large: two of 0x3000000 bytes (48 MB) make
  // 96 MB.
  if (total > kMaxFlashSize) Fail(f, "the flash may hold at most 64 MB");
  c.sectors = sizes;
}
ojson DumpSectors(const BoardConfig& c) {
  ojson a = ojson::array();
  for (uint32_t s : c.sectors) a.push_back(Hex(s, 1));
  return a;
}

void ParseZiRavaSettings(const json& v, BoardConfig& c, const std::string& f) {
  c.flash_zirava_settings = Optional<ZiRavaSettings>(v, [&](const json& x) {
    ZiRavaSettings z;
    Members(x, f, {"offset", "fill"}, [&](const std::string& k, const json& m) {
      // Any 32-bit offset is accepted for now; whether the block fits is known only once the
      // sectors are read, so CheckTogether decides.
      if (k == "offset") z.offset = U32(m, f + ".offset");
      if (k == "fill") z.fill = static_cast<uint8_t>(U32(m, f + ".fill", 0, 255));
    });
    return z;
  });
}
ojson DumpZiRavaSettings(const BoardConfig& c) {
  return OptionalJson<ZiRavaSettings>(c.flash_zirava_settings, [](const ZiRavaSettings& z) {
    ojson o;
    o["offset"] = Hex(z.offset, 1);
    o["fill"] = Hex(z.fill, 2);
    return o;
  });
}

void ParseSectorFail(const json& v, BoardConfig& c, const std::string& f) {
  c.sector_fail = Optional<SectorFault>(v, [&](const json& x) {
    SectorFault s;
    Members(x, f, {"sector", "status", "error"}, [&](const std::string& k, const json& m) {
      const std::string mf = f + "." + k;
      // Limited by the largest list allowed; CheckTogether compares it with the sectors this board
      // has.
      if (k == "sector") s.sector = static_cast<int>(U32(m, mf, 0, kMaxSectors - 1));
      // Starts at 1, so a status of 0 cannot be configured.
      if (k == "status") s.status = static_cast<uint8_t>(U32(m, mf, 1, 255));
      if (k == "error") s.error = static_cast<uint16_t>(U32(m, mf, 0, 0xFFFF));
    });
    return s;
  });
}
ojson DumpSectorFail(const BoardConfig& c) {
  return OptionalJson<SectorFault>(c.sector_fail, [](const SectorFault& s) {
    ojson o;
    o["sector"] = s.sector;
    o["status"] = Hex(s.status, 2);
    o["error"] = Hex(s.error, 4);
    return o;
  });
}

void ParseFixedClock(const json& v, BoardConfig& c, const std::string& f) {
  c.fixed_clock = Optional<std::string>(v, [&](const json& x) {
    std::string s = Text(x, f);
    if (!ValidClockText(s))
      Fail(f, "must be a time \"YYYY-MM-DDTHH:MM:SS\" (1980 to 2099), got \"" + Excerpt(s) + "\"");
    return s;
  });
}
ojson DumpFixedClock(const BoardConfig& c) {
  return c.fixed_clock ? ojson(*c.fixed_clock) : ojson();
}

// A file of the DOS folder: a plain 8.3 name, without drive or path.
bool ValidDosName(const std::string& s) {
  const size_t dot = s.find('.');
  const size_t base = dot == std::string::npos ? s.size() : dot;
  const size_t ext = dot == std::string::npos ? 0 : s.size() - dot - 1;
  if (base == 0 || base > 8 || ext > 3 || (dot != std::string::npos && ext == 0)) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (i == dot) continue;
    if (c <= 0x20 || c >= 0x7F) return false;
    for (const char* bad = "\"*+,./:;<=>?[\\]|"; *bad != 0; ++bad)
      if (c == static_cast<unsigned char>(*bad)) return false;
  }
  return true;
}

void ParseDisketteChange(const json& v, BoardConfig& c, const std::string& f) {
  c.diskette_change = Optional<DisketteChange>(v, [&](const json& x) {
    DisketteChange d;
    bool file = false, from = false;
    Members(x, f, {"open", "file", "from"}, [&](const std::string& k, const json& m) {
      const std::string mf = f + "." + k;
      if (k == "open") {
        d.open = static_cast<int>(U32(m, mf, 1, 1000000));
        return;
      }
      std::string name = Text(m, mf);
      if (!ValidDosName(name))
        Fail(mf, "must be a plain 8.3 file name (NAME.EXT), got \"" + Excerpt(name) + "\"");
      (k == "file" ? file : from) = true;
      (k == "file" ? d.file : d.from) = std::move(name);
    });
    if (!file || !from)
      Fail(f, "needs both \"file\" (the name) and \"from\" (the file whose bytes it gets)");
    return d;
  });
}
ojson DumpDisketteChange(const BoardConfig& c) {
  return OptionalJson<DisketteChange>(c.diskette_change, [](const DisketteChange& d) {
    ojson o;
    o["open"] = d.open;
    o["file"] = d.file;
    o["from"] = d.from;
    return o;
  });
}

// Every knob of board.json, in the order a new board.json lists them.
const std::vector<Knob>& Knobs() {
  static const std::vector<Knob> knobs = {
      OptionalHexKnob("board_id", &BoardConfig::board_id),
      ChoiceKnob("recovery", &BoardConfig::recovery, kRecoveryNames),
      OptionalHexKnob("bios_release", &BoardConfig::bios_release),
      OptionalHexKnob("release_limit", &BoardConfig::release_limit),
      BoolKnob("flash_protect", &BoardConfig::flash_protect),
      BoolKnob("int15_fails", &BoardConfig::int15_fails),
      BoolKnob("reset_cf9", &BoardConfig::reset_cf9),
      BoolKnob("reset_pci", &BoardConfig::reset_pci),
      BoolKnob("reset_kbc", &BoardConfig::reset_kbc),
      TextKnob("cpu_vendor", &BoardConfig::cpu_vendor, ValidCpuVendor,
               "must be 12 printable characters (GenuineIntel, AuthenticAMD, ...)"),
      NumberKnob("cpu_max_leaf", &BoardConfig::cpu_max_leaf, 1, 0xFFFF),
      HexKnob("cpu_leaf1_eax", &BoardConfig::cpu_leaf1_eax, 8, 0, 0xFFFFFFFFu),
      NumberKnob("cpu_platform_id", &BoardConfig::cpu_platform_id, 0, 7),
      BoolKnob("cpu_has_cpuid", &BoardConfig::cpu_has_cpuid),
      BoolKnob("v86_mode", &BoardConfig::v86_mode),
      OptionalNumberKnob("xms_used_kb", &BoardConfig::xms_used_kb, 0, 4096u * 1024),
      NumberKnob("ram_mb", &BoardConfig::ram_mb, 16, 4096),
      TextKnob("bios_date", &BoardConfig::bios_date, ValidBiosDate, "must be a date \"MM/DD/YY\""),
      {"identity_block", ParseIdentityBlock, DumpIdentityBlock},
      {"mp_processors", ParseMpProcessors, DumpMpProcessors},
      {"mp_disabled", ParseMpDisabled, DumpMpDisabled},
      {"zirava_lock", ParseZiRavaLock, DumpZiRavaLock},
      ChoiceKnob("api_header", &BoardConfig::api_header, kApiHeaderNames),
      HexKnob("api_flags", &BoardConfig::api_flags, 2, 0, 255),
      {"sectors", ParseSectors, DumpSectors},
      BoolKnob("api_nvram", &BoardConfig::api_nvram),
      BoolKnob("api_oem_data", &BoardConfig::api_oem_data),
      BoolKnob("api_sector_mask", &BoardConfig::api_sector_mask),
      HexKnob("nvram_size", &BoardConfig::nvram_size, 1, 0, kMaxNvramSize),
      HexKnob("oem_size", &BoardConfig::oem_size, 1, 0, kMaxDataArea),
      {"flash_zirava_settings", ParseZiRavaSettings, DumpZiRavaSettings},
      {"sector_fail", ParseSectorFail, DumpSectorFail},
      OptionalNumberKnob("sector_silent", &BoardConfig::sector_silent, 0, kMaxSectors - 1),
      OptionalNumberKnob("power_off_after_sector", &BoardConfig::power_off_after_sector, 0,
                         kMaxSectors - 1),
      OptionalNumberKnob("power_off_after_cmos_write", &BoardConfig::power_off_after_cmos_write, 1,
                         1000000),
      OptionalNumberKnob("power_off_after_programming", &BoardConfig::power_off_after_programming,
                         1, 1000000),
      BoolKnob("flash_read_fails", &BoardConfig::flash_read_fails),
      BoolKnob("oem_data_fails", &BoardConfig::oem_data_fails),
      OptionalNumberKnob("nvram_error", &BoardConfig::nvram_error, 1, 7),
      {"diskette_change", ParseDisketteChange, DumpDisketteChange},
      {"fixed_clock", ParseFixedClock, DumpFixedClock},
  };
  return knobs;
}

// Checks between knobs, once all are read.
void CheckTogether(const BoardConfig& c) {
  const int count = static_cast<int>(c.sectors.size());
  // An unset knob passes. With 4 sectors, 3 is the last number accepted and 4 fails.
  auto in_range = [&](const std::optional<int>& s, const std::string& field) {
    if (s && *s >= count)
      Fail(field, "sector " + std::to_string(*s) + " does not exist (the flash has " +
                      std::to_string(count) + " sectors)");
  };
  if (c.sector_fail) in_range(c.sector_fail->sector, "sector_fail.sector");
  in_range(c.sector_silent, "sector_silent");
  in_range(c.power_off_after_sector, "power_off_after_sector");
  // Without mp_processors the count is 0, so any position in mp_disabled is an error.
  const size_t processors = c.mp_processors ? c.mp_processors->size() : 0;
  for (size_t i = 0; i < c.mp_disabled.size(); ++i) {
    if (c.mp_disabled[i] >= processors)
      Fail("mp_disabled[" + std::to_string(i) + "]",
           "position " + std::to_string(c.mp_disabled[i]) + " names no entry of mp_processors");
  }
  // Added in 64 bits because an offset of 0xFFFFFFFF would wrap to 104 in 32 and pass. With a
  // flash of 0x40000 bytes the last offset accepted is 0x3FF97, where the 105 bytes end exactly at
  // the end of the flash.
  if (c.flash_zirava_settings && uint64_t{c.flash_zirava_settings->offset} + 105 > c.FlashSize())
    Fail("flash_zirava_settings.offset", "the settings block must lie inside the flash");
}

}  // namespace

// Leaves `out` untouched on failure; DefaultCmos ignores the result and relies on its preset date
// staying in place then.
bool ParseClockText(const std::string& s, ClockFields& out) {
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return false;
  // Reads exactly `n` digits at a fixed position, so signs, blanks and missing leading zeros fail.
  // `v` may hold a partial number after a failure.
  auto num = [&](size_t at, size_t n, int& v) {
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  // Filled in place of `out`, which is assigned only when every check has passed.
  ClockFields c;
  if (!num(0, 4, c.year) || !num(5, 2, c.month) || !num(8, 2, c.day) || !num(11, 2, c.hour) ||
      !num(14, 2, c.minute) || !num(17, 2, c.second))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup below, which uses month - 1 as its index.
  if (c.year < 1980 || c.year > 2099 || c.month < 1 || c.month > 12) return false;
  const bool leap = c.year % 4 == 0;  // 2000 is a leap year, 2100 is out of range
  // February 2028 gives 28 + 1 = 29 days, February 2027 gives 28.
  const int days = kDays[c.month - 1] + (c.month == 2 && leap ? 1 : 0);
  if (c.day < 1 || c.day > days || c.hour > 23 || c.minute > 59 || c.second > 59) return false;
  out = c;
  return true;
}

std::optional<BoardConfig> ParseBoardConfig(const std::string& json_text, std::string& error) {
  // The check first: it finds keys given twice, which the parser would take
  // silently, and says where the text goes wrong in the operator's terms.
  if (!CheckJsonText(json_text, error)) {
    error = "board.json: " + error;
    return std::nullopt;
  }
  json j;
  try {
    j = json::parse(json_text);
  } catch (const json::exception&) {
    error = "board.json: cannot be read as JSON";  // should the parser refuse what passed
    return std::nullopt;
  }
  if (!j.is_object()) {
    error = "board.json: must be a JSON object";
    return std::nullopt;
  }
  BoardConfig config;
  try {
    for (auto& [key, value] : j.items()) {
      const Knob* knob = nullptr;
      for (const Knob& k : Knobs())
        if (key == k.name) knob = &k;
      if (!knob) Fail(Excerpt(key), "unknown knob");
      knob->parse(value, config, key);
    }
    CheckTogether(config);
  } catch (const KnobError& e) {
    // Names and texts from the file may hold control characters.
    error = EscapeControls("board.json: " + e.field + ": " + e.reason);
    return std::nullopt;
  }
  return config;
}

// Lists every knob, with unset ones as null. The ordered JSON type keeps the order of the table,
// where plain json would sort the keys.
std::string BoardConfigToJson(const BoardConfig& config) {
  ojson o = ojson::object();
  for (const Knob& k : Knobs()) o[k.name] = k.dump(config);
  return o.dump(2) + "\n";
}

}  // namespace vpc
