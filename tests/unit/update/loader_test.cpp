// Loading and validation of update files on a virtual PC: every refusal with
// its message and exit code (and the board left alone), the transcript of a
// load, the stored forms, the bounds of what a file may write, the
// companion tool and configuration file, default names.

#include "update/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/omf.h"
#include "lib/packing.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"
#include "vpc/firmware/bios_api.h"

namespace {

using omf::Bytes;

// The default board: BoardId 0x01A21234, installed release 0x41160A00
// (kind 2).
constexpr uint32_t kSystemId = 0x01A01234;
// One release step above the installed 0x41160A00, so the comparison treats the file as newer and
// prints the R1.17A line of kCompareNewer.
constexpr uint32_t kNewer = 0x41170A00;
// Differs from the 0xFF bytes that the oversized test file unpacks to, so an overwritten guard
// byte shows.
constexpr uint8_t kSentinel = 0x5A;

// The valid starting point for the BIOS files here. Tests change single fields of a copy, so a
// refusal can be tied to the changed field.
omf::Header BiosHeader() {
  omf::Header h;
  h.SystemId = kSystemId;
  h.SetBiosKind(2);
  h.SetImageType(1);
  return h;
}

// A linear congruential generator, so the same seed gives the same bytes and two Bios() calls can
// be compared. The byte is taken from bits 16-23 because the low bits repeat after short periods.
// With seed 1 the first state is 0x41C67EA6 and the first byte 0xC6.
Bytes Content(size_t n, uint32_t seed = 1) {
  Bytes v(n);
  uint32_t x = seed;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// Adds 113 bytes to the image: the 112-byte header in front and the checksum byte at the end. The
// default image of 0x4000 bytes thus makes a file of 0x4071 bytes, while an image of 1000 bytes is
// refused as a size not in the list.
Bytes Bios(const omf::Header& h = BiosHeader(), size_t image = 0x4000) {
  return omf::BuildBios(h, kNewer, Content(image));
}

// The length is tested first because the unsigned subtraction would wrap for a tail longer than s,
// and compare would then throw for a position past the end.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The transcript of the release comparison for a newer update (/Y answers).
const std::string kCompareNewer =
    "Installed SYSTEM ->BIOS-ID  : 41160A00    Phoenix V4.04 R1.16A\n"
    "Update SYSTEM    ->BIOS-ID  : 41170A00    Phoenix V4.04 R1.17A\n"
    "\nContinue reprogramming the flash memory (y/[n])? \n";

// A run ready to load files: board values read, work areas placed, flat
// real mode on, /Y so that prompts answer themselves.
class Rig {
 public:
  // The input string holds the answers for prompts. It matters only to tests that clear opt::Y,
  // since with /Y the prompts answer themselves.
  explicit Rig(const vpc::BoardConfig& config = {}, std::string input = {})
      : tm_(config, std::move(input)) {
    tm_.Call([](::Run& run) {
      QueryBoard(run);
      PlaceWorkAreas(run);
      EnterFlatMode(run);
    });
    // Assigned, not or-ed, so flags left by the setup calls are dropped. Tests that want other
    // options change the flags after construction.
    run().OptionFlags = opt::FileNamed | opt::Y;
    // The copies are taken after the setup calls, so BoardUntouched() measures what the code under
    // test does and not what the setup did.
    flash_ = tm_.board().flash;
    cmos_ = tm_.board().cmos;
    nvram_ = tm_.board().nvram;
    oem_ = tm_.board().oem;
  }

  Run& run() { return tm_.run(); }
  test::TestMachine& tm() { return tm_; }
  const std::string& out() const { return tm_.out(); }
  const std::string& err() const { return tm_.err(); }
  vpc::PhysicalMemory& mem() { return tm_.pc().memory(); }

  void Put(const std::string& name, const Bytes& bytes) { tm_.dir().Write(name, bytes); }
  // The "EXE" is a shell script for the host. The execute permission has to be set after writing,
  // or the script could not be started.
  void Tool(const std::string& name, const std::string& script) {
    tm_.dir().Write(name, "#!/bin/sh\n" + script + "\n");
    std::filesystem::permissions(tm_.dir().path() / name, std::filesystem::perms::owner_all);
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(tm_.dir().path() / name);
  }

  // The update file of the run, loaded as the flash update does.
  std::optional<vpc::Ending> Load(const std::string& name) {
    // run.UpdateFileName keeps a bare pointer to the characters, so the name has to live in the
    // rig and not in a local of this call. A second Load() replaces the text that the earlier
    // pointer referred to.
    name_ = name;
    // An empty result means that the loader returned to its caller; a value says how the run
    // ended. Tests therefore write EXPECT_FALSE(rig.Load(...)) for a successful load.
    return tm_.Call([this](::Run& run) {
      run.UpdateFileName = name_.c_str();
      LoadUpdateFile(run, name_.c_str(), run.UpdateHeader, run.WorkArea5M);
    });
  }
  std::optional<vpc::Ending> Call(const std::function<void(Run&)>& body) { return tm_.Call(body); }

  // Copies n bytes of the virtual PC's physical memory, starting at physical address at, so that a
  // placed file can be compared with the vector it was built from.
  Bytes Image(uint32_t at, size_t n) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = mem().Read8(at + static_cast<uint32_t>(i));
    return v;
  }

  // Counts log entries by name. An entry without an "event" field is read as an empty name and so
  // does not match a real one.
  int Events(const std::string& name) {
    int n = 0;
    for (const auto& e : tm_.board().events.events()) n += e.value("event", "") == name ? 1 : 0;
    return n;
  }

  // Flash, CMOS, NVRAM and OEM data as they were, and nothing written to them.
  bool BoardUntouched() {
    vpc::Board& b = tm_.board();
    // Comparing contents is not enough: a sector rewritten with the same bytes would look
    // unchanged. The event counts catch such writes.
    return b.flash == flash_ && b.cmos == cmos_ && b.nvram == nvram_ && b.oem == oem_ &&
           Events("sector") == 0 && Events("cmos-write") == 0 && Events("nvram-write") == 0 &&
           Events("oem-restore") == 0;
  }

 private:
  test::TestMachine tm_;
  std::string name_;
  // Board contents as they were at the end of the constructor, the reference for BoardUntouched().
  std::vector<uint8_t> flash_, cmos_, nvram_, oem_;
};

// ASSERT_TRUE leaves only this helper, not the calling test, but it keeps an empty optional from
// being dereferenced below. Failures are reported at these lines, so callers in loops add
// SCOPED_TRACE to name the case.
void ExpectExit(const std::optional<vpc::Ending>& ending, int code) {
  ASSERT_TRUE(ending.has_value()) << "the run went on";
  EXPECT_EQ(ending->kind, vpc::EndingKind::kExit) << ending->reason;
  EXPECT_EQ(ending->code, code);
}

// --- Header refusals --------------------------------------------------------

struct HeaderCase {
  const char* what;
  // Applied before the file is built, so the builder sees the changed header. A null function
  // leaves the header as it is.
  std::function<void(omf::Header&)> edit;
  std::function<void(Bytes&)> raw;  // after the file is built
  const char* piece;                // what follows "ERROR: BIOS.OMF"
};

TEST(ValidateUpdateHeader, EveryRefusalWithItsMessage) {
  // Makes an edit function for a range update. The values are captured by copy because the
  // parameters are gone by the time the edit is called.
  auto range = [](uint8_t area, uint16_t mask, uint16_t start, uint16_t end) {
    return [=](omf::Header& h) {
      h.OmfUpdateArea = area;
      h.SectorMask = mask;
      h.RangeStart = start;
      h.RangeEnd = end;
    };
  };
  // The accepted neighbours of these values are covered elsewhere: FlagsAndMacRequirement passes
  // RestartControl 0x01, 0x11, 0x21 and 0x31, so 0x41 is the first refused kind, and
  // RangeFileOfOneByteHasFileSize114 passes equal start and end, so only a start above the end
  // counts as reversed.
  const std::vector<HeaderCase> cases = {
      {"file type 0", nullptr, [](Bytes& b) { b[0] = 0x00; }, " - [00] Invalid OMF header.\n"},
      {"file type A2", nullptr, [](Bytes& b) { b[0] = 0xA2; }, " - [00] Invalid OMF header.\n"},
      {"another board", [](omf::Header& h) { h.SystemId = kSystemId ^ 0x01000000; }, nullptr,
       " - File does not match this system.\n"},
      {"MAC without AuthType", [](omf::Header& h) { h.MacField = {1, 2, 3, 4, 5, 6, 7, 8}; },
       nullptr, " - Invalid OMF header.\n"},
      {"RestartControl low bits 0", [](omf::Header& h) { h.RestartControl = 0x10; }, nullptr,
       " - Invalid OMF header.\n"},
      {"RestartControl low bits all set", [](omf::Header& h) { h.RestartControl = 0x1F; }, nullptr,
       " - Invalid OMF header.\n"},
      {"RestartKind 4", [](omf::Header& h) { h.RestartControl = 0x41; }, nullptr,
       " - Invalid OMF header.\n"},
      {"ImageType 6", [](omf::Header& h) { h.SetImageType(6); }, nullptr,
       " - Invalid OMF header.\n"},
      {"ImageType E (plug-in)", [](omf::Header& h) { h.SetImageType(0xE); }, nullptr,
       " - Invalid OMF header.\n"},
      {"BiosKind 4", [](omf::Header& h) { h.SetBiosKind(4); }, nullptr, " - Invalid OMF header.\n"},
      {"byte 3D", [](omf::Header& h) { h.Reserved3D = 1; }, nullptr, " - Invalid OMF header.\n"},
      {"range with low area bits", range(0x21, 1, 0, 0x10), nullptr,
       " - [25] Invalid OMF header.\n"},
      // Refused for its mask before its wrong length is looked at.
      {"range with two sectors", range(0x20, 0x0003, 0, 0x10), nullptr,
       " - [3B] Invalid OMF header.\n"},
      {"range without sector", range(0x20, 0, 0, 0x10), nullptr, " - [3B] Invalid OMF header.\n"},
      {"range reversed", range(0x20, 0x0100, 0x11, 0x10), nullptr, " - [26] Invalid OMF header.\n"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each case, because a refusal ends the run and the check below compares the
    // complete output.
    Rig rig;
    omf::Header h = BiosHeader();
    if (c.edit) c.edit(h);
    Bytes file = Bios(h);
    if (c.raw) c.raw(file);
    rig.Put("BIOS.OMF", file);
    ExpectExit(rig.Load("BIOS.OMF"), 1);
    // Equality with the whole output also shows the order of work: the header is refused before
    // the release comparison or the "Loading" line is printed.
    EXPECT_EQ(rig.out(), std::string("ERROR: BIOS.OMF") + c.piece);
    EXPECT_TRUE(rig.BoardUntouched());
  }
}

TEST(ValidateUpdateHeader, AFileShorterThanAHeaderIsABadHeader) {
  // 111 is one byte less than the header, the longest file that is still too short. An empty file
  // must give the same message as one with an unknown file type.
  for (size_t n : {size_t{0}, size_t{1}, size_t{111}}) {
    SCOPED_TRACE(n);
    Rig rig;
    Bytes file = Bios();
    file.resize(n);
    rig.Put("BIOS.OMF", file);
    // Stale bytes of an earlier header must not be validated instead.
    const Bytes earlier = Bios();
    std::copy(earlier.begin(), earlier.begin() + kHeaderSize, rig.run().UpdateHeader);
    ExpectExit(rig.Load("BIOS.OMF"), 1);
    EXPECT_EQ(rig.out(), "ERROR: BIOS.OMF - [00] Invalid OMF header.\n");
    EXPECT_TRUE(rig.BoardUntouched());
  }
}

TEST(ValidateUpdateHeader, AFileThatCannotBeOpenedIsReportedBySystemText) {
  Rig rig;
  ExpectExit(rig.Load("NOFILE.OMF"), 1);
  EXPECT_EQ(rig.out(), "");
  // Only the start is compared, since the text after the file name comes from the system.
  EXPECT_TRUE(rig.err().starts_with("NOFILE.OMF: ")) << rig.err();
  EXPECT_TRUE(rig.BoardUntouched());
}

// The bits of AuthType and RestartControl are read as a number equal to 1.
TEST(ValidateUpdateHeader, FlagsAndMacRequirement) {
  struct Case {
    // The first four values go into the header fields AuthType, KeySelector, RestartControl and
    // UpdateOptions; the two flags at the end are the expected results.
    uint8_t auth, selector, restart, options;
    omf::Mac mac;
    bool mac_required, preserve;
  };
  // Two forms of an absent MAC, the one made by the builder and eight zero bytes. Neither may ask
  // for a check by itself.
  const omf::Mac blank = omf::BlankMac();
  const omf::Mac zero{};
  const omf::Mac some{9, 9, 9, 9, 9, 9, 9, 9};
  const Case cases[] = {
      {0, 0, 0x11, 0, blank, false, false},
      {0, 0, 0x31, 0, zero, false, false},   // return to DOS, MAC of zero bytes is blank
      {1, 0, 0x01, 0, blank, true, false},   // AuthType 1 asks for a MAC even when blank
      {9, 0, 0x21, 0, blank, true, false},   // bits 0-2 read 1
      {7, 0, 0x11, 0, blank, false, false},  // bits 0-2 all set is not type 1
      {0, 1, 0x11, 0, some, true, false},    // a MAC is checked whenever one is there
      {0, 0, 0x11, 0x04, blank, false, true},
      {0, 0, 0x11, 0x06, blank, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.auth) << "/" << int(c.restart) << "/" << int(c.options));
    Rig rig;
    omf::Header h = BiosHeader();
    h.AuthType = c.auth;
    h.KeySelector = c.selector;
    h.RestartControl = c.restart;
    h.UpdateOptions = c.options;
    h.MacField = c.mac;
    const auto head = omf::EncodeHeader(h);
    // Preset to the opposite of the expected value, so the test fails if the validator leaves the
    // field alone instead of setting it both ways.
    rig.run().MacRequired = !c.mac_required;
    // The type is written ::Run because testing::Test has a member function Run that would hide it
    // inside a test body. The validator is called directly on an encoded header, so no file is
    // needed and the name only serves its messages.
    EXPECT_FALSE(rig.Call([&](::Run& run) { ValidateUpdateHeader(run, head.data(), "BIOS.OMF"); }));
    EXPECT_EQ(rig.run().MacRequired, c.mac_required);
    // Options 0x04 and 0x06 both have bit 2 set, and both must raise the request; the other bit in
    // 0x06 must not hide it.
    EXPECT_EQ(Has(rig.run().OptionFlags, opt::PreserveModulesRequest), c.preserve);
    EXPECT_EQ(rig.out(), "");
  }
}

// --- Loading ----------------------------------------------------------------

TEST(LoadUpdateFile, LoadsTheImageWithItsTranscript) {
  Rig rig;
  const Bytes file = Bios();
  rig.Put("BIOS.OMF", file);
  EXPECT_FALSE(rig.Load("BIOS.OMF"));
  // 0x4071 bytes: four full requests and one of 113 bytes.
  EXPECT_EQ(rig.out(), kCompareNewer +
                           "Loading flash memory update file BIOS.OMF:\n"
                           "01/01/20 00:00:00   41170A00        \n"
                           "\xB0\xB0\xB0\xB0\xB0\n\n");
  // The whole file is placed, header and checksum byte included, and the header is also kept
  // separately in UpdateHeader.
  EXPECT_EQ(rig.Image(rig.run().WorkArea5M, file.size()), file);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + kHeaderSize, rig.run().UpdateHeader));
  EXPECT_TRUE(rig.BoardUntouched());
}

TEST(LoadUpdateFile, ProgressCharacterChangesEvery64KB) {
  Rig rig;
  // One request takes 4096 bytes and prints one character. The first 65536 bytes make 16
  // characters of the first kind, and the last 113 bytes make the 17th, which is the first of the
  // next kind.
  rig.Put("BIOS.OMF", Bios(BiosHeader(), 0x10000));  // 65536 + 113 bytes
  EXPECT_FALSE(rig.Load("BIOS.OMF"));
  EXPECT_TRUE(EndsWith(rig.out(), "   41170A00        \n" + std::string(16, '\xB0') + "\xB1\n\n"))
      << rig.out();
}

TEST(LoadUpdateFile, AFileOfWholeRequestsEndsOnAnEmptyRequest) {
  Rig rig;
  omf::Header h = BiosHeader();
  h.FileType = kFileTypeD2;  // exempt from the size list and the release comparison
  // 112 header bytes, 8079 content bytes and the checksum byte make 8192, exactly two requests.
  // The end is found by a third request that delivers nothing, and that one must not print a
  // progress character.
  const Bytes file = omf::MakeFile(h, Content(8192 - kHeaderSize - 1));
  ASSERT_EQ(file.size(), 8192u);
  rig.Put("D2.OMF", file);
  EXPECT_FALSE(rig.Load("D2.OMF"));
  EXPECT_TRUE(EndsWith(rig.out(), "\n\xB0\xB0\n\n")) << rig.out();
  EXPECT_EQ(rig.Image(rig.run().WorkArea5M, file.size()), file);
}

TEST(LoadUpdateFile, FileTypeC1LoadsAsB2) {
  Rig rig;
  omf::Header h = BiosHeader();
  h.FileType = kFileTypeC1;
  const Bytes file = Bios(h);
  // 0xC1 - 0xB2 = 0x0F: the checksum byte was made for a file that starts with B2. The sum reaches
  // zero only once the type byte has been replaced, so the loader has to do that before it judges
  // the sum.
  EXPECT_EQ(omf::ByteSum(file), 0x0F);  // as stored
  rig.Put("BIOS.OMF", file);
  EXPECT_FALSE(rig.Load("BIOS.OMF"));
  Bytes expected = file;
  // The replacement is visible in the work area too; the rest of the image must be as stored.
  expected[0] = kFileTypeOrdinary;
  EXPECT_EQ(rig.Image(rig.run().WorkArea5M, file.size()), expected);
}

TEST(LoadUpdateFile, StoredFormsGiveTheSameImage) {
  omf::Header h = BiosHeader();
  h.AuthType = 1;
  h.KeySelector = 1;  // key 3
  Bytes plain = Bios(h);
  // The MAC is put in before packing or encrypting, so the three forms unwrap to the same bytes
  // and one expected image serves them all.
  omf::Seal(plain);
  struct Form {
    const char* name;
    Bytes stored;
  };
  const Form forms[] = {
      {"SEALED.OMF", plain},
      {"PACKED.OCF", omf::Pack(plain)},
      // Encrypted with the key of the run; the MAC then switches to key 3.
      {"CRYPT.ENC", omf::Encrypt(plain, omf::Key1())},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    Rig rig;
    rig.Put(f.name, f.stored);
    EXPECT_FALSE(rig.Load(f.name));
    // Compared with the plain file, not the stored one: the work area holds the unpacked and
    // decrypted bytes.
    EXPECT_EQ(rig.Image(rig.run().WorkArea5M, plain.size()), plain);
    const omf::Key key3 = omf::Key3();
    // Checking the MAC leaves the selected key behind as the current one, whichever form the file
    // was stored in.
    EXPECT_TRUE(std::equal(key3.begin(), key3.end(), rig.run().Keys.CurrentKey));
  }
}

TEST(LoadUpdateFile, RangeFileOfOneByteHasFileSize114) {
  Rig rig;
  omf::Header h = BiosHeader();
  h.SectorMask = 0x0004;
  // Start and end are both inclusive, so equal addresses mean one content byte: 112 + 1 + 1 = 114,
  // the smallest range file.
  const Bytes file = omf::BuildRange(h, 0x1234, 0x1234, Bytes{0x77});
  ASSERT_EQ(file.size(), 114u);
  rig.Put("RANGE.OMF", file);
  EXPECT_FALSE(rig.Load("RANGE.OMF"));
  EXPECT_EQ(rig.Image(rig.run().WorkArea5M, file.size()), file);
}

struct LoadCase {
  const char* what;
  std::function<Bytes()> file;
  // Only the end is compared, because how much is printed before the refusal depends on how far
  // the load came.
  std::string tail;  // the end of the transcript
};

TEST(LoadUpdateFile, EveryLoadRefusalWithItsMessage) {
  const std::string name = "ERROR: BIOS.OMF";
  const std::vector<LoadCase> cases = {
      {"size not in the list", [] { return Bios(BiosHeader(), 1000); },
       kCompareNewer + name + " - Incorrect filesize.\n"},
      {"2 MB image", [] { return Bios(BiosHeader(), 0x200000); },
       kCompareNewer + name + " - Incorrect filesize.\n"},
      {"range length",
       [] {
         omf::Header h = BiosHeader();
         h.OmfUpdateArea = kAreaRange;
         h.SectorMask = 1;
         h.RangeStart = 0x0100;
         h.RangeEnd = 0x010F;  // wants 16 content bytes
         return omf::MakeFile(h, Content(15));
       },
       name + " - [26][28] Invalid OMF header.\nERROR:  - Incorrect filesize.\n"},
      {"byte sum",
       [] {
         Bytes f = Bios();
         // Changes the byte sum without changing the length, so the size checks pass and the
         // checksum alone refuses the file.
         f.back() ^= 0x01;
         return f;
       },
       "\xB0\n" + name + " - Checksum error.\n"},
      {"MAC",
       [] {
         omf::Header h = BiosHeader();
         h.AuthType = 1;
         Bytes f = Bios(h);
         omf::Seal(f);
         // Changes a content byte after sealing, and the checksum is then made right again.
         // Without that step the file would fail on its byte sum and the MAC would not be what
         // refuses it.
         f[0x200] ^= 0x40;
         omf::SetChecksum(f);
         return f;
       },
       name + " - [MAC] Invalid OMF header.\n"},
      // Cut short with a byte sum of zero: nothing but the length tells.
      {"truncated",
       [] {
         Bytes f = Bios();
         // Leaves 12288 bytes, three whole requests, while the header still claims 0x4071.
         f.resize(0x3000);
         omf::SetChecksum(f);
         return f;
       },
       "\xB0\xB0\xB0\n" + name + " - Incorrect filesize.\n"},
      {"longer than its FileSize",
       [] {
         Bytes f = Bios();
         // A zero byte keeps the byte sum as it was, so the surplus length is what gives the file
         // away.
         f.push_back(0);
         return f;
       },
       "\xB0\xB0\xB0\xB0\n" + name + " - Incorrect filesize.\n"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.Put("BIOS.OMF", c.file());
    ExpectExit(rig.Load("BIOS.OMF"), 1);
    EXPECT_TRUE(EndsWith(rig.out(), c.tail)) << rig.out();
    // Loading only fills memory, so even a refusal late in the file must leave the board as it
    // was.
    EXPECT_TRUE(rig.BoardUntouched());
  }
}

// Whatever a file claims, nothing lands beyond its own FileSize or beyond
// its work area.
TEST(LoadUpdateFile, NothingIsWrittenPastTheFileOrItsArea) {
  struct Case {
    const char* what;
    uint32_t file_size;  // written into the header
    bool into_config_area;
    uint32_t loaded;  // bytes placed before the file is refused
    uint32_t bound;   // first offset that must stay untouched
  };
  const Case cases[] = {
      {"FileSize bounds", 0x3000, false, 0x3000, 0x3000},
      // The request that would cross the limit is not placed at all.
      {"work area bounds", 0x7FFFFFFF, false, 0x100000, kWorkAreaCapacity},
      // The configuration area has the module list area 1 MB above it.
      {"configuration area", 0x7FFFFFFF, true, kConfigAreaCapacity, kConfigAreaCapacity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    omf::Header h = BiosHeader();
    // This type is exempt from the size list, which would otherwise refuse the invented FileSize
    // values before a byte is placed.
    h.FileType = kFileTypeD2;
    // A run marker of endless 0xFF bytes behind the header.
    Bytes packed = omf::MakeFile(h, {});
    // Drops the checksum byte, so that the marker follows directly behind the header.
    packed.pop_back();
    // Written into the finished bytes because the claimed size must not agree with the real length
    // of the file.
    StoreLe32(packed.data() + hdr::FileSize, c.file_size);
    // A few bytes on disk that stand for almost 4 GB of 0xFF. The loader therefore has to stop by
    // its own limits and not because the input runs out.
    const Bytes marker = omf::MakeMarker(0xFF, 0xFFFFFFF0u);
    packed.insert(packed.end(), marker.begin(), marker.end());
    rig.Put("HUGE.OMF", packed);
    const uint32_t target = c.into_config_area ? rig.run().WorkArea9M : rig.run().WorkArea5M;
    // Two guards: one at the first forbidden offset, and one 4096 bytes further on, where another
    // request would land.
    rig.mem().Write8(target + c.bound, kSentinel);
    rig.mem().Write8(target + c.bound + 4096, kSentinel);
    // Calls the loader itself because Rig::Load() always takes WorkArea5M as its target.
    const auto ending = rig.Call([&](::Run& run) {
      run.UpdateFileName = "HUGE.OMF";
      LoadUpdateFile(run, "HUGE.OMF", run.UpdateHeader, target);
    });
    ExpectExit(ending, 1);
    EXPECT_TRUE(EndsWith(rig.out(), "\nERROR: HUGE.OMF - Incorrect filesize.\n")) << rig.out();
    EXPECT_EQ(rig.mem().Read8(target + c.bound), kSentinel);
    EXPECT_EQ(rig.mem().Read8(target + c.bound + 4096), kSentinel);
    // These two checks fix the exact end of the load: the last allowed byte was written and the
    // next one was not. Where loaded is below bound, as in the work area case, they show that the
    // crossing request was dropped whole rather than cut to fit.
    EXPECT_EQ(rig.mem().Read8(target + c.loaded - 1), 0xFF);
    EXPECT_NE(rig.mem().Read8(target + c.loaded), 0xFF);
  }
}

TEST(LoadUpdateFile, ReleaseComparisonOnlyForBiosImagesInNormalMode) {
  struct Case {
    const char* what;
    std::function<void(omf::Header&)> edit;
    uint16_t recovery;
    bool compared;
  };
  const Case cases[] = {
      {"BIOS image", [](omf::Header&) {}, 'N', true},
      {"recovery", [](omf::Header&) {}, 'R', false},
      {"not reported", [](omf::Header&) {}, 0, false},
      {"FileType D2", [](omf::Header& h) { h.FileType = kFileTypeD2; }, 'N', false},
      {"FileType D3", [](omf::Header& h) { h.FileType = kFileTypeD3; }, 'N', false},
      {"plug-in BIOS", [](omf::Header& h) { h.SetImageType(kImagePluginBios); }, 'N', false},
      {"CMOS area", [](omf::Header& h) { h.OmfUpdateArea = kAreaCmos; }, 'N', false},
      {"NVRAM area", [](omf::Header& h) { h.OmfUpdateArea = kAreaNvram; }, 'N', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.run().RecoveryState = c.recovery;
    omf::Header h = BiosHeader();
    c.edit(h);
    rig.Put("BIOS.OMF", Bios(h));
    EXPECT_FALSE(rig.Load("BIOS.OMF"));
    // Compared with the expected flag in both directions, so a comparison that is wrongly printed
    // fails as well as one that is missing.
    EXPECT_EQ(rig.out().starts_with(kCompareNewer), c.compared) << rig.out();
    // Leaving out the comparison must not leave out the load.
    EXPECT_TRUE(rig.out().find("Loading flash memory update file BIOS.OMF:\n") !=
                std::string::npos);
  }
}

// --- The auxiliary tool -----------------------------------------------------

Bytes WithTool(const std::string& tool, uint8_t options = 2, bool sealed = false) {
  omf::Header h = BiosHeader();
  h.UpdateOptions = options;
  // A base name only; the loader adds .EXE.
  h.CompanionName = tool;
  if (sealed) h.AuthType = 1;
  Bytes f = Bios(h);
  // Sealed after building, since the MAC has to match the finished file.
  if (sealed) omf::Seal(f);
  return f;
}

TEST(RunAuxTool, ReturnCodes) {
  struct Case {
    std::string script;  // empty: no tool at all
    // State of SkipCompanion before the load. The "exit 0" case starts with the flag set, which
    // shows that this return code clears it and does not merely leave it alone.
    bool skip_before;
    std::optional<int> exit;
    bool skip_after;
    std::string tail;
  };
  const Case cases[] = {
      {"exit 0", true, std::nullopt, false, "Executing file AUXTOOL1.EXE:\n\n\n"},
      {"exit 1", false, std::nullopt, true, "Executing file AUXTOOL1.EXE:\n\n\n"},
      {"exit 2", false, 1, false,
       "Executing file AUXTOOL1.EXE:\nERROR: BIOS.OMF - No valid returncode.\n"},
      {"", false, 1, false,
       "Executing file AUXTOOL1.EXE:\nERROR: BIOS.OMF - File could not be executed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Rig rig;
    if (!c.script.empty()) rig.Tool("AUXTOOL1.EXE", c.script);
    rig.Put("BIOS.OMF", WithTool("AUXTOOL1"));
    if (c.skip_before) rig.run().OptionFlags |= opt::SkipCompanion;
    const auto ending = rig.Load("BIOS.OMF");
    if (c.exit) {
      ExpectExit(ending, *c.exit);
    } else {
      EXPECT_FALSE(ending);
    }
    EXPECT_EQ(Has(rig.run().OptionFlags, opt::SkipCompanion), c.skip_after);
    EXPECT_TRUE(EndsWith(rig.out(), c.tail)) << rig.out();
    // The attempt itself is logged, so the count is 1 even in the case where no tool exists.
    EXPECT_EQ(rig.Events("exec"), 1);
  }
}

TEST(RunAuxTool, RunsOnlyForOptions2And3AfterTheFileIsLoaded) {
  // 0x06, 0x07 and 0x0A have 2 or 3 in their two low bits and still must not start the tool: the
  // whole byte is compared, not those bits.
  for (uint8_t options : {0x02, 0x03, 0x06, 0x07, 0x0A}) {
    SCOPED_TRACE(int(options));
    Rig rig;
    rig.Tool("AUXTOOL1.EXE", "exit 0");
    rig.Put("BIOS.OMF", WithTool("AUXTOOL1", options));
    EXPECT_FALSE(rig.Load("BIOS.OMF"));
    const bool runs = options == 2 || options == 3;
    EXPECT_EQ(rig.Events("exec"), runs ? 1 : 0);
    if (runs) {
      // The last progress character comes before the "Executing" line, so the tool starts only
      // after the file is completely loaded.
      EXPECT_TRUE(EndsWith(rig.out(), "\xB0\n\nExecuting file AUXTOOL1.EXE:\n\n\n")) << rig.out();
    }
  }
}

TEST(RunAuxTool, ATamperedFileStartsNoProgram) {
  Rig rig;
  rig.Tool("AUXTOOL1.EXE", "touch RAN");
  Bytes f = WithTool("AUXTOOL1", 2, true);
  f[0x300] ^= 0x01;
  // Repairs the byte sum, so that the MAC is the only thing left to stop the file.
  omf::SetChecksum(f);
  rig.Put("BIOS.OMF", f);
  ExpectExit(rig.Load("BIOS.OMF"), 1);
  EXPECT_TRUE(EndsWith(rig.out(), "ERROR: BIOS.OMF - [MAC] Invalid OMF header.\n"));
  EXPECT_EQ(rig.Events("exec"), 0);
  EXPECT_FALSE(rig.Exists("RAN"));

  // The counterpart: the same tool does run for an unchanged file. Without it, the checks above
  // would also pass if the tool could not be started at all.
  Rig intact;
  intact.Tool("AUXTOOL1.EXE", "touch RAN");
  intact.Put("BIOS.OMF", WithTool("AUXTOOL1", 2, true));
  EXPECT_FALSE(intact.Load("BIOS.OMF"));
  EXPECT_TRUE(intact.Exists("RAN"));
}

TEST(RunAuxTool, OnlyAPlainBaseNameIsRun) {
  const char* names[] = {"..\\TOOL", "C:TOOL", "SUB\\TOOL", "SUB/TOOL", "T*", "T?OL",
                         "A.B",      "CON",    "aux",       " TOOL",    ""};
  for (const char* tool : names) {
    SCOPED_TRACE(tool);
    Rig rig;
    rig.Put("BIOS.OMF", WithTool(tool));
    ExpectExit(rig.Load("BIOS.OMF"), 1);
    // No "Executing" line and no exec event: the name is refused before a start is tried. A good
    // name without a file behind it prints that line first and logs one event, as in ReturnCodes.
    EXPECT_TRUE(EndsWith(rig.out(), "\xB0\n\nERROR: BIOS.OMF - File could not be executed.\n"))
        << rig.out();
    EXPECT_EQ(rig.Events("exec"), 0);
  }
  // A name cut short by a zero byte, trailing blanks removed.
  Rig rig;
  rig.Tool("AB.EXE", "exit 0");
  // The name field becomes "AB", two blanks, a zero byte and padding. Reading stops at the zero
  // byte and the blanks before it are removed, which leaves AB.
  Bytes f = WithTool("AB  ");
  f[hdr::CompanionName + 4] = 0;
  omf::SetChecksum(f);
  rig.Put("BIOS.OMF", f);
  EXPECT_FALSE(rig.Load("BIOS.OMF"));
  EXPECT_TRUE(EndsWith(rig.out(), "Executing file AB.EXE:\n\n\n")) << rig.out();
}

// --- Configuration files ----------------------------------------------------

omf::Header CmosHeader() {
  omf::Header h;
  h.SystemId = kSystemId;
  // The same release as the installed one, which /CAUTO requires apart from the build byte.
  h.SetRelease(0x41160A00);
  return h;
}

Bytes CmosFile() {
  omf::CmosRecords records{};
  // The one record that is filled in: it puts the value 0x42 into CMOS byte 0x20, as
  // WritesTheConfigurationAndEndsWithItsOutcome checks.
  records[0x20] = {0x20, 0, 0, 0x42};
  return omf::BuildCmos(CmosHeader(), records);
}

// Cuts off the header and the checksum byte. The file must have at least those 113 bytes.
Bytes ContentOf(const Bytes& file) { return Bytes(file.begin() + kHeaderSize, file.end() - 1); }

// A run after a BIOS update whose header names a companion file.
void SetCompanion(Run& run, const std::string& companion) {
  omf::Header h = BiosHeader();
  h.UpdateOptions = 1;
  h.CompanionName = companion;
  const auto head = omf::EncodeHeader(h);
  // Only the header is put in place. LoadConfigFile() takes the companion name from there, so no
  // BIOS file has to be loaded first.
  std::copy(head.begin(), head.end(), run.UpdateHeader);
}

TEST(LoadConfigFile, NameAndExtensionFallback) {
  struct Case {
    std::string companion;
    std::vector<std::string> present;
    std::string chosen;
  };
  // The extensions are tried in the order OMF, OCF, ENC. In the last case the blank at the second
  // place is replaced by the B that follows it, and that B also stays where it is: "A BCDEFG"
  // becomes "ABBCDEFG".
  const Case cases[] = {
      {"CMOSDATA", {"CMOSDATA.OMF", "CMOSDATA.OCF"}, "CMOSDATA.OMF"},
      {"CMOSDATA", {"CMOSDATA.OCF", "CMOSDATA.ENC"}, "CMOSDATA.OCF"},
      {"CMOSDATA", {"CMOSDATA.ENC"}, "CMOSDATA.ENC"},
      // A blank among the first four characters takes the next character.
      {"A BCDEFG", {"ABBCDEFG.OMF"}, "ABBCDEFG.OMF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    Rig rig;
    SetCompanion(rig.run(), c.companion);
    const Bytes file = CmosFile();
    for (const std::string& p : c.present) {
      // The files present hold the same configuration, so the name in UpdateFileName is what tells
      // which one was chosen. An .OCF file is stored unpacked here and must still load.
      rig.Put(p, p.ends_with(".ENC") ? omf::Encrypt(file) : file);
    }
    // Starts at -1 so that the 0 checked below can only come from the call.
    int result = -1;
    EXPECT_FALSE(rig.Call([&](::Run& run) { result = LoadConfigFile(run); }));
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(rig.run().UpdateFileName, c.chosen.c_str());
    EXPECT_EQ(rig.Image(rig.run().WorkArea9M, file.size()), file);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + kHeaderSize, rig.run().ConfigHeader));
    EXPECT_GE(rig.run().ConfigFile, 0);
    EXPECT_EQ(rig.run().CmosInvalidateRequest, 0);
    EXPECT_EQ(rig.err(), "");
  }
}

// With /Y the missing file ends the run without a question. Without /Y the user is asked, and the
// answer "y" lets the run go on with the request to invalidate the CMOS.
TEST(LoadConfigFile, AMissingFileWarnsOrEndsWithY) {
  for (bool y : {false, true}) {
    SCOPED_TRACE(y);
    Rig rig({}, "y\n");
    if (!y) rig.run().OptionFlags &= ~opt::Y;
    // A blank in the fifth place stays in the name.
    SetCompanion(rig.run(), "ABCD EFG");
    const auto ending = rig.Call([](::Run& run) { LoadConfigFile(run); });
    // The message names the last extension tried, which shows that the other two were looked for
    // before.
    EXPECT_TRUE(rig.err().starts_with("ABCD EFG.ENC: ")) << rig.err();
    if (y) {
      ExpectExit(ending, 1);
      EXPECT_EQ(rig.out(), "");
    } else {
      EXPECT_FALSE(ending);
      EXPECT_EQ(rig.out(),
                "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? \n");
      EXPECT_EQ(rig.run().CmosInvalidateRequest, 0xFFFF);
    }
  }
}

// The companion name comes from the header: never a path, even to a file
// that exists.
TEST(LoadConfigFile, OnlyAPlainBaseNameIsOpened) {
  for (const char* companion : {"SUB\\CMOS", "C:CMOS", "..\\CMOS", "CMOS*", "NUL"}) {
    SCOPED_TRACE(companion);
    Rig rig;
    std::filesystem::create_directory(rig.tm().dir().path() / "SUB");
    // Files are present both in the subdirectory and beside it, so a name that was followed, or
    // cut down to its last part, would find one and the test would fail.
    rig.Put("SUB/CMOS.OMF", CmosFile());
    rig.Put("CMOS.OMF", CmosFile());
    SetCompanion(rig.run(), companion);
    ExpectExit(rig.Call([](::Run& run) { LoadConfigFile(run); }), 1);
    std::string shown = companion;
    shown.resize(8, ' ');  // the header's padding stays in the name
    // The message names .OMF, the first extension, whereas a file that is merely missing is
    // reported with .ENC. A refused name is not tried with the others.
    EXPECT_TRUE(rig.err().starts_with(shown + ".OMF: ")) << rig.err();
    EXPECT_EQ(rig.out(), "");
  }
}

// The length that counts is the file's as the reader delivers it: a packed
// CMOS file is shorter on disk and sound. Any other length, in FileSize or in
// the bytes delivered, takes the one road of the warning, its sum unread.
TEST(LoadConfigFile, ACmosFileNotOf625BytesWarns) {
  omf::Header odd = CmosHeader();
  odd.OmfUpdateArea = kAreaCmos;
  const Bytes packed = omf::Pack(CmosFile());
  ASSERT_LT(packed.size(), 625u);
  Bytes longer = CmosFile();
  longer.push_back(0);
  Bytes cut = CmosFile();
  cut.resize(600);
  Bytes bad_sum = omf::MakeFile(odd, Bytes(513, 0xFF));
  bad_sum[200] ^= 1;
  for (const Bytes& file : {packed, omf::MakeFile(odd, Bytes(513, 0xFF)), longer, cut, bad_sum}) {
    const bool sound = file == packed;
    SCOPED_TRACE(sound);
    Rig rig({}, "y\n");
    rig.run().OptionFlags &= ~opt::Y;
    SetCompanion(rig.run(), "CMOSDATA");
    rig.Put("CMOSDATA.OMF", file);
    EXPECT_FALSE(rig.Call([](::Run& run) { LoadConfigFile(run); }));
    EXPECT_EQ(EndsWith(rig.out(),
                       "\nERROR: CMOSDATA.OMF - Incorrect filesize.\n"
                       "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? \n"),
              !sound)
        << rig.out();
    EXPECT_EQ(rig.run().CmosInvalidateRequest, sound ? 0 : 0xFFFF);
    if (sound) {
      EXPECT_EQ(rig.Image(rig.run().WorkArea9M, 625), CmosFile());
    }
  }
}

TEST(LoadConfigFile, NvramFileNeedsTheApisNvramService) {
  for (bool nvram : {true, false}) {
    SCOPED_TRACE(nvram);
    vpc::BoardConfig config;
    config.api_nvram = nvram;
    Rig rig(config);
    // The API entry is set for both boards, so the two cases differ only in whether the NVRAM
    // service is there.
    rig.run().Api.ApiEntry = vpc::BiosApi::RomEntry();
    SetCompanion(rig.run(), "NVRAMSET");
    rig.Put("NVRAMSET.OMF", omf::BuildNvram(CmosHeader(), Content(64)));
    // /Y is still on and answers the warning, so the run goes on with the invalidate request. A
    // missing file ends the run under the same option.
    EXPECT_FALSE(rig.Call([](::Run& run) { LoadConfigFile(run); }));
    const std::string missing =
        "\nBAPI NvRam Handling not supported.\n\n"
        "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? \n";
    EXPECT_EQ(EndsWith(rig.out(), missing), !nvram) << rig.out();
    EXPECT_EQ(rig.run().CmosInvalidateRequest, nvram ? 0 : 0xFFFF);
  }
}

// No file is put into the directory. Looking for one would print an error and, with /Y, end the
// run, so silence and a normal return show that the flag is tested first.
TEST(LoadConfigFile, SkippedWhenTheToolSaidSo) {
  Rig rig;
  SetCompanion(rig.run(), "CMOSDATA");
  rig.run().OptionFlags |= opt::SkipCompanion;
  EXPECT_FALSE(rig.Call([](::Run& run) { LoadConfigFile(run); }));
  EXPECT_EQ(rig.out(), "");
  EXPECT_EQ(rig.err(), "");
  EXPECT_EQ(rig.run().CmosInvalidateRequest, 0);
}

// --- Configuration runs -----------------------------------------------------

TEST(RunConfigUpdate, ABiosFileReturns) {
  Rig rig;
  rig.Put("BIOS.OMF", Bios());
  EXPECT_FALSE(rig.Call([](::Run& run) {
    run.UpdateFileName = "BIOS.OMF";
    RunConfigUpdate(run);
  }));
  EXPECT_FALSE(rig.run().ConfigRun);
  EXPECT_EQ(rig.out(), "");
}

// A configuration run writes the file's configuration and ends there; exit
// code 0 only when it was written.
TEST(RunConfigUpdate, WritesTheConfigurationAndEndsWithItsOutcome) {
  struct Case {
    const char* name;
    Bytes file;
    vpc::BoardConfig board;
    int exit;
    std::string tail;
  };
  vpc::BoardConfig small;
  // As large as the content of the NVRAM file, so a successful write fills the NVRAM and the two
  // can be compared whole.
  small.nvram_size = 64;
  vpc::BoardConfig failing = small;
  failing.nvram_error = 3;
  vpc::BoardConfig no_nvram = small;
  no_nvram.api_nvram = false;
  omf::Header odd = CmosHeader();
  odd.OmfUpdateArea = kAreaCmos;
  // Seed 7 gives other bytes than the default seed.
  const Bytes nvram = omf::BuildNvram(CmosHeader(), Content(64, 7));
  const Case cases[] = {
      {"Cmos", CmosFile(), {}, 0, "\xB0\n\nUpdating CMOS ...\nCMOS configuration updated.\n"},
      {"Nvram", nvram, small, 0, "\xB0\n\n\nUpdating NVRAM ...\n\nNVRAM configuration updated.\n"},
      {"NvramWriteFails", nvram, failing, 1,
       "\nUpdating NVRAM ...\n\nIllegal Nvram Token. BAPI NvRam write function report error.\n"},
      {"NoNvramService", nvram, no_nvram, 1,
       "\nBAPI NvRam Handling not supported.\n\n"
       "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? \n"
       "\nUpdating NVRAM ...\n"},
      // Refused on loading: invalidated as the warning said, and no success.
      {"CmosOfAnotherLength",
       omf::MakeFile(odd, Bytes(513, 0xFF)),
       {},
       1,
       "ERROR: CMOSDATA.OMF - Incorrect filesize.\n"
       "WARNING: CMOS Setup configuration data will be lost. Continue (y/[n])? \n"
       "CMOS configuration invalidated.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.board);
    rig.run().Api.ApiEntry = vpc::BiosApi::RomEntry();
    rig.Put("CMOSDATA.OMF", c.file);
    rig.run().UpdateHeader[hdr::OmfUpdateArea] = c.file[hdr::OmfUpdateArea];
    // Nonzero leftovers of an earlier header. A configuration run has to clear both fields, and
    // the checks for 0 below would prove nothing if they had started at 0.
    rig.run().UpdateHeader[hdr::UpdateOptions] = 3;
    const Bytes cmos = rig.tm().board().cmos;
    const auto ending = rig.Call([](::Run& run) {
      run.UpdateFileName = "CMOSDATA.OMF";
      RunConfigUpdate(run);
    });
    // Success ends the run too, with code 0; RunConfigUpdate() does not return after a
    // configuration file.
    ExpectExit(ending, c.exit);
    EXPECT_TRUE(rig.run().ConfigRun);
    EXPECT_EQ(rig.run().UpdateHeader[hdr::OmfUpdateArea], 0);
    EXPECT_EQ(rig.run().UpdateHeader[hdr::UpdateOptions], 0);
    EXPECT_TRUE(rig.out().starts_with("Loading configuration update file CMOSDATA.OMF:\n"))
        << rig.out();
    EXPECT_TRUE(EndsWith(rig.out(), c.tail)) << rig.out();
    const std::vector<uint8_t>& now = rig.tm().board().cmos;
    // Converted to std::string because comparing the bare pointers would compare addresses.
    if (std::string(c.name) == "Cmos") {
      // ImageType 0: the value and nothing else, no checksum.
      Bytes want = cmos;
      want[0x20] = 0x42;
      EXPECT_EQ(now, want);
    }
    // The file's content may stand in the NVRAM only after the successful write; the failing and
    // refused cases must not leave it there.
    EXPECT_EQ(rig.tm().board().nvram == ContentOf(c.file), std::string(c.name) == "Nvram");
  }
}

TEST(RunConfigUpdate, CAutoTakesTheDefaultNameAndChecksTheRelease) {
  struct Case {
    uint32_t release;
    bool cmos;
    int exit;
    std::string tail;
  };
  const Case cases[] = {
      // The build byte does not count.
      {0x41160AFF, true, 0, "CMOS configuration updated.\n"},
      {0x41170A00, true, 1,
       "ERROR: C1234_00.OMF - File does not match BIOS release. CMOS not updated.\n"},
      // /CAUTO wants a configuration file; any other one ends the run.
      {0x41160A00, false, 1, "ERROR: C1234_00.OMF - No configuration file. CMOS not updated.\n"},
  };
  // A board whose name has no characters DOS refuses in a file name.
  constexpr uint32_t kPlainId = 0x00001234;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    Rig rig;
    // FileNamed is missing on purpose: the name has to come from MakeDefaultFileName().
    rig.run().OptionFlags = opt::CAuto | opt::Y;
    // Replaces the identity read from the board. The header of the file gets the same value, or it
    // would be refused as belonging to another system.
    rig.run().BoardSystemId = kPlainId;
    omf::Header h = CmosHeader();
    h.SystemId = kPlainId;
    h.SetRelease(c.release);
    // The BIOS image in the third case ends the run with code 1, whereas the same kind of file
    // given by name is simply returned to the caller, as in ABiosFileReturns.
    rig.Put("C1234_00.OMF", c.cmos ? omf::BuildCmos(h, omf::CmosRecords{}) : Bios(h));
    ExpectExit(rig.Call([](::Run& run) { RunConfigUpdate(run); }), c.exit);
    EXPECT_STREQ(rig.run().UpdateFileName, "C1234_00.OMF");
    EXPECT_TRUE(EndsWith(rig.out(), c.tail)) << rig.out();
  }
  Rig none;
  none.run().OptionFlags = opt::CAuto | opt::Y;
  none.run().BoardSystemId = kPlainId;
  // Stored under .OCF only, which a companion file could use. The default name is complete with
  // its extension, so this file is not found.
  none.Put("C1234_00.OCF", CmosFile());  // no other extension is tried
  ExpectExit(none.Call([](::Run& run) { RunConfigUpdate(run); }), 1);
  EXPECT_TRUE(none.err().starts_with("C1234_00.OMF: ")) << none.err();
}

// The tool of a configuration run is the one its own, authenticated header
// names; with /CAUTO no other header has been read.
TEST(RunConfigUpdate, TheToolComesFromTheConfigurationFile) {
  constexpr uint32_t kPlainId = 0x00001234;
  Rig rig;
  rig.run().OptionFlags = opt::CAuto | opt::Y;
  rig.run().BoardSystemId = kPlainId;
  rig.Tool("CFGTOOL.EXE", "exit 0");
  omf::Header h = CmosHeader();
  h.SystemId = kPlainId;
  // The option and the tool name stand in the configuration file's own header, and nothing is put
  // into UpdateHeader, so the tool can only be found there.
  h.UpdateOptions = 2;
  h.CompanionName = "CFGTOOL";
  h.AuthType = 1;
  Bytes file = omf::BuildCmos(h, omf::CmosRecords{});
  omf::Seal(file);
  rig.Put("C1234_00.OMF", file);
  ExpectExit(rig.Call([](::Run& run) { RunConfigUpdate(run); }), 0);
  // The tool runs after the file is loaded and before the CMOS is written.
  EXPECT_TRUE(EndsWith(rig.out(),
                       "Executing file CFGTOOL.EXE:\n\n\n"
                       "Updating CMOS ...\nCMOS configuration updated.\n"))
      << rig.out();
  EXPECT_EQ(rig.Events("exec"), 1);
}

}  // namespace
