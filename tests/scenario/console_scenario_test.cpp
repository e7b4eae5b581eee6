// The console as the operator meets it: --screen is the whole screen they
// saw, a terminal shows the screen's colours and code page 437 as UTF-8,
// and --color and --charset choose otherwise.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "scenario/harness.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

// Runs the utility with different console options and looks for escape sequences and shade
// characters in what comes out. A run through a pipe is the reference: options that should change
// nothing must give exactly its bytes. The terminal case can't go through Bench::Run, so the last
// test starts the same command on a pseudo-terminal and reads the other end.
constexpr char kFile[] = "BIOS.OMF";
// Bright yellow (93) on cyan (46); the leading 0 clears earlier attributes first.
const std::string kWarningBar = "\x1B[0;93;46m     WARNING: !!!";
// Bright white (97) on red (41), reset before the line break. The digits come from the SectorFault
// in FailingUpdate: 0x01 and 0x0203 print as 01-0203.
const std::string kFailureStatus = "\x1B[0;97;41m ? Fail - Status: 01-0203 \x1B[0m\n";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The text rows of a --screen file.
std::vector<std::string> ScreenRows(const fs::path& file) {
  std::istringstream in(Slurp(file));
  std::vector<std::string> rows;
  // The row count is tested before reading, so reading stops after 25 rows; a shorter file gives
  // fewer, which the caller must check before indexing.
  for (std::string line; rows.size() < 25 && std::getline(in, line);) rows.push_back(line);
  return rows;
}

// A board whose sector 3 fails, and an update for it.
struct FailingUpdate {
  // Bench takes the fault at construction, so a lambda fills the config inside the initializer
  // list.
  FailingUpdate()
      : bench([] {
          vpc::BoardConfig c;
          c.sector_fail = vpc::SectorFault{3, 0x01, 0x0203};
          return c;
        }()) {
    bench.WriteDos(kFile, BuildUpdate(bench, {}));
  }
  Outcome Run(const std::vector<std::string>& options) {
    return bench.Run({kFile, "/Y"}, {}, options);
  }
  Bench bench;
};

TEST(Console, ScreenHoldsWhatDosWroteAndWhatWasTyped) {
  Bench bench;
  bench.WriteDos(kFile, BuildUpdate(bench, {}));
  const fs::path screen = bench.root() / "screen.txt";
  const Outcome o = bench.Run({kFile}, "n\n", {"--screen", screen.string()});
  EXPECT_EQ(o.status, 1) << o.out;
  const std::vector<std::string> rows = ScreenRows(screen);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], "Flash Memory Update Utility, V2.48");
  EXPECT_EQ(rows[1], "Copyright (C) Norvale Kestrel Systems");
  const auto prompt =
      std::find(rows.begin(), rows.end(), "Start reprogramming the flash memory (y/[n])? n");
  // Stops the test here if the prompt is missing, since the next line dereferences the iterator.
  ASSERT_NE(prompt, rows.end()) << Slurp(screen);
  EXPECT_EQ(*(prompt + 1), "- BREAK -");
}

// The rows a transcript fills on the screen when every line ends in CR LF:
// each line from column 0, wrapped at 80 columns, trailing blanks cut.
std::vector<std::string> RowsOf(const std::string& transcript) {
  std::vector<std::string> rows;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    for (size_t at = 0; at == 0 || at < line.size(); at += 80) {
      std::string row = line.substr(at, 80);
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    if (!line.empty() && line.size() % 80 == 0) rows.emplace_back();
  }
  return rows;
}

// A line feed alone only moves the cursor down on a DOS console, so a line
// that ended in LF alone would start the next one where it stopped.
struct PlainRun {
  const char* name;
  std::vector<std::string> args;
  bool archive_first;
};

void PrintTo(const PlainRun& run, std::ostream* os) { *os << run.name; }

class PlainLineEnds : public ::testing::TestWithParam<PlainRun> {};

TEST_P(PlainLineEnds, EveryLineStartsInColumnZero) {
  Bench bench;
  if (GetParam().archive_first) {
    ASSERT_EQ(bench.Run({"/ARCHIVE", "/Y"}).status, 0);
  }
  const fs::path screen = bench.root() / "screen.txt";
  const Outcome o = bench.Run(GetParam().args, {}, {"--screen", screen.string()});
  const std::vector<std::string> want = RowsOf(o.out + o.err);
  ASSERT_LT(want.size(), 25u) << o.out;
  const std::vector<std::string> rows = ScreenRows(screen);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + static_cast<long>(want.size())),
            want)
      << Slurp(screen);
}

INSTANTIATE_TEST_SUITE_P(Console, PlainLineEnds,
                         ::testing::Values(PlainRun{"Usage", {}, false},
                                           PlainRun{"Info", {"/INFO"}, false},
                                           PlainRun{"FileError", {"NOFILE.OMF"}, false},
                                           PlainRun{"QuestionUnderY", {"/ARCHIVE", "/Y"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Console, ColourShowsTheWarningBarsAndTheFailureStatus) {
  FailingUpdate f;
  const Outcome coloured = f.Run({"--color=always"});
  EXPECT_EQ(coloured.status, 1);
  EXPECT_TRUE(Has(coloured.out, kWarningBar)) << coloured.out;
  EXPECT_TRUE(Has(coloured.out, "Updating Sector 03" + kFailureStatus)) << coloured.out;
  // It leaves the terminal in its own colours.
  EXPECT_EQ(coloured.out.substr(coloured.out.rfind("\x1B["), 4), "\x1B[0m");

  // Without colour, asked for or by a pipe, the transcript is the DOS bytes.
  const Outcome piped = f.Run({});
  EXPECT_FALSE(Has(piped.out, "\x1B"));
  EXPECT_TRUE(Has(piped.out, "Updating Sector 03 ? Fail - Status: 01-0203 \n"));
  EXPECT_EQ(f.Run({"--color=never"}).out, piped.out);
  EXPECT_EQ(f.Run({"--color=auto"}).out, piped.out);
  // A later --color=never leaves no trace of the bare --color before it.
  EXPECT_EQ(f.Run({"--color", "--color=never"}).out, piped.out);
}

TEST(Console, CharsetChoosesHowTheLoadingBarComesOut) {
  FailingUpdate f;
  const Outcome piped = f.Run({});
  // Bytes B0 and B1 are the light and medium shades of code page 437, U+2591 and U+2592 in
  // Unicode.
  EXPECT_TRUE(Has(piped.out, "\xB0\xB1"));
  EXPECT_EQ(f.Run({"--charset=cp437"}).out, piped.out);
  const Outcome utf8 = f.Run({"--charset", "utf8"});
  EXPECT_FALSE(Has(utf8.out, "\xB0\xB1"));
  EXPECT_TRUE(Has(utf8.out, "\u2591\u2592"));
}

TEST(Console, WrongChoicesAreRefused) {
  Bench bench;
  for (const auto& [option, error] :
       {std::pair{"--color=red", "vpc: --color: \"red\" is not auto, always or never\n"},
        std::pair{"--charset=latin1", "vpc: --charset: \"latin1\" is not auto, utf8 or cp437\n"}}) {
    const Outcome o = bench.Run({"/INFO"}, {}, {option});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.substr(0, std::string(error).size()), error);
  }
}

// On a terminal, "auto" gives both: the colours and UTF-8.
TEST(Console, TerminalGetsColourAndUtf8) {
  FailingUpdate f;
  const auto command = MakeVpcCommand(f.bench.dos_dir(), {"--board", f.bench.board_dir().string()},
                                      "ROMSMITH.EXE", {kFile, "/Y"});
  std::vector<char*> argv;
  // The pointers refer to strings inside command, which must live until execv; the list must end
  // in a null pointer.
  for (const std::string& a : command->argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TERM", "xterm", 1);
    // The child leaves with _exit so that it never runs the rest of the test or the parent's
    // cleanup.
    if (::chdir(f.bench.dos_dir().c_str()) != 0) ::_exit(127);
    ::alarm(120);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buf[4096];
  // Reading goes on until the child's side closes, which read reports as 0 or an error. It comes
  // before waitpid because a child blocked on a full terminal buffer would never exit.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, n);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 1) << seen;
  EXPECT_TRUE(Has(seen, kWarningBar)) << seen;
  EXPECT_TRUE(Has(seen, "\u2591\u2592")) << seen;
}

}  // namespace
}  // namespace scenario
