// Replacing one module of the default board's BIOS, from the operator's
// seat: the module file named or found with /MODULE(X,YY), the slot it goes
// to, the sectors programmed, and every refusal.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/module_area.h"
#include "lib/builders.h"
#include "lib/flash_layout.h"
#include "lib/omf.h"
#include "scenario/harness.h"
#include "vpc/default_flash.h"

namespace scenario {
namespace {

using nlohmann::json;

// Drives single-module updates end to end: each test sets up a fresh bench, writes module files to
// its DOS directory, runs the tool with arguments and typed answers, then checks exit status,
// transcript and flash bytes. FileParts describes an acceptable module that a test alters in one
// or two places, ModuleFile turns it into a file, and WithModule works out the flash expected from
// the image saved before the run. That image has to be read before Run, since a successful run
// changes it. Runs that program the flash end with 240, refusals with 1, and an up-to-date module
// under /U with 0.
constexpr const char* kYes = "y\n";
constexpr const char* kFailed = "\nModuleUpdate failed! Program aborted.\n";

// The default board's module of this class and SubClass, and its offset.
const vpc::DefaultModule& Installed(char class_letter, uint8_t sub_class) {
  // The reference returned is to an entry of the default module table, so a missing entry has to
  // throw: there is nothing valid to return.
  for (const vpc::DefaultModule& m : vpc::DefaultModules()) {
    if (m.class_letter == class_letter && m.sub_class == sub_class) return m;
  }
  throw std::logic_error("no such default module");
}
// The table counts from_end back from the end of the flash, so the offset follows the board's
// flash size.
uint32_t OffsetOf(const Bench& bench, const vpc::DefaultModule& m) {
  return bench.config().FlashSize() - m.from_end;
}

// A module file for the default board's "R" module of SubClass 5 (device
// 0x71, compression 1, version 2.3), a version later, with its MasBlock.
struct FileParts {
  // ClassCode stays at its ModuleFields default. The values set here match the installed SubClass
  // 5 module in all but the version, so a test that changes one of them gets the refusal belonging
  // to that field.
  ModuleFields module = [] {
    ModuleFields f;
    f.SubClass = 0x05;
    f.DeviceId = 0x71;
    f.CompAlgo = 0x01;
    f.VersionMajor = '2';
    f.VersionMinor = '4';
    // Marker values, so that the expected flash shows whether these bytes were carried over from
    // the file.
    f.Bytes0F[0] = 0xA1;
    f.Bytes0F[2] = 0xA3;
    return f;
  }();
  size_t data = 0x4000;
  // The last value is the length of the block: its 10 bytes follow the data, which is why a
  // counted block makes 0x4000 + 10 bytes in the expectations.
  std::optional<MasFields> mas = MasFields{0, 1, 0, 0x05, 10};
  std::function<void(Bytes&)> damage;  // applied to the built file
};

// The checksum is set again after the damage. Otherwise the altered byte would also leave a wrong
// checksum, and a refusal would not prove that the field itself was checked.
Bytes ModuleFile(const FileParts& p) {
  Bytes file = omf::BuildModule(omf::Header{}, p.module, NewContent(p.data, 7), p.mas);
  if (p.damage) {
    p.damage(file);
    omf::SetChecksum(file);
  }
  return file;
}

// The flash after the module of `file` went into the slot at `at`: the slot
// erased, the installed header with the file's version, carried bytes and
// length, the file's data and the MasBlock when it is counted.
Bytes WithModule(const Bytes& flash, uint32_t at, const Bytes& file, size_t counted) {
  // Starts from a copy of the whole flash, so the comparison also catches a stray write outside
  // the slot.
  Bytes want = flash;
  const ModuleFields installed = ReadModuleHeader(&flash[at]);
  // Only the low 24 bits are the slot's room; the top byte of the field may hold something else,
  // such as a SubClass, and would make the fill run far too long.
  const uint32_t room = installed.MaxLength & 0xFFFFFF;
  // The fill covers the header as well, so the installed header must be copied back after it, and
  // the file's fields put in after that.
  std::fill(want.begin() + at, want.begin() + at + kModuleHeaderSize + room, 0xFF);
  const uint8_t* fresh = &file[hdr::Content];
  std::copy(flash.begin() + at, flash.begin() + at + kModuleHeaderSize, want.begin() + at);
  want[at + modhdr::VersionMajor] = fresh[modhdr::VersionMajor];
  want[at + modhdr::VersionMinor] = fresh[modhdr::VersionMinor];
  // The end of the range is exclusive: the SubClass byte stays as installed, even when the file's
  // module has another one.
  std::copy(fresh + modhdr::Bytes0F, fresh + modhdr::SubClass, want.begin() + at + modhdr::Bytes0F);
  // `counted` is the data length plus the MasBlock when that goes in too. What is left of the room
  // keeps the 0xFF of the fill.
  std::copy(fresh + kModuleHeaderSize, fresh + kModuleHeaderSize + counted,
            want.begin() + at + kModuleHeaderSize);
  return want;
}

TEST(ModuleUpdate, PutsTheModuleInItsSlotAndProgramsOnlyThatSector) {
  Bench bench;
  const Bytes file = ModuleFile({});
  bench.WriteDos("R0571101.OMF", file);
  const Bytes before = bench.Flash();
  const uint32_t at = OffsetOf(bench, Installed('R', 5));

  const Outcome o = bench.Run({"R0571101.OMF"}, kYes);

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  // A shorter module: 0xFF behind its MasBlock, to the end of the slot.
  EXPECT_TRUE(bench.Flash() == WithModule(before, at, file, 0x4000 + 10));
  // Programming any further sector would fail here, even if it rewrote the same bytes and left the
  // flash comparison content.
  EXPECT_EQ(o.Sectors(), std::vector<int>{13});
  EXPECT_TRUE(o.Shows("Updating Sector 13 /\n\nBIOS update done.\n")) << o.out;
}

struct RoomCase {
  const char* name;
  // 0x00 lets the block be dropped when there is no room for it; 0x01 has it counted as part of
  // the module.
  uint8_t mas_flags;
  int status;
  const char* shows;
};
// GoogleTest finds this overload through the parameter's namespace and prints the case name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class MasRoom : public ::testing::TestWithParam<RoomCase> {};

// Data that fill the slot exactly: the MasBlock stays behind unless its
// flags want it counted, and then the module does not fit.
TEST_P(MasRoom, ABlockThatDoesNotFitIsLeftBehindOrRefused) {
  const RoomCase& c = GetParam();
  Bench bench;
  FileParts parts;
  // MaxLength is the room behind the header, so data of this length leave none of it for the 10
  // bytes of the MasBlock.
  parts.data = Installed('R', 5).max_length;
  parts.mas->MasFlags = c.mas_flags;
  const Bytes file = ModuleFile(parts);
  bench.WriteDos("R0571101.OMF", file);
  const Bytes before = bench.Flash();

  const Outcome o = bench.Run({"R0571101.OMF"}, kYes);

  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  EXPECT_TRUE(o.Shows(c.shows)) << o.out;
  // When the block is left behind only parts.data bytes are counted, without the 10 added
  // elsewhere. A refusal must leave the image untouched.
  const Bytes want = c.status == 1
                         ? before
                         : WithModule(before, OffsetOf(bench, Installed('R', 5)), file, parts.data);
  EXPECT_TRUE(bench.Flash() == want);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, MasRoom,
    ::testing::Values(RoomCase{"LeftBehind", 0x00, 240, "Updating Sector 13 /\n"},
                      RoomCase{"CountedAndRefused", 0x01, 1,
                               "\nError: not enough memoryspace for new module!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // May be empty, which leaves the parts at their acceptable defaults.
  std::function<void(FileParts&)> parts;
  const char* shows;  // the end of the transcript
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, LeavesTheFlashAsItWas) {
  const RefusalCase& c = GetParam();
  Bench bench;
  FileParts parts;
  if (c.parts) c.parts(parts);
  bench.WriteDos("MODULE.OMF", ModuleFile(parts));
  // Taken after the module file is written, so a difference found later can only come from the run
  // itself.
  const BoardFiles before = bench.Files();

  const Outcome o = bench.Run({"MODULE.OMF"}, kYes);

  EXPECT_EQ(o.status, 1) << o.out << o.err;
  const std::string tail = c.shows;
  // Must stop the test: with a shorter transcript the subtraction below would wrap around and
  // substr would throw.
  ASSERT_GE(o.out.size(), tail.size()) << o.out;
  // Compares the end instead of searching the text, so nothing may be printed after the refusal.
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
  EXPECT_TRUE(bench.Files() == before);
  EXPECT_TRUE(o.Sectors().empty());
}

// The FileCompHeader's byte at `offset` changed after the file was built.
std::function<void(FileParts&)> CompByte(uint32_t offset, uint8_t value) {
  // Both lambdas capture by value because they run long after this call has returned.
  return [=](FileParts& p) { p.damage = [=](Bytes& f) { f[hdr::Content + offset] = value; }; };
}

const std::string kNoId = std::string("\nError: file doesnot match module-ID!\n") + kFailed;

// A changed part reaches both headers of the file, a damaged byte only the module header. So
// device 0x72 by damage is refused because the two headers disagree, while 0x72 as a part passes
// that check and is refused against the installed 0x71. In DataPastTheFile the third length byte
// becomes 1, which turns 0x4000 into 0x14000.
INSTANTIATE_TEST_SUITE_P(
    Scenario, Refused,
    ::testing::Values(
        RefusalCase{"NoModuleClass", [](FileParts& p) { p.module.ClassCode = 'X' << 8; },
                    "\nError: invalid ModuleClassCode!\n\nModuleUpdate failed! Program aborted.\n"},
        RefusalCase{"CompHeaderClass", CompByte(modhdr::ClassLetter, 'L'),
                    "\nError: FileCompHeader-ModuleID does not match OMF-systemID!\n\nError: file "
                    "doesnot match module-ID!\n\nModuleUpdate failed! Program aborted.\n"},
        RefusalCase{"CompHeaderSubClass", CompByte(modhdr::SubClass, 4),
                    "\nError: FileCompHeader-SubClass does not match OMF-systemID!\n\nError: file "
                    "doesnot match module-ID!\n\nModuleUpdate failed! Program aborted.\n"},
        RefusalCase{"CompHeaderDevice", CompByte(modhdr::DeviceId, 0x72),
                    "\nError: FileCompHeader-DevID does not match OMF-systemID!\n\nError: file "
                    "doesnot match module-ID!\n\nModuleUpdate failed! Program aborted.\n"},
        RefusalCase{"CompHeaderCompression", CompByte(modhdr::CompAlgo, 0x02),
                    "\nError: FileCompHeader-CompInfo does not match OMF-systemID!\n\nError: file "
                    "doesnot match module-ID!\n\nModuleUpdate failed! Program aborted.\n"},
        RefusalCase{"NoSuchModule", [](FileParts& p) { p.module.SubClass = 7; },
                    "\nError: no suitable module in PROM found!\n\nModuleUpdate failed! Program "
                    "aborted.\n"},
        RefusalCase{"HeaderLength", CompByte(modhdr::HeaderLength, 26),
                    "\nError: invalid moduleheader found!\n\nModuleUpdate failed! Program "
                    "aborted.\n"},
        // DataLength beyond the file: the bytes would come from behind it.
        RefusalCase{"DataPastTheFile", CompByte(modhdr::DataLength + 2, 0x01),
                    "\nError: invalid moduleheader found!\n\nModuleUpdate failed! Program "
                    "aborted.\n"},
        RefusalCase{"LargerThanTheSlot", [](FileParts& p) { p.data = 0x8001; },
                    "\nError: not enough memoryspace for new module!\n\nModuleUpdate failed! "
                    "Program aborted.\n"},
        RefusalCase{"OtherDevice", [](FileParts& p) { p.module.DeviceId = 0x72; },
                    "\nModule-DeviceId doesnot match File-DeviceId!\n\nModuleUpdate failed! "
                    "Program aborted.\n"},
        RefusalCase{"OtherCompression", [](FileParts& p) { p.module.CompAlgo = 0x02; },
                    "\nModule-Compression is not the same as File-Compression!\n\nModuleUpdate "
                    "failed! Program aborted.\n"},
        RefusalCase{"UnknownMasVersion",
                    [](FileParts& p) {
                      // This refusal ends the run at once: unlike in the other cases, no
                      // "ModuleUpdate failed!" line follows it.
                      p.mas = MasFields{0, 2, 0x02, 0x05, 10};
                    },
                    "\nError: unknown MAS version! Exit program.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A slot whose room runs past the end of the image: nothing may be written
// beyond it.
TEST(ModuleUpdate, ASlotPastTheEndOfTheImageIsRefused) {
  Bench bench;
  const uint32_t size = bench.config().FlashSize();
  // The module's header starts 0x100 bytes before the end, yet its room is 0x1000 bytes, so
  // erasing the slot would run more than 0xF00 bytes past the image.
  const json layout = {
      {"size", size},
      {"areas", json::array({{{"kind", "module_chain"},
                              {"bcpsys", {{"offset", size - 0x10000}}},
                              {"modules", json::array({{{"offset", size - 0x100},
                                                        {"sub_class", 5},
                                                        {"device_id", 0x71},
                                                        {"comp_algo", 1},
                                                        {"max_length", 0x1000}}})}}})}};
  const Bytes flash = omf::BuildFlash(layout);
  // Replaces the flash the bench was created with. The stream is a temporary, so it is flushed and
  // closed at the end of this statement, before the run reads the file.
  std::ofstream(bench.board_dir() / "flash.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(size));
  FileParts parts;
  // Few enough bytes to fit before the end of the image, and no MasBlock: the refusal comes from
  // the slot's room, not from the size of the new module.
  parts.data = 0x10;
  parts.mas.reset();
  bench.WriteDos("MODULE.OMF", ModuleFile(parts));

  const Outcome o = bench.Run({"MODULE.OMF"}, kYes);

  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(o.Shows("\nError: not enough memoryspace for new module!\n" + std::string(kFailed)));
  EXPECT_TRUE(bench.Flash() == flash);
}

// ---------------------------------------------------------------------------

struct UpToDateCase {
  const char* name;
  uint8_t sub_class;
  char minor;  // of version 2.x; the installed module is 2.3
  std::vector<std::string> options;
  // Typed input, one line per question; the /U cases get none and still run to their end.
  const char* answers;
  int status;
  // Empty means that the transcript must not mention "up-to-date" at all.
  const char* shows;
};
void PrintTo(const UpToDateCase& c, std::ostream* os) { *os << c.name; }

class UpToDate : public ::testing::TestWithParam<UpToDateCase> {};

TEST_P(UpToDate, ComparesVariantAndVersion) {
  const UpToDateCase& c = GetParam();
  Bench bench;
  FileParts parts;
  parts.module.SubClass = c.sub_class;
  parts.module.VersionMinor = c.minor;
  bench.WriteDos("MODULE.OMF", ModuleFile(parts));
  const Bytes before = bench.Flash();
  std::vector<std::string> args = {"MODULE.OMF"};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const Outcome o = bench.Run(args, c.answers);

  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  if (c.shows[0] != 0) {
    EXPECT_TRUE(o.Shows(c.shows)) << o.out;
  } else {
    EXPECT_FALSE(o.Shows("up-to-date")) << o.out;
  }
  // Ties the two results together: the flash differs exactly when the status is 240, so both a
  // silent write and a missing one fail.
  EXPECT_EQ(bench.Flash() != before, c.status == 240);
}

constexpr char kAsk[] =
    "\nThe installed Module is up-to-date! Do you still want to continue?  (y/[n])? ";

// Against the installed 2.3, a file of version 2.3 or 2.2 counts as up to date and 2.4 does not.
// With /U the run then ends with status 0 without asking. Without it there is one question more
// than in a plain update, hence two answers, and "n" to the second breaks off with status 1.
INSTANTIATE_TEST_SUITE_P(
    Scenario, UpToDate,
    ::testing::Values(
        UpToDateCase{
            "SameVersionU", 5, '3', {"/U"}, "", 0, "\nThe installed Module is up-to-date.\n"},
        UpToDateCase{
            "OlderVersionU", 5, '2', {"/U"}, "", 0, "\nThe installed Module is up-to-date.\n"},
        UpToDateCase{"NewerVersionU", 5, '4', {"/U"}, "", 240, ""},
        UpToDateCase{"SameVersionNo", 5, '3', {}, "y\nn\n", 1, "- BREAK -\n"},
        UpToDateCase{"SameVersionYes", 5, '3', {}, "y\ny\n", 240, kAsk},
        // The installed MasBlock names variant 5: a SubClass 4 module for the
        // slot is never up to date.
        UpToDateCase{"OtherVariantU", 4, '3', {"/U"}, "", 240, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// /MODULE(X,YY) finds the file by the installed module.

TEST(ModuleOption, TheSubClass5SlotTakesAModuleOfTheRequestedSubClass) {
  Bench bench;
  FileParts parts;
  parts.module.SubClass = 4;
  const Bytes file = ModuleFile(parts);
  bench.WriteDos("R0471101.OMF", file);
  const Bytes before = bench.Flash();

  const Outcome o = bench.Run({"/MODULE(R,04)", "/Y"});

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows("Loading flash memory update file R0471101.OMF:\n")) << o.out;
  EXPECT_TRUE(bench.Flash() ==
              WithModule(before, OffsetOf(bench, Installed('R', 5)), file, 0x4000 + 10));
  EXPECT_EQ(o.Sectors(), std::vector<int>{13});
}

TEST(ModuleOption, TheLastOfTheMatchingFilesWins) {
  Bench bench;
  const struct {
    const char* name;
    char minor;
  } files[] = {{"R0571101.OMF", '4'}, {"R0571109.OMF", '5'}, {"R0571102.OMF", '6'}};
  // "Last" goes by name: 09 wins although 02 is written after it and holds the higher version, 2.6
  // against 2.5. Neither the order of writing nor the version decides.
  for (const auto& f : files) {
    FileParts parts;
    parts.module.VersionMinor = f.minor;
    bench.WriteDos(f.name, ModuleFile(parts));
  }

  const Outcome o = bench.Run({"/MODULE(R,05)", "/Y"});

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows("update file R0571109.OMF:\n")) << o.out;
  EXPECT_EQ(bench.Flash()[OffsetOf(bench, Installed('R', 5)) + modhdr::VersionMinor], '5');
}

// "?" matches the blanks of a shorter name too; the file found is the one
// loaded.
TEST(ModuleOption, AShorterMatchingNameIsLoadedAsFound) {
  Bench bench;
  bench.WriteDos("R0571101.OMF", ModuleFile({}));
  bench.WriteDos("R05711Z.OMF", ModuleFile({}));

  const Outcome o = bench.Run({"/MODULE(R,05)", "/Y"});

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows("update file R05711Z.OMF:\n")) << o.out;
}

// The name in the second message is built from the installed module: L, SubClass 02, device 10,
// compression 2, and two open places. No answers are supplied, as these runs end before a question
// is put.
TEST(ModuleOption, AMissingModuleOrFileEndsTheRun) {
  const struct {
    const char* request;
    const char* shows;
  } cases[] = {
      {"/MODULE(R,07)", "\nCannot find module in PROM, exit program!\n"},
      {"/MODULE(L,02)", "\nL02102??.OMF: Modulefile not found, exit program!\n"},
      // The SubClass 5 module found for SubClass 4 gives its device and
      // compression, the request its SubClass.
      {"/MODULE(R,04)", "\nR04711??.OMF: Modulefile not found, exit program!\n"},
  };
  for (const auto& c : cases) {
    // Names the request in failure messages, which would otherwise not tell which pass of the loop
    // failed.
    SCOPED_TRACE(c.request);
    Bench bench;
    const BoardFiles before = bench.Files();
    const Outcome o = bench.Run({c.request});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    const std::string tail = c.shows;
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
    EXPECT_TRUE(bench.Files() == before);
  }
}

}  // namespace
}  // namespace scenario
