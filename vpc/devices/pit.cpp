/*
 * Derives counter values, outputs and speaker tones from the virtual clock. Each channel keeps its
 * reload value, the tick at which it last started and the ticks counted before its gate fell; from
 * these Elapsed gives the basis for every count and output level. Writes go through Control,
 * WriteCounter or WriteSystemControl, which change that state, and reads compute from it. The
 * level of timer 2 is cached with the time until which it holds, so Write8 has to drop the cache
 * before it changes anything.
 */
#include "vpc/devices/pit.h"

#include <algorithm>
#include <cstdint>

#include "vpc/pc.h"

namespace vpc {

namespace {

constexpr uint8_t kGate2 = 0x01;
constexpr uint8_t kSpeakerData = 0x02;
constexpr uint8_t kRefresh = 0x10;
constexpr uint8_t kTimer2Out = 0x20;

// The first microsecond whose input clock count reaches `ticks`.
uint64_t MicrosecondOfTick(uint64_t ticks) {
  // Rounds up where Ticks rounds down, so the two agree: tick 6 gives microsecond 6, because 5 us
  // make 5 ticks and 6 us make 7.
  return (ticks * 1000000 + Pit::kInputHz - 1) / Pit::kInputHz;
}

}  // namespace

void Pit::Reset() {
  channels_ = {};
  timer2_until_ = 0;
  // As the BIOS leaves them: the 55 ms system tick, the refresh timer and
  // the speaker tone, channel 2 held by its gate.
  channels_[0].mode = 3;
  Load(channels_[0], 0x10000);
  channels_[1].mode = 2;
  Load(channels_[1], 18);
  channels_[2].mode = 3;
  Load(channels_[2], 0x533);
  system_control_ = 0;
  // The fresh channels start with the gate open, so it is closed here to agree with the cleared
  // bit 0 of system_control_.
  SetGate(channels_[2], false);
  speaker_on_ = false;
  ever_sounded_ = false;
  tone_start_us_ = tone_end_us_ = 0;
  tone_divisor_ = 0;
}

uint64_t Pit::Ticks() const { return pc_.clock().now_us() * kInputHz / 1000000; }

uint64_t Pit::Elapsed(const Channel& ch) const {
  return ch.gate ? ch.frozen_elapsed + (Ticks() - ch.load_ticks) : ch.frozen_elapsed;
}

uint16_t Pit::Count(const Channel& ch) const {
  const uint64_t d = Elapsed(ch);
  switch (ch.mode) {
    // The remainder is at most count - 1, so the value runs from count down to 1 and then starts
    // over; a count of 65536 reads as 0 at first.
    case 2: return static_cast<uint16_t>(ch.count - d % ch.count);
    case 3: {
      // Square wave: the count runs down by two through each half period.
      const uint64_t half = (ch.count + 1) / 2;
      const uint64_t in_half = d % ch.count % half;
      // With a count of 10 the half is 5: after 7 clocks in_half is 2 and the value 6.
      return static_cast<uint16_t>(ch.count - 2 * in_half);
    }
    // The other modes do not reload: past zero the cast wraps the value on through 65535.
    default: return static_cast<uint16_t>(ch.count - d);
  }
}

bool Pit::Output(const Channel& ch) const {
  // In modes 2 and 3 a low gate holds the output high.
  if (!ch.gate && (ch.mode == 2 || ch.mode == 3)) return true;
  const uint64_t d = Elapsed(ch);
  switch (ch.mode) {
    // Low only in the last clock of each period. A count of 1 would make every clock the last one,
    // so it is taken as high.
    case 2: return ch.count == 1 || d % ch.count != ch.count - 1;
    case 3: return d % ch.count < (ch.count + 1) / 2;
    default: return d >= ch.count;
  }
}

uint64_t Pit::OutputStableUntil(const Channel& ch) const {
  const uint64_t now = pc_.clock().now_us();
  // A stopped channel in the other modes is trusted for the current microsecond only.
  if (!ch.gate) return ch.mode == 2 || ch.mode == 3 ? UINT64_MAX : now + 1;
  const uint64_t d = Elapsed(ch);
  uint64_t next;  // the elapsed count at which the output may change
  if (ch.mode == 3) {
    const uint64_t phase = d % ch.count, half = (ch.count + 1) / 2;
    // With a count of 1331 the half is 666: at phase 100 the change is 566 clocks away, at phase
    // 700 it is 631.
    next = d + (phase < half ? half - phase : ch.count - phase);
  } else if (ch.mode == 2) {
    next = d + 1;  // a low pulse of one clock: no gain in working it out
  } else {
    next = d < ch.count ? ch.count : UINT64_MAX;
  }
  if (next == UINT64_MAX) return UINT64_MAX;
  // Elapsed solved for the tick: load_ticks plus what is still to count beyond the frozen part.
  // The result is at least now + 1, so the cached interval is never empty.
  return std::max(MicrosecondOfTick(ch.load_ticks + (next - ch.frozen_elapsed)), now + 1);
}

bool Pit::Timer2Output() const {
  const uint64_t now = pc_.clock().now_us();
  if (now < timer2_from_ || now >= timer2_until_) {
    timer2_output_ = Output(channels_[2]);
    timer2_from_ = now;
    timer2_until_ = OutputStableUntil(channels_[2]);
  }
  return timer2_output_;
}

uint8_t Pit::Read8Stable(uint16_t port, uint64_t& until) {
  if (port != kSystemControlPort) {
    until = 0;
    return Read8(port);
  }
  const uint8_t value = ReadSystemControl();  // brings timer2_until_ up to now
  // The next multiple of 15 us after now: at 31 us this gives 45, and at exactly 45 it gives 60.
  const uint64_t toggle = (pc_.clock().now_us() / kRefreshHalfPeriodUs + 1) * kRefreshHalfPeriodUs;
  until = std::min(toggle, timer2_until_);
  return value;
}

uint16_t Pit::CountNow(int channel) const { return Count(channels_.at(channel)); }
bool Pit::OutputNow(int channel) const { return Output(channels_.at(channel)); }

void Pit::Load(Channel& ch, uint32_t count) {
  ch.count = count == 0 ? 0x10000 : count;
  ch.load_ticks = Ticks();
  ch.frozen_elapsed = 0;
}

void Pit::SetGate(Channel& ch, bool gate) {
  if (gate == ch.gate) return;
  if (gate) {
    // Modes 2 and 3 start over on a rising gate; the others resume.
    if (ch.mode == 2 || ch.mode == 3) ch.frozen_elapsed = 0;
    ch.load_ticks = Ticks();
  } else {
    // Must be taken while ch.gate is still true, or the clocks since load_ticks would be missing
    // from the sum.
    ch.frozen_elapsed = Elapsed(ch);
  }
  ch.gate = gate;
}

void Pit::Control(uint8_t value) {
  const int select = value >> 6;
  if (select == 3) return;  // read-back: not used by DOS programs of this era
  Channel& ch = channels_[select];
  const uint8_t access = (value >> 4) & 3;
  if (access == 0) {
    // A second latch command before the latched value has been read out is ignored, so the first
    // value stands.
    if (!ch.latched) {
      ch.latch = Count(ch);
      ch.latched = true;
    }
    return;
  }
  ch.access = access;
  ch.mode = (value >> 1) & 7;
  if (ch.mode > 5) ch.mode -= 4;  // 6 and 7 are aliases of 2 and 3
  ch.write_high_next = access == 2;
  ch.read_high_next = access == 2;
  ch.latched = false;
}

uint8_t Pit::ReadCounter(Channel& ch) {
  const uint16_t v = ch.latched ? ch.latch : Count(ch);
  const bool high = ch.read_high_next;
  if (ch.access == 3) ch.read_high_next = !ch.read_high_next;
  // With low-then-high access the latch must last for both bytes, so only the high one releases
  // it.
  if (ch.latched && (ch.access != 3 || high)) ch.latched = false;
  return static_cast<uint8_t>(high ? v >> 8 : v);
}

void Pit::WriteCounter(Channel& ch, uint8_t value) {
  switch (ch.access) {
    case 1: Load(ch, value); break;
    case 2: Load(ch, uint32_t{value} << 8); break;
    default:
      if (!ch.write_high_next) {
        ch.write_low = value;
        ch.write_high_next = true;
      } else {
        ch.write_high_next = false;
        // The channel restarts only once both bytes are in: 0x33 then 0x05 load 0x533, and until
        // then the old count keeps running.
        Load(ch, ch.write_low | (uint32_t{value} << 8));
      }
  }
}

uint8_t Pit::ReadSystemControl() const {
  uint8_t v = system_control_;
  if ((pc_.clock().now_us() / kRefreshHalfPeriodUs) & 1) v |= kRefresh;
  if (Timer2Output()) v |= kTimer2Out;
  return v;
}

void Pit::WriteSystemControl(uint8_t value) {
  system_control_ = value & 0x0F;
  SetGate(channels_[2], (value & kGate2) != 0);
  UpdateSpeaker();
}

void Pit::UpdateSpeaker() {
  const bool on = (system_control_ & (kGate2 | kSpeakerData)) == (kGate2 | kSpeakerData);
  // Only a change matters from here on, so rewriting the same bits neither restarts the tone nor
  // logs it again.
  if (on == speaker_on_) return;
  const uint64_t now = pc_.clock().now_us();
  speaker_on_ = on;
  if (on) {
    ever_sounded_ = true;
    tone_start_us_ = now;
    // Kept from the start of the tone for the log entry at its end; a count of 65536 is stored as
    // 0.
    tone_divisor_ = static_cast<uint16_t>(channels_[2].count);
    return;
  }
  tone_end_us_ = now;
  pc_.log().Add("beep", now, {{"divisor", tone_divisor_}, {"duration_us", now - tone_start_us_}});
}

bool Pit::SoundedSince(uint64_t since_us) const {
  return speaker_on_ || (ever_sounded_ && tone_end_us_ >= since_us);
}

uint8_t Pit::Read8(uint16_t port) {
  if (port == kSystemControlPort) return ReadSystemControl();
  if (port >= kChannel0Port && port < kControlPort)
    return ReadCounter(channels_[port - kChannel0Port]);
  return 0xFF;
}

void Pit::Write8(uint16_t port, uint8_t value) {
  timer2_until_ = 0;
  if (port == kSystemControlPort) {
    WriteSystemControl(value);
  } else if (port == kControlPort) {
    Control(value);
  } else if (port >= kChannel0Port && port < kControlPort) {
    WriteCounter(channels_[port - kChannel0Port], value);
  }
}

}  // namespace vpc
