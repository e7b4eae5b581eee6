// The 8254 interval timer (ports 0x40-0x43) and the system control port
// 0x61 that gates its channel 2 onto the speaker. Counts are computed from
// virtual time when read; nothing ticks.
#pragma once

#include <array>
#include <cstdint>

#include "machine/ports.h"
#include "vpc/io_bus.h"

namespace vpc {

class Pit : public PortDevice {
 public:
  static constexpr uint16_t kChannel0Port = port::kPitCounter0;
  static constexpr uint16_t kChannel2Port = port::kPitCounter2;
  static constexpr uint16_t kControlPort = port::kPitMode;
  static constexpr uint16_t kSystemControlPort = port::kPs2CtrlB;
  static constexpr uint64_t kInputHz = 1193182;
  // Port 0x61 bit 4 toggles with every DRAM refresh request.
  static constexpr uint64_t kRefreshHalfPeriodUs = 15;

  explicit Pit(Pc& pc) : pc_(pc) {}

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  // Port 0x61 is stable until the next refresh toggle or change of timer
  // 2's output.
  uint8_t Read8Stable(uint16_t port, uint64_t& until) override;
  void Reset() override;

  // The speaker sounds while channel 2 is gated and its output reaches the
  // speaker (port 0x61 bits 0 and 1).
  bool speaker_on() const { return speaker_on_; }
  // Whether the speaker sounded at any time from `since_us` until now.
  bool SoundedSince(uint64_t since_us) const;
  uint16_t CountNow(int channel) const;
  bool OutputNow(int channel) const;

 private:
  struct Channel {
    uint32_t count = 0x10000;  // the reload value; a written 0 means 65536
    uint8_t mode = 3;
    uint8_t access = 3;  // 1 low byte, 2 high byte, 3 low then high
    bool write_high_next = false;
    bool read_high_next = false;
    uint8_t write_low = 0;
    bool latched = false;
    uint16_t latch = 0;
    bool gate = true;
    uint64_t load_ticks = 0;      // input clock when counting (re)started
    uint64_t frozen_elapsed = 0;  // input clocks counted before the gate fell
  };

  uint64_t Ticks() const;
  uint64_t Elapsed(const Channel& ch) const;
  uint16_t Count(const Channel& ch) const;
  bool Output(const Channel& ch) const;
  uint64_t OutputStableUntil(const Channel& ch) const;
  // Timer 2's output as port 0x61 shows it, worked out once per change
  // (a program may poll the port a million times in a wait).
  bool Timer2Output() const;
  void Control(uint8_t value);
  uint8_t ReadCounter(Channel& ch);
  void WriteCounter(Channel& ch, uint8_t value);
  void Load(Channel& ch, uint32_t count);
  void SetGate(Channel& ch, bool gate);
  uint8_t ReadSystemControl() const;
  void WriteSystemControl(uint8_t value);
  void UpdateSpeaker();

  Pc& pc_;
  std::array<Channel, 3> channels_;
  uint8_t system_control_ = 0;  // bits 0-3 as written
  bool speaker_on_ = false;
  bool ever_sounded_ = false;
  uint64_t tone_start_us_ = 0;
  uint64_t tone_end_us_ = 0;
  uint16_t tone_divisor_ = 0;
  // Timer 2's output is timer2_output_ in [timer2_from_, timer2_until_);
  // any write to the timer or to port 0x61 forgets it.
  mutable bool timer2_output_ = false;
  mutable uint64_t timer2_from_ = 1, timer2_until_ = 0;
};

}  // namespace vpc
