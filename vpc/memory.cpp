#include "vpc/memory.h"

namespace vpc {

PhysicalMemory::PhysicalMemory(uint64_t ram_bytes)
    : ram_bytes_(ram_bytes), pages_(size_t{1} << (32 - kPageBits)) {}

uint8_t* PhysicalMemory::PageFor(uint32_t addr) {
  auto& page = pages_[addr >> kPageBits];
  if (!page) {
    page = std::make_unique<uint8_t[]>(kPageSize);  // zeroed
    ++allocated_;
  }
  return page.get();
}

void PhysicalMemory::Load(uint32_t addr, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = addr + static_cast<uint32_t>(i);
    PageFor(a)[a & kPageMask] = bytes[i];
  }
}

void PhysicalMemory::ReadBlock(uint32_t addr, uint8_t* out, size_t count) const {
  for (size_t i = 0; i < count; ++i) out[i] = Read8(addr + static_cast<uint32_t>(i));
}

void PhysicalMemory::WriteBlock(uint32_t addr, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) Write8(addr + static_cast<uint32_t>(i), bytes[i]);
}

}  // namespace vpc
