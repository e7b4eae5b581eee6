/*
 * Finds the BCPSYS block by its signature, takes the segment size and the first link from it, and
 * follows the module headers from link to link until a stated reason ends the walk. Offsets in the
 * module list count from the start of the content, while the block's own offset counts from the
 * start of the image. A raw flash content has to be wrapped by ImageOfFlash first, because the
 * walk reads FileSize from the header.
 */
#include "lib/module_listing.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "lib/hex_text.h"

namespace omf {
namespace {

// A valid MasBlock at `at`, lying inside the content.
std::optional<MasFields> MasAt(std::span<const uint8_t> content, uint64_t at) {
  if (at + kMasCopySize > content.size()) return std::nullopt;
  const uint8_t* b = content.data() + at;
  const uint8_t length = b[mas::Length];
  // A length of 0 is refused here because the sum of no bytes is 0 and would pass the checksum
  // test.
  if (length == 0 || at + length > content.size()) return std::nullopt;
  if (ByteSum(std::span(b, length)) != 0 || !std::equal(kMasTag, kMasTag + 4, b))
    return std::nullopt;
  return MasFields{b[mas::Byte5], b[mas::MasVersion], b[mas::MasFlags], b[mas::MasData], length};
}

}  // namespace

ModuleListing ListModuleChain(std::span<const uint8_t> image, uint32_t image_size) {
  ModuleListing l;
  l.image_size = image_size;
  const size_t search = std::min<size_t>(image.size(), image_size);
  const uint8_t* signature = reinterpret_cast<const uint8_t*>(kBcpsysSignature);
  for (size_t k = 0; k < search && !l.bcpsys_offset; ++k) {
    if (k + 6 <= image.size() && std::equal(signature, signature + 6, image.data() + k))
      l.bcpsys_offset = static_cast<uint32_t>(k);
  }
  if (!l.bcpsys_offset) {
    l.end = "no BCPSYS block";
    return l;
  }
  // Zeroed first, so that fields cut off by the end of a short image read as 0.
  uint8_t block[kBcpsysSize] = {};
  std::copy_n(image.begin() + *l.bcpsys_offset,
              std::min<size_t>(kBcpsysSize, image.size() - *l.bcpsys_offset), block);
  l.segment_kb = LoadLe16(block + bcpsys::SegmentKb);
  l.first_link = LoadLe32(block + bcpsys::FirstLink);
  l.segment_size = ChainSegmentSize(image_size, l.segment_kb);
  if (l.segment_size == 0) {
    l.end = "a segment size of 0: no link leads anywhere";
    return l;
  }

  // The content as far as FileSize says and the bytes go.
  size_t length = 0;
  if (image.size() >= kImageOverhead) {
    const size_t file_size = std::min<size_t>(LoadLe32(image.data() + hdr::FileSize), image.size());
    if (file_size >= kImageOverhead) length = file_size - kImageOverhead;
  }
  // An image shorter than the overhead gives an empty content; the start is clipped as well, since
  // subspan must not begin past the end.
  const std::span<const uint8_t> content =
      image.subspan(std::min<size_t>(hdr::Content, image.size()), length);
  auto locate = [&](uint8_t segment, uint32_t link) -> std::optional<uint32_t> {
    const uint32_t at = ChainHeaderOffset(image_size, l.segment_size, segment, link);
    // The size test comes first, as the subtraction would wrap around for a content smaller than
    // one header.
    if (content.size() < kModuleHeaderSize || at > content.size() - kModuleHeaderSize)
      return std::nullopt;
    return at;
  };
  auto outside = [&](const char* which, uint8_t segment, uint32_t link) {
    l.end = std::string(which) + " (" + Hex(link) + " in segment " +
            std::to_string(segment & 0x0F) + ") leads to " +
            Hex(ChainHeaderOffset(image_size, l.segment_size, segment, link)) +
            ", outside the content";
  };

  std::optional<uint32_t> at = locate(0, l.first_link);
  if (!at) outside("the first link", 0, l.first_link);
  std::set<uint32_t> seen;
  while (at) {
    // Each header offset is visited once, so a circular chain ends here.
    if (!seen.insert(*at).second) {
      l.end = "the links lead back to the header at " + Hex(*at);
      break;
    }
    ListedModule m;
    m.offset = *at;
    uint8_t raw[kModuleHeaderSize];
    std::copy_n(content.begin() + *at, kModuleHeaderSize, raw);
    // With SubClass 0 and a top byte of 5, the copy gets SubClass 5 and top byte 0. A top byte
    // still set after this step marks a sectored module, which ends the walk without being listed.
    if (raw[modhdr::SubClass] == 0 && raw[modhdr::MaxLengthTop] != 0) {
      raw[modhdr::SubClass] = raw[modhdr::MaxLengthTop];
      raw[modhdr::MaxLengthTop] = 0;
      m.sub_class_from_top = true;
    }
    if (raw[modhdr::MaxLengthTop] != 0) {
      l.sectored = true;
      l.end = "a sectored module at " + Hex(*at) + ": the utility ends the run";
      break;
    }
    m.header = ReadModuleHeader(raw);
    m.mas = MasAt(content, uint64_t{*at} + kModuleHeaderSize + m.header.DataLength);
    const char letter = m.header.ClassLetter();
    m.shown = letter == 'L' || letter == 'R';
    if (letter == 'R' && m.header.SubClass >= 3 && m.header.SubClass <= 6) ++l.r_family;
    l.modules.push_back(m);
    // Tested after the module is stored, so the last module of the chain is listed too.
    if (m.header.NextLink == 0) {
      l.end = "NextLink 0 ends the chain";
      break;
    }
    if (m.header.HeaderLength != kModuleHeaderSize) {
      l.end = "HeaderLength " + std::to_string(m.header.HeaderLength) + " ends the chain";
      break;
    }
    at = locate(m.header.NextSegment, m.header.NextLink);
    if (!at) outside("NextLink", m.header.NextSegment, m.header.NextLink);
  }
  return l;
}

Bytes ImageOfFlash(std::span<const uint8_t> flash) {
  Header h;
  return MakeFile(h, flash);
}

}  // namespace omf
