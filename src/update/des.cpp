// Table-driven DES with FIPS 46 bit numbering (bit 1 is the most significant
// bit of the first byte), the key store and the MAC of an image in a buffer.
// Nothing here touches the machine, so the tools use it as it is.
//
// Each 32-bit half is carried through the rounds in its expanded 48-bit form
// (two 24-bit words of four 6-bit groups): E is a bit copy, so E(L ^ f) =
// E(L) ^ E(f), and the P/E tables give E(P(S-box output)) directly. A round
// is then four S-box pair lookups, four P/E lookups and XORs.

#include "update/des.h"

#include "build_settings.h"
#include "formats/update_file.h"

namespace {

// S1 to S8, four rows of 16 each.
// clang-format off
constexpr uint8_t kSbox[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
};

constexpr uint8_t kPermP[32] = {16,  7, 20, 21, 29, 12, 28, 17,  1, 15, 23, 26,  5, 18, 31, 10,
                                 2,  8, 24, 14, 32, 27,  3,  9, 19, 13, 30,  6, 22, 11,  4, 25};

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17,  9,  1, 58, 50, 42, 34, 26, 18,
                              10,  2, 59, 51, 43, 35, 27, 19, 11,  3, 60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15,  7, 62, 54, 46, 38, 30, 22,
                              14,  6, 61, 53, 45, 37, 29, 21, 13,  5, 28, 20, 12,  4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24,  1,  5,  3, 28, 15,  6, 21, 10,
                              23, 19, 12,  4, 26,  8, 16,  7, 27, 20, 13,  2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// clang-format on

constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// FIPS bit `pos` (1 = most significant) of a `width`-bit value.
constexpr uint64_t Bit(uint64_t x, unsigned pos, unsigned width) {
  return (x >> (width - pos)) & 1;
}

// E: 32 bits to eight 6-bit groups (bits 32,1..5 / 4..9 / ... / 28..32,1).
// Rotated right by one, group g is bits 4g..4g+5 counted from the top.
inline void Expand(uint32_t r, uint32_t* words) {
  const uint32_t y = (r >> 1) | (r << 31);
  words[0] = (((y >> 26) & 0x3F) << 18) | (((y >> 22) & 0x3F) << 12) | (((y >> 18) & 0x3F) << 6) |
             ((y >> 14) & 0x3F);
  words[1] = (((y >> 10) & 0x3F) << 18) | (((y >> 6) & 0x3F) << 12) | (((y >> 2) & 0x3F) << 6) |
             (((y << 2) | (y >> 30)) & 0x3F);
}

// The inverse of E: the middle four bits of each group.
inline uint32_t Contract(uint32_t w0, uint32_t w1) {
  const uint32_t hi = ((w0 >> 19) & 0xF) << 12 | ((w0 >> 13) & 0xF) << 8 | ((w0 >> 7) & 0xF) << 4 |
                      ((w0 >> 1) & 0xF);
  const uint32_t lo = ((w1 >> 19) & 0xF) << 12 | ((w1 >> 13) & 0xF) << 8 | ((w1 >> 7) & 0xF) << 4 |
                      ((w1 >> 1) & 0xF);
  return (hi << 16) | lo;
}

// Transposes the 8x8 bit matrix whose rows are the bytes of x, most
// significant first.
constexpr uint64_t Transpose8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Bytes 1, 3, 5 and 7 (counted from the top) of x, in order.
constexpr uint32_t OddBytes(uint64_t x) {
  x &= 0x00FF00FF00FF00FFull;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(x | (x >> 16));
}

// The inverse of OddBytes: the bytes of v at 1, 3, 5 and 7.
constexpr uint64_t SpreadBytes(uint32_t v) {
  uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

// The block with its first byte as the least significant: IP transposes the
// bit matrix with its rows reversed, so the byte order of the load does that.
inline uint64_t LoadReversed(const uint8_t* p) {
  return uint64_t{p[0]} | (uint64_t{p[1]} << 8) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 24) |
         (uint64_t{p[4]} << 32) | (uint64_t{p[5]} << 40) | (uint64_t{p[6]} << 48) |
         (uint64_t{p[7]} << 56);
}

inline void StoreReversed(uint8_t* p, uint64_t x) {
  p[0] = static_cast<uint8_t>(x);
  p[1] = static_cast<uint8_t>(x >> 8);
  p[2] = static_cast<uint8_t>(x >> 16);
  p[3] = static_cast<uint8_t>(x >> 24);
  p[4] = static_cast<uint8_t>(x >> 32);
  p[5] = static_cast<uint8_t>(x >> 40);
  p[6] = static_cast<uint8_t>(x >> 48);
  p[7] = static_cast<uint8_t>(x >> 56);
}

// Row c of the transposed block is column c of the input: odd rows give L,
// even rows R.
inline void InitialPermutation(const uint8_t* block, uint32_t& left, uint32_t& right) {
  const uint64_t t = Transpose8x8(LoadReversed(block));
  left = OddBytes(t);
  right = OddBytes(t >> 8);
}

// IP^-1 of the pre-output block `first` || `second`.
inline void FinalPermutation(uint32_t first, uint32_t second, uint8_t* block) {
  StoreReversed(block, Transpose8x8(SpreadBytes(first) | (SpreadBytes(second) << 8)));
}

void BuildTables(DesEngine& des) {
  for (unsigned pair = 0; pair < 4; ++pair) {
    for (unsigned in = 0; in < 4096; ++in) {
      uint8_t out = 0;
      for (unsigned half = 0; half < 2; ++half) {
        const unsigned b = half == 0 ? in >> 6 : in & 0x3F;
        const unsigned row = ((b >> 4) & 2) | (b & 1);
        const unsigned col = (b >> 1) & 0xF;
        out = static_cast<uint8_t>((out << 4) | kSbox[2 * pair + half][16 * row + col]);
      }
      des.SboxPair.Set(4096 * pair + in, out);
    }
    for (unsigned v = 0; v < 256; ++v) {
      const uint32_t sout = uint32_t{v} << (24 - 8 * pair);
      uint32_t p = 0;
      for (unsigned i = 0; i < 32; ++i)
        p = (p << 1) | static_cast<uint32_t>(Bit(sout, kPermP[i], 32));
      uint32_t words[2];
      Expand(p, words);
      des.PeTable.Set(256 * pair + v, words[0] | (uint64_t{words[1]} << 32));
    }
  }
  des.TablesBuilt = true;
}

uint64_t LoadBe64(const uint8_t* p) {
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = (x << 8) | p[i];
  return x;
}

}  // namespace

void DesSetKey(DesEngine& des, const uint8_t* key, int direction) {
  if (!des.TablesBuilt) BuildTables(des);
  const uint64_t k = LoadBe64(key);
  uint32_t c = 0;
  uint32_t d = 0;
  for (unsigned i = 0; i < 28; ++i) {
    c = (c << 1) | static_cast<uint32_t>(Bit(k, kPc1[i], 64));
    d = (d << 1) | static_cast<uint32_t>(Bit(k, kPc1[28 + i], 64));
  }
  for (unsigned round = 0; round < 16; ++round) {
    for (unsigned s = 0; s < kKeyShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const uint64_t cd = (uint64_t{c} << 28) | d;
    uint64_t sub = 0;
    for (unsigned i = 0; i < 48; ++i) sub = (sub << 1) | Bit(cd, kPc2[i], 56);
    const unsigned slot = direction == kDesDecrypt ? 15 - round : round;
    des.RoundKeys[slot] = (sub >> 24) | ((sub & 0xFFFFFF) << 32);
  }
}

namespace {

inline uint64_t Pack(const uint32_t* w) { return w[0] | (uint64_t{w[1]} << 32); }

inline uint64_t PeEntry(const DesEngine& des, unsigned pair, unsigned index) {
  return des.PeTable.Get(256 * pair + des.SboxPair.Get(4096 * pair + index));
}

// f of one round, E(P(S(r ^ k))), in expanded form.
inline uint64_t Feistel(const DesEngine& des, uint64_t r, uint64_t k) {
  const uint64_t t = r ^ k;
  return (PeEntry(des, 0, (t >> 12) & 0xFFF) | PeEntry(des, 1, t & 0xFFF)) |
         (PeEntry(des, 2, static_cast<unsigned>(t >> 44)) | PeEntry(des, 3, (t >> 32) & 0xFFF));
}

struct ExpandedBlock {
  uint64_t l;
  uint64_t r;
};

inline ExpandedBlock Enter(const uint8_t* input) {
  uint32_t left = 0;
  uint32_t right = 0;
  InitialPermutation(input, left, right);
  uint32_t w[2];
  Expand(left, w);
  const uint64_t l = Pack(w);
  Expand(right, w);
  return ExpandedBlock{l, Pack(w)};
}

// The last round does not swap: the pre-output block is R16 L16.
inline void Leave(const ExpandedBlock& b, uint8_t* output) {
  FinalPermutation(Contract(static_cast<uint32_t>(b.r), static_cast<uint32_t>(b.r >> 32)),
                   Contract(static_cast<uint32_t>(b.l), static_cast<uint32_t>(b.l >> 32)), output);
}

// The sixteen rounds, two per step, so the halves change roles without being
// moved.
inline void Rounds(const DesEngine& des, ExpandedBlock& b) {
  for (unsigned round = 0; round < 16; round += 2) {
    b.l ^= Feistel(des, b.r, des.RoundKeys[round]);
    b.r ^= Feistel(des, b.l, des.RoundKeys[round + 1]);
  }
}

}  // namespace

void DesCryptBlock(const DesEngine& des, const uint8_t* input, uint8_t* output) {
  ExpandedBlock b = Enter(input);
  Rounds(des, b);
  Leave(b, output);
}

void DesChainBlock(const DesEngine& des, DesChain& chain, const uint8_t* block) {
  const ExpandedBlock in = Enter(block);
  ExpandedBlock b{in.l ^ chain.Left, in.r ^ chain.Right};
  Rounds(des, b);
  // The pre-output block is R16 L16, and IP undoes FP.
  chain.Left = b.r;
  chain.Right = b.l;
}

void DesChainOutput(const DesChain& chain, uint8_t* output) {
  Leave(ExpandedBlock{chain.Right, chain.Left}, output);
}

void DesCryptBlocks(const DesEngine& des, const uint8_t* input, uint8_t* output, uint32_t blocks) {
  // Two independent blocks at a time: each round waits on its table
  // lookups, and the other block's lookups fill that time.
  for (; blocks >= 2; blocks -= 2, input += 16, output += 16) {
    ExpandedBlock a = Enter(input);
    ExpandedBlock b = Enter(input + 8);
    for (unsigned round = 0; round < 16; round += 2) {
      const uint64_t k0 = des.RoundKeys[round];
      const uint64_t k1 = des.RoundKeys[round + 1];
      a.l ^= Feistel(des, a.r, k0);
      b.l ^= Feistel(des, b.r, k0);
      a.r ^= Feistel(des, a.l, k1);
      b.r ^= Feistel(des, b.l, k1);
    }
    Leave(a, output);
    Leave(b, output + 8);
  }
  if (blocks == 1) DesCryptBlock(des, input, output);
}

void InitKeyStore(KeyStore& keys) {
  for (int i = 0; i < 8; ++i) {
    keys.CurrentKey[i] = settings::kKey1[i];
    keys.Key2[i] = settings::kKey1[i];
    keys.Key3[i] = settings::kKey3[i];
  }
}

void LoadCurrentKey(KeyStore& keys, const uint8_t* bytes, uint32_t count) {
  if (count > 8) count = 8;
  for (uint32_t i = 0; i < count; ++i) keys.CurrentKey[i] = bytes[i];
}

// --- File MAC -------------------------------------------------------------

void PrepareMacBlock(uint8_t* block, uint32_t h, uint32_t n, uint32_t length) {
  if (h == hdr::MacField) __builtin_memset(block, settings::kBlankMacFill, 8);
  if (h + n == length && n > 0) block[n - 1] = 0;
  for (uint32_t i = n; i < 8; ++i) block[i] = 0;
}

void ComputeImageMac(DesEngine& des, const uint8_t* key, const uint8_t* image, uint32_t length,
                     uint8_t* mac) {
  DesSetKey(des, key, kDesEncrypt);
  ChainImageMac(
      des, length, mac,
      [image](uint32_t h, uint32_t n, uint8_t* block) { __builtin_memcpy(block, image + h, n); },
      [](uint32_t) {});
}
