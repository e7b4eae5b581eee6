// omftool's library: header encoding, the builders' size and sum rules, the
// seal order and key choice, packing and encryption round trips, and the
// verdict of Verify on the cases where the utility accepts or refuses.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <random>
#include <string>
#include <vector>

#include "build_settings.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/inspect.h"
#include "lib/omf.h"
#include "lib/packing.h"

namespace {

using omf::Bytes;

// Tests omftool's library in memory, from the 112-byte file header up to the verdict of Verify.
// Most tests build a file from a Header and some content, may seal it, and then change, pack or
// encrypt it and ask Describe, Verify or the decoding function what it is now. Pattern supplies
// content that looks random but is the same for the same seed, so a failure can be repeated.
// Sealing comes after building, because it works on the finished bytes and changes them in place.
// The DES code is checked against a second implementation written here on OpenSSL.
Bytes Pattern(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The names of a description's problems, each between blanks.
std::string Names(const std::vector<omf::Problem>& problems) {
  // The leading blank lets a search for " mac " find the first name too, and keeps it from
  // matching "mac-field".
  std::string names = " ";
  for (const omf::Problem& p : problems) names += p.name + " ";
  return names;
}

// Neighbouring fields get different values, and the wider ones are made of different bytes, so
// that a swapped field or a wrong byte order shows up.
omf::Header SampleHeader() {
  omf::Header h;
  h.FileType = 0xD1;
  // Exactly 16 characters, the last being 0x1A. They fill offsets 0x05 to 0x14, which leaves no
  // room for padding.
  h.DateStamp = "12/31/9923:59:5\x1A";
  h.IdText = "41160A00 sample";
  h.OmfUpdateArea = 0x00;
  h.RangeStart = 0x1234;
  h.RangeEnd = 0xFEDC;
  h.AuthType = 0x01;
  h.KeySelector = 0x01;
  h.RestartControl = 0x31;
  // Two values share this byte: the low half 4 is read back as ImageType and the high half 2 as
  // BiosKind. RestartControl is split in the same way, 0x31 giving RestartKind 3.
  h.ImageKind = 0x24;
  h.SystemId = 0x89ABCDEF;
  h.UpdateOptions = 0x07;
  h.CompanionName = "COMP";
  h.SectorMask = 0x8001;
  h.Reserved3D = 0x5A;
  // The first and the last byte of the 34-byte field are set, which pins both of its ends, at 0x3E
  // and 0x5F.
  h.Reserved3E[0] = 0x11;
  h.Reserved3E[33] = 0x22;
  h.MacField = {1, 2, 3, 4, 5, 6, 7, 8};
  h.Reserved68[7] = 0x33;
  return h;
}

TEST(OmfHeader, EveryFieldLandsAtItsOffsetAndDecodesBack) {
  const omf::Header h = SampleHeader();
  const auto b = omf::EncodeHeader(h);
  EXPECT_EQ(b[0x00], 0xD1);
  // Numbers are stored with the low byte first.
  EXPECT_EQ(LoadLe16(&b[0x26]), 0x1234);
  EXPECT_EQ(LoadLe16(&b[0x28]), 0xFEDC);
  EXPECT_EQ(b[0x2A], 0x01);
  EXPECT_EQ(b[0x2B], 0x01);
  EXPECT_EQ(b[0x2C], 0x31);
  EXPECT_EQ(b[0x2D], 0x24);
  EXPECT_EQ(LoadLe32(&b[0x2E]), 0x89ABCDEFu);
  EXPECT_EQ(b[0x32], 0x07);
  // Names shorter than their field are filled up with blanks; the ID text below gets one in the
  // same way.
  EXPECT_EQ(std::string(&b[0x33], &b[0x3B]), "COMP    ");
  EXPECT_EQ(LoadLe16(&b[0x3B]), 0x8001);
  EXPECT_EQ(b[0x3D], 0x5A);
  EXPECT_EQ(b[0x3E], 0x11);
  EXPECT_EQ(b[0x5F], 0x22);
  EXPECT_EQ(b[0x60], 1);
  EXPECT_EQ(b[0x67], 8);
  EXPECT_EQ(b[0x6F], 0x33);
  EXPECT_EQ(b[0x14], 0x1A);
  EXPECT_EQ(std::string(&b[0x15], &b[0x25]), "41160A00 sample ");

  const omf::Header back = omf::DecodeHeader(b);
  // Encoding the decoded header again compares every byte at once, including the fields that have
  // no check of their own above.
  EXPECT_EQ(omf::EncodeHeader(back), b);
  EXPECT_EQ(back.Release(), 0x41160A00u);
  EXPECT_EQ(back.ImageType(), 4);
  EXPECT_EQ(back.BiosKind(), 2);
  EXPECT_EQ(back.RestartKind(), 3);
}

TEST(OmfHeader, DefaultsAndRefusals) {
  const auto b = omf::EncodeHeader(omf::Header{});
  EXPECT_EQ(b[0], 0xB2);
  EXPECT_EQ(b[0x2C], 0x11);
  EXPECT_EQ(std::string(&b[5], &b[0x15]), omf::kDefaultDateStamp);
  // A header nobody has sealed carries a fill value in its MAC field, and the loop checks all
  // eight bytes of it.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[0x60 + i], settings::kBlankMacFill);

  omf::Header h;
  // Nine characters for a field of eight. The encoder must refuse the name and not cut it short.
  h.CompanionName = "TOOLONGXX";
  EXPECT_THROW(omf::EncodeHeader(h), omf::Error);
  // One byte less than the 112 a header takes.
  EXPECT_THROW(omf::DecodeHeader(Bytes(111)), omf::Error);
}

TEST(OmfHeader, ReleaseUsesTheUtilitysDigitRule) {
  omf::Header h;
  // Upper and lower case digits are both taken as hex.
  h.IdText = "1A2b3C4d";
  EXPECT_EQ(h.Release(), 0x1A2B3C4Du);
  h.SetRelease(0x0012AB00);
  // Written back, a release has eight digits with leading zeros and capital letters.
  EXPECT_EQ(h.IdText.substr(0, 8), "0012AB00");
}

TEST(OmfFile, MakeFileSetsSizeAndSumIncludingTheC1Rule) {
  for (uint8_t type : {uint8_t{0xB2}, uint8_t{0xC1}, uint8_t{0xD3}}) {
    omf::Header h;
    h.FileType = type;
    const Bytes f = omf::MakeFile(h, Pattern(1000));
    // 112 bytes of header, 1000 of content and one checksum byte.
    EXPECT_EQ(f.size(), 1113u);
    EXPECT_EQ(FileSizeOf(f.data()), 1113u);
    EXPECT_EQ(omf::LoadedByteSum(f), 0);
    // Stored, a 0xC1 file sums to 0xC1 - 0xB2.
    EXPECT_EQ(omf::ByteSum(f), type == 0xC1 ? 0x0F : 0);
  }
}

TEST(OmfBuilders, SizesOfEachKind) {
  omf::Header h;
  h.SectorMask = 0x0001;  // one sector, as a range file needs
  struct Case {
    const char* what;
    Bytes file;
    size_t size;
    omf::FileKind kind;
  };
  omf::ModuleHeader m;
  m.SubClass = 4;
  const omf::ModuleListEntry entries[] = {{'R', 4, 0x71}, {'L', 0, 0}};
  // Every size contains the 113 bytes of header and checksum. The CMOS file adds 128 records of 4
  // bytes, which makes 625. A range includes both of its ends, so 0x40 to 0x40 is one byte and 0
  // to 0xFFFF is 0x10000. The module adds its 27-byte header, the data and a 10-byte MAS block. A
  // size of 0 means that the length is not compared.
  const Case cases[] = {
      {"bios 64 KB", omf::BuildBios(h, 0x41160A00, Bytes(0x10000, 0xFF)), 0x10071,
       omf::FileKind::Bios},
      {"cmos", omf::BuildCmos(h, omf::CmosRecords{}), 625, omf::FileKind::Cmos},
      {"nvram", omf::BuildNvram(h, Pattern(10)), 123, omf::FileKind::Nvram},
      {"range start == end", omf::BuildRange(h, 0x40, 0x40, Bytes{0x5A}), 114,
       omf::FileKind::Range},
      {"range 0 to 0xFFFF", omf::BuildRange(h, 0, 0xFFFF, Bytes(0x10000)), 0x10071,
       omf::FileKind::Range},
      {"module", omf::BuildModule(h, m, Pattern(100), omf::MasBlock{}), 113 + 27 + 100 + 10,
       omf::FileKind::Module},
      {"modlist 4-byte", omf::BuildModuleList(h, entries, 4), 113 + 8, omf::FileKind::ModuleList},
      {"nvdefaults", omf::BuildNvDefaults(h, 0x12345600, Bytes(0x800)), 0x871,
       omf::FileKind::NvDefaults},
      {"plugin", omf::BuildPlugin(h, 0x1234), 0, omf::FileKind::Plugin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.size != 0) {
      EXPECT_EQ(c.file.size(), c.size);
    }
    const omf::Description d = omf::Describe(c.file);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.header.FileSize, c.file.size());
    EXPECT_EQ(d.byte_sum, 0);
    // Plug-ins are refused without a valid MAC, so the plug-in case also shows that BuildPlugin
    // seals what it returns.
    EXPECT_TRUE(d.Accepted()) << (d.problems.empty() ? "" : d.problems[0].message);
  }
  // 0x40 to 0x41 asks for two bytes, and one is given.
  EXPECT_THROW(omf::BuildRange(h, 0x40, 0x41, Bytes{1}), omf::Error);
}

TEST(OmfBuilders, ModuleFileNamesItsModule) {
  omf::ModuleHeader m;
  // The class letter is the high byte of the class code.
  m.ClassCode = 'L' << 8;
  m.VersionMajor = '1';
  m.VersionMinor = '2';
  m.CompAlgo = 0x13;  // only bits 0-3 name the compression
  m.DeviceId = 0x71;
  m.SubClass = 0x04;
  const Bytes f = omf::BuildModule(omf::Header{}, m, Pattern(5));
  const omf::Header h = omf::DecodeHeader(f);
  EXPECT_EQ(h.IdText[0], 'L');
  EXPECT_EQ(h.ImageType(), 5);
  // Put together from the module header, from the top down: SubClass 4, DeviceId 0x71, the low
  // half 3 of CompAlgo, and the version digits 1 and 2 packed into 0x12. That makes 0x471312.
  EXPECT_EQ(h.SystemId, 0x00471312u);
  // The module header follows directly on the 0x70-byte file header.
  const omf::ModuleHeader back = omf::DecodeModuleHeader(std::span(f).subspan(0x70));
  EXPECT_EQ(back.DataLength, 5u);
  EXPECT_EQ(back.HeaderLength, 27);
  // DataLength is the one field the builder fills in, so it is set in the copy before comparing.
  // The high half of CompAlgo must survive here although the system id leaves it out.
  EXPECT_EQ(omf::EncodeModuleHeader(back), omf::EncodeModuleHeader([&] {
              omf::ModuleHeader x = m;
              x.DataLength = 5;
              return x;
            }()));
  const Bytes mas = omf::EncodeMasBlock({0, 1, 2, 0x55});
  EXPECT_EQ(omf::ByteSum(mas), 0);
  // The fifth byte of the block holds the block's own length.
  EXPECT_EQ(mas[4], mas.size());
}

TEST(OmfBuilders, CmosArchiveLayout) {
  std::array<uint8_t, 128> cmos{};
  // The XOR gives every offset a value that differs from its index, so index and value cannot be
  // mistaken for each other in the records.
  for (size_t i = 0; i < cmos.size(); ++i) cmos[i] = static_cast<uint8_t>(i ^ 0xA5);
  const Bytes f =
      omf::BuildCmos(omf::CmosArchiveHeader(0x41160A12, 0x00051234), omf::CmosArchiveRecords(cmos));
  ASSERT_EQ(f.size(), 625u);
  // The first 16 positions carry no record and stay filled with 0xFF. RangeStart is 0x10 to match.
  for (size_t i = 0; i < 0x10; ++i) EXPECT_EQ(LoadLe32(&f[112 + 4 * i]), 0xFFFFFFFFu);
  // A record is four bytes, with the CMOS index in the first, zero in the third and the saved
  // value in the last. Its place follows from the index: the one for 0x10 starts at 112 + 64 =
  // 176.
  for (size_t i = 0x10; i < 0x80; ++i) {
    EXPECT_EQ(f[112 + 4 * i], i);
    EXPECT_EQ(f[112 + 4 * i + 2], 0);
    EXPECT_EQ(f[112 + 4 * i + 3], cmos[i]);
  }
  const omf::Header h = omf::DecodeHeader(f);
  EXPECT_EQ(h.IdText, "41160A12 RSc-Arc");
  EXPECT_EQ(h.ImageKind, 0x20);
  EXPECT_EQ(h.RangeStart, 0x10);
  EXPECT_EQ(h.RangeEnd, 0x2D);
  EXPECT_EQ(LoadLe32(&f[0x4C]), 0x68u);
  EXPECT_EQ(LoadLe32(&f[0x54]), 0x270u);
  EXPECT_EQ(LoadLe32(&f[0x6C]), 0x200u);
}

// --- seal and verify -------------------------------------------------------

// The smallest whole BIOS image the loader takes.
constexpr size_t kSmallImage = 0x4000;

Bytes SealedBios(uint8_t auth, uint8_t selector, size_t content = kSmallImage) {
  omf::Header h;
  h.AuthType = auth;
  h.KeySelector = selector;
  Bytes f = omf::BuildBios(h, 0x41160A00, Pattern(content));
  // Sealing needs the finished file, since it computes the MAC over it and then has to bring the
  // checksum back into line.
  omf::Seal(f);
  return f;
}

TEST(OmfSeal, MacIgnoresTheChecksumByteAndTheMacField) {
  const Bytes f = SealedBios(1, 0);
  const omf::Mac mac = omf::ComputeMac(f, omf::Key1());
  EXPECT_TRUE(std::equal(mac.begin(), mac.end(), f.begin() + 0x60));
  Bytes g = f;
  // The last byte is the checksum and 0x60 to 0x67 is the MAC field. Sealing itself changes both,
  // so the MAC may depend on neither, or it could not be recomputed from the sealed file.
  g.back() ^= 0x5A;
  std::fill(g.begin() + 0x60, g.begin() + 0x68, 0);
  EXPECT_EQ(omf::ComputeMac(g, omf::Key1()), mac);
  // The sum must hold with the MAC in place, so the checksum is settled after the MAC is written.
  EXPECT_EQ(omf::LoadedByteSum(f), 0);
}

TEST(OmfSeal, VerifyAcceptsTheSealedFileAndRefusesAnyFlippedByte) {
  const Bytes f = SealedBios(1, 0);
  ASSERT_TRUE(omf::Verify(f));
  // The offsets cover the header, both ends of the MAC field, the first content byte, one further
  // in, and the checksum. The MAC does not cover that last one, so there it is the byte sum that
  // gives the change away.
  for (size_t at : {size_t{0x01}, size_t{0x2E}, size_t{0x60}, size_t{0x67}, size_t{0x70},
                    size_t{300}, f.size() - 1}) {
    Bytes g = f;
    g[at] ^= 0x01;
    EXPECT_FALSE(omf::Verify(g)) << "flipped byte at " << at;
  }
}

TEST(OmfSeal, KeySelectionFollowsAuthTypeAndKeySelector) {
  const omf::Key other = omf::ParseKey("0123456789ABCDEF");
  struct Case {
    uint8_t auth, selector;
    omf::Key expected;  // with `other` as the current key
  };
  // KeySelector counts just when the low bits of AuthType are 1: 0 then picks Key1, 1 picks Key3
  // and 2 the current key. 0x09 has those low bits and follows the same rule. With AuthType 3 or 0
  // the current key is used even though the selector is 1.
  for (const Case& c : {Case{1, 0, omf::Key1()}, Case{1, 1, omf::Key3()}, Case{1, 2, other},
                        Case{0x09, 1, omf::Key3()}, Case{3, 1, other}, Case{0, 1, other}}) {
    SCOPED_TRACE(testing::Message() << int(c.auth) << "/" << int(c.selector));
    omf::Header h;
    h.AuthType = c.auth;
    h.KeySelector = c.selector;
    Bytes f = omf::BuildBios(h, 0, Pattern(kSmallImage));
    EXPECT_EQ(omf::MacKeyFor(f, other), c.expected);
    omf::Seal(f, other);
    Bytes expected = f;
    // Sealing a file that is already sealed is fine, because the old MAC and checksum do not enter
    // into the new MAC. Equal files then prove that Seal used the expected key.
    omf::SealWithKey(expected, c.expected);
    EXPECT_EQ(f, expected);
    // The current key has to be handed to Verify as well, otherwise the cases that depend on it
    // would be checked with another one.
    EXPECT_TRUE(omf::Verify(f, "", other));
  }
}

TEST(OmfSeal, SelectorOneIsCheckedWithKeyThree) {
  Bytes f = SealedBios(1, 1);
  EXPECT_TRUE(omf::Verify(f));
  const omf::Description d = omf::Describe(f);
  EXPECT_EQ(d.mac_key_choice, omf::MacKeyChoice::Key3);
  // This leaves a file with a correct sum and a well-formed MAC made with the wrong key, so the
  // refusal can come from nothing but the choice of key.
  omf::SealWithKey(f, omf::Key1());
  EXPECT_FALSE(omf::Verify(f));
}

TEST(OmfVerify, MacRequiredRules) {
  auto bios = [](uint8_t auth, uint8_t selector, const omf::Mac& mac) {
    omf::Header h;
    h.AuthType = auth;
    h.KeySelector = selector;
    h.MacField = mac;
    return omf::BuildBios(h, 0, Pattern(kSmallImage));
  };
  const omf::Mac zero{};
  const omf::Mac junk{1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* what;
    Bytes file;
    // A refusal counts when the named problem is among those found; others may be reported beside
    // it.
    const char* refused_for;  // the problem, or nullptr
  };
  // A MAC is demanded when the low bits of AuthType are 1, when the MAC field holds something
  // other than the blank fill or zeros, and for plug-ins. A MAC in a file whose AuthType and
  // KeySelector are both zero is a problem of its own, "mac-field".
  const Case cases[] = {
      {"no MAC, blank field", bios(0, 0, omf::BlankMac()), nullptr},
      {"no MAC, zero field", bios(0, 0, zero), nullptr},
      {"AuthType 2 with a blank field is not checked", bios(2, 0, omf::BlankMac()), nullptr},
      {"AuthType 1 asks for a MAC", bios(1, 0, omf::BlankMac()), "mac"},
      {"AuthType 9 has low bits 1", bios(9, 0, zero), "mac"},
      {"a non-blank field is checked", bios(2, 0, junk), "mac"},
      {"a MAC with AuthType and KeySelector zero", bios(0, 0, junk), "mac-field"},
      {"plug-in always checked",
       omf::MakeFile(
           [] {
             omf::Header h;
             // MakeFile adds no MAC, unlike BuildPlugin, so setting this image type is enough to
             // get the file refused.
             h.SetImageType(kImagePlugin);
             return h;
           }(),
           Pattern(50)),
       "mac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const omf::Description d = omf::Describe(c.file);
    if (c.refused_for == nullptr) {
      EXPECT_TRUE(d.Accepted()) << Names(d.problems);
    } else {
      EXPECT_NE(Names(d.problems).find(std::string(" ") + c.refused_for + " "), std::string::npos)
          << Names(d.problems);
    }
  }

  // A MAC that matches is refused all the same when the word at 0x2A is zero.
  Bytes sealed = bios(0, 0, omf::BlankMac());
  omf::Seal(sealed);
  EXPECT_FALSE(omf::Verify(sealed));
}

TEST(OmfVerify, C1FileIsSealedAndSummedAsLoaded) {
  omf::Header h;
  h.FileType = 0xC1;
  h.AuthType = 1;
  Bytes f = omf::BuildBios(h, 0, Pattern(kSmallImage));
  omf::Seal(f);
  EXPECT_EQ(f[0], 0xC1);
  EXPECT_TRUE(omf::Verify(f));
  Bytes as_b2 = f;
  // Both files must give the same MAC, since it is computed over the bytes as loaded, where 0xC1
  // has become 0xB2.
  as_b2[0] = 0xB2;
  EXPECT_EQ(omf::ComputeMac(as_b2, omf::Key1()), omf::ComputeMac(f, omf::Key1()));
}

TEST(OmfVerify, SizeAndStoredFormProblems) {
  Bytes f = SealedBios(1, 0);
  Bytes longer = f;
  // An added zero leaves the byte sum as it was, so it takes the size in the header to notice it.
  longer.push_back(0);
  EXPECT_FALSE(omf::Verify(longer));
  // 100 bytes do not even hold a whole header, and Verify must answer false for them, not read
  // past the end.
  EXPECT_FALSE(omf::Verify(Bytes(f.begin(), f.begin() + 100)));
  // A sealed file keeps verifying when packed or encrypted.
  Bytes runs =
      omf::BuildBios(omf::Header{}, 0, Cat({Pattern(100), Bytes(kSmallImage - 100, 0xFF)}));
  EXPECT_TRUE(omf::Verify(omf::Pack(runs), "X.OMF"));
  EXPECT_EQ(omf::Describe(omf::Pack(runs), "X.OMF").form, omf::StoredForm::Packed);
  const Bytes enc = omf::Encrypt(f);
  // Encryption is recognised by the file name, in either case of letters. Under BIOS.OMF the same
  // bytes are taken as they are and fail.
  EXPECT_TRUE(omf::Verify(enc, "bios.enc"));
  EXPECT_EQ(omf::Describe(enc, "BIOS.ENC").form, omf::StoredForm::Encrypted);
  EXPECT_FALSE(omf::Verify(enc, "BIOS.OMF"));
  // The MAC of this file is made with Key1 whatever the current key is, so the failure comes from
  // decrypting with the wrong key.
  EXPECT_FALSE(omf::Verify(enc, "BIOS.ENC", omf::Key3()));
}

// --- packing ----------------------------------------------------------------

TEST(OmfPack, RoundTrips) {
  // Beginnings of a marker that break off at different letters, so that a packer or reader that
  // gives up a partial match has to resume at the right place.
  const Bytes qs = Text("QQRXPACQRXPACFQRXPAC0Q");
  const Bytes marker_texts = Cat({Text("QRXPACFF"), Text("QRXPAC00"), Text("xQRXPACFF")});
  struct Case {
    const char* what;
    Bytes plain;
  };
  // A run of 1000 bytes that starts at 16000 crosses offset 16384, which is where the first window
  // ends. The runs of 31 and 32 bytes of 0xFF stand next to each other and form a single run of
  // 63.
  const Case cases[] = {
      {"empty", {}},
      {"literal Q that begins no marker", qs},
      {"marker texts in the data", marker_texts},
      {"marker text at the very end", Cat({Pattern(20), Text("QRXPAC00")})},
      {"marker text followed by a run", Cat({Text("QRXPACFF"), Bytes(100, 0xFF)})},
      {"run across the first 16 KB window",
       Cat({Pattern(16000), Bytes(1000, 0xFF), Pattern(20000)})},
      {"runs of both kinds, long and short",
       Cat({Bytes(40000, 0x00), Pattern(3), Bytes(31, 0xFF), Bytes(32, 0xFF), Pattern(16384),
            Bytes(70000, 0xFF)})},
      {"short runs stay literal", Cat({Bytes(5, 0), Pattern(7), Bytes(5, 0xFF)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes packed = omf::Pack(c.plain);
    EXPECT_EQ(omf::Unpack(packed), c.plain);
    // What comes back must not depend on the second argument; it may change just how the packed
    // form looks.
    EXPECT_EQ(omf::Unpack(omf::Pack(c.plain, 1)), c.plain);
  }
  // One marker is enough for the whole run: eight characters of text and a four-byte length, 12
  // bytes together.
  EXPECT_LT(omf::Pack(Bytes(100000, 0xFF)).size(), 13u);
}

TEST(OmfPack, RandomDataWithMarkerTextsAndRuns) {
  // A fixed seed makes the 40 rounds the same from run to run, so the round number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    Bytes plain;
    while (plain.size() < 50000) {
      switch (rng() % 4) {
        // Runs may have length zero or stand next to each other, and marker texts can fall right
        // before or after them, which the fixed cases cover just in part.
        case 0: plain.insert(plain.end(), rng() % 3000, (rng() & 1) ? 0xFF : 0x00); break;
        case 1: {
          const Bytes t = Text((rng() & 1) ? "QRXPACFF" : "QRXPAC00");
          plain.insert(plain.end(), t.begin(), t.end());
          break;
        }
        default: {
          const Bytes p = Pattern(rng() % 500, rng());
          plain.insert(plain.end(), p.begin(), p.end());
        }
      }
    }
    ASSERT_EQ(omf::Unpack(omf::Pack(plain, 1 + rng() % 40)), plain) << round;
  }
}

// A marker is its text and a length of four bytes, low byte first, so a length of 3 is stored as
// 3, 0, 0, 0. The rule for zero-length markers gives a packer a way to write data that looks like
// a marker itself.
TEST(OmfUnpack, ReaderRules) {
  // A zero-length marker makes the next byte literal even if it starts a marker.
  EXPECT_EQ(omf::Unpack(Cat({omf::MakeMarker(0, 0), omf::MakeMarker(0xFF, 3)})),
            Cat({Text("QRXPACFF"), Bytes{3, 0, 0, 0}}));
  // Length bytes past the end count as zero; marker text cut short is literal.
  EXPECT_EQ(omf::Unpack(Cat({Text("ab"), Text("QRXPACFF"), Bytes{2}})),
            Cat({Text("ab"), Bytes(2, 0xFF)}));
  // Seven of the eight characters are there, so the text is no marker and passes through
  // unchanged.
  EXPECT_EQ(omf::Unpack(Text("abQRXPACF")), Text("abQRXPACF"));
  // Twelve bytes of input ask for almost 4 GB of output, which the reader has to refuse.
  EXPECT_THROW(omf::Unpack(omf::MakeMarker(0xFF, 0xFFFFFFFF)), omf::Error);
}

// --- encryption ---------------------------------------------------------------

// ECB with the stealing layout, on OpenSSL's DES.
Bytes OpensslEncrypt(const omf::Key& key, const Bytes& plain) {
  DES_key_schedule ks;
  DES_cblock k;
  std::copy(key.begin(), key.end(), k);
  // The unchecked call takes the key as it is. The checking one would turn down keys without DES
  // parity, and these keys are arbitrary bytes.
  DES_set_key_unchecked(&k, &ks);
  // OpenSSL wants its own 8-byte block type, so input and output go through local copies. This
  // also lets the caller encrypt from one buffer into another at any offset.
  auto block = [&](const uint8_t* in, uint8_t* out) {
    DES_cblock i, o;
    std::copy(in, in + 8, i);
    DES_ecb_encrypt(&i, &o, &ks, DES_ENCRYPT);
    std::copy(o, o + 8, out);
  };
  Bytes out(plain.size());
  // Splits the input into whole blocks and a tail of n bytes. There must be at least one whole
  // block, because the tail borrows from it.
  const size_t full = plain.size() / 8 * 8;
  const size_t n = plain.size() - full;
  for (size_t i = 0; i + 8 <= full; i += 8) block(&plain[i], &out[i]);
  if (n > 0) {
    uint8_t e[8];
    // Saved before it is overwritten: with 11 bytes n is 3, and e is the ciphertext of the first
    // 8. The three tail bytes and e[3] to e[7] form a new block, whose ciphertext takes the place
    // of the first one, and e[0] to e[2] go to the end. The output is then as long as the input.
    std::copy(&out[full - 8], &out[full], e);
    uint8_t b[8];
    std::copy(&plain[full], &plain[full] + n, b);
    std::copy(e + n, e + 8, b + n);
    block(b, &out[full - 8]);
    std::copy(e, e + n, &out[full]);
  }
  return out;
}

TEST(OmfCipher, RoundTripsAndMatchesAnIndependentEncryption) {
  const omf::Key key = omf::ParseKey("5C1E8B73A60DF249");
  // The sizes from 8 to 17 go through every tail length behind a single block and on into a second
  // one. Those around 4096 and 8192 do the same at the borders of 4096-byte pieces.
  for (size_t n : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 112, 4096, 4096 + 3, 4096 + 8, 8195}) {
    SCOPED_TRACE(n);
    const Bytes plain = Pattern(n, static_cast<uint32_t>(n));
    const Bytes enc = omf::Encrypt(plain, key);
    EXPECT_EQ(enc.size(), n);
    // A round trip alone would also pass if both directions shared a mistake, so the ciphertext is
    // compared with the second implementation.
    EXPECT_EQ(enc, OpensslEncrypt(key, plain));
    EXPECT_EQ(omf::Decrypt(enc, key), plain);
  }
  // Less than one block leaves nothing to borrow from, so both directions refuse it.
  for (size_t n : {0, 1, 7}) {
    EXPECT_THROW(omf::Encrypt(Bytes(n), key), omf::Error) << n;
    EXPECT_THROW(omf::Decrypt(Bytes(n), key), omf::Error) << n;
  }
}

TEST(OmfCipher, LengthsTheUtilityCanRead) {
  EXPECT_FALSE(omf::UtilityCanDecrypt(7));
  EXPECT_TRUE(omf::UtilityCanDecrypt(8));
  EXPECT_TRUE(omf::UtilityCanDecrypt(4095));
  EXPECT_TRUE(omf::UtilityCanDecrypt(4096));
  // What counts is the remainder after whole pieces of 4096 bytes: 1 to 7 bytes left over cannot
  // be decrypted, while 0 or at least 8 can. So 4103 fails with 7 left and 4104 passes with 8.
  // Encrypt accepts such lengths all the same, as the test above shows with 4096 + 3.
  EXPECT_FALSE(omf::UtilityCanDecrypt(4097));
  EXPECT_FALSE(omf::UtilityCanDecrypt(4103));
  EXPECT_TRUE(omf::UtilityCanDecrypt(4104));
}

TEST(OmfKeys, KeyTextLaysOverTheFirstBytes) {
  // The text is put in capitals and replaces as many bytes as it has characters; the other five
  // keep the values of the key underneath.
  const omf::Key k = omf::ApplyKeyText(omf::Key1(), "ab1");
  EXPECT_EQ(k[0], 'A');
  EXPECT_EQ(k[1], 'B');
  EXPECT_EQ(k[2], '1');
  EXPECT_TRUE(std::equal(k.begin() + 3, k.end(), omf::Key1().begin() + 3));
  // Nine characters are more than the eight bytes of a key. ParseKey, in contrast, reads hex
  // digits and wants two for each byte, so five are refused.
  EXPECT_THROW(omf::ApplyKeyText(omf::Key1(), "123456789"), omf::Error);
  EXPECT_THROW(omf::ParseKey("12345"), omf::Error);
}

}  // namespace
