// The decrypting reader on arbitrary files: never writes past a request,
// never delivers more than the file holds, and in requests of 4096 agrees
// with omftool's decryption wherever the utility can read the file.
#include <cstdint>
#include <vector>

#include "fuzz_rig.h"
#include "lib/cipher.h"
#include "update/des.h"
#include "update/file_protection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;

  fuzz::Rig rig(fuzz::DefaultBoard());
  Run& run = rig.run();
  const machine::FileHandle h = rig.Open("FUZZ.ENC", data, size);
  if (h < 0) __builtin_trap();

  std::vector<uint8_t> got;
  for (size_t i = 0;; ++i) {
    const uint16_t count = fuzz::RequestSize(selector, i);
    std::vector<uint8_t> buf(count);
    const int32_t n = DecryptRead(run, h, buf.data(), count);
    if (n < 0 || n > count) __builtin_trap();
    got.insert(got.end(), buf.begin(), buf.begin() + n);
    if (got.size() > size) __builtin_trap();
    if (n < count) break;
  }
  run.M.DosClose(h);

  // Requests of 4096 from the start, as omftool judges what can be read.
  if ((selector & 0xCF) == 0 && omf::UtilityCanDecrypt(size)) {
    const omf::Key key = [&run] {
      omf::Key k{};
      for (int i = 0; i < 8; ++i) k[i] = run.Keys.CurrentKey[i];
      return k;
    }();
    if (omf::Decrypt(std::span<const uint8_t>(data, size), key) != got) __builtin_trap();
  }
  return 0;
}
