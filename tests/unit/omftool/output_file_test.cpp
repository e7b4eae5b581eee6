// omftool's outputs: only a regular file is replaced, the new file appears
// whole on Commit or not at all, and an interrupted or killed run leaves no
// temporary file behind.

#include "lib/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using omf::Bytes;
using omf::OutputFile;

// Directory order is unspecified, so names go into a sorted set that compares directly with an
// expected one. The iterator leaves out "." and "..", which makes an empty folder an empty set.
std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The first value is a request that the file system may not be able to meet, so the tests ask
// unnamed() which sort they got instead of deducing it from this value.
constexpr OutputFile::Temporary kBothTemporaries[] = {OutputFile::Temporary::kUnnamedWherePossible,
                                                      OutputFile::Temporary::kNamed};

TEST(OutputFile, ReplacesOnlyARegularFile) {
  test::TempDir dir;
  dir.Write("target", "old");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  // The link's text is relative to its own folder, so it leads to the regular file above. A check
  // that followed links would accept it, and would take the dangling one for a file that does not
  // exist yet.
  fs::create_symlink("target", dir.path() / "link");
  fs::create_symlink("nowhere", dir.path() / "dangling");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    std::string path;
    const char* is;
  };
  const Case cases[] = {
      {(dir.path() / "fifo").string(), "is a FIFO"},
      {(dir.path() / "link").string(), "is a symbolic link"},
      {(dir.path() / "dangling").string(), "is a symbolic link"},
      {(dir.path() / "folder").string(), "is a folder"},
      {"/dev/null", "is a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // symlink_status looks at the entry itself. With status, a link swapped for a regular file
    // would compare as unchanged.
    const auto before = fs::symlink_status(c.path).type();
    try {
      OutputFile out(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const omf::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.is), std::string::npos) << e.what();
    }
    EXPECT_EQ(fs::symlink_status(c.path).type(), before);
  }
  // Besides the five entries made here nothing may appear, so a refusal has to come before a named
  // temporary file is left in the folder.
  EXPECT_EQ(Entries(dir.path()),
            (std::set<std::string>{"target", "fifo", "link", "dangling", "folder"}));
  EXPECT_EQ(dir.Read("target"), Bytes({'o', 'l', 'd'}));
}

TEST(OutputFile, TheNewFileAppearsWholeOnCommit) {
  for (OutputFile::Temporary temporary : kBothTemporaries) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(temporary) << " existing " << existing);
      test::TempDir dir;
      const fs::path target = dir.path() / "OUT.OMF";
      if (existing) dir.Write("OUT.OMF", "old");
      Bytes data(5003);
      // The pattern repeats every 256 bytes, and 5000 is no multiple of 256. The 3-byte tail
      // therefore starts with 184 (35000 mod 256), and a second write that landed at the start of
      // the file would show up as a difference.
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
      {
        OutputFile out(target.string(), temporary);
        out.Write(std::span(data).first(5000));
        out.Write(std::span(data).subspan(5000));
        if (out.unnamed()) {
          // Nothing has a name yet: not even a kill could leave it behind.
          EXPECT_EQ(Entries(dir.path()).size(), existing ? 1u : 0u);
        }
        // Until Commit a reader of the target still sees the complete old content, whichever kind
        // of temporary file is in use.
        if (existing) {
          EXPECT_EQ(dir.Read("OUT.OMF"), Bytes({'o', 'l', 'd'}));
        }
        out.Commit();
      }
      EXPECT_EQ(dir.Read("OUT.OMF"), data);
      EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"OUT.OMF"});
      // umask can only be read by setting it, hence the second call that puts it back. With a mask
      // of 022 the expected mode is 0666 & ~022 = 0644, the mode of an ordinarily created file.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
    }
  }
}

TEST(OutputFile, WithoutCommitNothingChanges) {
  for (OutputFile::Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(int(temporary));
    test::TempDir dir;
    dir.Write("OUT.OMF", "old");
    {
      OutputFile out((dir.path() / "OUT.OMF").string(), temporary);
      // The scope ends without Commit, so the destructor has to discard these 100 bytes and any
      // name they had.
      out.Write(Bytes(100, 1));
    }
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"OUT.OMF"});
    EXPECT_EQ(dir.Read("OUT.OMF"), Bytes({'o', 'l', 'd'}));
  }
}

// The run is ended from outside while its new file is written: SIGINT and
// SIGTERM remove a named temporary file; SIGKILL finds only an unnamed one,
// which vanishes with the process.
TEST(OutputFile, AnInterruptedRunLeavesNothingBehind) {
  struct Case {
    OutputFile::Temporary temporary;
    int sig;
  };
  const Case cases[] = {
      {OutputFile::Temporary::kNamed, SIGINT},
      {OutputFile::Temporary::kNamed, SIGTERM},
      {OutputFile::Temporary::kNamed, SIGHUP},
      {OutputFile::Temporary::kUnnamedWherePossible, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.temporary) << " signal " << c.sig);
    test::TempDir dir;
    dir.Write("OUT.OMF", "old");
    const std::string target = (dir.path() / "OUT.OMF").string();
    // The probe object is destroyed within this condition, uncommitted, so the target keeps its
    // old content. GTEST_SKIP leaves the whole test, which is why the unnamed case stands last in
    // the table.
    if (c.temporary == OutputFile::Temporary::kUnnamedWherePossible &&
        !OutputFile(target, c.temporary).unnamed()) {
      GTEST_SKIP() << "the test folder's file system has no unnamed temporary files";
    }
    // The child leaves by the signal or by _exit, so that destructors of objects it shares with
    // the parent, such as dir, do not run a second time there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        OutputFile out(target, c.temporary);
        out.Write(Bytes(1 << 16, 0x42));
        // Proves that the signal arrives while the temporary file exists: OUT.OMF alone if it is
        // unnamed, two entries if it is named. Exit codes tell the failures apart: 3 for a wrong
        // count, 2 for an exception, 1 for a signal that was survived.
        if (Entries(dir.path()).size() != (out.unnamed() ? 1u : 2u)) ::_exit(3);
        ::raise(c.sig);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A handler that cleans up and then calls exit would fail here: the process must still die of
    // the same signal, as a shell expects of an interrupted program.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"OUT.OMF"});
    EXPECT_EQ(dir.Read("OUT.OMF"), Bytes({'o', 'l', 'd'}));
  }
}

TEST(OutputFile, DashIsStandardOutput) {
  OutputFile out("-");
  EXPECT_TRUE(out.to_standard_output());
  EXPECT_FALSE(out.unnamed());
}

}  // namespace
