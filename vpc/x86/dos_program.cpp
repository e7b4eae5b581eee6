#include "vpc/x86/dos_program.h"

#include <algorithm>

#include "vpc/memory.h"

namespace vpc::x86 {

namespace {

constexpr uint16_t kComOrigin = 0x100;
// 65536 - 256 - 2 = 65278: the image starts above the 256-byte PSP and must leave the top word of
// the segment for the return address.
constexpr uint32_t kMaxComSize = 0x10000 - kComOrigin - 2;

// Little-endian, with no bounds check: the caller must know that at + 1 is inside the file.
uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Linear(uint16_t segment, uint16_t offset = 0) { return (uint32_t{segment} << 4) + offset; }

void PutWord(PhysicalMemory& m, uint32_t at, uint16_t value) {
  m.Write8(at, static_cast<uint8_t>(value));
  m.Write8(at + 1, static_cast<uint8_t>(value >> 8));
}

// Adds a terminating zero, so the text takes size + 1 bytes.
void PutText(PhysicalMemory& m, uint32_t at, const std::string& text) {
  m.WriteBlock(at, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  m.Write8(at + static_cast<uint32_t>(text.size()), 0);
}

}  // namespace

std::optional<DosProgram> ParseDosProgram(const std::vector<uint8_t>& file, std::string& error) {
  DosProgram p;
  if (file.size() < 2 ||
      !((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'))) {
    if (file.empty() || file.size() > kMaxComSize) {
      error = "neither an MZ executable nor a COM image of 1 to 65278 bytes";
      return std::nullopt;
    }
    p.image = file;
    p.max_paragraphs = 0xFFFF;
    return p;
  }
  // The fixed header fields read below end within these 28 bytes.
  if (file.size() < 0x1C) {
    error = "the MZ header is cut short";
    return std::nullopt;
  }
  p.is_mz = true;
  const uint32_t last_page = Word(file, 2), pages = Word(file, 4);
  const uint32_t relocations = Word(file, 6), header = uint32_t{Word(file, 8)} * 16;
  uint32_t size = pages * 512;
  // last_page counts the bytes used in the final 512-byte page, 0 meaning all of it: 3 pages with
  // 80 in the last give 1536 - 432 = 1104. Values over 512 count as a full page.
  if (last_page != 0) size -= 512 - std::min<uint32_t>(last_page, 512);
  const uint32_t table = Word(file, 0x18);
  // These tests keep the copy and the relocation reads below inside the file. Zero pages are
  // refused outright because the subtraction above may have wrapped.
  if (pages == 0 || size > file.size() || header > size || header < 0x1C ||
      table + relocations * 4 > file.size()) {
    error = "the MZ header's sizes do not fit the file";
    return std::nullopt;
  }
  p.image.assign(file.begin() + header, file.begin() + size);
  for (uint32_t i = 0; i < relocations; ++i)
    p.relocations.emplace_back(Word(file, table + 4 * i), Word(file, table + 4 * i + 2));
  p.min_paragraphs = Word(file, 0x0A);
  p.max_paragraphs = Word(file, 0x0C);
  p.ss = Word(file, 0x0E);
  p.sp = Word(file, 0x10);
  p.ip = Word(file, 0x14);
  p.cs = Word(file, 0x16);
  return p;
}

std::optional<std::string> CommandTail(const std::vector<std::string>& args, std::string& error) {
  std::string tail;
  for (const std::string& a : args) {
    if (a.empty() || a.find_first_of(" \t\r") != std::string::npos) {
      error = "the argument \"" + a + "\" cannot pass through a DOS command tail";
      return std::nullopt;
    }
    // Each argument brings its own leading blank, which counts towards the limit: {"/INFO",
    // "A.BIN"} becomes " /INFO A.BIN", 12 characters.
    tail += ' ' + a;
  }
  if (tail.size() > kMaxTail) {
    error = "the arguments exceed the 126 characters of a DOS command tail";
    return std::nullopt;
  }
  return tail;
}

std::vector<std::string> EnvironmentStrings(const PhysicalMemory& memory, uint16_t segment) {
  std::vector<std::string> strings;
  // DOS's limit for an environment.
  constexpr uint32_t kMaxEnvironment = 0x8000;
  const uint32_t base = Linear(segment);
  std::string s;
  for (uint32_t i = 0; i < kMaxEnvironment; ++i) {
    const char c = static_cast<char>(memory.Read8(base + i));
    if (c != 0) {
      s += c;
      continue;
    }
    if (s.empty()) break;
    strings.push_back(std::move(s));
    s.clear();
  }
  return strings;
}

namespace {

// The environment's bytes: the strings, an empty one, a count of 1, the path.
uint32_t EnvironmentSize(const std::vector<std::string>& variables, const std::string& path) {
  uint32_t size = 1 + 2 + static_cast<uint32_t>(path.size()) + 1;
  for (const std::string& v : variables) size += static_cast<uint32_t>(v.size()) + 1;
  return size;
}

}  // namespace

Placement ChildPlacement(uint16_t first_free, uint16_t parent_psp,
                         std::vector<std::string> variables, const std::string& path) {
  Placement p;
  p.environment = first_free;
  const uint32_t paragraphs = (EnvironmentSize(variables, path) + 15) / 16;
  p.psp = static_cast<uint16_t>(std::min<uint32_t>(first_free + paragraphs, kMemoryTopSegment));
  p.parent_psp = parent_psp;
  p.variables = std::move(variables);
  return p;
}

std::optional<LoadedProgram> LoadDosProgram(PhysicalMemory& memory, const DosProgram& program,
                                            const std::string& path, const std::string& tail,
                                            const Placement& placement) {
  const uint16_t psp_segment = placement.psp;
  const uint16_t load_segment = static_cast<uint16_t>(psp_segment + 0x10);
  if (load_segment >= placement.memory_top || load_segment < psp_segment) return std::nullopt;
  const uint32_t image_paragraphs = static_cast<uint32_t>((program.image.size() + 15) / 16);
  const uint32_t available = uint32_t{placement.memory_top} - load_segment;
  LoadedProgram loaded;
  StartRegisters& r = loaded.regs;
  uint32_t block_end = 0;
  if (program.is_mz) {
    if (image_paragraphs + program.min_paragraphs > available) return std::nullopt;
  } else if (available < 0x1000 - 0x10) {
    return std::nullopt;  // a COM program takes a whole segment
  }

  // Environment: the strings, the end of the strings, a count, the path.
  uint32_t at = Linear(placement.environment);
  for (const std::string& v : placement.variables) {
    PutText(memory, at, v);
    at += static_cast<uint32_t>(v.size()) + 1;
  }
  memory.Write8(at, 0);
  PutWord(memory, at + 1, 1);
  PutText(memory, at + 3, path);

  if (program.is_mz) {
    const uint32_t extra = std::min<uint32_t>(program.max_paragraphs, available - image_paragraphs);
    block_end = load_segment + image_paragraphs + std::max<uint32_t>(extra, program.min_paragraphs);
    loaded.image_start = Linear(load_segment);
    memory.WriteBlock(loaded.image_start, program.image.data(), program.image.size());
    for (const auto& [offset, segment] : program.relocations) {
      const uint32_t where = Linear(static_cast<uint16_t>(load_segment + segment), offset);
      if (where + 1 >= loaded.image_start + program.image.size()) continue;
      const uint16_t v =
          static_cast<uint16_t>(memory.Read8(where) | (memory.Read8(where + 1) << 8));
      PutWord(memory, where, static_cast<uint16_t>(v + load_segment));
    }
    r.cs = static_cast<uint16_t>(load_segment + program.cs);
    r.ip = program.ip;
    r.ss = static_cast<uint16_t>(load_segment + program.ss);
    r.sp = program.sp;
  } else {
    loaded.image_start = Linear(psp_segment, kComOrigin);
    memory.WriteBlock(loaded.image_start, program.image.data(), program.image.size());
    block_end = placement.memory_top;
    r.cs = r.ss = psp_segment;
    r.ip = kComOrigin;
    r.sp = 0xFFFE;
    PutWord(memory, Linear(psp_segment, r.sp), 0);  // a RET ends the program through INT 20h
  }
  r.ds = r.es = psp_segment;

  // The PSP: INT 20h, the end of its memory, where its end returns to, its
  // parent, the environment, the command tail.
  const uint32_t psp = Linear(psp_segment);
  for (uint32_t i = 0; i < 0x80; ++i) memory.Write8(psp + i, 0);
  memory.Write8(psp, 0xCD);
  memory.Write8(psp + 1, 0x20);
  PutWord(memory, psp + 2, static_cast<uint16_t>(block_end));
  PutWord(memory, psp + 0x0A, placement.terminate_ip);
  PutWord(memory, psp + 0x0C, placement.terminate_cs);
  PutWord(memory, psp + 0x16, placement.parent_psp);
  PutWord(memory, psp + 0x2C, placement.environment);
  for (uint32_t fcb : {0x5Cu, 0x6Cu}) {
    memory.Write8(psp + fcb, 0);
    for (uint32_t i = 1; i < 12; ++i) memory.Write8(psp + fcb + i, ' ');
  }
  memory.Write8(psp + 0x80, static_cast<uint8_t>(tail.size()));
  memory.WriteBlock(psp + 0x81, reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
  memory.Write8(psp + 0x81 + static_cast<uint32_t>(tail.size()), '\r');
  loaded.end_segment = static_cast<uint16_t>(block_end);
  return loaded;
}

}  // namespace vpc::x86
