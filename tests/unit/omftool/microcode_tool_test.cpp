// omftool's microcode files: what `omftool microcode` builds, what `info`
// reports of it, and a peer that agrees: Debian's iucode-tool lists every
// Intel update and bundle omftool builds with the same signatures, platform
// masks and revisions.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "formats/microcode.h"
#include "lib/flash_layout.h"
#include "lib/microcode.h"
#include "support/test_machine.h"
#include "support/vpc_process.h"

#ifdef OMFTOOL_BINARY

namespace {

// Runs omftool's microcode and info commands on files in a temporary directory and checks them
// against each other, against expected values and against iucode_tool. The fixture builds the
// Intel files, and Info parses the JSON report on one of them. IucodeList and OmftoolList bring
// the two programs' listings into the same tuples, so they can be compared as vectors. Files have
// to be built before anything reads them, and bundles and AMD containers after their parts. The
// last test needs no binary and compares a flash layout's patch areas with those the library
// builds.
class MicrocodeTool : public ::testing::Test {
 protected:
  test::TempDir dir;

  test::ProcessResult Omftool(std::vector<std::string> args) {
    return test::RunProcess(OMFTOOL_BINARY, args, dir.str());
  }
  // The Intel files of the peer test: one update, one with an extended
  // table and of another size, one of 2048 bytes with an extended table, and
  // a bundle of the three.
  void BuildIntelFiles() {
    // The order matters: the bundle in the last row is put together from the three files written
    // by the rows before it.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"microcode", "intel-update", "--signature", "0x683", "--revision", "0x11", "--date",
              "0x11012026", "-o", "P6_INTEL.ONE"},
             {"microcode", "intel-update", "--signature", "0x106A5", "--flags", "0x12",
              "--revision", "0x1D", "--total-size", "3072", "--extended", "0x106A4:0x03",
              "--extended", "0x206C2:0x80", "-o", "P6_INTEL.EXT"},
             {"microcode", "intel-update", "--signature", "0x686", "--flags", "0x01", "--revision",
              "7", "--total-size", "2048", "--extended", "0x681:0x04", "-o", "P6_INTEL.SLT"},
             {"microcode", "intel-bundle", "P6_INTEL.ONE", "P6_INTEL.EXT", "P6_INTEL.SLT", "-o",
              "P6_INTEL.ALL"}}) {
      const test::ProcessResult r = Omftool(args);
      // A failed ASSERT leaves this helper alone and not the test that called it, so the test goes
      // on and reports further failures for the files that were not built.
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  nlohmann::json Info(const std::string& name) {
    const test::ProcessResult r = Omftool({"info", "--json", name});
    // ASSERT works just in functions that return void, so this is an EXPECT. If the command failed
    // and printed no JSON, the parse below throws and Google Test reports that too.
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
};

using Listed = std::tuple<uint32_t, uint32_t, uint32_t>;  // signature, pf mask, revision

// `iucode_tool -L`: every microcode of the file, its extended signatures
// indented below it.
std::vector<Listed> IucodeList(const std::string& out) {
  std::vector<Listed> listed;
  // Captures signature, platform mask and revision and passes over the date between them. Hex
  // digits are matched in lower case, as iucode_tool prints them.
  const std::regex line(R"(sig (0x[0-9a-f]+), pf_mask (0x[0-9a-f]+), [0-9-]+, rev (0x[0-9a-f]+))");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // A search and not a full match, because the text before "sig" differs between an update's own
    // line and the indented lines of its extended signatures. Lines without such an entry, such as
    // headings, are skipped.
    if (std::regex_search(l, m, line)) {
      // Base 16 accepts the 0x prefix that the captures still carry.
      listed.emplace_back(std::stoul(m[1], nullptr, 16), std::stoul(m[2], nullptr, 16),
                          std::stoul(m[3], nullptr, 16));
    }
  }
  return listed;
}

std::vector<Listed> OmftoolList(const nlohmann::json& info) {
  std::vector<Listed> listed;
  for (const auto& u : info["updates"]) {
    // The update's own signature goes first and its extended ones after it, which is the order of
    // the peer's listing. Extended entries have a mask of their own but take the update's
    // revision: P6_INTEL.EXT yields (0x106A5, 0x12, 0x1D), (0x106A4, 0x03, 0x1D) and (0x206C2,
    // 0x80, 0x1D).
    listed.emplace_back(u["signature"], u["processor_flags"], u["revision"]);
    if (u.contains("extended")) {
      for (const auto& e : u["extended"])
        listed.emplace_back(e["signature"], e["processor_flags"], u["revision"]);
    }
  }
  return listed;
}

TEST_F(MicrocodeTool, IucodeToolAcceptsAndListsWhatOmftoolBuilds) {
  BuildIntelFiles();
  for (const char* name : {"P6_INTEL.ONE", "P6_INTEL.EXT", "P6_INTEL.SLT", "P6_INTEL.ALL"}) {
    // The option -tb makes iucode_tool read the file as binary microcode whatever its name ends
    // in, and -L asks for a listing of all of it.
    const test::ProcessResult peer =
        test::RunProcess("/usr/sbin/iucode_tool", {"-tb", "-L", name}, dir.str());
    ASSERT_EQ(peer.status, 0) << "iucode_tool (scripts/install-deps.sh installs it): " << peer.err;
    // Complaints on standard error are looked for separately, so that a remark about an invalid
    // entry counts even when the exit status is 0.
    EXPECT_EQ(peer.err.find("invalid"), std::string::npos) << peer.err;
    const nlohmann::json info = Info(name);
    EXPECT_TRUE(info["accepted"]) << info.dump(2);
    for (const auto& u : info["updates"]) EXPECT_TRUE(u["checksum_valid"]) << name;
    const std::vector<Listed> ours = OmftoolList(info);
    // The vectors are compared in order, so a missing, extra or misplaced signature fails as well
    // as a wrong value.
    EXPECT_EQ(IucodeList(peer.out), ours) << name << "\n" << peer.out;
    // Two empty lists would compare equal, for instance if neither listing could be read, so at
    // least one entry is required.
    EXPECT_FALSE(ours.empty());
  }
  EXPECT_EQ(Info("P6_INTEL.ALL")["updates"].size(), 3u);
}

TEST_F(MicrocodeTool, InfoOnEveryKind) {
  BuildIntelFiles();
  // PATCH.BIN has to exist before the two family files that take it in, and those two before
  // AMDCPUP.ALL.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"microcode", "p6-entry", "--signature", "0x686", "--length", "300", "-o",
            "P6_0686.001"},
           {"microcode", "amd-patch", "--equivalence-id", "0x3010", "--date", "0x20260315",
            "--patch-id", "0xA1", "-o", "PATCH.BIN"},
           {"microcode", "amd-family", "--family", "1", "--revision", "2", "--entry",
            "0x0F32:0x3010", "-o", "AMDCPUP.K8", "PATCH.BIN"},
           {"microcode", "amd-family", "--family", "0", "--entry", "0x0662:0x1000", "-o",
            "AMDCPUP.K7", "PATCH.BIN"},
           {"microcode", "amd-all", "-o", "AMDCPUP.ALL", "AMDCPUP.K7", "AMDCPUP.K8"}}) {
    const test::ProcessResult r = Omftool(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const nlohmann::json ext = Info("P6_INTEL.EXT");
  EXPECT_EQ(ext["kind"], "intel-updates");
  EXPECT_EQ(ext["updates"][0]["size"], 3072);
  EXPECT_EQ(ext["updates"][0]["processor_flags"], 0x12);
  EXPECT_TRUE(ext["updates"][0]["extended_checksum_valid"]);
  // Index 1 is the second --extended option, so the entries keep the order of the command line.
  EXPECT_EQ(ext["updates"][0]["extended"][1]["signature"], 0x206C2);

  const nlohmann::json entry = Info("P6_0686.001");
  EXPECT_EQ(entry["kind"], "p6-entry");
  EXPECT_EQ(entry["signature"], 0x686);
  EXPECT_EQ(entry["content_length"], 300);
  // The bytes of an entry add up to zero modulo 256.
  EXPECT_EQ(entry["byte_sum"], 0);

  const nlohmann::json k8 = Info("AMDCPUP.K8");
  EXPECT_EQ(k8["header_sum"], 0);
  EXPECT_EQ(k8["blocks"][0]["family"], 1);
  // An --entry pairs a processor id with an equivalence id: 0x0F32 stands before the colon, and
  // 0x3010 after it is the id PATCH.BIN was built with.
  EXPECT_EQ(k8["blocks"][0]["table"][0]["amd_cpu_id"], 0x0F32);
  EXPECT_EQ(k8["blocks"][0]["patches"][0]["date_code"], 0x20260315);
  EXPECT_TRUE(k8["blocks"][0]["patches"][0]["checksum_valid"]);

  const nlohmann::json all = Info("AMDCPUP.ALL");
  EXPECT_EQ(all["plain"], false);
  ASSERT_EQ(all["blocks"].size(), 2u);
  // Blocks keep the order in which the files were named, so the K7 file's family 0 comes first and
  // the K8 file's family 1 second.
  EXPECT_EQ(all["blocks"][1]["family"], 1);
  EXPECT_TRUE(all["accepted"]);

  // --name decides the kind, as the name the utility opens a file by does.
  const test::ProcessResult plain = Omftool({"info", "--name", "AMDCPUP.ALL", "PATCH.BIN"});
  // PATCH.BIN is a single patch without a family header. Read under the name AMDCPUP.ALL it is
  // reported as plain patches, while the container of that name above has plain set to false.
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("Form:             plain patches"), std::string::npos) << plain.out;
  const test::ProcessResult text = Omftool({"info", "P6_INTEL.ALL"});
  // The text report numbers updates from 1, so "Update 3:" stands for the last one of the bundle.
  EXPECT_NE(text.out.find("Update 3:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Utility:          reads the file whole"), std::string::npos);
}

TEST_F(MicrocodeTool, InfoSaysWhereTheUtilitysWalkStops) {
  omf::Bytes file = omf::BuildIntelUpdate({});
  // A default update is 2048 bytes long. The 100 zero bytes behind it are too few for another one,
  // so the walk ends at offset 2048 with a remainder it cannot account for.
  file.resize(file.size() + 100, 0);
  dir.Write("P6_INTEL.CUT", file);
  const nlohmann::json info = Info("P6_INTEL.CUT");
  EXPECT_FALSE(info["accepted"]);
  // The update in front is whole, so the trailing bytes must be the one and only problem.
  ASSERT_EQ(info["problems"].size(), 1u);
  EXPECT_EQ(info["problems"][0], "the walk stops at offset 2048: no whole update there");
}

TEST_F(MicrocodeTool, RefusesWhatCannotBeBuilt) {
  struct Case {
    std::vector<std::string> args;
    // Status 2 stands for a command line that is wrong in itself, such as a missing option or an
    // unknown kind. Status 1 stands for a well-formed request that fails later, such as a data
    // size of 100 or an input file that is not there.
    int status;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {{"microcode", "intel-update", "--signature", "0x683", "--data-size", "100", "-o", "X"},
            1,
            "must be a multiple of 1024"},
           {{"microcode", "intel-update", "--signature", "0x683", "--extended", "0x686:1", "-o",
             "X"},
            1,
            "needs a data size"},
           {{"microcode", "intel-update", "-o", "X"}, 2, "--signature is required"},
           {{"microcode", "intel-update", "--signature", "0x683"}, 2, "-o OUT is required"},
           {{"microcode", "intel-update", "--signature", "x", "-o", "X"}, 2, "is not a number"},
           {{"microcode", "amd-family", "--family", "2", "-o", "X"}, 2, "is not a number"},
           {{"microcode", "nonsense", "-o", "X"}, 2, "unknown kind"},
           {{"microcode", "intel-bundle", "-o", "X", "MISSING.BIN"}, 1, "MISSING.BIN"}}) {
    const test::ProcessResult r = Omftool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // All cases share one directory and write to X, so bytes left by any earlier case would show
    // up here too.
    EXPECT_FALSE(dir.Read("X").size() > 0);
  }
  EXPECT_EQ(Omftool({"microcode", "--help"}).status, 0);
  // --help after a kind succeeds although the options that kind requires are missing.
  EXPECT_EQ(Omftool({"microcode", "amd-all", "--help"}).status, 0);
}

}  // namespace

#endif  // OMFTOOL_BINARY

namespace {

// The flash layout builder lays both patch areas as the library builds them.
TEST(MicrocodeLayout, PatchAreasAtTheirOffsets) {
  test::TempDir dir;
  const omf::Bytes update = omf::BuildIntelUpdate({});
  const omf::Bytes patch = omf::BuildAmdPatch({0x20260101, 7, 0x4A00});
  dir.Write("UPDATE.BIN", update);
  dir.Write("PATCH.BIN", patch);
  // nlohmann turns a braced list into an object when every element is a pair that starts with a
  // string, and into an array otherwise. The number of braces around "contents", "table" and
  // "patches" decides which of the two comes out, so it must be kept when entries are edited.
  const nlohmann::json layout = {
      {"size", 0x10000},
      {"areas",
       {{{"kind", "intel_patch_area"},
         {"offset", 0x1000},
         {"size", 0x1000},
         {"contents", {{{"content", {{"file", "UPDATE.BIN"}}}}}}},
        {{"kind", "amd_patch_area"},
         {"offset", 0x4000},
         {"family", 1},
         {"revision", 3},
         {"table", {{{"amd_cpu_id", 0x004A}, {"equivalence_id", 0x4A00}}}},
         {"slots", 2},
         {"patches", {{{"content", {{"file", "PATCH.BIN"}}}}}}}}}};
  // The directory is passed so that the two file names in the layout can be resolved.
  const omf::Bytes flash = omf::BuildFlash(layout, std::nullopt, dir.path());
  const omf::Bytes intel =
      omf::BuildIntelUpdateArea(kSlotFormat, 0x1000, std::vector<omf::Bytes>{update});
  // The same values as in the layout: family 1 is kAmdFamilyK8, then revision 3, one table entry
  // and two slots, of which the single patch fills one.
  const omf::Bytes amd = omf::BuildAmdArea({kAmdFamilyK8, 3, {{0x004A, 0x4A00}}, 0}, 2,
                                           std::vector<omf::Bytes>{patch});
  // The comparison covers the length of the area the library built, starting at the offset from
  // the layout.
  EXPECT_EQ(omf::Bytes(flash.begin() + 0x1000, flash.begin() + 0x1000 + intel.size()), intel);
  EXPECT_EQ(omf::Bytes(flash.begin() + 0x4000, flash.begin() + 0x4000 + amd.size()), amd);
}

}  // namespace
