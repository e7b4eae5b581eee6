// The board's BIOS Service API at the level of its request blocks.
#include <gtest/gtest.h>

#include <numeric>

#include "build_settings.h"
#include "lib/api_image.h"
#include "lib/builders.h"
#include "unit/bapi/api_rig.h"

namespace {

using bapitest::ApiRig;
using bapitest::Tag;
using vpc::BoardConfig;
using vpc::EndingKind;
namespace st = vpc::api_status;
namespace er = vpc::api_error;

// At 8 MB, clear of the request blocks and of the OEM buffers at 0xA00000 and 0xB00000, even for
// an image of 0x100071 bytes.
constexpr uint32_t kBuffer = 0x800000;

// The i >> 8 term shifts each 256-byte page by one, so content that lands a page off is noticed:
// with seed 3, byte 0 is 3 and byte 256 is 4. Patterns of two different seeds differ at every
// index, since the difference of the seeds is constant.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// The sum is cut to 8 bits; an image or header with a good checksum gives 0.
uint8_t Sum(const std::vector<uint8_t>& v) {
  return static_cast<uint8_t>(std::accumulate(v.begin(), v.end(), 0u));
}

// --- Reaching the API -------------------------------------------------------

TEST(BiosApiEntry, RomHeaderIsPlacedAsBoardJsonSays) {
  struct Case {
    vpc::ApiHeaderState state;
    uint8_t flags;
    bool tag_there;
    uint8_t header_sum;
  };
  // A bad checksum still leaves the tag and all the fields readable; the bytes just add up to 1
  // instead of 0. With the header absent there is nothing more to decode, so the loop skips the
  // remaining checks.
  for (const Case c : {Case{vpc::ApiHeaderState::kPresent, 0x01, true, 0},
                       Case{vpc::ApiHeaderState::kPresent, 0x00, true, 0},
                       Case{vpc::ApiHeaderState::kBadChecksum, 0x01, true, 1},
                       Case{vpc::ApiHeaderState::kAbsent, 0x01, false, 0}}) {
    BoardConfig config;
    config.api_header = c.state;
    config.api_flags = c.flags;
    ApiRig rig(config);
    const auto rom = rig.Bytes(vpc::BiosApi::kRomHeaderAddress, kApiImageHeaderLength);
    EXPECT_EQ(rom[0] == 'S' && rom[1] == 'B' && rom[2] == 0xC9 && rom[3] == 0x4D, c.tag_there);
    if (!c.tag_there) continue;
    EXPECT_EQ(rom[4], kApiImageHeaderLength);
    EXPECT_EQ(rom[7], c.flags);
    EXPECT_EQ(Sum(rom), c.header_sum);
    // Code base and entry offset lead to the ROM entry.
    const uint32_t code_base = rom[10] | rom[11] << 8 | rom[12] << 16 | uint32_t{rom[13]} << 24;
    const uint16_t entry = static_cast<uint16_t>(rom[8] | rom[9] << 8);
    EXPECT_EQ(code_base + entry, vpc::BiosApi::RomEntry().Linear());
  }
}

TEST(BiosApiEntry, OnlyAnIntactApiAnswers) {
  ApiRig rig;
  rig.Control(Tag('S', 'B'), Tag('A', 'F'));
  EXPECT_FALSE(rig.Call().has_value());

  // F000:0000 lies in the ROM segment but is not the entry. The call must end the run as a fault
  // with status 250 rather than answer.
  const machine::FarPtr wrong{0xF000, 0x0000};
  auto ending = rig.Call(wrong);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->kind, EndingKind::kFault);
  EXPECT_EQ(ending->Status(), 250);
}

TEST(BiosApiEntry, RomEntryFaultsWhenTheBoardHasNoRomApi) {
  // A header that is present but fails its checksum counts the same as none: the entry address
  // alone is not enough to get an answer.
  for (auto state : {vpc::ApiHeaderState::kAbsent, vpc::ApiHeaderState::kBadChecksum}) {
    BoardConfig config;
    config.api_header = state;
    ApiRig rig(config);
    rig.Control(Tag('S', 'B'), Tag('A', 'F'));
    auto ending = rig.Call();
    ASSERT_TRUE(ending.has_value());
    EXPECT_EQ(ending->kind, EndingKind::kFault);
  }
}

// The ROM API is absent here, so an answer can come only from the image in memory at 2000:0000,
// which is linear 0x20000.
TEST(BiosApiEntry, PluginImageRunsOnlyWhenIntactAndForThisBoard) {
  BoardConfig config;
  config.api_header = vpc::ApiHeaderState::kAbsent;
  const uint32_t buffer = 0x20000;  // 2000:0000
  const machine::FarPtr entry{0x2000, kApiImageEntry};
  struct Case {
    const char* what;
    bool other_board;
    int flip;  // byte of the image changed, or -1
    bool runs;
  };
  // Byte 7 is the header's flags byte, and kApiImageSize - 1 is the last byte of the image, so
  // both ends of the check are covered. Flipping bit 0 changes a byte by exactly one, which a byte
  // sum cannot miss.
  for (const Case c : {Case{"intact", false, -1, true}, Case{"other board", true, -1, false},
                       Case{"header byte", false, 7, false},
                       Case{"last code byte", false, kApiImageSize - 1, false}}) {
    SCOPED_TRACE(c.what);
    ApiRig rig(config);
    // The image is built for the SystemId of this rig's own board, so the rig has to exist first.
    // The XOR with 0x10 makes an id that differs in a single bit.
    auto image = omf::BuildApiImage(rig.tm.pc().api().SystemId() ^ (c.other_board ? 0x10 : 0));
    if (c.flip >= 0) image[static_cast<size_t>(c.flip)] ^= 0x01;
    rig.Put(buffer, image);
    rig.Control(Tag('S', 'B'), Tag('A', 'F'));
    auto ending = rig.Call(entry);
    EXPECT_EQ(!ending.has_value(), c.runs);
    if (c.runs) {
      EXPECT_EQ(rig.status(), 0);
    }
  }
}

// A plain TestMachine skips the EnterFlatMode step that ApiRig does in its constructor. The
// request blocks at 2, 3 and 4 MB are then out of reach of a 64 KB segment.
TEST(BiosApiEntry, CallOutsideFlatRealModeIsAFault) {
  test::TestMachine tm;  // ES still has its 64 KB limit
  auto ending = tm.Call(
      [](::Run& run) { run.M.FarCall(vpc::BiosApi::RomEntry(), 0x300000, 0x400000, 0x200000); });
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->kind, EndingKind::kFault);
}

// --- QueryService -------------------------------------------------------------

TEST(BiosApiQuery, PresenceAndSizeFollowTheBoard) {
  BoardConfig full;
  full.sectors = std::vector<uint32_t>(8, 0x10000);  // 512 KB
  full.nvram_size = 0x800;
  full.oem_size = 0x400;
  // The bare board differs only in the three optional services, so a changed answer can have no
  // other cause. Reading and programming the flash stay available on both.
  BoardConfig bare = full;
  bare.api_nvram = bare.api_oem_data = bare.api_sector_mask = false;

  // Sizes for the 512 KB flash: an image is 0x80000 + 0x71 = 0x80071 bytes, while the sector mask
  // service reports the bare flash size 0x80000. NVRAM data also travels as an image, hence the
  // 113 on top; OEM data goes without a header.
  struct Case {
    uint32_t service;
    uint32_t size;  // 0: absent on the bare board
    bool always;
  };
  const Case cases[] = {
      {Tag('A', 'F'), 0x80071, true},  {Tag('U', 'F'), 0x80071, true},
      {Tag('I', 'F'), 0x80000, false}, {Tag('V', 'N'), 0x800 + 113, false},
      {Tag('D', 'O'), 0x400, false},
  };
  for (const Case& c : cases) {
    for (const BoardConfig* config : {&full, &bare}) {
      ApiRig rig(*config);
      // The old value shows that the API itself writes 0 for a service it lacks, instead of
      // leaving the size field as it was.
      rig.mem().Write32(rig.out() + 2, 0xDEADBEEF);
      rig.Control(Tag('S', 'B'), c.service);
      ASSERT_FALSE(rig.Call().has_value());
      const bool present = config == &full || c.always;
      EXPECT_EQ(rig.status(), present ? st::kOk : st::kNotSupported) << std::hex << c.service;
      EXPECT_EQ(rig.mem().Read32(rig.out() + 2), present ? c.size : 0u) << std::hex << c.service;
    }
  }
}

// Two ways to be unknown: a known query naming a service that does not exist, and a request tag
// that does not exist. Both are logged in call order, and the query's event also carries the
// service asked for.
TEST(BiosApiQuery, UnknownTagsAreNotSupportedAndLogged) {
  ApiRig rig;
  rig.Control(Tag('S', 'B'), Tag('Z', 'Z'));
  rig.Call();
  EXPECT_EQ(rig.status(), st::kNotSupported);
  rig.Control(Tag('Q', 'Q'), 0);
  rig.Call();
  EXPECT_EQ(rig.status(), st::kNotSupported);
  auto events = rig.Events("api");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["tag"], "SB");
  EXPECT_EQ(events[0]["service"], "ZZ");
  EXPECT_EQ(events[1]["tag"], "QQ");
  EXPECT_EQ(events[1]["status"], st::kNotSupported);
}

// --- ReadFlashImage -----------------------------------------------------------

TEST(BiosApiReadFlash, DeliversTheFlashAsAnUpdateImage) {
  BoardConfig config;
  config.board_id = 0x12A5C411;
  config.bios_release = 0x41160A07;
  ApiRig rig(config);
  // The pattern replaces the board's flash after the rig is built, with the size kept, so the
  // image must come from the current flash content and not from a copy taken at start.
  const auto flash = Pattern(rig.tm.board().flash.size(), 3);
  rig.tm.board().flash = flash;
  const uint32_t size = 0x100071;  // 1 MB + 113 is an accepted FileSize
  rig.Control(Tag('A', 'F'), 0);
  rig.Descriptor(rig.out(), 0x10, kBuffer, size);
  ASSERT_FALSE(rig.Call().has_value());
  ASSERT_EQ(rig.status(), 0);
  EXPECT_EQ(rig.error(), 0);

  const auto image = rig.Bytes(kBuffer, size);
  const omf::Header h = omf::DecodeHeader(image);
  EXPECT_EQ(h.FileType, 0xB2);
  EXPECT_EQ(h.FileSize, size);
  EXPECT_EQ(h.IdText.substr(0, 8), "41160A07");
  // The SystemId in the image is the board id with bits 16 to 19 cleared: 0x12A5C411 becomes
  // 0x12A0C411.
  EXPECT_EQ(h.SystemId, 0x12A0C411u);
  EXPECT_EQ(h.SectorMask, 0xFFFF);
  EXPECT_EQ(h.RestartControl, 0x11);
  EXPECT_EQ(h.ImageType(), 0);
  EXPECT_EQ(h.BiosKind(), 2);  // the kind of release 0x41160A07
  EXPECT_TRUE(omf::IsBlankMac(h.MacField));
  // The flash content follows the 112 header bytes unchanged. The checksum then covers header and
  // content together.
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin() + 112));
  EXPECT_EQ(Sum(image), 0);
}

TEST(BiosApiReadFlash, RefusesWithoutWritingAnything) {
  struct Case {
    const char* what;
    bool read_fails;
    uint32_t count;
    uint16_t length;
    uint16_t error;
  };
  // A full image needs 0x100071 bytes, so a count of 0x100070 is refused for a single missing
  // byte. The third case has room enough but gives its block a length of 0x0C where this request
  // takes 0x10.
  for (const Case c : {Case{"read fails", true, 0x100071, 0x10, er::kDeviceError},
                       Case{"buffer too small", false, 0x100070, 0x10, er::kBadRange},
                       Case{"bad block", false, 0x100071, 0x0C, er::kBadBlock}}) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.flash_read_fails = c.read_fails;
    ApiRig rig(config);
    rig.Control(Tag('A', 'F'), 0);
    rig.Descriptor(rig.out(), c.length, kBuffer, c.count);
    rig.Call();
    EXPECT_NE(rig.status(), 0);
    EXPECT_EQ(rig.error(), c.error);
    // Memory at kBuffer reads 0 until something is written there, so a 0 after the call shows that
    // no image was begun.
    EXPECT_EQ(rig.mem().Read8(kBuffer), 0);
  }
}

// --- ProgramFlashSector -------------------------------------------------------

// A 4-sector board of uneven sectors, an image whose content differs from
// the flash everywhere.
struct ProgramRig {
  // The seeds 0x11 and 0x80 make old and new content differ at every byte, which Written and
  // Untouched depend on to tell them apart. SectorMask 0x000F names all four sectors, so the image
  // counts as complete only after four calls.
  explicit ProgramRig(BoardConfig config = Small()) : rig(config) {
    before = Pattern(rig.tm.board().flash.size(), 0x11);
    rig.tm.board().flash = before;
    content = Pattern(before.size(), 0x80);
    omf::Header h;
    h.SystemId = rig.tm.pc().api().SystemId();
    h.SectorMask = 0x000F;
    image = omf::BuildBios(h, 0x41170B01, content);
    rig.Put(kBuffer, image);
  }
  // The sizes add up to 0x10000, with sectors starting at 0, 0x4000, 0x6000 and 0x8000. Uneven
  // sizes catch code that finds a sector by multiplying its number by a fixed size.
  static BoardConfig Small() {
    BoardConfig c;
    c.sectors = {0x4000, 0x2000, 0x2000, 0x8000};
    c.bios_release = 0x41160A00;
    return c;
  }
  // The parameter is a mask with the bit of the one sector to program, so sector 2 is 0x4. A
  // length of 0 means the whole image, so this helper cannot hand over a real length of zero.
  std::optional<vpc::Ending> Program(uint32_t param, uint32_t length = 0) {
    rig.Control(Tag('U', 'F'), param);
    rig.Descriptor(rig.in(), 0x10, kBuffer, length ? length : static_cast<uint32_t>(image.size()));
    return rig.Call();
  }
  // Sectors whose flash bytes are the image's now.
  std::vector<int> Written() {
    // A sector counts only when all of its bytes match the image. One that is partly written
    // appears neither here nor as Untouched.
    const auto& g = rig.tm.pc().api().chip().geometry();
    std::vector<int> done;
    for (int s = 0; s < g.count(); ++s) {
      const auto& flash = rig.tm.board().flash;
      if (std::equal(flash.begin() + g.offset(s), flash.begin() + g.offset(s) + g.sector_size(s),
                     content.begin() + g.offset(s)))
        done.push_back(s);
    }
    return done;
  }
  bool Untouched(int s) {
    const auto& g = rig.tm.pc().api().chip().geometry();
    const auto& flash = rig.tm.board().flash;
    return std::equal(flash.begin() + g.offset(s), flash.begin() + g.offset(s) + g.sector_size(s),
                      before.begin() + g.offset(s));
  }

  ApiRig rig;
  std::vector<uint8_t> before, content, image;
};

TEST(BiosApiProgram, WritesExactlyTheSectorNamed) {
  // Each sector gets a fresh rig, so that the other three can be compared with the flash as it was
  // before any programming.
  for (int s = 0; s < 4; ++s) {
    ProgramRig p;
    ASSERT_FALSE(p.Program(1u << s).has_value());
    EXPECT_EQ(p.rig.status(), 0);
    EXPECT_EQ(p.Written(), std::vector<int>{s});
    for (int o = 0; o < 4; ++o)
      if (o != s) {
        EXPECT_TRUE(p.Untouched(o)) << o;
      }
    // One request logs one sector event, with the sector's number rather than its mask bit.
    auto sector = p.rig.Events("sector");
    ASSERT_EQ(sector.size(), 1u);
    EXPECT_EQ(sector[0]["number"], s);
    EXPECT_EQ(sector[0]["status"], 0);
    EXPECT_EQ(p.rig.Events("api").back()["tag"], "UF");
  }
}

TEST(BiosApiProgram, RefusesBadRequestsWithoutWriting) {
  struct Case {
    const char* what;
    uint32_t param;
    int32_t length_delta;  // image length handed over, relative to the image
    uint16_t error;
  };
  // The image is 0x10000 + 113 = 0x10071 bytes. Sector 3 ends at flash offset 0x10000, so its data
  // ends 112 bytes later, at 0x10070. Two bytes less leave 0x1006F, one short of that; a single
  // byte less would still hold the sector. The last case leaves 113 - 13 = 100 bytes, less than
  // the header.
  for (const Case c :
       {Case{"no bit", 0, 0, er::kBadParameter}, Case{"two bits", 0x3, 0, er::kBadParameter},
        Case{"sector beyond the chip", 1u << 4, 0, er::kBadParameter},
        Case{"image shorter than the sector", 1u << 3, -2, er::kImageTooShort},
        Case{"image of 100 bytes", 1u << 0, -0x10000 - 13, er::kImageTooShort}}) {
    SCOPED_TRACE(c.what);
    ProgramRig p;
    const uint32_t length =
        static_cast<uint32_t>(static_cast<int32_t>(p.image.size()) + c.length_delta);
    ASSERT_FALSE(p.Program(c.param, length).has_value());
    EXPECT_NE(p.rig.status(), 0);
    EXPECT_EQ(p.rig.error(), c.error);
    EXPECT_TRUE(p.Written().empty());
    EXPECT_EQ(p.rig.tm.board().config.bios_release, 0x41160A00u);
  }
}

// The board reports the new release only when the flash holds the whole
// image: every sector its SectorMask names programmed from it.
TEST(BiosApiProgram, ReportsTheReleaseOnceEverySectorOfTheImageIsProgrammed) {
  struct Case {
    const char* what;
    std::optional<uint32_t> release;  // the board's before
    std::optional<vpc::SectorFault> fail;
    std::optional<uint32_t> after;
  };
  // A fault lists sector, status and error word, so the second case makes sector 2 answer with
  // status 1. Its flash then lacks one of the four sectors and the old release stays. A board that
  // reports no release does not gain one by being programmed.
  for (const Case& c : {Case{"all programmed", 0x41160A00u, std::nullopt, 0x41170B01u},
                        Case{"sector 2 fails", 0x41160A00u, vpc::SectorFault{2, 1, 0}, 0x41160A00u},
                        Case{"no release reported", std::nullopt, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    BoardConfig config = ProgramRig::Small();
    config.bios_release = c.release;
    config.sector_fail = c.fail;
    ProgramRig p(config);
    // Sectors 0 to 2 are not enough for SectorMask 0x000F, so the old release must still be there
    // after each of them. The call for sector 3 completes the set.
    for (int s = 0; s < 3; ++s) {
      p.Program(1u << s);
      EXPECT_EQ(p.rig.tm.board().config.bios_release, c.release) << "after sector " << s;
    }
    p.Program(1u << 3);
    EXPECT_EQ(p.rig.tm.board().config.bios_release, c.after);
    // The config counts as changed only if the release really moved, which is the first case
    // alone.
    EXPECT_EQ(p.rig.tm.board().config_changed, c.after != c.release);
  }
}

// A range image replaces bytes RangeStart to RangeEnd of the one sector its
// SectorMask names; the rest of that sector, and every other, keeps its
// content.
TEST(BiosApiProgram, RangeImageGoesWhereItsRangeSays) {
  ProgramRig p;
  // RangeEnd is inclusive: 0x1200 to 0x14FF is 0x300 bytes.
  const std::vector<uint8_t> range = Pattern(0x300, 0x3C);
  omf::Header h;
  h.SectorMask = 1u << 3;
  h.SetRelease(0x41170B02);
  // Replacing p.image also changes the length that Program hands over by default.
  p.image = omf::BuildRange(h, 0x1200, 0x14FF, range);
  p.rig.Put(kBuffer, p.image);
  ASSERT_FALSE(p.Program(1u << 3).has_value());
  EXPECT_EQ(p.rig.status(), 0);
  std::vector<uint8_t> want = p.before;
  const uint32_t sector3 = 0x8000;
  // The range counts from the start of its sector, not of the flash, so the bytes land at 0x8000 +
  // 0x1200 = 0x9200 up to 0x94FF. Comparing the whole flash afterwards covers the rest of the
  // sector and its neighbours too.
  std::copy(range.begin(), range.end(), want.begin() + sector3 + 0x1200);
  EXPECT_EQ(p.rig.tm.board().flash, want);
  // The mask names a single sector, so this one call completes the image and the release moves at
  // once.
  EXPECT_EQ(p.rig.tm.board().config.bios_release, 0x41170B02u);
}

TEST(BiosApiProgram, RangeImageThatDoesNotFitItsSectorIsRefused) {
  struct Case {
    const char* what;
    uint16_t mask;
    uint32_t param;
    uint16_t start, end;
    uint16_t error;
  };
  // The first image belongs to sector 1 while the request names sector 2. In the second, sector 1
  // is 0x2000 bytes long, so a range ending at 0x20FF runs 0x100 bytes past it; refusing it must
  // not leave the part that fits in the flash.
  for (const Case& c :
       {Case{"another sector asked for", 1u << 1, 1u << 2, 0, 0xFF, er::kBadParameter},
        Case{"range beyond the sector", 1u << 1, 1u << 1, 0x1F00, 0x20FF, er::kBadRange}}) {
    SCOPED_TRACE(c.what);
    ProgramRig p;
    omf::Header h;
    h.SectorMask = c.mask;
    p.image =
        omf::BuildRange(h, c.start, c.end, Pattern(static_cast<size_t>(c.end - c.start) + 1, 0x3C));
    p.rig.Put(kBuffer, p.image);
    ASSERT_FALSE(p.Program(c.param).has_value());
    EXPECT_EQ(p.rig.status(), st::kFailed);
    EXPECT_EQ(p.rig.error(), c.error);
    EXPECT_EQ(p.rig.tm.board().flash, p.before);
  }
}

TEST(BiosApiProgram, SectorFaults) {
  struct Case {
    const char* what;
    std::optional<vpc::SectorFault> fail;
    std::optional<int> silent;
    uint8_t status;
    uint16_t error;
  };
  // A failing sector returns the status and error word set for it. A silent one reports success
  // though its flash keeps the old content, so only comparing the flash reveals it.
  for (const Case& c :
       {Case{"fails", vpc::SectorFault{1, 0x01, 0x0203}, std::nullopt, 0x01, 0x0203},
        Case{"silent", std::nullopt, 1, 0x00, 0x0000}}) {
    SCOPED_TRACE(c.what);
    BoardConfig config = ProgramRig::Small();
    config.sector_fail = c.fail;
    config.sector_silent = c.silent;
    ProgramRig p(config);
    for (int s = 0; s < 3; ++s) p.Program(1u << s);
    EXPECT_EQ(p.Written(), (std::vector<int>{0, 2}));
    EXPECT_TRUE(p.Untouched(1));
    // The last call was for sector 2, so sector 1 is requested again to have its own answer in the
    // control block. The fault is therefore expected to persist on a second try.
    p.Program(1u << 1);
    EXPECT_EQ(p.rig.status(), c.status);
    EXPECT_EQ(p.rig.error(), c.error);
    // Index 1 is the event of the first attempt on sector 1, since the loop went through the
    // sectors in order.
    EXPECT_EQ(p.rig.Events("sector")[1]["status"], c.status);
  }
}

TEST(BiosApiProgram, PowerLostAfterSectorN) {
  BoardConfig config = ProgramRig::Small();
  config.power_off_after_sector = 1;
  ProgramRig p(config);
  EXPECT_FALSE(p.Program(1u << 0).has_value());
  // The call for sector 1 does not return, yet the sector is already written: the power goes after
  // the programming, not during it. Sector 0 before it returns normally.
  auto ending = p.Program(1u << 1);
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->kind, EndingKind::kPowerOffWait);
  EXPECT_EQ(ending->Status(), 242);
  EXPECT_EQ(p.Written(), (std::vector<int>{0, 1}));
  EXPECT_FALSE(p.rig.Events("power-off").empty());
}

// The flash file must match after every single request, with no save in between, so that a run cut
// short leaves what the chip holds. The leftover check makes sure no flash.bin.new stays behind.
TEST(BiosApiProgram, EverySectorIsDurableInTheBoardFolder) {
  ProgramRig p;
  test::TempDir folder;
  p.rig.tm.board().folder = folder.str();
  for (int s : {0, 3}) {
    p.Program(1u << s);
    ASSERT_EQ(p.rig.status(), 0);
    EXPECT_EQ(folder.Read("flash.bin"), p.rig.tm.board().flash) << s;
  }
  EXPECT_EQ(p.Written(), (std::vector<int>{0, 3}));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "flash.bin.new"));
  // A save afterwards has nothing left to write for the flash.
  EXPECT_EQ(p.rig.tm.board().on_disk.flash, p.rig.tm.board().flash);
}

// --- GetSectorMask ------------------------------------------------------------

TEST(BiosApiSectorMask, MasksTheSectorsHoldingARange) {
  struct Case {
    uint32_t offset, length;
    uint8_t status;
    uint16_t mask;
  };
  // Sectors: [0, 0x4000) [0x4000, 0x6000) [0x6000, 0x8000) [0x8000, 0x10000)
  const Case cases[] = {
      {0x0000, 0x1, 0, 0x1},         {0x3FFF, 0x2, 0, 0x3},      {0x4000, 0x2000, 0, 0x2},
      {0x5000, 0x4000, 0, 0xE},      {0x0000, 0x10000, 0, 0xF},  {0xFFFF, 0x1, 0, 0x8},
      {0xFFFF, 0x2, st::kFailed, 0}, {0x0, 0x0, st::kFailed, 0}, {0xFFFFFFFF, 0x2, st::kFailed, 0},
  };
  // Examples: 0x3FFF + 2 takes the last byte of sector 0 and the first of sector 1, so 0x3. 0x5000
  // + 0x4000 ends at 0x8FFF and touches sectors 1, 2 and 3, so 0xE. For 0xFFFFFFFF + 2 the end
  // wraps to 1 in 32 bits and would look like a valid range, so it must be refused explicitly, as
  // is an empty one.
  for (const Case& c : cases) {
    ApiRig rig(ProgramRig::Small());
    rig.Control(Tag('I', 'F'), 0);
    // The length word covers the whole block: 2 bytes for itself and 4 each for offset and length,
    // 0x0A in all.
    rig.mem().Write16(rig.in(), 0x0A);
    rig.mem().Write32(rig.in() + 2, c.offset);
    rig.mem().Write32(rig.in() + 6, c.length);
    // The old value shows that a refused request sets the mask to 0 and does not leave an earlier
    // answer standing.
    rig.mem().Write16(rig.out() + 2, 0x5555);
    rig.Call();
    EXPECT_EQ(rig.status(), c.status) << std::hex << c.offset << "+" << c.length;
    EXPECT_EQ(rig.mem().Read16(rig.out() + 2), c.mask) << std::hex << c.offset << "+" << c.length;
  }
}

// --- NVRAM --------------------------------------------------------------------

struct NvramRig {
  explicit NvramRig(BoardConfig config = {}) : rig(config) {}
  // The NVRAM request as the utility lays it out: token word 0x00FF at 0xA.
  void Request(uint8_t function, std::vector<uint8_t> tail = {0xFF, 0x00}) {
    // Only as many bytes as the tail holds are written from 0xA on, so with the default two the
    // bytes from 0xC up keep what the previous call left.
    rig.Control(Tag('V', 'N'), function, tail);
  }
  ApiRig rig;
};

TEST(BiosApiNvram, ReadWriteRoundTrip) {
  NvramRig n;
  auto& board = n.rig.tm.board();
  const uint32_t size = static_cast<uint32_t>(board.nvram.size()) + 113;
  // Function 1 reads: the API fills the buffer named in the output block with an image, 113 bytes
  // larger than the NVRAM itself.
  n.Request(1);
  n.rig.Descriptor(n.rig.out(), 0x10, kBuffer, size);
  ASSERT_FALSE(n.rig.Call().has_value());
  ASSERT_EQ(n.rig.status(), 0);
  auto image = n.rig.Bytes(kBuffer, size);
  EXPECT_EQ(omf::DecodeHeader(image).OmfUpdateArea, 0x40);
  EXPECT_EQ(omf::DecodeHeader(image).FileSize, size);
  EXPECT_EQ(Sum(image), 0);
  EXPECT_TRUE(std::equal(board.nvram.begin(), board.nvram.end(), image.begin() + 112));

  const auto fresh = Pattern(board.nvram.size(), 0x42);
  n.rig.Put(kBuffer, omf::BuildNvram(omf::Header{}, fresh));
  // Function 2 writes and takes its buffer from the input block, which is only 0x0C bytes long
  // here. The 32-bit write sets the length word and the zero word after it in one go.
  n.Request(2);
  n.rig.mem().Write32(n.rig.in(), 0x0C);
  n.rig.mem().Write32(n.rig.in() + 4, kBuffer);
  n.rig.mem().Write32(n.rig.in() + 8, size);
  n.rig.Call();
  EXPECT_EQ(n.rig.status(), 0);
  // The variable board refers to the machine's live board, so this sees the new NVRAM without
  // fetching it again.
  EXPECT_EQ(board.nvram, fresh);
  EXPECT_EQ(n.rig.Events("nvram-write").size(), 1u);

  // Function 8 needs no buffer, just an output block whose length word is 8.
  n.Request(8);
  n.rig.mem().Write16(n.rig.out(), 8);
  n.rig.Call();
  EXPECT_EQ(n.rig.status(), 0);
}

TEST(BiosApiNvram, ErrorCodes) {
  struct Case {
    const char* what;
    std::optional<uint8_t> knob;
    uint8_t function;
    std::vector<uint8_t> tail;
    int image;  // 0 good, 1 wrong area byte, 2 one byte short of the data set, 3 buffer too small
    uint16_t error;
  };
  const Case cases[] = {
      {"unknown function", std::nullopt, 4, {0xFF, 0}, 0, er::kNvramEnumNotFound},
      {"token", std::nullopt, 2, {0x01, 0}, 0, er::kNvramTokenNotFound},
      {"media", std::nullopt, 2, {0xFF, 3}, 0, er::kNvramMediaNotAvailable},
      {"read buffer too small", std::nullopt, 1, {0xFF, 0}, 3, er::kNvramBufferTooSmall},
      {"not an NVRAM image", std::nullopt, 2, {0xFF, 0}, 1, er::kNvramBadHeader},
      {"incomplete data set", std::nullopt, 2, {0xFF, 0}, 2, er::kNvramIncomplete},
      {"board fault 3", uint8_t{3}, 2, {0xFF, 0}, 0, 3},
      {"board fault 7", uint8_t{7}, 1, {0xFF, 0}, 0, 7},
  };
  // A set fault code comes back unchanged as the error word, on a read as well as on a write.
  // Whatever the reason for a refusal, the NVRAM must stay as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.nvram_error = c.knob;
    NvramRig n(config);
    auto& board = n.rig.tm.board();
    const auto before = board.nvram;
    std::vector<uint8_t> data(board.nvram.size() - (c.image == 2 ? 1 : 0), 0x33);
    omf::Header h;
    auto image = omf::BuildNvram(h, data);
    if (c.image == 1) {
      image[0x25] = 0x10;
      // The checksum is made good again after the change, so the area byte at 0x25 is the only
      // thing wrong and the refusal cannot come from a bad sum.
      omf::SetChecksum(image);
    }
    n.rig.Put(kBuffer, image);
    n.Request(c.function, c.tail);
    // A read delivers exactly as many bytes as this image has, so one less is the largest buffer
    // that is still too small.
    const uint32_t count = c.image == 3 ? static_cast<uint32_t>(image.size()) - 1
                                        : static_cast<uint32_t>(image.size());
    // A read describes its buffer in the output block with length 0x10, every other function here
    // in the input block with length 0x0C.
    n.rig.Descriptor(c.function == 1 ? n.rig.out() : n.rig.in(), c.function == 1 ? 0x10 : 0x0C,
                     kBuffer, count);
    n.rig.Call();
    EXPECT_NE(n.rig.status(), 0);
    EXPECT_EQ(n.rig.error(), c.error);
    EXPECT_EQ(board.nvram, before);
  }
}

// --- OEM data -----------------------------------------------------------------

struct OemRig {
  // The area gets a recognizable pattern, so that a lost or shifted restore cannot pass for the
  // original.
  explicit OemRig(BoardConfig config = {}) : rig(config) {
    rig.tm.board().oem = Pattern(rig.tm.board().oem.size(), 0x5A);
  }
  void Request(uint32_t function, bool right_access = true) {
    // The four access bytes fill 0xA to 0xD of the control block and the two zeros the rest up to
    // 0xF. The status and error word come back over the same bytes, so the request must be laid
    // out anew before every call.
    std::vector<uint8_t> tail(settings::kOemAccessValue, settings::kOemAccessValue + 4);
    // Only the last of the four bytes is changed, so a check that compares fewer than all four
    // would let it through.
    if (!right_access) tail[3] ^= 0xFF;
    tail.push_back(0);
    tail.push_back(0);
    rig.Control(Tag('D', 'O'), function, tail);
  }
  ApiRig rig;
};

TEST(BiosApiOem, InfoSaveRestore) {
  OemRig o;
  auto& board = o.rig.tm.board();
  const uint32_t area = static_cast<uint32_t>(board.oem.size());
  // Function 0 gives the sizes the other two need: the dword at offset 6 is the size of the area,
  // and the one at offset 2 goes into the count of the restore's second buffer.
  o.Request(0);
  o.rig.Call();
  ASSERT_EQ(o.rig.status(), 0);
  EXPECT_EQ(o.rig.mem().Read32(o.rig.out() + 6), area);
  const uint32_t scratch = o.rig.mem().Read32(o.rig.out() + 2) + 256;

  const auto saved = board.oem;
  // Function 1 saves: the input block carries nothing but its length, and the output block names
  // where the data goes.
  o.Request(1);
  o.rig.mem().Write16(o.rig.in(), 6);
  o.rig.Descriptor(o.rig.out(), 0x10, 0xA00000, area);
  o.rig.Call();
  ASSERT_EQ(o.rig.status(), 0);
  EXPECT_EQ(o.rig.Bytes(0xA00000, area), saved);

  board.oem.assign(area, 0xFF);  // what programming left
  // Function 2 restores and needs both blocks: the saved data as input and a separate work buffer
  // as output. They start 1 MB apart, so they do not overlap.
  o.Request(2);
  o.rig.Descriptor(o.rig.in(), 0x10, 0xA00000, area);
  o.rig.Descriptor(o.rig.out(), 0x10, 0xB00000, scratch);
  o.rig.Call();
  ASSERT_EQ(o.rig.status(), 0);
  EXPECT_EQ(board.oem, saved);
  EXPECT_EQ(o.rig.Events("oem-save").size(), 1u);
  EXPECT_EQ(o.rig.Events("oem-restore").size(), 1u);
}

TEST(BiosApiOem, RefusalsLeaveTheAreaAlone) {
  struct Case {
    const char* what;
    bool fails, absent, right_access;
    uint32_t function;
    uint8_t status;
  };
  // A board without the services answers kNotSupported even to the right access value, while one
  // that has them but refuses answers kFailed.
  for (const Case& c : {Case{"wrong access value", false, false, false, 2, st::kFailed},
                        Case{"board fault, save", true, false, true, 1, st::kFailed},
                        Case{"board fault, restore", true, false, true, 2, st::kFailed},
                        Case{"unknown function", false, false, true, 3, st::kFailed},
                        Case{"no OEM services", false, true, true, 2, st::kNotSupported}}) {
    SCOPED_TRACE(c.what);
    BoardConfig config;
    config.oem_data_fails = c.fails;
    config.api_oem_data = !c.absent;
    OemRig o(config);
    auto& board = o.rig.tm.board();
    const auto before = board.oem;
    const uint32_t area = static_cast<uint32_t>(board.oem.size());
    // The buffer holds 0x77 throughout, unlike the patterned area, so a restore that went ahead in
    // spite of the refusal would change the area.
    o.rig.Put(0xA00000, std::vector<uint8_t>(area, 0x77));
    o.Request(c.function, c.right_access);
    // Both blocks are filled in as for a good restore in every case, so a refused restore cannot
    // be put down to a bad block.
    o.rig.Descriptor(o.rig.in(), 0x10, 0xA00000, area);
    o.rig.Descriptor(o.rig.out(), 0x10, 0xB00000, area + 256);
    o.rig.Call();
    EXPECT_EQ(o.rig.status(), c.status);
    EXPECT_EQ(board.oem, before);
    EXPECT_TRUE(o.rig.Events("oem-restore").empty());
  }
}

}  // namespace
