#include "flash/zirava.h"

#include "core/console.h"
#include "core/messages.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"
#include "update/loader.h"

namespace {

constexpr uint32_t kSettingsTag = MakeTag('M', 'K');
constexpr uint32_t kLockTag = MakeTag('C', 'C');
constexpr PhysAddr kShadowStart = 0x000E0000;
constexpr uint32_t kShadowLength = 0x00020000;

constexpr uint32_t kBlockLength = 4;
constexpr uint32_t kBlockSum = 5;
constexpr uint32_t kSettings = 6;
constexpr uint32_t kLockVersion = 6;
constexpr uint32_t kLockState = 7;

constexpr uint8_t kFirstStateVersion = 4;  // from here on the state byte tells
constexpr uint8_t kLongSettingsVersion = 0x26;
constexpr uint32_t kShortSettings = 16;
constexpr uint32_t kLongSettings = 99;

bool SettingsBlank(Run& run, PhysAddr block) {
  for (uint32_t i = 0; i < kShortSettings; ++i) {
    if (PhysReadByte(run, block + kSettings + i) != 0xFF) return false;
  }
  return true;
}

// The settings bytes a block holds behind its six header bytes.
uint32_t SettingsRoom(Run& run, PhysAddr block) {
  const uint8_t length = PhysReadByte(run, block + kBlockLength);
  return length > kSettings ? length - kSettings : 0;
}

uint8_t BlockSum(Run& run, PhysAddr block) {
  return PhysByteSum(run, block, PhysReadByte(run, block + kBlockLength));
}

}  // namespace

void PreservePcLockSettings(Run& run) {
  if (ImageTypeOf(run.UpdateHeader) == kImageBios || run.RecoveryState != 'N') return;
  const PhysAddr installed = FindTaggedBlock(run, run.WorkArea7M, run.ImageSize, kSettingsTag);
  if (installed == kNotFound) return;

  // A running BIOS without a lock block predates the versioned block: its
  // settings bytes alone tell whether the lock is in use.
  const PhysAddr lock = FindTaggedBlock(run, kShadowStart, kShadowLength, kLockTag);
  const uint8_t version = lock == kNotFound ? 0 : PhysReadByte(run, lock + kLockVersion);
  const bool active = version < kFirstStateVersion ? !SettingsBlank(run, installed)
                                                   : PhysReadByte(run, lock + kLockState) == 0;
  if (!active) return;

  PrintMsg(run, " !!! ATTENTION !!!   BIOS ZI-Rava function is active.\n");
  PrintMsg(run, "                     Preserve installed chipcard settings");
  if (AskYesNo(run, kAskReturnOnNo) == 0) return;

  const PhysAddr update =
      FindTaggedBlock(run, run.WorkArea5M, UpdateImageLength(run), kSettingsTag);
  if (update == kNotFound) {
    FatalExit(run, kErrorPiece, run.UpdateFileName, "- Update BIOS does not support ZI-Rava.\n",
              nullptr);
  }
  // Never more than either block holds: the bytes behind a short block are
  // the image's own.
  uint32_t count = version >= kLongSettingsVersion ? kLongSettings : kShortSettings;
  const uint32_t installed_room = SettingsRoom(run, installed);
  const uint32_t update_room = SettingsRoom(run, update);
  if (count > installed_room) count = installed_room;
  if (count > update_room) count = update_room;
  for (uint32_t i = 0; i < count; ++i) {
    PhysWriteByte(run, update + kSettings + i, PhysReadByte(run, installed + kSettings + i));
  }
  // The copied settings change the block's byte sum; a block that no longer
  // adds up to zero is not found again, neither by the BIOS nor by the next
  // update, so its sum byte takes up the difference.
  if (PhysReadByte(run, update + kBlockLength) > kBlockSum) {
    const uint8_t sum = BlockSum(run, update);
    const uint8_t old = PhysReadByte(run, update + kBlockSum);
    PhysWriteByte(run, update + kBlockSum, static_cast<uint8_t>(old - sum));
  }
}
