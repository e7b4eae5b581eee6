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
// schedule of the run.
// A 48-bit value in expanded form is two 24-bit words, each in a 32-bit
// word of its own, so that a round needs no wider arithmetic than a 386 has.
struct DesEngine {
  bool TablesBuilt = false;
  // Pair p, 12 input bits i of two S-boxes at 4096 p + i -> 8 output bits.
  machine::FarTable<uint8_t, size_t{4} * 4096, struct DesSboxPairTag> SboxPair;
  // Pair p, its output byte v -> P then E, as the two words at 2 (256 p + v).
  machine::FarTable<uint32_t, size_t{8} * 256, struct DesPeTableTag> PeTable;
  // Byte `at` of a block with the value v alone: the four words of IP then
  // E, L's two at 512 at + 2 v and R's two 4096 words further.
  machine::FarTable<uint32_t, size_t{8} * 256 * 4, struct DesEnterTag> EnterTable;
  // Nibble `at` of the last halves with the value v alone, at 32 at + 2 v:
  // the block after IP^-1, as two little-endian words.
  machine::FarTable<uint32_t, size_t{16} * 16 * 2, struct DesLeaveTag> LeaveTable;
  // The 48-bit round keys, two words each, of the key and direction named
  // beside them: the reader sets its key for every request, and the
  // schedule is rebuilt only when either changes.
  machine::FarTable<uint32_t, 32, struct DesRoundKeyTag> RoundKeys;
  uint8_t ScheduledKey[8] = {};
  int ScheduledDirection = -1;
};

// The decrypting reader's working blocks.
struct DecryptReader {
  uint8_t Chaining[8] = {};  // the block decrypted last
  uint8_t Block[8] = {};
  uint8_t Output[16] = {};
};
