// The DES engine against published vectors and OpenSSL, and the file MAC in
// its buffer form against OpenSSL's CBC.

#define OPENSSL_SUPPRESS_DEPRECATED
#include "update/des.h"

#include <gtest/gtest.h>
#include <openssl/des.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "build_settings.h"
#include "formats/update_file.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"
#include "update/file_protection.h"
#include "update/loader.h"

namespace {

using Block = std::array<uint8_t, 8>;

// Parses 16 hex digits, two per byte, first pair into b[0]. The string must really hold 16 digits,
// because the pointer moves on by 2 whatever sscanf finds.
Block FromHex(const char* hex) {
  Block b{};
  for (int i = 0; i < 8; ++i) {
    unsigned v = 0;
    std::sscanf(hex + 2 * i, "%2x", &v);
    b[i] = static_cast<uint8_t>(v);
  }
  return b;
}

// Sets the key again on every call, since the direction is part of the schedule. Tests can
// therefore switch key and direction freely on one engine.
Block Crypt(DesEngine& des, const Block& key, const Block& in, int direction) {
  DesSetKey(des, key.data(), direction);
  Block out{};
  DesCryptBlock(des, in.data(), out.data());
  return out;
}

Block OpensslEcb(const Block& key, const Block& in, int enc) {
  DES_key_schedule ks;
  DES_cblock k;
  std::copy(key.begin(), key.end(), k);
  // The unchecked variant accepts wrong parity and weak keys, which random keys and the all-zero
  // key would otherwise fail on.
  DES_set_key_unchecked(&k, &ks);
  DES_cblock i;
  DES_cblock o;
  std::copy(in.begin(), in.end(), i);
  DES_ecb_encrypt(&i, &o, &ks, enc);
  Block out{};
  std::copy(o, o + 8, out.begin());
  return out;
}

// The MAC as OpenSSL's CBC computes it over the image with MacField blanked,
// the last byte zeroed and zero padding: the last cipher block.
Block OpensslMac(const Block& key, std::vector<uint8_t> image) {
  // The true length is kept before resize, because the last real byte and the start of the padding
  // are found from it.
  const size_t length = image.size();
  image.resize((length + 7) / 8 * 8, 0);
  // The field may reach past the end of the image, so it is blanked first and the last byte and
  // padding are zeroed over it. With length 100 the buffer grows to 104, bytes 96-103 get the
  // fill, then byte 99 and bytes 100-103 become 0, which leaves the fill in 96-98 only. The resize
  // guarantees at least 104 bytes whenever length exceeds 96.
  if (length > 96) std::fill(image.begin() + 96, image.begin() + 104, settings::kBlankMacFill);
  if (length > 0) image[length - 1] = 0;
  std::fill(image.begin() + static_cast<long>(length), image.end(), 0);
  Block mac{};
  if (image.empty()) return mac;
  DES_key_schedule ks;
  DES_cblock k;
  std::copy(key.begin(), key.end(), k);
  DES_set_key_unchecked(&k, &ks);
  DES_cblock iv = {0};
  std::vector<uint8_t> out(image.size());
  DES_ncbc_encrypt(image.data(), out.data(), static_cast<long>(image.size()), &ks, &iv,
                   DES_ENCRYPT);
  // In CBC each cipher block depends on all the blocks before it, so the last one stands for the
  // whole image.
  std::copy(out.end() - 8, out.end(), mac.begin());
  return mac;
}

Block Mac(DesEngine& des, const Block& key, const std::vector<uint8_t>& image) {
  Block mac{};
  ComputeImageMac(des, key.data(), image.data(), static_cast<uint32_t>(image.size()), mac.data());
  return mac;
}

// Every test gets a fresh engine, and the fixed seed makes a failing random key or image come back
// on the next run.
class DesTest : public ::testing::Test {
 protected:
  std::unique_ptr<DesEngine> des = std::make_unique<DesEngine>();
  std::mt19937 rng{20240611};

  Block RandomBlock() {
    Block b{};
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }
  std::vector<uint8_t> RandomImage(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
  }
};

struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS 46 worked example, the classic "Now is t" vector and entries of the
// NIST SP 800-17 variable-plaintext, variable-key and S-box tables.
constexpr KnownAnswer kKnownAnswers[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
};

TEST_F(DesTest, KnownAnswersEncryptAndDecrypt) {
  for (const auto& v : kKnownAnswers) {
    SCOPED_TRACE(v.key);
    const Block key = FromHex(v.key);
    EXPECT_EQ(Crypt(*des, key, FromHex(v.plain), kDesEncrypt), FromHex(v.cipher));
    EXPECT_EQ(Crypt(*des, key, FromHex(v.cipher), kDesDecrypt), FromHex(v.plain));
  }
}

TEST_F(DesTest, ParityBitsOfTheKeyAreIgnored) {
  const Block plain = FromHex("0123456789ABCDEF");
  Block key = FromHex("133457799BBCDFF1");
  const Block expected = Crypt(*des, key, plain, kDesEncrypt);
  // Bit 0 of each key byte is the parity bit; DES drops it when it builds the schedule, so
  // flipping all eight must change nothing.
  for (auto& b : key) b ^= 0x01;
  EXPECT_EQ(Crypt(*des, key, plain, kDesEncrypt), expected);
}

TEST_F(DesTest, MatchesOpensslOnRandomKeysAndBlocks) {
  for (int i = 0; i < 2000; ++i) {
    const Block key = RandomBlock();
    const Block in = RandomBlock();
    // ASSERT stops at the first mismatch, so a broken engine reports one index instead of
    // thousands.
    ASSERT_EQ(Crypt(*des, key, in, kDesEncrypt), OpensslEcb(key, in, DES_ENCRYPT)) << i;
    ASSERT_EQ(Crypt(*des, key, in, kDesDecrypt), OpensslEcb(key, in, DES_DECRYPT)) << i;
  }
}

// Key ceremonies name a key by the first 3 bytes of a zero block encrypted
// with it.
TEST_F(DesTest, KeyCheckValueIsAZeroBlockEncrypted) {
  std::vector<Block> keys = {FromHex("0123456789ABCDEF"), Block{}, RandomBlock()};
  keys.push_back(Block{});
  // The build key is a plain array, not a Block, so an empty entry is appended first and then
  // filled in place.
  std::copy(std::begin(settings::kKey1), std::end(settings::kKey1), keys.back().begin());
  for (const Block& key : keys) {
    const Block zero_encrypted = OpensslEcb(key, Block{}, DES_ENCRYPT);
    uint8_t check[kKeyCheckValueSize];
    DesKeyCheckValue(*des, key.data(), check);
    EXPECT_TRUE(std::equal(check, check + kKeyCheckValueSize, zero_encrypted.begin()));
  }
  uint8_t check[kKeyCheckValueSize];
  DesKeyCheckValue(*des, FromHex("0123456789ABCDEF").data(), check);
  // Fixed bytes here, so this part of the check does not depend on OpenSSL.
  EXPECT_EQ(check[0], 0xD5);  // D5D44F, the check value published for this key
  EXPECT_EQ(check[1], 0xD4);
  EXPECT_EQ(check[2], 0x4F);
}

TEST_F(DesTest, EngineTablesSurviveLaterKeys) {
  // Tables come from the first schedule; later keys must only replace the
  // round keys.
  const Block plain = FromHex("0123456789ABCDEF");
  // The engine is new, so this call makes the first schedule, and it does so for decryption. The
  // encryption that follows shows that the tables depend on neither the first key nor its
  // direction.
  Crypt(*des, FromHex("FFFFFFFFFFFFFFFF"), plain, kDesDecrypt);
  EXPECT_EQ(Crypt(*des, FromHex("133457799BBCDFF1"), plain, kDesEncrypt),
            FromHex("85E813540F0AB405"));
}

TEST_F(DesTest, MacMatchesOpensslCbcForAllTailLengths) {
  // Around the MAC field, every remainder modulo 8, and a multi-block image.
  const size_t lengths[] = {1,   7,   8,   9,   95,  96,  97,  100, 103, 104, 105,
                            111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 10240 + 121};
  // Lengths 97 to 103 end inside the MAC field, so blanking, the zeroed last byte and the padding
  // meet in one block. The last entry is 10361 bytes, 1295 whole blocks and one byte over.
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const Block key = RandomBlock();
    const auto image = RandomImage(n);
    EXPECT_EQ(Mac(*des, key, image), OpensslMac(key, image));
  }
}

TEST_F(DesTest, MacIgnoresMacFieldAndLastByteOnly) {
  const Block key = FromHex("3A91C45E07B268DF");
  auto image = RandomImage(300);
  const Block base = Mac(*des, key, image);

  auto sealed = image;
  // Storing the MAC in its own field must not alter the result; otherwise a sealed file could
  // never verify.
  std::copy(base.begin(), base.end(), sealed.begin() + 96);
  sealed.back() ^= 0x5A;
  EXPECT_EQ(Mac(*des, key, sealed), base);

  // Positions 95 and 104 are the direct neighbours of the field, and 298 comes just before the
  // ignored last byte 299. A change within one block cannot cancel out later, because each CBC
  // step maps different chain values to different results, so these checks hold for any random
  // image.
  for (size_t pos : {size_t{0}, size_t{1}, size_t{42}, size_t{95}, size_t{104}, size_t{298}}) {
    auto changed = image;
    changed[pos] ^= 0x01;
    EXPECT_NE(Mac(*des, key, changed), base) << pos;
  }
}

// Here h is the block's offset in the image, n the number of image bytes in it and length the size
// of the whole image. For {8, 3, 11} the last image byte is 10, which is b[2]; it becomes 0 and
// b[3] to b[7] are padding, which leaves 1, 2 and six zeros.
TEST(DesPrepareBlock, BlanksFieldZeroesLastByteAndPads) {
  struct Case {
    uint32_t h, n, length;
    Block expected;
  };
  const uint8_t f = settings::kBlankMacFill;
  const Case cases[] = {
      {0, 8, 200, {1, 2, 3, 4, 5, 6, 7, 8}},  {0, 8, 8, {1, 2, 3, 4, 5, 6, 7, 0}},
      {8, 3, 11, {1, 2, 0, 0, 0, 0, 0, 0}},   {96, 8, 200, {f, f, f, f, f, f, f, f}},
      {96, 8, 104, {f, f, f, f, f, f, f, 0}}, {96, 4, 100, {f, f, f, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // PrepareMacBlock edits the block in place, so each case needs a new one.
    Block b = {1, 2, 3, 4, 5, 6, 7, 8};
    PrepareMacBlock(b.data(), c.h, c.n, c.length);
    EXPECT_EQ(b, c.expected) << c.h << " " << c.n << " " << c.length;
  }
}

TEST(DesKeyStore, StartsWithTheBuildKeys) {
  KeyStore keys;
  InitKeyStore(keys);
  EXPECT_TRUE(std::equal(keys.CurrentKey, keys.CurrentKey + 8, settings::kKey1));
  // Key2 is a second copy of the first build key. It lets a file select that key again after
  // CurrentKey has been replaced.
  EXPECT_TRUE(std::equal(keys.Key2, keys.Key2 + 8, settings::kKey1));
  EXPECT_TRUE(std::equal(keys.Key3, keys.Key3 + 8, settings::kKey3));
}

// --- On the virtual PC: the MAC over extended memory and the key store ---

constexpr PhysAddr kImage = 0x500000;

// Checks MACs in the virtual PC's extended memory. The run reference is bound to tm, so tm must
// stay declared before it. Flat mode is entered in SetUp because kImage lies above 1 MB and both
// Place and VerifyImageMac work there.
class VerifyMacTest : public ::testing::Test {
 protected:
  test::TestMachine tm;
  ::Run& run = tm.run();
  std::mt19937 rng{99};

  void SetUp() override { EnterFlatMode(run); }

  // A sealed image: MAC field, then the last byte set (as a file builder
  // does), with the header's FileSize, AuthType and KeySelector.
  std::vector<uint8_t> Sealed(uint32_t length, uint8_t auth, uint8_t selector, const uint8_t* key) {
    std::vector<uint8_t> image(length);
    for (auto& b : image) b = static_cast<uint8_t>(rng());
    // The header fields are covered by the MAC, so they must be final before it is computed. The
    // length must be large enough to hold the header.
    StoreLe32(&image[hdr::FileSize], length);
    image[hdr::AuthType] = auth;
    image[hdr::KeySelector] = selector;
    // A separate engine keeps the sealing away from the run's own engine and keys, which are what
    // the test examines.
    DesEngine des;
    ComputeImageMac(des, key, image.data(), length, &image[hdr::MacField]);
    // The last byte may be set after the MAC because the MAC counts it as 0.
    image.back() = 0x77;
    return image;
  }

  void Place(const std::vector<uint8_t>& image) {
    for (size_t i = 0; i < image.size(); ++i) {
      PhysWriteByte(run, kImage + static_cast<PhysAddr>(i), image[i]);
    }
  }

  int Verify(const std::vector<uint8_t>& image) {
    Place(image);
    // The image doubles as the checked header, so both agree on the length here;
    // LengthMustMatchTheCheckedHeader covers the case where they differ.
    return VerifyImageMac(run, kImage, image.data());
  }
};

TEST_F(VerifyMacTest, SealedImageVerifiesAndAnyChangeFails) {
  auto image = Sealed(3000, 0, 0, run.Keys.CurrentKey);
  EXPECT_EQ(Verify(image), 1);
  image[1500] ^= 0x10;
  EXPECT_EQ(Verify(image), 0);
}

TEST_F(VerifyMacTest, ProgressDotEvery10240Bytes) {
  // 30841 bytes hold three full stretches of 10240, and the 121 bytes left over print no dot.
  const auto image = Sealed(3 * 10240 + 121, 0, 0, run.Keys.CurrentKey);
  EXPECT_EQ(Verify(image), 1);
  EXPECT_EQ(tm.out(), "...");
}

TEST_F(VerifyMacTest, KeySelection) {
  const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    uint8_t auth, selector;
    const uint8_t* mac_key;  // the key the file was sealed with
    const uint8_t* current_after;
  };
  const Case cases[] = {
      {0x01, 0, settings::kKey1, settings::kKey1},  // key 2 holds key 1's value
      {0x01, 1, settings::kKey3, settings::kKey3},
      {0x09, 1, settings::kKey3, settings::kKey3},  // only bits 0-2 count
      {0x01, 2, other, other},                      // CurrentKey as it stands
      {0x03, 1, other, other},                      // not type 1: no selection
      {0x00, 0, other, other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.auth) << "/" << int(c.selector));
    // A selection stays in CurrentKey after the check, so each case has to start again from a key
    // that is neither build key.
    std::copy(other, other + 8, run.Keys.CurrentKey);
    EXPECT_EQ(Verify(Sealed(500, c.auth, c.selector, c.mac_key)), 1);
    EXPECT_TRUE(std::equal(c.current_after, c.current_after + 8, run.Keys.CurrentKey));
  }
}

// The order of the three checks matters. The first selects key 3, the second selects nothing and
// so still uses it, and the third copies Key2 into CurrentKey.
TEST_F(VerifyMacTest, KeyTwoBringsBackKeyOneAfterKeyThree) {
  EXPECT_EQ(Verify(Sealed(400, 1, 1, settings::kKey3)), 1);
  EXPECT_EQ(Verify(Sealed(400, 0, 0, settings::kKey3)), 1);  // CurrentKey is key 3 now
  EXPECT_EQ(Verify(Sealed(400, 1, 0, settings::kKey1)), 1);
  EXPECT_TRUE(std::equal(settings::kKey1, settings::kKey1 + 8, run.Keys.CurrentKey));
}

TEST_F(VerifyMacTest, AbsurdLengthsAreRefusedWithoutReading) {
  // Length 0 would give a MAC of zeros, matching a zero MAC field.
  std::vector<uint8_t> image(kHeaderSize, 0);
  // These are the values just outside both ends of the accepted range and the extremes. Verify
  // puts the same length into memory and header, so the refusal comes from the range and not from
  // a mismatch.
  for (uint32_t length : {0u, 1u, kHeaderSize - 1, kWorkAreaCapacity + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    StoreLe32(&image[hdr::FileSize], length);
    EXPECT_EQ(Verify(image), 0);
    // No progress dot appears even for the huge lengths, so they are refused before the MAC pass
    // gets going.
    EXPECT_EQ(tm.out(), "");
  }
}

TEST_F(VerifyMacTest, LengthMustMatchTheCheckedHeader) {
  const auto image = Sealed(1000, 0, 0, run.Keys.CurrentKey);
  Place(image);
  auto header = image;
  StoreLe32(&header[hdr::FileSize], 999);
  EXPECT_EQ(VerifyImageMac(run, kImage, header.data()), 0);
  // A null header skips the length comparison, and the length in memory is used alone.
  EXPECT_EQ(VerifyImageMac(run, kImage, nullptr), 1);
}

TEST_F(VerifyMacTest, LoadCurrentKeyReplacesAtMostEightLeadingBytes) {
  const uint8_t text[10] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
  LoadCurrentKey(run.Keys, text, 3);
  EXPECT_TRUE(std::equal(text, text + 3, run.Keys.CurrentKey));
  // A short text replaces only the front of the key; bytes 3 to 7 keep the previous value. Later,
  // 0 bytes change nothing and 10 are cut to 8.
  EXPECT_TRUE(std::equal(settings::kKey1 + 3, settings::kKey1 + 8, run.Keys.CurrentKey + 3));
  LoadCurrentKey(run.Keys, text, 0);
  EXPECT_TRUE(std::equal(text, text + 3, run.Keys.CurrentKey));
  LoadCurrentKey(run.Keys, text, 10);
  EXPECT_TRUE(std::equal(text, text + 8, run.Keys.CurrentKey));
  // Key2 is untouched, so a file can still select the original key.
  EXPECT_TRUE(std::equal(settings::kKey1, settings::kKey1 + 8, run.Keys.Key2));
}

}  // namespace
