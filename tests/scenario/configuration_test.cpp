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
#include "scenario/configuration_files.h"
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

// A CMOS file of a length other than 625 bytes, whether its FileSize says so
// or the file is longer or shorter than its FileSize says, takes one road:
// the incorrect file size, the warning of the CMOS loss, and nothing of the
// file written. A yes invalidates the setup bytes (in a configuration run no
// success); a no ends the run with the board as it was. The BIOS update a
// companion of that kind comes with goes on and leaves the CMOS invalidated.
TEST(Scenario, ACmosFileOfAnotherLengthWarnsOfTheLossOnEveryRoad) {
  const Bytes sound = CmosConfiguration(0x01A01234);
  Bytes says_629 = sound;
  says_629.insert(says_629.end() - 1, 4, 0);
  StoreLe32(says_629.data() + hdr::FileSize, 629);
  omf::SetChecksum(says_629);
  Bytes longer = sound;
  longer.push_back(0);
  Bytes cut = sound;
  cut.resize(600);
  struct Length {
    const char* name;
    const Bytes* file;
  };
  const Length lengths[] = {
      {"FileSize 629", &says_629}, {"a byte more", &longer}, {"cut at 600", &cut}};
  for (const Length& length : lengths) {
    for (bool companion : {false, true}) {
      for (bool yes : {true, false}) {
        SCOPED_TRACE(std::string(length.name) + (companion ? " companion" : " named") +
                     (yes ? " y" : " n"));
        Bench bench;
        PutInstalledMicrocode(bench);
        UpdateParts parts;
        parts.update_options = 1;
        parts.companion = "CMOSCONF";
        const Bytes update = BuildUpdate(bench, parts);
        bench.WriteDos("BIOS.OMF", update);
        bench.WriteDos("CMOSCONF.OMF", *length.file);
        const BoardFiles before = bench.Files();
        const std::string answer = yes ? "y\n" : "n\n";
        const Outcome o = companion ? bench.Run({"BIOS.OMF"}, "y\ny\n" + answer)
                                    : bench.Run({"CMOSCONF.OMF"}, answer);
        EXPECT_TRUE(
            o.Shows("ERROR: CMOSCONF.OMF - Incorrect filesize.\n"
                    "WARNING: CMOS Setup configuration data will be lost. Continue "
                    "(y/[n])? "))
            << o.out;
        const BoardFiles after = bench.Files();
        if (!yes) {
          EXPECT_EQ(o.status, 1);
          EXPECT_TRUE(o.Shows("- BREAK -\n")) << o.out;
          EXPECT_EQ(after, before);
          continue;
        }
        EXPECT_EQ(o.status, companion ? 240 : 1) << o.out << o.err;
        EXPECT_TRUE(o.Shows("CMOS configuration invalidated.\n")) << o.out;
        EXPECT_FALSE(o.Shows("Updating CMOS")) << o.out;
        Bytes want_cmos = before.cmos;
        std::fill(want_cmos.begin() + 0x10, want_cmos.begin() + 0x30, 0xFF);
        EXPECT_EQ(SetupBytes(after.cmos), SetupBytes(want_cmos));
        EXPECT_EQ(after.flash, companion ? ContentOf(update) : before.flash);
        EXPECT_EQ(after.nvram, before.nvram);
      }
    }
  }
}

// /CMOS on a board whose NVRAM cannot be read: the API's reason, exit code 1,
// and the archive the operator made before is kept as it was (a CMOS archive
// in its place would lose it). The full /ARCHIVE stops there too.
TEST(Scenario, CmosArchiveOfAnUnreadableNvramKeepsTheExistingArchive) {
  for (const char* option : {"/CMOS", "/ARCHIVE"}) {
    SCOPED_TRACE(option);
    Bench bench;
    PutAuxProgram(bench);
    ASSERT_EQ(bench.Run({"/CMOS"}).status, 0);
    const Bytes archive = bench.ReadDos(kConfig);
    vpc::BoardConfig config = bench.config();
    config.nvram_error = 5;
    bench.SetConfig(config);
    const BoardFiles before = bench.Files();
    const Outcome o = bench.Run({option});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(o.Shows("\nPhysical buffer to small. BAPI NvRam Read function report error.\n"))
        << o.out;
    EXPECT_FALSE(o.Shows(std::string(kConfig) + " has been written.")) << o.out;
    EXPECT_EQ(bench.ReadDos(kConfig), archive);
    EXPECT_TRUE(o.Events("exec").empty());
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

// /CAUTO without any file of the board's name: DOS's report on the error
// output and nothing more, exit code 1, the board as it was.
TEST(Scenario, CAutoWithoutAFileShowsDosReport) {
  Bench bench;
  const BoardFiles before = bench.Files();
  const Outcome o = bench.Run({"/CAUTO"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with("Bios API found. Initializing...\n")) << o.out;
  EXPECT_EQ(o.err, "C1234_01.OMF: No such file or directory\n");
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
    Bytes nvram = before.nvram;
    for (size_t i = 0; i < nvram.size(); ++i) nvram[i] = static_cast<uint8_t>(i >> 3);
    bench.WriteDos("CMOSCONF.OMF",
                   cmos ? CmosConfiguration(bench.SystemId()) : omf::BuildNvram(h, nvram));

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
