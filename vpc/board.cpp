#include "vpc/board.h"

#include <fcntl.h>
#include <sys/stat.h>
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
// A durable write goes through "<name>.new"; one left by an interrupted run
// is never mistaken for the file itself.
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

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string Join(const std::string& dir, const char* name) {
  return (fs::path(dir) / name).string();
}

enum class ReadResult { kOk, kMissing, kError };
// Plain read(2): a stream would throw on a read error (a folder in place of
// the file, an I/O error) instead of reporting it.
ReadResult ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    error = Errno(path);
    return ReadResult::kError;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return ReadResult::kError;
  }
  out.clear();
  uint8_t buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = Errno(path);
      ::close(fd);
      return ReadResult::kError;
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return ReadResult::kOk;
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
  if (config.bios_release == release) return;
  config.bios_release = release;
  config_changed = true;
}

bool WriteFileDurably(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string& error) {
  const std::string tmp = path + kNewSuffix;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno(tmp);
    return false;
  }
  bool ok = WriteAll(fd, bytes.data(), bytes.size());
  if (!ok) error = Errno(tmp);
  if (ok && ::fsync(fd) != 0) {
    error = Errno(tmp);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = Errno(tmp);
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    error = Errno(path);
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncDirectory(
      fs::path(path).parent_path().string().empty() ? "." : fs::path(path).parent_path().string());
  return true;
}

namespace {

// A missing or empty folder becomes the embedded default board, written
// whole before the run starts.
std::optional<Board> CreateDefaultBoard(const std::string& dir, std::string& error) {
  Board board = Board::FromConfig(BoardConfig{});
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = dir + ": cannot create the board folder: " + ec.message();
    return std::nullopt;
  }
  board.config_json = BoardConfigToJson(board.config);
  if (!WriteFileDurably(Join(dir, kBoardJson), Bytes(board.config_json), error))
    return std::nullopt;
  for (const DataFile& f : kDataFiles) {
    if (!WriteFileDurably(Join(dir, f.name), board.*f.content, error)) return std::nullopt;
    board.on_disk.*f.on_disk = board.*f.content;
  }
  board.on_disk.valid = true;
  board.folder = dir;
  return board;
}

// board.json of an existing folder, parsed; its text is kept so that a
// rewrite keeps the operator's order.
bool ReadBoardConfig(const std::string& dir, Board& board, std::string& error) {
  std::vector<uint8_t> json_bytes;
  switch (ReadFile(Join(dir, kBoardJson), json_bytes, error)) {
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
    switch (ReadFile(path, content, error)) {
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

}  // namespace

std::optional<Board> LoadBoardFolder(const std::string& dir, std::string& error) {
  std::error_code ec;
  const bool exists = fs::exists(dir, ec);
  if (exists && !fs::is_directory(dir, ec)) {
    error = dir + ": not a directory";
    return std::nullopt;
  }
  if (!exists || fs::is_empty(dir, ec)) return CreateDefaultBoard(dir, error);

  // Read and check everything before anything is written.
  Board board;
  std::vector<const DataFile*> missing;
  if (!ReadBoardConfig(dir, board, error) || !ReadDataFiles(dir, board, missing, error))
    return std::nullopt;
  if (!missing.empty()) {
    const Board defaults = Board::FromConfig(board.config);
    for (const DataFile* f : missing) {
      board.*f->content = defaults.*f->content;
      if (!WriteFileDurably(Join(dir, f->name), board.*f->content, error)) return std::nullopt;
      board.on_disk.*f->on_disk = board.*f->content;
    }
  }
  board.on_disk.valid = true;
  // Leftovers of an interrupted write are never the file itself.
  for (const char* name : {kBoardJson, kFlashBin, kCmosBin, kNvramBin, kOemBin})
    fs::remove(Join(dir, name) + kNewSuffix, ec);
  board.folder = dir;
  return board;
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

  const std::string lines = board.events.PendingLines();
  if (!lines.empty()) {
    const std::string path = Join(dir, kEventsJsonl);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = Errno(path);
      return false;
    }
    // One write, so that a line is never split between runs.
    bool ok = WriteAll(fd, reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
    ok = ok && ::fsync(fd) == 0;
    if (!ok) error = Errno(path);
    ::close(fd);
    if (!ok) return false;
    board.events.MarkWritten();
  }
  return true;
}

}  // namespace vpc
