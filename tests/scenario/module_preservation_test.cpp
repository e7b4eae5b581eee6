// A full BIOS update that asks for the installed modules to be kept: the
// module list names them, and they go into the update image's slots before
// the flash is programmed.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/module_area.h"
#include "lib/builders.h"
#include "lib/flash_layout.h"
#include "lib/omf.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"
#include "scenario/module_files.h"
#include "vpc/default_flash.h"

namespace scenario {
namespace {

using nlohmann::json;

// The default board's default name with "M" first.
constexpr char kList[] = "M1234_01.OMF";
constexpr char kBios[] = "BIOS.OMF";

Bytes UpdateFile(const Bench& bench, const Bytes& content) {
  UpdateParts parts;
  parts.content = content;
  parts.update_options = 0x04;
  return BuildUpdate(bench, parts);
}

// A module list. Lists of the types without entries pass the loader's size
// check only under an exemption, such as the module file's ImageType.
Bytes ListFile(const Bench& bench, uint8_t file_type, const Bytes& entries) {
  omf::Header h;
  h.FileType = file_type;
  h.SystemId = bench.SystemId();
  if (file_type != kFileTypeD2 && file_type != kFileTypeD3) h.SetImageType(kImageModule);
  return omf::MakeFile(h, entries);
}

// The flash content with the installed module at `from` copied into the
// update's slot at `to`: the slot's room erased, `size` bytes of data, the
// slot's header with the module's version and identity.
void Preserve(Bytes& content, const Bytes& installed, uint32_t from, uint32_t to, size_t size) {
  ModuleFields slot = ReadModuleHeader(&content[to]);
  const ModuleFields module = ReadModuleHeader(&installed[from]);
  std::fill_n(content.begin() + to + kModuleHeaderSize, slot.MaxLength, 0xFF);
  std::copy_n(installed.begin() + from + kModuleHeaderSize, size,
              content.begin() + to + kModuleHeaderSize);
  slot.VersionMajor = module.VersionMajor;
  slot.VersionMinor = module.VersionMinor;
  std::copy_n(module.Bytes0F, 3, slot.Bytes0F);
  slot.DeviceId = module.DeviceId;
  slot.DataLength = module.DataLength;
  // The SubClass as the walk read it: from the top byte when it was there.
  slot.SubClass = module.SubClass != 0 ? module.SubClass : installed[from + modhdr::MaxLengthTop];
  WriteModuleHeader(&content[to], slot);
}

uint32_t OffsetOf(const Bench& bench, size_t i) {
  return bench.config().FlashSize() - vpc::DefaultModules()[i].from_end;
}

// The default modules by their place in the chain.
constexpr size_t kR01 = 0, kR05 = 1, kL02 = 2, kL03 = 3, kR02 = 4;

struct KeepCase {
  const char* name;
  uint8_t list_type;
  Bytes entries;
  std::vector<std::string> options;
  std::vector<std::pair<size_t, size_t>> kept;  // default module, bytes copied
  const char* shows;
};
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class Keep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(Keep, TheListedModulesAreInTheProgrammedFlash) {
  const KeepCase& c = GetParam();
  Bench bench;
  PutInstalledMicrocode(bench);
  const Bytes installed = bench.Flash();
  const Bytes content = ChainUpdateContent(bench);
  bench.WriteDos(kBios, UpdateFile(bench, content));
  bench.WriteDos(kList, ListFile(bench, c.list_type, c.entries));
  std::vector<std::string> args = {kBios};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const Outcome o = bench.Run(args, "y\ny\n");

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows("Preserving modules: Loading flash memory update file M1234_01.OMF:\n"))
      << o.out;
  EXPECT_TRUE(o.Shows(c.shows)) << o.out;
  Bytes want = content;
  for (const auto& [module, size] : c.kept)
    Preserve(want, installed, OffsetOf(bench, module), OffsetOf(bench, module), size);
  EXPECT_TRUE(bench.Flash() == want);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, Keep,
    ::testing::Values(
        // The first "R" module goes to the first "R" slot, whatever its SubClass.
        KeepCase{"ClassOnly", kFileTypeD2, {0x00, 'R'}, {}, {{kR01, 0xC000}}, "\n5200 Done.\n"},
        KeepCase{"ClassSubClassDevice",
                 kFileTypeD3,
                 {0x00, 'R', 0x05, 0x71},
                 {},
                 {{kR05, 0x6000 + 10}},
                 "\n5200 Done.\n"},
        KeepCase{"ClassesInOrder",
                 kFileTypeD3,
                 {0x00, 'L', 0x03, 0x20, 0x00, 'R', 0x02, 0x00},
                 {},
                 {{kL03, 0xC00 + 10}, {kR02, 0x5000 + 10}},
                 "\n4C00 5200 Done.\n"},
        KeepCase{"NoModOnlyL",
                 kFileTypeD2,
                 {0x00, 'R', 0x00, 'L'},
                 {"/NOMOD"},
                 {{kL02, 0x1800}},
                 "\n4C00 Done.\n"},
        KeepCase{"UnknownIdentity", kFileTypeD2, {0x01, 'R'}, {}, {}, "\nDone.\n"},
        // Lists of these types have no entries.
        KeepCase{"TypeC1", kFileTypeC1, {0x00, 'R'}, {}, {}, "\nDone.\n"},
        KeepCase{"TypeD1", kFileTypeD1, {0x00, 'R'}, {}, {}, "\nDone.\n"},
        KeepCase{"TypeD4", kFileTypeD4, {0x00, 'R'}, {}, {}, "\nDone.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A MasBlock that does not fit the slot stays behind, unless its flags keep
// it counted (the "L" module of SubClass 3 has them set).
TEST(Preservation, ABlockThatDoesNotFitStaysBehindOrTheRunEnds) {
  const struct {
    size_t module;
    Bytes entry;
    bool kept;
  } cases[] = {{kR02, {0x00, 'R', 0x02, 0x00}, true}, {kL03, {0x00, 'L', 0x03, 0x20}, false}};
  for (const auto& c : cases) {
    Bench bench;
    PutInstalledMicrocode(bench);
    const Bytes installed = bench.Flash();
    const uint32_t room = vpc::DefaultModules()[c.module].data_length + 9;
    const Bytes content = ChainUpdateContent(bench, [&](json& m, size_t i) {
      if (i == c.module) m["max_length"] = room;
    });
    bench.WriteDos(kBios, UpdateFile(bench, content));
    bench.WriteDos(kList, ListFile(bench, kFileTypeD3, c.entry));

    const Outcome o = bench.Run({kBios}, "y\ny\n");

    if (c.kept) {
      EXPECT_EQ(o.status, 240) << o.out << o.err;
      Bytes want = content;
      Preserve(want, installed, OffsetOf(bench, c.module), OffsetOf(bench, c.module), room - 9);
      EXPECT_TRUE(bench.Flash() == want);
    } else {
      EXPECT_EQ(o.status, 1) << o.out << o.err;
      EXPECT_TRUE(o.Shows("ERROR: - requested size not available, module cannot be preserved!\n"))
          << o.out;
      EXPECT_TRUE(bench.Flash() == installed);
    }
  }
}

struct EndCase {
  const char* name;
  std::function<void(const Bench&)> dos;  // files besides the update
  std::function<void(json&, size_t)> slots;
  std::vector<std::string> options;
  int status;
  const char* out;
  const char* err;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ListOrSlot : public ::testing::TestWithParam<EndCase> {};

TEST_P(ListOrSlot, EndsTheRunOrGoesOnWithTheUpdatesOwnModules) {
  const EndCase& c = GetParam();
  Bench bench;
  PutInstalledMicrocode(bench);
  const Bytes installed = bench.Flash();
  const Bytes content = ChainUpdateContent(bench, c.slots);
  bench.WriteDos(kBios, UpdateFile(bench, content));
  if (c.dos) c.dos(bench);
  std::vector<std::string> args = {kBios};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const Outcome o = bench.Run(args, "y\ny\n");

  EXPECT_EQ(o.status, c.status) << o.out << o.err;
  EXPECT_TRUE(o.Shows(c.out)) << o.out;
  EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  EXPECT_TRUE(bench.Flash() == (c.status == 240 ? content : installed));
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, ListOrSlot,
    ::testing::Values(
        EndCase{"NoListNoMod", {}, {}, {"/NOMOD"}, 240, "Preserving modules: Done.\n", ""},
        EndCase{"NoList",
                {},
                {},
                {},
                1,
                "Preserving modules: ",
                "M1234_01.ENC: No such file or directory\n"},
        EndCase{"TwentyOneListBytes",
                [](const Bench& b) { b.WriteDos(kList, ListFile(b, kFileTypeD2, Bytes(21, 0))); },
                {},
                {},
                1,
                "ERROR: M1234_01.OMF - Too many modules.\n",
                ""},
        // The extension order: ".OMF", then ".OCF".
        EndCase{"ListAsOcf",
                [](const Bench& b) {
                  b.WriteDos("M1234_01.OCF", ListFile(b, kFileTypeD2, {0x01, 'R'}));
                },
                {},
                {},
                240,
                "Preserving modules: Loading flash memory update file M1234_01.OCF:\n",
                ""},
        EndCase{"SlotTooSmall",
                [](const Bench& b) {
                  b.WriteDos(kList, ListFile(b, kFileTypeD2, {0x00, 'R'}));
                },
                [](json& m, size_t i) {
                  if (i == kR01) m["max_length"] = 0xBFFF;
                },
                {},
                1,
                "\n5200 ERROR: - requested size not available, module cannot be preserved!\n",
                ""},
        // A slot whose room runs past the update image: nothing is written
        // beyond it.
        EndCase{"SlotPastTheEndOfTheImage",
                [](const Bench& b) {
                  b.WriteDos(kList, ListFile(b, kFileTypeD2, {0x00, 'R'}));
                },
                [](json& m, size_t i) {
                  if (i == kR01) {
                    m["max_length"] = 0x100000;
                    m["fill_slot"] = false;
                  }
                },
                {},
                1,
                "ERROR: - requested size not available, module cannot be preserved!\n",
                ""},
        EndCase{"SlotOfAnotherHeaderLength",
                [](const Bench& b) {
                  b.WriteDos(kList, ListFile(b, kFileTypeD2, {0x00, 'R'}));
                },
                [](json& m, size_t i) {
                  if (i == kR01) m["header_length"] = 26;
                },
                {},
                1,
                "ERROR: - requested size not available, module cannot be preserved!\n",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
