// omftool flash and omftool modules as scripts use them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/builders.h"
#include "lib/flash_layout.h"
#include "lib/omf.h"
#include "support/test_machine.h"
#include "support/vpc_process.h"

#ifdef OMFTOOL_BINARY

namespace {

using nlohmann::json;

// Runs the omftool binary as a separate process to build flash images from a JSON layout and to
// list the module chain found in them. The fixture puts the layout and the data file it names into
// a temporary directory, and each test then passes bare file names that resolve there. Exit
// status, standard output, standard error and the written files are all that the tests look at.
// The library's own BuildFlash, given the same layout, serves as the reference for the bytes. None
// of this is compiled unless OMFTOOL_BINARY is defined.
const json kLayout = {
    {"size", "0x80000"},
    {"areas",
     json::array({{{"kind", "module_chain"},
                   {"bcpsys", {{"offset", "0x7F000"}, {"segment_kb", 64}}},
                   {"modules", json::array({{{"offset", "0x70000"},
                                             {"class", "R"},
                                             {"sub_class", 5},
                                             {"device_id", "0x71"},
                                             {"comp_algo", 1},
                                             {"version", "2.3"},
                                             {"data", {{"file", "data.bin"}}},
                                             {"max_length", "0x1000"},
                                             {"mas", {{"flags", 2}, {"data", 5}}}},
                                            {{"offset", "0x60000"}, {"class", "D"}}})}}})}};

// Google Test makes a new fixture object for each test, so a file written by one test is not there
// for another.
class FlashImageCli : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, so dir already exists when the files are
  // written. data.bin has to lie beside layout.json because the layout names it without a path.
  FlashImageCli() {
    dir.Write("layout.json", kLayout.dump(2));
    dir.Write("data.bin", omf::Bytes(0x200, 0x42));
  }
  // The child process runs in the temporary directory, which is why the arguments can be bare
  // names and why dir.Read finds the output.
  test::ProcessResult Omftool(const std::vector<std::string>& args) const {
    return test::RunProcess(OMFTOOL_BINARY, args, dir.str());
  }

  test::TempDir dir;
};

TEST_F(FlashImageCli, BothVerbsHaveHelp) {
  for (const char* verb : {"flash", "modules"}) {
    const test::ProcessResult r = Omftool({verb, "--help"});
    EXPECT_EQ(r.status, 0) << verb;
    EXPECT_NE(r.out.find(std::string("Usage: omftool ") + verb), std::string::npos) << r.out;
  }
}

TEST_F(FlashImageCli, BuildsTheLayoutAndListsItsChain) {
  const test::ProcessResult built = Omftool({"flash", "layout.json", "-o", "flash.bin"});
  ASSERT_EQ(built.status, 0) << built.err;
  const omf::Bytes flash = dir.Read("flash.bin");
  // The library gets dir.path() to resolve data.bin against; the command has to arrive at the same
  // bytes from its working directory.
  EXPECT_EQ(flash, omf::BuildFlash(kLayout, std::nullopt, dir.path()));

  const test::ProcessResult listed = Omftool({"modules", "flash.bin"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The numbers follow from the layout. ImageSize is 0x80000 bytes of flash plus 0x71 for file
  // header and checksum, and BCPSYS moves by the 0x70-byte header to 0x7F070, while module offsets
  // stay flash offsets. The slot ends at 0x70000 + 27 + 0x1000 = 0x7101B. The class D module is
  // counted as walked but gets no row.
  EXPECT_EQ(listed.out,
            "flash.bin: flash content, ImageSize 0x80071\n"
            "BCPSYS block at image offset 0x07F070: first link 0xFFFF0000, segments of 64 KB "
            "(0x10000 bytes)\n"
            "\n"
            "ClassCode SubClass DeviceID CompAlgo Version  MAS-data Max Length   | Offset   | "
            "Slot end\n"
            "---------|--------|--------|--------|--------|--------|------------|----------|----"
            "-----\n"
            "  0x5200 |  0x05  |  0x71  |  0x01  |  2.3   |  0x05  |  4096 Bytes | 0x070000 | "
            "0x07101B\n"
            "\n"
            "2 modules walked (1 of other classes, which the table leaves out); NextLink 0 ends "
            "the chain.\n"
            "\"R\" modules of SubClass 3 to 6: 1 (a request for SubClass 3 to 6 falls back to "
            "SubClass 5)\n");

  const test::ProcessResult as_json = Omftool({"modules", "flash.bin", "--json"});
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  const json j = json::parse(as_json.out);
  EXPECT_EQ(j["form"], "flash content");
  EXPECT_EQ(j["bcpsys"]["segment_size"], 0x10000);
  // The JSON form keeps both modules. The one the text table leaves out is marked by shown being
  // false.
  ASSERT_EQ(j["modules"].size(), 2u);
  EXPECT_EQ(j["modules"][0]["offset"], 0x70000);
  EXPECT_EQ(j["modules"][0]["slot_end"], 0x7101B);
  EXPECT_EQ(j["modules"][0]["mas"]["data"], 5);
  EXPECT_EQ(j["modules"][1]["class"], "D");
  EXPECT_EQ(j["modules"][1]["shown"], false);
  EXPECT_EQ(j["end"], "NextLink 0 ends the chain");
}

// An update file is walked as the utility loads it, here packed.
TEST_F(FlashImageCli, ListsTheChainOfAnUpdateFile) {
  // Each command reads the file the one before it wrote, so the order flash, build, pack, modules
  // is fixed.
  ASSERT_EQ(Omftool({"flash", "layout.json", "-o", "flash.bin"}).status, 0);
  ASSERT_EQ(
      Omftool({"build", "bios", "--release", "41170A00", "--flash", "flash.bin", "-o", "BIOS.OMF"})
          .status,
      0);
  ASSERT_EQ(Omftool({"pack", "BIOS.OMF", "-o", "PACKED.OMF"}).status, 0);
  const test::ProcessResult listed = Omftool({"modules", "PACKED.OMF", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json j = json::parse(listed.out);
  EXPECT_EQ(j["form"], "update file");
  // This is the size after unpacking, 0x80000 + 0x71, and not the length of PACKED.OMF.
  EXPECT_EQ(j["image_size"], 0x80071);
  EXPECT_EQ(j["modules"].size(), 2u);
}

// A layout that cannot be built ends with status 1, a faulty command line with status 2. The
// message gives the path of the field, here areas[0].content, so that a script's user can find it.
TEST_F(FlashImageCli, ABadLayoutWritesNothing) {
  dir.Write("bad.json", R"({"size": "0x80000", "areas": [{"kind": "bytes", "offset": 1}]})");
  const test::ProcessResult r = Omftool({"flash", "bad.json", "-o", "flash.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "omftool: layout: areas[0].content: is missing\n");
  // The output name must not exist at all after a failure, not even as an empty file.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "flash.bin"));

  dir.Write("nojson.json", "{");
  EXPECT_EQ(Omftool({"flash", "nojson.json", "-o", "flash.bin"}).status, 1);
  EXPECT_EQ(Omftool({"flash", "layout.json"}).status, 2);  // no -o
}

TEST_F(FlashImageCli, BuildsOnAnExistingFlash) {
  // The base has the same 0x80000 bytes as the layout's size field; BuildFlash refuses a base of
  // another size.
  dir.Write("base.bin", omf::Bytes(0x80000, 0x11));
  ASSERT_EQ(Omftool({"flash", "layout.json", "--base", "base.bin", "-o", "flash.bin"}).status, 0);
  const omf::Bytes flash = dir.Read("flash.bin");
  ASSERT_EQ(flash.size(), 0x80000u);
  // 0x50000 lies below both modules and the BCPSYS block, so the base's 0x11 has to show through,
  // whereas 0x7F000 must hold the first letter of the block's tag.
  EXPECT_EQ(flash[0x50000], 0x11);
  EXPECT_EQ(flash[0x7F000], 'B');
}

}  // namespace

#endif
