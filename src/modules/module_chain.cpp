#include "modules/module_chain.h"

#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "support/bytes.h"

namespace {

constexpr uint32_t kChainEnd = kNotFound;

uint32_t LinkOf(const uint8_t* header) { return LoadLe32(header + modhdr::NextLink); }
// The header a link points at, or kChainEnd when it would not lie wholly
// inside the content.
uint32_t Locate(const ChainWalk& w, uint8_t segment, uint32_t link) {
  const uint32_t offset = ChainHeaderOffset(w.image_size, w.segment_size, segment, link);
  // The length is tested first so that the subtraction cannot wrap. With 100 bytes of content and
  // 27-byte headers, the last offset accepted is 73.
  if (w.length < kModuleHeaderSize || offset > w.length - kModuleHeaderSize) return kChainEnd;
  return offset;
}

// The header the one at `offset` links to, or kChainEnd.
uint32_t Successor(Run& run, const ChainWalk& w, uint32_t offset) {
  const PhysAddr h = w.content + offset;
  const uint32_t link = PhysReadDword(run, h + modhdr::NextLink);
  // Both conditions end the chain after the current header, which itself still counts.
  if (link == 0 || PhysReadByte(run, h + modhdr::HeaderLength) != kModuleHeaderSize)
    return kChainEnd;
  return Locate(w, PhysReadByte(run, h + modhdr::NextSegment), link);
}

// The number of headers from `first` up to the end of the chain, or up to
// the last one before the links lead back to a header already counted.
// Brent's cycle search finds that point without remembering the headers.
uint32_t ChainLength(Run& run, const ChainWalk& w, uint32_t first) {
  if (first == kChainEnd) return 0;
  uint32_t power = 1;
  uint32_t lambda = 1;
  uint32_t count = 1;
  uint32_t tortoise = first;
  uint32_t hare = Successor(run, w, first);
  while (hare != kChainEnd && hare != tortoise) {
    // The tortoise jumps to the hare after 1, 2, 4 and more steps, so it ends up inside any loop,
    // and lambda counts the steps since the last jump. For A, B, C with C linking back to B, it
    // stops at B, and the hare returns there with lambda 2.
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = Successor(run, w, hare);
    ++lambda;
    ++count;
  }
  if (hare == kChainEnd) return count;
  // A loop of lambda headers; mu headers lead into it.
  tortoise = first;
  // With the hare lambda headers ahead, both meet at the first header of the loop. In the A, B, C
  // example the hare starts at C, one step brings both to B, and mu 1 + lambda 2 gives 3 headers.
  // No step can meet the chain's end here, since the chain is known to loop.
  hare = first;
  for (uint32_t i = 0; i < lambda; ++i) hare = Successor(run, w, hare);
  uint32_t mu = 0;
  while (tortoise != hare) {
    tortoise = Successor(run, w, tortoise);
    hare = Successor(run, w, hare);
    ++mu;
  }
  return mu + lambda;
}

void FillModuleId(const uint8_t* header, uint8_t* id) {
  id[modid::Class] = header[modhdr::ClassLetter];
  id[modid::SubClass] = header[modhdr::SubClass];
  id[modid::DeviceId] = header[modhdr::DeviceId];
  id[modid::Compression] = header[modhdr::CompAlgo] & 0x0F;
  // The version digits are characters, and the cast drops the high half of the major one: '2' and
  // '5' (0x32, 0x35) pack to 0x25.
  id[modid::Version] = static_cast<uint8_t>((header[modhdr::VersionMajor] << 4) |
                                            (header[modhdr::VersionMinor] & 0x0F));
}

}  // namespace

int FindBcpsysBlock(Run& run, PhysAddr image, uint8_t* dest) {
  const PhysAddr at =
      PhysFind(run, image, run.ImageSize, reinterpret_cast<const uint8_t*>(kBcpsysSignature), 6);
  if (at == kNotFound) return 0;
  // Callers read the links from this copy, so `dest` must hold kBcpsysSize bytes. It is left
  // untouched when the signature is not found.
  for (uint32_t i = 0; i < kBcpsysSize; ++i) dest[i] = PhysReadByte(run, at + i);
  return 1;
}

uint32_t ImageFileSize(Run& run, PhysAddr image) {
  // A file was loaded whole within the work area's capacity; the installed
  // image, and a copy of it, is ImageSize long.
  const uint32_t largest = run.ImageSize > kWorkAreaCapacity ? run.ImageSize : kWorkAreaCapacity;
  const uint32_t size = PhysReadDword(run, image + hdr::FileSize);
  return size < largest ? size : largest;
}

uint32_t ImageContentLength(Run& run, PhysAddr image) {
  const uint32_t size = ImageFileSize(run, image);
  // A file size below the overhead gives 0 instead of wrapping; Locate then refuses every link and
  // the chain is empty.
  return size < kImageOverhead ? 0 : size - kImageOverhead;
}

void StartChainWalk(Run& run, ChainWalk& w, PhysAddr image, const uint8_t* block) {
  w.content = image + hdr::Content;
  w.length = ImageContentLength(run, image);
  w.image_size = run.ImageSize;
  w.segment_size = ChainSegmentSize(run.ImageSize, LoadLe16(block + bcpsys::SegmentKb));
  w.offset = kNotFound;
  // Without a segment size no link leads anywhere.
  w.next = w.segment_size == 0 ? kChainEnd : Locate(w, 0, LoadLe32(block + bcpsys::FirstLink));
  // This has to come last: counting follows the links using the content, length and segment fields
  // set above.
  w.remaining = ChainLength(run, w, w.next);
}

bool ChainWhole(Run& run, PhysAddr image, const uint8_t* block) {
  ChainWalk w;
  StartChainWalk(run, w, image, block);
  for (uint32_t at = w.next; w.remaining > 0; --w.remaining, at = Successor(run, w, at)) {
    if (PhysReadByte(run, w.content + at + modhdr::HeaderLength) != kModuleHeaderSize) return false;
  }
  return true;
}

bool NextModule(Run& run, ChainWalk& w, uint8_t* header) {
  // The count alone ends the walk. It was taken from the image beforehand, so a chain that loops
  // back still stops.
  if (w.remaining == 0) return false;
  --w.remaining;
  w.offset = w.next;
  for (uint32_t i = 0; i < kModuleHeaderSize; ++i)
    header[i] = PhysReadByte(run, w.content + w.offset + i);
  NormalizeModuleHeader(run, header);
  // After the last header this may be kChainEnd or a header already visited; it is not used then,
  // because `remaining` is 0.
  w.next = Locate(w, header[modhdr::NextSegment], LinkOf(header));
  return true;
}

void NormalizeModuleHeader(Run& run, uint8_t* header) {
  uint8_t& top = header[modhdr::MaxLengthTop];
  // A SubClass of 0 with a nonzero top byte means the SubClass is stored there: 0 and 5 become 5
  // and 0. Only the caller's copy changes, not the image. A top byte still set after this ends the
  // run.
  if (header[modhdr::SubClass] == 0 && top != 0) {
    header[modhdr::SubClass] = top;
    top = 0;
  }
  if (top != 0) {
    PrintMsg(run, "\nError: cannot handle sectored modules. Exit program!\n");
    ExitRun(run, 1);
  }
}

int CheckMasBlock(Run& run, PhysAddr start, uint32_t n, PhysAddr end) {
  uint8_t* copy = run.Modules.Mas;
  const PhysAddr block = start + n;
  // The copy is made before any check, so Mas is overwritten even when the result is 1; its fields
  // mean something only after a 0.
  for (uint32_t i = 0; i < kMasCopySize; ++i) copy[i] = PhysReadByte(run, block + i);
  const uint8_t length = copy[mas::Length];
  // A block reaching past the image would be made of bytes nobody wrote.
  if (length == 0 || block < start || block > end || end - block < length) return 1;
  // The sum runs over the block's own length in the image, not over the fixed-size copy.
  if (PhysByteSum(run, block, length) != 0) return 1;
  for (uint32_t i = 0; i < 4; ++i) {
    if (copy[i] != kMasTag[i]) return 1;
  }
  return 0;
}

void CheckMasVersion(Run& run) {
  if (run.Modules.Mas[mas::MasVersion] == kMasVersion1) return;
  PrintMsg(run, "\nError: unknown MAS version! Exit program.\n");
  ExitRun(run, 1);
}

uint32_t ModuleSpan(Run& run, PhysAddr data, uint32_t length, PhysAddr end, uint32_t room) {
  if (CheckMasBlock(run, data, length, end) != 0) return length;
  const uint8_t* m = run.Modules.Mas;
  if ((m[mas::MasFlags] & kMasCheckVersion) != 0) CheckMasVersion(run);
  const uint32_t with_block = length + m[mas::Length];
  // With 1000 data bytes, a 20-byte block and room for 1010, the result is 1000. If
  // kMasKeepCounted is set it is 1020, more than the room, so the caller has to compare the result
  // with its room.
  if (with_block > room && (m[mas::MasFlags] & kMasKeepCounted) == 0) return length;
  return with_block;
}

uint32_t ListModules(Run& run, PhysAddr image, const uint8_t* block, uint8_t* header) {
  const bool show = Has(run.OptionFlags, opt::Info);
  if (show) {
    PrintMsg(run, "\nInstalled modules:");
    PrintMsg(run, "\nClassCode SubClass DeviceID CompAlgo Version  MAS-data Max Length");
    PrintMsg(run, "\n---------|--------|--------|--------|--------|--------|------------");
  }
  uint32_t count = 0;
  ChainWalk walk;
  StartChainWalk(run, walk, image, block);
  while (NextModule(run, walk, header)) {
    const uint8_t letter = header[modhdr::ClassLetter];
    const uint8_t sub = header[modhdr::SubClass];
    // Counted whether or not the table is printed, because FindInstalledModule bases its fallback
    // on this number.
    if (letter == 'R' && sub >= 3 && sub <= 6) ++count;
    if (!show || (letter != 'L' && letter != 'R')) continue;
    // A module without a valid block shows 0 as its MAS data. The check refills Mas for each row,
    // so the byte belongs to this module.
    const uint8_t shown_mas =
        CheckMasBlock(run, walk.Data(), ModuleDataLength(header), walk.End()) == 0
            ? run.Modules.Mas[mas::MasData]
            : 0;
    PrintMsg(run, "\n  0x%04x |  0x%02x  |  0x%02x  |  0x%02x  |  %c.%c   |  0x%02x  |%6ld Bytes ",
             LoadLe16(header + modhdr::ClassCode), sub, header[modhdr::DeviceId],
             header[modhdr::CompAlgo], header[modhdr::VersionMajor], header[modhdr::VersionMinor],
             shown_mas, LoadLe32(header + modhdr::MaxLength));
  }
  return count;
}

uint32_t FindModuleByClass(Run& run, uint8_t class_letter, uint8_t sub_class, PhysAddr image,
                           const uint8_t* block, uint8_t* header, uint8_t* id) {
  ChainWalk walk;
  StartChainWalk(run, walk, image, block);
  while (NextModule(run, walk, header)) {
    // The header is already normalised, so a SubClass that was stored in the top length byte is
    // found too.
    if (header[modhdr::ClassLetter] != class_letter || header[modhdr::SubClass] != sub_class)
      continue;
    FillModuleId(header, id);
    return walk.offset;
  }
  return kNotFound;
}

int FindInstalledModule(Run& run, uint8_t class_letter, uint8_t sub_class) {
  ModuleState& ms = run.Modules;
  const PhysAddr image = run.WorkArea7M;
  if (FindBcpsysBlock(run, image, ms.InstalledBcpsys) == 0) return -1;
  // The listing runs before the search because both use ms.Header, which must end up holding the
  // module found. With the /INFO option set, this call also prints the table.
  const uint32_t count = ListModules(run, image, ms.InstalledBcpsys, ms.Header);
  uint32_t offset = FindModuleByClass(run, class_letter, sub_class, image, ms.InstalledBcpsys,
                                      ms.Header, ms.InstalledModuleId);
  // A board with a single module of the SubClass 3 to 6 family carries it
  // as SubClass 5, whichever member is asked for.
  if (offset == kNotFound && sub_class >= 3 && sub_class <= 6 && count == 1) {
    // Asking for SubClass 3 on a board whose single counted module is a 5 succeeds here; if that
    // module is a 4, the result is still -1.
    offset = FindModuleByClass(run, class_letter, 5, image, ms.InstalledBcpsys, ms.Header,
                               ms.InstalledModuleId);
  }
  if (offset == kNotFound) return -1;
  // Set only on success, so a failed search leaves the earlier offset in place, though ms.Header
  // has been overwritten by then.
  ms.InstalledOffset = offset;
  return 0;
}

void ShowInstalledModules(Run& run) {
  ModuleState& ms = run.Modules;
  if (FindBcpsysBlock(run, run.WorkArea7M, ms.InstalledBcpsys) == 0) return;
  // The count is not needed here; the call is made for the table, which ListModules prints only
  // when the Info option is set.
  ListModules(run, run.WorkArea7M, ms.InstalledBcpsys, ms.Header);
}
