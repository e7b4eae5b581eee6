// A DOS with an XMS driver (HIMEM.SYS) whose clients hold extended memory: the
// work areas would overwrite it, so the run stops before anything is
// written. A driver with nothing handed out changes nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

constexpr char kRefusal[] =
    "ERROR: Extended memory is in use by an XMS driver.\n"
    "Boot DOS without a memory manager, disk cache or RAM disk. Program aborted.\n";

TEST(Scenario, XmsClientsStopTheRunBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    int status;  // with no driver or an idle one
  };
  const Case jobs[] = {{{"BIOS.OMF", "/Y"}, 240},
                       {{"/CMOS", "/STD"}, 0},
                       {{"/INFO"}, 8}};  // /INFO: the flash size code
  for (const std::optional<uint32_t> used : {std::optional<uint32_t>{}, {0u}, {2048u}}) {
    for (const Case& job : jobs) {
      SCOPED_TRACE(job.args[0] + " " + (used ? std::to_string(*used) : "no driver"));
      vpc::BoardConfig config;
      config.xms_used_kb = used;
      Bench bench(config);
      PutInstalledMicrocode(bench);
      bench.WriteDos("BIOS.OMF", BuildUpdate(bench, {}));
      const BoardFiles before = bench.Files();

      const Outcome o = bench.Run(job.args);

      if (used.value_or(0) == 0) {
        EXPECT_EQ(o.status, job.status) << o.out << o.err;
        EXPECT_FALSE(o.Shows(kRefusal));
        continue;
      }
      EXPECT_EQ(o.status, 1) << o.out << o.err;
      EXPECT_TRUE(o.Shows(std::string("\n") + kRefusal)) << o.out;
      EXPECT_TRUE(o.Events("api").empty());
      EXPECT_EQ(bench.Files(), before);
      EXPECT_FALSE(bench.DosExists("C1234_01.OMF"));
    }
  }
}

}  // namespace
}  // namespace scenario
