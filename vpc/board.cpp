#include "vpc/board.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "vpc/default_flash.h"

namespace vpc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBoardJson = "board.json";
constexpr const char* kFlashBin = "flash.bin";
constexpr const char* kCmosBin = "cmos.bin";
constexpr const char* kNvramBin = "nvram.bin";
constexpr const char* kOemBin = "oem.bin";
constexpr const char* kEventsJsonl = "events.jsonl";
// What an interrupted durable write leaves behind.
constexpr const char* kNewSuffix = ".new";

uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// A configured AT CMOS: clock registers, equipment and memory sizes, and the
// standard checksum of 0x10-0x2D at 0x2E (high byte first).
std::vector<uint8_t> DefaultCmos(const BoardConfig& c) {
  std::vector<uint8_t> cmos(128, 0);
  ClockFields t{2026, 1, 1, 0, 0, 0};
  if (c.fixed_clock) ParseClockText(*c.fixed_clock, t);
  cmos[0x00] = Bcd(t.second);
  cmos[0x02] = Bcd(t.minute);
  cmos[0x04] = Bcd(t.hour);
  cmos[0x06] = 0x05;  // day of week
  cmos[0x07] = Bcd(t.day);
  cmos[0x08] = Bcd(t.month);
  cmos[0x09] = Bcd(t.year % 100);
  cmos[0x0A] = 0x26;
  cmos[0x0B] = 0x02;
  cmos[0x0D] = 0x80;  // battery good
  cmos[0x0E] = 0x00;  // diagnostic status: no fault, flash not protected
  cmos[0x10] = 0x40;  // diskette A: 1.44 MB
  cmos[0x14] = 0x03;  // one diskette drive, coprocessor, VGA
  cmos[0x15] = 0x80;  // 640 KB base memory
  cmos[0x16] = 0x02;
  const uint32_t ext_kb = std::min<uint32_t>((c.ram_mb - 1) * 1024, 0xFFFF);
  cmos[0x17] = cmos[0x30] = static_cast<uint8_t>(ext_kb);
  cmos[0x18] = cmos[0x31] = static_cast<uint8_t>(ext_kb >> 8);
  cmos[0x2D] = 0x20;
  cmos[0x32] = Bcd(t.year / 100);
  for (int i = 0x38; i < 0x7D; ++i) cmos[i] = static_cast<uint8_t>((i * 0x1D) ^ 0xA5);
  uint16_t sum = 0;
  for (int i = 0x10; i <= 0x2D; ++i) sum = static_cast<uint16_t>(sum + cmos[i]);
  cmos[0x2E] = static_cast<uint8_t>(sum >> 8);
  cmos[0x2F] = static_cast<uint8_t>(sum);
  return cmos;
}

std::vector<uint8_t> DefaultNvram(const BoardConfig& c) {
  std::vector<uint8_t> nvram(c.nvram_size);
  for (size_t i = 0; i < nvram.size(); ++i)
    nvram[i] = static_cast<uint8_t>((i * 7 + 0x11) ^ (i >> 8));
  return nvram;
}

std::vector<uint8_t> DefaultOem(const BoardConfig& c) {
  static constexpr char kText[] = "VPC OEM DATA AREA ";
  std::vector<uint8_t> oem(c.oem_size);
  for (size_t i = 0; i < oem.size(); ++i)
    oem[i] = static_cast<uint8_t>(kText[i % (sizeof kText - 1)]);
  return oem;
}

std::string Join(const std::string& dir, const char* name) {
  return (fs::path(dir) / name).string();
}

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// board.json as it will be written: the text as read with only the
// installed release changed, so that the operator's knobs keep their order.
std::string ConfigText(const Board& board) {
  if (board.config_json.empty()) return BoardConfigToJson(board.config);
  auto j = nlohmann::ordered_json::parse(board.config_json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return BoardConfigToJson(board.config);
  char hex[16];
  if (board.config.bios_release) {
    std::snprintf(hex, sizeof hex, "0x%08X", *board.config.bios_release);
    j["bios_release"] = hex;
  } else {
    j["bios_release"] = nullptr;
  }
  return j.dump(2) + "\n";
}

struct DataFile {
  const char* name;
  std::vector<uint8_t> Board::*content;
  std::vector<uint8_t> Board::OnDisk::*on_disk;
};
constexpr DataFile kDataFiles[] = {
    {kFlashBin, &Board::flash, &Board::OnDisk::flash},
    {kCmosBin, &Board::cmos, &Board::OnDisk::cmos},
    {kNvramBin, &Board::nvram, &Board::OnDisk::nvram},
    {kOemBin, &Board::oem, &Board::OnDisk::oem},
};

size_t ExpectedSize(const BoardConfig& c, const char* name) {
  if (name == kFlashBin) return c.FlashSize();
  if (name == kCmosBin) return 128;
  if (name == kNvramBin) return c.nvram_size;
  return c.oem_size;
}

}  // namespace

Board Board::FromConfig(const BoardConfig& config) {
  Board b;
  b.config = config;
  b.flash = DefaultFlash(config);
  b.cmos = DefaultCmos(config);
  b.nvram = DefaultNvram(config);
  b.oem = DefaultOem(config);
  return b;
}

void Board::SetInstalledRelease(uint32_t release) {
  // A board that reports no release goes on reporting none.
  if (!config.bios_release || config.bios_release == release) return;
  config.bios_release = release;
  config_changed = true;
}

namespace {

// A missing or empty folder becomes the embedded default board. It stays
// in memory (its sectors too) until the save makes the folder whole, so a
// run that dies first leaves no folder rather than a torn one; here only
// that the folder can be made is checked.
std::optional<Board> DefaultBoardFor(const std::string& dir, std::string& error) {
  std::error_code ec;
  fs::path existing = fs::absolute(dir, ec);
  while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.root_path())
    existing = existing.parent_path();
  if (!fs::is_directory(existing, ec) || ::access(existing.c_str(), W_OK | X_OK) != 0) {
    error = dir + ": the board folder cannot be made in " + existing.string();
    return std::nullopt;
  }
  Board board = Board::FromConfig(BoardConfig{});
  board.config_json = BoardConfigToJson(board.config);
  board.folder_to_make = true;
  return board;
}

// board.json of an existing folder, parsed; its text is kept so that a
// rewrite keeps the operator's order.
bool ReadBoardConfig(const std::string& dir, Board& board, std::string& error) {
  std::vector<uint8_t> json_bytes;
  switch (ReadRegularFile(Join(dir, kBoardJson), json_bytes, error)) {
    case ReadResult::kMissing:
      error = Join(dir, kBoardJson) + ": missing (the folder is not empty, so it is no new board)";
      return false;
    case ReadResult::kError: return false;
    case ReadResult::kOk: break;
  }
  board.config_json.assign(json_bytes.begin(), json_bytes.end());
  std::optional<BoardConfig> config = ParseBoardConfig(board.config_json, error);
  if (!config) {
    error = (fs::path(dir) / error).string();  // "DIR/board.json: field: ..."
    return false;
  }
  board.config = *config;
  return true;
}

// The data files, each of the size board.json gives; the missing ones are
// noted, not yet created.
bool ReadDataFiles(const std::string& dir, Board& board, std::vector<const DataFile*>& missing,
                   std::string& error) {
  for (const DataFile& f : kDataFiles) {
    const std::string path = Join(dir, f.name);
    std::vector<uint8_t>& content = board.*f.content;
    switch (ReadRegularFile(path, content, error)) {
      case ReadResult::kError: return false;
      case ReadResult::kMissing: missing.push_back(&f); break;
      case ReadResult::kOk:
        if (content.size() != ExpectedSize(board.config, f.name)) {
          error = path + ": " + std::to_string(content.size()) + " bytes, board.json asks for " +
                  std::to_string(ExpectedSize(board.config, f.name));
          return false;
        }
        board.on_disk.*f.on_disk = content;
        break;
    }
  }
  return true;
}

// The folder and the files written in place (the sectors of flash.bin, the
// appended event log) must be writable, or the run would fail half way.
bool CheckWritable(const std::string& dir, std::string& error) {
  for (const std::string& path : {dir, Join(dir, kFlashBin), Join(dir, kEventsJsonl)}) {
    if (path != dir && !fs::exists(path)) continue;
    if (::access(path.c_str(), W_OK) != 0) {
      error = path + ": cannot be written: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// A sector write that an earlier run left unfinished: finished now, once
// the rest of the folder has been checked.
bool FinishSectorWrite(const std::string& dir, Board& board, bool flash_missing,
                       std::string& error) {
  std::string read_error;
  std::optional<FlashJournalEntry> entry = ReadFlashJournal(dir, read_error);
  if (!read_error.empty()) {
    error = read_error;
    return false;
  }
  if (entry && !flash_missing) {
    if (!ReplayFlashJournal(dir, *entry, board.flash, error)) return false;
    board.on_disk.flash = board.flash;
  }
  return true;
}

}  // namespace

std::optional<Board> LoadBoardFolder(const std::string& dir, std::string& error) {
  std::error_code ec;
  const bool exists = fs::exists(dir, ec);
  if (exists && !fs::is_directory(dir, ec)) {
    error = dir + ": not a directory";
    return std::nullopt;
  }
  if (!exists || fs::is_empty(dir, ec)) return DefaultBoardFor(dir, error);

  // Read and check everything before anything is written.
  Board board;
  std::vector<const DataFile*> missing;
  if (!ReadBoardConfig(dir, board, error) || !ReadDataFiles(dir, board, missing, error) ||
      !RegularOrMissing(Join(dir, kEventsJsonl), error) || !CheckWritable(dir, error))
    return std::nullopt;
  const bool flash_missing = std::find_if(missing.begin(), missing.end(), [](const DataFile* f) {
                               return f->name == kFlashBin;
                             }) != missing.end();
  if (!FinishSectorWrite(dir, board, flash_missing, error)) return std::nullopt;
  if (!missing.empty()) {
    const Board defaults = Board::FromConfig(board.config);
    for (const DataFile* f : missing) {
      board.*f->content = defaults.*f->content;
      if (!WriteFileDurably(Join(dir, f->name), board.*f->content, error)) return std::nullopt;
      board.on_disk.*f->on_disk = board.*f->content;
    }
  }
  board.on_disk.valid = true;
  // Leftovers of an interrupted write are never the file itself; a journal
  // still here was cut short, so its sector was never begun.
  for (const char* name : {kBoardJson, kFlashBin, kCmosBin, kNvramBin, kOemBin})
    fs::remove(Join(dir, name) + kNewSuffix, ec);
  fs::remove(Join(dir, kFlashJournal), ec);
  board.folder = dir;
  return board;
}

bool NeedsItsFolder(const Board& board) {
  for (const auto& e : board.events.events()) {
    const std::string name = e.value("event", "");
    if (name != "start" && name != "exit") return true;
  }
  return false;
}

bool SaveBoardFolder(const std::string& dir, Board& board, std::string& error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = dir + ": cannot create the board folder: " + ec.message();
    return false;
  }
  for (const DataFile& f : kDataFiles) {
    const std::vector<uint8_t>& content = board.*f.content;
    std::vector<uint8_t>& on_disk = board.on_disk.*f.on_disk;
    if (board.on_disk.valid && content == on_disk) continue;
    if (!WriteFileDurably(Join(dir, f.name), content, error)) return false;
    on_disk = content;
  }
  const std::string json_path = Join(dir, kBoardJson);
  if (board.config_changed || !board.on_disk.valid || !fs::exists(json_path, ec)) {
    const std::string text = ConfigText(board);
    if (!WriteFileDurably(json_path, Bytes(text), error)) return false;
    board.config_json = text;
    board.config_changed = false;
  }
  board.on_disk.valid = true;

  // One write, so that a line is never split between runs.
  const std::string lines = board.events.PendingLines();
  if (!lines.empty()) {
    if (!AppendDurably(Join(dir, kEventsJsonl), lines, error)) return false;
    board.events.MarkWritten();
  }
  return true;
}

}  // namespace vpc
