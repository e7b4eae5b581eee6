// The chips behind the ports, black-box through port I/O.
#include "vpc/devices/devices.h"

#include <gtest/gtest.h>

#include "rig.h"

namespace {

using vpc::BoardConfig;
using vpc::EndingKind;
using vpctest::Rig;

TEST(PortTest, EveryAccessIsOneBusCycleAndUnknownPortsFloat) {
  Rig rig;
  auto& m = rig.m();
  const uint64_t t0 = rig.now();
  EXPECT_EQ(m.In8(0x2F8), 0xFF);
  EXPECT_EQ(m.In8(0xED), 0xFF);
  m.Out8(0xED, 0);
  EXPECT_EQ(m.In32(0x1234), 0xFFFFFFFFu);
  // Four accesses take four microseconds; the 32-bit read costs no more than a byte.
  EXPECT_EQ(rig.now() - t0, 4u);
}

TEST(CmosTest, IndexWithNmiBitSelectsTheBoardsByte) {
  Rig rig;
  rig.board.cmos[0x2E] = 0x5A;
  auto& m = rig.m();
  // Bit 7 of the index port masks the NMI and the low seven bits select the byte, so 0xAE still
  // means index 0x2E.
  m.Out8(0x70, 0x2E | 0x80);
  EXPECT_TRUE(rig.pc.devices().cmos.nmi_disabled());
  EXPECT_EQ(m.In8(0x71), 0x5A);
  const auto read = rig.LastEvent("cmos-read");
  EXPECT_EQ(read["index"], 0x2E);
  EXPECT_EQ(read["value"], 0x5A);
  EXPECT_EQ(read["nmi_disabled"], true);
  // The read left the index in place, so this write goes to the same byte.
  m.Out8(0x71, 0xA5);
  EXPECT_EQ(rig.board.cmos[0x2E], 0xA5);
  const auto e = rig.LastEvent("cmos-write");
  EXPECT_EQ(e["index"], 0x2E);
  EXPECT_EQ(e["value"], 0xA5);

  m.Out8(0x70, 0x7F);
  EXPECT_FALSE(rig.pc.devices().cmos.nmi_disabled());
  // The log records the interrupt flag at the moment of each access, so CLI and STI between
  // accesses must show in it.
  m.Cli();
  m.In8(0x71);
  EXPECT_EQ(rig.LastEvent("cmos-read")["interrupts"], false);
  m.Sti();
  m.Out8(0x71, 0x01);
  EXPECT_EQ(rig.LastEvent("cmos-write")["nmi_disabled"], false);
  EXPECT_EQ(rig.LastEvent("cmos-write")["interrupts"], true);
  EXPECT_EQ(rig.board.cmos[0x7F], 0x01);
  EXPECT_EQ(rig.board.cmos[0x2E], 0xA5);
  EXPECT_EQ(m.In8(0x70), 0xFF);  // write-only index
}

TEST(KbcTest, InputBufferIsBusyForAFewMicrosecondsAfterEachWrite) {
  Rig rig;
  auto& m = rig.m();
  EXPECT_EQ(m.In8(0x64) & 0x02, 0);
  m.Out8(0x64, 0xD1);
  // Counts the reads that found the buffer full. The bound of 10 turns a bit that never clears
  // into a failure instead of a hang.
  int polls = 0;
  while (m.In8(0x64) & 0x02) ASSERT_LT(++polls, 10);
  EXPECT_GT(polls, 0);
}

TEST(KbcTest, OutputPortCarriesTheA20Gate) {
  Rig rig;
  auto& m = rig.m();
  EXPECT_FALSE(rig.pc.a20_enabled());
  // 0xDF and 0xDD differ only in bit 1, the A20 gate. Bit 0 stays set in both, because clearing it
  // would reset the machine.
  vpctest::KbcWriteOutputPort(m, 0xDF);
  EXPECT_TRUE(rig.pc.a20_enabled());
  // Command 0xD0 puts the output port's value in the output buffer. Status bit 0 reports it, and
  // reading port 0x60 fetches it.
  m.Out8(0x64, 0xD0);
  EXPECT_EQ(m.In8(0x64) & 0x01, 1);
  EXPECT_EQ(m.In8(0x60), 0xDF);
  vpctest::KbcWriteOutputPort(m, 0xDD);
  EXPECT_FALSE(rig.pc.a20_enabled());
}

TEST(KbcTest, ResetPulseRestartsUnlessTheBoardIgnoresIt) {
  // Both ways drive the reset line, bit 0 of the output port, low: command 0xFE pulses it, and
  // 0xDE is 0xDF with that bit clear.
  const std::function<void(machine::Machine&)> resets[] = {
      [](machine::Machine& m) { m.Out8(0x64, 0xFE); },
      [](machine::Machine& m) { vpctest::KbcWriteOutputPort(m, 0xDE); },
  };
  for (bool honoured : {true, false}) {
    for (const auto& reset : resets) {
      BoardConfig config;
      config.reset_kbc = honoured;
      Rig rig(config);
      const auto end = rig.Ends(reset);
      EXPECT_EQ(end.has_value(), honoured);
      if (end) {
        EXPECT_EQ(end->Status(), 240);
        EXPECT_EQ(rig.LastEvent("restart")["kind"], "cold");
      }
    }
  }
  Rig rig;
  // The low four bits of a pulse command name the lines to leave alone, so 0xFF pulses none and
  // the run goes on.
  EXPECT_FALSE(rig.Ends([](machine::Machine& m) { m.Out8(0x64, 0xFF); }));
}

// The program's tone: 1,428 changes of the high byte of channel 2's count.
void Sound(machine::Machine& m) {
  uint8_t prev = 0;
  for (int changes = 0; changes < 1428;) {
    // The counter hands out its low byte and then its high byte, so this read is needed to reach
    // the high one. Reading in pairs keeps the order for the next caller.
    m.In8(0x42);
    const uint8_t high = m.In8(0x42);
    if (high != prev) ++changes;
    prev = high;
  }
}

void Beep(machine::Machine& m, uint16_t divisor) {
  // Channel 2, low byte then high byte, square wave, binary. The two writes to 0x42 must follow in
  // that order.
  m.Out8(0x43, 0xB6);
  m.Out8(0x42, static_cast<uint8_t>(divisor));
  m.Out8(0x42, static_cast<uint8_t>(divisor >> 8));
  m.Out8(0xED, 0);
  m.Out8(0x61, m.In8(0x61) | 0x03);
  Sound(m);
  // Only bit 1, the speaker data, goes off. The gate in bit 0 stays on, since with a frozen count
  // the second Sound would never see its changes and never return.
  m.Out8(0x61, m.In8(0x61) & ~0x02);
  Sound(m);
}

TEST(SpeakerTest, BeepLastsASeventhOfASecondAndIsLogged) {
  struct Case {
    uint16_t divisor;
    uint64_t min_us, max_us;
  };
  // Five high-byte changes per half period of 0x4A6 clocks: 1428 changes is
  // 285.6 half periods, 142 ms; at 0x253, 3 changes per half: 118 ms.
  const Case cases[] = {{0x4A6, 138000, 146000}, {0x253, 114000, 122000}};
  for (const Case& c : cases) {
    Rig rig;
    const uint64_t t0 = rig.now();
    Beep(rig.m(), c.divisor);
    const auto e = rig.LastEvent("beep");
    ASSERT_FALSE(e.is_null());
    EXPECT_EQ(e["divisor"], c.divisor);
    const uint64_t tone = e["duration_us"];
    EXPECT_GE(tone, c.min_us);
    EXPECT_LE(tone, c.max_us);
    const uint64_t total = rig.now() - t0;
    // The silence after the tone is timed by the same count, so the whole beep takes twice as long
    // as the tone.
    EXPECT_GE(total, 2 * c.min_us);
    EXPECT_LE(total, 2 * c.max_us);
  }
}

TEST(SpeakerTest, GateHoldsTheCountAndTimerOutputShowsInBit5) {
  Rig rig;
  auto& m = rig.m();
  m.Out8(0x61, 0x00);
  m.Out8(0x43, 0xB6);
  m.Out8(0x42, 0x00);
  m.Out8(0x42, 0x10);  // 0x1000: a half period of 2048 clocks, 1.7 ms
  const uint8_t lo = m.In8(0x42), hi = m.In8(0x42);
  EXPECT_EQ(lo | (hi << 8), 0x1000);
  EXPECT_EQ(m.In8(0x42) | (m.In8(0x42) << 8), 0x1000);             // gate low: frozen
  // In square wave mode a low gate forces the output high, so bit 5 may not drop in any of these
  // reads.
  for (int i = 0; i < 100; ++i) EXPECT_NE(m.In8(0x61) & 0x20, 0);  // and the output held high

  m.Out8(0x61, 0x01);
  const uint16_t a = m.In8(0x42) | (m.In8(0x42) << 8);
  const uint16_t b = m.In8(0x42) | (m.In8(0x42) << 8);
  EXPECT_LT(b, a);
  // A square wave counter steps down by two, so two counts from the same half period differ by an
  // even number.
  EXPECT_EQ((a - b) % 2, 0);
  bool seen[2] = {};
  // 2000 reads outlast the 1.7 ms half period, so both output levels must turn up.
  for (int i = 0; i < 2000; ++i) seen[(m.In8(0x61) >> 5) & 1] = true;
  EXPECT_TRUE(seen[0] && seen[1]);
  EXPECT_TRUE(rig.LastEvent("beep").is_null());  // bit 1 never set: silent
}

TEST(RefreshTest, ToggleFlipsEvery15MicrosecondsSo334PeriodsAre10Ms) {
  vpc::PcOptions every_read;  // one bus cycle per read, even when polling
  every_read.skip_polling = false;
  Rig rig({}, every_read);
  auto& m = rig.m();
  // Length of runs of equal bit 4, reading once per microsecond.
  int run = 0, longest = 0;
  uint8_t prev = m.In8(0x61) & 0x10;
  for (int i = 0; i < 300; ++i) {
    const uint8_t bit = m.In8(0x61) & 0x10;
    run = bit == prev ? run + 1 : 0;
    // run counts the repeats after a level's first read, so the length is run + 1. The 300 reads
    // span many flips, so the partial run at the start does not matter.
    longest = std::max(longest, run + 1);
    prev = bit;
  }
  EXPECT_EQ(longest, 15);

  const uint64_t t0 = rig.now();
  // Each pass waits for the low level and then for the rise, one full period of two 15 us halves:
  // 334 * 30 = 10020 us. The tolerance covers the phase at the start.
  for (int i = 0; i < 334; ++i) {
    while (m.In8(0x61) & 0x10) {
    }
    while (!(m.In8(0x61) & 0x10)) {
    }
  }
  EXPECT_NEAR(static_cast<double>(rig.now() - t0), 10020.0, 40.0);
}

TEST(PciTest, ConfigurationSpaceOfBusZero) {
  Rig rig;
  auto& m = rig.m();
  m.Out32(0xCF8, 0x80000000);
  EXPECT_EQ(m.In32(0xCF8), 0x80000000u);
  EXPECT_NE(m.In32(0xCFC), 0xFFFFFFFFu);  // the host bridge
  m.Out32(0xCF8, 0x80000800);             // device 1: nothing there
  EXPECT_EQ(m.In32(0xCFC), 0xFFFFFFFFu);
  m.Out32(0xCF8, 0x00008800);  // device 17 without the enable bit
  EXPECT_EQ(m.In32(0xCFC), 0xFFFFFFFFu);
  // Bit 31 enables, bits 11-15 hold the device (0x8800 is 17) and the low byte the register. Ports
  // 0xCFC and 0xCFD then reach bytes 0x4C and 0x4D.
  m.Out32(0xCF8, 0x8000884C);
  m.Out8(0xCFC, 0x12);
  m.Out8(0xCFD, 0x34);
  EXPECT_EQ(m.In8(0xCFC) | (m.In8(0xCFD) << 8), 0x3412);
  m.Out32(0xCF8, 0x80008800);
  const uint32_t id = m.In32(0xCFC);
  m.Out32(0xCFC, 0);  // the header is read-only
  EXPECT_EQ(m.In32(0xCFC), id);
}

// The program's second reset mechanism, on the south bridge's register 0x4F.
void PciReset(machine::Machine& m) {
  // The address names the doubleword at 0x4C; its byte 3, register 0x4F, is at port 0xCFF.
  m.Out32(0xCF8, 0x8000884C);
  uint8_t v = m.In8(0xCFF) & ~0x08;
  m.Out8(0xCFF, v);
  v |= 0x01;
  m.Out8(0xCFF, v);
}

// The first: reset control, hard reset bit, then the rising reset bit.
void Cf9Reset(machine::Machine& m) {
  // Bit 2 is cleared first, so that the second write is a real change from 0 to 1.
  uint8_t v = (m.In8(0xCF9) | 0x02) & ~0x04;
  m.Out8(0xCF9, v);
  m.Out8(0xCF9, v | 0x04);
}

TEST(ResetTest, PciAndResetControlRestartWhenTheBoardHonoursThem) {
  struct Case {
    void (*reset)(machine::Machine&);
    // Points at the board setting that enables this reset, so one loop can switch either of them.
    bool BoardConfig::*knob;
  };
  const Case cases[] = {{PciReset, &BoardConfig::reset_pci}, {Cf9Reset, &BoardConfig::reset_cf9}};
  for (const Case& c : cases) {
    for (bool honoured : {true, false}) {
      BoardConfig config;
      config.*c.knob = honoured;
      Rig rig(config);
      const auto end = rig.Ends(c.reset);
      EXPECT_EQ(end.has_value(), honoured);
      if (end) {
        EXPECT_EQ(end->kind, EndingKind::kColdRestart);
        EXPECT_EQ(rig.LastEvent("restart")["kind"], "cold");
      }
    }
  }
}

TEST(ResetTest, ResetControlWithoutTheRisingBitDoesNothing) {
  Rig rig;
  EXPECT_FALSE(rig.Ends([](machine::Machine& m) {
    m.Out8(0xCF9, 0x02);
    // 0x0A sets bits 1 and 3 but leaves the reset bit, bit 2, clear.
    m.Out8(0xCF9, 0x0A);
    // Byte accesses beside the PCI address register reach other ports.
    m.Out8(0xCF8, 0xFF);
    m.Out8(0xCFB, 0xFF);
  }));
  EXPECT_EQ(rig.m().In8(0xCF9), 0x0A);
}

TEST(DisketteTest, DigitalOutputRegisterKeepsTheWrittenValue) {
  Rig rig;
  EXPECT_EQ(rig.pc.devices().diskette.dor_writes(), 0);
  rig.m().Out8(0x3F2, 0x1C);
  // Differs from the first value in bit 4, a drive motor, so the checks can tell the last write
  // from the one before.
  rig.m().Out8(0x3F2, 0x0C);
  EXPECT_EQ(rig.pc.devices().diskette.dor(), 0x0C);
  EXPECT_EQ(rig.pc.devices().diskette.dor_writes(), 2);
  EXPECT_EQ(rig.m().In8(0x3F2), 0x0C);
  EXPECT_EQ(rig.LastEvent("dor-write")["value"], 0x0C);
}

}  // namespace
