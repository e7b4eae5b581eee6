// The NVRAM configuration through the BIOS Service API: the update with
// every message, and the archive of what the API delivers.

#include "bapi/nvram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/builders.h"
#include "support/disk_limit.h"
#include "unit/flash/flash_rig.h"

namespace flashtest {
namespace {

constexpr char kName[] = "C1234_01.OMF";
constexpr char kStamp[] = "12/31/0423:59:07";

vpc::BoardConfig Nvram(uint32_t size, uint8_t error = 0) {
  vpc::BoardConfig c;
  c.nvram_size = size;
  if (error != 0) c.nvram_error = error;
  return c;
}

// ArchiveNvram as ArchiveCmos calls it: the name chosen, the stamp written.
std::optional<vpc::Ending> Archive(FlashRig& rig, int& result) {
  rig.run().UpdateFileName = kName;
  std::copy(kStamp, kStamp + 16, rig.run().ConfigHeader + hdr::DateStamp);
  return rig.Call([&](::Run& run) { result = ArchiveNvram(run); });
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// The archive holds exactly the content the API delivered, however long,
// with the archive's time stamp and a sum of its own, and loads back.
TEST(ArchiveNvram, WritesExactlyTheContentWithAFreshSum) {
  for (uint32_t size : {0u, 10u, 15u, 0x2000u}) {
    SCOPED_TRACE(size);
    FlashRig rig(Nvram(size));
    rig.board().nvram = Pattern(size, 3);
    int result = -1;
    EXPECT_EQ(Archive(rig, result), std::nullopt);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.Out(), std::string("\n") + kName + " has been written.\n");
    const Bytes file = rig.tm.dir().Read(kName);
    ASSERT_EQ(file.size(), size + 113);
    EXPECT_EQ(omf::ByteSum(file), 0);
    EXPECT_EQ(Bytes(file.begin() + kHeaderSize, file.end() - 1), rig.board().nvram);
    const omf::Header h = omf::DecodeHeader(file);
    EXPECT_EQ(h.DateStamp, kStamp);
    EXPECT_EQ(h.FileSize, size + 113);
    EXPECT_EQ(h.OmfUpdateArea, kAreaNvram);
  }
}

TEST(ArchiveNvram, WithoutTheServiceTheCmosArchiveTakesOverSilently) {
  vpc::BoardConfig config;
  config.api_nvram = false;
  FlashRig rig(config);
  int result = -1;
  EXPECT_EQ(Archive(rig, result), std::nullopt);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(rig.Out(), "");
  EXPECT_FALSE(std::filesystem::exists(rig.tm.dir().path() / kName));
}

// The configuration of a board with NVRAM is there: a failed read ends the
// run and leaves an archive of the same name as it was.
TEST(ArchiveNvram, AFailedReadIsReportedAndEndsTheRunWithTheFileKept) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    FlashRig rig(Nvram(64, 5));
    const Bytes before = Pattern(200, 9);
    if (existing) rig.tm.dir().Write(kName, before);
    int result = -1;
    const auto ending = Archive(rig, result);
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(rig.Out(), "\nPhysical buffer to small. BAPI NvRam Read function report error.\n");
    EXPECT_EQ(std::filesystem::exists(rig.tm.dir().path() / kName), existing);
    if (existing) {
      EXPECT_EQ(rig.tm.dir().Read(kName), before);
    }
  }
}

// The API is given no more room than the configuration work area; a board
// whose NVRAM image needs more refuses the read.
TEST(ArchiveNvram, NoMoreThanTheWorkAreaIsAskedFor) {
  FlashRig rig(Nvram(0x100000));  // board.json allows no such board; its API answers anyway
  int result = -1;
  const auto ending = Archive(rig, result);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(rig.Out(), "\nPhysical buffer to small. BAPI NvRam Read function report error.\n");
  EXPECT_EQ(rig.Get(rig.run().WorkArea10M, 4), Bytes(4, 0));
}

// An image whose FileSize the delivered bytes do not hold is no archive.
TEST(WriteNvramFile, AnImageLongerThanWhatWasDeliveredIsNotWritten) {
  for (uint32_t file_size : {0u, 112u, 301u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(file_size);
    FlashRig rig;
    rig.run().UpdateFileName = kName;
    const uint32_t at = rig.run().WorkArea9M + hdr::FileSize;
    rig.Put(at, {static_cast<uint8_t>(file_size), static_cast<uint8_t>(file_size >> 8),
                 static_cast<uint8_t>(file_size >> 16), static_cast<uint8_t>(file_size >> 24)});
    int result = -1;
    EXPECT_EQ(rig.Call([&](::Run& run) { result = WriteNvramFile(run, 300); }), std::nullopt);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rig.Out(), " BAPI NvRam Read function report error.\n");
    EXPECT_FALSE(std::filesystem::exists(rig.tm.dir().path() / kName));
  }
}

// A failed create or write ends the run, the partial file removed, so that
// a full /ARCHIVE never reports half an archive as done.
TEST(ArchiveNvram, AFileThatCannotBeWrittenEndsTheRun) {
  FlashRig blocked(Nvram(64));
  std::filesystem::create_directory(blocked.tm.dir().path() / kName);
  int result = -1;
  auto ending = Archive(blocked, result);
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1);
  EXPECT_EQ(blocked.Out(), std::string("\nOpen failed on file ") + kName + "!\n");

  for (rlim_t room : {rlim_t{50}, rlim_t{150}}) {
    SCOPED_TRACE(room);
    FlashRig rig(Nvram(64));
    {
      test::DiskLimit full(room);
      ending = Archive(rig, result);
    }
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->code, 1);
    EXPECT_EQ(rig.Out(), "ERROR: - Disk(ette) write failure.\n");
    EXPECT_FALSE(std::filesystem::exists(rig.tm.dir().path() / kName));
  }
}

// --- UpdateNvram ---------------------------------------------------------------

// The NVRAM configuration image as LoadConfigFile leaves it in WorkArea9M.
Bytes PlaceImage(FlashRig& rig, uint8_t area, const Bytes& content) {
  omf::Header h;
  h.IdText = "0123456789ABCDEF";
  h.RangeStart = 0x0005;
  h.RangeEnd = 0x00A0;
  Bytes file = omf::MakeFile(h, content);
  file[hdr::OmfUpdateArea] = area;
  omf::SetChecksum(file);
  rig.Put(rig.run().WorkArea9M, file);
  return file;
}

int Update(FlashRig& rig) {
  int result = -9;
  EXPECT_EQ(rig.Call([&](::Run& run) { result = UpdateNvram(run); }), std::nullopt);
  return result;
}

TEST(UpdateNvram, WritesTheImageAndAsksForTheChecksum) {
  FlashRig rig(Nvram(64));
  const Bytes content = Pattern(64, 9);
  PlaceImage(rig, kAreaNvram, content);
  EXPECT_EQ(Update(rig), 0);
  EXPECT_EQ(rig.Out(), "\nUpdating NVRAM ...\n\nNVRAM configuration updated.\n");
  EXPECT_EQ(rig.board().nvram, content);
  const auto calls = rig.Events("api");
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2]["function"], 2);
  EXPECT_EQ(calls.back()["function"], 8);
}

TEST(UpdateNvram, RefusesWhatItCannotWrite) {
  vpc::BoardConfig none = Nvram(64);
  none.api_nvram = false;
  FlashRig no_service(none);
  PlaceImage(no_service, kAreaNvram, Pattern(64, 1));
  EXPECT_EQ(Update(no_service), 1);
  EXPECT_EQ(no_service.Out(), "\nUpdating NVRAM ...\n");

  // Only exactly 0x40 is an NVRAM image; the header bytes 0x20-0x29 show why.
  FlashRig other(Nvram(64));
  const Bytes before = other.board().nvram;
  PlaceImage(other, 0x41, Pattern(64, 1));
  EXPECT_EQ(Update(other), 1);
  EXPECT_EQ(other.Out(),
            "\nUpdating NVRAM ...\n"
            "\nNo Bapi NvRam File OmfUpdateArea = 41.\n"
            "20=42, 21=43, 22=44, 23=45, 24=46, 25=41, 26= 5, 27= 0, 28=a0, 29= 0, ");
  EXPECT_EQ(other.board().nvram, before);
}

// Each error code of the API reaches the operator with its text.
TEST(UpdateNvram, EveryErrorCodeWithItsText) {
  const char* texts[] = {"",
                         "\nNvram ENUM not found.",
                         "\nNvram Token not found.",
                         "\nIllegal Nvram Token.",
                         "\nMedia number not available.",
                         "\nPhysical buffer to small.",
                         "\nIncorrect OMF file Header.",
                         "\nIncomplete NV-Data Structure."};
  for (uint8_t code = 1; code <= 7; ++code) {
    SCOPED_TRACE(int(code));
    FlashRig rig(Nvram(64, code));
    const Bytes before = rig.board().nvram;
    PlaceImage(rig, kAreaNvram, Pattern(64, 1));
    EXPECT_EQ(Update(rig), -1);
    EXPECT_EQ(rig.Out(), std::string("\nUpdating NVRAM ...\n") + texts[code] +
                             " BAPI NvRam write function report error.\n");
    EXPECT_EQ(rig.board().nvram, before);
  }
}

}  // namespace
}  // namespace flashtest
