// vpc --version and omftool --version as an operator compares them: the same
// version and the same key check values, so that the files omftool seals
// are the files this vpc's utility accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "build_settings.h"
#include "support/test_machine.h"
#include "support/vpc_process.h"

namespace {

#ifdef OMFTOOL_BINARY

TEST(VersionScenario, VpcAndOmftoolShowTheSameKeys) {
  test::TempDir dir;
  const auto vpc = test::RunProcess(VPC_BINARY, {"--version"}, dir.str());
  const auto omftool = test::RunProcess(OMFTOOL_BINARY, {"--version"}, dir.str());
  EXPECT_EQ(vpc.status, 0) << vpc.err;
  EXPECT_EQ(omftool.status, 0) << omftool.err;
  const std::string vpc_first = std::string("vpc ") + settings::kVersion + "\n";
  const std::string omftool_first = std::string("omftool ") + settings::kVersion + "\n";
  ASSERT_TRUE(vpc.out.starts_with(vpc_first)) << vpc.out;
  ASSERT_TRUE(omftool.out.starts_with(omftool_first)) << omftool.out;
  EXPECT_EQ(vpc.out.substr(vpc_first.size()), omftool.out.substr(omftool_first.size()));
  EXPECT_NE(vpc.out.find("key 3 check value "), std::string::npos) << vpc.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "board"));
}

#endif  // OMFTOOL_BINARY

}  // namespace
