/*
 * Prints the banner on boards with different identity blocks and checks that the maker line is
 * left out for a valid block of a known type that names another maker, and printed in the other
 * cases.
 */
#include "driver/run_sequence.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

TEST(Banner, MakerLineFollowsTheIdentityBlock) {
  const std::string kTitle = "Flash Memory Update Utility, V2.48\n";
  const std::string kMaker = "Copyright (C) Norvale Kestrel Systems\n";
  struct Case {
    std::optional<vpc::IdentityBlock> block;
    bool maker_line;
  };
  const Case cases[] = {
      {vpc::IdentityBlock{1, " Norvale Kestrel ", false}, true},
      {vpc::IdentityBlock{2, "xxxxx nORVALE kESTREL ", false}, true},  // later offset, any case
      {vpc::IdentityBlock{2, " Other Maker ", false}, false},
      {vpc::IdentityBlock{3, " Other Maker ", false}, true},  // not a type the test knows
      {vpc::IdentityBlock{2, " Other Maker ", true}, true},   // bad checksum: no block
      {std::nullopt, true},
  };
  for (const Case& c : cases) {
    vpc::BoardConfig config;
    config.identity_block = c.block;
    test::TestMachine tm(config);
    // An empty result means that the banner returned and the run can go on.
    ASSERT_FALSE(tm.Call([](::Run& run) { PrintBanner(run); }));
    const std::string label = c.block ? c.block->maker : "no block";
    // The empty line at the end comes with or without the maker line.
    EXPECT_EQ(tm.out(), kTitle + (c.maker_line ? kMaker : "") + "\n") << label;
  }
}

}  // namespace
