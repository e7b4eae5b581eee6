/*
 * Checks what a program can learn from the board's firmware, through INT 15h calls and through
 * bytes in the ROM area. The register tests pass a configuration to BoardInt15 directly, with no
 * PC around it. The ROM tests build a board and a PC from a configuration, search memory for a
 * block's tag and then check its checksum and fields relative to the address found. The last test
 * looks at the block list itself, to see where the blocks lie.
 */
#include "vpc/firmware/board_firmware.h"

#include <gtest/gtest.h>

#include "vpc/pc.h"

namespace {

using machine::Regs;
using vpc::BoardConfig;

// Makes one call with junk in EAX's upper half, ECX and EDX, so that a result register the handler
// forgets to set does not pass for zero. With `keep` the call runs on the caller's board and `c`
// is ignored; otherwise the board is a local one, and its events are lost on return.
Regs Call15(const BoardConfig& c, uint16_t ax, vpc::Board* keep = nullptr) {
  vpc::Board board;
  board.config = c;
  Regs r;
  r.eax = 0xABCD0000u | ax;
  r.ecx = 0x11111111u;
  r.edx = 0x22222222u;
  vpc::BoardInt15(keep ? *keep : board, 5, r);
  return r;
}

// In CL, bit 0 reports the recovery switch and bit 1 the flash protection, so both together give
// 0x03. EDX carries the board id.
struct Fb05Case {
  const char* what;
  std::function<void(BoardConfig&)> setup;
  bool supported;
  uint8_t cl;
  uint32_t edx;
};

class Int15Fb05 : public testing::TestWithParam<Fb05Case> {};

TEST_P(Int15Fb05, Registers) {
  BoardConfig c;
  c.board_id = 0x12345678u;
  GetParam().setup(c);
  const Regs r = Call15(c, 0xFB05);
  // Carry set with AH 0x86 is the usual BIOS answer for an unsupported function. CL and EDX are
  // not checked then, so the zeros in those rows mean nothing.
  if (!GetParam().supported) {
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), 0x86);
    return;
  }
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ah(), 0);
  EXPECT_EQ(r.cl() & 0x03, GetParam().cl);
  EXPECT_EQ(r.edx, GetParam().edx);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Int15Fb05,
    testing::Values(
        Fb05Case{"normal", [](BoardConfig&) {}, true, 0x00, 0x12345678u},
        Fb05Case{"recovery switch set",
                 [](BoardConfig& c) { c.recovery = vpc::RecoverySwitch::kSet; }, true, 0x01,
                 0x12345678u},
        Fb05Case{"flash protected", [](BoardConfig& c) { c.flash_protect = true; }, true, 0x02,
                 0x12345678u},
        Fb05Case{"both",
                 [](BoardConfig& c) {
                   c.flash_protect = true;
                   c.recovery = vpc::RecoverySwitch::kSet;
                 },
                 true, 0x03, 0x12345678u},
        Fb05Case{"recovery not reported",
                 [](BoardConfig& c) { c.recovery = vpc::RecoverySwitch::kNotReported; }, false, 0,
                 0},
        Fb05Case{"no board id", [](BoardConfig& c) { c.board_id = std::nullopt; }, false, 0, 0},
        Fb05Case{"services fail", [](BoardConfig& c) { c.int15_fails = true; }, false, 0, 0}));

// A limit is announced by CL being equal to DL, the low byte of the release. The limit itself has
// only the upper 24 bits of ECX: release 0x41160A37 with limit 0x41150000 gives ECX 0x41150037.
TEST(Int15Fb06, ReleaseAndLimit) {
  BoardConfig c;
  c.bios_release = 0x41160A37u;
  Regs r = Call15(c, 0xFB06);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ah(), 0);
  EXPECT_EQ(r.edx, 0x41160A37u);
  EXPECT_NE(r.cl(), r.dl());  // no limit

  c.release_limit = 0x41150000u;
  r = Call15(c, 0xFB06);
  EXPECT_EQ(r.cl(), r.dl());
  EXPECT_EQ(r.ecx & 0xFFFFFF00u, 0x41150000u);

  c.bios_release = std::nullopt;
  r = Call15(c, 0xFB06);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ah(), 0x86);

  // A release is set again so that int15_fails is the only reason left for the refusal.
  c.bios_release = 1;
  c.int15_fails = true;
  EXPECT_TRUE(Call15(c, 0xFB06).carry);
}

TEST(Int15, Fb12IsLoggedAndOthersAreUnsupported) {
  vpc::Board board;
  // The board is passed as `keep` too, because the logged event has to be read after the call.
  Regs r = Call15(board.config, 0xFB12, &board);
  EXPECT_FALSE(r.carry);
  EXPECT_EQ(r.ah(), 0);
  ASSERT_EQ(board.events.events().size(), 1u);
  EXPECT_EQ(board.events.events()[0]["event"], "int15");
  EXPECT_EQ(board.events.events()[0]["function"], "0xFB12");

  for (uint16_t ax : {0xFB07, 0x8800, 0xE801, 0xFA05}) {
    r = Call15(BoardConfig{}, ax);
    EXPECT_TRUE(r.carry) << std::hex << ax;
    EXPECT_EQ(r.ah(), 0x86) << std::hex << ax;
  }
}

// The ROM area after InstallInRom, as a program reads it.
class Rom {
 public:
  explicit Rom(const BoardConfig& c) : board_(vpc::Board::FromConfig(c)), pc_(board_, {}) {}
  uint8_t operator[](uint32_t a) { return pc_.memory().Read8(a); }
  uint32_t Dword(uint32_t a) {
    // The top byte is widened before the shift, since a promoted int would be shifted into its
    // sign bit.
    return (*this)[a] | (*this)[a + 1] << 8 | (*this)[a + 2] << 16 | uint32_t{(*this)[a + 3]} << 24;
  }
  // First address of `tag` in [from, to), or 0.
  uint32_t Find(const std::string& tag, uint32_t from, uint32_t to) {
    // The tag must lie wholly before `to`. Returning 0 for no match is unambiguous because the
    // searches start far above address 0.
    for (uint32_t a = from; a + tag.size() <= to; ++a) {
      bool hit = true;
      for (size_t i = 0; i < tag.size() && hit; ++i)
        hit = (*this)[a + i] == static_cast<uint8_t>(tag[i]);
      if (hit) return a;
    }
    return 0;
  }
  // The sum wraps at 256. A block with a valid checksum byte adds up to 0.
  uint8_t Sum(uint32_t a, uint32_t n) {
    uint8_t s = 0;
    for (uint32_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + (*this)[a + i]);
    return s;
  }

 private:
  // Must stay declared before pc_, which is constructed from it: members are initialised in
  // declaration order.
  vpc::Board board_;
  vpc::Pc pc_;
};

TEST(BoardRom, DateAndIdentityBlock) {
  BoardConfig c;
  c.bios_date = "07/04/99";
  c.identity_block = vpc::IdentityBlock{2, " Norvale Kestrel ", false};
  Rom rom(c);
  std::string date;
  for (uint32_t a = 0xFFFF5; a < 0xFFFFD; ++a) date += static_cast<char>(rom[a]);
  EXPECT_EQ(date, "07/04/99");

  const uint32_t id = rom.Find("OS\xC9\x4D", 0xE0000, 0x100000);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(rom.Sum(id, rom[id + 4]), 0);
  EXPECT_EQ(rom[id + 6], 2);
  std::string maker;
  // The maker's name starts at offset 25 of the block. Its 17 characters include the outer spaces,
  // which must not be trimmed.
  for (uint32_t i = 0; i < 17; ++i) maker += static_cast<char>(rom[id + 25 + i]);
  EXPECT_EQ(maker, " Norvale Kestrel ");
}

TEST(BoardRom, BadChecksumIdentityAndAbsentBlocks) {
  BoardConfig c;
  // The default board has an identity block, so it can be changed in place. Its tag stays findable
  // and only the sum goes wrong.
  c.identity_block->bad_checksum = true;
  c.mp_processors = std::nullopt;
  Rom bad(c);
  const uint32_t id = bad.Find("OS\xC9\x4D", 0xE0000, 0x100000);
  ASSERT_NE(id, 0u);
  EXPECT_NE(bad.Sum(id, bad[id + 4]), 0);
  EXPECT_EQ(bad.Find("_MP_", 0xF0000, 0x100000), 0u);
  EXPECT_EQ(bad.Find("CC\xC9\x4D", 0xE0000, 0x100000), 0u);

  c.identity_block = std::nullopt;
  Rom none(c);
  EXPECT_EQ(none.Find("OS\xC9\x4D", 0xE0000, 0x100000), 0u);
}

TEST(BoardRom, MpTablesListEveryProcessor) {
  BoardConfig c;
  c.mp_processors = std::vector<uint32_t>{0x0686, 0x0683, 0x106A5};
  c.mp_disabled = {1};
  Rom rom(c);
  const uint32_t fp = rom.Find("_MP_", 0xF0000, 0x100000);
  ASSERT_NE(fp, 0u);
  EXPECT_EQ(fp % 16, 0u);
  EXPECT_EQ(rom.Sum(fp, 16), 0);
  const uint32_t table = rom.Dword(fp + 4);
  // The window is exactly four bytes wide, so the tag is found only if it stands at the address
  // the pointer structure gives.
  ASSERT_EQ(rom.Find("PCMP", table, table + 4), table);
  const uint16_t length = static_cast<uint16_t>(rom[table + 4] | rom[table + 5] << 8);
  EXPECT_EQ(rom.Sum(table, length), 0);

  // Processor entries are 20 bytes, all others 8.
  std::vector<uint32_t> signatures;
  std::vector<int> flags;  // bit 0 enabled, bit 1 boot processor
  int others = 0;
  // Entries follow the 44-byte header. A wrong step would misread every later entry, so the size
  // is chosen from the type byte, where 0 means a processor.
  for (uint32_t e = table + 44; e < table + length;) {
    if (rom[e] == 0) {
      signatures.push_back(rom.Dword(e + 4));
      flags.push_back(rom[e + 3]);
      e += 20;
    } else {
      ++others;
      e += 8;
    }
  }
  EXPECT_EQ(signatures, *c.mp_processors);
  // The first processor is enabled and boots (1 + 2 = 3), the second is switched off by
  // mp_disabled, and the third is only enabled.
  EXPECT_EQ(flags, (std::vector<int>{3, 0, 1}));
  EXPECT_GT(others, 0);
}

TEST(BoardRom, ZiRavaLockBlock) {
  BoardConfig c;
  c.zirava_lock = vpc::ZiRavaLock{0x26, 0};
  Rom rom(c);
  const uint32_t lock = rom.Find("CC\xC9\x4D", 0xE0000, 0x100000);
  ASSERT_NE(lock, 0u);
  EXPECT_EQ(rom.Sum(lock, rom[lock + 4]), 0);
  EXPECT_EQ(rom[lock + 6], 0x26);
  EXPECT_EQ(rom[lock + 7], 0);
}

TEST(BoardRom, LeavesTheApiRoomFree) {
  for (const auto& block : vpc::BuildRomBlocks(BoardConfig{})) {
    const uint32_t end = block.address + static_cast<uint32_t>(block.bytes.size());
    // `end` is exclusive, so a block may stop exactly at 0xF0000 or start at 0xF1000. One that
    // spans the whole gap fails both halves of the condition.
    EXPECT_TRUE(end <= 0xF0000 || block.address >= 0xF1000) << std::hex << block.address;
    EXPECT_GE(block.address, 0xE0000u);
    EXPECT_LE(end, 0x100000u);
  }
}

}  // namespace
