// flash.journal from anywhere: a complete journal or nothing, never a crash,
// and what decodes encodes back to the same bytes.
#include <cstdint>
#include <vector>

#include "vpc/board_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const auto entry = vpc::DecodeFlashJournal(bytes);
  if (entry && vpc::EncodeFlashJournal(*entry) != bytes) __builtin_trap();
  return 0;
}
