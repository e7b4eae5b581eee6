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

// ECB over the full blocks, then ciphertext stealing for a final partial
// block. The step is its own inverse in form: the last full block's result
// is split between the second-last block (with the n bytes of the tail) and
// the file's last n bytes, for encryption and decryption alike.
Bytes CryptWithStealing(std::span<const uint8_t> in, const Key& key, int direction) {
  const auto des = Engine(key, direction);
  Bytes out(in.size());
  const size_t full = in.size() / kBlock * kBlock;
  for (size_t i = 0; i < full; i += kBlock) DesCryptBlock(*des, &in[i], &out[i]);
  const size_t n = in.size() - full;
  if (n > 0) {
    uint8_t last[kBlock];
    std::copy_n(&out[full - kBlock], kBlock, last);
    uint8_t b[kBlock];
    std::copy_n(&in[full], n, b);
    std::copy(last + n, last + kBlock, b + n);
    DesCryptBlock(*des, b, &out[full - kBlock]);
    std::copy_n(last, n, &out[full]);
  }
  return out;
}

}  // namespace

Bytes Encrypt(std::span<const uint8_t> plain, const Key& key) {
  RequireBlock(plain, "encrypt");
  return CryptWithStealing(plain, key, kDesEncrypt);
}

Bytes Decrypt(std::span<const uint8_t> stored, const Key& key) {
  RequireBlock(stored, "decrypt");
  return CryptWithStealing(stored, key, kDesDecrypt);
}

bool UtilityCanDecrypt(size_t length) {
  const size_t tail = length % 4096;
  return length >= kBlock && !(tail >= 1 && tail < kBlock);
}

}  // namespace omf
