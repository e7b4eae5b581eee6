#include "update/file_protection.h"

#include "core/console.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"
#include "support/bytes.h"
#include "update/des.h"

namespace {

constexpr uint32_t kMacProgressStep = 10240;

}  // namespace

int VerifyImageMac(Run& run, uint32_t image, const uint8_t* header) {
  const uint16_t auth = PhysReadWord(run, image + hdr::AuthType);
  if ((auth & 0x07) == 1) {
    const uint8_t selector = static_cast<uint8_t>(auth >> 8);
    if (selector == 0) __builtin_memcpy(run.Keys.CurrentKey, run.Keys.Key2, 8);
    if (selector == 1) __builtin_memcpy(run.Keys.CurrentKey, run.Keys.Key3, 8);
  }
  // The MAC must cover exactly the length that was checked and loaded; an
  // image shorter than its header has no MAC field, and none is longer than
  // a work area.
  const uint32_t length = PhysReadDword(run, image + hdr::FileSize);
  if (header != nullptr && FileSizeOf(header) != length) return 0;
  if (length < kHeaderSize || length > kWorkAreaCapacity) return 0;

  DesSetKey(run.Des, run.Keys.CurrentKey, kDesEncrypt);
  uint8_t* v = run.Decrypt.Chaining;
  uint32_t next_mark = kMacProgressStep;
  ChainImageMac(
      run.Des, length, v,
      [&run, image](uint32_t h, uint32_t n, uint8_t* block) {
        if (n == 8) {
          StoreLe32(block, PhysReadDword(run, image + h));
          StoreLe32(block + 4, PhysReadDword(run, image + h + 4));
          return;
        }
        for (uint32_t i = 0; i < n; ++i) block[i] = PhysReadByte(run, image + h + i);
      },
      [&run, &next_mark](uint32_t h) {
        if (h >= next_mark) {
          PrintMsg(run, ".");
          next_mark += kMacProgressStep;
        }
      });
  int match = 1;
  for (uint32_t i = 0; i < 8; ++i) {
    if (PhysReadByte(run, image + hdr::MacField + i) != v[i]) match = 0;
  }
  return match;
}

// --- Decrypting reader ----------------------------------------------------

namespace {

// Reads up to count bytes, going on after a short read so that only the end
// of the file or an error stops it; `failed` tells which.
uint32_t ReadRequest(Run& run, machine::FileHandle file, uint8_t* dest, uint16_t count,
                     bool& failed) {
  uint32_t got = 0;
  failed = false;
  while (got < count) {
    const int32_t n = run.M.DosRead(file, dest + got, static_cast<uint16_t>(count - got));
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  return got;
}

}  // namespace

// The request's ciphertext is read in one piece into `dest` and decrypted in
// place; bytes of `dest` past the returned count are left undefined.
int32_t DecryptRead(Run& run, machine::FileHandle file, uint8_t* dest, uint16_t count) {
  DecryptReader& st = run.Decrypt;
  DesSetKey(run.Des, run.Keys.CurrentKey, kDesDecrypt);
  bool failed = false;
  const uint32_t got = ReadRequest(run, file, dest, count, failed);
  const uint32_t full = got / 8;
  uint32_t tail = got % 8;
  if (tail != 0 && got == count) {
    // The count, not the file, cut this block: it starts the next request.
    run.M.DosSeek(file, -static_cast<int32_t>(tail), machine::SeekOrigin::kCurrent);
    tail = 0;
  }
  // Bytes after a read error are not the end of the file: nothing to steal.
  if (failed) tail = 0;

  DesCryptBlocks(run.Des, dest, dest, full);
  uint32_t d = full * 8;
  if (full > 0) __builtin_memcpy(st.Chaining, dest + d - 8, 8);
  if (tail == 0) return static_cast<int32_t>(d);
  // The final partial block steals from the last full block, which must
  // have been delivered by this request: otherwise it is gone, and the
  // partial block is dropped so that the file comes up short and the
  // caller's length check refuses it.
  if (full == 0) return 0;
  __builtin_memcpy(st.Block, dest + d, tail);
  __builtin_memcpy(st.Output + 8, st.Chaining, tail);
  __builtin_memcpy(st.Block + tail, st.Chaining + tail, 8 - tail);
  DesCryptBlock(run.Des, st.Block, st.Output);
  __builtin_memcpy(dest + d - 8, st.Output, 8 + tail);
  d += tail;
  return static_cast<int32_t>(d);
}
