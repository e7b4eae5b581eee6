// Sparse 4 GB physical memory: a flat table of 4 KB pages, allocated on
// first write. Reads of unwritten RAM give 0; accesses at or beyond the RAM
// size read 0xFF and writes there are lost. The ROM area below 1 MB and the
// BIOS shadow are ordinary pages that the firmware fills at start.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vpc {

class PhysicalMemory {
 public:
  static constexpr uint32_t kPageBits = 12;
  static constexpr uint32_t kPageSize = 1u << kPageBits;

  explicit PhysicalMemory(uint64_t ram_bytes);

  uint64_t ram_bytes() const { return ram_bytes_; }

  uint8_t Read8(uint32_t addr) const {
    const uint8_t* page = pages_[addr >> kPageBits].get();
    if (page) return page[addr & (kPageSize - 1)];
    return addr < ram_bytes_ ? 0x00 : 0xFF;
  }
  void Write8(uint32_t addr, uint8_t value) {
    if (addr >= ram_bytes_ && !IsRomArea(addr)) return;
    PageFor(addr)[addr & (kPageSize - 1)] = value;
  }
  // Firmware use: bytes that are there whatever the RAM size (ROM, video).
  void Load(uint32_t addr, const uint8_t* bytes, size_t count);
  void ReadBlock(uint32_t addr, uint8_t* out, size_t count) const;
  void WriteBlock(uint32_t addr, const uint8_t* bytes, size_t count);

 private:
  static bool IsRomArea(uint32_t addr) { return addr >= 0xA0000 && addr < 0x100000; }
  uint8_t* PageFor(uint32_t addr);

  uint64_t ram_bytes_;
  std::vector<std::unique_ptr<uint8_t[]>> pages_;  // 1M entries
};

}  // namespace vpc
