// A sealed ".ENC" BIOS update of 1 MB + 121 bytes for the default board,
// written into a folder of its own, and OpenSSL's DES doing only the
// decryption and the MAC of the same bytes: the cryptographic floor that
// the utility's load and main job are measured against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "vpc/board.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kUpdateFileSize = 0x100079;  // 1 MB + 121 bytes

struct EncryptedUpdate {
  explicit EncryptedUpdate(uint8_t restart_kind);
  ~EncryptedUpdate();
  EncryptedUpdate(const EncryptedUpdate&) = delete;
  EncryptedUpdate& operator=(const EncryptedUpdate&) = delete;

  std::filesystem::path dir;  // holds BIOS.ENC
  vpc::Board board = vpc::Board::FromConfig(vpc::BoardConfig{});
  Bytes plain;   // the sealed file
  Bytes stored;  // as BIOS.ENC holds it
};

// ECB with ciphertext stealing for the final partial block, then the
// CBC-MAC with the MAC field counted as fill bytes and the last byte as
// zero. Returns whether the MAC matches.
bool OpensslDecryptAndMac(const Bytes& stored, Bytes& plain, Bytes& scratch);
// The best of a few runs of OpensslDecryptAndMac, in seconds.
double OpensslFloorSeconds(const Bytes& stored);

}  // namespace bench
