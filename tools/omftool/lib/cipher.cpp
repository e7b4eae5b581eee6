#include "lib/cipher.h"

#include <algorithm>
#include <memory>
#include <string>

#include "update/des.h"

namespace omf {
namespace {

constexpr size_t kBlock = 8;

void RequireBlock(std::span<const uint8_t> data, const char* what) {
  if (data.size() < kBlock) {
    throw Error(std::string("cannot ") + what + " " + std::to_string(data.size()) +
                " bytes: at least one block of 8 is needed");
  }
}

std::unique_ptr<DesEngine> Engine(const Key& key, int direction) {
  auto des = std::make_unique<DesEngine>();
  DesSetKey(*des, key.data(), direction);
  return des;
}

}  // namespace

Bytes Encrypt(std::span<const uint8_t> plain, const Key& key) {
  RequireBlock(plain, "encrypt");
  const auto des = Engine(key, kDesEncrypt);
  Bytes out(plain.size());
  const size_t full = plain.size() / kBlock * kBlock;
  for (size_t i = 0; i < full; i += kBlock) DesCryptBlock(*des, &plain[i], &out[i]);
  const size_t n = plain.size() - full;
  if (n > 0) {
    // E = DES(P[m-1]) is already at the last full block; the second-last
    // ciphertext block becomes DES(P[m] + the last 8-n bytes of E) and the
    // file ends with the first n bytes of E.
    uint8_t e[kBlock];
    std::copy_n(&out[full - kBlock], kBlock, e);
    uint8_t b[kBlock];
    std::copy_n(&plain[full], n, b);
    std::copy(e + n, e + kBlock, b + n);
    DesCryptBlock(*des, b, &out[full - kBlock]);
    std::copy_n(e, n, &out[full]);
  }
  return out;
}

Bytes Decrypt(std::span<const uint8_t> stored, const Key& key) {
  RequireBlock(stored, "decrypt");
  const auto des = Engine(key, kDesDecrypt);
  Bytes out(stored.size());
  const size_t full = stored.size() / kBlock * kBlock;
  for (size_t i = 0; i < full; i += kBlock) DesCryptBlock(*des, &stored[i], &out[i]);
  const size_t n = stored.size() - full;
  if (n > 0) {
    // The last full block decrypted to P[m] followed by the stolen bytes of E.
    uint8_t v[kBlock];
    std::copy_n(&out[full - kBlock], kBlock, v);
    uint8_t b[kBlock];
    std::copy_n(&stored[full], n, b);
    std::copy(v + n, v + kBlock, b + n);
    DesCryptBlock(*des, b, &out[full - kBlock]);
    std::copy_n(v, n, &out[full]);
  }
  return out;
}

bool UtilityCanDecrypt(size_t length) {
  const size_t tail = length % 4096;
  return length >= kBlock && !(tail >= 1 && tail < kBlock);
}

}  // namespace omf
