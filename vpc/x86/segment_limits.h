// The segment limits a real processor keeps and checks, and the emulated one
// (QEMU's code under Unicorn) does not: a shadow of the six descriptor
// caches, kept up to date instruction by instruction, and the segments an
// instruction's data accesses go through. For --x86-strict.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vpc::x86 {

// The segment registers in the processor's own numbering.
enum SegmentRegister : uint8_t { kEs, kCs, kSs, kDs, kFs, kGs, kSegmentRegisters };
const char* SegmentName(int reg);

struct SegmentCache {
  uint16_t selector = 0;
  uint32_t base = 0;
  uint32_t limit = 0xFFFF;
  // Whether [offset, offset + size) lies within the limit.
  bool Admits(uint32_t offset, uint32_t size) const {
    return size > 0 && offset <= limit && size - 1 <= limit - offset;
  }
};

// The segments through which one instruction may reach data: its memory
// operand's (the override, else DS, or SS for a BP or SP base), ES for the
// destination of a string instruction, SS for what it pushes or pops.
struct DataSegments {
  std::array<uint8_t, 3> reg{};
  int count = 0;
  void Add(uint8_t r) {
    for (int i = 0; i < count; ++i)
      if (reg[static_cast<size_t>(i)] == r) return;
    reg[static_cast<size_t>(count++)] = r;
  }
};
// `code` holds the instruction's bytes (15 at most are looked at).
DataSegments DataSegmentsOf(const std::array<uint8_t, 16>& code);

class SegmentShadow {
 public:
  // Reads 8 bytes of the descriptor table at a linear address.
  using ReadDescriptor = std::function<uint64_t(uint32_t linear)>;

  // Real mode as DOS starts a program: each base the selector * 16, each
  // limit 64 KB.
  explicit SegmentShadow(const std::array<uint16_t, kSegmentRegisters>& selectors);

  // Before each instruction: a selector that changed since the last one was
  // loaded by the instruction before. In real mode the base follows it and
  // the limit stays; in protected mode both come from the descriptor table
  // (`gdt_base`). Nothing else loads a segment register.
  void Catch(const std::array<uint16_t, kSegmentRegisters>& selectors, bool protected_mode,
             uint32_t gdt_base, const ReadDescriptor& read);

  const SegmentCache& operator[](int reg) const { return cache_[static_cast<size_t>(reg)]; }

  // A data access of `size` bytes at `linear` by an instruction that
  // reaches data through `segments`: nothing when one of them admits it,
  // else the breach, naming the first segment, its offset and its limit.
  std::optional<std::string> Check(const DataSegments& segments, uint32_t linear,
                                   uint32_t size) const;

 private:
  std::array<SegmentCache, kSegmentRegisters> cache_;
};

}  // namespace vpc::x86
