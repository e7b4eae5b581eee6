// omftool: builds, inspects, seals, packs and encrypts the utility's update
// files. One verb per job; options are checked per verb; the input is never
// changed, and an output appears only once the verb has succeeded.
//
// Exit codes: 0 success (verify: the utility accepts the file), 1 the job
// failed or the file is refused, 2 the command line is wrong.

#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.h"
#include "cli.h"

namespace omftool {
namespace {

// Every verb, in the order the help lists them.
const std::vector<Verb>& Verbs() {
  static const std::vector<Verb> verbs = {
      InfoVerb(),    BuildVerb(),  SealVerb(),  PackVerb(),    UnpackVerb(),    EncryptVerb(),
      DecryptVerb(), VerifyVerb(), FlashVerb(), ModulesVerb(), MicrocodeVerb(),
  };
  return verbs;
}

void PrintToolHelp(FILE* to = stdout) {
  std::fprintf(to,
               "Usage: omftool VERB [options]\n"
               "Builds and inspects the update files of the BIOS flash utility.\n\n"
               "verbs:\n");
  // At least two blanks between a synopsis and its summary, as help2man (and a
  // reader) tells them apart.
  for (const Verb& v : Verbs()) std::fprintf(to, "  %-31s  %s\n", v.synopsis, v.summary);
  std::fprintf(
      to,
      "\nomftool VERB --help shows a verb's options; omftool --version the version and\n"
      "the check values of the build's keys.\n"
      "Exit codes: 0 success, 1 the job failed or the file is refused, 2 bad command line.\n");
}

// The build's keys by their check values: an operator can tell which keys a
// build and its files carry without seeing a key.
void PrintVersion() {
  std::printf("omftool %s\n", settings::kVersion);
  std::printf("key 1 (and key 2) check value %s\n", omf::KeyCheckValue(omf::Key1()).c_str());
  std::printf("key 3 check value %s\n", omf::KeyCheckValue(omf::Key3()).c_str());
}

void PrintVerbHelp(const Verb& v) {
  std::printf("Usage: omftool %s\n%s\n\noptions:\n", v.synopsis, v.summary);
  PrintOptions(v.options);
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) {  // a usage error: the help goes where errors go
    PrintToolHelp(stderr);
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
  if (verb_name == "--version") {
    if (args.size() > 1) throw UsageError("--version takes no arguments");
    PrintVersion();
    return kExitOk;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const Verb& v : Verbs()) {
    if (verb_name != v.name) continue;
    if (v.run_args != nullptr) return v.run_args(rest);
    if (WantsHelp(rest)) {
      PrintVerbHelp(v);
      return kExitOk;
    }
    const Options o = ParseOptions(rest, v.options, v.positional);
    if (FindOption(v.options, "output") != nullptr) o.Require("output");
    return v.run(o);
  }
  throw UsageError("unknown verb '" + verb_name + "' (omftool --help)");
}

}  // namespace
}  // namespace omftool

int main(int argc, char** argv) {
  try {
    return omftool::Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const omftool::UsageError& e) {
    std::fprintf(stderr, "omftool: %s\n", e.what());
    return omftool::kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "omftool: %s\n", e.what());
    return omftool::kExitFailed;
  }
}
