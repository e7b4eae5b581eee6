// DES (FIPS 46) and the two ways files are protected with it: the CBC-MAC
// of a file image and the decrypting reader of ".ENC" files.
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

// Key store: CurrentKey and key 2 start as key 1 of the build settings.
void InitKeyStore(KeyStore& keys);
void LoadCurrentKey(Run& run, const uint8_t* bytes, uint32_t count);

// The file MAC: CBC over the image with MacField counted as eight fill
// bytes and the last byte as zero, zero-padded, full 64-bit result.
// `PrepareMacBlock` turns the n image bytes at position h of an image of
// length length into the block that the MAC chains.
void PrepareMacBlock(uint8_t* block, uint32_t h, uint32_t n, uint32_t length);
// The MAC of an image held in a buffer, with `key` (for tools and tests).
void ComputeImageMac(DesEngine& des, const uint8_t* key, const uint8_t* image, uint32_t length,
                     uint8_t* mac);

// 1 when the MAC stored in the image at `image` (physical memory) matches.
// Selects the MAC key as the header's AuthType and KeySelector say.
int VerifyImageMac(Run& run, uint32_t image, const uint8_t* header);

// Decrypts the next bytes of an open ".ENC" file; returns the count
// delivered.
int32_t DecryptRead(Run& run, machine::FileHandle file, uint8_t* dest, uint16_t count);
