// Archiving an arbitrary NVRAM image as the API could deliver it: it is
// written only when its FileSize fits the bytes delivered, and then as
// exactly FileSize bytes that add up to zero, with the archive's time stamp
// and everything else as delivered.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "bapi/nvram.h"
#include "config_rig.h"
#include "formats/update_file.h"
#include "support/bytes.h"
#include "vpc/ending.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ConfigRig rig;
  Run& run = rig.run();
  for (size_t i = 0; i < size; ++i) {
    PhysWriteByte(run, run.WorkArea9M + static_cast<uint32_t>(i), data[i]);
  }
  for (uint32_t i = 0; i < 16; ++i)
    run.ConfigHeader[hdr::DateStamp + i] = static_cast<uint8_t>('0' + i);
  char name[] = "C1234_01.OMF";
  run.UpdateFileName = name;
  int result = -1;
  try {
    result = WriteNvramFile(run, static_cast<uint32_t>(size));
  } catch (const vpc::EndingSignal&) {
    __builtin_trap();  // the folder is writable: nothing ends the run
  }

  const std::filesystem::path path = rig.dir() / name;
  const bool written = std::filesystem::exists(path);
  if (result == 1 && !written) return 0;
  if (result != 0 || !written) __builtin_trap();
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (file.size() != LoadLe32(data + hdr::FileSize)) __builtin_trap();
  if (ByteSum(file.data(), file.size()) != 0) __builtin_trap();
  for (size_t i = 0; i + 1 < file.size(); ++i) {
    const bool stamp = i >= hdr::DateStamp && i < hdr::DateStamp + 16;
    if (file[i] != (stamp ? run.ConfigHeader[i] : data[i])) __builtin_trap();
  }
  return 0;
}
