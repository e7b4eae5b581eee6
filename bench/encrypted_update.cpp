/*
 * Builds a sealed and encrypted update in a temporary folder, with a microcode file beside it, and
 * measures how fast OpenSSL alone can decrypt and authenticate the same bytes. The constructor
 * works in a fixed order: content, header, seal, encryption, files; the destructor removes the
 * folder. OpensslDecryptAndMac undoes the encryption with one key schedule and then runs a CBC-MAC
 * over a padded copy of the plaintext. OpensslFloorSeconds repeats that and keeps the shortest
 * time.
 */
#include "encrypted_update.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "build_settings.h"
#include "formats/update_file.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/omf.h"
#include "vpc/default_microcode.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMacField = 0x60;

// Reads exactly 8 bytes of key. The schedule serves both directions, since each DES call names its
// own.
DES_key_schedule Schedule(const uint8_t* key) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  return ks;
}

}  // namespace

EncryptedUpdate::EncryptedUpdate(uint8_t restart_kind) {
  // Process id and restart kind are both in the name, so the cold and DOS fixtures of one process
  // do not delete each other's files.
  dir = fs::temp_directory_path() /
        ("romsmith-bench-" + std::to_string(::getpid()) + "-" + std::to_string(restart_kind));
  fs::create_directories(dir);
  // Header, content and one final byte add up to kUpdateFileSize.
  Bytes content(kUpdateFileSize - kHeaderSize - 1);
  // A fixed seed gives the same file, and so the same work, on each run.
  std::mt19937 rng(7);
  for (auto& b : content) b = static_cast<uint8_t>(0x80 | (rng() & 0x7F));
  // The job ends with the microcode step: the image carries the board's
  // patch area, and the diskette the board's own update for it.
  vpc::PlaceDefaultIntelPatchArea(board.config, content);
  omf::Header h;
  h.SetBiosKind(2);
  h.SetRestartKind(restart_kind);
  // Clears bits 16 to 19 of the board id: 0x12345678 becomes 0x12305678. A board without an id
  // counts as 0.
  h.SystemId = board.config.board_id.value_or(0) & ~0x000F0000u;
  h.SectorMask = 0xFFFF;
  h.AuthType = 1;
  h.IdText = "00000000";
  plain = omf::BuildBios(h, 0x41170A00, content);
  // Sealing changes plain in place, so it has to come before the encryption that makes stored.
  omf::Seal(plain);
  stored = omf::Encrypt(plain);
  std::ofstream(dir / "BIOS.ENC", std::ios::binary)
      .write(reinterpret_cast<const char*>(stored.data()),
             static_cast<std::streamsize>(stored.size()));
  const Bytes microcode = vpc::DefaultMicrocodeUpdate(board.config, vpc::kDefaultUpdateRevision);
  std::ofstream(dir / "P6_INTEL.BIN", std::ios::binary)
      .write(reinterpret_cast<const char*>(microcode.data()),
             static_cast<std::streamsize>(microcode.size()));
}

EncryptedUpdate::~EncryptedUpdate() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

bool OpensslDecryptAndMac(const Bytes& stored, Bytes& plain, Bytes& scratch) {
  DES_key_schedule ks = Schedule(settings::kKey1);
  const size_t n = stored.size();
  const size_t tail = n % 8;
  const size_t full = n / 8;
  plain.resize(n);
  auto decrypt = [&ks](const uint8_t* in, uint8_t* out) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<uint8_t*>(in)),
                    reinterpret_cast<DES_cblock*>(out), &ks, DES_DECRYPT);
  };
  // With a tail, the last whole block is left for the stealing step. For n = 1048697, full is
  // 131087 and tail is 1, so blocks 0 to 131085 are decrypted here.
  for (size_t i = 0; i + (tail ? 1 : 0) < full; ++i)
    decrypt(stored.data() + 8 * i, plain.data() + 8 * i);
  if (tail != 0) {
    // Needs full to be at least 1, so a file with a tail must hold 8 bytes or more.
    const size_t last = 8 * (full - 1);
    uint8_t v[8], b[8];
    // v starts with the tail's plaintext and ends with the ciphertext bytes stolen from the block
    // before. With tail 1, v[0] is the file's last byte, and v[1] to v[7] complete the final
    // stored byte to the block b.
    decrypt(stored.data() + last, v);
    std::memcpy(plain.data() + last + 8, v, tail);
    std::memcpy(b, stored.data() + last + 8, tail);
    std::memcpy(b + tail, v + tail, 8 - tail);
    decrypt(b, plain.data() + last);
  }

  // The MAC key of AuthType 1, KeySelector 0: key 2, which holds key 1.
  scratch.assign(plain.begin(), plain.end());
  std::fill(scratch.begin() + kMacField, scratch.begin() + kMacField + 8, settings::kBlankMacFill);
  scratch[n - 1] = 0;
  // Zero padding to whole blocks: 1048697 bytes become 1048704.
  scratch.resize((n + 7) / 8 * 8, 0);
  DES_key_schedule mac_ks = Schedule(settings::kKey1);
  DES_cblock iv = {};
  DES_ncbc_encrypt(scratch.data(), scratch.data(), static_cast<long>(scratch.size()), &mac_ks, &iv,
                   DES_ENCRYPT);
  // The last ciphertext block of the chain is the MAC. It is compared with the field in plain,
  // because scratch had that field overwritten.
  return std::memcmp(scratch.data() + scratch.size() - 8, plain.data() + kMacField, 8) == 0;
}

double OpensslFloorSeconds(const Bytes& stored) {
  Bytes plain, scratch;
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    OpensslDecryptAndMac(stored, plain, scratch);
    // The minimum is the run least disturbed by other load. It also drops the first pass, which
    // pays for allocating both buffers; later passes reuse them.
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace bench
