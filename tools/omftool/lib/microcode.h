// Microcode files and patch areas: builders for every form the utility reads
// ("P6_INTEL.*" updates, "P6_" entry files, "AMDCPUP.K7/K8/ALL") and for the
// patch areas of a flash image, and a description of a microcode file the
// way the utility walks it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/microcode.h"
#include "lib/omf.h"

namespace omf {

// --- Intel microcode updates -----------------------------------------------

struct ExtendedSignature {
  uint32_t Signature = 0;
  uint32_t Flags = 0;
};

struct IntelUpdate {
  uint32_t HeaderVersion = 1;
  uint32_t Revision = 1;
  uint32_t Date = 0x01012026;  // 0xMMDDYYYY
  uint32_t Signature = 0x683;
  uint32_t LoaderRevision = 1;
  uint32_t Flags = 0x02;  // one bit per platform ID
  // 0: the fixed layout, 2000 data bytes and 2048 in all (no extended table
  // fits). Otherwise a multiple of 4 that makes the total size a multiple of
  // 1024, as processors and loaders take updates.
  uint32_t DataSize = 0;
  std::vector<ExtendedSignature> Extended;
};

// Header, data (a pattern made from the fields) and the extended table, with
// every checksum right. Throws Error for a layout that cannot be built.
Bytes BuildIntelUpdate(const IntelUpdate& update);
// The update with the data size that makes it `total` bytes with its
// extended table.
IntelUpdate SizedUpdate(IntelUpdate update, uint32_t total);
// Updates back to back, as a "P6_INTEL.*" file holds several.
Bytes Concatenate(std::span<const Bytes> parts);

// --- The entry layout --------------------------------------------------------

// A "P6_" entry file: the 16-byte entry header for `signature`, the content,
// all bytes summing to zero.
Bytes BuildP6Entry(uint16_t signature, std::span<const uint8_t> content);
// The content a test entry carries: `length` bytes of a pattern.
Bytes EntryContent(uint16_t signature, size_t length);
// "P6_0FMS.00P" for a processor value (signature and platform ID in bits
// 12-14), with the platform digit of `first`.
std::string P6EntryFileName(uint16_t value, uint16_t first);

// --- AMD ----------------------------------------------------------------------

struct AmdPatch {
  uint32_t DateCode = 0x20260101;  // compared lower half first
  uint32_t PatchId = 0x00000001;
  uint16_t EquivalenceId = 0;
};
// 2048 bytes with its data checksum right.
Bytes BuildAmdPatch(const AmdPatch& patch);

struct AmdCpuEntry {
  uint16_t AmdCpuId = 0;
  uint16_t EquivalenceId = 0;
};

struct AmdBlock {
  uint8_t Family = kAmdFamilyK7;
  uint32_t Revision = 1;
  std::vector<AmdCpuEntry> Table;
  // 0: the table and its zero end exactly; a larger length pads with zeros.
  uint16_t Length = 0;
};
// The block with `patch_count` at offset 8.
Bytes EncodeAmdBlock(const AmdBlock& block, uint16_t patch_count);

// "AMDCPUP.K7" / "AMDCPUP.K8": a 16-byte header summing to zero, the block,
// the patches.
Bytes BuildAmdFamilyFile(const AmdBlock& block, std::span<const Bytes> patches);
// "AMDCPUP.ALL" of plain patches.
Bytes BuildAmdAllPlain(std::span<const Bytes> patches);
// "AMDCPUP.ALL" of blocks, each followed by its patches.
struct AmdBlockWithPatches {
  AmdBlock Block;
  std::vector<Bytes> Patches;
};
Bytes BuildAmdAllBlocks(std::span<const AmdBlockWithPatches> blocks);

// --- Patch areas of a flash image ----------------------------------------------

// Formats 1 and 2: the header (S = `size`) and the updates from offset 16,
// the rest 0xFF. Throws Error when they do not fit.
Bytes BuildIntelUpdateArea(uint8_t format, uint16_t size, std::span<const Bytes> updates);
// Format 0: S = `size` counts the whole area; the entries from offset 16,
// the rest 0xFF, the area summing to zero.
Bytes BuildIntelEntryArea(uint16_t size, std::span<const Bytes> entries);
// The AMD area: header ("_K7_", summing to zero, S = slots x 2048), the block
// and the slots (given patches first, the rest 0xFF).
Bytes BuildAmdArea(const AmdBlock& block, uint16_t slots, std::span<const Bytes> patches);

// --- Description ------------------------------------------------------------------

enum class MicrocodeKind { IntelUpdates, P6Entry, AmdFamilyFile, AmdAll };
const char* MicrocodeKindName(MicrocodeKind kind);
// The kind the utility reads a file of this name as, if any ("P6_INTEL.*",
// "P6_*", "AMDCPUP.K7", "AMDCPUP.K8", "AMDCPUP.ALL", in any case).
std::optional<MicrocodeKind> MicrocodeKindOfName(std::string_view name);

struct ExtendedEntryInfo {
  uint32_t Signature = 0;
  uint32_t Flags = 0;
  bool ChecksumValid = false;
};

struct IntelUpdateInfo {
  size_t Offset = 0;
  uint32_t HeaderVersion = 0, Revision = 0, Date = 0, Signature = 0, Checksum = 0;
  uint32_t LoaderRevision = 0, Flags = 0, DataSize = 0, TotalSize = 0;
  uint32_t Data = 0, Total = 0;  // as walked: 2000 and 2048 for data size 0
  bool ChecksumValid = false;    // every dword of the update sums to zero
  bool HasExtendedTable = false;
  bool ExtendedChecksumValid = false;
  std::vector<ExtendedEntryInfo> Extended;
};

struct AmdPatchInfo {
  size_t Offset = 0;
  uint32_t DateCode = 0, PatchId = 0, Checksum = 0;
  uint16_t EquivalenceId = 0;
  bool ChecksumValid = false;
};

struct AmdBlockInfo {
  size_t Offset = 0;
  uint16_t Length = 0;
  uint8_t Family = 0;
  uint32_t Revision = 0;
  uint16_t PatchCount = 0;
  std::vector<AmdCpuEntry> Table;
  std::vector<AmdPatchInfo> Patches;
};

struct MicrocodeDescription {
  MicrocodeKind Kind = MicrocodeKind::IntelUpdates;
  size_t Length = 0;
  std::vector<IntelUpdateInfo> Updates;  // P6_INTEL.*: as the utility's walk reads them
  // P6_ entry.
  uint16_t EntrySignature = 0, EntryLength = 0;
  uint8_t EntrySum = 0;
  // AMD: the file header's sum (K7/K8), the plain form of AMDCPUP.ALL, and
  // the blocks with their patches (one pseudo-block of offset 0 for plain
  // patches).
  uint8_t HeaderSum = 0;
  bool Plain = false;
  std::vector<AmdBlockInfo> Blocks;
  // Why the utility would refuse or stop early; empty when it reads the file
  // whole.
  std::vector<std::string> Problems;
};

MicrocodeDescription DescribeMicrocode(std::span<const uint8_t> file, MicrocodeKind kind);

}  // namespace omf
