// DES (FIPS 46), the run's key store and the CBC-MAC of a file image held in
// a buffer. Nothing here touches the machine: omftool links the same code.
// The MAC over extended memory and the reader of ".ENC" files are in
// file_protection.h.
#pragma once

#include <cstdint>

#include "update/des_state.h"

inline constexpr int kDesEncrypt = 0;
inline constexpr int kDesDecrypt = 1;

// The block cipher. The first DesSetKey builds the engine's tables.
void DesSetKey(DesEngine& des, const uint8_t* key, int direction);
void DesCryptBlock(const DesEngine& des, const uint8_t* input, uint8_t* output);
// ECB over `blocks` blocks; input and output may be the same buffer.
void DesCryptBlocks(const DesEngine& des, const uint8_t* input, uint8_t* output, uint32_t blocks);

// The key check value of key ceremonies: the first 3 bytes of the
// encryption of a zero block, which tells keys apart without giving them
// away. The tools show it; the utility itself has no use for it.
inline constexpr uint32_t kKeyCheckValueSize = 3;
inline void DesKeyCheckValue(DesEngine& des, const uint8_t* key, uint8_t* check) {
  const uint8_t zero[8] = {};
  uint8_t block[8];
  DesSetKey(des, key, kDesEncrypt);
  DesCryptBlock(des, zero, block);
  for (uint32_t i = 0; i < kKeyCheckValueSize; ++i) check[i] = block[i];
}

// Key store: CurrentKey and key 2 start as key 1 of the build settings.
void InitKeyStore(KeyStore& keys);
// The first `count` (at most 8) bytes of CurrentKey from `bytes`.
void LoadCurrentKey(KeyStore& keys, const uint8_t* bytes, uint32_t count);

// The file MAC: CBC over the image with MacField counted as eight fill
// bytes and the last byte as zero, zero-padded, full 64-bit result.
// `PrepareMacBlock` turns the n image bytes at position h of an image of
// length length into the block that the MAC chains.
void PrepareMacBlock(uint8_t* block, uint32_t h, uint32_t n, uint32_t length);
// CBC in the engine's own form: the previous cipher block kept as its
// halves after IP and E. IP(P ^ C) = IP(P) ^ IP(C) and IP(C) is the last
// round's output, so a chained block goes from round to round without the
// permutations at both ends on the chain's path; only the result leaves.
struct DesChain {
  uint64_t Left = 0;
  uint64_t Right = 0;
};
// Encrypts `block` ^ the previous cipher block into the chain.
void DesChainBlock(const DesEngine& des, DesChain& chain, const uint8_t* block);
// The last cipher block, as bytes.
void DesChainOutput(const DesChain& chain, uint8_t* output);

// The CBC chain of the MAC over an image of `length` bytes, into `v`:
// `read_block(h, n, block)` puts the n image bytes at position h into block,
// `block_done(h)` hears the position reached after each block. The schedule
// must be set for encryption.
template <typename ReadBlock, typename BlockDone>
void ChainImageMac(const DesEngine& des, uint32_t length, uint8_t* v, ReadBlock read_block,
                   BlockDone block_done) {
  DesChain chain;
  uint8_t block[8];
  for (uint32_t h = 0; h < length;) {
    const uint32_t n = length - h < 8 ? length - h : 8;
    read_block(h, n, block);
    PrepareMacBlock(block, h, n, length);
    DesChainBlock(des, chain, block);
    h += n;
    block_done(h);
  }
  DesChainOutput(chain, v);
}

// The MAC of an image held in a buffer, with `key` (for tools and tests).
void ComputeImageMac(DesEngine& des, const uint8_t* key, const uint8_t* image, uint32_t length,
                     uint8_t* mac);
