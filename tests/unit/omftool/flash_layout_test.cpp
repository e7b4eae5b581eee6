// Flash content from a layout, and the module chain listed back from it as
// the utility walks it.

#include "lib/flash_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/module_area.h"
#include "lib/module_listing.h"

namespace {

using nlohmann::json;
using omf::Bytes;

// Checks the library functions behind the flash layouts directly: BuildFlash turns a JSON layout
// into bytes, and ListModuleChain follows the links through those bytes again. ChainArea and
// Layout assemble the JSON, so that a case spells out just the fields it is about. The builder is
// tested for placement, for laying areas over an existing content and for the exact text of its
// refusals. The lister is tested for what it reads back and for the reason it gives when the walk
// ends. ImageOfFlash comes between the two, since the lister expects an image with a file header
// in front of the flash.
json ChainArea(const std::vector<json>& modules, json bcpsys = {{"offset", 0x7F000}}) {
  return {{"kind", "module_chain"}, {"bcpsys", bcpsys}, {"modules", modules}};
}

// The default of 0x80000 bytes is tied to the 0x80071 passed to ListModuleChain below, which is
// that size plus a 0x70-byte header and one checksum byte. Changing one means changing the other.
json Layout(const std::vector<json>& areas, uint32_t size = 0x80000) {
  return {{"size", size}, {"areas", areas}};
}

TEST(FlashLayout, AreasLandWhereTheLayoutSaysAndTheChainListsBack) {
  const json layout = Layout({
      ChainArea({
          {{"offset", 0x70000},
           {"class", "R"},
           {"sub_class", 5},
           {"device_id", 0x71},
           {"comp_algo", 1},
           {"version", "2.3"},
           {"data", 0x300},
           {"max_length", 0x1000},
           {"mas", {{"flags", 2}, {"data", 5}}}},
          {{"offset", 0x20000},
           {"class", "L"},
           {"max_length_top", 2},
           {"data", {{"hex", "01 02 03"}}},
           {"max_length", 0x40}},
          {{"offset", 0x10000}, {"class_code", 0x4401}},
      }),
      {{"kind", "nv_defaults"}, {"offset", 0x30000}, {"content", {{"length", 16}, {"fill", 0x5A}}}},
      {{"kind", "bytes"}, {"offset", 0x40000}, {"content", {{"text", "HELLO"}}}},
  });
  const Bytes flash = omf::BuildFlash(layout);
  ASSERT_EQ(flash.size(), 0x80000u);
  // The builder has to be repeatable, including the filler it makes up for a module whose data is
  // given as a bare length.
  EXPECT_EQ(omf::BuildFlash(layout), flash);  // the same layout, the same bytes

  const omf::ModuleListing l = omf::ListModuleChain(omf::ImageOfFlash(flash), 0x80071);
  ASSERT_TRUE(l.bcpsys_offset.has_value());
  // The block's offset counts from the start of the image, hence the added header size, while the
  // module offsets below count from the start of the flash.
  EXPECT_EQ(*l.bcpsys_offset, 0x7F000u + kHeaderSize);
  EXPECT_EQ(l.segment_size, 0x10000u);
  ASSERT_EQ(l.modules.size(), 3u);
  EXPECT_EQ(l.end, "NextLink 0 ends the chain");

  const omf::ListedModule& r = l.modules[0];
  EXPECT_EQ(r.offset, 0x70000u);
  EXPECT_EQ(r.header.ClassLetter(), 'R');
  EXPECT_EQ(r.header.SubClass, 5);
  // The text "2.3" becomes two digits in one byte, major in the high half and minor in the low
  // half.
  EXPECT_EQ(r.header.VersionByte(), 0x23);
  EXPECT_EQ(r.header.DataLength, 0x300u);
  // A slot covers the 27-byte module header and MaxLength, not DataLength: the module's 0x300
  // bytes sit in a slot that ends at 0x7101B.
  EXPECT_EQ(r.SlotEnd(), 0x70000u + 27 + 0x1000);
  ASSERT_TRUE(r.mas.has_value());
  EXPECT_EQ(r.mas->MasData, 5);
  EXPECT_EQ(r.mas->MasFlags, 2);
  // Behind the module the slot is erased flash; the code stand-in never
  // holds the tag byte 0xC9.
  const auto data = flash.begin() + 0x70000 + 27;
  EXPECT_EQ(std::count(data, data + 0x300, 0xC9), 0);
  // The first 10 bytes after the data are skipped because the MAS block is there. From then on to
  // the end of the 0x1000-byte slot every byte must be 0xFF.
  EXPECT_TRUE(std::all_of(data + 0x300 + 10, data + 0x1000, [](uint8_t b) { return b == 0xFF; }));

  const omf::ListedModule& l2 = l.modules[1];
  // This module gives its subclass through max_length_top. The lister must report that 2 as
  // SubClass and leave it out of MaxLength, which reads as the plain 0x40.
  EXPECT_TRUE(l2.sub_class_from_top);
  EXPECT_EQ(l2.header.SubClass, 2);
  EXPECT_EQ(l2.header.MaxLength, 0x40u);
  EXPECT_EQ(Bytes(flash.begin() + 0x20000 + 27, flash.begin() + 0x20000 + 30), (Bytes{1, 2, 3}));
  // The class letter is the high byte of class_code, and 0x44 in 0x4401 is "D".
  EXPECT_FALSE(l.modules[2].shown);  // class "D"
  // The R module of SubClass 5 is the one counted; the L module does not add to it.
  EXPECT_EQ(l.r_family, 1u);

  // The area puts a 4-byte tag on either side of the content. The 16 content bytes run from
  // 0x30004 to 0x30013, so the closing tag starts at 0x30014.
  EXPECT_EQ(std::string(flash.begin() + 0x30000, flash.begin() + 0x30004), "$NVD");
  EXPECT_EQ(flash[0x30004 + 15], 0x5A);
  EXPECT_EQ(std::string(flash.begin() + 0x30014, flash.begin() + 0x30018), "$DVN");
  // An area of kind bytes is written as given, without tags.
  EXPECT_EQ(std::string(flash.begin() + 0x40000, flash.begin() + 0x40005), "HELLO");
  EXPECT_EQ(flash[0x50000], 0xFF);  // the fill of a fresh content
}

TEST(FlashLayout, BuildsOnAnExistingContent) {
  const Bytes base(0x10000, 0x33);
  // The layout has no size here; with a base the size is taken from it.
  const Bytes flash = omf::BuildFlash(
      json{{"areas",
            json::array({{{"kind", "bytes"}, {"offset", 4}, {"content", {{"hex", "AA"}}}}})}},
      base);
  Bytes want = base;
  want[4] = 0xAA;
  // Comparing the whole content shows that nothing but the byte at offset 4 changed.
  EXPECT_EQ(flash, want);
  // A size that disagrees with the base is refused; the base is neither grown nor cut.
  EXPECT_THROW(omf::BuildFlash(json{{"size", 0x20000}, {"areas", json::array()}}, base),
               omf::Error);
}

struct RefusalCase {
  // The name becomes part of the test's name, so it must be unique within the suite and made of
  // letters and digits.
  const char* name;
  json layout;
  const char* message;
};
// Google Test finds this overload by argument lookup and prints the case's name with it, instead
// of a dump of the struct's bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesTheFieldAtFault) {
  const RefusalCase& c = GetParam();
  // EXPECT_THROW would check just the type, and here the text matters, so the error is caught by
  // hand. Without ADD_FAILURE a layout that builds after all would pass unnoticed.
  try {
    omf::BuildFlash(c.layout);
    ADD_FAILURE() << "built";
  } catch (const omf::Error& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// Ranges in the messages include their last byte. In Overlap the slot takes 27 + 0x100 = 0x11B
// bytes and so ends at 0x7011A. In PastTheEnd 0x7FFFE + 4 is 0x80002, two bytes too far. In
// BeyondSixteenSegments the segments of 0x1000 bytes cover 0x10000 bytes in all, which still takes
// in the module at 0x70000 but not the one at 0x1000. A content of plain 4 means four bytes.
INSTANTIATE_TEST_SUITE_P(
    Omf, Refusal,
    ::testing::Values(
        RefusalCase{"UnknownField", Layout({ChainArea({{{"offset", 0x70000}, {"sub_clas", 5}}})}),
                    "layout: areas[0].modules[0].sub_clas: is not a field here"},
        RefusalCase{"UnknownKind", Layout({{{"kind", "toaster"}}}),
                    "layout: areas[0].kind: 'toaster' is no kind of area"},
        RefusalCase{"BadNumber", Layout({ChainArea({{{"offset", "0x7G000"}}})}),
                    "layout: areas[0].modules[0].offset: \"0x7G000\" is not a number from 0 to "
                    "0xFFFFFFFF"},
        RefusalCase{"Overlap",
                    Layout({ChainArea({{{"offset", 0x70000}, {"max_length", 0x100}}}),
                            {{"kind", "bytes"}, {"offset", 0x70080}, {"content", 4}}}),
                    "layout: areas[1]: 0x70080-0x70083 overlaps areas[0].modules[0] at "
                    "0x70000-0x7011A"},
        RefusalCase{"PastTheEnd",
                    Layout({{{"kind", "bytes"}, {"offset", 0x7FFFE}, {"content", 4}}}),
                    "layout: areas[0]: 4 bytes at 0x7FFFE do not fit a flash of 0x80000 bytes"},
        RefusalCase{"BeyondSixteenSegments",
                    Layout({ChainArea({{{"offset", 0x70000}}, {{"offset", 0x1000}}},
                                      {{"offset", 0x7F000}, {"segment_kb", 4}})}),
                    "layout: areas[0].modules[1].offset: 0x1000 lies beyond the 16 segments of "
                    "0x1000 bytes a link reaches"},
        RefusalCase{"TwoWaysToGiveBytes",
                    Layout({{{"kind", "bytes"},
                             {"offset", 0},
                             {"content", {{"hex", "00"}, {"text", "x"}}}}}),
                    "layout: areas[0].content: gives the bytes as one of \"hex\", \"text\", "
                    "\"file\" or \"length\""},
        RefusalCase{"NoSize", json{{"areas", json::array()}}, "layout: size: is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// The order counts as well as the names. A new kind of area fails this test until it is added to
// the list.
TEST(FlashLayout, EveryKindOfAreaIsListed) {
  std::vector<std::string> names;
  for (const omf::AreaKind& k : omf::AreaKinds()) names.push_back(k.name);
  EXPECT_EQ(names, (std::vector<std::string>{"module_chain", "nv_defaults", "intel_patch_area",
                                             "amd_patch_area", "bytes"}));
}

// ---------------------------------------------------------------------------

struct EndCase {
  const char* name;
  std::vector<json> modules;
  // Counts the modules listed before the walk stopped. A module whose own link or length stops the
  // walk is included, a sectored one is not.
  size_t walked;
  const char* end;
  bool sectored;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ListingEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ListingEnd, SaysWhyTheWalkEnded) {
  const EndCase& c = GetParam();
  const Bytes flash = omf::BuildFlash(Layout({ChainArea(c.modules)}));
  const omf::ModuleListing l = omf::ListModuleChain(omf::ImageOfFlash(flash), 0x80071);
  EXPECT_EQ(l.modules.size(), c.walked);
  EXPECT_EQ(l.end, c.end);
  EXPECT_EQ(l.sectored, c.sectored);
}

// The content's end stands for address 0 after wrapping at 32 bits. In segment 0 the link
// 0xFFFF0000 therefore leads to 0x80000 - 0x10000 = 0x70000, which closes the loop, and 0x10 leads
// to 0x80010, past the end. The sectored case sets both sub_class and max_length_top; the L module
// further up sets just the second and is listed normally.
INSTANTIATE_TEST_SUITE_P(
    Omf, ListingEnd,
    ::testing::Values(
        EndCase{"Loop",
                {{{"offset", 0x70000}},
                 {{"offset", 0x60000}, {"next_link", 0xFFFF0000u}, {"next_segment", 0}}},
                2,
                "the links lead back to the header at 0x70000",
                false},
        EndCase{"Outside",
                {{{"offset", 0x70000}, {"next_link", 0x10}, {"next_segment", 0}}},
                1,
                "NextLink (0x10 in segment 0) leads to 0x80010, outside the content",
                false},
        EndCase{"HeaderLength",
                {{{"offset", 0x70000}, {"header_length", 20}}, {{"offset", 0x60000}}},
                1,
                "HeaderLength 20 ends the chain",
                false},
        EndCase{
            "Sectored",
            {{{"offset", 0x70000}}, {{"offset", 0x60000}, {"sub_class", 3}, {"max_length_top", 1}}},
            1,
            "a sectored module at 0x60000: the utility ends the run",
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// An erased flash holds no tag to find. The lister must then return a listing with a reason, not
// throw.
TEST(ModuleListing, NoBcpsysBlock) {
  const omf::ModuleListing l =
      omf::ListModuleChain(omf::ImageOfFlash(Bytes(0x10000, 0xFF)), 0x10071);
  EXPECT_FALSE(l.bcpsys_offset.has_value());
  EXPECT_EQ(l.end, "no BCPSYS block");
}

}  // namespace
