// Finding the BIOS Service API: the ROM header in segment F000, the plug-in
// file, and the road between them.
#include "bapi/discovery.h"

#include <gtest/gtest.h>

#include "bapi/api.h"
#include "core/options.h"
#include "lib/api_image.h"
#include "lib/builders.h"
#include "support/test_machine.h"
#include "vpc/cpu.h"
#include "vpc/firmware/bios_api.h"

namespace {

using vpc::ApiHeaderState;
using vpc::BoardConfig;

// BoardId 0x03021234 (SystemId 0x03001234) gives the default name
// "D1234_03.OMF"; the plug-in is looked for under these two names.
constexpr uint32_t kBoardId = 0x03021234;
// Both names share the D1234_03 base of the board's default name; the .oaf form keeps the D and
// the .omf form puts an A in its place.
constexpr char kOafName[] = "D1234_03.oaf";
constexpr char kOmfName[] = "A1234_03.omf";

BoardConfig Board() {
  BoardConfig c;
  c.board_id = kBoardId;
  return c;
}

// A simulated machine prepared by hand for discovery. The constructor places the work areas and
// fills BoardSystemId and RecoveryState itself, so a test can call DiscoverApi or LoadApiPlugin
// directly, without a command line. Tests change the Run or write plug-in files after construction
// and before Discover() or LoadPlugin().
struct DiscoveryRig {
  explicit DiscoveryRig(BoardConfig config = Board()) : tm(config) {
    ::Run& r = run();
    PlaceWorkAreas(r);
    r.BoardSystemId = tm.pc().api().SystemId();
    r.RecoveryState = config.recovery == vpc::RecoverySwitch::kSet ? 'R' : 'N';
  }
  ::Run& run() { return tm.run(); }
  uint32_t system_id() { return tm.pc().api().SystemId(); }

  // Builds a plug-in file. A system_id of 0 stands for the board's own, and an empty image for one
  // built for the chosen id. Passing another id therefore changes both the file header and the
  // image, while passing an image changes only the body. The parameter hides the method of the
  // same name, hence this->.
  omf::Bytes Plugin(std::vector<uint8_t> image = {}, uint32_t system_id = 0) {
    if (system_id == 0) system_id = this->system_id();
    if (image.empty()) image = omf::BuildApiImage(system_id);
    return omf::BuildPluginFile(omf::Header{}, system_id, image);
  }
  void WritePlugin(const std::string& name, const omf::Bytes& file) { tm.dir().Write(name, file); }

  // The result of DiscoverApi (or LoadApiPlugin), or the exit code when the
  // run ended.
  int Discover() {
    return Do([](::Run& r) { return DiscoverApi(r); });
  }
  int LoadPlugin() {
    return Do([](::Run& r) { return LoadApiPlugin(r); });
  }
  // Runs f inside the machine and folds two results into one int. The 1000 keeps an ended run
  // apart from a plain return: exit code 1 comes back as 1001, which cannot be taken for the 1 of
  // a successful discovery.
  int Do(int (*f)(::Run&)) {
    int result = 0;
    ending = tm.Call([&](::Run& r) { result = f(r); });
    return ending ? 1000 + ending->code : result;
  }
  // Real-mode code reaches memory above 1 MB only with a 4 GB segment limit and the A20 line on,
  // so both are required.
  bool FlatModeOn() { return tm.pc().cpu().es_limit() == 0xFFFFFFFFu && tm.pc().a20_enabled(); }
  // The API answers through ApiEntry.
  uint32_t FlashImageSize() {
    // A successful answer shows that ApiEntry is callable, not merely set. Callers expect the
    // flash size plus 113 bytes: the 112-byte file header and the closing checksum byte.
    uint32_t size = 0;
    EXPECT_FALSE(tm.Call([&](::Run& r) { size = QueryServiceSize(r, kTagReadFlash); }).has_value());
    return size;
  }

  test::TestMachine tm;
  std::optional<vpc::Ending> ending;
};

// With recovery false the switch keeps the board's default, which the rig turns into 'N' unless
// that default is kSet.
BoardConfig Rom(ApiHeaderState state, uint8_t flags = 0x01, bool recovery = false) {
  BoardConfig c = Board();
  c.api_header = state;
  c.api_flags = flags;
  if (recovery) c.recovery = vpc::RecoverySwitch::kSet;
  return c;
}

// The tests join these pieces in the order the attempts are made, so a comparison of the output
// also checks which source was tried first and how often. kLoading has no line end because "Done."
// or an error follows on the same line.
const std::string kFound = "Bios API found. Initializing...\n";
const std::string kNotSupported = "BIOS Service API not supported.\n";
const std::string kLoading = "Loading Bios API Plug-in... ";

TEST(DiscoverApi, RomApiFound) {
  DiscoveryRig rig(Rom(ApiHeaderState::kPresent));
  EXPECT_EQ(rig.Discover(), 1);
  EXPECT_EQ(rig.tm.out(), kFound);
  // Compared as linear addresses, since different segment and offset pairs can name the same byte.
  EXPECT_EQ(rig.run().Api.ApiEntry.Linear(), vpc::BiosApi::RomEntry().Linear());
  EXPECT_TRUE(rig.FlatModeOn());
  EXPECT_EQ(rig.FlashImageSize(), rig.tm.board().flash.size() + 113);
}

TEST(DiscoverApi, NoUsableRomApiAndNoPlugin) {
  struct Case {
    const char* what;
    BoardConfig config;
    std::string out;
  };
  const Case cases[] = {
      {"absent", Rom(ApiHeaderState::kAbsent), kNotSupported + kLoading},
      {"bad checksum", Rom(ApiHeaderState::kBadChecksum), kFound + kNotSupported + kLoading},
      // Recovery: the plug-in first, then the ROM, whose flags forbid it, then
      // the plug-in once more.
      {"recovery, flags bit 0 clear", Rom(ApiHeaderState::kPresent, 0x00, true),
       kLoading + kFound + kNotSupported + kLoading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiscoveryRig rig(c.config);
    EXPECT_EQ(rig.Discover(), -1);
    EXPECT_EQ(rig.tm.out(), c.out);
    EXPECT_NE(rig.tm.err().find(std::string(kOafName) + ": "), std::string::npos) << rig.tm.err();
  }
}

TEST(DiscoverApi, RecoveryStateWithFlagsBit0UsesTheRomAfterThePlugin) {
  DiscoveryRig rig(Rom(ApiHeaderState::kPresent, 0x01, true));
  EXPECT_EQ(rig.Discover(), 1);
  EXPECT_EQ(rig.tm.out(), kLoading + kFound);
  EXPECT_EQ(rig.run().Api.ApiEntry.Linear(), vpc::BiosApi::RomEntry().Linear());
}

// The ROM API is usable here too, but the output has no kFound: once the plug-in loads, the ROM is
// not announced at all. The entry segment confirms that calls go to the loaded copy.
TEST(DiscoverApi, RecoveryStatePrefersThePlugin) {
  DiscoveryRig rig(Rom(ApiHeaderState::kPresent, 0x01, true));
  rig.WritePlugin(kOmfName, rig.Plugin());
  EXPECT_EQ(rig.Discover(), 1);
  EXPECT_EQ(rig.tm.out(), kLoading + "Done.\n");
  EXPECT_EQ(rig.run().Api.ApiEntry.seg, rig.run().Api.PluginSegment);
  EXPECT_EQ(rig.FlashImageSize(), rig.tm.board().flash.size() + 113);
}

TEST(DiscoverApi, PluginWhenTheRomHasNone) {
  for (const char* name : {kOafName, kOmfName}) {
    SCOPED_TRACE(name);
    DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
    rig.WritePlugin(name, rig.Plugin());
    EXPECT_EQ(rig.Discover(), 1);
    EXPECT_EQ(rig.tm.out(), kNotSupported + kLoading + "Done.\n");
    EXPECT_TRUE(rig.FlatModeOn());
    EXPECT_EQ(rig.tm.err(), "");
    EXPECT_EQ(rig.FlashImageSize(), rig.tm.board().flash.size() + 113);
  }
}

TEST(DiscoverApi, OafNameIsTriedFirst) {
  DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
  rig.WritePlugin(kOafName, rig.Plugin());
  // This file is built for a foreign SystemId, which LoadApiPlugin refuses. Discovery can
  // therefore succeed only through the .oaf file.
  auto other = rig.Plugin({}, rig.system_id() ^ 0x100);
  rig.WritePlugin(kOmfName, other);
  EXPECT_EQ(rig.Discover(), 1);
}

TEST(DiscoverApi, NoApiOptionSkipsTheRom) {
  DiscoveryRig rig(Rom(ApiHeaderState::kPresent));
  rig.run().OptionFlags = opt::NoApi;
  EXPECT_EQ(rig.Discover(), -1);
  // Neither kFound nor kNotSupported is printed: with the option set, the ROM is passed over in
  // silence and only the plug-in is tried.
  EXPECT_EQ(rig.tm.out(), kLoading);
}

TEST(DiscoverApi, NotInRealModeEndsTheRun) {
  BoardConfig config = Rom(ApiHeaderState::kPresent);
  config.v86_mode = true;
  DiscoveryRig rig(config);
  // Exit code 1, as Do() reports it. The mode is checked after the header is found, so kFound
  // comes before the error.
  EXPECT_EQ(rig.Discover(), 1001);
  EXPECT_EQ(rig.tm.out(), kFound + "ERROR: CPU not in real mode. Program aborted.\n");
}

TEST(DiscoverApi, RomHeaderLongerThanTheCopy) {
  // A header of 40 bytes is summed over all 40; the copy keeps 26 of them.
  DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
  // The board starts without a header, so the one loaded here by hand is the one discovery meets.
  auto image = omf::BuildRomApiImage(rig.system_id(), 0x01, vpc::BiosApi::kRomHeaderAddress);
  image[4] = 40;
  image[15] = 0;
  uint8_t sum = 0;
  for (int i = 0; i < 40; ++i) sum = static_cast<uint8_t>(sum + image[i]);
  // The sum already includes the old byte 39, so taking the whole sum from that byte brings the
  // total to zero modulo 256. With a sum of 0x1E and a byte of 0x00, for instance, it becomes
  // 0xE2.
  image[39] = static_cast<uint8_t>(image[39] - sum);
  rig.tm.pc().memory().Load(vpc::BiosApi::kRomHeaderAddress, image.data(), image.size());
  // A marker: copying all 40 bytes instead of 26 must not spill into the plug-in name.
  rig.run().Api.PluginName[0] = 'X';
  EXPECT_EQ(rig.Discover(), 1);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 26, rig.run().Api.HeaderCopy));
  EXPECT_EQ(rig.run().Api.PluginName[0], 'X');
}

TEST(DiscoverApi, RomHeaderTooShortForItsEntryIsNoApi) {
  // Lengths that sum to zero without covering the entry offset and code
  // base: those would come from bytes no checksum vouched for.
  for (uint8_t length : {0, 13}) {
    SCOPED_TRACE(static_cast<int>(length));
    DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
    uint8_t header[16] = {'S', 'B', 0xC9, 0x4D, length, 0, 0, 1, 0x40, 0, 0x00, 0x01, 0x0F, 0};
    uint8_t sum = 0;
    for (int i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + header[i]);
    // For length 13 the bytes add up to 0x09, so byte 12 goes from 0x0F to 0x06 and the sum is
    // zero. For length 0 the empty sum is zero already, and there is no last byte to adjust.
    if (length > 0) header[length - 1] = static_cast<uint8_t>(header[length - 1] - sum);
    rig.tm.pc().memory().Load(0xF0100, header, sizeof header);
    EXPECT_EQ(rig.Discover(), -1);
    EXPECT_EQ(rig.tm.out(), kFound + kNotSupported + kLoading);
  }
}

// --- LoadApiPlugin ------------------------------------------------------------

TEST(LoadApiPlugin, Refusals) {
  // The file is a function because its content depends on the SystemId of the rig, which is
  // created anew for each case. The expected output also fixes the stage of the refusal: some
  // errors come before "Done." and others after it.
  struct Case {
    const char* what;
    std::function<omf::Bytes(DiscoveryRig&)> file;
    std::string out;
  };
  auto filesize = kLoading + "ERROR: " + kOmfName + " - Incorrect filesize.\n";
  const Case cases[] = {
      {"another board", [](DiscoveryRig& r) { return r.Plugin({}, r.system_id() + 1); },
       kLoading + " Invalid OMF header.\n"},
      {"not a plug-in",
       [](DiscoveryRig& r) {
         auto f = r.Plugin();
         // The low half of byte 0x2D is the image type. The file is sealed again after the edit,
         // so the type is what gets it refused.
         f[0x2D] = 0x00;
         omf::Seal(f);
         return f;
       },
       kLoading + " Invalid OMF header.\n"},
      {"corrupt MAC",
       [](DiscoveryRig& r) {
         auto f = r.Plugin();
         // Flips one bit of the body, 0x50 bytes behind the 112-byte header. Only the byte sum is
         // renewed, which leaves the MAC to expose the change.
         f[112 + 0x50] ^= 0x40;
         omf::SetChecksum(f);
         return f;
       },
       kLoading + "BIOS Service API plug-in is corrupt.\n"},
      {"64 KB",
       [](DiscoveryRig& r) {
         auto image = omf::BuildApiImage(r.system_id());
         // With header and checksum byte the file is exactly 0x10000 bytes, one more than the
         // largest size that loads.
         image.resize(0x10000 - 113, 0);
         return r.Plugin(image);
       },
       filesize},
      {"bytes behind FileSize",
       [](DiscoveryRig& r) {
         auto f = r.Plugin();
         f.push_back(0);
         return f;
       },
       filesize},
      {"only a header",
       [](DiscoveryRig& r) {
         auto f = r.Plugin();
         f.resize(112);
         return f;
       },
       filesize},
      {"no ApiHeader",
       [](DiscoveryRig& r) {
         auto image = omf::BuildApiImage(r.system_id());
         // Spoils the second signature letter. This is noticed before "Done." is printed, unlike a
         // wrong sum or length in the two cases below.
         image[1] = 'X';
         return r.Plugin(image);
       },
       kLoading + "BIOS Service API Header checksum error.\n"},
      {"ApiHeader sum",
       [](DiscoveryRig& r) {
         auto image = omf::BuildApiImage(r.system_id());
         image[15] ^= 1;
         return r.Plugin(image);
       },
       kLoading + "Done.\nBIOS Service API Header checksum error.\n"},
      {"ApiHeader longer than the image",
       [](DiscoveryRig& r) {
         auto image = omf::BuildApiImage(r.system_id());
         image.resize(16);
         // The header claims 200 bytes of an image that has only 16, so its sum cannot be taken
         // within the image.
         image[4] = 200;
         return r.Plugin(image);
       },
       kLoading + "Done.\nBIOS Service API Header checksum error.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
    rig.WritePlugin(kOmfName, c.file(rig));
    EXPECT_EQ(rig.LoadPlugin(), -1);
    EXPECT_EQ(rig.tm.out(), c.out);
  }
}

TEST(LoadApiPlugin, LargestFileLoadsAndRunsTheVerifiedImage) {
  DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
  auto image = omf::BuildApiImage(rig.system_id());
  // The filler makes the file 0xFFFF bytes long, the largest accepted, and lets the comparison
  // below notice a lost or shifted tail. The image must lie at offset 0 of the plug-in segment,
  // without the file header.
  image.resize(0xFFFF - 113, 0xA5);
  const auto file = rig.Plugin(image);
  ASSERT_EQ(file.size(), 0xFFFFu);
  rig.WritePlugin(kOmfName, file);
  EXPECT_EQ(rig.LoadPlugin(), 1);
  const machine::FarPtr entry = rig.run().Api.ApiEntry;
  EXPECT_EQ(entry.seg, rig.run().Api.PluginSegment);
  EXPECT_EQ(entry.off, kApiImageEntry);
  std::vector<uint8_t> loaded(image.size());
  rig.tm.pc().memory().ReadBlock(machine::FarPtr{entry.seg, 0}.Linear(), loaded.data(),
                                 loaded.size());
  EXPECT_EQ(loaded, image);
  EXPECT_EQ(rig.FlashImageSize(), rig.tm.board().flash.size() + 113);
}

TEST(LoadApiPlugin, PluginHeaderLongerThanTheCopy) {
  DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
  auto image = omf::BuildApiImage(rig.system_id());
  image[4] = 60;
  uint8_t sum = 0;
  for (int i = 0; i < 60; ++i) sum = static_cast<uint8_t>(sum + image[i]);
  image[59] = static_cast<uint8_t>(image[59] - sum);
  rig.WritePlugin(kOmfName, rig.Plugin(image));
  EXPECT_EQ(rig.LoadPlugin(), 1);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 26, rig.run().Api.HeaderCopy));
  // The name used for loading must survive the copy of a header that claims 60 bytes.
  EXPECT_STREQ(rig.run().Api.PluginName, kOmfName);
}

TEST(LoadApiPlugin, NoConventionalMemoryLeft) {
  DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
  rig.WritePlugin(kOmfName, rig.Plugin());
  rig.run().RecoveryState = 0;  // the CMOS warning asks nothing then
  // Uses up DOS memory from large blocks to small: 0x8000 paragraphs are 512 KB, and each size is
  // taken until it fails before p is halved. After the pass with one paragraph nothing is left for
  // the plug-in.
  for (uint16_t p = 0x8000; p != 0; p /= 2) {
    while (rig.run().M.DosAllocate(p) != 0) {
    }
  }
  EXPECT_EQ(rig.LoadPlugin(), -1);
  EXPECT_EQ(rig.tm.out(), kLoading + "ERROR: Insufficient memory.\n");
  EXPECT_EQ(rig.run().CmosInvalidateRequest, 0xFFFF);
}

TEST(LoadApiPlugin, NameWithoutDot) {
  DiscoveryRig rig(Rom(ApiHeaderState::kAbsent));
  rig.run().OptionFlags = opt::FileNamed;
  // There is no extension to replace, so the error must begin with the name as given. Only its
  // first 10 characters are compared, the 8 of the name plus the colon and space.
  rig.run().UpdateFileName = "BIOSFILE";
  EXPECT_EQ(rig.LoadPlugin(), -1);
  EXPECT_EQ(rig.tm.out(), kLoading);
  EXPECT_EQ(rig.tm.err().substr(0, 10), "BIOSFILE: ");
}

// A named update file: its name gives the plug-in's, and its SystemId is the
// one the plug-in must carry (here not the board's).
TEST(LoadApiPlugin, NamedUpdateFile) {
  struct Case {
    const char* what;
    uint32_t options;
    uint8_t image_type;
    bool via_rom;
  };
  // The ROM API is present in all three cases, so the choice rests on the update file and the
  // options: image type 3 or /NOAPI leads to the plug-in, type 0 without /NOAPI to the ROM.
  for (const Case& c : {Case{"plug-in BIOS", opt::FileNamed, 3, false},
                        Case{"ordinary BIOS", opt::FileNamed, 0, true},
                        Case{"/NOAPI", opt::FileNamed | opt::NoApi, 0, false}}) {
    SCOPED_TRACE(c.what);
    DiscoveryRig rig(Rom(ApiHeaderState::kPresent));
    const uint32_t update_id = rig.system_id() ^ 0x1000;
    omf::Header h;
    h.SetImageType(c.image_type);
    h.SystemId = update_id;
    rig.tm.dir().Write("NEWBIOS.OMF",
                       omf::BuildBios(h, 0x41170000, std::vector<uint8_t>(0x4000, 0xFF)));
    // The file header carries the update's SystemId while the image inside is built for the board,
    // so the id check concerns the file header and the API still answers on this board.
    rig.WritePlugin("NEWBIOS.oaf", omf::BuildPluginFile(omf::Header{}, update_id,
                                                        omf::BuildApiImage(rig.system_id())));
    rig.run().OptionFlags = c.options;
    rig.run().UpdateFileName = "NEWBIOS.OMF";
    EXPECT_EQ(rig.Discover(), 1);
    EXPECT_EQ(rig.tm.out(), c.via_rom ? kFound : kLoading + "Done.\n");
    EXPECT_EQ(rig.run().UpdateHeader[0x2D] & 0x0F, c.image_type);
    EXPECT_EQ(rig.FlashImageSize(), rig.tm.board().flash.size() + 113);
  }
}

}  // namespace
