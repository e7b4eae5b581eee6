#include "vpc/board_config.h"

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <numeric>
#include <set>

namespace vpc {

uint32_t BoardConfig::FlashSize() const {
  return std::accumulate(sectors.begin(), sectors.end(), uint32_t{0});
}

uint32_t BoardConfig::SectorOffset(int sector) const {
  uint32_t offset = 0;
  for (int i = 0; i < sector && i < static_cast<int>(sectors.size()); ++i) offset += sectors[i];
  return offset;
}

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr uint32_t kMaxSectors = 16;
constexpr uint32_t kSectorGranule = 0x1000;
constexpr uint32_t kMaxFlashSize = 64u << 20;
constexpr uint32_t kMaxDataArea = 1u << 20;
constexpr size_t kMaxMpProcessors = 64;
constexpr size_t kMaxMakerText = 230;  // offset 25 plus the text fits the 8-bit length

// Thrown inside the parser only; ParseBoardConfig turns it into the message.
struct KnobError {
  std::string field;
  std::string reason;
};

[[noreturn]] void Fail(const std::string& field, const std::string& reason) {
  throw KnobError{field, reason};
}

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
      Fail(field, "expected a number or a \"0x...\" hex string, got \"" + s + "\"");
    for (size_t i = 2; i < s.size(); ++i) {
      const char c = s[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) Fail(field, "\"" + s + "\" is not a hex number");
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

bool Bool(const json& v, const std::string& field) {
  if (!v.is_boolean()) Fail(field, std::string("expected true or false, got ") + v.type_name());
  return v.get<bool>();
}

std::string Text(const json& v, const std::string& field) {
  if (!v.is_string()) Fail(field, std::string("expected a string, got ") + v.type_name());
  return v.get<std::string>();
}

bool Printable(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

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
    if (!ok) Fail(field + "." + key, "unknown knob");
    parse(key, value);
  }
}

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
  Fail(field, "\"" + s + "\" is not one of " + all);
}
template <typename E, size_t N>
const char* ChoiceText(E value, const Name<E> (&names)[N]) {
  for (const auto& n : names)
    if (n.value == value) return n.text;
  return names[0].text;
}

bool ValidBiosDate(const std::string& s) {
  auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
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

struct Knob {
  const char* name;
  std::function<void(const json&, BoardConfig&, const std::string&)> parse;
  std::function<ojson(const BoardConfig&)> dump;
};

ojson HexOrNull(const std::optional<uint32_t>& v) { return v ? ojson(Hex(*v, 8)) : ojson(); }

const std::vector<Knob>& Knobs() {
  static const std::vector<Knob> knobs = {
      {"board_id",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.board_id = Optional<uint32_t>(v, [&](const json& x) { return U32(x, f); });
       },
       [](const BoardConfig& c) { return HexOrNull(c.board_id); }},
      {"recovery",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.recovery = Choice(v, f, kRecoveryNames);
       },
       [](const BoardConfig& c) { return ojson(ChoiceText(c.recovery, kRecoveryNames)); }},
      {"bios_release",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.bios_release = Optional<uint32_t>(v, [&](const json& x) { return U32(x, f); });
       },
       [](const BoardConfig& c) { return HexOrNull(c.bios_release); }},
      {"release_limit",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.release_limit = Optional<uint32_t>(v, [&](const json& x) { return U32(x, f); });
       },
       [](const BoardConfig& c) { return HexOrNull(c.release_limit); }},
      {"flash_protect",
       [](const json& v, BoardConfig& c, const std::string& f) { c.flash_protect = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.flash_protect); }},
      {"int15_fails",
       [](const json& v, BoardConfig& c, const std::string& f) { c.int15_fails = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.int15_fails); }},
      {"reset_cf9",
       [](const json& v, BoardConfig& c, const std::string& f) { c.reset_cf9 = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.reset_cf9); }},
      {"reset_pci",
       [](const json& v, BoardConfig& c, const std::string& f) { c.reset_pci = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.reset_pci); }},
      {"reset_kbc",
       [](const json& v, BoardConfig& c, const std::string& f) { c.reset_kbc = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.reset_kbc); }},
      {"cpu_vendor",
       [](const json& v, BoardConfig& c, const std::string& f) {
         const std::string s = Text(v, f);
         if (s.size() != 12 || !Printable(s))
           Fail(f, "must be 12 printable characters (GenuineIntel, AuthenticAMD, ...), got \"" + s +
                       "\"");
         c.cpu_vendor = s;
       },
       [](const BoardConfig& c) { return ojson(c.cpu_vendor); }},
      {"cpu_max_leaf",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.cpu_max_leaf = U32(v, f, 1, 0xFFFF);
       },
       [](const BoardConfig& c) { return ojson(c.cpu_max_leaf); }},
      {"cpu_leaf1_eax",
       [](const json& v, BoardConfig& c, const std::string& f) { c.cpu_leaf1_eax = U32(v, f); },
       [](const BoardConfig& c) { return ojson(Hex(c.cpu_leaf1_eax, 8)); }},
      {"cpu_platform_id",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.cpu_platform_id = static_cast<uint8_t>(U32(v, f, 0, 7));
       },
       [](const BoardConfig& c) { return ojson(c.cpu_platform_id); }},
      {"cpu_has_cpuid",
       [](const json& v, BoardConfig& c, const std::string& f) { c.cpu_has_cpuid = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.cpu_has_cpuid); }},
      {"v86_mode",
       [](const json& v, BoardConfig& c, const std::string& f) { c.v86_mode = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.v86_mode); }},
      {"ram_mb",
       [](const json& v, BoardConfig& c, const std::string& f) { c.ram_mb = U32(v, f, 16, 4096); },
       [](const BoardConfig& c) { return ojson(c.ram_mb); }},
      {"bios_date",
       [](const json& v, BoardConfig& c, const std::string& f) {
         const std::string s = Text(v, f);
         if (!ValidBiosDate(s)) Fail(f, "must be a date \"MM/DD/YY\", got \"" + s + "\"");
         c.bios_date = s;
       },
       [](const BoardConfig& c) { return ojson(c.bios_date); }},
      {"identity_block",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.identity_block = Optional<IdentityBlock>(v, [&](const json& x) {
           IdentityBlock b;
           Members(x, f, {"type", "maker", "bad_checksum"},
                   [&](const std::string& k, const json& m) {
                     const std::string mf = f + "." + k;
                     if (k == "type") b.type = static_cast<uint8_t>(U32(m, mf, 0, 255));
                     if (k == "maker") {
                       b.maker = Text(m, mf);
                       if (b.maker.size() > kMaxMakerText || !Printable(b.maker))
                         Fail(mf, "must be at most " + std::to_string(kMaxMakerText) +
                                      " printable characters");
                     }
                     if (k == "bad_checksum") b.bad_checksum = Bool(m, mf);
                   });
           return b;
         });
       },
       [](const BoardConfig& c) {
         return OptionalJson<IdentityBlock>(c.identity_block, [](const IdentityBlock& b) {
           ojson o;
           o["type"] = b.type;
           o["maker"] = b.maker;
           o["bad_checksum"] = b.bad_checksum;
           return o;
         });
       }},
      {"mp_processors",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.mp_processors = Optional<std::vector<uint32_t>>(v, [&](const json& x) {
           if (!x.is_array())
             Fail(f,
                  std::string("expected a list of CPU signatures or null, got ") + x.type_name());
           if (x.size() > kMaxMpProcessors)
             Fail(f, "at most " + std::to_string(kMaxMpProcessors) + " processors");
           std::vector<uint32_t> list;
           for (size_t i = 0; i < x.size(); ++i)
             list.push_back(U32(x[i], f + "[" + std::to_string(i) + "]"));
           return list;
         });
       },
       [](const BoardConfig& c) {
         return OptionalJson<std::vector<uint32_t>>(c.mp_processors,
                                                    [](const std::vector<uint32_t>& l) {
                                                      ojson a = ojson::array();
                                                      for (uint32_t s : l) a.push_back(Hex(s, 4));
                                                      return a;
                                                    });
       }},
      {"zirava_lock",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.zirava_lock = Optional<ZiRavaLock>(v, [&](const json& x) {
           ZiRavaLock z;
           Members(x, f, {"version", "state"}, [&](const std::string& k, const json& m) {
             const auto b = static_cast<uint8_t>(U32(m, f + "." + k, 0, 255));
             (k == "version" ? z.version : z.state) = b;
           });
           return z;
         });
       },
       [](const BoardConfig& c) {
         return OptionalJson<ZiRavaLock>(c.zirava_lock, [](const ZiRavaLock& z) {
           ojson o;
           o["version"] = Hex(z.version, 2);
           o["state"] = z.state;
           return o;
         });
       }},
      {"api_header",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.api_header = Choice(v, f, kApiHeaderNames);
       },
       [](const BoardConfig& c) { return ojson(ChoiceText(c.api_header, kApiHeaderNames)); }},
      {"api_flags",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.api_flags = static_cast<uint8_t>(U32(v, f, 0, 255));
       },
       [](const BoardConfig& c) { return ojson(Hex(c.api_flags, 2)); }},
      {"sectors",
       [](const json& v, BoardConfig& c, const std::string& f) {
         if (!v.is_array())
           Fail(f, std::string("expected a list of sector sizes, got ") + v.type_name());
         if (v.empty() || v.size() > kMaxSectors)
           Fail(f, "must list 1 to " + std::to_string(kMaxSectors) + " sectors, got " +
                       std::to_string(v.size()));
         std::vector<uint32_t> sizes;
         uint64_t total = 0;
         for (size_t i = 0; i < v.size(); ++i) {
           const std::string sf = f + "[" + std::to_string(i) + "]";
           const uint32_t s = U32(v[i], sf, kSectorGranule, kMaxFlashSize);
           if (s % kSectorGranule != 0) Fail(sf, Hex(s, 1) + " is not a multiple of 4 KB");
           total += s;
           sizes.push_back(s);
         }
         if (total > kMaxFlashSize) Fail(f, "the flash may hold at most 64 MB");
         c.sectors = sizes;
       },
       [](const BoardConfig& c) {
         ojson a = ojson::array();
         for (uint32_t s : c.sectors) a.push_back(Hex(s, 1));
         return a;
       }},
      {"api_nvram",
       [](const json& v, BoardConfig& c, const std::string& f) { c.api_nvram = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.api_nvram); }},
      {"api_oem_data",
       [](const json& v, BoardConfig& c, const std::string& f) { c.api_oem_data = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.api_oem_data); }},
      {"api_sector_mask",
       [](const json& v, BoardConfig& c, const std::string& f) { c.api_sector_mask = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.api_sector_mask); }},
      {"nvram_size",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.nvram_size = U32(v, f, 0, kMaxDataArea);
       },
       [](const BoardConfig& c) { return ojson(Hex(c.nvram_size, 1)); }},
      {"oem_size",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.oem_size = U32(v, f, 0, kMaxDataArea);
       },
       [](const BoardConfig& c) { return ojson(Hex(c.oem_size, 1)); }},
      {"flash_zirava_settings",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.flash_zirava_settings = Optional<ZiRavaSettings>(v, [&](const json& x) {
           ZiRavaSettings z;
           Members(x, f, {"offset", "fill"}, [&](const std::string& k, const json& m) {
             if (k == "offset") z.offset = U32(m, f + ".offset");
             if (k == "fill") z.fill = static_cast<uint8_t>(U32(m, f + ".fill", 0, 255));
           });
           return z;
         });
       },
       [](const BoardConfig& c) {
         return OptionalJson<ZiRavaSettings>(c.flash_zirava_settings, [](const ZiRavaSettings& z) {
           ojson o;
           o["offset"] = Hex(z.offset, 1);
           o["fill"] = Hex(z.fill, 2);
           return o;
         });
       }},
      {"sector_fail",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.sector_fail = Optional<SectorFault>(v, [&](const json& x) {
           SectorFault s;
           Members(x, f, {"sector", "status", "error"}, [&](const std::string& k, const json& m) {
             const std::string mf = f + "." + k;
             if (k == "sector") s.sector = static_cast<int>(U32(m, mf, 0, kMaxSectors - 1));
             if (k == "status") s.status = static_cast<uint8_t>(U32(m, mf, 1, 255));
             if (k == "error") s.error = static_cast<uint16_t>(U32(m, mf, 0, 0xFFFF));
           });
           return s;
         });
       },
       [](const BoardConfig& c) {
         return OptionalJson<SectorFault>(c.sector_fail, [](const SectorFault& s) {
           ojson o;
           o["sector"] = s.sector;
           o["status"] = Hex(s.status, 2);
           o["error"] = Hex(s.error, 4);
           return o;
         });
       }},
      {"sector_silent",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.sector_silent = Optional<int>(
             v, [&](const json& x) { return static_cast<int>(U32(x, f, 0, kMaxSectors - 1)); });
       },
       [](const BoardConfig& c) { return c.sector_silent ? ojson(*c.sector_silent) : ojson(); }},
      {"power_off_after_sector",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.power_off_after_sector = Optional<int>(
             v, [&](const json& x) { return static_cast<int>(U32(x, f, 0, kMaxSectors - 1)); });
       },
       [](const BoardConfig& c) {
         return c.power_off_after_sector ? ojson(*c.power_off_after_sector) : ojson();
       }},
      {"flash_read_fails",
       [](const json& v, BoardConfig& c, const std::string& f) { c.flash_read_fails = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.flash_read_fails); }},
      {"oem_data_fails",
       [](const json& v, BoardConfig& c, const std::string& f) { c.oem_data_fails = Bool(v, f); },
       [](const BoardConfig& c) { return ojson(c.oem_data_fails); }},
      {"nvram_error",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.nvram_error = Optional<uint8_t>(
             v, [&](const json& x) { return static_cast<uint8_t>(U32(x, f, 1, 7)); });
       },
       [](const BoardConfig& c) { return c.nvram_error ? ojson(*c.nvram_error) : ojson(); }},
      {"fixed_clock",
       [](const json& v, BoardConfig& c, const std::string& f) {
         c.fixed_clock = Optional<std::string>(v, [&](const json& x) {
           const std::string s = Text(x, f);
           ClockFields unused;
           if (!ParseClockText(s, unused))
             Fail(f, "must be a time \"YYYY-MM-DDTHH:MM:SS\" (1980 to 2099), got \"" + s + "\"");
           return s;
         });
       },
       [](const BoardConfig& c) { return c.fixed_clock ? ojson(*c.fixed_clock) : ojson(); }},
  };
  return knobs;
}

// Checks between knobs, once all are read.
void CheckTogether(const BoardConfig& c) {
  const int count = static_cast<int>(c.sectors.size());
  auto in_range = [&](const std::optional<int>& s, const std::string& field) {
    if (s && *s >= count)
      Fail(field, "sector " + std::to_string(*s) + " does not exist (the flash has " +
                      std::to_string(count) + " sectors)");
  };
  if (c.sector_fail) in_range(c.sector_fail->sector, "sector_fail.sector");
  in_range(c.sector_silent, "sector_silent");
  in_range(c.power_off_after_sector, "power_off_after_sector");
  if (c.flash_zirava_settings && uint64_t{c.flash_zirava_settings->offset} + 105 > c.FlashSize())
    Fail("flash_zirava_settings.offset", "the settings block must lie inside the flash");
}

}  // namespace

bool ParseClockText(const std::string& s, ClockFields& out) {
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return false;
  auto num = [&](size_t at, size_t n, int& v) {
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  ClockFields c;
  if (!num(0, 4, c.year) || !num(5, 2, c.month) || !num(8, 2, c.day) || !num(11, 2, c.hour) ||
      !num(14, 2, c.minute) || !num(17, 2, c.second))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (c.year < 1980 || c.year > 2099 || c.month < 1 || c.month > 12) return false;
  const bool leap = c.year % 4 == 0;  // 2000 is a leap year, 2100 is out of range
  const int days = kDays[c.month - 1] + (c.month == 2 && leap ? 1 : 0);
  if (c.day < 1 || c.day > days || c.hour > 23 || c.minute > 59 || c.second > 59) return false;
  out = c;
  return true;
}

std::optional<BoardConfig> ParseBoardConfig(const std::string& json_text, std::string& error) {
  json j;
  try {
    j = json::parse(json_text);
  } catch (const json::exception& e) {
    // A number too large to hold is an out_of_range error, not a parse error.
    error = std::string("board.json: not valid JSON: ") + e.what();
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
      if (!knob) Fail(key, "unknown knob");
      knob->parse(value, config, key);
    }
    CheckTogether(config);
  } catch (const KnobError& e) {
    error = "board.json: " + e.field + ": " + e.reason;
    return std::nullopt;
  }
  return config;
}

std::string BoardConfigToJson(const BoardConfig& config) {
  ojson o = ojson::object();
  for (const Knob& k : Knobs()) o[k.name] = k.dump(config);
  return o.dump(2) + "\n";
}

}  // namespace vpc
