// Every job on every flash size a board can have, from 64 KB up to the 64 MB
// that board.json allows at most: each job either gives the bytes that the
// file or the flash says, or is refused, naming its limit, before anything
// is programmed or written. The limits are the table of docs/design.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/microcode.h"
#include "formats/module_area.h"
#include "formats/update_file.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/configuration_files.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"
#include "scenario/module_files.h"
#include "vpc/default_flash.h"
#include "vpc/default_microcode.h"

namespace scenario {
namespace {

constexpr uint32_t kKb = 0x400;
constexpr uint32_t kMb = 0x100000;

enum class Job { kUpdate, kArchive, kInfo, kModule, kNvDefaults, kP6, kConfiguration };

const char* NameOf(Job job) {
  switch (job) {
    case Job::kUpdate: return "Update";
    case Job::kArchive: return "Archive";
    case Job::kInfo: return "Info";
    case Job::kModule: return "Module";
    case Job::kNvDefaults: return "NvDefaults";
    case Job::kP6: return "P6";
    case Job::kConfiguration: return "Configuration";
  }
  return "";
}

// The longest installed image (flash + 113 bytes) each job holds.
uint32_t LargestImage(Job job) {
  switch (job) {
    case Job::kUpdate: return 3 * kMb;
    case Job::kModule:
    case Job::kNvDefaults:
    case Job::kP6: return 4 * kMb;
    default: return 9 * kMb;
  }
}

// The limit a refusal names: the installed image is read for every job, so a
// flash beyond every job's limit is refused before the job is known; /P6 is
// known from the command line.
uint32_t LimitNamed(Job job, uint32_t flash) {
  if (job == Job::kP6 || flash + kImageOverhead <= 9 * kMb) return LargestImage(job);
  return 9 * kMb;
}

struct SizeCase {
  Job job;
  uint32_t flash;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << NameOf(c.job) << " " << c.flash / kKb << " KB";
}

// Sixteen sectors of a sixteenth of the flash each.
vpc::BoardConfig BoardOf(uint32_t flash) {
  vpc::BoardConfig c;
  c.sectors.assign(16, flash / 16);
  return c;
}

uint32_t ModuleSlot(uint32_t flash) {
  for (const vpc::DefaultModule& m : vpc::DefaultModules()) {
    if (m.class_letter == 'R' && m.sub_class == 5) return flash - m.from_end;
  }
  return 0;
}

// What /INFO shows from the BIOS line to the module table's end: the same on
// every flash that carries the default areas.
std::string Report(const std::string& out) {
  const size_t from = out.find("BIOS-ID");
  const size_t to = out.find("\nExitcode:");
  return from == std::string::npos || to == std::string::npos ? out : out.substr(from, to - from);
}

class FlashSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FlashSizes, EachJobGivesTheRightBytesOrIsRefusedFirst) {
  const SizeCase& c = GetParam();
  Bench bench(BoardOf(c.flash));
  const bool areas = c.job == Job::kP6 ? vpc::DefaultPatchAreaOffset(BoardOf(c.flash)).has_value()
                                       : c.flash >= vpc::kAreasNeedFlash;
  const bool fits = c.flash + kImageOverhead <= LargestImage(c.job);
  const uint32_t update_size = std::min(c.flash, kMb);  // the largest BIOS file
  Bytes update, module, defaults, microcode, cmos_file;
  switch (c.job) {
    case Job::kUpdate: {
      UpdateParts parts;
      parts.content = NewContent(update_size, 3);
      // On a larger flash the file programs the sectors it holds.
      parts.sector_mask = static_cast<uint16_t>((1u << (16 * update_size / c.flash)) - 1);
      update = BuildUpdate(bench, parts);
      bench.WriteDos("BIOS.OMF", update);
      break;
    }
    case Job::kModule:
      module = NewerR05Module();
      bench.WriteDos("R0571101.OMF", module);
      PutInstalledMicrocode(bench);  // the microcode step follows and changes nothing
      break;
    case Job::kNvDefaults: {
      omf::Header h;
      h.SystemId = bench.SystemId();
      defaults = omf::BuildNvDefaults(h, 0x41160A00, NewContent(vpc::kNvDefaultsLength, 5));
      bench.WriteDos("NVDEF.OMF", defaults);
      break;
    }
    case Job::kP6:
      microcode = MicrocodeUpdate(bench.config(), vpc::kDefaultUpdateRevision + 1);
      bench.WriteDos(kMicrocodeFile, microcode);
      break;
    case Job::kConfiguration:
      cmos_file = CmosConfiguration(bench.SystemId());
      bench.WriteDos("SETUP.OMF", cmos_file);
      break;
    default: break;
  }
  const BoardFiles before = bench.Files();

  std::vector<std::string> args;
  switch (c.job) {
    case Job::kUpdate: args = {"BIOS.OMF", "/Y", "/NOP6"}; break;
    case Job::kArchive: args = {"/ARCHIVE", "SAVED.OMF"}; break;
    case Job::kInfo: args = {"/INFO"}; break;
    case Job::kModule: args = {"/MODULE(R,05)", "/Y"}; break;
    case Job::kNvDefaults: args = {"NVDEF.OMF", "/Y", "/NOP6"}; break;
    case Job::kP6: args = {"/P6", "/Y"}; break;
    case Job::kConfiguration: args = {"SETUP.OMF"}; break;
  }
  const Outcome o = bench.Run(args);

  if (!fits) {
    char limit[120];
    std::snprintf(limit, sizeof limit,
                  "ERROR: - Flash memory of %u KB too large: this job holds %u KB at most.\n",
                  c.flash / kKb, (LimitNamed(c.job, c.flash) - kImageOverhead) / kKb);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(o.Shows(limit)) << o.out;
    EXPECT_TRUE(o.Sectors().empty());
    EXPECT_EQ(bench.Files(), before);
    EXPECT_FALSE(bench.DosExists("SAVED.OMF"));
    return;
  }
  const bool programs = c.job == Job::kUpdate || c.job == Job::kModule ||
                        c.job == Job::kNvDefaults || c.job == Job::kP6;
  if (programs && c.job != Job::kUpdate && !areas) {
    // No module, NV-defaults or patch area on so small a flash: refused
    // as any board without one.
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(o.Sectors().empty());
    EXPECT_EQ(bench.Files(), before);
    return;
  }

  Bytes want = before.flash;
  switch (c.job) {
    case Job::kUpdate: {
      const Bytes content = ContentOf(update);
      std::copy(content.begin(), content.begin() + update_size, want.begin());
      EXPECT_EQ(o.status, 240) << o.out << o.err;
      break;
    }
    case Job::kArchive:
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      EXPECT_EQ(ContentOf(bench.ReadDos("SAVED.OMF")), before.flash);
      break;
    case Job::kInfo: {
      EXPECT_EQ(o.status, static_cast<int>(std::min(c.flash / (128 * kKb), 255u))) << o.out;
      if (areas) {
        Bench reference;
        EXPECT_EQ(Report(o.out), Report(reference.Run({"/INFO"}).out));
      }
      break;
    }
    case Job::kModule: {
      EXPECT_EQ(o.status, 240) << o.out << o.err;
      const uint32_t at = ModuleSlot(c.flash);
      const Bytes& data = module;
      // The file's data behind the slot's header, the version from the file.
      std::copy(data.begin() + hdr::Content + kModuleHeaderSize,
                data.begin() + hdr::Content + kModuleHeaderSize + 0x4000,
                want.begin() + at + kModuleHeaderSize);
      EXPECT_TRUE(std::equal(want.begin() + at + kModuleHeaderSize,
                             want.begin() + at + kModuleHeaderSize + 0x4000,
                             bench.Flash().begin() + at + kModuleHeaderSize));
      EXPECT_EQ(bench.Flash()[at + modhdr::VersionMinor], '4');
      // Nothing outside the slot moved.
      const Bytes after = bench.Flash();
      EXPECT_TRUE(std::equal(after.begin(), after.begin() + at, before.flash.begin()));
      const uint32_t slot_end = at + kModuleHeaderSize + 0x8000;
      EXPECT_TRUE(
          std::equal(after.begin() + slot_end, after.end(), before.flash.begin() + slot_end));
      return;
    }
    case Job::kNvDefaults: {
      EXPECT_EQ(o.status, 240) << o.out << o.err;
      const uint32_t at = c.flash - vpc::kNvDefaultsFromEnd + 4;
      std::copy(defaults.begin() + kHeaderSize, defaults.end() - 1, want.begin() + at);
      break;
    }
    case Job::kP6: {
      // The area as the same file leaves it on the default board.
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      Bench reference;
      reference.WriteDos(kMicrocodeFile, microcode);
      ASSERT_EQ(reference.Run(args).status, 0);
      const uint32_t from = *vpc::DefaultPatchAreaOffset(reference.config());
      const uint32_t length = patcharea::kHeaderSize + vpc::kDefaultPatchAreaSize;
      const Bytes area = reference.Flash();
      std::copy(area.begin() + from, area.begin() + from + length,
                want.begin() + *vpc::DefaultPatchAreaOffset(bench.config()));
      break;
    }
    case Job::kConfiguration: {
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      EXPECT_EQ(bench.Files().cmos[0x40], 0x99);
      break;
    }
  }
  EXPECT_TRUE(bench.Flash() == want);
}

std::vector<SizeCase> AllCases() {
  std::vector<SizeCase> cases;
  for (Job job : {Job::kUpdate, Job::kArchive, Job::kInfo, Job::kModule, Job::kNvDefaults, Job::kP6,
                  Job::kConfiguration}) {
    for (uint32_t flash : {64 * kKb, 512 * kKb, kMb, 2 * kMb, 4 * kMb, 8 * kMb, 16 * kMb, 64 * kMb})
      cases.push_back({job, flash});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Scenario, FlashSizes, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(NameOf(info.param.job)) +
                                  std::to_string(info.param.flash / kKb) + "Kb";
                         });

// A BIOS file shorter than the flash that selects a sector beyond its
// content is refused before the first sector: programming it would take
// that sector from whatever lies behind the file. Without the API's sector
// mask nothing tells which sectors lie beyond, so such a file is refused too.
TEST(Scenario, ABiosFileShorterThanTheSectorsItSelectsIsRefused) {
  for (bool service : {true, false}) {
    SCOPED_TRACE(service);
    vpc::BoardConfig config = BoardOf(2 * kMb);
    config.api_sector_mask = service;
    Bench bench(config);
    UpdateParts parts;
    parts.content = NewContent(kMb, 3);
    if (!service) parts.sector_mask = 0x00FF;
    bench.WriteDos("BIOS.OMF", BuildUpdate(bench, parts));
    const BoardFiles before = bench.Files();
    const Outcome o = bench.Run({"BIOS.OMF", "/Y"});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(o.Shows("ERROR: BIOS.OMF - File does not hold every sector it selects.\n"))
        << o.out;
    EXPECT_TRUE(o.Sectors().empty());
    EXPECT_EQ(bench.Files(), before);
  }
}

// A flash past the 64 MB that board.json allows is vpc's to refuse: the
// board never starts, and its folder stays as it was.
TEST(Scenario, AFlashPastWhatBoardJsonAllowsIsRefusedBeforeTheBoardStarts) {
  Bench bench(BoardOf(kMb));
  std::FILE* f = std::fopen((bench.board_dir() / "board.json").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("{\"sectors\": [\"0x4000000\", \"0x10000\"]}\n", f);
  std::fclose(f);
  const BoardFiles before = bench.Files();

  const Outcome o = bench.Run({"/INFO"});

  EXPECT_EQ(o.status, 251) << o.out << o.err;
  EXPECT_NE(o.err.find("board.json: sectors: the flash may hold at most 64 MB"), std::string::npos)
      << o.err;
  EXPECT_TRUE(o.out.empty()) << o.out;
  EXPECT_EQ(bench.Files(), before);
}

}  // namespace
}  // namespace scenario
