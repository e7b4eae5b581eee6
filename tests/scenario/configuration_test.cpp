// Saving a board's setup configuration and writing it back, as an operator
// does it: /CMOS (and /CMOS /STD), the full /ARCHIVE, a configuration file
// named on the command line or found with /CAUTO, and the configuration
// file that comes with a BIOS update. Every run is checked by the board
// files it leaves.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

constexpr char kConfig[] = "C1234_01.OMF";  // the default board's configuration archive
constexpr char kBiosArchive[] = "D1234_01.OMF";

// The clock registers below 0x0E run on between runs.
Bytes SetupBytes(const Bytes& cmos) { return Bytes(cmos.begin() + 0x0E, cmos.end()); }

void ScrambleSetup(Bytes& cmos) {
  for (size_t i = 0x10; i < cmos.size(); ++i) cmos[i] = static_cast<uint8_t>(cmos[i] * 5 + 1);
}

void WriteBoardFile(const Bench& bench, const std::string& name, const Bytes& bytes) {
  std::ofstream out(bench.board_dir() / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

// A program on the diskette that notes the arguments it was run with.
void PutAuxProgram(const Bench& bench) {
  const std::string script = "#!/bin/sh\necho \"$@\" > AUXRAN.TXT\n";
  bench.WriteDos("AUXPROG.EXE", Bytes(script.begin(), script.end()));
  std::filesystem::permissions(bench.dos_dir() / "AUXPROG.EXE", std::filesystem::perms::owner_all);
}

// /CMOS /STD saves the CMOS; the archive named on the command line puts
// every setup byte back exactly, checksums included, and nothing else moves.
TEST(Scenario, CmosArchiveWrittenBack) {
  Bench bench;
  const BoardFiles saved = bench.Files();
  const Outcome archive = bench.Run({"/CMOS", "/STD"});
  EXPECT_EQ(archive.status, 0) << archive.out << archive.err;
  EXPECT_TRUE(archive.Shows(std::string(kConfig) + " has been written.\n")) << archive.out;
  const Bytes file = bench.ReadDos(kConfig);
  ASSERT_EQ(file.size(), 625u);
  EXPECT_EQ(omf::ByteSum(file), 0);
  EXPECT_EQ(bench.Files(), saved);

  BoardFiles changed = saved;
  ScrambleSetup(changed.cmos);
  WriteBoardFile(bench, "cmos.bin", changed.cmos);
  const Outcome restore = bench.Run({kConfig});
  EXPECT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_TRUE(restore.Shows("Loading configuration update file C1234_01.OMF:\n")) << restore.out;
  EXPECT_TRUE(restore.Shows("Updating CMOS ...\nCMOS configuration updated.\n"));
  const BoardFiles after = bench.Files();
  EXPECT_EQ(SetupBytes(after.cmos), SetupBytes(saved.cmos));
  EXPECT_EQ(after.flash, saved.flash);
  EXPECT_EQ(after.nvram, saved.nvram);
  EXPECT_EQ(after.oem, saved.oem);
  EXPECT_TRUE(restore.Events("sector").empty());
}

// On a board with the NVRAM service /CMOS saves the NVRAM; /CAUTO finds the
// archive by the board's name and writes it back byte for byte.
TEST(Scenario, NvramArchiveWrittenBackWithCAuto) {
  Bench bench;  // 8 KB of NVRAM: not a multiple of the 5-byte pieces
  const BoardFiles saved = bench.Files();
  const Outcome archive = bench.Run({"/CMOS"});
  EXPECT_EQ(archive.status, 0) << archive.out << archive.err;
  EXPECT_TRUE(archive.Shows(std::string("\n") + kConfig + " has been written.\n"));
  const Bytes file = bench.ReadDos(kConfig);
  ASSERT_EQ(file.size(), saved.nvram.size() + 113);
  EXPECT_EQ(omf::ByteSum(file), 0);
  EXPECT_EQ(ContentOf(file), saved.nvram);
  EXPECT_TRUE(archive.Events("cmos-read").empty());

  Bytes other = saved.nvram;
  for (auto& b : other) b = static_cast<uint8_t>(~b);
  WriteBoardFile(bench, "nvram.bin", other);
  const Outcome restore = bench.Run({"/CAUTO"});
  EXPECT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_TRUE(restore.Shows("\nUpdating NVRAM ...\n\nNVRAM configuration updated.\n"))
      << restore.out;
  const BoardFiles after = bench.Files();
  EXPECT_EQ(after.nvram, saved.nvram);
  EXPECT_EQ(SetupBytes(after.cmos), SetupBytes(saved.cmos));
  EXPECT_EQ(after.flash, saved.flash);
  EXPECT_EQ(after.oem, saved.oem);
}

// An NVRAM that refuses the write: each error code's text, and no success.
TEST(Scenario, NvramErrorReachesTheOperator) {
  const char* texts[] = {"Nvram ENUM not found.",        "Nvram Token not found.",
                         "Illegal Nvram Token.",         "Media number not available.",
                         "Physical buffer to small.",    "Incorrect OMF file Header.",
                         "Incomplete NV-Data Structure."};
  Bench bench;
  ASSERT_EQ(bench.Run({"/CMOS"}).status, 0);
  for (int code = 1; code <= 7; ++code) {
    SCOPED_TRACE(code);
    vpc::BoardConfig config = bench.config();
    config.nvram_error = static_cast<uint8_t>(code);
    bench.SetConfig(config);
    const BoardFiles before = bench.Files();
    const Outcome o = bench.Run({kConfig});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(o.Shows(std::string("\nUpdating NVRAM ...\n\n") + texts[code - 1] +
                        " BAPI NvRam write function report error.\n"))
        << o.out;
    EXPECT_EQ(bench.Files(), before);
  }
}

// /CAUTO with a file of the board's name that is no configuration file.
TEST(Scenario, CAutoRefusesAnotherKindOfFile) {
  Bench bench;
  bench.WriteDos(kConfig, BuildUpdate(bench, {}));
  const BoardFiles before = bench.Files();
  const Outcome o = bench.Run({"/CAUTO"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.Shows("ERROR: C1234_01.OMF - No configuration file. CMOS not updated.\n")) << o.out;
  EXPECT_EQ(bench.Files(), before);
}

// The full archive: the BIOS archive naming the configuration archive, the
// configuration archive, then AUXPROG.EXE with "/ARCHIVE".
TEST(Scenario, FullArchiveWritesBothArchivesThenRunsTheAuxiliaryProgram) {
  struct Case {
    std::vector<std::string> args;
    size_t config_size;
  };
  Bench probe;
  const size_t nvram_archive = probe.Files().nvram.size() + 113;
  for (const Case& c : {Case{{"/ARCHIVE"}, nvram_archive}, Case{{"/ARCHIVE", "/STD"}, 625}}) {
    SCOPED_TRACE(c.args.size());
    Bench bench;
    PutAuxProgram(bench);
    const BoardFiles before = bench.Files();
    const Outcome o = bench.Run(c.args);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(o.Shows(std::string(kBiosArchive) + " has been written.\n")) << o.out;
    const Bytes bios = bench.ReadDos(kBiosArchive);
    EXPECT_EQ(ContentOf(bios), before.flash);
    EXPECT_EQ(bios[hdr::UpdateOptions], 1);
    EXPECT_EQ(std::string(bios.begin() + hdr::CompanionName, bios.begin() + hdr::CompanionName + 8),
              "C1234_01");
    const Bytes config = bench.ReadDos(kConfig);
    EXPECT_EQ(config.size(), c.config_size);
    EXPECT_EQ(omf::ByteSum(config), 0);
    const auto exec = o.Events("exec");
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0]["program"], "AUXPROG.EXE");
    EXPECT_EQ(exec[0]["arguments"], "/ARCHIVE");
    EXPECT_EQ(bench.ReadDos("AUXRAN.TXT"), (Bytes{'/', 'A', 'R', 'C', 'H', 'I', 'V', 'E', '\n'}));
    EXPECT_EQ(bench.Files(), before);
  }
}

// A configuration archive that cannot be written ends the full archive
// there: exit code 1 and no auxiliary program.
TEST(Scenario, FullArchiveStopsWhenTheConfigurationArchiveFails) {
  Bench bench;
  PutAuxProgram(bench);
  std::filesystem::create_directory(bench.dos_dir() / kConfig);
  const Outcome o = bench.Run({"/ARCHIVE"});
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(o.Shows(std::string("\nOpen failed on file ") + kConfig + "!\n")) << o.out;
  EXPECT_TRUE(o.Events("exec").empty());
  EXPECT_FALSE(bench.DosExists("AUXRAN.TXT"));
}

// A full archive programmed back: the BIOS, then its configuration
// companion after the sectors.
TEST(Scenario, FullArchiveProgrammedBackBringsItsCmosConfiguration) {
  Bench bench;
  PutInstalledMicrocode(bench);
  ASSERT_EQ(bench.Run({"/ARCHIVE", "/STD"}).status, 0);
  const BoardFiles saved = bench.Files();
  BoardFiles changed = saved;
  ScrambleSetup(changed.cmos);
  WriteBoardFile(bench, "cmos.bin", changed.cmos);

  const Outcome o = bench.Run({kBiosArchive, "/Y"});
  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows("Loading flash memory update file C1234_01.OMF:\n")) << o.out;
  EXPECT_TRUE(o.Shows("\nBIOS update done.\n"));
  EXPECT_TRUE(o.Shows("Updating CMOS ...\nCMOS configuration updated.\n"));
  const BoardFiles after = bench.Files();
  EXPECT_EQ(after.flash, saved.flash);
  EXPECT_EQ(SetupBytes(after.cmos), SetupBytes(saved.cmos));
  EXPECT_EQ(after.nvram, saved.nvram);
}

// A BIOS update whose file names a companion: its CMOS records or its NVRAM
// data set are written after programming.
TEST(Scenario, CompanionConfigurationIsWrittenAfterProgramming) {
  for (bool cmos : {true, false}) {
    SCOPED_TRACE(cmos);
    Bench bench;
    PutInstalledMicrocode(bench);
    UpdateParts parts;
    parts.update_options = 1;
    parts.companion = "CMOSCONF";
    const Bytes update = BuildUpdate(bench, parts);
    bench.WriteDos("BIOS.OMF", update);
    const BoardFiles before = bench.Files();
    omf::Header h;
    h.SystemId = bench.SystemId();
    omf::CmosRecords records{};
    records[0x40] = omf::CmosRecord{0x40, 0, 0, 0x99};
    Bytes nvram = before.nvram;
    for (size_t i = 0; i < nvram.size(); ++i) nvram[i] = static_cast<uint8_t>(i >> 3);
    bench.WriteDos("CMOSCONF.OMF", cmos ? omf::BuildCmos(h, records) : omf::BuildNvram(h, nvram));

    const Outcome o = bench.Run({"BIOS.OMF"}, "y\ny\n");

    EXPECT_EQ(o.status, 240) << o.out << o.err;
    EXPECT_TRUE(o.Shows("Loading flash memory update file CMOSCONF.OMF:\n")) << o.out;
    EXPECT_TRUE(o.Shows(cmos ? "Updating CMOS ...\nCMOS configuration updated.\n"
                             : "\nUpdating NVRAM ...\n\nNVRAM configuration updated.\n"))
        << o.out;
    const BoardFiles after = bench.Files();
    EXPECT_EQ(after.flash, ContentOf(update));
    Bytes want_cmos = before.cmos;
    if (cmos) want_cmos[0x40] = 0x99;
    EXPECT_EQ(SetupBytes(after.cmos), SetupBytes(want_cmos));
    EXPECT_EQ(after.nvram, cmos ? before.nvram : nvram);
  }
}

#ifdef OMFTOOL_BINARY
// omftool turns the board's own cmos.bin and nvram.bin into files that the
// utility takes as they stand, named on the command line or found by /CAUTO.
TEST(Scenario, OmftoolBuildsConfigurationFilesFromTheBoardsFiles) {
  Bench bench;
  const BoardFiles saved = bench.Files();
  auto omftool = [&](const std::string& args) {
    const std::string cmd = std::string("'") + OMFTOOL_BINARY + "' " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  const std::string board = "'" + bench.board_dir().string() + "/";
  const std::string out = " -o '" + (bench.dos_dir() / "").string();
  ASSERT_EQ(omftool("build cmos --cmos " + board + "cmos.bin' --system-id 0x01A01234 --release " +
                    "41160A00" + out + "SETUP.OMF'"),
            0);
  ASSERT_EQ(omftool("build nvram --content " + board + "nvram.bin' --system-id 0x01A01234" +
                    " --release 41160A00" + out + kConfig + "'"),
            0);

  BoardFiles changed = saved;
  ScrambleSetup(changed.cmos);
  for (auto& b : changed.nvram) b = static_cast<uint8_t>(b + 1);
  WriteBoardFile(bench, "cmos.bin", changed.cmos);
  WriteBoardFile(bench, "nvram.bin", changed.nvram);

  const Outcome cmos = bench.Run({"SETUP.OMF"});
  EXPECT_EQ(cmos.status, 0) << cmos.out << cmos.err;
  const Outcome nvram = bench.Run({"/CAUTO"});
  EXPECT_EQ(nvram.status, 0) << nvram.out << nvram.err;
  const BoardFiles after = bench.Files();
  EXPECT_EQ(SetupBytes(after.cmos), SetupBytes(saved.cmos));
  EXPECT_EQ(after.nvram, saved.nvram);
  EXPECT_EQ(after.flash, saved.flash);
}
#endif

}  // namespace
}  // namespace scenario
