#include "vpc/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vpc {

// Anonymous memory reads as zero (null entries) without being cleared:
// the host backs a part of the table only once it is written.
uint8_t** PhysicalMemory::MapTable() {
  void* table = ::mmap(nullptr, kPageCount * sizeof(uint8_t*), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (table == MAP_FAILED) throw std::runtime_error("no host memory for the page table");
  return static_cast<uint8_t**>(table);
}

PhysicalMemory::PhysicalMemory(uint64_t ram_bytes) : ram_bytes_(ram_bytes), pages_(MapTable()) {}

PhysicalMemory::~PhysicalMemory() { ::munmap(pages_, kPageCount * sizeof(uint8_t*)); }

void PhysicalMemory::Clear() {
  // Giving the table back to the host is cheaper than clearing the entries.
  uint8_t** const fresh = MapTable();
  ::munmap(pages_, kPageCount * sizeof(uint8_t*));
  pages_ = fresh;
  owned_.clear();
  if (contiguous_.bytes) ::munmap(contiguous_.bytes, contiguous_.size);
  contiguous_.bytes = nullptr;
  contiguous_.size = 0;
  allocated_ = 0;
}

uint8_t* PhysicalMemory::PageFor(uint32_t addr) {
  uint8_t*& page = pages_[addr >> kPageBits];
  if (!page) {
    owned_.push_back(std::make_unique<uint8_t[]>(kPageSize));  // zeroed
    page = owned_.back().get();
    ++allocated_;
  }
  return page;
}

PhysicalMemory::HostBlock::~HostBlock() {
  if (bytes) ::munmap(bytes, size);
}

uint8_t* PhysicalMemory::BackRamContiguously() {
  if (contiguous_.bytes) return contiguous_.bytes;
  const size_t size = static_cast<size_t>(ram_bytes_);
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) throw std::runtime_error("no host memory for the RAM");
  contiguous_.bytes = static_cast<uint8_t*>(block);
  contiguous_.size = size;
  for (size_t page = 0; page < size / kPageSize; ++page) {
    uint8_t* const host = contiguous_.bytes + page * kPageSize;
    if (pages_[page]) std::memcpy(host, pages_[page], kPageSize);
    pages_[page] = host;
  }
  return contiguous_.bytes;
}

uint8_t* PhysicalMemory::HostPage(uint32_t addr) const { return pages_[addr >> kPageBits]; }

void PhysicalMemory::Load(uint32_t addr, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t a = addr + static_cast<uint32_t>(i);
    PageFor(a)[a & kPageMask] = bytes[i];
  }
}

// A page at a time (the API moves whole flash images): a present page is
// one copy, an absent one goes byte by byte to give 0 or 0xFF and to be
// allocated only where a write lands in RAM.
void PhysicalMemory::ReadBlock(uint32_t addr, uint8_t* out, size_t count) const {
  while (count > 0) {
    const size_t n = std::min<size_t>(count, kPageSize - (addr & kPageMask));
    if (const uint8_t* page = HostPage(addr)) {
      std::memcpy(out, page + (addr & kPageMask), n);
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = Read8(addr + static_cast<uint32_t>(i));
    }
    addr += static_cast<uint32_t>(n);
    out += n;
    count -= n;
  }
}

void PhysicalMemory::WriteBlock(uint32_t addr, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const size_t n = std::min<size_t>(count, kPageSize - (addr & kPageMask));
    if (Present(addr)) {
      std::memcpy(PageFor(addr) + (addr & kPageMask), bytes, n);
    }  // beyond RAM writes are lost, and a page does not straddle the RAM's end
    addr += static_cast<uint32_t>(n);
    bytes += n;
    count -= n;
  }
}

}  // namespace vpc
