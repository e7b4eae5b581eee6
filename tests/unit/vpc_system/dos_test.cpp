#include "vpc/dos/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_machine.h"
#include "vpc/pc.h"

namespace {

namespace fs = std::filesystem;
using machine::FindData;
using machine::OpenMode;
using machine::SeekOrigin;

class DosTest : public testing::Test {
 protected:
  // A second call replaces the board and the PC that SetUp made, but keeps the folder and any
  // output collected so far.
  void Start(const vpc::BoardConfig& config = {}, std::string stdin_text = {}) {
    board_ = vpc::Board::FromConfig(config);
    vpc::PcOptions options;
    options.dos_directory = dir_.str();
    options.streams.stdin_text = std::move(stdin_text);
    options.streams.stdout_sink = &out_;
    options.streams.stderr_sink = &err_;
    pc_ = std::make_unique<vpc::Pc>(board_, options);
  }
  void SetUp() override { Start(); }
  vpc::Dos& dos() { return pc_->dos(); }

  // Collects the names in the order DOS returns them; the search position travels in f from call
  // to call. Any nonzero result ends the loop, so an error looks like an empty list here.
  std::vector<std::string> Find(const char* pattern) {
    std::vector<std::string> names;
    FindData f;
    for (int16_t rc = dos().FindFirst(pattern, f); rc == 0; rc = dos().FindNext(f))
      names.emplace_back(f.name);
    return names;
  }

  // The PC works on board_ and writes to out_ and err_ through pointers, so pc_ is declared last
  // and destroyed first.
  test::TempDir dir_;
  vpc::Board board_;
  std::string out_, err_;
  std::unique_ptr<vpc::Pc> pc_;
};

TEST_F(DosTest, NamesMatchWithoutRegardToCase) {
  dir_.Write("bios.omf", std::string("hello"));
  // Blanks that pad the 8.3 fields are not part of the name.
  for (const char* name :
       {"BIOS.OMF", "bios.omf", "C:\\Bios.Omf", "c:BIOS.OMF", "\\BIOS.OMF", "BIOS    .OMF"}) {
    const auto h = dos().Open(name, OpenMode::kReadOnly);
    // Handles 0 to 4 are the standard devices of a DOS process, so the first file gets 5 or more.
    ASSERT_GE(h, 5) << name;
    // The zeroed buffer is longer than the file: the read must report 5, not 8, and the text stays
    // terminated.
    char buf[8] = {};
    EXPECT_EQ(dos().Read(h, buf, sizeof buf), 5) << name;
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(dos().Close(h), 0);
    EXPECT_TRUE(dos().Exists(name)) << name;
  }
}

TEST_F(DosTest, CreatedNamesAreUpperCaseAndExistingFilesAreTruncated) {
  auto h = dos().Open("archive.omf", OpenMode::kCreate);
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos().Write(h, "abcdef", 6), 6);
  EXPECT_EQ(dos().Seek(h, 0, SeekOrigin::kStart), 0);
  char buf[4] = {};
  // A handle from kCreate can be read as well as written.
  EXPECT_EQ(dos().Read(h, buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  dos().Close(h);
  EXPECT_TRUE(fs::exists(dir_.path() / "ARCHIVE.OMF"));
  // Both names can only be told apart on a host file system that is case-sensitive.
  EXPECT_FALSE(fs::exists(dir_.path() / "archive.omf"));

  dir_.Write("lower.bin", std::string("0123456789"));
  // The lookup ignores case, so this opens lower.bin under its host name and empties it instead of
  // making a second file.
  h = dos().Open("LOWER.BIN", OpenMode::kCreate);
  dos().Write(h, "xy", 2);
  dos().Close(h);
  EXPECT_EQ(dir_.Read("lower.bin"), (std::vector<uint8_t>{'x', 'y'}));
  EXPECT_FALSE(fs::exists(dir_.path() / "LOWER.BIN"));
}

TEST_F(DosTest, SeekFromEveryOriginAndCutWithZeroWrite) {
  dir_.Write("F.BIN", std::string("0123456789"));
  const auto h = dos().Open("F.BIN", OpenMode::kReadOnly);
  // With ten bytes, 10 - 3 gives 7; the next seek starts there, and 7 - 2 gives 5.
  EXPECT_EQ(dos().Seek(h, -3, SeekOrigin::kEnd), 7);
  EXPECT_EQ(dos().Seek(h, -2, SeekOrigin::kCurrent), 5);
  EXPECT_EQ(dos().Seek(h, 0, SeekOrigin::kEnd), 10);
  // 10 - 11 would lie before the start of the file, so the seek reports an error.
  EXPECT_LT(dos().Seek(h, -11, SeekOrigin::kEnd), 0);
  EXPECT_EQ(dos().Write(h, "x", 1), -vpc::Dos::kAccessDenied);
  dos().Close(h);

  const auto w = dos().Open("G.BIN", OpenMode::kCreate);
  dos().Write(w, "0123456789", 10);
  dos().Seek(w, 4, SeekOrigin::kStart);
  // Writing zero bytes ends the file at the current position: of ten bytes, the four before the
  // seek target remain.
  EXPECT_EQ(dos().Write(w, "", 0), 0);
  dos().Close(w);
  EXPECT_EQ(fs::file_size(dir_.path() / "G.BIN"), 4u);
}

TEST_F(DosTest, MissingFilesAndEscapesAreRefused) {
  fs::create_directory(dir_.path() / "sub");
  dir_.Write("sub/in.txt", std::string("x"));
  struct Case {
    const char* name;
    int16_t error;
  } cases[] = {
      {"NOFILE.OMF", vpc::Dos::kFileNotFound},
      {"..\\outside.txt", vpc::Dos::kPathNotFound},
      {"SUB\\..\\..\\x", vpc::Dos::kPathNotFound},
      {"/etc/passwd", vpc::Dos::kPathNotFound},
      {"D:\\BIOS.OMF", vpc::Dos::kPathNotFound},
      {"NODIR\\X.BIN", vpc::Dos::kPathNotFound},
      {"SUB", vpc::Dos::kAccessDenied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos().Open(c.name, OpenMode::kReadOnly), -c.error) << c.name;
    EXPECT_EQ(dos().LastError(), c.error) << c.name;
    EXPECT_FALSE(dos().Exists(c.name)) << c.name;
    // Exists sets the error too. For a directory it differs from Open: access denied there, file
    // not found here.
    EXPECT_EQ(dos().LastError(),
              c.error == vpc::Dos::kAccessDenied ? vpc::Dos::kFileNotFound : c.error)
        << c.name;
  }
  EXPECT_EQ(dos().Open("..\\NEW.BIN", OpenMode::kCreate), -vpc::Dos::kPathNotFound);
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "NEW.BIN"));
  const auto h = dos().Open("Sub\\IN.TXT", OpenMode::kReadOnly);
  EXPECT_GE(h, 5);
  // A later success does not clear the error, as with errno.
  EXPECT_EQ(dos().LastError(), vpc::Dos::kPathNotFound);
  EXPECT_EQ(dos().Close(h), 0);
  EXPECT_EQ(dos().Close(h), -vpc::Dos::kInvalidHandle);
  // The bad handle is reported before the null buffer matters.
  EXPECT_EQ(dos().Read(99, nullptr, 1), -vpc::Dos::kInvalidHandle);
}

TEST_F(DosTest, TooManyOpenFiles) {
  dir_.Write("A.BIN", std::string("a"));
  std::vector<machine::FileHandle> handles;
  for (;;) {
    const auto h = dos().Open("A.BIN", OpenMode::kReadOnly);
    if (h < 0) {
      EXPECT_EQ(h, -vpc::Dos::kTooManyOpenFiles);
      break;
    }
    handles.push_back(h);
    // Ends the test if no limit is ever reported.
    ASSERT_LT(handles.size(), 100u);
  }
  // Together with the five standard handles this makes 20, the default size of a DOS process's
  // handle table.
  EXPECT_EQ(handles.size(), 15u);
  dos().Close(handles[3]);
  // Only the closed slot is free, so its number must come back.
  EXPECT_EQ(dos().Open("A.BIN", OpenMode::kReadOnly), handles[3]);
}

TEST_F(DosTest, DeleteAndFind) {
  // LONGFILENAME.OMF and .hidden do not fit 8.3, and P6_DIR.000 is a directory; none may turn up,
  // though the patterns below would cover them. Found names come back sorted and in upper case.
  for (const char* n : {"P6_INTEL.001", "p6_intel.002", "P6_0686.000", "README", "x.omf",
                        "LONGFILENAME.OMF", ".hidden"})
    dir_.Write(n, std::string("1"));
  fs::create_directory(dir_.path() / "P6_DIR.000");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"P6_INTEL.*", {"P6_INTEL.001", "P6_INTEL.002"}},
      {"p6_????.000", {"P6_0686.000"}},
      {"P6_*.0??", {"P6_0686.000", "P6_INTEL.001", "P6_INTEL.002"}},
      {"*.OMF", {"X.OMF"}},
      {"*", {"README"}},  // no extension, as DOS reads "*"
      {"C:\\*.*", {"P6_0686.000", "P6_INTEL.001", "P6_INTEL.002", "README", "X.OMF"}},
      {"AUXPROG.EXE", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.pattern), c.names) << c.pattern;
  FindData f;
  // A first search without a match reports no more files, not file not found.
  EXPECT_EQ(dos().FindFirst("NONE.*", f), -vpc::Dos::kNoMoreFiles);

  EXPECT_EQ(dos().Delete("readme"), 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "README"));
  EXPECT_EQ(dos().Delete("README"), -vpc::Dos::kFileNotFound);
}

TEST(DosWildcard, EightThreeSemantics) {
  EXPECT_TRUE(vpc::Dos::WildcardMatch("*.*", "A"));
  EXPECT_TRUE(vpc::Dos::WildcardMatch("A?.OMF", "A.OMF"));  // ? matches the padding
  EXPECT_FALSE(vpc::Dos::WildcardMatch("A?.OMF", "ABC.OMF"));
  EXPECT_TRUE(vpc::Dos::WildcardMatch("AB*X.OMF", "ABCDEF.OMF"));  // after * nothing counts
  // The pattern's third extension place is a blank, which F does not match.
  EXPECT_FALSE(vpc::Dos::WildcardMatch("*.OM", "A.OMF"));
}

TEST_F(DosTest, ExecRunsAHostProgramOfTheFolder) {
  dir_.Write("auxprog.exe", std::string("#!/bin/sh\necho \"aux $1 $2\"\necho oops >&2\nexit 7\n"));
  fs::permissions(dir_.path() / "auxprog.exe", fs::perms::owner_all);
  dir_.Write("PLAIN.EXE", std::string("not a program"));
  // Without execute permission the start fails with -5, whereas a missing file gives -2.
  fs::permissions(dir_.path() / "PLAIN.EXE", fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(dos().Exec("AUXPROG.EXE", " /ARCHIVE  two"), 7);
  // The shell sees two separate arguments, so the double blank is gone here; the event below keeps
  // the tail exactly as passed.
  EXPECT_EQ(out_, "aux /ARCHIVE two\n");
  EXPECT_EQ(err_, "oops\n");
  EXPECT_EQ(dos().Exec("MISSING.EXE", "/PROGRAM"), -2);
  EXPECT_EQ(dos().Exec("PLAIN.EXE", ""), -5);

  std::vector<nlohmann::json> execs;
  for (const auto& e : board_.events.events())
    if (e["event"] == "exec") execs.push_back(e);
  // Failed starts are logged as well, one event per call.
  ASSERT_EQ(execs.size(), 3u);
  EXPECT_EQ(execs[0]["program"], "AUXPROG.EXE");
  EXPECT_EQ(execs[0]["arguments"], " /ARCHIVE  two");
  EXPECT_EQ(execs[0]["return_code"], 7);
  EXPECT_EQ(execs[1]["return_code"], -2);
}

TEST_F(DosTest, ReadLineTakesTheAnswersInOrder) {
  Start({}, "y\r\nno thanks\nabcdefghij\nlast");
  // Room for five characters and the terminating zero.
  char line[6];
  // Neither CR nor LF is counted or stored.
  EXPECT_EQ(dos().ReadLine(line, sizeof line), 1);
  EXPECT_STREQ(line, "y");
  EXPECT_EQ(dos().ReadLine(line, sizeof line), 5);
  EXPECT_STREQ(line, "no th");  // the rest of a long line is lost
  EXPECT_EQ(dos().ReadLine(line, sizeof line), 5);
  EXPECT_STREQ(line, "abcde");
  // The last line counts even without a line end; after it, reads give 0 and an empty string.
  EXPECT_EQ(dos().ReadLine(line, sizeof line), 4);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(dos().ReadLine(line, sizeof line), 0);
  EXPECT_STREQ(line, "");
}

TEST_F(DosTest, ReadFarLandsInConventionalMemory) {
  dir_.Write("PLUGIN.BIN", std::string("\x01\x02\x03\x04", 4));
  const uint16_t seg = dos().Allocate(0x100);
  ASSERT_NE(seg, 0);
  const auto h = dos().Open("PLUGIN.BIN", OpenMode::kReadOnly);
  // The request for 100 bytes is met with the four the file has.
  EXPECT_EQ(dos().ReadFar(h, {seg, 0x10}, 100), 4);
  // A real-mode address is segment times 16 plus offset: segment 0x2000 with offset 0x10 is
  // 0x20010.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pc_->memory().Read8(seg * 16u + 0x10 + i), i + 1);
}

TEST_F(DosTest, AllocateStaysBelow640K) {
  // Sizes are in paragraphs of 16 bytes, so 0x1000 is 64 KB, and the next block starts 0x1000
  // segments higher.
  const uint16_t a = dos().Allocate(0x1000);
  const uint16_t b = dos().Allocate(0x1000);
  EXPECT_GE(a, 0x1000);
  EXPECT_EQ(b, a + 0x1000);
  uint16_t last = b;
  while (const uint16_t s = dos().Allocate(0x1000)) last = s;
  // Segment 0xA000 is linear 0xA0000, or 640 KB; the last block may end there but not beyond.
  EXPECT_LE(last + 0x1000, 0xA000);
  EXPECT_EQ(dos().LastError(), vpc::Dos::kNotEnoughMemory);
}

TEST_F(DosTest, FixedClock) {
  vpc::BoardConfig c;
  c.fixed_clock = "2031-07-15T08:09:10";
  Start(c);
  const auto t = dos().DateTime();
  EXPECT_EQ(t.year, 2031);
  EXPECT_EQ(t.month, 7);
  EXPECT_EQ(t.day, 15);
  EXPECT_EQ(t.hour, 8);
  EXPECT_EQ(t.minute, 9);
  EXPECT_EQ(t.second, 10);
}

// The diskette changed right before the named open: every open before it
// sees the old file, that open and the later ones the new diskette's, whose
// file under the name holds the other file's bytes (or is gone when the
// diskette has none).
TEST_F(DosTest, DisketteChangeBeforeTheNamedOpen) {
  auto contents = [&](const char* name) {
    const auto h = dos().Open(name, OpenMode::kReadOnly);
    if (h < 0) return std::string("missing");
    char buf[16] = {};
    const int32_t n = dos().Read(h, buf, sizeof buf);
    dos().Close(h);
    return std::string(buf, static_cast<size_t>(n));
  };
  for (const char* from : {"other.omf", "NONE.OMF"}) {
    SCOPED_TRACE(from);
    dir_.Write("bios.omf", std::string("checked"));
    dir_.Write("other.omf", std::string("swapped"));
    vpc::BoardConfig c;
    c.diskette_change = vpc::DisketteChange{3, "BIOS.OMF", from};
    Start(c);
    EXPECT_EQ(contents("BIOS.OMF"), "checked");
    EXPECT_EQ(contents("OTHER.OMF"), "swapped");
    EXPECT_TRUE(pc_->log().events().empty());
    const bool present = std::string(from) == "other.omf";
    EXPECT_EQ(contents("BIOS.OMF"), present ? "swapped" : "missing");
    EXPECT_EQ(contents("BIOS.OMF"), present ? "swapped" : "missing");
    ASSERT_EQ(pc_->log().events().size(), 1u);
    const nlohmann::json& e = pc_->log().events()[0];
    EXPECT_EQ(e["event"], "diskette-change");
    EXPECT_EQ(e["open"], 3);
    EXPECT_EQ(e["file"], "BIOS.OMF");
    EXPECT_EQ(e["from"], from);
    EXPECT_EQ(e["size"], present ? nlohmann::json(7) : nlohmann::json());
    EXPECT_FALSE(fs::exists(dir_.path() / "bios.omf") && fs::exists(dir_.path() / "BIOS.OMF"));
  }
}

TEST(DosText, ErrorTextsAndCodePage437) {
  EXPECT_STREQ(vpc::Dos::ErrorText(2), "No such file or directory");
  EXPECT_STREQ(vpc::Dos::ErrorText(4), "Too many open files");
  EXPECT_STREQ(vpc::Dos::ErrorText(5), "Permission denied");
  EXPECT_STREQ(vpc::Dos::ErrorText(6), "Bad file number");
  EXPECT_STREQ(vpc::Dos::ErrorText(8), "Not enough memory");
  // A hex escape takes in every hex digit that follows, so the letter after B1 must not be one: z
  // ends it, b would not.
  EXPECT_EQ(vpc::Cp437ToUtf8("a\xB0\xB1z"), "a\u2591\u2592z");
  EXPECT_EQ(vpc::Cp437ToUtf8("\x81\xE1"), "\u00FC\u00DF");
}

TEST_F(DosTest, TerminalOutputIsTranslatedPipesAreNot) {
  dos().WriteStdout("\xB0\xB1", 2);
  EXPECT_EQ(out_, "\xB0\xB1");
  vpc::PcOptions options;
  options.dos_directory = dir_.str();
  options.streams.stdout_sink = &out_;
  options.streams.stdout_utf8 = true;
  out_.clear();
  // A second PC on the same board, differing in its UTF-8 setting; out_ was cleared because both
  // write to it.
  vpc::Pc tty(board_, options);
  tty.dos().WriteStdout("\xB0\xB1", 2);
  EXPECT_EQ(out_, "\u2591\u2592");
}

}  // namespace
