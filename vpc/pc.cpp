#include "vpc/pc.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "vpc/cpu.h"
#include "vpc/devices/devices.h"
#include "vpc/dos/dos.h"
#include "vpc/dos/xms_driver.h"
#include "vpc/firmware/bios_api.h"
#include "vpc/firmware/board_firmware.h"
#include "vpc/firmware/video.h"
#include "vpc/io_bus.h"
#include "vpc/machine_binding.h"
#include "vpc/x86/x86_run.h"

namespace vpc {

namespace {

// The system timer: channel 0 of the PIT, 65536 input clocks per tick.
constexpr uint64_t kTickClocks = 0x10000;

// Virtual time may run ahead of the wall clock by this much before a
// --realtime run sleeps, so that not every port access costs a system call.
constexpr uint64_t kPaceSlackUs = 2000;

// The negated test also sends NaN to 0, since converting NaN or a negative number to an unsigned
// integer is undefined. Fractions are cut: 0.0000025 s gives 2.
uint64_t BudgetUs(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<uint64_t>(seconds * 1e6);
}

}  // namespace

Pc::Pc(Board& board, PcOptions options)
    : board_(board),
      options_(std::move(options)),
      memory_(uint64_t{board.config.ram_mb} << 20),
      power_off_at_us_(BudgetUs(options_.power_off_after_seconds)),
      wall_start_(std::chrono::steady_clock::now()) {
  Build();
}

// Defined here because the header only forward-declares the types its unique_ptr members own, and
// deleting them needs the full types.
Pc::~Pc() = default;

void Pc::Reset() {
  // Torn down as the destructor would, the machine first.
  machine_.reset();
  impl_.reset();
  dos_.reset();
  api_.reset();
  firmware_.reset();
  video_.reset();
  devices_.reset();
  io_->Reset();  // its port table is large: kept, not built again
  console_.Reset();
  clock_ = VirtualClock{};
  memory_.Clear();
  a20_mask_ = ~(1u << 20);
  wall_start_ = std::chrono::steady_clock::now();
  Build();
}

void Pc::Build() {
  BindMachine(*this, memory_, a20_mask_, impl_, machine_);
  cpu_ = &impl_->cpu;
  if (!io_) io_ = std::make_unique<IoBus>(*this);
  devices_ = std::make_unique<Devices>(*this);
  devices_->MapOn(*io_);
  devices_->Reset();
  video_ = std::make_unique<Video>(*this);
  firmware_ = std::make_unique<BoardFirmware>(*this);
  api_ = std::make_unique<BiosApi>(*this);
  dos_ = std::make_unique<Dos>(*this, options_.dos_directory);
  xms_ = std::make_unique<XmsDriver>(*this);
  dos_->set_child_runner(
      [this](const std::string& program, const std::vector<uint8_t>& file,
             const std::string& tail) { return RunDosChild(*this, program, file, tail); });
  firmware_->InstallInRom();
  api_->InstallInRom();
}

// A word or double word inside one page meets the A20 gate once; bit 20
// only changes at a page boundary.
uint16_t Pc::ReadLinear16(uint32_t linear) {
  if ((linear & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 2)
    return memory_.Read16(linear & A20Mask());
  // The word straddles two pages, so each byte is masked alone: with the gate off, a word at
  // 0xFFFFF takes its high byte from address 0.
  return static_cast<uint16_t>(ReadLinear8(linear) | (ReadLinear8(linear + 1) << 8));
}

uint32_t Pc::ReadLinear32(uint32_t linear) {
  if ((linear & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 4)
    return memory_.Read32(linear & A20Mask());
  // Either half may straddle in turn: three bytes before a page end the low word still fits, and
  // the high word is split into bytes.
  return uint32_t{ReadLinear16(linear)} | (uint32_t{ReadLinear16(linear + 2)} << 16);
}

void Pc::WriteLinear16(uint32_t linear, uint16_t value) {
  if ((linear & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 2) {
    memory_.Write16(linear & A20Mask(), value);
    return;
  }
  WriteLinear8(linear, static_cast<uint8_t>(value));
  WriteLinear8(linear + 1, static_cast<uint8_t>(value >> 8));
}

void Pc::WriteLinear32(uint32_t linear, uint32_t value) {
  if ((linear & PhysicalMemory::kPageMask) <= PhysicalMemory::kPageSize - 4) {
    memory_.Write32(linear & A20Mask(), value);
    return;
  }
  WriteLinear16(linear, static_cast<uint16_t>(value));
  WriteLinear16(linear + 2, static_cast<uint16_t>(value >> 16));
}

void Pc::set_a20(bool enabled) {
  a20_mask_ = enabled ? 0xFFFFFFFFu : ~(1u << 20);
  cpu_->ForgetWindows();
}

void Pc::End(EndingKind kind, int code, std::string reason) {
  // A signal noted before the program's own ending (an answer at the end of
  // input, say) still ends the run as a power loss: the operator asked first.
  if (kind != EndingKind::kInterrupted && kind != EndingKind::kFault) CheckInterrupt();
  console_.Flush();
  const uint64_t now = clock_.now_us();
  nlohmann::json fields = nlohmann::json::object();
  switch (kind) {
    case EndingKind::kExit: log().Add("exit", now, {{"code", code}}); break;
    case EndingKind::kColdRestart:
    case EndingKind::kWarmRestart:
      fields["kind"] = kind == EndingKind::kColdRestart ? "cold" : "warm";
      if (!reason.empty()) fields["reason"] = reason;
      log().Add("restart", now, std::move(fields));
      break;
    case EndingKind::kPowerOffWait:
    case EndingKind::kPowerOffAlarm:
    case EndingKind::kInterrupted: log().Add("power-off", now, {{"reason", reason}}); break;
    case EndingKind::kFault: log().Add("fault", now, {{"reason", reason}}); break;
  }
  throw EndingSignal{Ending{kind, code, std::move(reason)}};
}

void Pc::Advance(uint64_t microseconds) {
  CheckInterrupt();
  const uint64_t target = clock_.now_us() + microseconds;
  // Landing exactly on the budget is allowed. With a budget of 30,000,000 and the clock at
  // 29,999,990, Advance(20) stops at 30,000,000 and ends the run.
  if (target > power_off_at_us_) {
    clock_.AdvanceTo(power_off_at_us_);
    KeepPace();
    PowerOff();
  }
  clock_.AdvanceTo(target);
  KeepPace();
}

void Pc::AdvanceToNextTimerTick() {
  const uint64_t now = clock_.now_us();
  // Whole ticks so far, plus one. At the PC's usual 1,193,182 Hz the first tick after time 0 falls
  // at 54,926 us, rounded up.
  const uint64_t ticks = now * Pit::kInputHz / 1000000 / kTickClocks + 1;
  // The first microsecond at which the next tick has happened.
  const uint64_t at = (ticks * kTickClocks * 1000000 + Pit::kInputHz - 1) / Pit::kInputHz;
  // At least one microsecond passes, so a program that keeps halting still reaches the power-off
  // budget.
  Advance(std::max<uint64_t>(at, now + 1) - now);
}

// Jumps over the rest of the budget without Advance, and reports a wait without asking about the
// speaker.
void Pc::PowerOffHalted() {
  clock_.AdvanceTo(power_off_at_us_);
  KeepPace();
  End(EndingKind::kPowerOffWait, 0, "halted with interrupts disabled");
}

void Pc::PowerOffSpinning() {
  clock_.AdvanceTo(power_off_at_us_);
  End(EndingKind::kPowerOffWait, 0, "the program ran on without taking virtual time");
}

void Pc::PowerOff() {
  const uint64_t now = clock_.now_us();
  // Clamped because the subtraction would wrap for a budget shorter than the window.
  const uint64_t since = now > kAlarmWindowUs ? now - kAlarmWindowUs : 0;
  if (devices_->pit.SoundedSince(since))
    End(EndingKind::kPowerOffAlarm, 0, "the speaker was still sounding");
  End(EndingKind::kPowerOffWait, 0, "the machine was still waiting");
}

void Pc::Interrupted() {
  End(EndingKind::kInterrupted, 0, "interrupted by " + SignalName(PendingInterrupt()));
}

void Pc::KeepPace() {
  if (!options_.realtime) return;
  const auto wall = std::chrono::steady_clock::now() - wall_start_;
  const auto wall_us =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(wall).count());
  const uint64_t now = clock_.now_us();
  if (now <= wall_us + kPaceSlackUs) return;
  // A signal cuts the sleep short (a wait may last the whole power-off time).
  const uint64_t us = now - wall_us;
  console_.Flush();  // what the program showed is seen while it waits
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) CheckInterrupt();
}

}  // namespace vpc
