// A file swapped on the diskette after the run checked it and before it is
// read whole (board.json's diskette_change, right before a chosen DOS open)
// is refused, board untouched: a configuration file named on the command
// line, the configuration file a BIOS update brings, a module file. The same
// bytes put back change nothing, and neither does a file put in after the
// load. So too the BIOS image a plug-in API programs, checked against the
// plug-in before the question.
//
// The DOS opens of each job as it runs uninterrupted:
// - CMOSCONF.OMF: 1 the look at the header before the API is searched, 2 the
//   configuration run's check, 3 the handle the run keeps, 4 the loader's
//   header, 5 the body;
// - BIOS.OMF naming CMOSCONF as its companion: 1-4 BIOS.OMF (the look, the
//   check that it is no configuration file, the loader's header, the body),
//   5-7 CMOSCONF.OMF (the handle, the loader's header and check, the body),
//   all before the first sector; 8 P6_INTEL.BIN;
// - R0571101.OMF: 1 and 2 as for BIOS.OMF, then the question, 3 the loader's
//   header, 4 the body;
// - BIOS.OMF of a plug-in BIOS image: 1 the look that chooses the API, 2
//   BIOS.OAF, the plug-in, checked against that header, then 3-5 as 2-4 of
//   the module file.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/update_file.h"
#include "lib/api_image.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/configuration_files.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"
#include "scenario/module_files.h"
#include "vpc/default_flash.h"

namespace scenario {
namespace {

constexpr uint32_t kOtherBoard = 0x02B05678;
constexpr char kConfig[] = "CMOSCONF.OMF";
constexpr char kModule[] = "R0571101.OMF";
constexpr char kPlugInBios[] = "BIOS.OMF";

// A BIOS image programmed through the plug-in API, which stands for the
// board's own check of SystemId.
Bytes PlugInBios(const Bench& bench, uint32_t system_id) {
  UpdateParts parts;
  parts.image_type = kImagePluginBios;
  parts.system_id = system_id;
  return BuildUpdate(bench, parts);
}

enum class Job { kConfiguration, kCompanion, kModule, kPlugIn };

// The file of the job that the diskette change swaps, and how the job runs.
struct JobFiles {
  std::string swapped;
  std::vector<std::string> args;
  std::string answers;
};

JobFiles PutJob(const Bench& bench, Job job) {
  PutInstalledMicrocode(bench);
  switch (job) {
    case Job::kConfiguration:
      bench.WriteDos(kConfig, CmosConfiguration(bench.SystemId()));
      // An operator who says yes to whatever is asked.
      return {kConfig, {kConfig}, "y\n"};
    case Job::kCompanion: {
      UpdateParts parts;
      parts.update_options = 1;
      parts.companion = "CMOSCONF";
      bench.WriteDos("BIOS.OMF", BuildUpdate(bench, parts));
      bench.WriteDos(kConfig, CmosConfiguration(bench.SystemId()));
      return {kConfig, {"BIOS.OMF"}, "y\ny\n"};
    }
    case Job::kModule: bench.WriteDos(kModule, NewerR05Module()); break;
    case Job::kPlugIn:
      bench.WriteDos(kPlugInBios, PlugInBios(bench, bench.SystemId()));
      bench.WriteDos("BIOS.OAF", omf::BuildPluginFile(omf::Header{}, bench.SystemId(),
                                                      omf::BuildApiImage(bench.SystemId())));
      return {kPlugInBios, {kPlugInBios}, "y\ny\n"};
  }
  return {kModule, {kModule}, "y\n"};
}

struct SwapCase {
  const char* name;
  Job job;
  int open;  // the diskette is changed right before this DOS open
  // The other diskette's file under the same name; empty: the same bytes.
  std::function<Bytes(const Bench&)> other;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// Both runs see the same clock, so that their board files can be compared.
vpc::BoardConfig Board(const std::optional<vpc::DisketteChange>& change = std::nullopt) {
  vpc::BoardConfig config;
  config.fixed_clock = "2026-12-21T10:00:00";
  config.diskette_change = change;
  return config;
}

Bytes AnotherBoardsConfiguration(const Bench&) { return CmosConfiguration(kOtherBoard); }
Bytes ThisBoardsConfiguration(const Bench& bench) { return CmosConfiguration(bench.SystemId()); }
Bytes AModuleFile(const Bench&) { return NewerR05Module(); }
Bytes AnotherModuleFile(const Bench&) { return R05Module('5', 0x3000, 9); }

class SwappedBeforeTheLoad : public testing::TestWithParam<SwapCase> {};

TEST_P(SwappedBeforeTheLoad, IsRefusedWithTheBoardAsItWasOrGoesOnWhenPutBack) {
  const SwapCase& c = GetParam();
  Bench plain(Board());
  const JobFiles job = PutJob(plain, c.job);
  Bench bench(Board(vpc::DisketteChange{c.open, job.swapped, "OTHER.OMF"}));
  PutJob(bench, c.job);
  bench.WriteDos("OTHER.OMF", c.other ? c.other(bench) : bench.ReadDos(job.swapped));
  const BoardFiles before = bench.Files();

  const Outcome o = bench.Run(job.args, job.answers);

  ASSERT_EQ(o.Events("diskette-change").size(), 1u) << o.out;
  if (!c.other) {
    const Outcome want = plain.Run(job.args, job.answers);
    EXPECT_EQ(o.status, want.status) << o.out << o.err;
    EXPECT_EQ(o.out, want.out);
    EXPECT_TRUE(bench.Files() == plain.Files());
    return;
  }
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(o.Shows("ERROR: " + job.swapped + " - File changed since it was checked.\n"))
      << o.out;
  EXPECT_TRUE(o.Sectors().empty()) << o.out;
  EXPECT_TRUE(bench.Files() == before);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, SwappedBeforeTheLoad,
    testing::Values(
        // Read again by the loader: the header must be the one the run checked.
        SwapCase{"ConfigurationForAnotherBoard", Job::kConfiguration, 4,
                 AnotherBoardsConfiguration},
        SwapCase{"ConfigurationForNoConfiguration", Job::kConfiguration, 3, AModuleFile},
        // The body, longer than a CMOS file: nothing of it is placed.
        SwapCase{"ConfigurationBodyFromAModuleFile", Job::kConfiguration, 5, AModuleFile},
        SwapCase{"ConfigurationPutBack", Job::kConfiguration, 4, {}},
        // The companion is loaded before the first sector: the board keeps
        // its BIOS too.
        SwapCase{"CompanionForAnotherBoard", Job::kCompanion, 7, AnotherBoardsConfiguration},
        SwapCase{"CompanionPutBack", Job::kCompanion, 7, {}},
        // After the question: a configuration file would program nothing and
        // end as a successful update.
        SwapCase{"ModuleForAConfiguration", Job::kModule, 3, ThisBoardsConfiguration},
        SwapCase{"ModuleBodyFromAnotherModule", Job::kModule, 4, AnotherModuleFile},
        SwapCase{"ModulePutBack", Job::kModule, 3, {}},
        // Before the check that it is no configuration file: the plug-in
        // was checked against the header read first.
        SwapCase{"PlugInImageForAnotherBoard", Job::kPlugIn, 3,
                 [](const Bench& bench) { return PlugInBios(bench, kOtherBoard); }},
        SwapCase{"PlugInImagePutBack", Job::kPlugIn, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// NV defaults are judged by the release of the file that was loaded: defaults
// of the installed release put in after the load (before the run's 5th open,
// the first after the body) do not let those of another release into the
// flash.
TEST(Scenario, NvDefaultsAreJudgedByTheFileThatWasLoaded) {
  Bench bench(Board(vpc::DisketteChange{5, "NVDEF.OMF", "OTHER.OMF"}));
  omf::Header h;
  h.SystemId = bench.SystemId();
  const Bytes area = NewContent(vpc::kNvDefaultsLength, 5);
  bench.WriteDos("NVDEF.OMF", omf::BuildNvDefaults(h, 0x41170A00, area));
  bench.WriteDos("OTHER.OMF", omf::BuildNvDefaults(h, *bench.config().bios_release, area));
  const BoardFiles before = bench.Files();

  const Outcome o = bench.Run({"NVDEF.OMF"}, "y\n");

  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(o.Shows("\nFile does not match BIOS release.\n")) << o.out;
  EXPECT_TRUE(bench.Files() == before);
}

}  // namespace
}  // namespace scenario
