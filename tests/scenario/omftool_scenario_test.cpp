// The omftool session of docs/omftool.md and the update of docs/operator.md
// and scripts/demo.sh, command for command through the omftool and vpc
// binaries on the embedded default board.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/omf.h"
#include "support/test_machine.h"
#include "support/vpc_process.h"

namespace {

#ifdef OMFTOOL_BINARY

// One omftool command line with its exact exit status and standard output. The loop below also
// requires an empty standard error for each step, so a refusal must show up in `out` and in the
// status.
struct Step {
  std::vector<std::string> args;
  int status;
  std::string out;
};

TEST(OmftoolScenario, TheDocumentedSession) {
  test::TempDir dir;
  // This run comes first because later steps need what it leaves in the folder: NOW.OMF, and
  // board/flash.bin, which the build step reads and nothing else here creates.
  const auto archive =
      test::RunProcess(VPC_BINARY, {"ROMSMITH.EXE", "/ARCHIVE", "NOW.OMF"}, dir.str());
  ASSERT_EQ(archive.status, 0) << archive.out << archive.err;
  const std::string same_note =
      "NOW.OMF: note: release-same: the release 41160A00 is the installed one: the operator is "
      "warned and asked; /U ends the run as up-to-date\n";
  // The order matters, since BIOS.OMF is built first and then verified, packed and encrypted, and
  // the last two steps verify those results. Status 1 goes with a refusal, while a note, as for
  // NOW.OMF, leaves the file accepted with status 0.
  const Step steps[] = {
      {{"build", "bios", "--release", "41170A00", "--flash", "board/flash.bin", "--bios-kind", "2",
        "--system-id", "0x01A01234", "--sector-mask", "0xFFFF", "--auth-type", "1", "--seal",
        "--id-text", "41170A00 DEMO", "-o", "BIOS.OMF"},
       0,
       ""},
      {{"verify", "BIOS.OMF", "--system-id", "0x01A01234", "--release", "41160A00"},
       0,
       "BIOS.OMF: accepted\n"},
      {{"verify", "BIOS.OMF", "--system-id", "0x01A01235"},
       1,
       "BIOS.OMF: refused: system-id: SystemId 0x01A01234 is not the board's 0x01A01235\n"},
      {{"verify", "NOW.OMF", "--system-id", "0x01A01234", "--release", "41160A00"},
       0,
       "NOW.OMF: accepted\n" + same_note},
      {{"pack", "BIOS.OMF", "-o", "PACKED.OMF"}, 0, ""},
      {{"encrypt", "BIOS.OMF", "-o", "BIOS.ENC"}, 0, ""},
      {{"verify", "BIOS.ENC", "--system-id", "0x01A01234"}, 0, "BIOS.ENC: accepted\n"},
      {{"verify", "PACKED.OMF", "--system-id", "0x01A01234"}, 0, "PACKED.OMF: accepted\n"},
  };
  for (const Step& s : steps) {
    // The trace uses the first two arguments, so a step needs at least two.
    SCOPED_TRACE(s.args[0] + " " + s.args[1]);
    const auto r = test::RunProcess(OMFTOOL_BINARY, s.args, dir.str());
    EXPECT_EQ(r.status, s.status) << r.err;
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
  }
  // The encrypted file must name key 1 by its check value.
  const auto info = test::RunProcess(OMFTOOL_BINARY, {"info", "--json", "BIOS.ENC"}, dir.str());
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["mac"]["key_check_value"],
            omf::KeyCheckValue(omf::Key1()));

  // The update itself, answered "y" twice, ends in the cold restart.
  const auto run = test::RunProcess(
      VPC_BINARY, {"--screen", "screen.txt", "ROMSMITH.EXE", "BIOS.OMF"}, dir.str(), "y\ny\n");
  EXPECT_EQ(run.status, 240) << run.out << run.err;
  EXPECT_NE(run.out.find("Flash memory programmed."), std::string::npos) << run.out;
}

#endif  // OMFTOOL_BINARY

}  // namespace
