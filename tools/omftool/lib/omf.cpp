/*
 * Converts the 112-byte header between its named fields and its bytes, builds whole files around a
 * content, and seals them with a MAC and a checksum byte. A file is normally made by MakeFile,
 * which sets FileSize, and then passed to Seal, which picks the key from the header and leaves the
 * rest to SealWithKey. FileSize, AuthType and KeySelector must be final before sealing, since they
 * decide the bytes covered and the key. Any later change to the file calls for a new seal, or at
 * least a new SetChecksum where no MAC is used.
 */
#include "lib/omf.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "build_settings.h"
#include "update/des.h"

namespace omf {
namespace {

void PutText(uint8_t* dest, size_t width, const std::string& text, const char* field) {
  if (text.size() > width) {
    throw Error(std::string(field) + " holds " + std::to_string(text.size()) +
                " characters; at most " + std::to_string(width) + " fit");
  }
  std::memset(dest, ' ', width);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a field padded with blanks
  std::memcpy(dest, text.data(), text.size());
}

// Keeps padding blanks and zero bytes, so a decoded field encodes to the same bytes again.
std::string GetText(const uint8_t* src, size_t width) {
  return std::string(reinterpret_cast<const char*>(src), width);
}

void RequireHeader(std::span<const uint8_t> file, const char* what) {
  if (file.size() < kHeaderSize) {
    throw Error(std::string(what) + ": " + std::to_string(file.size()) +
                " bytes are too short for a header of 112 bytes");
  }
}

}  // namespace

Key Key1() {
  Key k;
  std::copy(std::begin(settings::kKey1), std::end(settings::kKey1), k.begin());
  return k;
}

Key Key3() {
  Key k;
  std::copy(std::begin(settings::kKey3), std::end(settings::kKey3), k.begin());
  return k;
}

Mac BlankMac() {
  Mac m;
  m.fill(settings::kBlankMacFill);
  return m;
}

// The eight bytes must agree: a mixture of fill bytes and zeros counts as a MAC.
bool IsBlankMac(std::span<const uint8_t, 8> mac) {
  const bool fill =
      std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == settings::kBlankMacFill; });
  const bool zero = std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
  return fill || zero;
}

void Header::SetImageType(uint8_t type) {
  ImageKind = static_cast<uint8_t>((ImageKind & 0xF0) | (type & 0x0F));
}

// Keeps the image type in the low half: ImageKind 0x35 with kind 2 becomes 0x25. Bits of `kind`
// above the low four are lost in the cast.
void Header::SetBiosKind(uint8_t kind) {
  ImageKind = static_cast<uint8_t>((ImageKind & 0x0F) | (kind << 4));
}

void Header::SetRestartKind(uint8_t kind) {
  RestartControl = static_cast<uint8_t>((RestartControl & 0x0F) | (kind << 4));
}

void Header::SetRelease(uint32_t release) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Guarantees that characters 0-7 exist before they are overwritten.
  if (IdText.size() < 16) IdText.resize(16, ' ');
  // The highest digit goes first: 0x1A2B3C4D is shifted by 28 for '1', by 24 for 'A', down to 0
  // for 'D'.
  for (int i = 0; i < 8; ++i) IdText[i] = kDigits[(release >> (28 - 4 * i)) & 0xF];
}

uint32_t Header::Release() const {
  uint32_t value = 0;
  for (size_t i = 0; i < 8; ++i) {
    const uint8_t c = i < IdText.size() ? static_cast<uint8_t>(IdText[i]) : ' ';
    // 'A' is 0x41, giving 1 + 9 = 10, and 'a' gives the same. A blank (0x20) counts as 0, so the
    // text "12" reads as 0x12000000. Other characters are not refused: 'G' gives 16, which carries
    // into the digit before it.
    value = value * 16 + (c & 0x0F) + (c > '9' ? 9 : 0);
  }
  return value;
}

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  std::array<uint8_t, kHeaderSize> b{};
  b[hdr::FileType] = h.FileType;
  StoreLe32(&b[hdr::FileSize], h.FileSize);
  PutText(&b[hdr::DateStamp], 16, h.DateStamp, "DateStamp");
  PutText(&b[hdr::IdText], 16, h.IdText, "IdText");
  b[hdr::OmfUpdateArea] = h.OmfUpdateArea;
  StoreLe16(&b[hdr::RangeStart], h.RangeStart);
  StoreLe16(&b[hdr::RangeEnd], h.RangeEnd);
  b[hdr::AuthType] = h.AuthType;
  b[hdr::KeySelector] = h.KeySelector;
  b[hdr::RestartControl] = h.RestartControl;
  b[hdr::ImageKind] = h.ImageKind;
  StoreLe32(&b[hdr::SystemId], h.SystemId);
  b[hdr::UpdateOptions] = h.UpdateOptions;
  PutText(&b[hdr::CompanionName], 8, h.CompanionName, "CompanionName");
  StoreLe16(&b[hdr::SectorMask], h.SectorMask);
  b[hdr::Reserved3D] = h.Reserved3D;
  // These 34 bytes run from 0x3E up to 0x60, the same range DecodeHeader reads back.
  std::copy(h.Reserved3E.begin(), h.Reserved3E.end(), b.data() + 0x3E);
  std::copy(h.MacField.begin(), h.MacField.end(), b.data() + hdr::MacField);
  std::copy(h.Reserved68.begin(), h.Reserved68.end(), b.data() + 0x68);
  return b;
}

// Reads the first 112 bytes only and checks neither FileSize nor the checksum, so damaged files
// can be decoded for display.
Header DecodeHeader(std::span<const uint8_t> bytes) {
  RequireHeader(bytes, "header");
  const uint8_t* b = bytes.data();
  Header h;
  h.FileType = b[hdr::FileType];
  h.FileSize = LoadLe32(b + hdr::FileSize);
  h.DateStamp = GetText(b + hdr::DateStamp, 16);
  h.IdText = GetText(b + hdr::IdText, 16);
  h.OmfUpdateArea = b[hdr::OmfUpdateArea];
  h.RangeStart = LoadLe16(b + hdr::RangeStart);
  h.RangeEnd = LoadLe16(b + hdr::RangeEnd);
  h.AuthType = b[hdr::AuthType];
  h.KeySelector = b[hdr::KeySelector];
  h.RestartControl = b[hdr::RestartControl];
  h.ImageKind = b[hdr::ImageKind];
  h.SystemId = LoadLe32(b + hdr::SystemId);
  h.UpdateOptions = b[hdr::UpdateOptions];
  h.CompanionName = GetText(b + hdr::CompanionName, 8);
  h.SectorMask = LoadLe16(b + hdr::SectorMask);
  h.Reserved3D = b[hdr::Reserved3D];
  std::copy(b + 0x3E, b + 0x60, h.Reserved3E.begin());
  std::copy(b + hdr::MacField, b + hdr::MacField + 8, h.MacField.begin());
  std::copy(b + 0x68, b + 0x70, h.Reserved68.begin());
  return h;
}

// The leading :: picks the global function; without it the name would refer to this overload's own
// namespace.
uint8_t ByteSum(std::span<const uint8_t> bytes) { return ::ByteSum(bytes.data(), bytes.size()); }

uint8_t LoadedByteSum(std::span<const uint8_t> file) {
  uint8_t s = ByteSum(file);
  if (!file.empty() && file[0] == kFileTypeC1) {
    // Exchanges the first byte's share of the sum modulo 256: a stored sum of 0x05 becomes 0x05 -
    // 0xC1 + 0xB2 = 0xF6.
    s = static_cast<uint8_t>(s - kFileTypeC1 + kFileTypeOrdinary);
  }
  return s;
}

Bytes MakeFile(const Header& header, std::span<const uint8_t> content) {
  // Added in 64 bits so that the limit test sees the true size. An empty content gives 112 + 0 + 1
  // = 113 bytes.
  const uint64_t size = uint64_t{kHeaderSize} + content.size() + 1;
  if (size > UINT32_MAX) throw Error("content too large for a 32-bit FileSize");
  Header h = header;
  h.FileSize = static_cast<uint32_t>(size);
  const auto head = EncodeHeader(h);
  Bytes file(size);
  std::memcpy(file.data(), head.data(), head.size());
  if (!content.empty()) std::memcpy(file.data() + kHeaderSize, content.data(), content.size());
  SetChecksum(file);
  return file;
}

void SetChecksum(Bytes& file) {
  if (file.empty()) throw Error("an empty file has no checksum byte");
  // The old checksum byte must not count in the sum its replacement is derived from.
  file.back() = 0;
  file.back() = SumComplement(LoadedByteSum(file));
}

Key MacKeyFor(std::span<const uint8_t> file, const Key& current_key) {
  RequireHeader(file, "file");
  // Only the low three bits of AuthType decide, so 0x09 is treated like 1. A KeySelector other
  // than 0 or 1 falls through to the current key.
  if ((file[hdr::AuthType] & 0x07) == 1) {
    if (file[hdr::KeySelector] == 0) return Key1();
    if (file[hdr::KeySelector] == 1) return Key3();
  }
  return current_key;
}

Mac ComputeMac(std::span<const uint8_t> file, const Key& mac_key) {
  RequireHeader(file, "file");
  const uint32_t length = FileSizeOf(file.data());
  if (length > file.size()) {
    throw Error("FileSize " + std::to_string(length) + " is larger than the file (" +
                std::to_string(file.size()) + " bytes)");
  }
  // The work is done on a copy, so the exchanged first byte never reaches the caller's file. Bytes
  // beyond FileSize are left out of the MAC.
  Bytes image(file.begin(), file.begin() + length);
  if (!image.empty() && image[0] == kFileTypeC1) image[0] = kFileTypeOrdinary;
  auto des = std::make_unique<DesEngine>();
  Mac mac{};
  ComputeImageMac(*des, mac_key.data(), image.data(), length, mac.data());
  return mac;
}

void SealWithKey(Bytes& file, const Key& mac_key) {
  RequireHeader(file, "file");
  if (FileSizeOf(file.data()) != file.size()) {
    throw Error("FileSize " + std::to_string(FileSizeOf(file.data())) +
                " does not match the file's " + std::to_string(file.size()) + " bytes");
  }
  // The old MAC is replaced by fill bytes before the new one is computed, and the checksum comes
  // last because writing the MAC changes the byte sum. Sealing twice with the same key gives the
  // same file.
  const Mac blank = BlankMac();
  std::copy(blank.begin(), blank.end(), file.begin() + hdr::MacField);
  const Mac mac = ComputeMac(file, mac_key);
  std::copy(mac.begin(), mac.end(), file.begin() + hdr::MacField);
  SetChecksum(file);
}

void Seal(Bytes& file, const Key& current_key) { SealWithKey(file, MacKeyFor(file, current_key)); }

std::string KeyCheckValue(const Key& key) {
  auto des = std::make_unique<DesEngine>();
  uint8_t check[kKeyCheckValueSize];
  DesKeyCheckValue(*des, key.data(), check);
  char text[2 * kKeyCheckValueSize + 1];
  for (size_t i = 0; i < kKeyCheckValueSize; ++i) {
    // Each call writes two digits and a terminating zero; the next call overwrites that zero, and
    // the last one ends the text.
    std::snprintf(text + 2 * i, 3, "%02X", check[i]);
  }
  return text;
}

Key ParseKey(const std::string& hex) {
  std::string digits = hex;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  // Checked before the conversion, because std::stoul would also take blanks and signs. A leading
  // "0x" is not counted in the 16 digits.
  if (digits.size() != 16 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
      })) {
    throw Error("a key is 16 hexadecimal digits, not '" + hex + "'");
  }
  Key k;
  for (size_t i = 0; i < 8; ++i) {
    // The first pair of digits becomes byte 0 of the key.
    k[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  }
  return k;
}

// Bytes beyond the text keep their value: "abc" sets bytes 0-2 to 0x41, 0x42, 0x43 and leaves
// bytes 3-7, and an empty text returns the key unchanged.
Key ApplyKeyText(Key key, const std::string& text) {
  if (text.size() > 8) throw Error("a key text holds at most 8 characters");
  for (size_t i = 0; i < text.size(); ++i) {
    key[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  return key;
}

}  // namespace omf
