// vpc --x86 on small DOS programs written here byte by byte: what the
// emulated processor reaches through its own instructions, and how a program
// that does what a board would not allow is stopped or answered.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/test_machine.h"
#include "vpc/x86/dos_program.h"
#include "vpc/x86/x86_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

// MOV AH, 4Ch; INT 21h: exit with the code in AL.
const Bytes kExitWithAl = {0xB4, 0x4C, 0xCD, 0x21};

// FLAGS bits 12-15 in AL after POPF of 7000h.
const Bytes kFlagBits = {0xB8, 0x00, 0x70, 0x50, 0x9D, 0x9C, 0x58, 0x88, 0xE0, 0x24, 0xF0};

Bytes Then(Bytes code, const Bytes& more) {
  code.insert(code.end(), more.begin(), more.end());
  return code;
}

// PUSH DWORD 0 three times; CALL FAR F020:0040, the default board's API.
const Bytes kApiCall = {0x66, 0x6A, 0x00, 0x66, 0x6A, 0x00, 0x66,
                        0x6A, 0x00, 0x9A, 0x40, 0x00, 0x20, 0xF0};

// MOV EBX, offset; MOV BYTE ES:[EBX], 5; then `read`.
Bytes EsAccess(uint32_t offset, const Bytes& read) {
  Bytes code = {0x66, 0xBB};
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  return Then(Then(code, {0x26, 0x67, 0xC6, 0x03, 0x05}), read);
}

struct Case {
  const char* name;
  Bytes com;                                     // the program, a COM image
  std::function<void(vpc::BoardConfig&)> board;  // changes to the default board
  vpc::EndingKind kind;
  int code;            // the exit code, for kExit
  const char* reason;  // part of the reason, for kFault
  const char* event;   // an event the run logs, or nullptr
  vpc::X86Options x86 = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class X86Program : public ::testing::TestWithParam<Case> {};

TEST_P(X86Program, EndsAsABoardWould) {
  const Case& c = GetParam();
  test::TempDir dir;
  dir.Write("PROG.COM", c.com);
  vpc::BoardConfig config;
  if (c.board) c.board(config);
  vpc::Board board = vpc::Board::FromConfig(config);
  vpc::PcOptions options;
  options.dos_directory = dir.str();
  options.power_off_after_seconds = 1;
  std::string error;
  const auto r = vpc::RunDosExecutable(board, {"PROG.COM"}, options, error, c.x86);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->ending.kind, c.kind) << r->ending.reason;
  if (c.kind == vpc::EndingKind::kExit) {
    EXPECT_EQ(r->ending.code, c.code);
  }
  if (c.reason) {
    EXPECT_NE(r->ending.reason.find(c.reason), std::string::npos) << r->ending.reason;
  }
  if (c.event) {
    bool logged = false;
    for (const auto& e : board.events.events()) logged = logged || e["event"] == c.event;
    EXPECT_TRUE(logged) << c.event;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Monitor, X86Program,
    ::testing::Values(
        Case{
            "Exit", Then({0xB0, 42}, kExitWithAl), {}, vpc::EndingKind::kExit, 42, nullptr, "exit"},
        Case{"ReturnThroughThePsp", {0xC3}, {}, vpc::EndingKind::kExit, 0, nullptr, nullptr},
        // CPUID leaf 0: the board's vendor text, "G" of GenuineIntel in BL.
        Case{"CpuidIsTheBoards",
             Then({0x66, 0x31, 0xC0, 0x0F, 0xA2, 0x88, 0xD8}, kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             'G',
             nullptr,
             nullptr},
        // RDMSR 0x17: the platform id in EDX bits 18-20.
        Case{"RdmsrIsTheBoards",
             Then({0x66, 0xB9, 0x17, 0, 0, 0, 0x0F, 0x32, 0x66, 0xC1, 0xEA, 18, 0x88, 0xD0},
                  kExitWithAl),
             [](vpc::BoardConfig& b) { b.cpu_platform_id = 5; }, vpc::EndingKind::kExit, 5, nullptr,
             nullptr},
        Case{"RdmsrOfAnUnknownMsrFaults",
             Then({0x66, 0xB9, 0x18, 0, 0, 0, 0x0F, 0x32}, kExitWithAl),
             {},
             vpc::EndingKind::kFault,
             0,
             "RDMSR of unknown MSR 0x00000018",
             "fault"},
        // Under a memory manager SMSW reads protection enable set.
        Case{"SmswUnderAMemoryManager", Then({0x0F, 0x01, 0xE0, 0x24, 0x01}, kExitWithAl),
             [](vpc::BoardConfig& b) { b.v86_mode = true; }, vpc::EndingKind::kExit, 1, nullptr,
             nullptr},
        Case{"MovFromCr0UnderAMemoryManagerFaults",
             {0x0F, 0x20, 0xC0},
             [](vpc::BoardConfig& b) { b.v86_mode = true; },
             vpc::EndingKind::kFault,
             0,
             "MOV from CR0 in virtual-8086 mode",
             nullptr},
        // OUT 70h, 0Ah; IN AL, 71h: CMOS status register A of cmos.bin.
        Case{"PortsReachTheDevices",
             Then({0xB0, 0x0A, 0xE6, 0x70, 0xE4, 0x71}, kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             0x26,
             nullptr,
             nullptr},
        // A byte at 256 MB, beyond the 64 MB of RAM, through FS with a 32-bit
        // offset: 0xFF.
        Case{"BeyondInstalledMemoryReadsFF",
             Then({0x31, 0xC0, 0x8E, 0xE0, 0x66, 0xBB, 0, 0, 0, 0x10, 0x64, 0x67, 0x8A, 0x03},
                  kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             0xFF,
             nullptr,
             nullptr},
        Case{"UnknownDosFunctionFailsAndIsLogged",
             // MOV AH, 99h; INT 21h; JC +4; MOV AL, 0; JMP +2; MOV AL, 7
             Then({0xB4, 0x99, 0xCD, 0x21, 0x72, 0x04, 0xB0, 0x00, 0xEB, 0x02, 0xB0, 0x07},
                  kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             7,
             nullptr,
             "dos-unknown-function"},
        Case{"InvalidOpcodeFaults",
             {0x0F, 0x0B},
             {},
             vpc::EndingKind::kFault,
             0,
             "invalid opcode at 0FF0:0100 (bytes 0F 0B",
             "fault"},
        Case{"DivideErrorFaults",
             {0x31, 0xC9, 0xF6, 0xF1},
             {},
             vpc::EndingKind::kFault,
             0,
             "divide error (vector 0) at 0FF0:0102",
             nullptr},
        Case{"OtherInterruptsFault",
             {0xCD, 0x16},
             {},
             vpc::EndingKind::kFault,
             0,
             "INT 16h at 0FF0:0100",
             nullptr},
        Case{"WriteToTheRomAreaFaults",
             {0xB8, 0x00, 0xF0, 0x8E, 0xD8, 0xA2, 0x00, 0x00},
             {},
             vpc::EndingKind::kFault,
             0,
             "write of 1 bytes to the ROM area at F0000",
             nullptr},
        Case{"CodeInTheRomAreaFaults",
             {0xEA, 0x00, 0x00, 0x00, 0xE0},
             {},
             vpc::EndingKind::kFault,
             0,
             "E000:0000 in the ROM area",
             nullptr},
        Case{"ResetVectorRestartsCold",
             {0xEA, 0xF0, 0xFF, 0x00, 0xF0},
             {},
             vpc::EndingKind::kColdRestart,
             0,
             nullptr,
             "restart"},
        // The warm-boot flag at 0040:0072, then the reset vector.
        Case{"ResetVectorAfterTheFlagRestartsWarm",
             {0xB8, 0x40, 0x00, 0x8E, 0xD8, 0xC7, 0x06, 0x72, 0x00, 0x34, 0x12, 0xEA, 0xF0, 0xFF,
              0x00, 0xF0},
             {},
             vpc::EndingKind::kWarmRestart,
             0,
             nullptr,
             nullptr},
        Case{"HaltWithInterruptsOffPowersOff",
             {0xFA, 0xF4},
             {},
             vpc::EndingKind::kPowerOffWait,
             0,
             nullptr,
             "power-off"},
        Case{"HaltWithInterruptsOnWaitsForTicks",
             {0xF4, 0xEB, 0xFD},
             {},
             vpc::EndingKind::kPowerOffWait,
             0,
             "still waiting",
             nullptr},
        // FLAGS bits 12-15 after POPF of 7000h (MOV AX; PUSH AX; POPF;
        // PUSHF; POP AX; MOV AL, AH; AND AL, F0h), as each generation
        // keeps them.
        Case{"FlagsOfAn8086",
             Then(kFlagBits, kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             0xF0,
             nullptr,
             nullptr,
             {vpc::X86Cpu::k8086}},
        Case{"FlagsOfAn80286",
             Then(kFlagBits, kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             0x00,
             nullptr,
             nullptr,
             {vpc::X86Cpu::k80286}},
        Case{"FlagsOfAn80386",
             Then(kFlagBits, kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             0x70,
             nullptr,
             nullptr,
             {vpc::X86Cpu::k80386}},
        // XOR EAX, EAX on an 80286; PUSH 1 on an 8086.
        Case{"An80286HasNo32BitInstructions",
             Then({0x66, 0x31, 0xC0}, kExitWithAl),
             {},
             vpc::EndingKind::kFault,
             0,
             "an 80286 has no instruction 0FF0:0100 (bytes 66 31 C0",
             nullptr,
             {vpc::X86Cpu::k80286}},
        Case{"An8086HasNo80186Instructions",
             Then({0x6A, 0x01, 0x58}, kExitWithAl),
             {},
             vpc::EndingKind::kFault,
             0,
             "an 8086 has no instruction 0FF0:0100 (bytes 6A 01 58",
             nullptr,
             {vpc::X86Cpu::k8086}},
        // The BIOS Service API with ES other than 0: the API takes its
        // blocks through ES's base, and here finds A20 off as well.
        Case{"ApiCalledWithEsNotZeroIsLogged",
             Then({0xB8, 0x34, 0x12, 0x8E, 0xC0}, kApiCall),
             {},
             vpc::EndingKind::kFault,
             0,
             "called outside flat real mode",
             "api-contract"},
        // ... and with the direction flag set: its copies run backwards, and
        // the machine hangs.
        Case{"ApiCalledWithDirectionSetHangs",
             Then({0x31, 0xC0, 0x8E, 0xC0, 0xFD}, kApiCall),
             {},
             vpc::EndingKind::kPowerOffWait,
             0,
             "still waiting",
             "api-contract"},
        // Under --x86-strict an ES access must lie within ES's 64 KB (MOV
        // EBX, n; MOV BYTE ES:[EBX], 5; MOV AL, ES:[EBX]; or MOV AX,
        // ES:[EBX] for the last word).
        Case{"StrictEsWithinItsLimit",
             Then(EsAccess(0xFFFF, {0x26, 0x67, 0x8A, 0x03}), kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             5,
             nullptr,
             nullptr,
             {vpc::X86Cpu::k80386, true}},
        Case{"StrictEsBeyondItsLimitFaults",
             Then(EsAccess(0x10000, {0x26, 0x67, 0x8A, 0x03}), kExitWithAl),
             {},
             vpc::EndingKind::kFault,
             0,
             "ES limit exceeded: offset 0x00010000 > limit 0x0000FFFF at 0FF0:0106",
             "fault",
             {vpc::X86Cpu::k80386, true}},
        Case{"StrictWordAcrossTheLimitFaults",
             Then(EsAccess(0xFFFE, {0x26, 0x67, 0x8B, 0x43, 0x01}), kExitWithAl),
             {},
             vpc::EndingKind::kFault,
             0,
             "ES limit exceeded: offset 0x0000FFFF > limit 0x0000FFFF at 0FF0:010B",
             nullptr,
             {vpc::X86Cpu::k80386, true}},
        Case{"WithoutStrictTheLimitIsNotChecked",
             Then(EsAccess(0x10000, {0x26, 0x67, 0x8A, 0x03}), kExitWithAl),
             {},
             vpc::EndingKind::kExit,
             5,
             nullptr,
             nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(X86Program, WhatCannotStartLeavesTheBoardAlone) {
  test::TempDir dir;
  dir.Write("EMPTY.COM", Bytes{});
  dir.Write("SHORT.EXE", Bytes{'M', 'Z', 1, 0});
  vpc::Board board = vpc::Board::FromConfig({});
  vpc::PcOptions options;
  options.dos_directory = dir.str();
  struct {
    std::vector<std::string> args;
    const char* error;
  } const cases[] = {
      {{"NONE.EXE"}, "no such program"},
      {{"EMPTY.COM"}, "neither an MZ executable nor a COM image"},
      {{"SHORT.EXE"}, "MZ header is cut short"},
      {{"EMPTY.COM", "two words"}, "cannot pass through a DOS command tail"},
      {{"EMPTY.COM", std::string(130, 'A')}, "126 characters"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(vpc::RunDosExecutable(board, c.args, options, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The emulated processor always lets the ID flag change.
  vpc::BoardConfig no_cpuid;
  no_cpuid.cpu_has_cpuid = false;
  vpc::Board old_board = vpc::Board::FromConfig(no_cpuid);
  std::string error;
  EXPECT_FALSE(vpc::RunDosExecutable(old_board, {"EMPTY.COM"}, options, error));
  EXPECT_NE(error.find("cpu_has_cpuid"), std::string::npos) << error;
  EXPECT_TRUE(board.events.events().empty());
  EXPECT_TRUE(old_board.events.events().empty());
}

// An MZ program whose code loads its data segment through a relocation and
// exits with the byte found there.
TEST(X86Program, MzRelocationsAreApplied) {
  // Code: MOV AX, the data paragraph (relocated); MOV DS, AX; MOV AL, [0];
  // exit. The data paragraph follows the code.
  Bytes image = Then({0xB8, 0x01, 0x00, 0x8E, 0xD8, 0xA0, 0x00, 0x00}, kExitWithAl);
  image.resize(16, 0x90);
  image.push_back(0x5A);
  Bytes exe(32, 0);
  auto put16 = [&exe](size_t at, uint16_t v) {
    exe[at] = static_cast<uint8_t>(v);
    exe[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const size_t size = exe.size() + image.size();
  exe[0] = 'M';
  exe[1] = 'Z';
  put16(2, static_cast<uint16_t>(size % 512));
  put16(4, static_cast<uint16_t>((size + 511) / 512));
  put16(6, 1);      // one relocation
  put16(8, 2);      // header paragraphs
  put16(0x0A, 16);  // minimum allocation: the stack
  put16(0x0C, 16);
  put16(0x0E, 2);  // SS:SP
  put16(0x10, 0x100);
  put16(0x18, 0x1C);  // the relocation table: offset 1 of paragraph 0
  put16(0x1C, 1);
  exe = Then(exe, image);

  test::TempDir dir;
  dir.Write("PROG.EXE", exe);
  vpc::Board board = vpc::Board::FromConfig({});
  vpc::PcOptions options;
  options.dos_directory = dir.str();
  std::string error;
  const auto r = vpc::RunDosExecutable(board, {"PROG.EXE"}, options, error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->ending.kind, vpc::EndingKind::kExit) << r->ending.reason;
  EXPECT_EQ(r->ending.code, 0x5A);
}

// What --x86-count reports: every instruction the program executed, and
// the stores among them (PUSH writes the stack; the rest write nothing).
TEST(X86Program, CountsInstructionsAndStores) {
  test::TempDir dir;
  // PUSH AX; POP AX; MOV AL, 7; exit.
  dir.Write("PROG.COM", Then({0x50, 0x58, 0xB0, 0x07}, kExitWithAl));
  vpc::Board board = vpc::Board::FromConfig({});
  vpc::PcOptions options;
  options.dos_directory = dir.str();
  vpc::X86Counts counts;
  vpc::X86Options x86;
  x86.counts = &counts;
  std::string error;
  const auto r = vpc::RunDosExecutable(board, {"PROG.COM"}, options, error, x86);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->ending.code, 7);
  EXPECT_EQ(counts.instructions, 5u);
  EXPECT_EQ(counts.stores, 1u);
}

}  // namespace

// A program that starts CHILD.COM through 4Bh: the child runs on the same
// processor in the memory above its parent's block, with its own PSP and
// command tail, and its end returns to the parent, whose exit code is 4Dh's
// code plus the low byte of FS as the child left it.
TEST(X86Program, ADosChildRunsAsDosRunsIt) {
  // MOV AH,4Ah; MOV BX,1000h; INT 21h (keep 64 KB); MOV [0136h],CS (the
  // tail's segment); MOV AX,4B00h; MOV DX,0128h (the name); MOV BX,0132h
  // (the parameter block); INT 21h; JC error; MOV AH,4Dh; INT 21h;
  // MOV BX,FS; ADD AL,BL; MOV AH,4Ch; INT 21h; error: MOV AH,4Ch; INT 21h;
  // "CHILD.COM", 0; the block (environment 0, tail 0140h:CS, no FCBs); the
  // tail " /X".
  const Bytes parent = {0xB4, 0x4A, 0xBB, 0x00, 0x10, 0xCD, 0x21, 0x8C, 0x0E, 0x36, 0x01, 0xB8,
                        0x00, 0x4B, 0xBA, 0x28, 0x01, 0xBB, 0x32, 0x01, 0xCD, 0x21, 0x72, 0x0C,
                        0xB4, 0x4D, 0xCD, 0x21, 0x8C, 0xE3, 0x00, 0xD8, 0xB4, 0x4C, 0xCD, 0x21,
                        0xB4, 0x4C, 0xCD, 0x21, 'C',  'H',  'I',  'L',  'D',  '.',  'C',  'O',
                        'M',  0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x03, ' ',  '/',  'X',  '\r'};
  Bytes no_resize = parent;
  std::fill(no_resize.begin(), no_resize.begin() + 7, 0x90);
  struct {
    const char* name;
    Bytes parent, child;
    int code;
  } const cases[] = {
      {"ExitCode", parent, Then({0xB0, 7}, kExitWithAl), 7},
      {"FsAsTheChildLeftIt", parent, Then({0xB8, 5, 0, 0x8E, 0xE0, 0xB0, 7}, kExitWithAl), 12},
      {"ReturnThroughItsPsp", parent, {0xC3}, 0},
      {"CommandTail", parent, Then({0xA0, 0x80, 0x00}, kExitWithAl), 3},
      // MOV AX,[16h]; CMP AX,0FF0h (the parent's PSP); MOV AL,1; JNE +2;
      // MOV AL,9.
      {"ParentPsp", parent,
       Then({0xA1, 0x16, 0x00, 0x3D, 0xF0, 0x0F, 0xB0, 1, 0x75, 2, 0xB0, 9}, kExitWithAl), 9},
      // A parent that holds all memory leaves none for a child: error 8.
      {"NoFreeMemory", no_resize, Then({0xB0, 7}, kExitWithAl), 8},
      // A file no loader takes: error 11.
      {"NotAnExecutable", parent, {}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.Write("PROG.COM", c.parent);
    dir.Write("CHILD.COM", c.child);
    vpc::Board board = vpc::Board::FromConfig({});
    vpc::PcOptions options;
    options.dos_directory = dir.str();
    options.power_off_after_seconds = 1;
    std::string error;
    const auto r = vpc::RunDosExecutable(board, {"PROG.COM"}, options, error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->ending.kind, vpc::EndingKind::kExit) << r->ending.reason;
    EXPECT_EQ(r->ending.code, c.code);
    int execs = 0;
    for (const auto& e : board.events.events()) execs += e["event"] == "exec";
    EXPECT_EQ(execs, 1);
  }
}
