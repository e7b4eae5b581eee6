// The program's C++ entry, called by start.S: the command line from the
// PSP, the program's path from the environment, then the utility.
#include "core/run.h"
#include "dos/dos_machine.h"
#include "driver/entry.h"

namespace {

constexpr uint16_t kPspEnvironment = 0x2C;
constexpr uint16_t kPspTail = 0x80;
constexpr int kMaxArgs = 64;

// The command line as DOS hands it over, split on blanks and tabs as a C
// start-up does; argument 0 is the program's path.
struct CommandLine {
  char path[80];
  char tail[128];
  char* argv[kMaxArgs + 1];
  int argc;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The path after the environment strings (DOS 3 and later): "NAME=VALUE"
// strings, an empty one, a word count, then the path.
void ReadProgramPath(machine::Machine& m, uint16_t environment, char* path, uint16_t capacity) {
  path[0] = 0;
  if (environment == 0) return;
  uint16_t at = 0;
  while (at < 0x7FF0 && !(m.FarRead8({environment, at}) == 0 &&
                          m.FarRead8({environment, static_cast<uint16_t>(at + 1)}) == 0))
    ++at;
  at = static_cast<uint16_t>(at + 4);  // the two zeros and the count
  uint16_t n = 0;
  for (; n + 1 < capacity; ++n) {
    const char c = static_cast<char>(m.FarRead8({environment, static_cast<uint16_t>(at + n)}));
    if (c == 0) break;
    path[n] = c;
  }
  path[n] = 0;
}

void ReadCommandLine(machine::Machine& m, uint16_t psp, CommandLine& line) {
  const uint16_t environment = static_cast<uint16_t>(m.FarRead8({psp, kPspEnvironment}) |
                                                     (m.FarRead8({psp, kPspEnvironment + 1}) << 8));
  ReadProgramPath(m, environment, line.path, sizeof line.path);
  uint8_t length = m.FarRead8({psp, kPspTail});
  if (length > 126) length = 126;
  uint16_t n = 0;
  for (; n < length; ++n) {
    const char c = static_cast<char>(m.FarRead8({psp, static_cast<uint16_t>(kPspTail + 1 + n)}));
    if (c == '\r') break;
    line.tail[n] = c;
  }
  line.tail[n] = 0;

  line.argc = 0;
  line.argv[line.argc++] = line.path;
  char* p = line.tail;
  while (line.argc < kMaxArgs) {
    while (IsBlank(*p)) ++p;
    if (*p == 0) break;
    line.argv[line.argc++] = p;
    while (*p != 0 && !IsBlank(*p)) ++p;
    if (*p != 0) *p++ = 0;
  }
  line.argv[line.argc] = nullptr;
}

}  // namespace

extern "C" [[noreturn]] void DosMain(uint16_t psp) {
  // One run per process; the run is far too large for the stack.
  static machine::MachineImpl impl;
  static machine::Machine machine(impl);
  static Run run(machine);
  static CommandLine line;
  ReadCommandLine(machine, psp, line);
  RomsmithMain(run, line.argc, line.argv);
}
