// API discovery over arbitrary ROM header bytes and plug-in files. The entry
// it returns is far-called next, so an API is accepted only from a ROM header
// that sums to zero or from a plug-in file whose MAC omftool's library finds
// good, and the entry is the one that header names.
//
// Input: a selector byte, the offset (16 bits) and count (8 bits) of bytes
// put into segment F000, those bytes, then the plug-in. Selector bits:
// 0 /NOAPI, 1 recovery state 'R', 2 the plug-in part is an API image that
// is sealed into a plug-in file for this board, 3 the plug-in under its
// second name ("A....omf"), 4 no plug-in file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bapi/discovery.h"
#include "core/options.h"
#include "formats/api_image.h"
#include "formats/update_file.h"
#include "fuzz_rig.h"
#include "lib/builders.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"
#include "update/identity.h"
#include "update/loader.h"
#include "vpc/ending.h"
#include "vpc/firmware/bios_api.h"

namespace {

constexpr uint32_t kRomSegmentBase = 0xF0000;

const vpc::Board& BoardWithoutRomApi() {
  static const vpc::Board board = [] {
    vpc::BoardConfig config;
    config.api_header = vpc::ApiHeaderState::kAbsent;
    return vpc::Board::FromConfig(config);
  }();
  return board;
}

uint8_t Far8(vpc::Pc& pc, machine::FarPtr p, uint32_t i) {
  return pc.ReadLinear8(p.Plus(i).Linear());
}

// The entry of the first ROM header in F000, when it is long enough, sums
// to zero and, in recovery, allows its use there.
bool RomEntry(vpc::Pc& pc, bool recovery, machine::FarPtr& entry) {
  for (uint32_t off = 0; off <= 0xFFFC; ++off) {
    const machine::FarPtr p{0xF000, static_cast<uint16_t>(off)};
    uint8_t h[256];
    for (uint32_t i = 0; i < 4; ++i) h[i] = Far8(pc, p, i);
    if (std::memcmp(h, kApiHeaderTag, 4) != 0) continue;
    const uint8_t n = Far8(pc, p, apihdr::Length);
    for (uint32_t i = 0; i < sizeof h; ++i) h[i] = Far8(pc, p, i);
    if (ByteSum(h, n) != 0 || n < kApiHeaderMinLength ||
        (recovery && (h[apihdr::Flags] & kApiFlagRecoveryUse) == 0))
      return false;
    entry = {static_cast<uint16_t>(LoadLe32(h + apihdr::CodeBase) >> 4),
             LoadLe16(h + apihdr::EntryOffset)};
    return true;
  }
  return false;
}

// What omftool's library says of a plug-in file for this board.
bool SealedForBoard(const omf::Bytes& file, uint32_t system_id, const omf::Key& current_key) {
  if (file.size() < kHeaderSize || file.size() > kMaxPluginFileSize) return false;
  const omf::Header h = omf::DecodeHeader(file);
  return h.FileType == kFileTypeOrdinary && h.ImageType() == kImagePlugin &&
         h.SystemId == system_id && h.FileSize == file.size() &&
         omf::ComputeMac(file, omf::MacKeyFor(file, current_key)) == h.MacField;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t selector = data[0];
  const uint16_t rom_offset = LoadLe16(data + 1);
  const size_t rom_count = std::min<size_t>(data[3], size - 4);
  const uint8_t* rom = data + 4;
  const std::span<const uint8_t> rest(rom + rom_count, size - 4 - rom_count);

  fuzz::Rig rig(BoardWithoutRomApi());
  Run& run = rig.run();
  vpc::Pc& pc = rig.pc();
  QueryBoard(run);
  if (selector & 0x01) run.OptionFlags |= opt::NoApi;
  run.RecoveryState = (selector & 0x02) ? 'R' : 'N';
  PlaceWorkAreas(run);
  pc.memory().WriteBlock(kRomSegmentBase + rom_offset, rom,
                         std::min<size_t>(rom_count, 0x10000u - rom_offset));

  const uint32_t system_id = pc.api().SystemId();
  omf::Key current_key{};
  std::memcpy(current_key.data(), run.Keys.CurrentKey, current_key.size());
  omf::Bytes plugin(rest.begin(), rest.end());
  if (selector & 0x04) {
    try {
      plugin = omf::BuildPluginFile(omf::Header{}, system_id, rest, current_key);
    } catch (const omf::Error&) {
      return 0;
    }
  }
  if ((selector & 0x10) == 0) {
    char name[14] = {};
    MakeDefaultFileName(run, name);
    std::string file = name;
    file.replace(file.find('.') + 1, 3, "oaf");
    if (selector & 0x08) {
      file[0] = 'A';
      file.replace(file.find('.') + 1, 3, "omf");
    }
    rig.Write(file, plugin.data(), plugin.size());
  }

  // A guard byte just past the largest plug-in image.
  const uint32_t guard = run.WorkArea5M + kMaxPluginFileSize;
  pc.memory().Write8(guard, 0xA5);

  int result = 0;
  try {
    result = DiscoverApi(run);
  } catch (const vpc::EndingSignal&) {
    __builtin_trap();  // the PC is in real mode: no road ends the run
  }
  if (result != 1 && result != -1) __builtin_trap();
  if (pc.memory().Read8(guard) != 0xA5) __builtin_trap();
  if (result == -1) return 0;

  if (run.Api.PluginSegment != 0) {
    if ((selector & 0x10) || !SealedForBoard(plugin, system_id, current_key)) __builtin_trap();
    // The buffer holds the file's API image; the entry is the one it names.
    const machine::FarPtr buffer{run.Api.PluginSegment, 0};
    for (size_t i = kHeaderSize; i < plugin.size(); ++i) {
      if (Far8(pc, buffer, static_cast<uint32_t>(i - kHeaderSize)) != plugin[i]) __builtin_trap();
    }
    if (run.Api.ApiEntry.seg != buffer.seg ||
        run.Api.ApiEntry.off != LoadLe16(plugin.data() + kHeaderSize + apihdr::EntryOffset))
      __builtin_trap();
  } else {
    machine::FarPtr entry;
    if (!RomEntry(pc, run.RecoveryState == 'R', entry) || entry.seg != run.Api.ApiEntry.seg ||
        entry.off != run.Api.ApiEntry.off)
      __builtin_trap();
  }
  return 0;
}
