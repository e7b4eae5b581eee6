// The command line of omftool: option tables and their parsing, numbers and
// releases, the keys of a run, and the verb table that main.cpp dispatches.
// A verb lives in a file of its own and adds one line to that table.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/omf.h"

namespace omftool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// A wrong command line: exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  std::optional<std::string> Get(const std::string& name) const;
  std::string Require(const std::string& name) const;
  const std::vector<std::string>& All(const std::string& name) const;
};

const OptionDef* FindOption(const std::vector<OptionDef>& defs, const std::string& name);
// "-o" stands for "--output". Throws UsageError for anything not in `defs`
// and for a count of positional arguments other than positional_count.
Options ParseOptions(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
                     size_t positional_count);

std::vector<OptionDef> Join(std::initializer_list<std::vector<OptionDef>> parts);
std::vector<OptionDef> Without(std::vector<OptionDef> defs,
                               std::initializer_list<const char*> names);

// Decimal or 0x hexadecimal, from 0 to max.
uint64_t ParseNumber(const std::string& option, const std::string& text, uint64_t max);
template <typename T>
std::optional<T> Number(const Options& o, const std::string& name, uint64_t max = T(~T{0})) {
  auto v = o.Get(name);
  if (!v) return std::nullopt;
  return static_cast<T>(ParseNumber(name, *v, max));
}
// Up to 8 hexadecimal digits, as IdText carries a release.
uint32_t ParseRelease(const std::string& option, const std::string& text);
// The value of --name, refused when longer than `width` characters.
std::string CheckedText(const Options& o, const std::string& name, size_t width);

// --key and --key-text.
const std::vector<OptionDef>& KeyOptions();
// The utility's CurrentKey when the file is read: key 1, or --key, with a
// --key-text laid over its first bytes as /KEY( does.
omf::Key CurrentKey(const Options& o);

// -o OUT; "-" is standard output.
const OptionDef& OutputOption();
// Writes the verb's result to -o OUT (see lib/output_file.h).
void WriteOutput(const Options& o, std::span<const uint8_t> data);

// The name the utility would open FILE by: --name, else FILE's own name.
std::string UtilityName(const Options& o, const std::string& path);

// One verb of the command line. A verb either takes its parsed options
// (`run`, with `positional` file names) or its raw arguments (`run_args`,
// for verbs with a vocabulary of their own such as build).
struct Verb {
  const char* name;
  const char* synopsis;
  const char* summary;
  std::vector<OptionDef> options;
  int (*run)(const Options&) = nullptr;
  size_t positional = 1;
  int (*run_args)(const std::vector<std::string>&) = nullptr;
};

void PrintOptions(const std::vector<OptionDef>& defs);
bool WantsHelp(const std::vector<std::string>& args);

// The verbs, each in its own file.
Verb InfoVerb();
Verb VerifyVerb();
Verb BuildVerb();
Verb SealVerb();
Verb PackVerb();
Verb UnpackVerb();
Verb EncryptVerb();
Verb DecryptVerb();
Verb FlashVerb();
Verb ModulesVerb();
Verb MicrocodeVerb();

}  // namespace omftool
