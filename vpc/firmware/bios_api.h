// The board's BIOS Service API: the services behind the far call of
// ApiEntry, in the ROM form (an ApiHeader in segment F000) and in the
// plug-in form (an API image loaded by the utility into conventional
// memory). Request blocks are read from and written to physical memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "vpc/board_files.h"
#include "vpc/firmware/flash_chip.h"
#include "vpc/memory.h"

namespace vpc {

class Pc;

// Status byte (control block + 0xA) and error word (+ 0xB) of an answer.
namespace api_status {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kFailed = 0x01;
inline constexpr uint8_t kNotSupported = 0x86;
}  // namespace api_status

namespace api_error {
inline constexpr uint16_t kBadBlock = 0x0001;       // length word or request word wrong
inline constexpr uint16_t kBadRange = 0x0002;       // buffer too small, range outside the flash
inline constexpr uint16_t kBadParameter = 0x0003;   // function or sector bit not known
inline constexpr uint16_t kImageTooShort = 0x0004;  // the image does not hold the sector
inline constexpr uint16_t kAccessDenied = 0x0005;   // wrong OEM access value
inline constexpr uint16_t kDeviceError = 0x0006;    // the flash or the OEM area failed
// NVRAM requests report the codes 1-7 the utility has texts for.
inline constexpr uint16_t kNvramEnumNotFound = 1;
inline constexpr uint16_t kNvramTokenNotFound = 2;
inline constexpr uint16_t kNvramMediaNotAvailable = 4;
inline constexpr uint16_t kNvramBufferTooSmall = 5;
inline constexpr uint16_t kNvramBadHeader = 6;
inline constexpr uint16_t kNvramIncomplete = 7;
}  // namespace api_error

class BiosApi {
 public:
  // The ROM form: header (and code base) at this linear address.
  static constexpr uint32_t kRomHeaderAddress = 0xF0200;

  explicit BiosApi(Pc& pc);
  ~BiosApi();

  // Places the ApiHeader and the API's code in the ROM area as board.json
  // says (present, bad checksum, absent; flags).
  void InstallInRom();

  // The far call of ApiEntry with (input, output, control) physical
  // addresses. An entry that leads to no intact API is a processor fault.
  void FarCall(machine::FarPtr entry, uint32_t input, uint32_t output, uint32_t control);
  // The same call from an emulated processor, which tells whether it is in
  // flat real mode (real mode, a 4 GB limit where it can see one).
  void Serve(machine::FarPtr entry, bool flat_real_mode, uint32_t input, uint32_t output,
             uint32_t control);
  // Whether a call to `entry` reaches an intact API (ROM or plug-in).
  bool IsEntry(machine::FarPtr entry) const;

  // The entry of the ROM form (whether or not the board has one).
  static machine::FarPtr RomEntry();
  // The board's SystemId: BoardId with bits 16-19 cleared.
  uint32_t SystemId() const;

  FlashChip& chip() { return *chip_; }

 private:
  struct Request;

  bool IsRomEntry(machine::FarPtr entry) const;
  bool IsPluginEntry(machine::FarPtr entry) const;

  void Query(Request& r);
  void ReadFlashImage(Request& r);
  void ProgramFlashSector(Request& r);
  uint16_t SectorBytes(const PhysicalMemory& mem, uint32_t image, uint32_t length, int sector,
                       std::vector<uint8_t>& bytes) const;
  void NoteSectorProgrammed(const PhysicalMemory& mem, uint32_t image, int sector);
  void GetSectorMask(Request& r);
  void Nvram(Request& r);
  void OemData(Request& r);

  std::vector<uint8_t> FlashImageHeader(uint32_t file_size) const;
  bool ServicePresent(uint32_t tag) const;
  uint32_t ServiceSize(uint32_t tag) const;
  void Finish(Request& r, uint8_t status, uint16_t error);
  bool PersistFlash(const std::vector<uint8_t>& content, uint32_t offset, uint32_t size,
                    std::string& error);

  Pc& pc_;
  // flash.bin's sectors as the chip programs them, for the whole run.
  std::unique_ptr<FlashSectorWriter> flash_writer_;
  std::vector<uint8_t> rom_image_;
  std::vector<uint8_t> plugin_image_;
  std::unique_ptr<FlashChip> emulated_;
  std::unique_ptr<FlashChip> chip_;
  int sectors_programmed_ = 0;  // of this run, for power_off_after_programming
  // The update being programmed: its image, release, the sectors it names
  // and those done so far.
  struct Update {
    uint32_t image = 0;
    uint32_t release = 0;
    uint16_t mask = 0;
    uint16_t done = 0;
  };
  Update update_;
};

}  // namespace vpc
