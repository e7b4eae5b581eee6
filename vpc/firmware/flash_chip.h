// The flash chip behind the BIOS Service API. Chips are data (a sector
// map); the emulated chip keeps its content in the board and makes every
// programmed sector durable before it reports success; faults are a
// wrapper around any chip.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vpc/board_config.h"

namespace vpc {

struct FlashGeometry {
  std::vector<uint32_t> sectors;  // sizes in address order

  int count() const { return static_cast<int>(sectors.size()); }
  uint32_t size() const;
  uint32_t offset(int sector) const;
  uint32_t sector_size(int sector) const { return sectors[static_cast<size_t>(sector)]; }
};

// The outcome of programming one sector: status byte and error word as the
// API reports them; `host_error` when the content could not be kept.
struct SectorOutcome {
  uint8_t status = 0;
  uint16_t error = 0;
  std::string host_error;
  bool ok() const { return status == 0 && error == 0 && host_error.empty(); }
};

class FlashChip {
 public:
  virtual ~FlashChip() = default;
  virtual const FlashGeometry& geometry() const = 0;
  virtual const std::vector<uint8_t>& content() const = 0;
  // Erases and programs the whole sector from `bytes` (its size).
  virtual SectorOutcome ProgramSector(int sector, const uint8_t* bytes) = 0;
};

// Called after a sector was programmed, with the whole content and the
// sector's place in it; false and `error` when it could not be made durable.
using PersistFlash = std::function<bool(const std::vector<uint8_t>& content, uint32_t offset,
                                        uint32_t size, std::string& error)>;

class EmulatedFlash : public FlashChip {
 public:
  EmulatedFlash(std::vector<uint8_t>& content, FlashGeometry geometry, PersistFlash persist);
  const FlashGeometry& geometry() const override { return geometry_; }
  const std::vector<uint8_t>& content() const override { return content_; }
  SectorOutcome ProgramSector(int sector, const uint8_t* bytes) override;

 private:
  std::vector<uint8_t>& content_;
  FlashGeometry geometry_;
  PersistFlash persist_;
};

struct FlashFaults {
  std::optional<SectorFault> fail;  // this sector fails, nothing written
  std::optional<int> silent;        // this sector reports success, nothing written
};

class FaultyFlash : public FlashChip {
 public:
  FaultyFlash(FlashChip& chip, FlashFaults faults) : chip_(chip), faults_(faults) {}
  const FlashGeometry& geometry() const override { return chip_.geometry(); }
  const std::vector<uint8_t>& content() const override { return chip_.content(); }
  SectorOutcome ProgramSector(int sector, const uint8_t* bytes) override;

 private:
  FlashChip& chip_;
  FlashFaults faults_;
};

}  // namespace vpc
