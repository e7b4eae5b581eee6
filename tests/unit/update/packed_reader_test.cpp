// The packed reader on files in the virtual PC's DOS folder: window edges,
// runs across requests, zero-length markers, the end of the file and read
// errors, and agreement with omftool's expansion on random packed files.

#include "update/packed_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/packing.h"
#include "support/test_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xA7;

Bytes Literal(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class PackedReaderTest : public ::testing::Test {
 protected:
  test::TestMachine tm;

  machine::FileHandle Open(const Bytes& stored, const std::string& name = "FILE.OMF") {
    tm.dir().Write(name, stored);
    const machine::FileHandle h = tm.run().M.DosOpen(name.c_str(), machine::OpenMode::kReadOnly);
    EXPECT_GE(h, 0);
    ResetPackedReader(tm.run().Packed);
    return h;
  }

  // One request; checks that nothing past `count` was written.
  Bytes Request(machine::FileHandle h, uint16_t count) {
    Bytes buf(size_t{count} + 16, kGuard);
    const int32_t n = PackedRead(tm.run(), h, buf.data(), count);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, count);
    for (size_t i = count; i < buf.size(); ++i) EXPECT_EQ(buf[i], kGuard) << "written past count";
    buf.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return buf;
  }

  // Everything the file delivers in requests of `count` bytes, up to the
  // first short request; `requests` gets the size of each.
  Bytes ReadAll(machine::FileHandle h, uint16_t count, std::vector<size_t>* requests = nullptr) {
    Bytes all;
    for (;;) {
      const Bytes got = Request(h, count);
      if (requests != nullptr) requests->push_back(got.size());
      all.insert(all.end(), got.begin(), got.end());
      if (got.size() < count) return all;
    }
  }
};

TEST_F(PackedReaderTest, MarkerStartingNearTheWindowEdge) {
  // Offsets around the last byte of the first window (16383): the marker's
  // bytes come from the look-ahead and the next window skips them.
  for (size_t at : {16370u, 16380u, 16383u, 16384u, 16385u, 16394u, 16395u}) {
    SCOPED_TRACE(at);
    Bytes prefix(at);
    for (size_t i = 0; i < at; ++i) prefix[i] = static_cast<uint8_t>('a' + i % 26);
    Bytes after(20000);
    for (size_t i = 0; i < after.size(); ++i) after[i] = static_cast<uint8_t>(i * 7 + 1);
    const auto h = Open(Cat({prefix, omf::MakeMarker(0xFF, 100), after}));
    EXPECT_EQ(ReadAll(h, 4096), Cat({prefix, Literal(100, 0xFF), after}));
  }
}

TEST_F(PackedReaderTest, RunEndingWithARequestIsFollowedByTheNextByte) {
  const Bytes lead = Literal(96, 'x');
  const auto h = Open(Cat({lead, omf::MakeMarker(0xFF, 4096 - 96), Text("NEXT"),
                           omf::MakeMarker(0x00, 5000), Text("END")}));
  EXPECT_EQ(Request(h, 4096), Cat({lead, Literal(4000, 0xFF)}));
  EXPECT_EQ(Request(h, 4), Text("NEXT"));
  // A run carried over several requests.
  EXPECT_EQ(Request(h, 3000), Literal(3000, 0x00));
  EXPECT_EQ(Request(h, 3000), Cat({Literal(2000, 0x00), Text("END")}));
  EXPECT_EQ(Request(h, 10).size(), 0u);
}

TEST_F(PackedReaderTest, RunReachingTheEndOfTheDataIsDeliveredWhole) {
  const auto h = Open(Cat({Text("abc"), omf::MakeMarker(0x00, 9000)}));
  EXPECT_EQ(ReadAll(h, 4096), Cat({Text("abc"), Literal(9000, 0x00)}));
  EXPECT_EQ(Request(h, 4096).size(), 0u);
  EXPECT_EQ(Request(h, 4096).size(), 0u);
}

TEST_F(PackedReaderTest, ZeroLengthMarkerMakesTheNextByteLiteral) {
  const Bytes marker = omf::MakeMarker(0xFF, 7);
  const auto h = Open(Cat({Text("A"), omf::MakeMarker(0x00, 0), marker, Text("B"),
                           omf::MakeMarker(0xFF, 0), Text("C")}));
  EXPECT_EQ(ReadAll(h, 4096), Cat({Text("A"), marker, Text("B"), Text("C")}));
}

TEST_F(PackedReaderTest, LiteralsThatOnlyLookLikeMarkers) {
  // A "Q" that starts no marker, a wrong fill pair, and a marker cut short
  // by the end of the file before its eight characters.
  const Bytes stored = Cat({Text("Q QRXPACFE QRXPAC0F 12345678"), Text("QRXPACF")});
  const auto h = Open(stored);
  EXPECT_EQ(ReadAll(h, 4096), stored);
}

TEST_F(PackedReaderTest, MarkerWithItsLengthCutOffCountsMissingBytesAsZero) {
  Bytes cut = omf::MakeMarker(0xFF, 0x00000305);
  cut.resize(10);
  const auto h = Open(Cat({Text("z"), cut}));
  EXPECT_EQ(ReadAll(h, 4096), Cat({Text("z"), Literal(0x305, 0xFF)}));
}

TEST_F(PackedReaderTest, HugeRunNeverOverrunsARequest) {
  const auto h = Open(Cat({omf::MakeMarker(0xFF, 0xFFFFFFFFu)}));
  for (uint16_t count : {uint16_t{1}, uint16_t{4096}, uint16_t{65535}}) {
    EXPECT_EQ(Request(h, count), Literal(count, 0xFF));
  }
}

TEST_F(PackedReaderTest, ReadErrorEndsTheDataForGood) {
  Bytes data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 + 1);
  const auto h = Open(data);
  EXPECT_EQ(Request(h, 4096).size(), 4096u);
  // The handle goes away under the reader: the window in hand is delivered,
  // the next refill fails like the end of the file.
  ASSERT_EQ(tm.run().M.DosClose(h), 0);
  std::vector<size_t> sizes;
  const Bytes rest = ReadAll(h, 4096, &sizes);
  EXPECT_EQ(rest, Bytes(data.begin() + 4096, data.begin() + 16384));
  EXPECT_EQ(Request(h, 4096).size(), 0u);
}

TEST_F(PackedReaderTest, OpeningStartsAfresh) {
  const auto a = Open(Cat({Text("ab"), omf::MakeMarker(0xFF, 50000)}), "A.OMF");
  EXPECT_EQ(Request(a, 100).size(), 100u);
  tm.run().M.DosClose(a);
  const auto b = Open(Text("second file"), "B.OMF");
  EXPECT_EQ(ReadAll(b, 4096), Text("second file"));
}

TEST_F(PackedReaderTest, AgreesWithOmftoolOnRandomPackedFiles) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    // Stretches of text, long runs of both fills, and literal marker text
    // that the packer has to escape.
    Bytes plain;
    while (plain.size() < 60000) {
      switch (rng() % 4) {
        case 0:
          plain.insert(plain.end(), rng() % 3000, static_cast<uint8_t>(rng() % 2 ? 0xFF : 0x00));
          break;
        case 1: {
          const auto t = Text(rng() % 2 ? "QRXPACFF" : "QRXPAC00");
          plain.insert(plain.end(), t.begin(), t.end());
          break;
        }
        default:
          for (unsigned n = rng() % 400; n > 0; --n) plain.push_back(static_cast<uint8_t>(rng()));
      }
    }
    const Bytes stored = omf::Pack(plain, 1 + rng() % 40);
    ASSERT_EQ(omf::Unpack(stored), plain);
    const uint16_t sizes[] = {4096, 112, 1, 777, 65535};
    const uint16_t count = sizes[trial % 5];
    const auto h = Open(stored);
    EXPECT_EQ(ReadAll(h, count), plain);
    tm.run().M.DosClose(h);
  }
}

}  // namespace
