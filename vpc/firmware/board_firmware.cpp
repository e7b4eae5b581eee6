/*
 * Builds the firmware's part of the ROM area from the board's config and answers INT 15h from that
 * same config. Each block is assembled in its own byte vector, has its checksum sealed where the
 * block carries one here, and is then loaded into physical memory at the address stored with it.
 * INT 15h calls go from AH to AL to a handler, which either refuses or marks success and then
 * fills in the answer registers. The handlers keep no state of their own; only 0xFB12 leaves a
 * trace, an entry in the board's events.
 */
#include "vpc/firmware/board_firmware.h"

#include <algorithm>
#include <cstring>

#include "formats/mp_tables.h"
#include "support/bytes.h"
#include "vpc/pc.h"

namespace vpc {

namespace {

void PutText(std::vector<uint8_t>& b, size_t at, const char* text) {
  std::memcpy(&b[at], text, std::strlen(text));
}
// Stores at `at` the byte that makes [from, to) sum to 0.
void SealSum(std::vector<uint8_t>& b, size_t at, size_t from, size_t to) {
  // The old value must not count towards the sum, so the byte is cleared first; `at` has to lie
  // inside [from, to). If the other bytes sum to 0x1234, the low byte 0x34 calls for 0xCC here.
  b[at] = 0;
  b[at] = SumComplement(ByteSum(b.data() + from, to - from));
}

// 'O', 'S', 0xC9, 0x4D, length, checksum, type, then the board's name; the
// maker text at offset 25.
RomBlock IdentityBlockBytes(const IdentityBlock& id) {
  // The length also goes into the one-byte field at offset 4, hence the upper bound of 255. A
  // maker text of 10 bytes gives 35, which is raised to 160; one of 200 bytes gives 225.
  const size_t length = std::clamp<size_t>(25 + id.maker.size(), 160, 255);
  std::vector<uint8_t> b(length, 0);
  const uint8_t head[] = {'O', 'S', 0xC9, 0x4D, static_cast<uint8_t>(length), 0, id.type, 0x01};
  std::memcpy(b.data(), head, sizeof head);
  PutText(b, 8, "VPC MAINBOARD");
  std::memcpy(&b[25], id.maker.data(), id.maker.size());
  SealSum(b, 5, 0, length);
  // Done after sealing, so the block then sums to 1 instead of 0 while all its other bytes stay
  // valid.
  if (id.bad_checksum) ++b[5];
  return {kRomIdentityBlock, b};
}

RomBlock ZiRavaLockBytes(const ZiRavaLock& lock) {
  std::vector<uint8_t> b(16, 0);
  const uint8_t head[] = {'C', 'C', 0xC9, 0x4D, 16, 0, lock.version, lock.state};
  std::memcpy(b.data(), head, sizeof head);
  SealSum(b, 5, 0, b.size());
  return {kRomZiRavaLock, b};
}

// `disabled` holds indexes into `signatures`, not signatures: with disabled = {1} the second
// processor is still listed, but marked as off. The tables are built in a host buffer, so the
// address they will be loaded at is passed along separately.
RomBlock MpTableBytes(const std::vector<uint32_t>& signatures,
                      const std::vector<uint32_t>& disabled) {
  std::vector<MpProcessor> processors;
  for (size_t i = 0; i < signatures.size(); ++i) {
    const bool off = std::find(disabled.begin(), disabled.end(), i) != disabled.end();
    processors.push_back({signatures[i], !off});
  }
  const auto count = static_cast<uint32_t>(processors.size());
  std::vector<uint8_t> b(MpTablesSize(count));
  WriteMpTables(b.data(), kRomMpFloating, processors.data(), count);
  return {kRomMpFloating, b};
}

// --- INT 15h ----------------------------------------------------------------

void Unsupported(machine::Regs& regs) {
  regs.carry = true;
  regs.set_ah(0x86);
}

// Touches only carry and AH. The handlers call it first and then set the registers that carry
// their answer.
void Success(machine::Regs& regs) {
  regs.carry = false;
  regs.set_ah(0);
}

// Board identity, recovery switch (CL bit 0) and flash protection (CL bit 1).
void Handle15Fb05(Board& board, machine::Regs& regs) {
  const BoardConfig& c = board.config;
  // Both facts are needed for an answer, so a board lacking either one refuses the whole call.
  if (c.recovery == RecoverySwitch::kNotReported || !c.board_id) return Unsupported(regs);
  Success(regs);
  // Only CL is replaced. A set recovery switch on a protected flash gives 0x03, a protected flash
  // alone 0x02.
  regs.set_cl(static_cast<uint8_t>((c.recovery == RecoverySwitch::kSet ? 0x01 : 0) |
                                   (c.flash_protect ? 0x02 : 0)));
  regs.edx = *c.board_id;
}

// Installed release in EDX; the release limit in ECX, valid only when CL
// equals DL, so its low byte repeats the release's build byte.
void Handle15Fb06(Board& board, machine::Regs& regs) {
  const BoardConfig& c = board.config;
  if (!c.bios_release) return Unsupported(regs);
  Success(regs);
  const uint32_t release = *c.bios_release;
  regs.edx = release;
  // With release 0x00120034 and limit 0x0015FF99 the caller gets ECX = 0x0015FF34, whose CL equals
  // DL.
  if (c.release_limit)
    regs.ecx = (*c.release_limit & 0xFFFFFF00u) | (release & 0xFFu);
  else
    regs.ecx = static_cast<uint8_t>(~release);
}

// The configuration run's CMOS update: the board keeps its own checksums.
void Handle15Fb12(Board& board, uint64_t t_us, machine::Regs& regs) {
  Success(regs);
  board.events.Add("int15", t_us, {{"function", "0xFB12"}});
}

void Handle15Fb(Board& board, uint64_t t_us, machine::Regs& regs) {
  // Checked before AL is looked at, so a failing board refuses known and unknown functions alike.
  if (board.config.int15_fails) return Unsupported(regs);
  switch (regs.al()) {
    case 0x05: return Handle15Fb05(board, regs);
    case 0x06: return Handle15Fb06(board, regs);
    case 0x12: return Handle15Fb12(board, t_us, regs);
    default: return Unsupported(regs);
  }
}

}  // namespace

// Optional blocks are left out entirely when the config lacks them; the block at the reset vector
// is always there.
std::vector<RomBlock> BuildRomBlocks(const BoardConfig& config) {
  std::vector<RomBlock> blocks;
  if (config.identity_block) blocks.push_back(IdentityBlockBytes(*config.identity_block));
  if (config.zirava_lock) blocks.push_back(ZiRavaLockBytes(*config.zirava_lock));
  if (config.mp_processors)
    blocks.push_back(MpTableBytes(*config.mp_processors, config.mp_disabled));
  // F000:FFF0: JMP F000:E05B, the date, a blank, the AT model byte.
  std::vector<uint8_t> top(16, 0);
  // The operand is stored low byte first, offset before segment: 5B E0, then 00 F0.
  const uint8_t jump[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
  std::memcpy(top.data(), jump, sizeof jump);
  // The date fills bytes 5 to 12. A shorter one leaves zeros behind it, and a longer one is cut so
  // that it cannot reach the model byte at 14.
  std::memcpy(&top[5], config.bios_date.data(), std::min<size_t>(8, config.bios_date.size()));
  top[14] = 0xFC;
  blocks.push_back({kRomResetVector, top});
  return blocks;
}

// Takes the board and the time as arguments, so it works without a Pc; BoardFirmware::Int15
// supplies both from its own.
void BoardInt15(Board& board, uint64_t t_us, machine::Regs& regs) {
  switch (regs.ah()) {
    case 0xFB: return Handle15Fb(board, t_us, regs);
    default: return Unsupported(regs);
  }
}

BoardFirmware::BoardFirmware(Pc& pc) : pc_(pc) {}

void BoardFirmware::InstallInRom() {
  for (const RomBlock& block : BuildRomBlocks(pc_.board().config))
    pc_.memory().Load(block.address, block.bytes.data(), block.bytes.size());
}

void BoardFirmware::Int15(machine::Regs& regs) {
  BoardInt15(pc_.board(), pc_.clock().now_us(), regs);
}

}  // namespace vpc
