// The hardware of one board, as board.json describes it. Every knob has a
// default, so `{}` is a complete board (the embedded default board). The
// knobs, their JSON names (the field names below) and their defaults are
// listed in docs/vpc.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vpc {

enum class RecoverySwitch { kNormal, kSet, kNotReported };
enum class ApiHeaderState { kPresent, kBadChecksum, kAbsent };

struct IdentityBlock {
  uint8_t type = 1;                         // byte at offset 6
  std::string maker = " Norvale Kestrel ";  // text placed at offset 25
  bool bad_checksum = false;                // bytes do not sum to 0 (the scan passes it by)

  bool operator==(const IdentityBlock&) const = default;
};

struct ZiRavaLock {
  uint8_t version = 4;  // byte at offset 6
  uint8_t state = 0;    // byte at offset 7; version 4 and later: 0 = lock active

  bool operator==(const ZiRavaLock&) const = default;
};

// A ZI-Rava settings block ('M', 'K', 0xC9, 0x4D) placed in a newly created
// flash.bin.
struct ZiRavaSettings {
  uint32_t offset = 0;  // flash offset of the block
  uint8_t fill = 0x00;  // the 99 settings bytes

  bool operator==(const ZiRavaSettings&) const = default;
};

struct SectorFault {
  int sector = 0;
  uint8_t status = 1;
  uint16_t error = 0;

  bool operator==(const SectorFault&) const = default;
};

// Another diskette put into the drive right before the `open`th DOS open or
// create of a run (1 first): the DOS folder's `file` then holds the bytes of
// its `from`, as the new diskette's file under the same name (or is gone
// when there is no `from`). Both are plain 8.3 names.
struct DisketteChange {
  int open = 1;
  std::string file;
  std::string from;

  bool operator==(const DisketteChange&) const = default;
};

struct BoardConfig {
  // Identity reported by INT 15h AX = 0xFB05 / 0xFB06.
  std::optional<uint32_t> board_id = 0x01A21234u;  // nullopt: not reported
  RecoverySwitch recovery = RecoverySwitch::kNormal;
  std::optional<uint32_t> bios_release = 0x41160A00u;  // nullopt: not reported
  std::optional<uint32_t> release_limit;               // nullopt: CL != DL
  bool flash_protect = false;                          // CL bit 1 of 0xFB05
  bool int15_fails = false;                            // the 0xFB services answer "not supported"

  // Which reset mechanisms take effect (a board may ignore some of them).
  bool reset_cf9 = true;
  bool reset_pci = true;
  bool reset_kbc = true;

  // Processor.
  std::string cpu_vendor = "GenuineIntel";  // 12 characters
  uint32_t cpu_max_leaf = 2;
  uint32_t cpu_leaf1_eax = 0x00000683;
  uint8_t cpu_platform_id = 1;  // MSR 0x17 bits 50-52
  bool cpu_has_cpuid = true;
  bool v86_mode = false;  // a memory manager is loaded
  // An XMS driver (HIMEM.SYS) with this much extended memory handed out to
  // its clients; nullopt: no XMS driver.
  std::optional<uint32_t> xms_used_kb;

  // Memory.
  uint32_t ram_mb = 64;

  // ROM area 0xE0000-0xFFFFF.
  std::string bios_date = "12/21/26";  // at F000:FFF5
  std::optional<IdentityBlock> identity_block = IdentityBlock{};
  // CPU signatures of the MP configuration table's processor entries;
  // nullopt: no MP tables at all.
  std::optional<std::vector<uint32_t>> mp_processors = std::vector<uint32_t>{0x0683, 0x0683};
  // Positions in mp_processors whose entries the table marks disabled.
  std::vector<uint32_t> mp_disabled;
  std::optional<ZiRavaLock> zirava_lock;
  ApiHeaderState api_header = ApiHeaderState::kPresent;
  uint8_t api_flags = 0x01;

  // Flash and the services of the BIOS Service API.
  std::vector<uint32_t> sectors = std::vector<uint32_t>(16, 0x10000);  // sizes, at most 16
  bool api_nvram = true;
  bool api_oem_data = true;
  bool api_sector_mask = true;
  uint32_t nvram_size = 0x2000;
  uint32_t oem_size = 0x1000;
  // Only used when flash.bin is created.
  std::optional<ZiRavaSettings> flash_zirava_settings;

  // Faults.
  std::optional<SectorFault> sector_fail;
  std::optional<int> sector_silent;  // reports success and writes nothing
  std::optional<int> power_off_after_sector;
  std::optional<int> power_off_after_cmos_write;   // the nth write to CMOS RAM of a run, 1 first
  std::optional<int> power_off_after_programming;  // the nth sector programmed in a run, 1 first
  bool flash_read_fails = false;
  bool oem_data_fails = false;
  std::optional<uint8_t> nvram_error;  // error code 1-7 for every NVRAM request
  std::optional<DisketteChange> diskette_change;

  // DOS clock: nullopt uses the host's local time.
  std::optional<std::string> fixed_clock;  // "YYYY-MM-DDTHH:MM:SS"

  uint32_t FlashSize() const;
  uint32_t SectorOffset(int sector) const;

  bool operator==(const BoardConfig&) const = default;
};

// Parses board.json text. Unknown knobs, wrong types and impossible values
// are refused; the error names the field ("board.json: cpu_vendor: ...").
std::optional<BoardConfig> ParseBoardConfig(const std::string& json_text, std::string& error);
// Every knob, defaults included, as board.json text.
std::string BoardConfigToJson(const BoardConfig& config);

// The fixed clock text split into its fields; false when it is no valid
// "YYYY-MM-DDTHH:MM:SS" between 1980 and 2099.
struct ClockFields {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
bool ParseClockText(const std::string& text, ClockFields& out);

}  // namespace vpc
