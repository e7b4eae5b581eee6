// The decrypting reader on ".ENC" files in the virtual PC's DOS folder,
// against an independent encryption with OpenSSL's DES: whole blocks, the
// stealing step, the final partial block it cannot steal for, read errors.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/cipher.h"
#include "support/test_machine.h"
#include "update/des.h"
#include "update/file_protection.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kGuard = 0xA7;

// ECB with ciphertext stealing: the second-last stored block is the
// encryption of the short last block filled up from the encryption E of the
// last full block, and the file ends with E's first bytes.
Bytes Encrypt(const Bytes& plain, const uint8_t* key) {
  DES_key_schedule ks;
  DES_cblock k;
  std::copy(key, key + 8, k);
  DES_set_key_unchecked(&k, &ks);
  auto ecb = [&ks](const uint8_t* in, uint8_t* out) {
    DES_cblock i;
    DES_cblock o;
    std::copy(in, in + 8, i);
    DES_ecb_encrypt(&i, &o, &ks, DES_ENCRYPT);
    std::copy(o, o + 8, out);
  };
  Bytes out(plain.size());
  const size_t full = plain.size() / 8 * 8;
  const size_t tail = plain.size() % 8;
  for (size_t i = 0; i < full; i += 8) ecb(&plain[i], &out[i]);
  if (tail != 0 && full >= 8) {
    uint8_t e[8];
    std::copy(out.begin() + static_cast<long>(full) - 8, out.begin() + static_cast<long>(full), e);
    uint8_t b[8];
    std::copy(plain.begin() + static_cast<long>(full), plain.end(), b);
    std::copy(e + tail, e + 8, b + tail);
    ecb(b, &out[full - 8]);
    std::copy(e, e + tail, out.begin() + static_cast<long>(full));
  }
  return out;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (auto& x : v) x = static_cast<uint8_t>(rng());
  return v;
}

class DecryptReaderTest : public ::testing::Test {
 protected:
  test::TestMachine tm;

  machine::FileHandle Open(const Bytes& stored) {
    tm.dir().Write("FILE.ENC", stored);
    const machine::FileHandle h = tm.run().M.DosOpen("FILE.ENC", machine::OpenMode::kReadOnly);
    EXPECT_GE(h, 0);
    return h;
  }

  Bytes Request(machine::FileHandle h, uint16_t count) {
    Bytes buf(size_t{count} + 16, kGuard);
    const int32_t n = DecryptRead(tm.run(), h, buf.data(), count);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, count);
    for (size_t i = count; i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard) << "written past count";
    buf.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return buf;
  }

  // The loader's pattern: requests of `count` up to the first short one.
  Bytes ReadAll(machine::FileHandle h, uint16_t count) {
    Bytes all;
    for (;;) {
      const Bytes got = Request(h, count);
      all.insert(all.end(), got.begin(), got.end());
      if (got.size() < count) return all;
    }
  }

  const uint8_t* Key() { return tm.run().Keys.CurrentKey; }
};

TEST_F(DecryptReaderTest, WholeFilesInRequestsOf4096) {
  // Multiples of 8 (no stealing), every tail length, tails in later
  // requests, and the sizes of real images.
  const size_t lengths[] = {8,    9,    15,   16,   112,  113,  115,   119,     4095,   4096,
                            4104, 4105, 4111, 8200, 8207, 8300, 12301, 0x10071, 0x10079};
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes plain = RandomBytes(n, static_cast<uint32_t>(n));
    const auto h = Open(Encrypt(plain, Key()));
    EXPECT_EQ(ReadAll(h, 4096), plain);
    tm.run().M.DosClose(h);
  }
}

TEST_F(DecryptReaderTest, HeaderRequestIsFourteenWholeBlocks) {
  const Bytes plain = RandomBytes(0x8071, 1);
  const auto h = Open(Encrypt(plain, Key()));
  EXPECT_EQ(Request(h, 112), Bytes(plain.begin(), plain.begin() + 112));
}

TEST_F(DecryptReaderTest, PartialBlockOpeningARequestIsNotDelivered) {
  // Shorter than a block, or 1-7 bytes left for the last request: the block
  // to steal from went out earlier, so the file comes up short.
  const size_t lengths[] = {1, 5, 7, 4097, 4103, 8195};
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes plain = RandomBytes(n, static_cast<uint32_t>(n));
    const auto h = Open(Encrypt(plain, Key()));
    const Bytes got = ReadAll(h, 4096);
    EXPECT_EQ(got.size(), n / 4096 * 4096);
    EXPECT_EQ(Request(h, 4096).size(), 0u);
    EXPECT_FALSE(omf::UtilityCanDecrypt(n));
    // Everything before the last delivered block is right.
    if (got.size() >= 8) {
      EXPECT_TRUE(std::equal(got.begin(), got.end() - 8, plain.begin()));
    }
    tm.run().M.DosClose(h);
  }
}

TEST_F(DecryptReaderTest, AgreesWithOmftoolOnWhatItCanRead) {
  for (size_t n = 1; n < 8300; n += 97) {
    const Bytes plain = RandomBytes(n, static_cast<uint32_t>(n));
    const auto h = Open(Encrypt(plain, Key()));
    EXPECT_EQ(ReadAll(h, 4096) == plain, omf::UtilityCanDecrypt(n)) << n;
    tm.run().M.DosClose(h);
  }
}

TEST_F(DecryptReaderTest, RequestsThatAreNotWholeBlocks) {
  // Served in whole blocks; the block the count cuts starts the next
  // request, and a final partial block that fits is stolen for.
  const Bytes plain = RandomBytes(203, 3);
  const auto h = Open(Encrypt(plain, Key()));
  EXPECT_EQ(Request(h, 100), Bytes(plain.begin(), plain.begin() + 96));
  EXPECT_EQ(Request(h, 7).size(), 0u);
  EXPECT_EQ(Request(h, 200), Bytes(plain.begin() + 96, plain.end()));
}

TEST_F(DecryptReaderTest, UsesTheCurrentKey) {
  const Bytes plain = RandomBytes(300, 4);
  const uint8_t text[3] = {'A', 'B', 'C'};
  LoadCurrentKey(tm.run().Keys, text, 3);
  const Bytes stored = Encrypt(plain, Key());
  auto h = Open(stored);
  EXPECT_EQ(ReadAll(h, 4096), plain);
  tm.run().M.DosClose(h);

  InitKeyStore(tm.run().Keys);
  h = Open(stored);
  EXPECT_NE(ReadAll(h, 4096), plain);
}

TEST_F(DecryptReaderTest, ReadErrorEndsTheRequest) {
  const Bytes plain = RandomBytes(9000, 5);
  const auto h = Open(Encrypt(plain, Key()));
  EXPECT_EQ(Request(h, 4096), Bytes(plain.begin(), plain.begin() + 4096));
  ASSERT_EQ(tm.run().M.DosClose(h), 0);
  EXPECT_EQ(Request(h, 4096).size(), 0u);
}

}  // namespace
