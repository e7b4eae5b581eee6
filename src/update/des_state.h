// State of the DES engine, the key store and the decrypting reader.
#pragma once

#include <cstdint>

// The three keys of the run. CurrentKey is the working key of every DES
// operation; key 2 keeps key 1's value so that a file can ask for it after
// CurrentKey has changed.
struct KeyStore {
  uint8_t CurrentKey[8] = {};
  uint8_t Key2[8] = {};
  uint8_t Key3[8] = {};
};

// Table-driven DES: the S-box pair and P/E tables are built on the first key
// schedule of the run; the round keys are rebuilt by every operation.
// A 48-bit value in expanded form is two 24-bit words held side by side in
// 64 bits (the first in bits 0-23, the second in bits 32-55), so that one
// XOR or OR serves both words.
struct DesEngine {
  bool TablesBuilt = false;
  uint8_t SboxPair[4][4096] = {};  // 12 input bits of two S-boxes -> 8 output bits
  uint64_t PeTable[4][256] = {};   // S-box pair output byte -> P then E
  uint64_t RoundKeys[16] = {};     // the 48-bit round keys
};

// The decrypting reader's working blocks.
struct DecryptReader {
  uint8_t Chaining[8] = {};  // the block decrypted last
  uint8_t Block[8] = {};
  uint8_t Output[16] = {};
};
