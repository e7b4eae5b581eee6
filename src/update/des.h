// DES (FIPS 46) and the two ways files are protected with it: the CBC-MAC
// of a file image and the decrypting reader of ".ENC" files. The engine, the
// key store and the buffer form of the MAC (des.cpp) need no machine; the
// MAC over extended memory and the reader (file_protection.cpp) do.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "update/des_state.h"

struct Run;

inline constexpr int kDesEncrypt = 0;
inline constexpr int kDesDecrypt = 1;

// The block cipher. The first DesSetKey builds the engine's tables.
void DesSetKey(DesEngine& des, const uint8_t* key, int direction);
void DesCryptBlock(const DesEngine& des, const uint8_t* input, uint8_t* output);
// ECB over `blocks` blocks; input and output may be the same buffer.
void DesCryptBlocks(const DesEngine& des, const uint8_t* input, uint8_t* output, uint32_t blocks);

// Key store: CurrentKey and key 2 start as key 1 of the build settings.
void InitKeyStore(KeyStore& keys);
void LoadCurrentKey(Run& run, const uint8_t* bytes, uint32_t count);

// The file MAC: CBC over the image with MacField counted as eight fill
// bytes and the last byte as zero, zero-padded, full 64-bit result.
// `PrepareMacBlock` turns the n image bytes at position h of an image of
// length length into the block that the MAC chains.
void PrepareMacBlock(uint8_t* block, uint32_t h, uint32_t n, uint32_t length);
// The CBC chain of the MAC over an image of `length` bytes, into `v`:
// `read_byte(h)` gives image byte h, `block_done(h)` hears the position
// reached after each block. The schedule must be set for encryption.
template <typename ReadByte, typename BlockDone>
void ChainImageMac(const DesEngine& des, uint32_t length, uint8_t* v, ReadByte read_byte,
                   BlockDone block_done) {
  __builtin_memset(v, 0, 8);
  uint8_t block[8];
  for (uint32_t h = 0; h < length;) {
    const uint32_t n = length - h < 8 ? length - h : 8;
    for (uint32_t i = 0; i < n; ++i) block[i] = read_byte(h + i);
    PrepareMacBlock(block, h, n, length);
    for (int i = 0; i < 8; ++i) block[i] ^= v[i];
    DesCryptBlock(des, block, v);
    h += n;
    block_done(h);
  }
}

// The MAC of an image held in a buffer, with `key` (for tools and tests).
void ComputeImageMac(DesEngine& des, const uint8_t* key, const uint8_t* image, uint32_t length,
                     uint8_t* mac);

// 1 when the MAC stored in the image at `image` (physical memory) matches.
// First selects the MAC key as the image's AuthType and KeySelector say.
// `header` is the checked copy of the image's header (or null): an image
// whose FileSize differs from it, is shorter than a header or larger than a
// work area gives 0.
int VerifyImageMac(Run& run, uint32_t image, const uint8_t* header);

// Decrypts the next bytes of an open ".ENC" file (ECB, the final partial
// block by ciphertext stealing); returns the count delivered, which is less
// than `count` only at the end of the file. Requests are served in whole
// blocks (the callers ask for multiples of 8). A final partial block that a
// request meets before any full block cannot be stolen for (the block it
// needs went out with the previous request): it is not delivered, so the
// file comes up short and its length check fails. A read error ends the
// request like the end of the file. Bytes of `dest` past the result are
// undefined.
int32_t DecryptRead(Run& run, machine::FileHandle file, uint8_t* dest, uint16_t count);
