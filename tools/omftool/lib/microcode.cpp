/*
 * Builds microcode files and patch areas for Intel and AMD processors, and reads such files back
 * into a description. The builders size a buffer, write the fields and data, and set checksums
 * after the bytes these cover; sizes that break the format throw Error. DescribeMicrocode goes the
 * other way: the kind picks a walker, which checks that enough bytes are left before it reads and
 * records what is wrong in Problems instead of throwing. What one side writes the other relies on,
 * such as patches starting right after their block, so a layout change has to be made in both.
 */
#include "lib/microcode.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "formats/microcode.h"

namespace omf {

namespace {

void Put32(Bytes& b, size_t at, uint32_t v) { StoreLe32(&b[at], v); }
// Neither this nor Put32 checks the range; callers make sure that four bytes exist at that offset.
uint32_t Get32(std::span<const uint8_t> b, size_t at) { return LoadLe32(&b[at]); }

// Data that no reader takes for anything else: a pattern of the update's
// own fields.
void FillPattern(uint8_t* at, size_t n, uint32_t seed) {
  // The same seed gives the same bytes, so repeated builds are identical. The arithmetic is meant
  // to wrap at 32 bits.
  uint32_t x = seed * 0x9E3779B9u + 0x7F4A7C15u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat quickly; the lowest one
    // merely alternates.
    at[i] = static_cast<uint8_t>(x >> 24);
  }
}

// Sums modulo 2^32 over whole dwords in [from, to). One to three bytes left at the end are not
// counted: from 0 to 10 takes the dwords at 0 and 4.
uint32_t DwordSum(std::span<const uint8_t> b, size_t from, size_t to) {
  uint32_t s = 0;
  for (size_t i = from; i + 4 <= to; i += 4) s += Get32(b, i);
  return s;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

// --- Intel ------------------------------------------------------------------

Bytes BuildIntelUpdate(const IntelUpdate& u) {
  // A data size of 0 selects the fixed layout, for which a reader takes the default total size and
  // would never see a table behind the data.
  if (u.DataSize == 0 && !u.Extended.empty())
    throw Error("an update with an extended signature table needs a data size");
  if (u.DataSize % 4 != 0) throw Error("the data size of an update is a multiple of 4");
  const uint32_t data = u.DataSize == 0 ? ucode::kDefaultDataSize : u.DataSize;
  const uint32_t ext =
      u.Extended.empty()
          ? 0
          : ucode::kExtHeaderSize + static_cast<uint32_t>(u.Extended.size()) * ucode::kExtEntrySize;
  const uint32_t total = ucode::kHeaderSize + data + ext;
  // The caller has to choose a DataSize that leads to such a total; SizedUpdate works it out from
  // the total wanted.
  if (total % 1024 != 0)
    throw Error("an update of " + std::to_string(total) +
                " bytes: the total size must be a multiple of 1024");
  Bytes b(total, 0);
  Put32(b, ucode::HeaderVersion, u.HeaderVersion);
  Put32(b, ucode::UpdateRevision, u.Revision);
  Put32(b, ucode::Date, u.Date);
  Put32(b, ucode::ProcessorSignature, u.Signature);
  Put32(b, ucode::LoaderRevision, u.LoaderRevision);
  Put32(b, ucode::ProcessorFlags, u.Flags);
  // Stores the 0 of the fixed layout as given, not the default length in `data`; the total size is
  // 0 along with it.
  Put32(b, ucode::DataSize, u.DataSize);
  Put32(b, ucode::TotalSize, u.DataSize == 0 ? 0 : total);
  // The seed is mixed from the identifying fields, so updates that differ in them normally differ
  // in their data too.
  FillPattern(&b[ucode::kHeaderSize], data, u.Signature ^ (u.Revision << 12) ^ u.Flags);
  if (!u.Extended.empty()) {
    const size_t table = ucode::kHeaderSize + data;
    Put32(b, table + ucode::ExtCount, static_cast<uint32_t>(u.Extended.size()));
    for (size_t i = 0; i < u.Extended.size(); ++i) {
      const size_t e = table + ucode::kExtHeaderSize + size_t{i} * ucode::kExtEntrySize;
      Put32(b, e + ucode::ExtEntrySignature, u.Extended[i].Signature);
      Put32(b, e + ucode::ExtEntryFlags, u.Extended[i].Flags);
    }
  }
  // Must stay last: a byte changed afterwards would upset the dword sums that IntelUpdateAt tests.
  SealIntelUpdate(b.data());
  return b;
}

IntelUpdate SizedUpdate(IntelUpdate update, uint32_t total) {
  const uint32_t ext = update.Extended.empty()
                           ? 0
                           : ucode::kExtHeaderSize + static_cast<uint32_t>(update.Extended.size()) *
                                                         ucode::kExtEntrySize;
  // Equality is refused as well, because a DataSize of 0 would switch to the fixed layout. The
  // test also keeps the subtraction from wrapping.
  if (total <= ucode::kHeaderSize + ext)
    throw Error("a total size of " + std::to_string(total) + " leaves no room for data");
  // With Intel's 48-byte header, 20-byte table header and 12-byte entries, a total of 2048 with
  // two entries leaves 2048 - 48 - 44 = 1956 bytes of data.
  update.DataSize = total - ucode::kHeaderSize - ext;
  return update;
}

// Nothing is put between the parts, as DescribeIntel expects each update right where the previous
// one ends.
Bytes Concatenate(std::span<const Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// --- Entry layout --------------------------------------------------------------

Bytes BuildP6Entry(uint16_t signature, std::span<const uint8_t> content) {
  // The length field has 16 bits; a longer content would be cut by the cast below.
  if (content.size() > 0xFFFF) throw Error("an entry holds at most 65535 content bytes");
  Bytes b(p6entry::kHeaderSize + content.size(), 0);
  std::copy(std::begin(kEntryTag), std::end(kEntryTag), b.begin());
  StoreLe16(&b[p6entry::Signature], signature);
  StoreLe16(&b[p6entry::Length], static_cast<uint16_t>(content.size()));
  // The content has to be in place before the checksum, which covers header and content together.
  // Byte 15 is still zero while summing, so a sum of 0x37 gives a checksum of 0xC9 and a total of
  // 0.
  std::copy(content.begin(), content.end(), b.begin() + p6entry::kHeaderSize);
  // Byte 15 of the header is not examined: it carries the checksum.
  b[15] = SumComplement(::ByteSum(b.data(), b.size()));
  return b;
}

// The signature alone is the seed, so a shorter content for a signature is the beginning of a
// longer one.
Bytes EntryContent(uint16_t signature, size_t length) {
  Bytes b(length);
  if (length > 0) FillPattern(b.data(), length, signature);
  return b;
}

std::string P6EntryFileName(uint16_t value, uint16_t first) {
  char name[16];
  // The last digit comes from bits 12 to 14 of `first`: 0x2683 gives ".002". The name starts with
  // "P6_", by which MicrocodeKindOfName knows an entry.
  std::snprintf(name, sizeof name, "P6_0%03X.00%u", value & kSignatureMask, (first >> 12) & 7u);
  return name;
}

// --- AMD ------------------------------------------------------------------------------

Bytes BuildAmdPatch(const AmdPatch& p) {
  Bytes b(amdpatch::kSize, 0);
  // The pattern goes in before the fields, so it cannot overwrite them, and the data checksum is
  // taken after everything else is written.
  FillPattern(b.data() + amdpatch::kChecksumFrom, amdpatch::kSize - amdpatch::kChecksumFrom,
              p.PatchId ^ p.DateCode ^ p.EquivalenceId);
  Put32(b, amdpatch::DateCode, p.DateCode);
  Put32(b, amdpatch::PatchId, p.PatchId);
  StoreLe16(&b[amdpatch::EquivalenceId], p.EquivalenceId);
  Put32(b, amdpatch::DataChecksum, AmdPatchDataSum(b.data()));
  return b;
}

Bytes EncodeAmdBlock(const AmdBlock& block, uint16_t patch_count) {
  // Room for one entry more than the table has: the extra one stays zero and ends the list. Three
  // entries give 10 + 4 * 4 = 26 bytes.
  const size_t natural = amdblock::Table + (block.Table.size() + 1) * amdblock::kEntrySize;
  // A Length that is given is used as it is, even if it does not match the table.
  const size_t length = block.Length == 0 ? natural : block.Length;
  if (length < amdblock::Table) throw Error("an equivalence block holds at least 10 bytes");
  if (length > 0xFFFF) throw Error("an equivalence block holds at most 65535 bytes");
  // Sized for the larger of the two, so the loop below stays inside the buffer even when the given
  // length is too short for the table. With a longer one, the space after the table stays zero.
  Bytes b(std::max(length, natural), 0);
  StoreLe16(&b[amdblock::Length], static_cast<uint16_t>(length));
  b[amdblock::Family] = block.Family;
  Put32(b, amdblock::Revision, block.Revision);
  StoreLe16(&b[amdblock::PatchCount], patch_count);
  for (size_t i = 0; i < block.Table.size(); ++i) {
    const size_t at = amdblock::Table + i * amdblock::kEntrySize;
    StoreLe16(&b[at], block.Table[i].AmdCpuId);
    StoreLe16(&b[at + 2], block.Table[i].EquivalenceId);
  }
  b.resize(length);  // a shorter length cuts the table, as a broken block would
  return b;
}

namespace {

// The patches start at the block's Length, which is where BlockAt looks for them.
Bytes BlockAndPatches(const AmdBlock& block, std::span<const Bytes> patches) {
  if (patches.size() > 0xFFFF) throw Error("a block counts at most 65535 patches");
  Bytes b = EncodeAmdBlock(block, static_cast<uint16_t>(patches.size()));
  for (const Bytes& p : patches) {
    if (p.size() != amdpatch::kSize) throw Error("an AMD patch is 2048 bytes");
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

}  // namespace

Bytes BuildAmdFamilyFile(const AmdBlock& block, std::span<const Bytes> patches) {
  const Bytes rest = BlockAndPatches(block, patches);
  Bytes b(kAmdFileHeaderSize + rest.size(), 0);
  const char text[] = "AMDCPUP";
  // Copies the seven letters without the terminator; byte 7 is zero already.
  std::copy(text, text + 7, b.begin());
  b[8] = block.Family;
  // Covers the 16 header bytes only, so it can be set before the block is copied in. Its own byte
  // is still zero during the sum.
  b[kAmdFileHeaderSize - 1] = SumComplement(::ByteSum(b.data(), kAmdFileHeaderSize));
  std::copy(rest.begin(), rest.end(), b.begin() + kAmdFileHeaderSize);
  return b;
}

// Has no header or block. DescribeAmd knows this form by the first patch's data checksum, so the
// first patch needs a valid one.
Bytes BuildAmdAllPlain(std::span<const Bytes> patches) {
  Bytes b;
  for (const Bytes& p : patches) {
    if (p.size() != amdpatch::kSize) throw Error("an AMD patch is 2048 bytes");
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// Takes any number of blocks, though DescribeAmd looks at no more than two.
Bytes BuildAmdAllBlocks(std::span<const AmdBlockWithPatches> blocks) {
  Bytes b;
  for (const AmdBlockWithPatches& part : blocks) {
    const Bytes one = BlockAndPatches(part.Block, part.Patches);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// --- Patch areas -------------------------------------------------------------------

Bytes BuildIntelUpdateArea(uint8_t format, uint16_t size, std::span<const Bytes> updates) {
  // Here `size` does not include the area header, while in BuildIntelEntryArea it does. Space that
  // no update fills stays 0xFF, as in erased flash.
  Bytes b(patcharea::kHeaderSize + size, 0xFF);
  WritePatchAreaHeader(b.data(), kIntelAreaName, size, format);
  size_t at = patcharea::kHeaderSize;
  for (const Bytes& u : updates) {
    if (at + u.size() > b.size()) throw Error("the updates do not fit the area");
    std::copy(u.begin(), u.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    at += u.size();
  }
  return b;
}

Bytes BuildIntelEntryArea(uint16_t size, std::span<const Bytes> entries) {
  if (size < patcharea::kHeaderSize) throw Error("an entry area holds at least its header");
  Bytes b(size, 0xFF);
  WritePatchAreaHeader(b.data(), kIntelAreaName, size, kEntryFormat);
  size_t at = patcharea::kHeaderSize;
  for (const Bytes& e : entries) {
    if (at + e.size() > b.size()) throw Error("the entries do not fit the area");
    std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    at += e.size();
  }
  // Zeroed so that a value already in the field does not count in its own sum. The sum runs over
  // the whole area, unused 0xFF bytes included, so it has to follow the last entry.
  b[patcharea::Checksum] = 0;
  b[patcharea::Checksum] = SumComplement(::ByteSum(b.data(), b.size()));
  return b;
}

Bytes BuildAmdArea(const AmdBlock& block, uint16_t slots, std::span<const Bytes> patches) {
  if (patches.size() > slots) throw Error("more patches than slots");
  const uint32_t s = uint32_t{slots} * amdpatch::kSize;
  // 31 slots take 63488 bytes; 32 would take 65536, one more than the 16-bit size field holds.
  if (s > 0xFFFF) throw Error("an AMD area holds at most 31 slots");
  // The block in an area carries a patch count of 0, whatever number of patches follows.
  const Bytes encoded = EncodeAmdBlock(block, 0);
  Bytes b(patcharea::kHeaderSize + encoded.size() + s, 0xFF);
  // The size field counts the slots alone, not the equivalence block in front of them.
  WritePatchAreaHeader(b.data(), kAmdAreaName, static_cast<uint16_t>(s), 0);
  auto at = std::copy(encoded.begin(), encoded.end(), b.begin() + patcharea::kHeaderSize);
  // Cannot run past the buffer: there are no more patches than slots, and each is checked to be
  // one slot long before it is copied. Free slots stay 0xFF.
  for (const Bytes& p : patches) {
    if (p.size() != amdpatch::kSize) throw Error("an AMD patch is 2048 bytes");
    at = std::copy(p.begin(), p.end(), at);
  }
  return b;
}

// --- Description ----------------------------------------------------------------

const char* MicrocodeKindName(MicrocodeKind kind) {
  switch (kind) {
    case MicrocodeKind::IntelUpdates: return "intel-updates";
    case MicrocodeKind::P6Entry: return "p6-entry";
    case MicrocodeKind::AmdFamilyFile: return "amd-family";
    case MicrocodeKind::AmdAll: return "amd-all";
  }
  return "";
}

std::optional<MicrocodeKind> MicrocodeKindOfName(std::string_view name) {
  const std::string n = Upper(name);
  // Must come before the "P6_" test, which would match these names too. The name is expected
  // without a folder, since matching begins at its first character.
  if (n.rfind("P6_INTEL.", 0) == 0) return MicrocodeKind::IntelUpdates;
  if (n.rfind("P6_", 0) == 0) return MicrocodeKind::P6Entry;
  if (n == "AMDCPUP.K7" || n == "AMDCPUP.K8") return MicrocodeKind::AmdFamilyFile;
  if (n == "AMDCPUP.ALL") return MicrocodeKind::AmdAll;
  return std::nullopt;
}

namespace {

// Mirrors the utility's walk: a data size of 0 is the fixed layout; an update
// that is not a whole number of dwords, shorter than its header and data, or
// longer than what is left ends the walk.
std::optional<IntelUpdateInfo> IntelUpdateAt(std::span<const uint8_t> f, size_t at) {
  // The caller keeps `at` within the file; beyond its end this subtraction would wrap.
  if (f.size() - at < ucode::kHeaderSize) return std::nullopt;
  IntelUpdateInfo u;
  u.Offset = at;
  u.HeaderVersion = Get32(f, at + ucode::HeaderVersion);
  u.Revision = Get32(f, at + ucode::UpdateRevision);
  u.Date = Get32(f, at + ucode::Date);
  u.Signature = Get32(f, at + ucode::ProcessorSignature);
  u.Checksum = Get32(f, at + ucode::Checksum);
  u.LoaderRevision = Get32(f, at + ucode::LoaderRevision);
  u.Flags = Get32(f, at + ucode::ProcessorFlags);
  u.DataSize = Get32(f, at + ucode::DataSize);
  u.TotalSize = Get32(f, at + ucode::TotalSize);
  // Data and Total are the lengths in effect, while DataSize and TotalSize keep what the header
  // says. With a data size of 0 the total size field is ignored.
  u.Data = u.DataSize == 0 ? ucode::kDefaultDataSize : u.DataSize;
  u.Total = u.DataSize == 0 ? ucode::kDefaultTotalSize : u.TotalSize;
  // The order matters: Total is known to cover the header before the header is subtracted from it.
  // A total of at least one header also means that the walk in DescribeIntel moves forward each
  // time.
  if (u.Total % 4 != 0 || u.Total < ucode::kHeaderSize || u.Total > f.size() - at ||
      u.Data > u.Total - ucode::kHeaderSize) {
    return std::nullopt;
  }
  const std::span<const uint8_t> bytes = f.subspan(at, u.Total);
  // A wrong sum is only recorded; the walk goes on to the next update.
  u.ChecksumValid = DwordSum(bytes, 0, u.Total) == 0;
  const size_t table = ucode::kHeaderSize + u.Data;
  // Space behind the data counts as a table as soon as it can hold the table's header.
  if (u.Total >= table + ucode::kExtHeaderSize) {
    u.HasExtendedTable = true;
    u.ExtendedChecksumValid = DwordSum(bytes, table, u.Total) == 0;
    const uint32_t room = (u.Total - table - ucode::kExtHeaderSize) / ucode::kExtEntrySize;
    // The count in the file is capped by the space: a count of 1000 with room for 2 entries reads
    // 2.
    const uint32_t count = std::min(Get32(bytes, table + ucode::ExtCount), room);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t e = table + ucode::kExtHeaderSize + size_t{i} * ucode::kExtEntrySize;
      ExtendedEntryInfo x;
      x.Signature = Get32(bytes, e + ucode::ExtEntrySignature);
      x.Flags = Get32(bytes, e + ucode::ExtEntryFlags);
      // An entry is valid when putting its three fields in place of the header's leaves the
      // update's sum unchanged. With 0x10 + 0x1 + 0x100 = 0x111 in the header, an entry of 0x20
      // and 0x2 needs the checksum 0xEF.
      x.ChecksumValid = u.Signature + u.Flags + u.Checksum ==
                        x.Signature + x.Flags + Get32(bytes, e + ucode::ExtEntryChecksum);
      u.Extended.push_back(x);
    }
  }
  return u;
}

void DescribeIntel(std::span<const uint8_t> f, MicrocodeDescription& d) {
  size_t at = 0;
  while (at < f.size()) {
    const std::optional<IntelUpdateInfo> u = IntelUpdateAt(f, at);
    if (!u) {
      // Updates found before this point stay in the description.
      d.Problems.push_back("the walk stops at offset " + std::to_string(at) +
                           ": no whole update there");
      break;
    }
    d.Updates.push_back(*u);
    at += u->Total;
  }
  if (d.Updates.empty()) return;
  const IntelUpdateInfo& first = d.Updates.front();
  // Only the first update decides this; a bad checksum in a later one shows in its own
  // ChecksumValid. An empty file leaves before this, without a problem.
  if (first.HeaderVersion != 1 || first.DataSize >= ucode::kDataSizeLimit || !first.ChecksumValid)
    d.Problems.push_back("the first update is invalid: the utility skips the file");
}

// The caller guarantees a whole patch at `at`.
AmdPatchInfo PatchAt(std::span<const uint8_t> f, size_t at) {
  AmdPatchInfo p;
  p.Offset = at;
  p.DateCode = Get32(f, at + amdpatch::DateCode);
  p.PatchId = Get32(f, at + amdpatch::PatchId);
  p.Checksum = Get32(f, at + amdpatch::DataChecksum);
  p.EquivalenceId = LoadLe16(&f[at + amdpatch::EquivalenceId]);
  // The stored value is the sum itself, so the two are compared; an Intel update instead sums to
  // zero with its checksum included.
  p.ChecksumValid = p.Checksum == DwordSum(f.subspan(at, amdpatch::kSize), amdpatch::kChecksumFrom,
                                           amdpatch::kChecksumTo);
  return p;
}

// A block and its patches at `at`; false when the file ends inside them.
bool BlockAt(std::span<const uint8_t> f, size_t at, AmdBlockInfo& b) {
  // After a false return `b` keeps what was read so far, and the callers still add it to the
  // description.
  if (f.size() < at + amdblock::Table) return false;
  b.Offset = at;
  b.Length = LoadLe16(&f[at + amdblock::Length]);
  b.Family = f[at + amdblock::Family];
  b.Revision = Get32(f, at + amdblock::Revision);
  b.PatchCount = LoadLe16(&f[at + amdblock::PatchCount]);
  // Ends at the block's Length or at a zero CPU id, whichever comes first. A Length of 26 has
  // places at 10, 14, 18 and 22; a zero id at 22 leaves three entries.
  for (size_t e = amdblock::Table; e + amdblock::kEntrySize <= b.Length;
       e += amdblock::kEntrySize) {
    if (at + e + amdblock::kEntrySize > f.size()) return false;
    const uint16_t id = LoadLe16(&f[at + e]);
    if (id == 0) break;
    b.Table.push_back({id, LoadLe16(&f[at + e + 2])});
  }
  // Counted from Length, not from where the table ended, so bytes after the zero entry are
  // skipped.
  const size_t first = at + b.Length;
  // Tests the room for all patches at once, before PatchAt reads the first.
  if (first + size_t{amdpatch::kSize} * b.PatchCount > f.size()) return false;
  for (size_t i = 0; i < b.PatchCount; ++i)
    b.Patches.push_back(PatchAt(f, first + i * amdpatch::kSize));
  return true;
}

void DescribeAmd(std::span<const uint8_t> f, MicrocodeDescription& d) {
  if (d.Kind == MicrocodeKind::AmdFamilyFile) {
    if (f.size() < kAmdFileHeaderSize) {
      d.Problems.push_back("shorter than its 16-byte header: the file is corrupt");
      return;
    }
    d.HeaderSum = ::ByteSum(f.data(), kAmdFileHeaderSize);
    // Reported without returning, so the block is still described.
    if (d.HeaderSum != 0)
      d.Problems.push_back("the header does not sum to zero: the file is corrupt");
    AmdBlockInfo b;
    if (!BlockAt(f, kAmdFileHeaderSize, b))
      d.Problems.push_back("the file ends inside its block or patches: the file is corrupt");
    d.Blocks.push_back(b);
    return;
  }
  // A matching data checksum in the first patch marks the form without blocks. The length test
  // comes first to keep both reads inside the file.
  if (f.size() >= amdpatch::kChecksumTo &&
      Get32(f, amdpatch::DataChecksum) ==
          DwordSum(f, amdpatch::kChecksumFrom, amdpatch::kChecksumTo)) {
    d.Plain = true;
    AmdBlockInfo b;
    // Only whole patches count: 5000 bytes give 2. The block's other fields keep their defaults,
    // and d.Plain tells that no block was read.
    b.PatchCount = static_cast<uint16_t>(f.size() / amdpatch::kSize);
    for (size_t i = 0; i < b.PatchCount; ++i) b.Patches.push_back(PatchAt(f, i * amdpatch::kSize));
    d.Blocks.push_back(b);
    return;
  }
  // The utility looks at two blocks at most.
  size_t at = 0;
  for (int i = 0; i < 2 && at < f.size(); ++i) {
    AmdBlockInfo b;
    const bool whole = BlockAt(f, at, b);
    d.Blocks.push_back(b);
    if (!whole) {
      d.Problems.push_back("the file ends inside block " + std::to_string(i + 1));
      return;
    }
    // The next block follows the last patch of this one; BlockAt has checked that this lies within
    // the file.
    at += b.Length + size_t{amdpatch::kSize} * b.PatchCount;
  }
}

}  // namespace

MicrocodeDescription DescribeMicrocode(std::span<const uint8_t> file, MicrocodeKind kind) {
  MicrocodeDescription d;
  d.Kind = kind;
  d.Length = file.size();
  switch (kind) {
    case MicrocodeKind::IntelUpdates: DescribeIntel(file, d); break;
    case MicrocodeKind::P6Entry:
      // The entry fields are not filled in for such a file, as they cannot be read.
      if (file.size() < p6entry::kHeaderSize) {
        d.Problems.push_back("shorter than the 16-byte entry header");
        break;
      }
      d.EntrySignature = LoadLe16(&file[p6entry::Signature]);
      d.EntryLength = LoadLe16(&file[p6entry::Length]);
      // Covers the whole file, checksum byte included, so an intact entry gives 0. The three tests
      // below are independent, and one file can fail them all.
      d.EntrySum = ::ByteSum(file.data(), file.size());
      if (!std::equal(std::begin(kEntryTag), std::end(kEntryTag), file.begin()))
        d.Problems.push_back("no entry tag 'D', 'U', 0xC9, 0x4D");
      if (d.EntrySum != 0) d.Problems.push_back("Checksum not zero");
      // The length field counts the content alone: 2048 there means a file of 2064 bytes.
      if (file.size() != size_t{d.EntryLength} + p6entry::kHeaderSize)
        d.Problems.push_back("Incorrect filesize");
      break;
    case MicrocodeKind::AmdFamilyFile:
    case MicrocodeKind::AmdAll: DescribeAmd(file, d); break;
  }
  return d;
}

}  // namespace omf
