// Writes the seed corpus of every fuzz target, built with omftool's library
// and the virtual PC's own ROM blocks: `fuzz_seeds DIR` fills
// DIR/<target>/<seed>. scripts/fuzz.sh seeds writes them into fuzz/corpus.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/api_image.h"
#include "lib/builders.h"
#include "lib/cipher.h"
#include "lib/flash_layout.h"
#include "lib/packing.h"
#include "vpc/board_config.h"
#include "vpc/board_files.h"
#include "vpc/firmware/bios_api.h"
#include "vpc/firmware/board_firmware.h"
#include "vpc/pc.h"

namespace {

namespace fs = std::filesystem;
using omf::Bytes;

// Every seed is written below this folder, so main sets it before it calls the first group.
fs::path root;

// The file is opened truncated, so a second run replaces a seed of the same name; seeds left under
// other names stay in the folder.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A braced part such as {0x46} becomes a vector holding that one byte. That is how the seeds put a
// selector byte in front of the file contents.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A literal passed here ends at its first zero byte, because it becomes a std::string first. Input
// that contains zeros has to be built as Bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The default board's SystemId, as its BIOS Service API reports it.
uint32_t BoardSystemId() {
  // The board comes from the same empty BoardConfig as fuzz::DefaultBoard(), so files that carry
  // this id match that board. Each call builds a whole virtual PC, so a caller that needs the id
  // more than once keeps it.
  vpc::Board board = vpc::Board::FromConfig(vpc::BoardConfig{});
  vpc::Pc pc(board, vpc::PcOptions{});
  return pc.api().SystemId();
}

// The other header fields keep their defaults. A caller that needs another one, such as AuthType
// or SectorMask, sets it on its copy before the file is built.
omf::Header HeaderFor(uint32_t system_id) {
  omf::Header h;
  h.SystemId = system_id;
  h.IdText = "SEED";
  return h;
}

// A plain file with long runs of both fill bytes and some data between.
Bytes Runs(size_t n) {
  Bytes b(n, 0xFF);
  for (size_t i = 0; i < n; ++i) {
    // The product is cut to its low byte: i = 37 gives 259, stored as 3.
    if (i % 1000 < 40) b[i] = static_cast<uint8_t>(i * 7);
    // This test comes second and wins over the data bytes. In each 3000 bytes, data stands at 0-39
    // and 1000-1039, 0xFF fills up to 1999, byte 2000 is still data, and 2001-2999 are zero.
    if (i % 3000 > 2000) b[i] = 0x00;
  }
  return b;
}

void PackedReaderSeeds() {
  const Bytes packed = omf::Pack(Runs(40000));
  Seed("packed_reader_fuzz", "runs-4096", Cat({{0x00}, packed}));
  // As RequestSize reads it, 0x46 has bit 6 set for a first request of 112, and its low bits pick
  // entry 6, which is 777.
  Seed("packed_reader_fuzz", "runs-header-then-777", Cat({{0x46}, packed}));
  // Bit 7 adds the request's index to the pick, so the sizes run 4096, 112, 1 and so on, and the
  // tenth request is 4096 again.
  Seed("packed_reader_fuzz", "runs-every-size", Cat({{0x80}, packed}));
  Seed("packed_reader_fuzz", "marker-spelled-in-data",
       Cat({{0x02}, omf::Pack(Cat({Text("QRXPACFF"), Bytes(64, 0x00), Text("QRXPAC00")}))}));
  // This text does not go through Pack: the input ends one byte after the marker's letters.
  Seed("packed_reader_fuzz", "marker-cut-short", Cat({{0x00}, Text("data QRXPACFF\x10")}));
}

void DecryptReaderSeeds() {
  const Bytes plain = omf::MakeFile(HeaderFor(BoardSystemId()), Runs(5000));
  // Only a selector with bits 0-3, 6 and 7 clear makes the target compare its result with
  // omf::Decrypt. The 0x80 seed below checks just the bounds on what is delivered.
  Seed("decrypt_reader_fuzz", "file-4096", Cat({{0x00}, omf::Encrypt(plain)}));
  Seed("decrypt_reader_fuzz", "file-every-size", Cat({{0x80}, omf::Encrypt(plain)}));
  // 4099 bytes are 512 DES blocks of 8 and 3 bytes over, and selector 4 asks for 8 bytes at a
  // time, so the last request meets the short tail.
  Seed("decrypt_reader_fuzz", "short-tail-8",
       Cat({{0x04}, omf::Encrypt(Bytes(plain.begin(), plain.begin() + 4099))}));
  // Six characters, not encrypted, are less than one 8-byte DES block.
  Seed("decrypt_reader_fuzz", "under-one-block", Cat({{0x00}, Text("seven.")}));
}

void UpdateLoaderSeeds() {
  const uint32_t id = BoardSystemId();
  Bytes flash(0x10000, 0xFF);
  // The ramp puts each byte value once into a flash that is otherwise all 0xFF.
  for (size_t i = 0; i < 256; ++i) flash[0x8000 + i] = static_cast<uint8_t>(i);
  const Bytes bios = omf::BuildBios(HeaderFor(id), 0x41160A01, flash);
  Seed("update_loader_fuzz", "bios-64k-packed", omf::Pack(bios));
  omf::Header authenticated = HeaderFor(id);
  authenticated.AuthType = 1;
  Bytes sealed = omf::BuildBios(authenticated, 0x41160A01, flash);
  // Seal changes the finished file in place, so it runs after BuildBios, with AuthType already
  // set, and before Pack, which must pack the sealed bytes.
  omf::Seal(sealed);
  Seed("update_loader_fuzz", "bios-64k-sealed-packed", omf::Pack(sealed));

  omf::Header cmos_header = HeaderFor(id);
  Seed("update_loader_fuzz", "cmos",
       omf::BuildCmos(cmos_header, omf::CmosArchiveRecords(std::array<uint8_t, 128>{})));
  Seed("update_loader_fuzz", "nvram-packed",
       omf::Pack(omf::BuildNvram(HeaderFor(id), Bytes(0x2000, 0x00))));
  omf::Header range = HeaderFor(id);
  range.SectorMask = 0x0008;
  // Both ends of the range count: 0x10 to 0x4F is 0x40 bytes, the length of the data given.
  Seed("update_loader_fuzz", "range", omf::BuildRange(range, 0x10, 0x4F, Bytes(0x40, 0x5A)));
  Seed("update_loader_fuzz", "module",
       omf::BuildModule(HeaderFor(0), omf::ModuleHeader{}, Bytes(300, 0x11), omf::MasBlock{}));
  // The first 112 bytes are the header of the full BIOS file, with none of the image behind it.
  Seed("update_loader_fuzz", "header-only", Bytes(bios.begin(), bios.begin() + 112));
}

void BoardConfigSeeds() {
  Seed("board_config_fuzz", "empty", Text("{}"));
  Seed("board_config_fuzz", "default", Text(vpc::BoardConfigToJson(vpc::BoardConfig{})));
  vpc::BoardConfig c;
  c.identity_block = vpc::IdentityBlock{2, "no maker", true};
  c.zirava_lock = vpc::ZiRavaLock{};
  c.sectors = {0x4000, 0x2000, 0x2000, 0x8000};
  c.flash_zirava_settings = vpc::ZiRavaSettings{0x100, 0x5A};
  c.sector_fail = vpc::SectorFault{2, 3, 0x10};
  c.nvram_error = 4;
  c.diskette_change = vpc::DisketteChange{3, "BIOS.OMF", "OTHER.OMF"};
  c.fixed_clock = "2026-12-21T10:00:00";
  c.board_id.reset();
  Seed("board_config_fuzz", "knobs", Text(vpc::BoardConfigToJson(c)));
  Seed("board_config_fuzz", "wrong-type", Text(R"({"ram_mb": "64", "sectors": [65536, -1]})"));
  Seed("board_config_fuzz", "duplicate-keys",
       Text("{\"ram_mb\": 64,\n \"identity_block\": {\"type\": 1, \"type\": 2},\n "
            "\"ram\\u005Fmb\": 32}\n"));
  Seed("board_config_fuzz", "escapes-and-controls",
       Text("{\"colour\\u001B[31m\": \"\\uD83D\\uDE00 \xC3\xA9\", \"x\": [1.5e3, -0, null, true, "
            "false, \"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]}"));
  Seed("board_config_fuzz", "cut-short",
       Text("\xEF\xBB\xBF{\"sectors\": [\"0x10000\"],\n  \"bios_date\": \"12/21/26\" "));
}

void FlashJournalSeeds() {
  const Bytes journal = vpc::EncodeFlashJournal({0x20000, 0x10000, Bytes(0x1000, 0xA5)});
  Seed("flash_journal_fuzz", "sector", journal);
  // 0x800 bytes cannot hold the 0x1000 bytes of sector data, so the decoder has to return nothing.
  Seed("flash_journal_fuzz", "cut-short", Bytes(journal.begin(), journal.begin() + 0x800));
  Seed("flash_journal_fuzz", "empty-sector", vpc::EncodeFlashJournal({0x1000, 0, {}}));
}

void PsfFontSeeds() {
  // PSF 1 of 512 glyphs with the Unicode table's flag, as console-data's
  // fonts are; PSF 2 of 8 x 14; one glyph short.
  Bytes psf1 = {0x36, 0x04, 0x03, 16};
  for (int i = 0; i < 512 * 16; ++i) psf1.push_back(static_cast<uint8_t>(i * 37));
  psf1.insert(psf1.end(), {0x41, 0x00, 0xFF, 0xFF});
  Seed("psf_font_fuzz", "psf1-512", psf1);
  Bytes psf2;
  for (uint32_t v : {0x864AB572u, 0u, 32u, 0u, 256u, 14u, 14u, 8u})
    for (int i = 0; i < 4; ++i) psf2.push_back(static_cast<uint8_t>(v >> (8 * i)));
  psf2.resize(32 + 256 * 14, 0x18);
  Seed("psf_font_fuzz", "psf2-8x14", psf2);
  Seed("psf_font_fuzz", "cut-short", Bytes(psf1.begin(), psf1.begin() + 4 + 255 * 16));
}

void ApiDiscoverySeeds() {
  // Selector, offset in F000 (16 bits), count, ROM bytes, then the plug-in.
  const auto input = [](uint8_t selector, uint16_t offset, const Bytes& rom, const Bytes& plugin) {
    // The offset is stored low byte first, as the target's LoadLe16 reads it. The count is a
    // single byte, so the ROM part may not exceed 255 bytes.
    const Bytes head{selector, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                     static_cast<uint8_t>(rom.size())};
    return Cat({head, rom, plugin});
  };
  const uint32_t id = BoardSystemId();
  const uint16_t at = vpc::BiosApi::kRomHeaderAddress - 0xF0000;
  const Bytes rom_api =
      omf::BuildRomApiImage(id, kApiFlagRecoveryUse, vpc::BiosApi::kRomHeaderAddress);
  const Bytes rom_header(rom_api.begin(), rom_api.begin() + kApiImageHeaderLength);
  Bytes bad_sum = rom_header;
  // Adding one to any byte shifts the sum by one modulo 256, so a header that summed to zero no
  // longer does.
  ++bad_sum[5];
  const Bytes image = omf::BuildApiImage(id);

  Seed("api_discovery_fuzz", "rom", input(0x10, at, rom_header, {}));
  // From 0xFFF8 only 8 bytes are left in the segment, and the target writes no more than those.
  Seed("api_discovery_fuzz", "rom-at-segment-end", input(0x10, 0xFFF8, rom_header, {}));
  // Bit 2 makes the target seal the plug-in part itself, so this passes the bare API image. The
  // seeds without that bit pass a finished plug-in file.
  Seed("api_discovery_fuzz", "rom-bad-sum-then-plugin", input(0x04, at, bad_sum, image));
  Seed("api_discovery_fuzz", "noapi-plugin-file", input(0x01, 0, {}, omf::BuildPlugin({}, id)));
  // 0x0E sets bits 1, 2 and 3: recovery state, an image to be sealed, and the second file name.
  Seed("api_discovery_fuzz", "recovery-second-name", input(0x0E, at, rom_header, image));
  Seed("api_discovery_fuzz", "plugin-other-board",
       input(0x01, 0, {}, omf::BuildPlugin({}, id ^ 1)));
  Bytes torn = omf::BuildPlugin({}, id);
  // Byte 130 lies behind the 112-byte header, in the API image, so the header still reads as
  // before but the MAC no longer fits.
  torn[130] ^= 0x40;
  Seed("api_discovery_fuzz", "plugin-corrupt", input(0x01, 0, {}, torn));
}

void IdentityScanSeeds() {
  // The start in the area 0xE0000-0xFFFFF in units of two bytes, then bytes.
  const auto input = [](uint32_t address, const Bytes& bytes) {
    // Halving lets 16 bits span the 0x20000-byte area, so addresses must be even: 0xF3FF0 becomes
    // 0x9FF8, which the target doubles back to 0x13FF0.
    const uint32_t units = (address - 0xE0000) / 2;
    return Cat({{static_cast<uint8_t>(units), static_cast<uint8_t>(units >> 8)}, bytes});
  };
  const auto block = [](const vpc::IdentityBlock& id) {
    vpc::BoardConfig c;
    c.identity_block = id;
    // This relies on BuildRomBlocks putting the identity block first in its list.
    return vpc::BuildRomBlocks(c).front().bytes;
  };
  const Bytes maker = block({});
  Seed("identity_scan_fuzz", "maker", input(vpc::kRomIdentityBlock, maker));
  Seed("identity_scan_fuzz", "other-maker",
       input(vpc::kRomIdentityBlock, block({2, " Other ", false})));
  // The target expects the maker line to be shown here, since only types 1 and 2 can leave it out.
  Seed("identity_scan_fuzz", "type-3", input(0xE0000, block({3, " Other ", false})));
  Seed("identity_scan_fuzz", "bad-sum-then-good",
       input(0xF3FF0, Cat({block({1, " Other ", true}), block({1, " Other ", false})})));
  // These 8 bytes end exactly at 0xFFFFF. They include the tag, the length at offset 4 and the
  // type at offset 6, so summing the block runs past the area.
  Seed("identity_scan_fuzz", "at-area-end",
       input(0xFFFF8, Bytes(maker.begin(), maker.begin() + 8)));
}

// An 8 KB BIOS image whose module chain is laid out by `modules`, in
// segments of `segment_kb`.
Bytes ChainImage(const nlohmann::json& modules, int segment_kb = 4) {
  const nlohmann::json layout = {
      {"size", 0x2000},
      {"areas",
       nlohmann::json::array({{{"kind", "module_chain"},
                               {"bcpsys", {{"offset", 0x1F00}, {"segment_kb", segment_kb}}},
                               {"modules", modules}}})}};
  return omf::BuildBios(HeaderFor(0), 0x41160A00, omf::BuildFlash(layout));
}

void ModuleChainSeeds() {
  // Class letter, SubClass, list entry filter, then the image.
  const auto input = [](const char* request, const Bytes& image) {
    // Four bytes are taken by count, because some requests end in a zero byte that would end a
    // string early.
    return Cat({Bytes(request, request + 4), image});
  };
  using nlohmann::json;
  const Bytes chain = ChainImage(json::array(
      {{{"offset", 0x1800},
        {"sub_class", 5},
        {"device_id", 0x71},
        {"comp_algo", 1},
        {"data", 64},
        {"max_length", 128},
        {"mas", {{"flags", 2}, {"data", 5}}}},
       {{"offset", 0x1000},
        {"class", "L"},
        {"max_length_top", 3},
        {"data", 32},
        {"max_length", 64},
        {"mas", {{"length", 0}}}},
       {{"offset", 0x0800}, {"sub_class", 1}, {"data", 16}, {"mas", {{"flags", 1}, {"data", 4}}}},
       {{"offset", 0x0400}, {"class", "D"}, {"data", 8}}}));
  // No module in the chain is given sub_class 4; the filter bytes 05 71 are the first module's
  // sub_class and device_id.
  Seed("module_chain_fuzz", "fallback-request", input("R\x04\x05\x71", chain));
  Seed("module_chain_fuzz", "top-byte-sub-class", input("L\x03\x03\x00", chain));
  // An 8 KB image that ends at 4 GB starts at 0xFFFFE000, so the link 0xFFFFF800 is offset 0x1800:
  // the second module points back to the first.
  Seed("module_chain_fuzz", "loop",
       input("R\x05\xFF\xFF", ChainImage(json::array({{{"offset", 0x1800}, {"sub_class", 6}},
                                                      {{"offset", 0x1000},
                                                       {"sub_class", 5},
                                                       {"next_link", 0xFFFFF800u},
                                                       {"next_segment", 0}}}))));
  // With segments of 8 KB, one segment covers the whole 0x2000-byte image.
  Seed(
      "module_chain_fuzz", "sectored",
      input("R\x03\x03\x00",
            ChainImage(json::array({{{"offset", 0x1800}, {"class", "L"}, {"sub_class", 2}},
                                    {{"offset", 0x1000}, {"sub_class", 3}, {"max_length_top", 1}}}),
                       8)));
  Seed("module_chain_fuzz", "no-image", Text("R\x05\x05\x71"));
}

void ModuleListSeeds() {
  const omf::Header h = HeaderFor(BoardSystemId());
  const std::vector<omf::ModuleListEntry> classes = {{'R'}, {'L'}, {'R'}, {'L'}, {'R'},
                                                     {'L'}, {'R'}, {'L'}, {'R'}, {'L'}};
  Seed("module_list_fuzz", "class-only", omf::BuildModuleList(h, {{omf::ModuleListEntry{'R'}}}));
  Seed("module_list_fuzz", "long-entries",
       omf::BuildModuleList(h, std::vector<omf::ModuleListEntry>{{'R', 5, 0x71}, {'L', 3, 0x20}},
                            4));
  Seed("module_list_fuzz", "twenty-bytes", omf::BuildModuleList(h, classes));
  // An odd last byte: /NOMOD.
  Bytes nomod = omf::BuildModuleList(h, std::vector<omf::ModuleListEntry>{{'L'}, {'R'}, {'L'}});
  if ((nomod.back() & 1) == 0) {
    // Flipping the lowest bit moves the byte sum by one, so the recomputed checksum changes
    // between even and odd while the file still sums correctly.
    nomod[hdr::DateStamp] ^= 1;
    omf::SetChecksum(nomod);
  }
  Seed("module_list_fuzz", "nomod-with-l-entries", nomod);
}

// DOS executables for vpc --x86: a COM image, and an MZ program with one
// relocation as it is and with its header made to lie.
void DosProgramSeeds() {
  Seed("dos_program_fuzz", "ret.com", {0xC3});
  // MOV AX, the data paragraph (relocated); MOV DS, AX; MOV AL, [0]; exit.
  Bytes image = {0xB8, 0x01, 0x00, 0x8E, 0xD8, 0xA0, 0x00, 0x00, 0xB4, 0x4C, 0xCD, 0x21};
  // Padding with NOPs to one paragraph puts the 0x5A at offset 0 of paragraph 1, the paragraph MOV
  // AX names. The program loads it into AL, so it becomes the exit code.
  image.resize(16, 0x90);
  image.push_back(0x5A);
  Bytes exe(32, 0);
  const auto put16 = [&exe](size_t at, uint16_t v) {
    exe[at] = static_cast<uint8_t>(v);
    exe[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const size_t size = exe.size() + image.size();
  exe[0] = 'M';
  exe[1] = 'Z';
  // The file is 32 + 17 = 49 bytes: 49 in the last page, and (49 + 511) / 512 = 1 page.
  put16(2, static_cast<uint16_t>(size % 512));
  put16(4, static_cast<uint16_t>((size + 511) / 512));
  put16(6, 1);      // relocations
  put16(8, 2);      // header paragraphs
  put16(0x0A, 16);  // allocation
  put16(0x0C, 16);
  // The 17-byte image takes up paragraphs 0 and 1, so the stack starts at paragraph 2. Its 0x100
  // bytes are the 16 paragraphs allocated above.
  put16(0x0E, 2);  // SS:SP
  put16(0x10, 0x100);
  put16(0x18, 0x1C);  // the relocation table: offset 1 of paragraph 0
  // Offset 1 is the operand of MOV AX. The loader adds the load segment to the 1 stored there; the
  // entry's segment word stays zero.
  put16(0x1C, 1);
  const Bytes program = Cat({exe, image});
  Seed("dos_program_fuzz", "relocated.exe", program);
  Bytes pages = program;
  // The page count becomes 64, which claims 63 * 512 + 49 = 32305 bytes for a 49-byte file.
  pages[4] = 0x40;
  Seed("dos_program_fuzz", "pages-beyond-file.exe", pages);
  Bytes large = program;
  // This is the high byte of the word at 0x0A, so 0x0010 paragraphs become 0xF010, about 960 KB.
  large[0x0B] = 0xF0;  // an allocation beyond 640 KB
  Seed("dos_program_fuzz", "too-large.exe", large);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  root = argv[1];
  PackedReaderSeeds();
  DecryptReaderSeeds();
  UpdateLoaderSeeds();
  BoardConfigSeeds();
  FlashJournalSeeds();
  PsfFontSeeds();
  ApiDiscoverySeeds();
  IdentityScanSeeds();
  ModuleChainSeeds();
  ModuleListSeeds();
  DosProgramSeeds();
  return 0;
}
