// Builders for each kind of file the utility reads, and the content records
// they carry. Each builder takes a Header for everything the caller chooses,
// sets only what makes the file of its kind (noted per builder), FileSize and
// the checksum byte, and returns the plain file. None of them seals except
// the plug-in builder; call Seal afterwards, and Pack or Encrypt for a stored
// form. Fixtures that must break a kind's rules start from MakeFile instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/module_area.h"
#include "lib/omf.h"

namespace omf {

// BIOS image from raw flash content: FileSize = content + 113, the release in
// IdText characters 0-7.
Bytes BuildBios(Header header, uint32_t release, std::span<const uint8_t> flash);

// One CMOS entry: new byte = (old AND Mask) OR Value; Index 0xFF is empty.
struct CmosRecord {
  uint8_t Index = 0xFF;
  uint8_t Zero = 0xFF;
  uint8_t Mask = 0xFF;
  uint8_t Value = 0xFF;
};
using CmosRecords = std::array<CmosRecord, 128>;

// The records an archive of this CMOS RAM holds: indices 0-15 empty, every
// other index replaced by its value.
CmosRecords CmosArchiveRecords(std::span<const uint8_t, 128> cmos);
// The header the utility's CMOS archive writes.
Header CmosArchiveHeader(uint32_t bios_release, uint32_t system_id);
// CMOS configuration file, 625 bytes: OmfUpdateArea gains 0x10.
Bytes BuildCmos(Header header, const CmosRecords& records);

// NVRAM configuration file: OmfUpdateArea gains 0x40; the content is the
// NVRAM data set as the API takes it.
Bytes BuildNvram(Header header, std::span<const uint8_t> nvram);

// Range file: OmfUpdateArea gains 0x20, RangeStart and RangeEnd are set and
// the content must hold (end - start, 16-bit) + 1 bytes.
Bytes BuildRange(Header header, uint16_t start, uint16_t end, std::span<const uint8_t> content);

// The 27-byte header of a firmware module and the MasBlock behind its data,
// with the utility's own layouts.
using ModuleHeader = ModuleFields;
using MasBlock = MasFields;

std::array<uint8_t, kModuleHeaderSize> EncodeModuleHeader(const ModuleHeader& module);
ModuleHeader DecodeModuleHeader(std::span<const uint8_t> bytes);
// Tag, length (10 unless the fields say otherwise), the four fields and a
// checksum byte that makes the block sum to zero.
Bytes EncodeMasBlock(const MasBlock& mas);

// The SystemId that names a module: version, compression, DeviceId, SubClass.
uint32_t ModuleSystemId(const ModuleHeader& module);
// Module update file: ImageType 5, IdText character 0 the class letter,
// SystemId from the module, DataLength = data size; content FileCompHeader,
// data and the MasBlock when one is given.
Bytes BuildModule(Header header, ModuleHeader module, std::span<const uint8_t> data,
                  const std::optional<MasBlock>& mas = std::nullopt);

struct ModuleListEntry {
  char ClassLetter = 'R';
  uint8_t SubClass = 0;  // 4-byte entries only
  uint8_t DeviceId = 0;  // 4-byte entries only
};
// Module list: 2-byte entries give FileType 0xD2, 4-byte entries 0xD3.
Bytes BuildModuleList(Header header, std::span<const ModuleListEntry> entries,
                      unsigned entry_size = 2);

// NV-defaults file: ImageType 0xD, the release in IdText characters 0-7.
Bytes BuildNvDefaults(Header header, uint32_t release, std::span<const uint8_t> area);

// Plug-in file around an API image: FileType 0xB2, ImageType 0xE, SystemId,
// always sealed (key chosen from the header, starting from current_key).
Bytes BuildPluginFile(Header header, uint32_t system_id, std::span<const uint8_t> api_image,
                      const Key& current_key = Key1());
// The plug-in file for a board, around the API image built for it.
Bytes BuildPlugin(Header header, uint32_t system_id, const Key& current_key = Key1());

}  // namespace omf
