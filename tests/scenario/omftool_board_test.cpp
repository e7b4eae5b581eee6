// omftool answering for a board folder: verify --board says what a run of
// the utility on that board does with the file, and build bios --board
// makes a file the board's sectors take.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "lib/omf.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

struct ToolRun {
  int status;
  std::string out;  // standard output and standard error
};

ToolRun Omftool(const std::string& args) {
  const std::string cmd = std::string("'") + OMFTOOL_BINARY + "' " + args + " 2>&1";
  ToolRun r{-1, {}};
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.out.append(buf, n);
  const int ws = ::pclose(pipe);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A board of five sectors under 256 KB: an image with the default
// SectorMask 0xFFFF passes every check of the loader, programs sectors 0-4
// and fails at 5. verify --board says so beforehand; build bios --board
// makes the file that the board takes.
TEST(Scenario, VerifyAndBuildWithTheBoardFolderKnowItsSectors) {
  vpc::BoardConfig config;
  config.sectors = {0x10000, 0x10000, 0x10000, 0x8000, 0x8000};
  Bench bench(config);
  PutInstalledMicrocode(bench);
  const Bytes wide = BuildUpdate(bench, {});
  bench.WriteDos("WIDE.OMF", wide);
  const std::filesystem::path content = bench.root() / "content.bin";
  {
    const Bytes c = ContentOf(wide);
    std::ofstream(content, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
  }
  const std::string board = " --board " + Quoted(bench.board_dir());

  const ToolRun refused = Omftool("verify " + Quoted(bench.dos_dir() / "WIDE.OMF") + board);
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("refused: sector-mask: SectorMask 0xFFFF names sectors the board "
                             "does not have (its 5 sectors are 0x001F)"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(
      Omftool("verify " + Quoted(bench.dos_dir() / "WIDE.OMF") + " --system-id 0x01A01234").status,
      0);
  const Outcome failed = bench.Run({"WIDE.OMF", "/Y"});
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_EQ(failed.Sectors(), (std::vector<int>{0, 1, 2, 3, 4})) << failed.out;
  EXPECT_TRUE(failed.Shows("Updating Sector 05 ? Fail")) << failed.out;

  const std::string build =
      "build bios --release 41170A00 --system-id 0x01A01234 --id-text "
      "'00000000 UPDATE ' --flash " +
      Quoted(content) + " -o " + Quoted(bench.dos_dir() / "FIT.OMF");
  const ToolRun warned = Omftool(build + board + " --sector-mask 0x003F");
  EXPECT_EQ(warned.status, 0) << warned.out;
  EXPECT_NE(warned.out.find("omftool: warning: --sector-mask 0x003F names sectors the board does "
                            "not have (its 5 sectors are 0x001F)"),
            std::string::npos)
      << warned.out;
  for (const std::string& layout :
       {board, std::string(" --sectors 0x10000,0x10000,0x10000,0x8000,0x8000")}) {
    SCOPED_TRACE(layout);
    const ToolRun built = Omftool(build + layout);
    EXPECT_EQ(built.status, 0) << built.out;
    EXPECT_EQ(built.out, "");
    const ToolRun accepted = Omftool("verify " + Quoted(bench.dos_dir() / "FIT.OMF") + board);
    EXPECT_EQ(accepted.status, 0) << accepted.out;
    EXPECT_EQ(bench.ReadDos("FIT.OMF")[hdr::SectorMask], 0x1F);
  }
  const Outcome programmed = bench.Run({"FIT.OMF", "/Y"});
  EXPECT_EQ(programmed.status, 240) << programmed.out << programmed.err;
  EXPECT_EQ(bench.Flash(), ContentOf(wide));
}

// The board folder's identity and release limit are the utility's.
TEST(Scenario, VerifyWithTheBoardFolderKnowsItsIdentityAndLimit) {
  vpc::BoardConfig config;
  config.release_limit = 0x41170A00;
  Bench bench(config);
  UpdateParts other;
  other.system_id = 0x02B05678;
  bench.WriteDos("OTHER.OMF", BuildUpdate(bench, other));
  bench.WriteDos("LIMIT.OMF", BuildUpdate(bench, {}));
  const std::string board = " --board " + Quoted(bench.board_dir());
  const ToolRun id = Omftool("verify " + Quoted(bench.dos_dir() / "OTHER.OMF") + board);
  EXPECT_EQ(id.status, 1);
  EXPECT_NE(id.out.find("refused: system-id: SystemId 0x02B05678 is not the board's 0x01A01234"),
            std::string::npos)
      << id.out;
  const ToolRun limit = Omftool("verify " + Quoted(bench.dos_dir() / "LIMIT.OMF") + board);
  EXPECT_EQ(limit.status, 1);
  EXPECT_NE(limit.out.find("refused: release-limit:"), std::string::npos) << limit.out;
  EXPECT_EQ(bench.Run({"LIMIT.OMF", "/Y"}).status, 3);
  EXPECT_EQ(bench.Run({"OTHER.OMF", "/Y"}).status, 1);
}

// An NVRAM file is for the board's NVRAM: verify --board knows its size and
// whether the board's API has the service, as the configuration run finds.
TEST(Scenario, VerifyWithTheBoardFolderKnowsItsNvram) {
  struct Case {
    const char* what;
    uint32_t nvram_size;
    bool service;
    const char* problem;  // nullptr: accepted
    const char* utility;  // what the run shows
  };
  const Case cases[] = {
      {"another size", 0x1000, true,
       "refused: nvram-size: the data set is 0x2000 bytes, the board's NVRAM 0x1000",
       "Incomplete NV-Data Structure."},
      {"no service", 0x2000, false,
       "refused: nvram-service:", "BAPI NvRam Handling not supported."},
      {"its size", 0x2000, true, nullptr, "NVRAM configuration updated."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vpc::BoardConfig config;
    config.nvram_size = c.nvram_size;
    config.api_nvram = c.service;
    Bench bench(config);
    const std::filesystem::path data = bench.root() / "nvram.bin";
    std::ofstream(data, std::ios::binary) << std::string(0x2000, '\x42');
    const std::string file = Quoted(bench.dos_dir() / "NVSETUP.OMF");
    ASSERT_EQ(
        Omftool("build nvram --content " + Quoted(data) + " --system-id 0x01A01234 -o " + file)
            .status,
        0);
    const ToolRun verify = Omftool("verify " + file + " --board " + Quoted(bench.board_dir()));
    const Outcome run = bench.Run({"NVSETUP.OMF"}, "y\n");
    EXPECT_TRUE(run.Shows(c.utility)) << run.out;
    if (c.problem == nullptr) {
      EXPECT_EQ(verify.status, 0) << verify.out;
      EXPECT_EQ(run.status, 0) << run.out;
    } else {
      EXPECT_EQ(verify.status, 1);
      EXPECT_NE(verify.out.find(c.problem), std::string::npos) << verify.out;
      EXPECT_EQ(run.status, 1) << run.out;
    }
  }
}

}  // namespace
}  // namespace scenario
