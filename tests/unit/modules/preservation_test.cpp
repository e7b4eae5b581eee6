// Module preservation where the installed module's header claims more bytes
// than its image holds.

#include "modules/preservation.h"

#include <gtest/gtest.h>

#include "lib/builders.h"
#include "lib/omf.h"
#include "unit/modules/module_rig.h"

namespace moduletest {
namespace {

TEST(PreserveModule, DataPastTheInstalledImageAreNotCopied) {
  // DataLength runs 0x1000 bytes from a header 0x100 bytes below the end.
  ModuleRig rig(Areas{Chain({Module(0xFFF00, "R", 1, {{"data_length", 0x1000}})})});
  ASSERT_TRUE(rig.ready);
  const uint32_t size = static_cast<uint32_t>(rig.board().flash.size());
  const Bytes content = omf::BuildFlash(
      json{{"size", size},
           {"areas", Areas{Chain({Module(0xE0000, "R", 1, {{"max_length", 0x2000}})})}}});
  const Bytes update = omf::BuildBios(omf::Header{}, 0x41170A00, content);
  rig.Put(rig.run().WorkArea5M, update);
  omf::Header list;
  list.SystemId = rig.run().BoardSystemId;
  rig.tm.dir().Write("M1234_01.OMF", omf::BuildModuleList(list, {{omf::ModuleListEntry{'R'}}}));

  const auto ending = rig.Call([](::Run& run) { PreserveModules(run); });

  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->code, 1);
  const std::string tail =
      "5200 ERROR: - requested size not available, module cannot be preserved!\n";
  ASSERT_GE(rig.Out().size(), tail.size());
  EXPECT_EQ(rig.Out().substr(rig.Out().size() - tail.size()), tail);
  EXPECT_EQ(rig.Get(rig.run().WorkArea5M, update.size()), update);
}

}  // namespace
}  // namespace moduletest
