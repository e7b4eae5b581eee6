// omftool's verify answers "would the utility accept this file": each file
// below goes through the utility's own loader on a virtual PC and through
// omf::Describe, and both must give the same verdict, with verify naming
// the first problem the loader stops at. Then the problems the loader
// cannot show one at a time, the board's values, and the plug-in.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/module_area.h"
#include "formats/update_file.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/inspect.h"
#include "lib/omf.h"
#include "lib/packing.h"
#include "unit/omftool/utility_load.h"

namespace {

using omf::Bytes;

// The default board: BoardSystemId 0x01A01234, installed release 0x41160A00.
constexpr uint32_t kSystemId = 0x01A01234;
constexpr uint32_t kInstalled = 0x41160A00;
constexpr uint32_t kNewer = 0x41170A00;
const omf::Board kBoard = {kSystemId, kInstalled, std::nullopt, std::nullopt, std::nullopt};

omf::Header BiosHeader() {
  omf::Header h;
  h.SystemId = kSystemId;
  h.SetBiosKind(2);
  h.SetImageType(1);
  return h;
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. The byte is taken
// from bit 16 upwards because the low bits of such a generator repeat after a few steps.
Bytes Content(size_t n) {
  Bytes v(n);
  uint32_t x = 7;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// The edit runs before the file is built, so the builder works from the edited header and a case
// shows the fault it sets, not a stale byte sum. A null edit leaves the header as it is.
Bytes Bios(const std::function<void(omf::Header&)>& edit = nullptr, size_t image = 0x4000) {
  omf::Header h = BiosHeader();
  if (edit) edit(h);
  return omf::BuildBios(h, kNewer, Content(image));
}

// The content's length is given apart from the range, so that a case can make them disagree. Both
// ends count: 0 to 0x10 needs 0x11 bytes, and 0x100 to 0x10F needs 16, which is why 15 is refused
// as too short.
Bytes Range(uint8_t area, uint16_t mask, uint16_t start, uint16_t end, size_t content) {
  omf::Header h = BiosHeader();
  h.OmfUpdateArea = area;
  h.SectorMask = mask;
  h.RangeStart = start;
  h.RangeEnd = end;
  return omf::MakeFile(h, Content(content));
}

// Made by hand: the builder refuses data its work area cannot take.
Bytes Nvram(size_t content) {
  omf::Header h = BiosHeader();
  h.OmfUpdateArea |= kAreaNvram;
  return omf::MakeFile(h, Content(content));
}

// An empty result means that the loader accepted the file, so EXPECT_FALSE on it is the check for
// acceptance.
std::optional<vpc::Ending> UtilityLoads(const std::string& name, const Bytes& file,
                                        const vpc::BoardConfig& config = {}) {
  return test::LoadWithTheUtility(name, file, config).ending;
}

// The file is a function rather than bytes, so it is built within its own SCOPED_TRACE and a
// builder that throws is reported under the case's name. The encrypted cases carry the extension
// .ENC, which the name field passes to both sides.
struct Case {
  const char* what;
  std::function<Bytes()> file;
  const char* refused_for;  // the first problem, or nullptr when accepted
  const char* name = "BIOS.OMF";
};

TEST(Verify, AgreesWithTheUtilitysLoader) {
  const std::vector<Case> cases = {
      {"a BIOS image", [] { return Bios(); }, nullptr},
      {"packed", [] { return omf::Pack(Bios(nullptr, 0x10000)); }, nullptr},
      {"encrypted", [] { return omf::Encrypt(Bios()); }, nullptr, "BIOS.ENC"},
      {"sealed with key 3",
       [] {
         // Both fields must be in the header before Seal, which gets nothing but the file and so
         // can learn the key only from there. Setting them afterwards would also change sealed
         // bytes.
         Bytes f = Bios([](omf::Header& h) {
           h.AuthType = 1;
           h.KeySelector = 1;
         });
         omf::Seal(f);
         return f;
       },
       nullptr},
      {"exempt from the size list",
       [] {
         // 1000 bytes is no size a BIOS image may have, and under the default FileType it would be
         // refused as file-size. FileType 0xD2 lifts that check.
         return omf::MakeFile(
             [] {
               omf::Header h = BiosHeader();
               h.FileType = kFileTypeD2;
               return h;
             }(),
             Content(1000));
       },
       nullptr},
      {"a module of another board",
       [] {
         // One flipped bit makes the id 0x01B01234. A BIOS image with a foreign id is refused
         // further down, while a module has to pass.
         omf::Header h;
         h.SystemId = kSystemId ^ 0x00100000;
         return omf::BuildModule(h, omf::ModuleHeader{}, Content(100));
       },
       nullptr},
      {"an NVRAM file its work area holds", [] { return Nvram(kConfigAreaCapacity - 113); },
       nullptr},
      {"a content of 0 bytes", [] { return Bios(nullptr, 0); }, "file-size"},
      {"FileType 0xA2", [] { return Bios([](omf::Header& h) { h.FileType = 0xA2; }); },
       "file-type"},
      {"another board", [] { return Bios([](omf::Header& h) { h.SystemId ^= 0x01000000; }); },
       "system-id"},
      {"a MAC without AuthType",
       [] { return Bios([](omf::Header& h) { h.MacField = {1, 2, 3, 4, 5, 6, 7, 8}; }); },
       "mac-field"},
      {"RestartControl 0x41", [] { return Bios([](omf::Header& h) { h.RestartControl = 0x41; }); },
       "restart-control"},
      {"RestartControl 0x10", [] { return Bios([](omf::Header& h) { h.RestartControl = 0x10; }); },
       "restart-control"},
      {"ImageType 9", [] { return Bios([](omf::Header& h) { h.SetImageType(9); }); }, "image-type"},
      {"BiosKind 4", [] { return Bios([](omf::Header& h) { h.SetBiosKind(4); }); }, "bios-kind"},
      {"a reserved byte set", [] { return Bios([](omf::Header& h) { h.Reserved3D = 1; }); },
       "reserved-3d"},
      {"range with low area bits", [] { return Range(0x21, 1, 0, 0x10, 0x11); }, "range-area"},
      {"range of two sectors", [] { return Range(0x20, 3, 0, 0x10, 0x11); }, "range-sector-mask"},
      {"range reversed", [] { return Range(0x20, 1, 0x11, 0x10, 1); }, "range-order"},
      {"range too short", [] { return Range(0x20, 1, 0x100, 0x10F, 15); }, "range-length"},
      {"a 2 MB image", [] { return Bios(nullptr, 0x200000); }, "file-size"},
      {"an NVRAM file of 1 MB + 113 bytes", [] { return Nvram(0x100000); }, "work-area"},
      {"a byte sum",
       [] {
         // Flipping the lowest bit of the last byte moves the sum by one and leaves the header
         // alone, so no field check can fail first.
         Bytes f = Bios();
         f.back() ^= 1;
         return f;
       },
       "byte-sum"},
      {"a tampered MAC",
       [] {
         // The order matters. Offset 0x300 lies behind the 113-byte header, in the sealed content,
         // and the checksum is made good after the change. Without that last step the byte sum
         // would be wrong too and the case would not single out the MAC.
         Bytes f = Bios([](omf::Header& h) { h.AuthType = 1; });
         omf::Seal(f);
         f[0x300] ^= 0x40;
         omf::SetChecksum(f);
         return f;
       },
       "mac"},
      {"cut short with a zero sum",
       [] {
         // The sum is computed again over the shortened file, so that only the length disagrees
         // with the FileSize in the header.
         Bytes f = Bios();
         f.resize(0x3000);
         omf::SetChecksum(f);
         return f;
       },
       "length"},
      {"longer than its FileSize",
       [] {
         // A zero byte leaves the sum as it was, and the extra length remains the only fault.
         Bytes f = Bios();
         f.push_back(0);
         return f;
       },
       "length"},
      {"shorter than a header", [] { return Content(50); }, "header"},
      {"encrypted, 1 to 7 bytes past 4096",
       [] {
         // 3986 bytes of content and 113 of header make 4099, which is 3 past 4096. FileType 0xD2
         // keeps the odd size from being a problem of its own.
         omf::Header h = BiosHeader();
         h.FileType = kFileTypeD2;
         return omf::Encrypt(omf::MakeFile(h, Content(4099 - 113)));
       },
       "decrypt-length", "BIOS.ENC"},
      {"encrypted with another key", [] { return omf::Encrypt(Bios(), omf::Key3()); }, "file-type",
       "BIOS.ENC"},
  };
  // Both sides get the same bytes and name, and kBoard repeats the values of the default virtual
  // board. If those defaults change, the constants above must change with them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = c.file();
    const omf::Description d = omf::Describe(file, c.name, omf::Key1(), kBoard);
    const std::optional<vpc::Ending> ending = UtilityLoads(c.name, file);
    if (c.refused_for == nullptr) {
      // gtest evaluates the streamed message only when the check fails, so problems[0] is not
      // touched while the list is empty.
      EXPECT_TRUE(d.Accepted()) << d.problems[0].name << ": " << d.problems[0].message;
      EXPECT_FALSE(ending) << "the utility refuses it";
    } else {
      // ASSERT, not EXPECT: the next line reads problems[0], which exists only for a refused file.
      ASSERT_FALSE(d.Accepted());
      EXPECT_EQ(d.problems[0].name, c.refused_for) << d.problems[0].message;
      ASSERT_TRUE(ending) << "the utility accepts it";
      // The code separates these refusals from the release limit, which ends the run with 3 in
      // TheBoardsReleaseValues.
      EXPECT_EQ(ending->code, 1);
    }
  }
}

TEST(Verify, NamesEveryProblemOfAFile) {
  // Five faults that do not hide each other: four header fields, and 100 bytes of content, which
  // is no valid image size. The loader would stop at the first, so this list has no counterpart
  // from the utility.
  const Bytes f = Bios(
      [](omf::Header& h) {
        h.FileType = 0x00;
        h.RestartControl = 0x40;
        h.SetImageType(7);
        h.Reserved3D = 9;
      },
      100);
  std::vector<std::string> names;
  for (const omf::Problem& p : omf::Describe(f, "BIOS.OMF", omf::Key1(), kBoard).problems) {
    names.push_back(p.name);
  }
  // The order is part of the check, since the other tests rely on problems[0] being the one the
  // loader meets first.
  EXPECT_EQ(names, (std::vector<std::string>{"file-type", "restart-control", "image-type",
                                             "reserved-3d", "file-size"}));
}

// A CMOS file is taken whole only when it delivers 625 bytes, packed or
// not, and its FileSize says so; any other length takes the CMOS-loss road,
// which verify names cmos-length.
TEST(Verify, ACmosFileIsJudgedAsTheConfigurationRunJudgesIt) {
  omf::Header h = BiosHeader();
  h.RangeStart = 0x10;
  h.RangeEnd = 0x2D;
  const Bytes cmos = omf::BuildCmos(h, omf::CmosRecords{});
  struct Case {
    const char* what;
    Bytes file;
    const char* problem;  // nullptr: accepted
  };
  Bytes longer = cmos;
  longer.push_back(0);
  Bytes shorter(cmos.begin(), cmos.begin() + 600);
  Bytes says629 = cmos;
  says629.insert(says629.end() - 1, 4, 0);
  says629[hdr::FileSize] = 629 & 0xFF;
  says629[hdr::FileSize + 1] = 629 >> 8;
  omf::SetChecksum(says629);
  const Case cases[] = {
      {"625 bytes", cmos, nullptr},
      {"packed, 625 bytes unpacked", omf::Pack(cmos), nullptr},
      {"a byte more on the disk", longer, "cmos-length"},
      {"cut short", shorter, "cmos-length"},
      {"FileSize 629, as long", says629, "cmos-length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const omf::Description d = omf::Describe(c.file, "C.OMF", omf::Key1(), kBoard);
    EXPECT_EQ(test::ConfigurationRunTakes("C.OMF", c.file), c.problem == nullptr);
    if (c.problem == nullptr) {
      EXPECT_TRUE(d.Accepted()) << d.problems[0].name << ": " << d.problems[0].message;
    } else {
      ASSERT_EQ(d.problems.size(), 1u);
      EXPECT_EQ(d.problems[0].name, c.problem);
    }
  }
}

// A module file: the module update checks the class letter, the module
// header against the SystemId that names it, and the header's lengths in
// the file before it looks at the board; verify names the same refusal.
TEST(Verify, AModuleFileIsJudgedAsTheModuleUpdateJudgesIt) {
  omf::ModuleHeader m;
  m.ClassCode = 'R' << 8;
  m.SubClass = 2;
  m.DeviceId = 0x71;
  const Bytes data(300, 0x17);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    const char* problem;  // nullptr: accepted
    const char* utility;  // what the utility prints; nullptr: no file check refuses
  };
  const Case cases[] = {
      {"as built", nullptr, nullptr, nullptr},
      {"class X in IdText", [](Bytes& f) { f[hdr::IdText] = 'X'; }, "module-class",
       "Error: invalid ModuleClassCode!"},
      {"another DeviceId in the module header",
       [](Bytes& f) { f[kHeaderSize + modhdr::DeviceId] ^= 1; }, "module-id",
       "Error: file doesnot match module-ID!"},
      {"HeaderLength 26", [](Bytes& f) { f[kHeaderSize + modhdr::HeaderLength] = 26; },
       "module-header", nullptr},
      {"DataLength past the file", [](Bytes& f) { f[kHeaderSize + modhdr::DataLength + 1] = 9; },
       "module-header", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = omf::BuildModule(omf::Header{}, m, data);
    if (c.edit) {
      c.edit(f);
      omf::SetChecksum(f);
    }
    const omf::Description d = omf::Describe(f, "R0271000.OMF", omf::Key1(), kBoard);
    const std::optional<std::string> refused = test::ModuleUpdateRefuses("R0271000.OMF", f);
    if (c.problem == nullptr) {
      EXPECT_TRUE(d.Accepted()) << d.problems[0].name << ": " << d.problems[0].message;
    } else {
      ASSERT_FALSE(d.Accepted());
      EXPECT_EQ(d.problems[0].name, c.problem);
      ASSERT_TRUE(refused.has_value());
    }
    if (c.utility != nullptr) {
      EXPECT_NE(refused->find(c.utility), std::string::npos) << *refused;
    }
  }
}

// The release comparison: a board's limit refuses, the installed release
// only makes the utility warn and ask.
TEST(Verify, TheBoardsReleaseValues) {
  struct BoardCase {
    const char* what;
    uint32_t update;
    omf::Board board;
    std::optional<uint32_t> limit;  // the virtual board's ReleaseLimit
    const char* problem;
    const char* note;
  };
  const BoardCase cases[] = {
      {"newer", kNewer, kBoard, std::nullopt, nullptr, nullptr},
      {"the same but the build byte", kInstalled | 0x12, kBoard, std::nullopt, nullptr,
       "release-same"},
      {"older", 0x41150A00, kBoard, std::nullopt, nullptr, "release-older"},
      {"another kind", 0x41170100, kBoard, std::nullopt, nullptr, "release-kind"},
      {"at the limit",
       kNewer,
       {kSystemId, kInstalled, kNewer | 0x55, std::nullopt, std::nullopt},
       kNewer | 0x55,
       "release-limit",
       nullptr},
      {"above the limit",
       kNewer,
       {kSystemId, kInstalled, kInstalled, std::nullopt, std::nullopt},
       kInstalled,
       nullptr,
       nullptr},
  };
  for (const BoardCase& c : cases) {
    SCOPED_TRACE(c.what);
    omf::Header h = BiosHeader();
    h.SetBiosKind((c.update >> 8) & 7);
    const Bytes f = omf::BuildBios(h, c.update, Content(0x4000));
    const omf::Description d = omf::Describe(f, "BIOS.OMF", omf::Key1(), c.board);
    vpc::BoardConfig config;
    config.release_limit = c.limit;
    const auto ending = UtilityLoads("BIOS.OMF", f, config);
    if (c.problem == nullptr) {
      EXPECT_TRUE(d.Accepted()) << d.problems[0].name;
      EXPECT_FALSE(ending);
    } else {
      ASSERT_EQ(d.problems.size(), 1u);
      EXPECT_EQ(d.problems[0].name, c.problem);
      ASSERT_TRUE(ending);
      EXPECT_EQ(ending->code, 3);
    }
    if (c.note == nullptr) {
      EXPECT_TRUE(d.notes.empty()) << d.notes[0].name;
    } else {
      ASSERT_EQ(d.notes.size(), 1u);
      EXPECT_EQ(d.notes[0].name, c.note);
    }
  }
  // Without the board's values the checks that need them are not made, and
  // verify says so.
  const omf::Description alone = omf::Describe(Bios([](omf::Header& h) { h.SystemId = 1; }));
  EXPECT_TRUE(alone.Accepted());
  ASSERT_EQ(alone.notes.size(), 1u);
  EXPECT_EQ(alone.notes[0].name, "system-id-unchecked");
}

// What else the utility reads or runs along with the file depends on the
// run's folder: verify names it rather than judging it.
TEST(Verify, TheFilesThatComeAlongAreNoted) {
  // The value 3 sets the two lowest option bits, and two notes come back, in a fixed order.
  const Bytes f = Bios([](omf::Header& h) {
    h.UpdateOptions = 3;
    h.CompanionName = "TOOL";
  });
  const omf::Description d = omf::Describe(f, "BIOS.OMF", omf::Key1(), kBoard);
  EXPECT_TRUE(d.Accepted());
  ASSERT_EQ(d.notes.size(), 2u);
  EXPECT_EQ(d.notes[0].name, "aux-tool");
  EXPECT_NE(d.notes[0].message.find("TOOL.EXE"), std::string::npos) << d.notes[0].message;
  EXPECT_EQ(d.notes[1].name, "companion-file");
  // Without TOOL.EXE in its folder the utility ends the run.
  EXPECT_TRUE(UtilityLoads("BIOS.OMF", f));
}

TEST(Verify, APluginAsItsLoaderReadsIt) {
  const Bytes plugin = omf::BuildPlugin(omf::Header{}, kSystemId);
  EXPECT_TRUE(omf::Verify(plugin, "A.OMF", omf::Key1(), kBoard));
  struct PluginCase {
    const char* what;
    std::function<void(Bytes&)> edit;
    const char* problem;
  };
  // The edits do not repair the checksum, and still the expected name is not the byte sum. Only
  // the first problem is compared, since one changed byte can upset several checks.
  const PluginCase cases[] = {
      {"another board", [](Bytes& f) { f[hdr::SystemId] ^= 1; }, "system-id"},
      {"FileType 0xD1", [](Bytes& f) { f[hdr::FileType] = kFileTypeD1; }, "file-type"},
      {"a byte of the API changed", [](Bytes& f) { f[kHeaderSize + 0x40] ^= 1; }, "mac"},
      {"longer than its FileSize", [](Bytes& f) { f.push_back(0); }, "length"},
  };
  for (const PluginCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, so that one edit does not carry over into the next.
    Bytes f = plugin;
    c.edit(f);
    const omf::Description d = omf::Describe(f, "A.OMF", omf::Key1(), kBoard);
    ASSERT_FALSE(d.Accepted());
    EXPECT_EQ(d.problems[0].name, c.problem);
  }
  // An API image without its tag, sealed all the same.
  omf::Header h;
  h.SystemId = kSystemId;
  // 256 filler bytes without a tag. BuildPluginFile seals them, so the MAC holds and the API
  // header is the single problem left.
  Bytes api(256, 0x90);
  Bytes untagged = omf::BuildPluginFile(h, kSystemId, api);
  const omf::Description d = omf::Describe(untagged, "A.OMF", omf::Key1(), kBoard);
  ASSERT_EQ(d.problems.size(), 1u);
  EXPECT_EQ(d.problems[0].name, "api-header");
}

}  // namespace
