// The update file format on the host: a header with every field by name,
// files built from a header and content, byte sums and the MAC seal.
//
// Every file the utility reads is built with this library, by omftool and by
// the tests alike. It uses the utility's own format constants and DES engine;
// nothing of either is copied here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/update_file.h"

namespace omf {

// Every refusal of the library (bad input, a file too short, a length that
// cannot be encrypted) is thrown as an Error with a message for people.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 8>;
using Mac = std::array<uint8_t, 8>;

// The keys of the build settings (key 2 holds key 1's value).
Key Key1();
Key Key3();

// Eight blank-MAC fill bytes: a file without MAC.
Mac BlankMac();
// Blank as the utility sees it: eight fill bytes or eight zero bytes.
bool IsBlankMac(std::span<const uint8_t, 8> mac);

// A fixed creation date, so that files built twice are identical.
inline constexpr char kDefaultDateStamp[] = "01/01/2000:00:00";

// The 112-byte UpdateFileHeader. Text fields hold their raw bytes; a shorter
// text is padded with blanks when encoded, a longer one is refused.
struct Header {
  uint8_t FileType = kFileTypeOrdinary;
  uint32_t FileSize = 0;                      // set by MakeFile
  std::string DateStamp = kDefaultDateStamp;  // 16 bytes
  std::string IdText;                         // 16 bytes
  uint8_t OmfUpdateArea = 0;
  uint16_t RangeStart = 0;
  uint16_t RangeEnd = 0;
  uint8_t AuthType = 0;
  uint8_t KeySelector = 0;
  uint8_t RestartControl = 0x11;  // cold reboot
  uint8_t ImageKind = 0;          // ImageType in bits 0-3, BiosKind in bits 4-7
  uint32_t SystemId = 0;
  uint8_t UpdateOptions = 0;
  std::string CompanionName;  // 8 bytes
  uint16_t SectorMask = 0;
  uint8_t Reserved3D = 0;
  std::array<uint8_t, 34> Reserved3E{};
  Mac MacField = BlankMac();
  std::array<uint8_t, 8> Reserved68{};

  uint8_t ImageType() const { return ImageKind & 0x0F; }
  uint8_t BiosKind() const { return ImageKind >> 4; }
  uint8_t RestartKind() const { return RestartControl >> 4; }
  void SetImageType(uint8_t type);
  void SetBiosKind(uint8_t kind);
  void SetRestartKind(uint8_t kind);
  // IdText characters 0-7 as 8 upper-case hexadecimal digits; the rest stays.
  void SetRelease(uint32_t release);
  // IdText characters 0-7 read with the utility's digit rule.
  uint32_t Release() const;
};

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& header);
// Needs at least 112 bytes.
Header DecodeHeader(std::span<const uint8_t> bytes);

// The sum of the bytes as stored.
uint8_t ByteSum(std::span<const uint8_t> bytes);
// The sum the loader takes: a first byte 0xC1 counts as 0xB2.
uint8_t LoadedByteSum(std::span<const uint8_t> file);

// Header + content + checksum byte; FileSize is set to the whole length and
// the checksum byte makes the loader's byte sum zero. The MAC field is taken
// from the header as it is (Seal writes a MAC).
Bytes MakeFile(const Header& header, std::span<const uint8_t> content);
// Rewrites the last byte so that the loader's byte sum is zero.
void SetChecksum(Bytes& file);

// The MAC key the utility chooses for a file: with AuthType 1, KeySelector 0
// gives key 2 (key 1's value) and 1 gives key 3; otherwise the current key.
Key MacKeyFor(std::span<const uint8_t> file, const Key& current_key = Key1());
// The MAC over the file's FileSize bytes as loaded (a first byte 0xC1 counts
// as 0xB2), with MacField counted as fill bytes and the last byte as zero.
Mac ComputeMac(std::span<const uint8_t> file, const Key& mac_key);
// The MAC first (it does not depend on the last byte), then the checksum byte.
// The file must hold exactly FileSize bytes.
void SealWithKey(Bytes& file, const Key& mac_key);
// Seals with the key the utility will check with, starting from current_key.
void Seal(Bytes& file, const Key& current_key = Key1());

// The key check value (DesKeyCheckValue) as 6 hexadecimal digits: how
// omftool, vpc and key ceremonies name a key without showing it.
std::string KeyCheckValue(const Key& key);

// Parses 16 hexadecimal digits into a key.
Key ParseKey(const std::string& hex);
// A /KEY( text: its characters, upper-cased, over the first bytes of `key`.
Key ApplyKeyText(Key key, const std::string& text);

}  // namespace omf
