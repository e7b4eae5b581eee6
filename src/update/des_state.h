// State of the DES engine, the key store and the decrypting reader.
#pragma once

#include <cstdint>

#include "machine/far_table.h"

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
  // Pair p, 12 input bits i of two S-boxes at 4096 p + i -> 8 output bits.
  machine::FarTable<uint8_t, size_t{4} * 4096, struct DesSboxPairTag> SboxPair;
  // Pair p, its output byte v at 256 p + v -> P then E.
  machine::FarTable<uint64_t, size_t{4} * 256, struct DesPeTableTag> PeTable;
  uint64_t RoundKeys[16] = {};  // the 48-bit round keys
};

// The decrypting reader's working blocks.
struct DecryptReader {
  uint8_t Chaining[8] = {};  // the block decrypted last
  uint8_t Block[8] = {};
  uint8_t Output[16] = {};
};
