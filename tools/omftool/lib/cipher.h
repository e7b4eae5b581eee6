// The encrypted stored form (".ENC" files): the plain file encrypted with DES
// in ECB mode from its first byte, a final partial block by ciphertext
// stealing, so that the file keeps its length.
#pragma once

#include <cstddef>
#include <span>

#include "lib/omf.h"

namespace omf {

// Both refuse data shorter than one block: there is nothing to steal from.
Bytes Encrypt(std::span<const uint8_t> plain, const Key& key = Key1());
Bytes Decrypt(std::span<const uint8_t> stored, const Key& key = Key1());

// Whether the utility can read an encrypted file of this length: it decrypts
// in requests of 4096 bytes and cannot steal for a final partial block that
// begins a request (length below 8, or 1 to 7 modulo 4096).
bool UtilityCanDecrypt(size_t length);

}  // namespace omf
