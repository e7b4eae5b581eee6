#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "lib/output_file.h"

namespace omftool {

// A stored option has at least one value, because ParseOptions adds the value as soon as it makes
// the slot; back() relies on that. A flag yields an empty string, not nullopt.
std::optional<std::string> Options::Get(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second.back();
}

std::string Options::Require(const std::string& name) const {
  auto v = Get(name);
  if (!v) throw UsageError("--" + name + " is required");
  return *v;
}

// The static empty vector gives the reference something to refer to when the option is absent.
// Otherwise the reference points into this Options and lasts only as long as it does.
const std::vector<std::string>& Options::All(const std::string& name) const {
  static const std::vector<std::string> kNone;
  auto it = values.find(name);
  return it == values.end() ? kNone : it->second;
}

const OptionDef* FindOption(const std::vector<OptionDef>& defs, const std::string& name) {
  for (const OptionDef& s : defs) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

Options ParseOptions(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
                     size_t positional_count) {
  Options o;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (options_ended) {
      o.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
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

std::vector<OptionDef> Join(std::initializer_list<std::vector<OptionDef>> parts) {
  std::vector<OptionDef> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<OptionDef> Without(std::vector<OptionDef> defs,
                               std::initializer_list<const char*> names) {
  // The names are compared as std::string because == on two const char pointers would compare
  // addresses. defs is a copy, so the caller's list keeps its entries.
  std::erase_if(defs, [&](const OptionDef& s) {
    return std::any_of(names.begin(), names.end(),
                       [&](const char* n) { return std::string(n) == s.name; });
  });
  return defs;
}

// Reads decimal, or hexadecimal after 0x; a leading zero does not mean octal, so "010" is 10.
// Signs and blanks fail the digit test, which matters because stoull on its own would accept "-1".
uint64_t ParseNumber(const std::string& option, const std::string& text, uint64_t max) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Sixteen digits always fit in 64 bits, whether hexadecimal or decimal.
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

// Always hexadecimal, with or without 0x: "10" is 16 here but 10 in ParseNumber. The limit of 8
// digits keeps the value within 32 bits.
uint32_t ParseRelease(const std::string& option, const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    throw UsageError("--" + option + ": '" + text +
                     "' is not a release of up to 8 hexadecimal digits");
  }
  return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

// Text of exactly the full width is allowed. Shorter text is returned as it is, without padding.
std::string CheckedText(const Options& o, const std::string& name, size_t width) {
  std::string v = o.Require(name);
  if (v.size() > width) {
    throw UsageError("--" + name + ": '" + v + "' is longer than " + std::to_string(width) +
                     " characters");
  }
  return v;
}

const std::vector<OptionDef>& KeyOptions() {
  static const std::vector<OptionDef> kOptions = {
      {"key", "HEX", "CurrentKey as 16 hex digits (default: key 1 of the build)"},
      {"key-text", "TEXT", "lay TEXT over the key's first bytes, upper-cased, as /KEY( does"},
  };
  return kOptions;
}

// --key replaces the default key, and --key-text is then laid over the result, so the two can be
// combined. A parse error is rethrown as a UsageError to name the option.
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

// A static inside a function is made on first use, so a table in another source file can call this
// while its own globals are still being initialised.
const OptionDef& OutputOption() {
  static const OptionDef kOutput = {"output", "OUT",
                                    "the file to write (-o OUT); - is standard output"};
  return kOutput;
}

void WriteOutput(const Options& o, std::span<const uint8_t> data) {
  omf::WriteOutputFile(o.Require("output"), data);
}

// Without --name, only the last part of the path is used: "out/ROM.BIN" gives "ROM.BIN".
std::string UtilityName(const Options& o, const std::string& path) {
  if (auto name = o.Get("name")) return *name;
  return std::filesystem::path(path).filename().string();
}

void PrintOptions(const std::vector<OptionDef>& defs) {
  for (const OptionDef& s : defs) {
    // A flag has a null arg, which must not be appended to a string. A left column wider than 26
    // pushes the help text to the right and is not cut.
    std::string left = std::string("  --") + s.name + (s.arg ? std::string(" ") + s.arg : "");
    std::printf("%-26s %s\n", left.c_str(), s.help);
  }
}

bool WantsHelp(const std::vector<std::string>& args) {
  const auto options_end = std::find(args.begin(), args.end(), "--");
  return std::any_of(args.begin(), options_end,
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

}  // namespace omftool
