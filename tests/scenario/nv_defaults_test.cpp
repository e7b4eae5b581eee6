// Replacing the NV-defaults area of the installed BIOS with an NV-defaults
// file: the area found between its markers, only its sectors programmed.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "formats/module_area.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/harness.h"
#include "vpc/default_flash.h"

namespace scenario {
namespace {

// Runs NV-defaults updates on a simulated board and compares flash, transcript and programmed
// sectors with what is expected. Defaults builds the file, Replace covers the runs that program
// it, and Refuse those that must leave the flash alone. The board's release is set in the
// configuration before the bench is created, because the tool compares the file's release with it.
// Refuse may also alter the installed image before the run, to take away a marker.
constexpr char kFile[] = "NVDEF.OMF";
constexpr char kFound[] = "\nNVDEFAULTS update:\nSearching for UpdateArea...done!\n";
constexpr char kFailed[] = "\nNVdefaults update failed! Program aborted.\n";

// kNvDefaultsFromEnd leads to the start marker; the 4 added skips its four bytes, so the result is
// the first byte of the area itself.
uint32_t AreaStart(const Bench& bench) {
  return bench.config().FlashSize() - vpc::kNvDefaultsFromEnd + 4;
}

// The system id is the bench's own, so a refusal comes from the release, the length or the markers
// and not from a file for another board.
Bytes Defaults(const Bench& bench, uint32_t release, size_t length = vpc::kNvDefaultsLength) {
  omf::Header h;
  h.SystemId = bench.SystemId();
  return omf::BuildNvDefaults(h, release, NewContent(length, 5));
}

struct ReplaceCase {
  const char* name;
  uint32_t board_release;
  uint32_t file_release;
  // Whether the board offers the service that limits programming to chosen sectors.
  bool sector_mask_service;
  std::vector<int> sectors;
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, PutsTheFilesAreaBetweenTheMarkers) {
  const ReplaceCase& c = GetParam();
  vpc::BoardConfig config;
  config.bios_release = c.board_release;
  config.api_sector_mask = c.sector_mask_service;
  Bench bench(config);
  const Bytes file = Defaults(bench, c.file_release);
  bench.WriteDos(kFile, file);
  Bytes want = bench.Flash();
  // Leaves out the file's header and its final byte, neither of which goes into the flash. The
  // copy begins behind the start marker, so both markers stay in place.
  std::copy(file.begin() + kHeaderSize, file.end() - 1, want.begin() + AreaStart(bench));

  const Outcome o = bench.Run({kFile}, "y\n");

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows(kFound)) << o.out;
  EXPECT_TRUE(bench.Flash() == want);
  EXPECT_EQ(o.Sectors(), c.sectors);
}

std::vector<int> AllSectors() {
  std::vector<int> all;
  for (int s = 0; s < 16; ++s) all.push_back(s);
  return all;
}

// BuildByteLeftAside: installed 0x123456AB is compared as 0x12345600, which is what the file
// carries. Without the mask service the same change of one area programs sectors 0 to 15 instead
// of sector 11 alone.
INSTANTIATE_TEST_SUITE_P(
    Scenario, Replace,
    ::testing::Values(ReplaceCase{"OnlyItsSector", 0x41160A00, 0x41160A00, true, {11}},
                      // The file names the release without its build byte.
                      ReplaceCase{"BuildByteLeftAside", 0x123456AB, 0x12345600, true, {11}},
                      // Without the sector mask service the installed mask decides.
                      ReplaceCase{"NoSectorMaskService", 0x41160A00, 0x41160A00, false,
                                  AllSectors()}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  uint32_t file_release;
  size_t length;
  // Empty leaves the installed image as the bench made it.
  std::function<void(Bytes&)> flash;  // the installed flash, changed
  const char* shows;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refuse : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refuse, LeavesTheFlashAsItWas) {
  const RefusalCase& c = GetParam();
  vpc::BoardConfig config;
  config.bios_release = 0x123456AB;
  Bench bench(config);
  Bytes flash = bench.Flash();
  if (c.flash) {
    c.flash(flash);
    // The image has to be on disk before the run; `flash` also serves as the expected result
    // afterwards.
    std::ofstream(bench.board_dir() / "flash.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()),
               static_cast<std::streamsize>(flash.size()));
  }
  bench.WriteDos(kFile, Defaults(bench, c.file_release, c.length));

  const Outcome o = bench.Run({kFile}, "y\n");

  EXPECT_EQ(o.status, 1) << o.out << o.err;
  const std::string tail = std::string(c.shows) + kFailed;
  ASSERT_GE(o.out.size(), tail.size()) << o.out;
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
  EXPECT_TRUE(bench.Flash() == flash);
  EXPECT_TRUE(o.Sectors().empty());
}

// Overwrites the first occurrence of a marker.
std::function<void(Bytes&)> Without(const uint8_t* marker) {
  return [marker](Bytes& flash) {
    auto at = std::search(flash.begin(), flash.end(), marker, marker + 4);
    if (at != flash.end()) *at = 0x00;
  };
}

// The release and size checks come after "done!", so the area must be found first; a missing
// marker ends the search before them. OtherRelease gives the board's full release 0x123456AB and
// is still refused, since the build byte in the file has to be 00. OtherSize is a single byte
// short.
INSTANTIATE_TEST_SUITE_P(
    Scenario, Refuse,
    ::testing::Values(
        RefusalCase{"OtherRelease",
                    0x123456AB,
                    vpc::kNvDefaultsLength,
                    {},
                    "done!\n\nFile does not match BIOS release.\n"},
        RefusalCase{"OtherSize",
                    0x12345600,
                    vpc::kNvDefaultsLength - 1,
                    {},
                    "done!\n\nIncorrect filesize!\n"},
        RefusalCase{"NoEndMarker", 0x12345600, vpc::kNvDefaultsLength, Without(kNvDefaultsEnd),
                    "\nNVDEFAULTS update:\nSearching for UpdateArea...\nNV-default area not "
                    "found.\n"},
        RefusalCase{"NoStartMarker", 0x12345600, vpc::kNvDefaultsLength, Without(kNvDefaultsStart),
                    "Searching for UpdateArea...\nNV-default area not found.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
