/*
 * Builds update files of each kind in memory. A builder takes the caller's header by value,
 * overwrites the fields that its kind of content dictates, lays out the content bytes and passes
 * both to MakeFile. The module helpers convert headers and MAS blocks to and from bytes, and
 * BuildModule joins the results. Only the plug-in path also seals its file; the other builders
 * return what MakeFile gives, so a caller that needs a MAC has to seal the result.
 */
#include "lib/builders.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lib/api_image.h"

namespace omf {
namespace {

// Reserved header values the utility's CMOS archive stores; no reader uses them.
constexpr uint32_t kCmosArchiveReserved4C = 0x68;
constexpr uint32_t kCmosArchiveReserved54 = 0x270;
constexpr uint32_t kCmosArchiveReserved6C = 0x200;

// An empty IdText is first filled with 16 spaces, since there would otherwise be no character 0 to
// set.
void SetIdChar0(Header& h, char c) {
  if (h.IdText.empty()) h.IdText.assign(16, ' ');
  h.IdText[0] = c;
}

}  // namespace

Bytes BuildBios(Header header, uint32_t release, std::span<const uint8_t> flash) {
  header.SetRelease(release);
  return MakeFile(header, flash);
}

// Records sit at the position of their CMOS index. Those below 0x10 stay all zero, index included,
// so no value is archived for them.
CmosRecords CmosArchiveRecords(std::span<const uint8_t, 128> cmos) {
  CmosRecords records{};
  for (size_t i = 0x10; i < records.size(); ++i) {
    records[i] = CmosRecord{static_cast<uint8_t>(i), 0, 0, cmos[i]};
  }
  return records;
}

Header CmosArchiveHeader(uint32_t bios_release, uint32_t system_id) {
  Header h;
  // The text is set before SetRelease because its first eight characters are where the release
  // digits go; the other order would put the zeros back.
  h.IdText = "00000000 RSc-Arc";
  h.SetRelease(bios_release);
  h.OmfUpdateArea = kAreaCmos;
  h.RangeStart = 0x10;
  h.RangeEnd = 0x2D;
  h.RestartControl = 0x11;
  // Bits 8 to 10 of the release move to bits 4 to 6. For release 0x00000512 that is 5, giving
  // 0x50.
  h.ImageKind = static_cast<uint8_t>(((bios_release >> 8) & 0x07) << 4);
  h.SystemId = system_id;
  h.CompanionName.assign(8, '\0');  // every byte the archive does not set is 0
  h.MacField = {};
  // The subtraction turns an offset in the header into an index in the reserved array: 0x4C - 0x3E
  // is 14.
  StoreLe32(&h.Reserved3E[0x4C - 0x3E], kCmosArchiveReserved4C);
  StoreLe32(&h.Reserved3E[0x54 - 0x3E], kCmosArchiveReserved54);
  StoreLe32(&h.Reserved68[0x6C - 0x68], kCmosArchiveReserved6C);
  return h;
}

// The area bit is added to those the caller has set. The four bytes of a record are written one by
// one, so the file layout does not depend on how the struct is laid out in memory.
Bytes BuildCmos(Header header, const CmosRecords& records) {
  header.OmfUpdateArea |= kAreaCmos;
  Bytes content;
  content.reserve(records.size() * 4);
  for (const CmosRecord& r : records)
    content.insert(content.end(), {r.Index, r.Zero, r.Mask, r.Value});
  return MakeFile(header, content);
}

Bytes BuildNvram(Header header, std::span<const uint8_t> nvram) {
  // The limit leaves room for the header and the checksum byte, and a data set of exactly that
  // size is still accepted.
  if (nvram.size() > kConfigAreaCapacity - kImageOverhead) {
    throw Error("an NVRAM data set of " + std::to_string(nvram.size()) +
                " bytes does not fit the utility's configuration work area of 1 MB with its header "
                "and checksum byte");
  }
  header.OmfUpdateArea |= kAreaNvram;
  return MakeFile(header, nvram);
}

Bytes BuildRange(Header header, uint16_t start, uint16_t end, std::span<const uint8_t> content) {
  // Both ends belong to the range, so 0x10 to 0x2D is 30 bytes. The difference wraps at 16 bits,
  // so 0xFFF0 to 0x000F is 32 bytes. The 1 is added as size_t, outside the cast, so that a full
  // range gives 65536 and not 0.
  const size_t want = static_cast<uint16_t>(end - start) + size_t{1};
  if (content.size() != want) {
    throw Error("a range from " + std::to_string(start) + " to " + std::to_string(end) + " holds " +
                std::to_string(want) + " bytes, not " + std::to_string(content.size()));
  }
  header.OmfUpdateArea |= kAreaRange;
  header.RangeStart = start;
  header.RangeEnd = end;
  return MakeFile(header, content);
}

std::array<uint8_t, kModuleHeaderSize> EncodeModuleHeader(const ModuleHeader& m) {
  // The field has three bytes in the encoded header; a larger length would lose its upper bits.
  if (m.DataLength > 0xFFFFFF) throw Error("DataLength does not fit 24 bits");
  std::array<uint8_t, kModuleHeaderSize> b{};
  WriteModuleHeader(b.data(), m);
  return b;
}

ModuleHeader DecodeModuleHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kModuleHeaderSize) throw Error("a module header needs 27 bytes");
  return ReadModuleHeader(bytes.data());
}

Bytes EncodeMasBlock(const MasBlock& mas) {
  // The buffer starts at no less than kMasCopySize, even for a smaller Length, and is then cut to
  // the size WriteMasBlock returns.
  Bytes b(std::max<size_t>(mas.Length, kMasCopySize));
  b.resize(WriteMasBlock(b.data(), mas));
  return b;
}

// Packs the version byte into bits 0 to 7, CompAlgo into 8 to 11, DeviceId into 12 to 19 and
// SubClass from 20 up. Version byte 0x21, CompAlgo 3, DeviceId 5 and SubClass 2 give 0x00205321.
// CompAlgo is masked so that it can't spill into DeviceId.
uint32_t ModuleSystemId(const ModuleHeader& m) {
  return uint32_t{m.VersionByte()} | (uint32_t{m.CompAlgo & 0x0Fu} << 8) |
         (uint32_t{m.DeviceId} << 12) | (uint32_t{m.SubClass} << 20);
}

Bytes BuildModule(Header header, ModuleHeader module, std::span<const uint8_t> data,
                  const std::optional<MasBlock>& mas) {
  // The length comes from the data, whatever the caller put there, and must be set before
  // EncodeModuleHeader writes and checks it.
  module.DataLength = static_cast<uint32_t>(data.size());
  header.SetImageType(kImageModule);
  SetIdChar0(header, module.ClassLetter());
  header.SystemId = ModuleSystemId(module);
  const auto head = EncodeModuleHeader(module);
  Bytes content;
  content.reserve(head.size() + data.size() + 16);
  content.insert(content.end(), head.begin(), head.end());
  content.insert(content.end(), data.begin(), data.end());
  if (mas) {
    const Bytes block = EncodeMasBlock(*mas);
    content.insert(content.end(), block.begin(), block.end());
  }
  return MakeFile(header, content);
}

Bytes BuildModuleList(Header header, std::span<const ModuleListEntry> entries,
                      unsigned entry_size) {
  if (entry_size != 2 && entry_size != 4) throw Error("module list entries are 2 or 4 bytes");
  // The file type tells a reader the entry size, so it is derived here and not left to the caller.
  // An entry for 'R' with SubClass 3 and DeviceId 5 becomes 00 52 in the short form and 00 52 03
  // 05 in the long one.
  header.FileType = entry_size == 2 ? kFileTypeD2 : kFileTypeD3;
  Bytes content;
  for (const ModuleListEntry& e : entries) {
    content.push_back(0x00);
    content.push_back(static_cast<uint8_t>(e.ClassLetter));
    if (entry_size == 4) {
      content.push_back(e.SubClass);
      content.push_back(e.DeviceId);
    }
  }
  return MakeFile(header, content);
}

Bytes BuildNvDefaults(Header header, uint32_t release, std::span<const uint8_t> area) {
  header.SetImageType(kImageNvDefaults);
  header.SetRelease(release);
  return MakeFile(header, area);
}

Bytes BuildPluginFile(Header header, uint32_t system_id, std::span<const uint8_t> api_image,
                      const Key& current_key) {
  header.FileType = kFileTypeOrdinary;
  header.SetImageType(kImagePlugin);
  header.SystemId = system_id;
  Bytes file = MakeFile(header, api_image);
  // Sealing comes last because the MAC and the checksum depend on the finished header and content.
  Seal(file, current_key);
  return file;
}

// The same system_id goes into the API image and the header, so the two can't disagree.
Bytes BuildPlugin(Header header, uint32_t system_id, const Key& current_key) {
  return BuildPluginFile(std::move(header), system_id, BuildApiImage(system_id), current_key);
}

}  // namespace omf
