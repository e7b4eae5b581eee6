// omftool's microcode files: the `microcode` verb (MicrocodeVerb, in the verb
// table of cli.h) builds them, and `info` describes one when the utility
// would read it as microcode.
#pragma once

#include <optional>
#include <string>

namespace omftool {

// When `name` is one the utility reads as microcode, prints the description
// of the file at `path` (as JSON with `json`) and returns the exit code;
// nullopt for any other name.
std::optional<int> MicrocodeInfo(const std::string& path, const std::string& name, bool json);

}  // namespace omftool
