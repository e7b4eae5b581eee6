// The virtual PC: one board, its firmware and DOS, behind the machine
// interface. Devices are small units of their own (devices/, firmware/,
// dos/); this class wires them together and owns the processor's view of
// memory (ES descriptor cache, A20 gate).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "vpc/board.h"
#include "vpc/clock.h"
#include "vpc/ending.h"
#include "vpc/event_log.h"
#include "vpc/host_console.h"
#include "vpc/interruption.h"
#include "vpc/memory.h"

namespace vpc {

class Cpu;
class IoBus;
class Video;
class BoardFirmware;
class BiosApi;
class Dos;
class XmsDriver;
struct Devices;

struct PcOptions {
  std::string dos_directory = ".";  // the host folder that is drive C:
  // The board folder, where DOS creates and deletes nothing (so that no file
  // of the board is replaced through drive C:); the board's own folder when
  // empty.
  std::string board_folder;
  bool realtime = false;
  double power_off_after_seconds = 30.0;
  // A port read that repeats the one before takes the virtual time up to
  // the next change of its value (IoBus::In8). Off: one bus cycle per read
  // always, for checking that skipping changes no virtual time.
  bool skip_polling = true;
  ConsoleStreams streams;
};

class Pc {
 public:
  // `board` is the loaded board folder (config and file contents); the Pc
  // changes its contents as the run goes on and the caller saves them.
  Pc(Board& board, PcOptions options);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // The PC as it was built, on the board as it is now (a caller that wants
  // the board's files as they were puts them back itself): no page of
  // memory, virtual time zero, the devices, firmware and DOS fresh. Much
  // cheaper than a new Pc; the machine() of before is gone.
  void Reset();

  machine::Machine& machine() { return *machine_; }

  Board& board() { return board_; }
  const PcOptions& options() const { return options_; }
  VirtualClock& clock() { return clock_; }
  PhysicalMemory& memory() { return memory_; }
  EventLog& log() { return board_.events; }
  Cpu& cpu() { return *cpu_; }
  IoBus& io() { return *io_; }
  Video& video() { return *video_; }
  BoardFirmware& firmware() { return *firmware_; }
  BiosApi& api() { return *api_; }
  Dos& dos() { return *dos_; }
  XmsDriver& xms() { return *xms_; }
  // The host's side of the console (standard output and error).
  HostConsole& console() { return console_; }
  // The chips behind the I/O ports (CMOS, keyboard controller, timer, PCI,
  // reset control, diskette controller), for checks after a run.
  Devices& devices() { return *devices_; }

  // Physical memory as the processor sees it now: with the A20 gate off,
  // address bit 20 is masked.
  uint8_t ReadLinear8(uint32_t linear) { return memory_.Read8(linear & A20Mask()); }
  void WriteLinear8(uint32_t linear, uint8_t value) { memory_.Write8(linear & A20Mask(), value); }
  uint16_t ReadLinear16(uint32_t linear);
  uint32_t ReadLinear32(uint32_t linear);
  void WriteLinear16(uint32_t linear, uint16_t value);
  void WriteLinear32(uint32_t linear, uint32_t value);
  uint32_t A20Mask() const { return a20_mask_; }
  bool a20_enabled() const { return a20_mask_ == 0xFFFFFFFFu; }
  void set_a20(bool enabled);

  // Endings: never return.
  [[noreturn]] void End(EndingKind kind, int code = 0, std::string reason = {});
  [[noreturn]] void Fault(std::string reason) { End(EndingKind::kFault, 0, std::move(reason)); }
  // Ends the run when the operator interrupted it; called at every step
  // that takes virtual time and wherever the virtual PC waits for the host.
  void CheckInterrupt() {
    if (PendingInterrupt() != 0) [[unlikely]]
      Interrupted();
  }

  // Virtual time passes with every port access and wait; past the power-off
  // budget a machine that only waits or beeps is switched off.
  void Advance(uint64_t microseconds);
  // HLT with interrupts enabled: the next interrupt is the 55 ms timer tick.
  void AdvanceToNextTimerTick();
  // HLT with interrupts disabled: nothing wakes the processor again.
  [[noreturn]] void PowerOffHalted();
  // A program that runs on without ever taking virtual time (no port, no
  // interrupt, no wait) for as long as the power-off time in host time: the
  // machine is switched off as one that hangs.
  [[noreturn]] void PowerOffSpinning();
  uint64_t power_off_at_us() const { return power_off_at_us_; }

  // A machine switched off within this time after its speaker last sounded
  // was sounding an alarm. The endless alarm pauses 66,666 refresh periods
  // (2 s) after a tone's silence of about 0.14 s, so the window must be
  // longer than 2.14 s or an alarm could be taken for a wait.
  static constexpr uint64_t kAlarmWindowUs = 4000000;

 private:
  void Build();
  [[noreturn]] void PowerOff();
  [[noreturn]] void Interrupted();
  void KeepPace();

  Board& board_;
  PcOptions options_;
  HostConsole console_{options_.streams};
  VirtualClock clock_;
  PhysicalMemory memory_;
  uint32_t a20_mask_ = ~(1u << 20);  // off at start
  uint64_t power_off_at_us_ = 0;
  std::chrono::steady_clock::time_point wall_start_;
  Cpu* cpu_ = nullptr;  // held by impl_
  std::unique_ptr<IoBus> io_;
  std::unique_ptr<Devices> devices_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<BoardFirmware> firmware_;
  std::unique_ptr<BiosApi> api_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<XmsDriver> xms_;
  std::unique_ptr<machine::MachineImpl> impl_;
  std::unique_ptr<machine::Machine> machine_;
};

}  // namespace vpc
