// DOS executables that a run starts (AUXPROG.EXE, the auxiliary tool an
// update names) run as DOS runs a child: on the emulated processor, in the
// same memory, with their own PSP and command tail, and their exit code
// reaches the utility through 4Dh. Both forms run them so.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/builders.h"
#include "lib/omf.h"
#include "scenario/configuration_files.h"
#include "scenario/harness.h"
#include "scenario/microcode_files.h"

namespace scenario {
namespace {

// A COM program that writes its command tail (PSP:80h) into AUXRAN.TXT and
// ends with `code`; `clobber` first loads FS and GS with 0 and puts
// something into the upper halves of EBX, ESI, EDI and EBP, as 32-bit tools
// do.
Bytes TailNotingTool(uint8_t code, bool clobber = false) {
  Bytes b;
  auto put = [&](std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); };
  if (clobber) {
    put({0x31, 0xC0});                            // xor ax,ax
    put({0x8E, 0xE0});                            // mov fs,ax
    put({0x8E, 0xE8});                            // mov gs,ax
    for (uint8_t reg : {0xBB, 0xBE, 0xBF, 0xBD})  // mov ebx/esi/edi/ebp,0xDEAD0000
      put({0x66, reg, 0x00, 0x00, 0xAD, 0xDE});
  }
  const size_t name_at = b.size() + 33;
  put({0xB4, 0x3C});  // mov ah,3Ch: create
  put({0x31, 0xC9});  // xor cx,cx
  put({0xBA, static_cast<uint8_t>(0x100 + name_at), static_cast<uint8_t>((0x100 + name_at) >> 8)});
  put({0xCD, 0x21});
  put({0x89, 0xC3});              // mov bx,ax
  put({0xB4, 0x40});              // mov ah,40h: write
  put({0x30, 0xED});              // xor ch,ch
  put({0x8A, 0x0E, 0x80, 0x00});  // mov cl,[80h]
  put({0xBA, 0x81, 0x00});        // mov dx,81h
  put({0xCD, 0x21});
  put({0xB4, 0x3E});  // mov ah,3Eh: close
  put({0xCD, 0x21});
  put({0xB8, code, 0x4C});  // mov ax,4Cxxh
  put({0xCD, 0x21});
  const std::string name = "AUXRAN.TXT";
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  return b;
}

// The code of a COM program as an MZ executable: CS = SS = DS = the PSP, as
// the COM program expects (its segments lie 10h paragraphs below the load
// module), the stack at the segment's top.
Bytes AsExe(const Bytes& com) {
  constexpr uint16_t kHeaderParagraphs = 2;
  const size_t size = kHeaderParagraphs * 16 + com.size();
  Bytes exe(size, 0);
  std::copy(com.begin(), com.end(), exe.begin() + kHeaderParagraphs * 16);
  auto word = [&](size_t at, size_t v) {
    exe[at] = static_cast<uint8_t>(v);
    exe[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  exe[0] = 'M';
  exe[1] = 'Z';
  word(0x02, size % 512);
  word(0x04, (size + 511) / 512);
  word(0x08, kHeaderParagraphs);
  word(0x0A, 0x1000);  // the rest of the 64 KB segment
  word(0x0C, 0xFFFF);
  word(0x0E, 0xFFF0);  // SS
  word(0x10, 0xFFFE);  // SP
  word(0x14, 0x0100);  // IP
  word(0x16, 0xFFF0);  // CS
  word(0x18, 0x1C);
  return exe;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The full archive ends with AUXPROG.EXE /ARCHIVE: a DOS program, which
// gets the arguments in its PSP and whose exit code the event log shows.
TEST(Scenario, AuxiliaryProgramRunsAsADosChild) {
  Bench bench;
  bench.WriteDos("AUXPROG.EXE", AsExe(TailNotingTool(3)));
  const BoardFiles before = bench.Files();
  const Outcome o = bench.Run({"/ARCHIVE", "/STD"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(bench.ReadDos("AUXRAN.TXT"), Text("/ARCHIVE"));
  const auto exec = o.Events("exec");
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(exec[0]["program"], "AUXPROG.EXE");
  EXPECT_EQ(exec[0]["return_code"], 3);
  EXPECT_EQ(bench.Files(), before);
}

// The auxiliary tool that an update names (UpdateOptions 3) decides with
// its exit code whether the companion configuration file is loaded: 0 yes,
// 1 no, anything else ends the run.
TEST(Scenario, AuxiliaryToolsExitCodeDecidesTheCompanion) {
  for (uint8_t code : {0, 1, 2}) {
    SCOPED_TRACE(code);
    Bench bench;
    PutInstalledMicrocode(bench);
    UpdateParts parts;
    parts.update_options = 3;
    parts.companion = "CMOSTOOL";
    const Bytes update = BuildUpdate(bench, parts);
    bench.WriteDos("BIOS.OMF", update);
    bench.WriteDos("CMOSTOOL.EXE", AsExe(TailNotingTool(code)));
    bench.WriteDos("CMOSTOOL.OMF", CmosConfiguration(bench.SystemId()));
    const BoardFiles before = bench.Files();

    const Outcome o = bench.Run({"BIOS.OMF"}, "y\ny\n");

    EXPECT_TRUE(o.Shows("Executing file CMOSTOOL.EXE:\n")) << o.out;
    EXPECT_EQ(bench.ReadDos("AUXRAN.TXT"), Bytes{});
    const auto exec = o.Events("exec");
    ASSERT_FALSE(exec.empty());
    EXPECT_EQ(exec[0]["program"], "CMOSTOOL.EXE");
    EXPECT_EQ(exec[0]["return_code"], code);
    if (code == 2) {
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(o.Shows("BIOS.OMF - No valid returncode.\n")) << o.out;
      EXPECT_EQ(bench.Files(), before);
      continue;
    }
    EXPECT_EQ(o.status, 240) << o.out << o.err;
    EXPECT_EQ(bench.Flash(), ContentOf(update));
    EXPECT_EQ(o.Shows("Updating CMOS ...\nCMOS configuration updated.\n"), code == 0) << o.out;
    EXPECT_EQ(bench.Files().cmos[0x40], code == 0 ? 0x99 : before.cmos[0x40]);
  }
}

// A companion tool that leaves FS and GS at 0 and the upper register halves
// changed, as a 32-bit tool may: the utility's tables (GS) and its flat ES
// (FS) are its own again after the call, so the sealed configuration file
// that follows passes its MAC.
TEST(Scenario, ACompanionToolThatChangesFsAndGsLeavesTheUtilityWhole) {
  Bench bench;
  PutInstalledMicrocode(bench);
  UpdateParts parts;
  parts.update_options = 3;
  parts.companion = "CMOSTOOL";
  const Bytes update = BuildUpdate(bench, parts);
  bench.WriteDos("BIOS.OMF", update);
  bench.WriteDos("CMOSTOOL.EXE", AsExe(TailNotingTool(0, true)));
  Bytes cmos = CmosConfiguration(bench.SystemId(), 1);
  omf::Seal(cmos);
  bench.WriteDos("CMOSTOOL.OMF", cmos);

  const Outcome o = bench.Run({"BIOS.OMF"}, "y\ny\n");

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_FALSE(o.Shows("[MAC]")) << o.out;
  EXPECT_TRUE(o.Shows("CMOS configuration updated.\n")) << o.out;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
  EXPECT_EQ(bench.Files().cmos[0x40], 0x99);
}

// The same tool run before a sealed update is loaded (UpdateOptions 2): the
// update's own MAC, checked with the tables in GS, still holds.
TEST(Scenario, AToolThatChangesFsAndGsBeforeASealedUpdateLeavesItsMacWhole) {
  Bench bench;
  PutInstalledMicrocode(bench);
  UpdateParts parts;
  parts.update_options = 2;
  parts.companion = "PREPTOOL";
  parts.seal = true;
  const Bytes update = BuildUpdate(bench, parts);
  bench.WriteDos("BIOS.OMF", update);
  bench.WriteDos("PREPTOOL.EXE", AsExe(TailNotingTool(0, true)));

  const Outcome o = bench.Run({"BIOS.OMF"}, "y\ny\n");

  EXPECT_EQ(o.status, 240) << o.out << o.err;
  EXPECT_TRUE(o.Shows("Executing file PREPTOOL.EXE:\n")) << o.out;
  EXPECT_FALSE(o.Shows("[MAC]")) << o.out;
  EXPECT_EQ(bench.Flash(), ContentOf(update));
}

}  // namespace
}  // namespace scenario
