// Sparse 4 GB physical memory: a flat table of 4 KB pages, allocated on
// first write. The table itself (a million entries) is anonymous host
// memory, so only the parts of it in use ever cost a host page. Reads of unwritten RAM give 0;
// accesses at or beyond the RAM size read 0xFF and writes there are lost. The ROM area below 1 MB
// and the BIOS shadow are ordinary pages that the firmware fills at start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vpc {

class PhysicalMemory {
 public:
  static constexpr uint32_t kPageBits = 12;
  static constexpr uint32_t kPageSize = 1u << kPageBits;
  static constexpr uint32_t kPageMask = kPageSize - 1;

  explicit PhysicalMemory(uint64_t ram_bytes);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  uint64_t ram_bytes() const { return ram_bytes_; }

  uint8_t Read8(uint32_t addr) const {
    const uint8_t* page = pages_[addr >> kPageBits];
    if (page) return page[addr & kPageMask];
    return Absent(addr);
  }
  void Write8(uint32_t addr, uint8_t value) {
    uint8_t* page = pages_[addr >> kPageBits];
    if (page) {
      page[addr & kPageMask] = value;
      return;
    }
    if (!Present(addr)) return;
    PageFor(addr)[addr & kPageMask] = value;
  }
  // Little-endian, any alignment; an access that crosses a page goes byte by
  // byte so that each byte meets its own page (or its absence).
  uint16_t Read16(uint32_t addr) const {
    const uint8_t* page = pages_[addr >> kPageBits];
    if (page && (addr & kPageMask) <= kPageSize - 2) {
      uint16_t v;
      std::memcpy(&v, page + (addr & kPageMask), 2);
      return v;
    }
    return static_cast<uint16_t>(Read8(addr) | (Read8(addr + 1) << 8));
  }
  uint32_t Read32(uint32_t addr) const {
    const uint8_t* page = pages_[addr >> kPageBits];
    if (page && (addr & kPageMask) <= kPageSize - 4) {
      uint32_t v;
      std::memcpy(&v, page + (addr & kPageMask), 4);
      return v;
    }
    return uint32_t{Read16(addr)} | (uint32_t{Read16(addr + 2)} << 16);
  }
  void Write16(uint32_t addr, uint16_t value) {
    uint8_t* page = pages_[addr >> kPageBits];
    if (page && (addr & kPageMask) <= kPageSize - 2) {
      std::memcpy(page + (addr & kPageMask), &value, 2);
      return;
    }
    Write8(addr, static_cast<uint8_t>(value));
    Write8(addr + 1, static_cast<uint8_t>(value >> 8));
  }
  void Write32(uint32_t addr, uint32_t value) {
    uint8_t* page = pages_[addr >> kPageBits];
    if (page && (addr & kPageMask) <= kPageSize - 4) {
      std::memcpy(page + (addr & kPageMask), &value, 4);
      return;
    }
    Write16(addr, static_cast<uint16_t>(value));
    Write16(addr + 2, static_cast<uint16_t>(value >> 16));
  }

  // Whether an address is backed at all: installed RAM or the area below
  // 1 MB that is always there (video buffer, ROM, shadow).
  bool Present(uint32_t addr) const { return addr < ram_bytes_ || IsRomArea(addr); }

  // The host bytes of the page holding `addr`, or null while it is absent.
  uint8_t* HostPage(uint32_t addr) const;

  // Firmware use: bytes that are there whatever the RAM size (ROM, video).
  void Load(uint32_t addr, const uint8_t* bytes, size_t count);
  void ReadBlock(uint32_t addr, uint8_t* out, size_t count) const;
  void WriteBlock(uint32_t addr, const uint8_t* bytes, size_t count);

  // Pages allocated so far (sparseness check).
  size_t allocated_pages() const { return allocated_; }

  // Every page absent again, as the memory was built.
  void Clear();

  // Backs all of RAM with one block of host memory, keeping what was
  // written, so that an emulated processor can map it directly. Pages of
  // the block are taken from the host only when first touched.
  uint8_t* BackRamContiguously();

 private:
  static bool IsRomArea(uint32_t addr) { return addr >= 0xA0000 && addr < 0x100000; }
  uint8_t Absent(uint32_t addr) const { return Present(addr) ? 0x00 : 0xFF; }
  uint8_t* PageFor(uint32_t addr);

  struct HostBlock {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    ~HostBlock();
  };

  static constexpr size_t kPageCount = size_t{1} << (32 - kPageBits);
  static uint8_t** MapTable();

  uint64_t ram_bytes_;
  uint8_t** pages_;  // kPageCount entries, null until backed
  std::vector<std::unique_ptr<uint8_t[]>> owned_;
  HostBlock contiguous_;
  size_t allocated_ = 0;
};

}  // namespace vpc
