// The configuration archive: the 625-byte CMOS archive, or the NVRAM archive
// when the API offers NVRAM and /STD is not given.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "archive/cmos.h"
#include "core/options.h"
#include "lib/builders.h"
#include "support/disk_limit.h"
#include "unit/flash/flash_rig.h"

namespace flashtest {
namespace {

constexpr char kName[] = "C1234_01.OMF";  // the default board's "C" name

vpc::BoardConfig ClockedBoard() {
  vpc::BoardConfig c;
  c.fixed_clock = "2004-12-31T23:59:07";
  return c;
}

std::optional<vpc::Ending> Archive(FlashRig& rig, uint32_t flags) {
  rig.run().OptionFlags = opt::Cmos | flags;
  return rig.Call([](::Run& run) { ArchiveCmos(run); });
}

// Every byte of the archive, as written out by hand.
Bytes ExpectedCmosArchive(const Bytes& cmos) {
  Bytes f(625, 0);
  auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(at));
  };
  auto text = [&](size_t at, const std::string& s) {
    std::copy(s.begin(), s.end(), f.begin() + static_cast<long>(at));
  };
  put(0x00, {0xB2, 0x71, 0x02, 0x00, 0x00});  // FileType, FileSize 625
  text(0x05, "12/31/0423:59:07");
  text(0x15, "41160A00 RSc-Arc");             // the board's BiosRelease
  put(0x25, {0x10, 0x10, 0x00, 0x2D, 0x00});  // OmfUpdateArea, RangeStart, RangeEnd
  put(0x2C, {0x11, 0x20});                    // RestartControl; BiosKind 2, ImageType 0
  put(0x2E, {0x34, 0x12, 0xA0, 0x01});        // SystemId 0x01A01234
  put(0x4C, {0x68});
  put(0x54, {0x70, 0x02});
  put(0x6C, {0x00, 0x02});
  for (size_t i = 0; i < 0x10; ++i) put(112 + 4 * i, {0xFF, 0xFF, 0xFF, 0xFF});
  for (size_t i = 0x10; i < 0x80; ++i) put(112 + 4 * i, {static_cast<uint8_t>(i), 0, 0, cmos[i]});
  f[624] = static_cast<uint8_t>(-omf::ByteSum(Bytes(f.begin(), f.end() - 1)));
  return f;
}

TEST(ArchiveCmos, TheCmosArchiveByteForByte) {
  FlashRig rig(ClockedBoard());
  for (size_t i = 0x10; i < 0x80; ++i) rig.board().cmos[i] = static_cast<uint8_t>(i ^ 0xA5);
  EXPECT_EQ(Archive(rig, opt::Std), std::nullopt);
  EXPECT_EQ(rig.Out(), std::string(kName) + " has been written.\n");
  EXPECT_STREQ(rig.run().UpdateFileName, kName);
  const Bytes file = rig.tm.dir().Read(kName);
  EXPECT_EQ(file, ExpectedCmosArchive(rig.board().cmos));

  // omftool's CMOS archive of the same bytes is the same file.
  omf::Header h = omf::CmosArchiveHeader(0x41160A00, rig.run().BoardSystemId);
  h.DateStamp = "12/31/0423:59:07";
  std::array<uint8_t, 128> cmos{};
  std::copy(rig.board().cmos.begin(), rig.board().cmos.end(), cmos.begin());
  EXPECT_EQ(file, omf::BuildCmos(h, omf::CmosArchiveRecords(cmos)));

  // Each byte read with NMI left alone and interrupts off around the read.
  const auto reads = rig.Events("cmos-read");
  ASSERT_EQ(reads.size(), 0x70u);
  for (const auto& r : reads) {
    EXPECT_FALSE(r["nmi_disabled"].get<bool>());
    EXPECT_FALSE(r["interrupts"].get<bool>());
  }
  EXPECT_TRUE(rig.tm.pc().machine().ReadEflags() & machine::kFlagInterrupt);
}

// /STD, or a board without the NVRAM service, makes the CMOS archive.
TEST(ArchiveCmos, NvramArchiveUnlessStdOrNoService) {
  struct Case {
    bool std_option;
    bool nvram_service;
    uint8_t area;
  };
  for (const Case& c : {Case{false, true, kAreaNvram}, Case{true, true, kAreaCmos},
                        Case{false, false, kAreaCmos}}) {
    SCOPED_TRACE(testing::Message() << c.std_option << c.nvram_service);
    vpc::BoardConfig config;
    config.api_nvram = c.nvram_service;
    FlashRig rig(config);
    EXPECT_EQ(Archive(rig, c.std_option ? opt::Std : 0), std::nullopt);
    const Bytes file = rig.tm.dir().Read(kName);
    EXPECT_EQ(file[hdr::OmfUpdateArea], c.area);
    EXPECT_EQ(file.size(), c.area == kAreaCmos ? 625 : rig.board().nvram.size() + 113);
    EXPECT_EQ(omf::ByteSum(file), 0);
  }
}

// A file that cannot be written whole is reported, removed, and the run
// ends with exit code 1: the header write counts as much as the records.
TEST(ArchiveCmos, AFileThatCannotBeWrittenEndsTheRun) {
  // 113: the header fits exactly, and the next write finds no room at all.
  for (rlim_t room : {rlim_t{50}, rlim_t{113}, rlim_t{300}}) {
    SCOPED_TRACE(room);
    FlashRig rig;
    std::optional<vpc::Ending> ending;
    {
      test::DiskLimit full(room);
      ending = Archive(rig, opt::Std);
    }
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(rig.tm.err(), std::string(kName) + ": No space left on device\n");
    EXPECT_EQ(rig.Out(), "");
    EXPECT_FALSE(std::filesystem::exists(rig.tm.dir().path() / kName));
  }
  FlashRig rig;
  std::filesystem::create_directory(rig.tm.dir().path() / kName);
  const auto ending = Archive(rig, opt::Std);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1);
  EXPECT_TRUE(rig.tm.err().starts_with(std::string(kName) + ": ")) << rig.tm.err();
}

}  // namespace
}  // namespace flashtest
