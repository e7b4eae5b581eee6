// Table-driven DES with FIPS 46 bit numbering (bit 1 is the most significant
// bit of the first byte), the key store and the MAC of an image in a buffer.
// Nothing here touches the machine, so the tools use it as it is.
//
// Each 32-bit half is carried through the rounds in its expanded 48-bit form
// (two words of four 6-bit groups each): E is a bit copy, so E(L ^ f) =
// E(L) ^ E(f), and the P/E tables give E(P(S-box output)) directly. A round
// is then four S-box pair lookups, four P/E lookups and XORs. In a word the
// first two groups stand in bits 16-27 and the last two in bits 0-11, so
// that each pair's 12 bits are a half of the word: a shift or a 16-bit move
// takes them out.
//
// IP followed by E, and the contraction followed by IP^-1, are linear maps
// too: each is a table of what every input byte (or nibble) alone gives,
// built from the bit-by-bit definitions below, and a block enters or leaves
// with one table lookup per byte or nibble.

#include "update/des.h"

#include "build_settings.h"
#include "formats/update_file.h"
#include "support/bytes.h"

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

// A word of E's output (its four groups in bits 0-23) as the rounds hold it,
// and back.
constexpr uint32_t SplitPairs(uint32_t w) { return ((w & 0xFFF000) << 4) | (w & 0xFFF); }
constexpr uint32_t JoinPairs(uint32_t w) { return ((w >> 4) & 0xFFF000) | (w & 0xFFF); }

// A block entering the rounds: IP, then E of each half, as the words
// l.w0, l.w1, r.w0, r.w1.
void EnterByDefinition(const uint8_t* block, uint32_t* words) {
  uint32_t left = 0;
  uint32_t right = 0;
  InitialPermutation(block, left, right);
  Expand(left, words);
  Expand(right, words + 2);
  for (int i = 0; i < 4; ++i) words[i] = SplitPairs(words[i]);
}

// The rounds' last halves (r.w0, r.w1, l.w0, l.w1: the last round does not
// swap) contracted and put through IP^-1.
void LeaveByDefinition(const uint32_t* words, uint8_t* block) {
  FinalPermutation(Contract(JoinPairs(words[0]), JoinPairs(words[1])),
                   Contract(JoinPairs(words[2]), JoinPairs(words[3])), block);
}

// Where byte `at` with value v puts its words for the half h (0: L, 1: R):
// each half's pairs are eight bytes apart, so that v scales into an address.
constexpr uint32_t EnterIndex(unsigned h, unsigned at, uint32_t v) {
  return 4096 * h + 512 * at + 2 * v;
}

// Where the middle four bits of group g of a word of the rounds stand: the
// contraction reads nothing else.
constexpr unsigned LeaveNibbleShift(unsigned g) { return g < 2 ? 23 - 6 * g : 19 - 6 * g; }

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
      des.PeTable.Set(2 * (256 * pair + v), SplitPairs(words[0]));
      des.PeTable.Set(2 * (256 * pair + v) + 1, SplitPairs(words[1]));
    }
  }
  for (unsigned at = 0; at < 8; ++at) {
    for (unsigned v = 0; v < 256; ++v) {
      uint8_t block[8] = {};
      block[at] = static_cast<uint8_t>(v);
      uint32_t words[4];
      EnterByDefinition(block, words);
      for (unsigned i = 0; i < 4; ++i)
        des.EnterTable.Set(EnterIndex(i / 2, at, v) + i % 2, words[i]);
    }
  }
  for (unsigned at = 0; at < 16; ++at) {
    for (unsigned v = 0; v < 16; ++v) {
      uint32_t words[4] = {};
      words[at / 4] = v << LeaveNibbleShift(at % 4);
      uint8_t block[8];
      LeaveByDefinition(words, block);
      des.LeaveTable.Set(32 * at + 2 * v, LoadLe32(block));
      des.LeaveTable.Set(32 * at + 2 * v + 1, LoadLe32(block + 4));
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
  if (direction == des.ScheduledDirection && __builtin_memcmp(key, des.ScheduledKey, 8) == 0)
    return;
  __builtin_memcpy(des.ScheduledKey, key, 8);
  des.ScheduledDirection = direction;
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
    des.RoundKeys.Set(2 * slot, SplitPairs(static_cast<uint32_t>(sub >> 24)));
    des.RoundKeys.Set(2 * slot + 1, SplitPairs(static_cast<uint32_t>(sub & 0xFFFFFF)));
  }
}

namespace {

// One half of the block in expanded form.
struct Half {
  uint32_t w0;
  uint32_t w1;
};

struct ExpandedBlock {
  Half l;
  Half r;
};

#if defined(ROMSMITH_REAL_MODE)

// A 386 has just the six registers a round needs, and the compiler spills
// half of them, so the real-mode build writes the rounds and the tables'
// lookups out. Round keys and tables are in the GS segment.

// clang-format off

// One round, l ^= f(r, k), the round key at byte KEY(%ebp) of the key
// table: the four pair lookups of the C++ round below.
#define DES_ROUND(L0, L1, R0, R1, KEY)                  \
  "movl " R0 ", %[t]\n\t"                              \
  "xorl %%gs:%c[keys]+" KEY "(%%ebp), %[t]\n\t"               \
  "movzwl %w[t], %[x]\n\t"                             \
  "movzbl %%gs:%c[sbox]+4096(%[x]), %[x]\n\t"          \
  "xorl %%gs:%c[pe]+2048(,%[x],8), " L0 "\n\t"         \
  "xorl %%gs:%c[pe]+2052(,%[x],8), " L1 "\n\t"         \
  "shrl $16, %[t]\n\t"                                 \
  "movzbl %%gs:%c[sbox](%[t]), %[x]\n\t"               \
  "xorl %%gs:%c[pe](,%[x],8), " L0 "\n\t"              \
  "xorl %%gs:%c[pe]+4(,%[x],8), " L1 "\n\t"            \
  "movl " R1 ", %[t]\n\t"                              \
  "xorl %%gs:%c[keys]+4+" KEY "(%%ebp), %[t]\n\t"             \
  "movzwl %w[t], %[x]\n\t"                             \
  "movzbl %%gs:%c[sbox]+12288(%[x]), %[x]\n\t"         \
  "xorl %%gs:%c[pe]+6144(,%[x],8), " L0 "\n\t"         \
  "xorl %%gs:%c[pe]+6148(,%[x],8), " L1 "\n\t"         \
  "shrl $16, %[t]\n\t"                                 \
  "movzbl %%gs:%c[sbox]+8192(%[t]), %[x]\n\t"          \
  "xorl %%gs:%c[pe]+4096(,%[x],8), " L0 "\n\t"         \
  "xorl %%gs:%c[pe]+4100(,%[x],8), " L1 "\n\t"

// One nibble of the last halves, the one at SHIFT of WORD, into the output
// words; AT counts the nibbles.
#define DES_LEAVE_NIBBLE(WORD, SHIFT, AT)                       \
  "movl " WORD ", %[x]\n\t"                                    \
  "shrl $" SHIFT ", %[x]\n\t"                                  \
  "andl $15, %[x]\n\t"                                         \
  "xorl %%gs:%c[t]+128*(" AT ")(,%[x],8), %[first]\n\t"        \
  "xorl %%gs:%c[t]+128*(" AT ")+4(,%[x],8), %[second]\n\t"
#define DES_LEAVE_WORD(WORD, AT)               \
  DES_LEAVE_NIBBLE(WORD, "23", AT "+0")        \
  DES_LEAVE_NIBBLE(WORD, "17", AT "+1")        \
  DES_LEAVE_NIBBLE(WORD, "7", AT "+2")         \
  DES_LEAVE_NIBBLE(WORD, "1", AT "+3")

// The sixteen rounds, four per step, so the halves change roles without
// being moved. EBP, which no operand uses, steps through the round keys.
[[gnu::always_inline]] inline void Rounds(const DesEngine& des, ExpandedBlock& b) {
  uint32_t t;
  uint32_t x;
  asm("pushl %%ebp\n\t"
      "xorl %%ebp, %%ebp\n"
      "1:\n\t"
      DES_ROUND("%[l0]", "%[l1]", "%[r0]", "%[r1]", "0")
      DES_ROUND("%[r0]", "%[r1]", "%[l0]", "%[l1]", "8")
      DES_ROUND("%[l0]", "%[l1]", "%[r0]", "%[r1]", "16")
      DES_ROUND("%[r0]", "%[r1]", "%[l0]", "%[l1]", "24")
      "addl $32, %%ebp\n\t"
      "cmpl $128, %%ebp\n\t"
      "jne 1b\n\t"
      "popl %%ebp"
      : [l0] "+r"(b.l.w0), [l1] "+r"(b.l.w1), [r0] "+r"(b.r.w0), [r1] "+r"(b.r.w1),
        [t] "=&r"(t), [x] "=&r"(x)
      : [keys] "i"(des.RoundKeys.Base()), [sbox] "i"(des.SboxPair.Base()),
        [pe] "i"(des.PeTable.Base())
      : "cc");
}

// A block enters: one lookup of four words per byte, L's pair and R's pair
// each eight bytes apart.
inline ExpandedBlock Enter(const DesEngine& des, const uint8_t* input) {
  ExpandedBlock b;
  uint32_t x;
  asm("movzbl (%[in]), %[x]\n\t"
      "movl %%gs:%c[e](,%[x],8), %[l0]\n\t"
      "movl %%gs:%c[e]+4(,%[x],8), %[l1]\n\t"
      "movl %%gs:%c[e]+16384(,%[x],8), %[r0]\n\t"
      "movl %%gs:%c[e]+16388(,%[x],8), %[r1]\n\t"
      ".irp at, 1, 2, 3, 4, 5, 6, 7\n\t"
      "movzbl \\at(%[in]), %[x]\n\t"
      "xorl %%gs:%c[e]+2048*\\at(,%[x],8), %[l0]\n\t"
      "xorl %%gs:%c[e]+2048*\\at+4(,%[x],8), %[l1]\n\t"
      "xorl %%gs:%c[e]+16384+2048*\\at(,%[x],8), %[r0]\n\t"
      "xorl %%gs:%c[e]+16388+2048*\\at(,%[x],8), %[r1]\n\t"
      ".endr"
      : [l0] "=&r"(b.l.w0), [l1] "=&r"(b.l.w1), [r0] "=&r"(b.r.w0), [r1] "=&r"(b.r.w1),
        [x] "=&r"(x)
      : [in] "r"(input), [e] "i"(des.EnterTable.Base()), "m"(*(const uint8_t(*)[8])input)
      : "cc");
  return b;
}

// The last round does not swap: the pre-output block is R16 L16.
inline void Leave(const DesEngine& des, const ExpandedBlock& b, uint8_t* output) {
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t x;
  asm(DES_LEAVE_WORD("%[rw0]", "0")
      DES_LEAVE_WORD("%[rw1]", "4")
      DES_LEAVE_WORD("%[lw0]", "8")
      DES_LEAVE_WORD("%[lw1]", "12")
      : [first] "+r"(first), [second] "+r"(second), [x] "=&r"(x)
      : [rw0] "rm"(b.r.w0), [rw1] "rm"(b.r.w1), [lw0] "rm"(b.l.w0), [lw1] "rm"(b.l.w1),
        [t] "i"(des.LeaveTable.Base())
      : "cc");
  StoreLe32(output, first);
  StoreLe32(output + 4, second);
}

#undef DES_LEAVE_WORD
#undef DES_LEAVE_NIBBLE
#undef DES_ROUND

// clang-format on

#else

// l ^= the P/E entry of S-box pair `pair` on the 12 bits `index`.
[[gnu::always_inline]] inline void Mix(const DesEngine& des, unsigned pair, uint32_t index,
                                       Half& l) {
  const uint32_t v = des.SboxPair.GetWord(4096 * pair + index);
  l.w0 ^= des.PeTable.Get(512 * pair + 2 * v);
  l.w1 ^= des.PeTable.Get(512 * pair + 2 * v + 1);
}

// l ^= f(r, k), f = E(P(S(r ^ k))) in expanded form.
[[gnu::always_inline]] inline void Round(const DesEngine& des, Half& l, const Half& r, unsigned k) {
  const uint32_t t0 = r.w0 ^ des.RoundKeys.Get(k);
  Mix(des, 0, t0 >> 16, l);
  Mix(des, 1, t0 & 0xFFFF, l);
  const uint32_t t1 = r.w1 ^ des.RoundKeys.Get(k + 1);
  Mix(des, 2, t1 >> 16, l);
  Mix(des, 3, t1 & 0xFFFF, l);
}

// The sixteen rounds, two per step, so the halves change roles without being
// moved.
inline void Rounds(const DesEngine& des, ExpandedBlock& b) {
  for (unsigned k = 0; k < 32; k += 4) {
    Round(des, b.l, b.r, k);
    Round(des, b.r, b.l, k + 2);
  }
}

inline ExpandedBlock Enter(const DesEngine& des, const uint8_t* input) {
  uint32_t l0 = 0;
  uint32_t l1 = 0;
  uint32_t r0 = 0;
  uint32_t r1 = 0;
#pragma GCC unroll 8
  for (unsigned at = 0; at < 8; ++at) {
    const uint32_t v = input[at];
    l0 ^= des.EnterTable.Get(EnterIndex(0, at, v));
    l1 ^= des.EnterTable.Get(EnterIndex(0, at, v) + 1);
    r0 ^= des.EnterTable.Get(EnterIndex(1, at, v));
    r1 ^= des.EnterTable.Get(EnterIndex(1, at, v) + 1);
  }
  return ExpandedBlock{Half{l0, l1}, Half{r0, r1}};
}

// The last round does not swap: the pre-output block is R16 L16.
inline void Leave(const DesEngine& des, const ExpandedBlock& b, uint8_t* output) {
  const uint32_t words[4] = {b.r.w0, b.r.w1, b.l.w0, b.l.w1};
  uint32_t first = 0;
  uint32_t second = 0;
#pragma GCC unroll 16
  for (unsigned at = 0; at < 16; ++at) {
    const uint32_t v = (words[at / 4] >> LeaveNibbleShift(at % 4)) & 0xF;
    first ^= des.LeaveTable.Get(32 * at + 2 * v);
    second ^= des.LeaveTable.Get(32 * at + 2 * v + 1);
  }
  StoreLe32(output, first);
  StoreLe32(output + 4, second);
}

#endif

}  // namespace

void DesCryptBlock(const DesEngine& des, const uint8_t* input, uint8_t* output) {
  ExpandedBlock b = Enter(des, input);
  Rounds(des, b);
  Leave(des, b, output);
}

// The chain keeps the previous cipher block as its two expanded halves, the
// first word of each in the low half of a 64-bit field.
void DesChainBlock(const DesEngine& des, DesChain& chain, const uint8_t* block) {
  ExpandedBlock b = Enter(des, block);
  b.l.w0 ^= static_cast<uint32_t>(chain.Left);
  b.l.w1 ^= static_cast<uint32_t>(chain.Left >> 32);
  b.r.w0 ^= static_cast<uint32_t>(chain.Right);
  b.r.w1 ^= static_cast<uint32_t>(chain.Right >> 32);
  Rounds(des, b);
  // The pre-output block is R16 L16, and IP undoes FP.
  chain.Left = b.r.w0 | (uint64_t{b.r.w1} << 32);
  chain.Right = b.l.w0 | (uint64_t{b.l.w1} << 32);
}

void DesChainOutput(const DesChain& chain, uint8_t* output) {
  const uint32_t words[4] = {
      static_cast<uint32_t>(chain.Left), static_cast<uint32_t>(chain.Left >> 32),
      static_cast<uint32_t>(chain.Right), static_cast<uint32_t>(chain.Right >> 32)};
  LeaveByDefinition(words, output);
}

void DesCryptBlocks(const DesEngine& des, const uint8_t* input, uint8_t* output, uint32_t blocks) {
  for (; blocks > 0; --blocks, input += 8, output += 8) DesCryptBlock(des, input, output);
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
