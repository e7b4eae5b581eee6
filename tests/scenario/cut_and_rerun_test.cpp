// A power cut after each programmed sector, then the same job again: on a
// board whose microcode area and modules lie in 4 KB sectors, the rerun
// leaves the flash byte for byte as one uninterrupted run does.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/microcode.h"
#include "formats/module_area.h"
#include "lib/api_image.h"
#include "lib/builders.h"
#include "lib/flash_layout.h"
#include "lib/microcode.h"
#include "lib/omf.h"
#include "scenario/configuration_files.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"
#include "scenario/module_files.h"
#include "vpc/default_flash.h"

namespace scenario {
namespace {

using nlohmann::json;

// 1 MB laid out so that every area a job changes spans several sectors:
// 1-3 the Intel patch area (0x70040), 5 the NV defaults, 7-11 the "R"
// module of SubClass 5 (header in 7), 13 the BcpsysBlock.
vpc::BoardConfig SmallSectorBoard() {
  vpc::BoardConfig c;
  c.sectors = {0x70000, 0x1000, 0x1000, 0x1000, 0x3E000, 0x1000, 0x1E000, 0x1000,
               0x1000,  0x1000, 0x5000, 0x1000, 0x1B000, 0x1000, 0xA000,  0x1000};
  return c;
}

void WriteFlash(const Bench& bench, const Bytes& flash) {
  std::ofstream out(bench.board_dir() / "flash.bin", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
}

// The board's flash with `area` over its patch area.
void PutPatchArea(const Bench& bench, const Bytes& area) {
  Bytes flash = bench.Flash();
  std::copy(area.begin(), area.end(), flash.begin() + *vpc::DefaultPatchAreaOffset(bench.config()));
  WriteFlash(bench, flash);
}

Bytes IntelUpdate(uint32_t signature, uint32_t revision) {
  omf::IntelUpdate u;
  u.Signature = signature;
  u.Revision = revision;
  u.Flags = 0x02;
  u.Date = 0x01010000 | revision;
  return omf::BuildIntelUpdate(u);
}

Bytes Entry(uint16_t signature, size_t length) {
  return omf::BuildP6Entry(signature, omf::EntryContent(signature, length));
}

// The update's own chain in the default board's slots (version 9.9), so
// that a flash half of each still holds one chain; or `lower` bytes below
// them.
Bytes ChainContent(const Bench& bench, uint32_t lower = 0) {
  return ChainUpdateContent(
      bench, [lower](json& m, size_t) { m["offset"] = m["offset"].get<uint32_t>() - lower; });
}

// The module list that keeps the first "R" and the first "L" module.
Bytes ModuleList(const Bench& bench) {
  omf::Header h;
  h.FileType = kFileTypeD2;
  h.SystemId = bench.SystemId();
  return omf::MakeFile(h, Bytes{0x00, 'R', 0x00, 'L'});
}

void UseAmd(vpc::BoardConfig& c) {
  c.cpu_vendor = "AuthenticAMD";
  c.cpu_leaf1_eax = 0x00000F4A;
}

struct Job {
  const char* name;
  std::function<void(vpc::BoardConfig&)> board;
  std::function<void(const Bench&)> setup;  // the diskette, the flash
  std::vector<std::string> args;
  int status;                // of the uninterrupted run
  std::vector<int> sectors;  // it programs, in order: the cut points
  int cmos_writes = 0;       // a cut after each, too
};

const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

const std::vector<Job>& Jobs() {
  static const std::vector<Job> jobs = {
      {"BiosUpdate",
       {},
       [](const Bench& b) {
         b.WriteDos("BIOS.OMF", BuildUpdate(b, {}));
         PutInstalledMicrocode(b);
       },
       {"BIOS.OMF", "/Y"},
       240,
       kAll},
      // The microcode step programs the area's sectors a second time, the
      // update it keeps for another processor at its new place first.
      {"BiosUpdateWithMicrocodeStep",
       {},
       [](const Bench& b) {
         b.WriteDos("BIOS.OMF", BuildUpdate(b, {}));
         b.WriteDos(kMicrocodeFile, MicrocodeUpdate(b.config(), vpc::kDefaultUpdateRevision + 1));
       },
       {"BIOS.OMF", "/Y"},
       240,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 2, 1, 3}},
      {"Recovery",
       [](vpc::BoardConfig& c) { c.recovery = vpc::RecoverySwitch::kSet; },
       [](const Bench& b) {
         b.WriteDos("BIOS.OMF", BuildUpdate(b, {}));
         PutInstalledMicrocode(b);
       },
       {"BIOS.OMF"},
       243,
       kAll},
      {"BiosUpdatePreservingModules",
       {},
       [](const Bench& b) {
         UpdateParts parts;
         parts.content = ChainContent(b);
         parts.update_options = 0x04;
         b.WriteDos("BIOS.OMF", BuildUpdate(b, parts));
         b.WriteDos("M1234_01.OMF", ModuleList(b));
         PutInstalledMicrocode(b);
       },
       {"BIOS.OMF", "/Y"},
       240,
       kAll},
      {"BiosUpdateWithCompanion",
       {},
       [](const Bench& b) {
         UpdateParts parts;
         parts.update_options = 1;
         parts.companion = "CMOSCONF";
         b.WriteDos("BIOS.OMF", BuildUpdate(b, parts));
         b.WriteDos("CMOSCONF.OMF", CmosConfiguration(b.SystemId()));
         PutInstalledMicrocode(b);
       },
       {"BIOS.OMF", "/U", "/Y"},
       240,
       kAll},
      // The header's sector goes last, so a cut before it leaves the old
      // version over the half-written module.
      {"ModuleUpdate",
       {},
       [](const Bench& b) { b.WriteDos("R0571101.OMF", NewerR05Module()); },
       {"R0571101.OMF", "/U"},
       240,
       {8, 9, 10, 11, 7}},
      {"NvDefaults",
       {},
       [](const Bench& b) {
         omf::Header h;
         h.SystemId = b.SystemId();
         b.WriteDos("NVDEF.OMF",
                    omf::BuildNvDefaults(h, 0x41160A00, NewContent(vpc::kNvDefaultsLength, 5)));
       },
       {"NVDEF.OMF", "/Y"},
       240,
       {5}},
      // Records over whole bytes and over a part of one: a write each.
      {"Configuration",
       {},
       [](const Bench& b) {
         omf::Header h;
         h.SystemId = b.SystemId();
         omf::CmosRecords records{};
         records[0x40] = omf::CmosRecord{0x40, 0, 0, 0x99};
         records[0x41] = omf::CmosRecord{0x41, 0, 0xF0, 0x05};
         records[0x50] = omf::CmosRecord{0x50, 0, 0, 0x11};
         b.WriteDos("CMOSCONF.OMF", omf::BuildCmos(h, records));
       },
       {"CMOSCONF.OMF", "/Y"},
       0,
       {},
       3},
      {"IntelP6",
       [](vpc::BoardConfig& c) {
         c.mp_processors = {0x683, 0x686};
       },
       [](const Bench& b) {
         PutPatchArea(b, omf::BuildIntelUpdateArea(
                             1, 0x2000,
                             std::vector<Bytes>{IntelUpdate(0x683, 0x10), IntelUpdate(0x686, 0x03),
                                                IntelUpdate(0x681, 0x01)}));
         b.WriteDos(kMicrocodeFile, omf::Concatenate(std::vector<Bytes>{IntelUpdate(0x683, 0x11),
                                                                        IntelUpdate(0x686, 0x04)}));
       },
       {"/P6", "/Y"},
       0,
       {1, 2, 3}},
      // The update for the 0x681, which no file holds, moves from slot 0 to
      // slot 2: its new place is written first, so one copy stays whole.
      {"IntelP6KeepsAMovedUpdate",
       [](vpc::BoardConfig& c) {
         c.mp_processors = {0x683, 0x686};
       },
       [](const Bench& b) {
         PutPatchArea(b, omf::BuildIntelUpdateArea(
                             1, 0x2000,
                             std::vector<Bytes>{IntelUpdate(0x681, 0x01), IntelUpdate(0x683, 0x10),
                                                IntelUpdate(0x686, 0x03)}));
         b.WriteDos(kMicrocodeFile, omf::Concatenate(std::vector<Bytes>{IntelUpdate(0x683, 0x11),
                                                                        IntelUpdate(0x686, 0x04)}));
       },
       {"/P6", "/Y"},
       0,
       {2, 1, 3}},
      // With /U a list of entries that looks complete would end the run.
      {"IntelEntryP6",
       [](vpc::BoardConfig& c) {
         c.cpu_leaf1_eax = 0x686;
         c.mp_processors = {0x686, 0x683};
       },
       [](const Bench& b) {
         PutPatchArea(b, omf::BuildIntelEntryArea(0x2000, std::vector<Bytes>{Entry(0x683, 300)}));
         b.WriteDos("P6_0686.001", Entry(0x686, 0x900));
         b.WriteDos("P6_0683.001", Entry(0x683, 0x900));
       },
       {"/P6", "/U", "/Y"},
       0,
       {1, 2, 3}},
      {"AmdP6",
       UseAmd,
       [](const Bench& b) {
         const Bytes other = omf::BuildAmdPatch({0x20250101, 1, 0x5100});
         PutPatchArea(b,
                      omf::BuildAmdArea(
                          {kAmdFamilyK8, 3, {{0x004A, 0x4A00}}, 0}, 2,
                          std::vector<Bytes>{other, omf::BuildAmdPatch({0x20250101, 1, 0x4A00})}));
         b.WriteDos("AMDCPUP.K8",
                    omf::BuildAmdFamilyFile(
                        {kAmdFamilyK8, 4, {{0x004A, 0x4A00}}, 0},
                        std::vector<Bytes>{other, omf::BuildAmdPatch({0x20260101, 2, 0x4A00})}));
       },
       {"/P6", "/Y"},
       0,
       {1, 2}},
  };
  return jobs;
}

const Job& JobNamed(const std::string& name) {
  for (const Job& j : Jobs()) {
    if (name == j.name) return j;
  }
  throw std::logic_error("no such job");
}

struct Cut {
  std::string job;
  int programming;                // the power is lost after this sector of the run, or
  std::optional<int> cmos_write;  // after this write to CMOS RAM
  // The runs after the cut, the last one's status; none: the job's own
  // command line.
  std::vector<std::vector<std::string>> rerun;
  int rerun_status;
  std::string name;
};
void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

std::vector<Cut> Cuts() {
  std::vector<Cut> cuts;
  for (const Job& j : Jobs()) {
    for (size_t i = 0; i < j.sectors.size(); ++i) {
      // After the last sector the board reports the new release: /U calls
      // it up to date and the companion is never written. The operator's
      // roads: the same update without /U, or /P6 and the configuration
      // file on their own.
      const int s = j.sectors[i];
      const int programming = static_cast<int>(i) + 1;
      const bool last = programming == static_cast<int>(j.sectors.size());
      const bool again =
          std::find(j.sectors.begin(), j.sectors.begin() + i, s) != j.sectors.begin() + i;
      const std::string name =
          std::string(j.name) + "_AfterSector" + std::to_string(s) + (again ? "Again" : "");
      if (std::string(j.name) == "BiosUpdateWithCompanion" && last) {
        // The same roads after a cut in the companion's CMOS writes (its
        // one record is written, the microcode step not yet begun).
        for (const std::optional<int> write : {std::optional<int>(), std::optional<int>(1)}) {
          const std::string at =
              write ? std::string(j.name) + "_AfterCmosWrite" + std::to_string(*write) : name;
          cuts.push_back(
              {j.name, programming, write, {{"BIOS.OMF", "/Y"}}, j.status, at + "_WithoutU"});
          cuts.push_back({j.name,
                          programming,
                          write,
                          {{"/P6", "/Y"}, {"CMOSCONF.OMF", "/Y"}},
                          0,
                          at + "_StepsOnTheirOwn"});
        }
        continue;
      }
      // A module whole after the cut is up to date for /U.
      const bool up_to_date = std::string(j.name) == "ModuleUpdate" && last;
      cuts.push_back({j.name, programming, std::nullopt, {}, up_to_date ? 0 : j.status, name});
    }
    for (int w = 1; w <= j.cmos_writes; ++w) {
      cuts.push_back({j.name,
                      0,
                      w,
                      {},
                      j.status,
                      std::string(j.name) + "_AfterCmosWrite" + std::to_string(w)});
    }
  }
  return cuts;
}

// The board's folder without the cut, everything else (the release the
// board reports after the cut included) as the cut left it.
void RestorePower(const Bench& bench) {
  json board = bench.BoardJson();
  board.erase("power_off_after_sector");
  board.erase("power_off_after_cmos_write");
  board.erase("power_off_after_programming");
  std::ofstream(bench.board_dir() / "board.json") << board.dump(2) << "\n";
}

class CutAndRerun : public ::testing::TestWithParam<Cut> {};

TEST_P(CutAndRerun, LeavesTheFlashAsOneUninterruptedRun) {
  const Cut& c = GetParam();
  const Job& job = JobNamed(c.job);
  vpc::BoardConfig config = SmallSectorBoard();
  if (job.board) job.board(config);

  Bench whole(config);
  job.setup(whole);
  const Outcome one = whole.Run(job.args);
  ASSERT_EQ(one.status, job.status) << one.out << one.err;
  ASSERT_EQ(one.Sectors(), job.sectors) << one.out;

  if (c.cmos_write) {
    ASSERT_GE(static_cast<int>(one.Events("cmos-write").size()), *c.cmos_write) << one.out;
    config.power_off_after_cmos_write = *c.cmos_write;
  } else {
    config.power_off_after_programming = c.programming;
  }
  Bench bench(config);
  job.setup(bench);
  const Outcome cut = bench.Run(job.args);
  ASSERT_EQ(cut.status, 242) << cut.out << cut.err;
  RestorePower(bench);
  Outcome again;
  for (const auto& args :
       c.rerun.empty() ? std::vector<std::vector<std::string>>{job.args} : c.rerun)
    again = bench.Run(args);

  EXPECT_EQ(again.status, c.rerun_status) << again.out << again.err;
  EXPECT_TRUE(bench.Flash() == whole.Flash()) << again.out;
  // The configuration past the clock registers.
  const auto setup = [](const Bytes& cmos) { return Bytes(cmos.begin() + 0x0E, cmos.end()); };
  EXPECT_EQ(setup(bench.Files().cmos), setup(whole.Files().cmos));
}

INSTANTIATE_TEST_SUITE_P(Scenario, CutAndRerun, ::testing::ValuesIn(Cuts()),
                         [](const auto& info) { return info.param.name; });

// The cut bench of a job, after the power came back.
void CutJob(const Bench& bench, const Job& job) {
  job.setup(bench);
  ASSERT_EQ(bench.Run(job.args).status, 242);
  RestorePower(bench);
}

vpc::BoardConfig CutBoard(const Job& job, int sector) {
  vpc::BoardConfig config = SmallSectorBoard();
  if (job.board) job.board(config);
  config.power_off_after_sector = sector;
  return config;
}

// /INFO names the update that the cut left torn.
TEST(Scenario, InfoMarksAnIntelUpdateThatACutLeftTorn) {
  const Job& job = JobNamed("IntelP6");
  Bench bench(CutBoard(job, 1));
  CutJob(bench, job);

  const Outcome o = bench.Run({"/INFO"});

  EXPECT_TRUE(
      o.Shows("Installed Microcode Patches (total size 0x2000): \n"
              "  0x0683  (size: 0x0800)      \n"
              "  0x0686  (size: 0x0800) damaged\n"
              "  0x0681  (size: 0x0800)      \n"))
      << o.out;
}

// An AMD slot whose data no longer match its checksum is marked too.
TEST(Scenario, InfoMarksAnAmdPatchWhoseChecksumIsWrong) {
  vpc::BoardConfig config = SmallSectorBoard();
  UseAmd(config);
  Bench bench(config);
  Bytes torn = omf::BuildAmdPatch({0x20250101, 1, 0x4A00});
  torn[amdpatch::kChecksumFrom] ^= 0x01;
  PutPatchArea(bench, omf::BuildAmdArea(
                          {kAmdFamilyK8, 3, {{0x004A, 0x4A00}}, 0}, 2,
                          std::vector<Bytes>{omf::BuildAmdPatch({0x20240101, 2, 0x5100}), torn}));

  const Outcome o = bench.Run({"/INFO"});

  EXPECT_TRUE(
      o.Shows("Installed Microcode Patches (total size 0x1000): \n"
              "  0x20240101  (Unique ID: 0x00000002)\n"
              "  0x20250101  (Unique ID: 0x00000001) damaged\n"))
      << o.out;
}

// Cut after its last sector, the update with /U and a companion is up to
// date for the same command again: the board reports the new release, and
// the configuration is never written. The same update without /U is the
// road on (the table above).
TEST(Scenario, AfterTheLastSectorUCallsTheUpdateUpToDateAndSkipsTheCompanion) {
  const Job& job = JobNamed("BiosUpdateWithCompanion");
  Bench bench(CutBoard(job, 15));
  const Bytes cmos = bench.Files().cmos;
  CutJob(bench, job);

  const Outcome o = bench.Run(job.args);

  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(o.Shows("The installed BIOS is up-to-date.\n")) << o.out;
  const Bytes after = bench.Files().cmos;
  EXPECT_EQ(Bytes(after.begin() + 0x0E, after.end()), Bytes(cmos.begin() + 0x0E, cmos.end()));
}

// A BIOS update whose modules sit elsewhere, cut half way, leaves the old
// BcpsysBlock's links leading into the update's bytes: preserving modules
// from that chain is refused before anything is programmed, naming the road
// on, and the recovery run then programs the update whole.
TEST(Scenario, PreservationRefusesTheChainACutBrokeAndRecoveryGoesOn) {
  vpc::BoardConfig config = SmallSectorBoard();
  config.power_off_after_sector = 6;  // holds the first module's header
  Bench bench(config);
  const Bytes update = [&] {
    UpdateParts parts;
    parts.content = ChainContent(bench, 0x800);
    parts.update_options = 0x04;
    return BuildUpdate(bench, parts);
  }();
  bench.WriteDos("BIOS.OMF", update);
  bench.WriteDos("M1234_01.OMF", ModuleList(bench));
  PutInstalledMicrocode(bench);
  ASSERT_EQ(bench.Run({"BIOS.OMF", "/Y"}).status, 242);
  RestorePower(bench);
  const Bytes torn = bench.Flash();

  const Outcome o = bench.Run({"BIOS.OMF", "/Y"});

  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(o.out.ends_with(
      "Preserving modules: "
      "ERROR: - The installed module chain is broken, modules cannot be preserved!\n"
      "Set the recovery switch and run the update again: it programs the update's own "
      "modules.\n"))
      << o.out;
  EXPECT_TRUE(o.Events("sector").empty());
  EXPECT_EQ(bench.Flash(), torn);

  config.power_off_after_sector.reset();
  config.recovery = vpc::RecoverySwitch::kSet;
  bench.SetConfig(config);
  bench.WriteDos("BIOS.OAF", omf::BuildPluginFile(omf::Header{}, bench.SystemId(),
                                                  omf::BuildApiImage(bench.SystemId())));
  const Outcome recovery = bench.Run({"BIOS.OMF"});
  EXPECT_EQ(recovery.status, 243) << recovery.out << recovery.err;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

}  // namespace
}  // namespace scenario
