#include "vpc/firmware/bios_api.h"

#include <algorithm>
#include <cstdio>

#include "build_settings.h"
#include "formats/api_image.h"
#include "formats/update_file.h"
#include "support/bytes.h"
#include "vpc/board.h"
#include "vpc/cpu.h"
#include "vpc/pc.h"

namespace vpc {

namespace {

// The API's protocol (service tags, the request word, the block layouts) is
// written out here a second time on purpose, independently of the utility's
// bapi/api.h: the two sides of the interface check each other.
constexpr uint32_t Tag(char a, char b) {
  // The first letter lands in the lowest byte, so the letters stand in reading order in memory:
  // Tag('S', 'B') is 0x4DC94253, stored as 53 42 C9 4D.
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (0xC9u << 16) | (0x4Du << 24);
}
constexpr uint32_t kTagQuery = Tag('S', 'B');
constexpr uint32_t kTagReadFlash = Tag('A', 'F');
constexpr uint32_t kTagProgramSector = Tag('U', 'F');
constexpr uint32_t kTagSectorMask = Tag('I', 'F');
constexpr uint32_t kTagNvram = Tag('V', 'N');
constexpr uint32_t kTagOemData = Tag('D', 'O');

// Expected in the first word of the control block. The handlers compare it themselves, each with
// its own error code; Query answers without looking at it.
constexpr uint16_t kRequestWord = 0x0400;
constexpr uint8_t kNvramAllTokens = 0xFF;

std::string TagText(uint32_t tag) {
  const char a = static_cast<char>(tag), b = static_cast<char>(tag >> 8);
  // Both the upper half and the two letters must fit; otherwise the log shows the whole number, so
  // an odd tag can't put control characters into the event log. 0x4DC94253 gives "SB", 0x00004253
  // gives "0x00004253".
  if ((tag >> 16) == 0x4DC9 && a >= 0x20 && a < 0x7F && b >= 0x20 && b < 0x7F)
    return std::string{a, b};
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", tag);
  return text;
}

// The result is a byte, so the sum is taken modulo 256. An image with a correct checksum byte sums
// to 0.
uint8_t SumOf(const std::vector<uint8_t>& v, size_t n) { return ByteSum(v.data(), n); }

// [addr, addr + count) without wrapping round the address space.
bool RangeFits(uint32_t addr, uint64_t count) { return uint64_t{addr} + count <= 0x100000000ull; }

// The release in IdText characters 0-7, when they are 8 hexadecimal digits.
std::optional<uint32_t> ReleaseOf(const uint8_t* id_text) {
  // Eight digits of 4 bits fill the 32-bit value exactly, so the shift loses nothing. A blank or
  // other character anywhere among the eight means there is no release, not a shorter one.
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = static_cast<char>(id_text[i]);
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else
      return std::nullopt;
    value = (value << 4) | d;
  }
  return value;
}

}  // namespace

// One call: the three blocks and what the log says of it.
struct BiosApi::Request {
  // The order of the first members matters: Serve fills them by position. tag and param are copies
  // taken when the call starts, while the accessors below go to memory each time, so a field that
  // Finish or a Set call has overwritten no longer reads as the caller left it.
  PhysicalMemory& mem;
  uint32_t in, out, ctl;
  uint32_t tag, param;
  nlohmann::json fields = nlohmann::json::object();

  uint8_t Ctl8(uint32_t o) const { return mem.Read8(ctl + o); }
  uint16_t Ctl16(uint32_t o) const { return mem.Read16(ctl + o); }
  uint16_t In16(uint32_t o) const { return mem.Read16(in + o); }
  uint32_t In32(uint32_t o) const { return mem.Read32(in + o); }
  uint16_t Out16(uint32_t o) const { return mem.Read16(out + o); }
  uint32_t Out32(uint32_t o) const { return mem.Read32(out + o); }
  void SetOut16(uint32_t o, uint16_t v) { mem.Write16(out + o, v); }
  void SetOut32(uint32_t o, uint32_t v) { mem.Write32(out + o, v); }
};

// emulated_ must exist before chip_, which is built on a reference to it. The callback captures
// `this`, so flash writes come back to PersistFlash of this same object.
BiosApi::BiosApi(Pc& pc) : pc_(pc) {
  Board& board = pc_.board();
  emulated_ = std::make_unique<EmulatedFlash>(
      board.flash, FlashGeometry{board.config.sectors},
      [this](const std::vector<uint8_t>& content, uint32_t offset, uint32_t size,
             std::string& error) { return PersistFlash(content, offset, size, error); });
  chip_ = std::make_unique<FaultyFlash>(
      *emulated_, FlashFaults{board.config.sector_fail, board.config.sector_silent});
  // A reference copy for IsPluginEntry to compare memory with. It is built for address 0, where
  // the ROM image gets its real address, because a program may load it at a place not known here.
  plugin_image_.resize(kApiImageSize);
  BuildApiImage(plugin_image_.data(), SystemId(), kApiFlagRecoveryUse, 0);
}

BiosApi::~BiosApi() = default;

// Bits 16-19 are cleared, so 0x12345678 becomes 0x12305678; a board without an id gives 0. The API
// images and the image headers both take the id from here, which keeps them equal.
uint32_t BiosApi::SystemId() const { return pc_.board().config.board_id.value_or(0) & 0xFFF0FFFFu; }

machine::FarPtr BiosApi::RomEntry() {
  return machine::FarPtr{static_cast<uint16_t>(kRomHeaderAddress >> 4), kApiImageEntry};
}

// rom_image_ keeps what was put into memory, for IsRomEntry to compare with later. With an absent
// header it stays empty and memory is left as it was.
void BiosApi::InstallInRom() {
  const BoardConfig& config = pc_.board().config;
  rom_image_.clear();
  if (config.api_header == ApiHeaderState::kAbsent) return;
  rom_image_.resize(kApiImageSize);
  BuildApiImage(rom_image_.data(), SystemId(), config.api_flags, kRomHeaderAddress);
  // Adding 1 to the last header byte puts the header's byte sum off by one whatever the byte was,
  // as 0xFF wraps to 0. It has to follow BuildApiImage, which writes the header.
  if (config.api_header == ApiHeaderState::kBadChecksum) ++rom_image_[kApiImageHeaderLength - 1];
  pc_.memory().Load(kRomHeaderAddress, rom_image_.data(), rom_image_.size());
}

// Linear addresses are compared, so another segment and offset pair for the same byte is accepted
// too. The memory is read back at each call: once a program has overwritten part of the image, the
// entry no longer counts. A header with a bad checksum is refused even though its image is in
// memory.
bool BiosApi::IsRomEntry(machine::FarPtr entry) const {
  if (pc_.board().config.api_header != ApiHeaderState::kPresent) return false;
  if (entry.Linear() != RomEntry().Linear()) return false;
  std::vector<uint8_t> now(rom_image_.size());
  pc_.memory().ReadBlock(kRomHeaderAddress, now.data(), now.size());
  return now == rom_image_;
}

bool BiosApi::IsPluginEntry(machine::FarPtr entry) const {
  const uint32_t linear = entry.Linear();
  // Without this test the subtraction would wrap to a huge start address. The image may begin at
  // any byte, as it is found by counting back from the entry point and comparing all its bytes.
  if (linear < kApiImageEntry) return false;
  const uint32_t start = linear - kApiImageEntry;
  if (start + plugin_image_.size() > 0xA0000) return false;  // conventional memory only
  std::vector<uint8_t> now(plugin_image_.size());
  pc_.memory().ReadBlock(start, now.data(), now.size());
  return now == plugin_image_;
}

void BiosApi::FarCall(machine::FarPtr entry, uint32_t input, uint32_t output, uint32_t control) {
  // The API addresses its blocks with 32-bit offsets through the caller's
  // flat real mode.
  const Cpu& cpu = pc_.cpu();
  // Flat real mode is recognized by protected mode being off while the ES limit still covers 4 GB.
  // Serve takes the answer as a flag and so does not ask the processor itself.
  Serve(entry, !cpu.protected_mode() && cpu.es_limit() == 0xFFFFFFFFu, input, output, control);
}

bool BiosApi::IsEntry(machine::FarPtr entry) const {
  return IsRomEntry(entry) || IsPluginEntry(entry);
}

void BiosApi::Serve(machine::FarPtr entry, bool flat_real_mode, uint32_t input, uint32_t output,
                    uint32_t control) {
  // A service costs no virtual time, so a signal is looked at here: between
  // sectors, before the next one is begun.
  pc_.CheckInterrupt();
  char where[16];
  std::snprintf(where, sizeof where, "%04X:%04X", entry.seg, entry.off);
  if (!IsEntry(entry))
    pc_.Fault(std::string("far call to ") + where + " reaches no BIOS Service API");
  if (!flat_real_mode || !pc_.a20_enabled())
    pc_.Fault(std::string("BIOS Service API at ") + where + " called outside flat real mode");

  PhysicalMemory& mem = pc_.memory();
  Request r{mem, input, output, control, mem.Read32(control + 2), mem.Read32(control + 6)};
  r.fields["tag"] = TagText(r.tag);
  switch (r.tag) {
    case kTagQuery: Query(r); break;
    case kTagReadFlash: ReadFlashImage(r); break;
    case kTagProgramSector: ProgramFlashSector(r); break;
    case kTagSectorMask: GetSectorMask(r); break;
    case kTagNvram: Nvram(r); break;
    case kTagOemData: OemData(r); break;
    default:
      r.fields["function"] = r.param;
      Finish(r, api_status::kNotSupported, 0);
      break;
  }
}

// The error word is written even when it is 0, so an old error does not survive in a reused
// control block; the log gets it only when it is not 0. Status and error take bytes 0xA to 0xC,
// where Nvram and OemData find part of their input, so those must be read before this call.
void BiosApi::Finish(Request& r, uint8_t status, uint16_t error) {
  r.mem.Write8(r.ctl + 0xA, status);
  r.mem.Write16(r.ctl + 0xB, error);
  r.fields["status"] = status;
  if (error != 0) r.fields["error"] = error;
  pc_.log().Add("api", pc_.clock().now_us(), r.fields);
}

// Query reports from this and the optional services refuse by it, so what is announced and what is
// served can't drift apart.
bool BiosApi::ServicePresent(uint32_t tag) const {
  const BoardConfig& c = pc_.board().config;
  switch (tag) {
    case kTagQuery:
    case kTagReadFlash:
    case kTagProgramSector: return true;
    case kTagSectorMask: return c.api_sector_mask;
    case kTagNvram: return c.api_nvram;
    case kTagOemData: return c.api_oem_data;
    default: return false;
  }
}

// The buffer size a caller needs. Flash and NVRAM travel as images and need kImageOverhead more
// for the header and the checksum byte; the OEM area travels bare. Query itself is present with
// size 0.
uint32_t BiosApi::ServiceSize(uint32_t tag) const {
  const Board& b = pc_.board();
  switch (tag) {
    case kTagReadFlash:
    case kTagProgramSector: return static_cast<uint32_t>(b.flash.size()) + kImageOverhead;
    case kTagSectorMask: return static_cast<uint32_t>(b.flash.size());
    case kTagNvram: return static_cast<uint32_t>(b.nvram.size()) + kImageOverhead;
    case kTagOemData: return static_cast<uint32_t>(b.oem.size());
    default: return 0;
  }
}

// Here the parameter is the tag being asked about, not a function number, so the log records
// function 0 and the tag as the service.
void BiosApi::Query(Request& r) {
  r.fields["function"] = 0;
  r.fields["service"] = TagText(r.param);
  const bool present = ServicePresent(r.param);
  r.SetOut32(2, present ? ServiceSize(r.param) : 0);
  Finish(r, present ? api_status::kOk : api_status::kNotSupported, 0);
}

// The flash in update file form: the header of an image of the installed
// BIOS, the content and the checksum byte.
std::vector<uint8_t> BiosApi::FlashImageHeader(uint32_t file_size) const {
  // Fields not set below stay 0, among them OmfUpdateArea, which marks a whole image and not a
  // range. The checksum byte is left to the caller, as it depends on the content and on later
  // changes to the header; Nvram changes two fields.
  const Board& b = pc_.board();
  std::vector<uint8_t> h(kHeaderSize, 0);
  h[hdr::FileType] = kFileTypeOrdinary;
  StoreLe32(&h[hdr::FileSize], file_size);
  // Cut or padded to exactly 8 characters, so that with the time the stamp is 16 bytes and can't
  // run into the next field, whatever length the configured date has.
  std::string date = b.config.bios_date.substr(0, 8);
  date.resize(8, ' ');
  date += "00:00:00";
  std::copy(date.begin(), date.end(), h.begin() + hdr::DateStamp);
  char id[17];
  // Eight hexadecimal digits and eight blanks, the form ReleaseOf reads back; the 17th byte is the
  // terminator and is not copied. A board without a release gives "00000000".
  std::snprintf(id, sizeof id, "%08X        ", b.config.bios_release.value_or(0));
  std::copy(id, id + 16, h.begin() + hdr::IdText);
  h[hdr::RestartControl] = (kRestartCold << 4) | 1;
  // A BIOS image (type 0) of the kind its release names (bits 8-10).
  h[hdr::ImageKind] = static_cast<uint8_t>(((b.config.bios_release.value_or(0) >> 8) & 0x7) << 4);
  // Release 0x00000312 has 3 in bits 8-10, so the line above stores 0x30.
  StoreLe32(&h[hdr::SystemId], SystemId());
  for (int i = 0; i < 8; ++i) h[hdr::CompanionName + i] = ' ';
  const int sectors = chip_->geometry().count();
  // One bit for each sector, 8 sectors giving 0x00FF. The field has 16 bits, so a larger chip gets
  // them all set, which also keeps the shift within its range.
  StoreLe16(&h[hdr::SectorMask],
            static_cast<uint16_t>(sectors >= 16 ? 0xFFFF : (1u << sectors) - 1));
  return h;
}

// The checks come before the first write, so a refused call leaves the caller's buffer untouched.
// The configured read failure is tested last: a malformed request gets its own error even on a
// board whose flash can't be read.
void BiosApi::ReadFlashImage(Request& r) {
  r.fields["function"] = r.param;
  if (r.Ctl16(0) != kRequestWord || r.Out16(0) != 0x10)
    return Finish(r, api_status::kFailed, api_error::kBadBlock);
  if (r.param != 0) return Finish(r, api_status::kFailed, api_error::kBadParameter);
  const std::vector<uint8_t>& flash = chip_->content();
  const uint32_t size = static_cast<uint32_t>(flash.size()) + kImageOverhead;
  const uint32_t buffer = r.Out32(4);
  const uint32_t count = r.Out32(8);
  if (count < size || !RangeFits(buffer, size))
    return Finish(r, api_status::kFailed, api_error::kBadRange);
  if (pc_.board().config.flash_read_fails)
    return Finish(r, api_status::kFailed, api_error::kDeviceError);

  std::vector<uint8_t> header = FlashImageHeader(size);
  // The two sums are added and cut to a byte again, which equals the sum over header and content
  // in one piece: 0xF0 and 0x25 give 0x15, and the last byte 0xEB brings the total to 0.
  const uint8_t sum =
      static_cast<uint8_t>(SumOf(header, header.size()) + SumOf(flash, flash.size()));
  r.mem.WriteBlock(buffer, header.data(), header.size());
  r.mem.WriteBlock(buffer + kHeaderSize, flash.data(), flash.size());
  r.mem.Write8(buffer + size - 1, SumComplement(sum));
  Finish(r, api_status::kOk, 0);
}

void BiosApi::ProgramFlashSector(Request& r) {
  r.fields["function"] = r.param;
  if (r.Ctl16(0) != kRequestWord || r.In16(0) != 0x10)
    return Finish(r, api_status::kFailed, api_error::kBadBlock);
  const FlashGeometry& g = chip_->geometry();
  // Exactly one bit, naming a sector of this chip.
  if (r.param == 0 || (r.param & (r.param - 1)) != 0)
    return Finish(r, api_status::kFailed, api_error::kBadParameter);
  const int sector = __builtin_ctz(r.param);
  if (sector >= g.count()) return Finish(r, api_status::kFailed, api_error::kBadParameter);
  r.fields["sector"] = sector;

  const uint32_t image = r.In32(4);
  const uint32_t length = r.In32(8);
  if (length < kImageOverhead || !RangeFits(image, length))
    return Finish(r, api_status::kFailed, api_error::kImageTooShort);
  std::vector<uint8_t> bytes;
  if (const uint16_t error = SectorBytes(r.mem, image, length, sector, bytes); error != 0)
    return Finish(r, api_status::kFailed, error);
  const SectorOutcome outcome = chip_->ProgramSector(sector, bytes.data());
  if (!outcome.host_error.empty()) pc_.Fault("flash.bin: " + outcome.host_error);

  pc_.log().Add("sector", pc_.clock().now_us(), {{"number", sector}, {"status", outcome.status}});
  // A sector that kept its old bytes leaves the board's BIOS the old one.
  if (outcome.ok() && pc_.board().config.sector_silent != sector)
    NoteSectorProgrammed(r.mem, image, sector);
  Finish(r, outcome.status, outcome.error);
  const BoardConfig& config = pc_.board().config;
  ++sectors_programmed_;
  if (config.power_off_after_sector == sector)
    pc_.End(EndingKind::kPowerOffWait, 0, "power lost after sector " + std::to_string(sector));
  if (config.power_off_after_programming == sectors_programmed_)
    pc_.End(EndingKind::kPowerOffWait, 0,
            "power lost after sector " + std::to_string(sector) + " (programming " +
                std::to_string(sectors_programmed_) + ")");
}

// What the sector holds after programming. A whole image gives the sector
// from its own offset; a range image (OmfUpdateArea 0x20) gives bytes
// RangeStart to RangeEnd of the one sector its SectorMask names, and the
// rest of that sector keeps what it holds.
uint16_t BiosApi::SectorBytes(const PhysicalMemory& mem, uint32_t image, uint32_t length,
                              int sector, std::vector<uint8_t>& bytes) const {
  // Returns 0 or the API error; bytes is a full sector on success, since ProgramSector gets no
  // length. The caller must have checked the sector number, the least length and the address
  // range.
  const FlashGeometry& g = chip_->geometry();
  const uint32_t at = g.offset(sector);
  const uint32_t n = g.sector_size(sector);
  const uint32_t content = length - kImageOverhead;
  if ((mem.Read8(image + hdr::OmfUpdateArea) & kAreaRange) == 0) {
    // A sector of 0x2000 bytes at 0x4000 needs at least 0x6000 bytes of content. The sum is made
    // in 64 bits so that it can't wrap.
    if (uint64_t{at} + n > content) return api_error::kImageTooShort;
    bytes.resize(n);
    mem.ReadBlock(image + kHeaderSize + at, bytes.data(), n);
    return 0;
  }
  if (mem.Read16(image + hdr::SectorMask) != 1u << sector) return api_error::kBadParameter;
  const uint32_t start = mem.Read16(image + hdr::RangeStart);
  const uint32_t end = mem.Read16(image + hdr::RangeEnd);
  // RangeEnd is inclusive: 0x100 to 0x1FF needs exactly 0x100 bytes of content. The order is
  // tested first, as end - start would wrap otherwise.
  if (end < start || content != end - start + 1) return api_error::kImageTooShort;
  if (end >= n) return api_error::kBadRange;
  const std::vector<uint8_t>& flash = chip_->content();
  // The present sector is copied first and the range laid over it. In the other order the old
  // bytes would cover the new ones.
  bytes.assign(flash.begin() + at, flash.begin() + at + n);
  mem.ReadBlock(image + kHeaderSize, bytes.data() + start, content);
  return 0;
}

// The board reports an image's release once every sector its SectorMask
// names has been programmed from it: a failure or a power loss half way
// leaves the old release, as the flash no longer holds that BIOS whole.
void BiosApi::NoteSectorProgrammed(const PhysicalMemory& mem, uint32_t image, int sector) {
  uint8_t id_text[8];
  mem.ReadBlock(image + hdr::IdText, id_text, sizeof id_text);
  const std::optional<uint32_t> release = ReleaseOf(id_text);
  const uint16_t mask = mem.Read16(image + hdr::SectorMask);
  if (!release) return;
  // Progress counts for one image, known by its address, release and mask together. When one of
  // them differs the count starts again, so sectors from two images are never added up to one
  // complete BIOS.
  if (update_.image != image || update_.release != *release || update_.mask != mask)
    update_ = Update{image, *release, mask, 0};
  // With mask 0x0007, programming sectors 0, 1 and 2 takes done through 1, 3 and 7, and the
  // release changes at 7. The order does not matter, and repeating a sector changes nothing.
  update_.done = static_cast<uint16_t>(update_.done | (1u << sector));
  if ((update_.done & mask) == mask) pc_.board().SetInstalledRelease(*release);
}

void BiosApi::GetSectorMask(Request& r) {
  r.fields["function"] = r.param;
  if (!ServicePresent(kTagSectorMask)) return Finish(r, api_status::kNotSupported, 0);
  // Cleared before the checks, so a refused request shows an empty mask and not what the output
  // block held before. An absent service leaves the block alone.
  r.SetOut16(2, 0);
  if (r.Ctl16(0) != kRequestWord || r.In16(0) != 0x0A)
    return Finish(r, api_status::kFailed, api_error::kBadBlock);
  const uint32_t offset = r.In32(2);
  const uint32_t length = r.In32(6);
  const FlashGeometry& g = chip_->geometry();
  if (length == 0 || uint64_t{offset} + length > g.size())
    return Finish(r, api_status::kFailed, api_error::kBadRange);
  uint16_t mask = 0;
  for (int s = 0; s < g.count() && s < 16; ++s) {
    const uint64_t lo = g.offset(s), hi = lo + g.sector_size(s);
    // Both ranges exclude their end, so touching is not overlapping. With first sectors of 0x4000
    // bytes, offset 0x3FFF and length 2 reach into both and give 0x0003. The loop stops at 16
    // sectors, the width of the answer.
    if (offset < hi && uint64_t{offset} + length > lo)
      mask = static_cast<uint16_t>(mask | (1u << s));
  }
  r.SetOut16(2, mask);
  Finish(r, api_status::kOk, 0);
}

void BiosApi::Nvram(Request& r) {
  using namespace api_error;
  r.fields["function"] = r.param;
  Board& b = pc_.board();
  if (!ServicePresent(kTagNvram)) return Finish(r, api_status::kNotSupported, 0);
  // The configured error comes before the checks of the request, so such a board answers even a
  // malformed call with it.
  if (b.config.nvram_error) return Finish(r, api_status::kFailed, *b.config.nvram_error);
  if (r.Ctl16(0) != kRequestWord) return Finish(r, api_status::kFailed, kNvramEnumNotFound);
  // This byte and the next are input here and receive the status and the error in Finish. A caller
  // using the block again has to set them anew.
  if (r.Ctl8(0xA) != kNvramAllTokens) return Finish(r, api_status::kFailed, kNvramTokenNotFound);
  if (r.Ctl8(0xB) != 0) return Finish(r, api_status::kFailed, kNvramMediaNotAvailable);
  const uint32_t size = static_cast<uint32_t>(b.nvram.size()) + kImageOverhead;

  switch (r.param) {
    case 1: {  // NvramRead: the data set as an NVRAM configuration image
      const uint32_t buffer = r.Out32(4);
      if (r.Out16(0) != 0x10 || r.Out32(8) < size || !RangeFits(buffer, size))
        return Finish(r, api_status::kFailed, kNvramBufferTooSmall);
      std::vector<uint8_t> image = FlashImageHeader(size);
      image[hdr::OmfUpdateArea] = kAreaNvram;
      StoreLe16(&image[hdr::SectorMask], 0);
      image.resize(size);
      std::copy(b.nvram.begin(), b.nvram.end(), image.begin() + kHeaderSize);
      // Summed last, after the area and mask were changed and the data copied in; the final byte
      // itself is left out of the sum.
      image[size - 1] = SumComplement(SumOf(image, size - 1));
      r.mem.WriteBlock(buffer, image.data(), image.size());
      return Finish(r, api_status::kOk, 0);
    }
    case 2: {  // NvramWrite: an NVRAM configuration image
      const uint32_t buffer = r.In32(4);
      const uint32_t count = r.In32(8);
      // The upper limit of 16 MB holds down the allocation below, whose size comes from the
      // program.
      if (r.In16(0) != 0x0C || count < kImageOverhead || !RangeFits(buffer, count) ||
          count > 0x1000000)
        return Finish(r, api_status::kFailed, kNvramBadHeader);
      std::vector<uint8_t> image(count);
      r.mem.ReadBlock(buffer, image.data(), count);
      if (FileSizeOf(image.data()) != count || image[hdr::OmfUpdateArea] != kAreaNvram ||
          SumOf(image, count) != 0)
        return Finish(r, api_status::kFailed, kNvramBadHeader);
      // Separate from the checks above: an image that is sound in itself but of another size is
      // reported as incomplete. Equal sizes also make the copy below fill the data set exactly,
      // without running past its end.
      if (count != size) return Finish(r, api_status::kFailed, kNvramIncomplete);
      std::copy(image.begin() + kHeaderSize, image.end() - 1, b.nvram.begin());
      pc_.log().Add("nvram-write", pc_.clock().now_us(), {{"size", b.nvram.size()}});
      return Finish(r, api_status::kOk, 0);
    }
    case 8: {  // NvramChecksum: the data set's own sum is kept by the board
      uint16_t sum = 0;
      for (uint8_t v : b.nvram) sum = static_cast<uint16_t>(sum + v);
      r.SetOut16(2, sum);
      return Finish(r, api_status::kOk, 0);
    }
    default: return Finish(r, api_status::kFailed, kNvramEnumNotFound);
  }
}

void BiosApi::OemData(Request& r) {
  using namespace api_error;
  r.fields["function"] = r.param;
  Board& b = pc_.board();
  if (!ServicePresent(kTagOemData)) return Finish(r, api_status::kNotSupported, 0);
  uint8_t access[4];
  // Finish writes over the first three of these four bytes, so they are copied before anything is
  // answered and the caller must put them back before the next call. They are required for the
  // information function too.
  r.mem.ReadBlock(r.ctl + 0xA, access, sizeof access);
  if (r.Ctl16(0) != kRequestWord) return Finish(r, api_status::kFailed, kBadBlock);
  if (!std::equal(access, access + 4, settings::kOemAccessValue))
    return Finish(r, api_status::kFailed, kAccessDenied);
  const uint32_t area = static_cast<uint32_t>(b.oem.size());

  switch (r.param) {
    case 0:  // OemDataInfo: scratch size, area size
      r.SetOut32(2, area);
      r.SetOut32(6, area);
      return Finish(r, api_status::kOk, 0);
    case 1: {  // OemDataSave: the area into the output buffer
      if (b.config.oem_data_fails) return Finish(r, api_status::kFailed, kDeviceError);
      const uint32_t buffer = r.Out32(4);
      if (r.Out16(0) != 0x10) return Finish(r, api_status::kFailed, kBadBlock);
      if (r.Out32(8) < area || !RangeFits(buffer, area))
        return Finish(r, api_status::kFailed, kBadRange);
      r.mem.WriteBlock(buffer, b.oem.data(), area);
      pc_.log().Add("oem-save", pc_.clock().now_us(), {{"size", area}});
      return Finish(r, api_status::kOk, 0);
    }
    case 2: {  // OemDataRestore: the area from the input buffer, scratch in the output buffer
      if (b.config.oem_data_fails) return Finish(r, api_status::kFailed, kDeviceError);
      const uint32_t source = r.In32(4);
      const uint32_t scratch = r.Out32(4);
      if (r.In16(0) != 0x10 || r.Out16(0) != 0x10) return Finish(r, api_status::kFailed, kBadBlock);
      if (r.In32(8) < area || r.Out32(8) < area || !RangeFits(source, area) ||
          !RangeFits(scratch, area))
        return Finish(r, api_status::kFailed, kBadRange);
      // Read before the scratch buffer is written: if the two buffers overlap, the old area would
      // otherwise overwrite the data to be restored.
      std::vector<uint8_t> incoming(area);
      r.mem.ReadBlock(source, incoming.data(), area);
      // The sector holding the area is read into the scratch buffer first.
      r.mem.WriteBlock(scratch, b.oem.data(), area);
      b.oem = std::move(incoming);
      pc_.log().Add("oem-restore", pc_.clock().now_us(), {{"size", area}});
      return Finish(r, api_status::kOk, 0);
    }
    default: return Finish(r, api_status::kFailed, kBadParameter);
  }
}

bool BiosApi::PersistFlash(const std::vector<uint8_t>& content, uint32_t offset, uint32_t size,
                           std::string& error) {
  Board& b = pc_.board();
  if (b.folder.empty()) return true;
  const std::string flash_bin = b.folder + "/flash.bin";
  // Only a flash.bin known to hold the rest of the content takes a sector.
  if (!b.on_disk.valid || b.on_disk.flash.size() != content.size()) {
    // No journal may outlive a flash.bin written whole: it would be
    // replayed onto it.
    if (flash_writer_) flash_writer_->Close();
    if (!WriteFileDurably(flash_bin, content, error)) return false;
    b.on_disk.flash = content;
    return true;
  }
  if (!flash_writer_) flash_writer_ = std::make_unique<FlashSectorWriter>(b.folder);
  if (!flash_writer_->Write(content, offset, size, error)) return false;
  std::copy(content.begin() + offset, content.begin() + offset + size,
            b.on_disk.flash.begin() + offset);
  return true;
}

}  // namespace vpc
