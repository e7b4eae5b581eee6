// The system information's exit code: the flash size in Mbit, for a batch
// file's IF ERRORLEVEL.

#include "microcode/system_info.h"

#include <gtest/gtest.h>

#include "microcode_rig.h"

namespace mctest {
namespace {

// An exit code has 8 bits: from 255 Mbit on it says 255 instead of the size
// modulo 256 (0 for 256 Mbit).
TEST(ShowSystemInfo, TheExitCodeIsTheMbitUpTo255) {
  struct Case {
    uint32_t mbit;
    int exit;
  };
  for (const Case& c :
       {Case{8, 8}, Case{254, 254}, Case{255, 255}, Case{256, 255}, Case{511, 255}}) {
    SCOPED_TRACE(c.mbit);
    Rig rig(vpc::Board::FromConfig({}));
    ASSERT_TRUE(rig.ready);
    // The image as read stays the default board's; only the size is asked.
    rig.run().ImageSize = c.mbit * 0x20000 + 113;
    const auto ending = rig.Call([](::Run& run) { ShowSystemInfo(run); });
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, c.exit);
    EXPECT_TRUE(rig.Out().ends_with("\nExitcode: " + std::to_string(c.mbit) + " Mbit Flashsize\n"))
        << rig.Out();
  }
}

}  // namespace
}  // namespace mctest
