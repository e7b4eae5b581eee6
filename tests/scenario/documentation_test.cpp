// The commands and transcripts the documents show, run as they stand: a
// document that no longer says what the tools do fails here.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scenario/harness.h"
#include "support/png_read.h"
#include "support/vpc_process.h"

namespace scenario {
namespace {

namespace fs = std::filesystem;

std::string ReadDocument(const char* name) {
  std::ifstream in(fs::path(ROMSMITH_SOURCE_DIR) / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The body of the first fenced block after the line `anchor` (a heading or
// any line of text), with the fence's info string `info` ("sh", or "" for a
// plain block).
std::string BlockAfter(const std::string& doc, const std::string& anchor, const std::string& info) {
  const size_t at = doc.find(anchor);
  if (at == std::string::npos) return {};
  const std::string fence = "```" + info + "\n";
  size_t start = doc.find(fence, at);
  // A plain fence must not be the opening of a block with an info string.
  while (info.empty() && start != std::string::npos && doc.compare(start - 1, 1, "\n") != 0)
    start = doc.find(fence, start + 1);
  if (start == std::string::npos) return {};
  start += fence.size();
  const size_t end = doc.find("```\n", start);
  return end == std::string::npos ? std::string() : doc.substr(start, end - start);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The shades of the loading bar as the documents show them (UTF-8) and as
// the utility writes them (code page 437) on anything but a terminal.
std::string AsDosBytes(std::string text) {
  for (const auto& [utf8, dos] : {std::pair{"░", "\xB0"}, std::pair{"▒", "\xB1"}}) {
    for (size_t at; (at = text.find(utf8)) != std::string::npos;)
      text.replace(at, std::string(utf8).size(), dos);
  }
  return text;
}

std::string WithoutTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One documented line against one line printed, trailing blanks aside (the
// colour window pads its lines). "A … B" stands for a line that begins with
// A and ends with B.
bool LineMatches(const std::string& documented, const std::string& printed) {
  const std::string doc = WithoutTrailingBlanks(documented);
  const std::string actual = WithoutTrailingBlanks(printed);
  const std::string ellipsis = "…";
  const size_t at = doc.find(ellipsis);
  if (at == std::string::npos) return doc == actual;
  std::string head = doc.substr(0, at), tail = doc.substr(at + ellipsis.size());
  if (!head.empty() && head.back() == ' ') head.pop_back();
  if (!tail.empty() && tail.front() == ' ') tail.erase(0, 1);
  return actual.size() >= head.size() + tail.size() && actual.compare(0, head.size(), head) == 0 &&
         actual.compare(actual.size() - tail.size(), tail.size(), tail) == 0;
}

// The documented lines against the printed ones from `a` on; a line that is
// only "…" stands for any number of lines.
bool LinesMatch(const std::vector<std::string>& doc, size_t d, const std::vector<std::string>& out,
                size_t a) {
  if (d == doc.size()) return a == out.size();
  if (doc[d] == "…") {
    for (size_t skip = a; skip <= out.size(); ++skip) {
      if (LinesMatch(doc, d + 1, out, skip)) return true;
    }
    return false;
  }
  return a < out.size() && LineMatches(doc[d], out[a]) && LinesMatch(doc, d + 1, out, a + 1);
}

// Where a transcript first differs, for the failure message.
std::string FirstDifference(const std::vector<std::string>& doc,
                            const std::vector<std::string>& out) {
  size_t d = 0, a = 0;
  while (d < doc.size() && a < out.size()) {
    if (doc[d] == "…")
      return "matching stopped at an elision; next documented line: " +
             (d + 1 < doc.size() ? doc[d + 1] : std::string("(end)"));
    if (!LineMatches(doc[d], out[a]))
      return "documented line " + std::to_string(d + 1) + ": [" + doc[d] + "]\nprinted: [" +
             out[a] + "]";
    ++d, ++a;
  }
  return d < doc.size() ? "missing: [" + doc[d] + "]" : "extra: [" + out[a] + "]";
}

// What the last run of the utility printed: from its last banner on.
std::vector<std::string> LastRun(const std::string& out) {
  const size_t at = out.rfind("Flash Memory Update Utility");
  return SplitLines(at == std::string::npos ? out : out.substr(at));
}

// The pictures the documents show are the screens of the documented runs:
// each run's picture must match the one checked in, pixel for pixel. With
// ROMSMITH_UPDATE_PICTURES=1 the runs write them into docs/images instead.
void ExpectDocumentedPicture(const fs::path& drawn, const std::string& name) {
  const fs::path shown = fs::path(ROMSMITH_SOURCE_DIR) / "docs" / "images" / name;
  if (const char* update = std::getenv("ROMSMITH_UPDATE_PICTURES"); update && *update == '1') {
    fs::copy_file(drawn, shown, fs::copy_options::overwrite_existing);
    return;
  }
  test::RgbPicture run, doc;
  std::string error;
  ASSERT_TRUE(test::ReadPng(drawn.string(), run, error)) << error;
  ASSERT_TRUE(test::ReadPng(shown.string(), doc, error)) << shown << ": " << error;
  EXPECT_TRUE(run == doc) << shown << " is not the screen of the run it shows (rerun with "
                          << "ROMSMITH_UPDATE_PICTURES=1 to draw it again)";
}

class Documented : public ::testing::Test {
 protected:
  Documented() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("romsmith-doc-" + std::to_string(rd()));
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(VPC_BINARY, dir_ / "bin" / "vpc");
    fs::create_symlink(OMFTOOL_BINARY, dir_ / "bin" / "omftool");
    // The README's "../build" from a folder of its own.
    fs::create_directories(dir_ / "work");
    fs::create_symlink(dir_ / "bin", dir_ / "work" / "build");
  }
  ~Documented() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    SCENARIO_BUILT_IN_ONLY("the documents show the built-in utility's commands");
  }

  // Runs a documented shell block in the work folder, with the tools on PATH.
  test::ProcessResult Shell(const std::string& block, const std::string& answers = {}) {
    const std::string script = "PATH=" + (dir_ / "bin").string() + ":$PATH\nset -e\n" + block;
    return test::RunProcess("/bin/sh", {"-c", script}, (dir_ / "work").string(), answers);
  }

  fs::path dir_;
};

TEST_F(Documented, OperatorGuideUpdate) {
  const std::string doc = ReadDocument("docs/operator.md");
  std::string block = BlockAfter(doc, "## Building an update and running it", "sh");
  ASSERT_FALSE(block.empty());
  const test::ProcessResult r = Shell(block, "y\ny\n");
  EXPECT_EQ(r.status, 240) << r.out << r.err;
  EXPECT_EQ(
      test::PictureDiffersFromScreen(dir_ / "work" / "screen.png", dir_ / "work" / "screen.txt"),
      "");
  ExpectDocumentedPicture(dir_ / "work" / "screen.png", "main-job.png");

  // The transcript as a terminal shows it: the operator's typed answer and
  // its line break stand behind each question; standard output has neither.
  std::string transcript = BlockAfter(doc, "The transcript (", "");
  ASSERT_FALSE(transcript.empty());
  for (size_t at; (at = transcript.find("(y/[n])? y\n\n")) != std::string::npos;)
    transcript.replace(at, 12, "(y/[n])? \n");
  const std::vector<std::string> doc_lines = SplitLines(AsDosBytes(transcript));
  const std::vector<std::string> out = LastRun(r.out);
  EXPECT_TRUE(LinesMatch(doc_lines, 0, out, 0)) << FirstDifference(doc_lines, out);
}

// The README's main job is the operator guide's update with the answers
// piped in: the same transcript without the echo.
TEST_F(Documented, ReadmeMainJobTranscript) {
  const std::string readme = ReadDocument("README.md");
  const std::string transcript = BlockAfter(readme, "The operator sees", "");
  ASSERT_FALSE(transcript.empty());
  const std::string guide = ReadDocument("docs/operator.md");
  const test::ProcessResult r =
      Shell(BlockAfter(guide, "## Building an update and running it", "sh"), "y\ny\n");
  EXPECT_EQ(r.status, 240) << r.err;
  const std::vector<std::string> doc_lines = SplitLines(AsDosBytes(transcript));
  const std::vector<std::string> out = LastRun(r.out);
  EXPECT_TRUE(LinesMatch(doc_lines, 0, out, 0)) << FirstDifference(doc_lines, out);
}

TEST_F(Documented, ReadmeBoardOfYourOwn) {
  const std::string readme = ReadDocument("README.md");
  std::string block = BlockAfter(readme, "## Running it on a board of your own", "sh");
  ASSERT_FALSE(block.empty());
  // The build is this test's own.
  block = block.substr(block.find('\n') + 1);
  const test::ProcessResult r = Shell(block);
  EXPECT_EQ(r.status, 240) << r.out << r.err;
  const fs::path run = dir_ / "work" / "myboard-run";
  EXPECT_TRUE(fs::exists(run / "SAVED.OMF"));
  std::ifstream json(run / "board" / "board.json");
  const std::string board((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  EXPECT_NE(board.find("\"bios_release\": \"0x41170A00\""), std::string::npos) << board;
}

// Saving the setup configuration and writing it back, with both transcripts.
TEST_F(Documented, OperatorGuideConfiguration) {
  const std::string doc = ReadDocument("docs/operator.md");
  const std::string block =
      BlockAfter(doc, "## Saving and restoring the setup configuration", "sh");
  ASSERT_FALSE(block.empty());
  const test::ProcessResult r = Shell(block);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const size_t second = r.out.rfind("Flash Memory Update Utility");
  const std::vector<std::string> saving = LastRun(r.out.substr(0, second));
  const std::vector<std::string> writing = LastRun(r.out);
  for (const auto& [anchor, out] :
       {std::pair{"Saving shows", saving}, std::pair{"and writing it back (the date", writing}}) {
    SCOPED_TRACE(anchor);
    const std::string transcript = BlockAfter(doc, anchor, "");
    ASSERT_FALSE(transcript.empty());
    std::vector<std::string> doc_lines = SplitLines(AsDosBytes(transcript));
    // The date and time of the archive are the moment it was saved.
    for (std::string& line : doc_lines) {
      if (line.starts_with("12/21/26 ")) line = "… " + line.substr(line.rfind(' ') + 1);
    }
    EXPECT_TRUE(LinesMatch(doc_lines, 0, out, 0)) << FirstDifference(doc_lines, out);
  }
}

// The session of docs/omftool.md: each "$ " command (with the lines that a
// trailing backslash continues it on) run in a folder where the archive of
// the operator guide has created the board, printing the lines below it.
TEST_F(Documented, OmftoolSession) {
  const std::string doc = ReadDocument("docs/omftool.md");
  const std::vector<std::string> lines = SplitLines(BlockAfter(doc, "### A session", ""));
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(Shell("vpc ROMSMITH.EXE /ARCHIVE NOW.OMF").status, 0);
  for (size_t i = 0; i < lines.size();) {
    ASSERT_TRUE(lines[i].starts_with("$ ")) << lines[i];
    std::string command = lines[i++].substr(2);
    while (command.ends_with("\\") && i < lines.size()) {
      command.pop_back();
      command += lines[i++];
    }
    std::vector<std::string> expected;
    while (i < lines.size() && !lines[i].starts_with("$ ")) expected.push_back(lines[i++]);
    SCOPED_TRACE(command);
    const test::ProcessResult r = Shell(command);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = SplitLines(r.out);
    EXPECT_TRUE(LinesMatch(expected, 0, out, 0)) << FirstDifference(expected, out);
  }
}

// A fresh default board's report, and its exit code: the flash size in Mbit.
TEST_F(Documented, ReadmeSystemInformation) {
  const std::string readme = ReadDocument("README.md");
  const std::string block = BlockAfter(readme, "## System information", "sh");
  ASSERT_FALSE(block.empty());
  const test::ProcessResult r = Shell(block);
  EXPECT_EQ(r.status, 8) << r.out << r.err;
  const std::vector<std::string> doc_lines = SplitLines(BlockAfter(readme, "The report (", ""));
  const std::vector<std::string> out = LastRun(r.out);
  EXPECT_TRUE(LinesMatch(doc_lines, 0, out, 0)) << FirstDifference(doc_lines, out);
}

TEST_F(Documented, OperatorGuideMicrocode) {
  const std::string doc = ReadDocument("docs/operator.md");
  const std::string block = BlockAfter(doc, "## Microcode: /P6", "sh");
  ASSERT_FALSE(block.empty());
  const test::ProcessResult r = Shell(block, "y\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string transcript = BlockAfter(doc, "The transcript of `/P6`", "");
  for (size_t at; (at = transcript.find("(y/[n])? y\n\n")) != std::string::npos;)
    transcript.replace(at, 12, "(y/[n])? \n");
  const std::vector<std::string> doc_lines = SplitLines(transcript);
  const std::vector<std::string> out = LastRun(r.out);
  EXPECT_TRUE(LinesMatch(doc_lines, 0, out, 0)) << FirstDifference(doc_lines, out);
  EXPECT_NE(r.out.find("intel-updates"), std::string::npos) << r.out;
}

// Every job of the operator guide's "Every job, one by one": its command
// block, run after the part's own preparation in a folder of its own, ends
// with the status the guide gives and prints the transcript below the block.
struct Job {
  const char* heading;
  int status;
  const char* picture = nullptr;  // the screen the guide shows
};

class DocumentedJob : public Documented, public ::testing::WithParamInterface<Job> {};

TEST_P(DocumentedJob, RunsAsTheGuideSays) {
  const Job& job = GetParam();
  const std::string doc = ReadDocument("docs/operator.md");
  const std::string prelude = BlockAfter(doc, "## Every job, one by one", "sh");
  ASSERT_FALSE(prelude.empty());
  const test::ProcessResult prepared = Shell(prelude);
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;

  const size_t at = doc.find(std::string("\n") + job.heading + "\n");
  ASSERT_NE(at, std::string::npos) << job.heading;
  const std::string section = doc.substr(at, doc.find("\n### ", at + 1) - at);
  const std::string block = BlockAfter(section, job.heading, "sh");
  ASSERT_FALSE(block.empty());
  // Every line of the block runs (an earlier run may end in a restart); the
  // last one's status is the job's.
  const std::string script = "PATH=" + (dir_ / "bin").string() + ":$PATH\n" + block;
  const test::ProcessResult r =
      test::RunProcess("/bin/sh", {"-c", script}, (dir_ / "work").string(), "");
  EXPECT_EQ(r.status, job.status) << r.out << r.err;

  const size_t after_block = section.find("```\n", section.find("```sh\n") + 6) + 4;
  const std::string transcript = BlockAfter(section.substr(after_block), "", "");
  ASSERT_FALSE(transcript.empty());
  const std::vector<std::string> doc_lines = SplitLines(AsDosBytes(transcript));
  const std::vector<std::string> out = LastRun(r.out);
  EXPECT_TRUE(LinesMatch(doc_lines, 0, out, 0)) << FirstDifference(doc_lines, out);
  if (job.picture) ExpectDocumentedPicture(dir_ / "work" / job.picture, job.picture);
}

INSTANTIATE_TEST_SUITE_P(
    OperatorGuide, DocumentedJob,
    ::testing::Values(Job{"### /AUTO, /NAUTO and /BAUTO: the file named after the board", 240},
                      Job{"### /U: only an older BIOS is replaced", 0},
                      Job{"### /BEEP: an alarm when there is nothing to do", 243},
                      Job{"### /MODULE(X,YY): one module of the installed BIOS", 240},
                      Job{"### An NV-defaults file", 240},
                      Job{"### /NOAPI: the plug-in instead of the board's API", 240},
                      Job{"### /KEY(: an encrypted file with a key of its own", 240},
                      Job{"### /NOMOD: the update exactly as built", 240},
                      Job{"### /X16MB(n): the work areas higher up", 240},
                      Job{"### /CAUTO with a configuration file", 0},
                      Job{"### /CAUTO without a configuration file", 1},
                      Job{"### A sector that fails", 1, "sector-fail.png"},
                      Job{"### Recovery", 243, "recovery.png"}),
    [](const ::testing::TestParamInfo<Job>& info) {
      std::string name;
      for (const char c : std::string(info.param.heading).substr(4)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        if (name.size() == 24) break;
      }
      return name;
    });

}  // namespace
}  // namespace scenario
