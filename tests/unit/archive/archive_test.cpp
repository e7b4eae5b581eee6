// The archive file of the installed BIOS.

#include "archive/archive.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "core/options.h"
#include "lib/builders.h"
#include "lib/omf.h"
#include "unit/flash/flash_rig.h"

namespace flashtest {
namespace {

// An installed image of any length in WorkArea7M, as ReadInstalledBios
// leaves it.
Bytes PlaceImage(FlashRig& rig, uint32_t file_size) {
  // A file is the header, the content and one closing sum byte, so 0x4071 bytes hold 0x4000 of
  // content.
  Bytes content(file_size - kHeaderSize - 1);
  // i * 31 alone repeats every 256 bytes and would make all 4096-byte pieces alike. Adding the
  // piece number makes neighbours differ, byte 0 being 0 and byte 4096 being 1, so a piece written
  // twice or out of order shows.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  omf::Header h;
  h.SystemId = 0x00A0C411;
  h.IdText = "41160A00 INSTALL";
  h.UpdateOptions = 0x04;
  h.CompanionName = "XYZ";
  Bytes image = omf::BuildBios(h, 0x41160A00, content);
  rig.Put(rig.run().WorkArea7M, image);
  return image;
}

// A fixed clock makes the date stamp in the archive predictable.
vpc::BoardConfig ClockedBoard() {
  vpc::BoardConfig c;
  c.fixed_clock = "2004-12-31T23:59:07";
  return c;
}

// Sets the name and options directly on the run, replacing earlier flags, and calls ArchiveBios
// alone. nullopt means it returned normally.
std::optional<vpc::Ending> Archive(FlashRig& rig, const char* name, uint32_t flags) {
  rig.run().UpdateFileName = name;
  rig.run().OptionFlags = opt::Archive | flags;
  return rig.Call([](::Run& run) { ArchiveBios(run); });
}

// The parameter is the whole file size, header and sum byte included.
class Length : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Length, WritesExactlyTheImageWithAFreshSum) {
  const uint32_t size = GetParam();
  FlashRig rig(ClockedBoard());
  ASSERT_TRUE(rig.ready);
  const Bytes image = PlaceImage(rig, size);

  EXPECT_EQ(Archive(rig, "BIOS.ARC", opt::FileNamed), std::nullopt);

  const Bytes file = rig.tm.dir().Read("BIOS.ARC");
  ASSERT_EQ(file.size(), size);
  EXPECT_EQ(omf::ByteSum(file), 0);
  // Only the content must match the image. The header gets a new date and id text, so the last
  // byte, which brings the sum to 0, may differ too.
  EXPECT_TRUE(std::equal(file.begin() + kHeaderSize, file.end() - 1, image.begin() + kHeaderSize));
  // Date and time take eight characters each, with nothing between them.
  EXPECT_EQ(std::string(file.begin() + hdr::DateStamp, file.begin() + hdr::DateStamp + 16),
            "12/31/0423:59:07");
  EXPECT_EQ(std::string(file.begin() + hdr::IdText, file.begin() + hdr::IdText + 16),
            "41160A00 RSd-Arc");
  // A named archive keeps the companion fields of the image.
  EXPECT_EQ(file[hdr::UpdateOptions], 0x04);
  EXPECT_EQ(std::string(file.begin() + hdr::CompanionName, file.begin() + hdr::CompanionName + 8),
            "XYZ     ");
  // Rounds up to one dot per started 4096-byte piece: size 0x4071 gives 4, 0x4071 + 0x55 gives 5,
  // and 115, with two bytes of content, gives 1.
  const size_t pieces = (size - kHeaderSize - 1 + 4095) / 4096;
  EXPECT_EQ(rig.Out(), "Creating archive file(s):\n" + std::string(pieces, '.') +
                           "\nBIOS.ARC has been written.\n");
}

// Whole pieces, and contents that are not a multiple of 4096 bytes; a 2 MB
// flash, whose image runs into WorkArea9M, and the most the work areas hold.
INSTANTIATE_TEST_SUITE_P(Archive, Length,
                         ::testing::Values(0x4071u, 0x80071u, 0x100079u, 0x80079u, 0x200071u,
                                           0x900000u, 0x4071u + 0x55, 0x4071u + 0x70,
                                           0x4071u - 0x1000 + 1, 115u));

// Without FileNamed the archive points to its configuration archive: the image's option 0x04
// becomes 1, and "XYZ" gives way to the file's own name with D changed to C. The field holds eight
// characters, so "DA0C411_00" is cut to "CA0C411_".
TEST(ArchiveBios, DefaultNameRecordsTheConfigurationArchive) {
  FlashRig rig;
  PlaceImage(rig, 0x8071);
  EXPECT_EQ(Archive(rig, "DA0C411_00.OMF", 0), std::nullopt);
  const Bytes file = rig.tm.dir().Read("DA0C411_00.OMF");
  ASSERT_EQ(file.size(), 0x8071u);
  EXPECT_EQ(file[hdr::UpdateOptions], 1);
  EXPECT_EQ(std::string(file.begin() + hdr::CompanionName, file.begin() + hdr::CompanionName + 8),
            "CA0C411_");
  EXPECT_EQ(omf::ByteSum(file), 0);
}

// The name stops at the dot, and blanks rather than zeros fill the rest of the eight characters.
TEST(ArchiveBios, ShortNameGivesABlankPaddedCompanion) {
  FlashRig rig;
  PlaceImage(rig, 0x4071);
  EXPECT_EQ(Archive(rig, "D1.OMF", 0), std::nullopt);
  const Bytes file = rig.tm.dir().Read("D1.OMF");
  EXPECT_EQ(std::string(file.begin() + hdr::CompanionName, file.begin() + hdr::CompanionName + 8),
            "C1      ");
}

// Declining ends the run with code 1 before the old file is touched.
TEST(ArchiveBios, ExistingFileIsKeptOnNo) {
  FlashRig rig({}, "n\n");
  PlaceImage(rig, 0x4071);
  rig.tm.dir().Write("BIOS.ARC", std::string("old"));
  const auto ending = Archive(rig, "BIOS.ARC", opt::FileNamed);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(rig.Out(), "File(s) already exist. Overwrite (y/[n])? - BREAK -\n");
  EXPECT_EQ(rig.tm.dir().Read("BIOS.ARC"), (Bytes{'o', 'l', 'd'}));
}

// opt::Y stands in for the answer, so no input is supplied, yet the question is still printed. The
// size check shows that the three old bytes were replaced by a full archive.
TEST(ArchiveBios, ExistingFileIsOverwrittenWithY) {
  FlashRig rig;
  PlaceImage(rig, 0x4071);
  rig.tm.dir().Write("BIOS.ARC", std::string("old"));
  EXPECT_EQ(Archive(rig, "BIOS.ARC", opt::FileNamed | opt::Y), std::nullopt);
  EXPECT_EQ(rig.tm.dir().Read("BIOS.ARC").size(), 0x4071u);
  EXPECT_EQ(rig.Out().rfind("File(s) already exist. Overwrite (y/[n])? \n", 0), 0u);
}

TEST(ArchiveBios, ImpossibleLengthWritesNoFile) {
  const std::string broken = "ERROR: BIOS.ARC - Incorrect filesize.\n";
  const std::pair<uint32_t, std::string> cases[] = {
      {0u, broken},
      {112u, broken},
      {113u, broken},
      {0x900001u,
       "ERROR: BIOS.ARC - The flash memory (9215 KB) is larger than the work areas hold (9216 "
       "KB).\n"},
  };
  for (const auto& [size, message] : cases) {
    FlashRig rig;
    rig.Put(rig.run().WorkArea7M + hdr::FileSize,
            {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)});
    const auto ending = Archive(rig, "BIOS.ARC", opt::FileNamed);
    ASSERT_TRUE(ending.has_value()) << size;
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(rig.Out(), message);
    EXPECT_FALSE(std::filesystem::exists(rig.tm.dir().path() / "BIOS.ARC"));
  }
}

}  // namespace
}  // namespace flashtest
