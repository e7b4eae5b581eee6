// Every ending of a run, and virtual time with its power-off budget.
#include <gtest/gtest.h>

#include "rig.h"
#include "support/test_machine.h"
#include "vpc/firmware/video.h"

namespace {

using vpc::BoardConfig;
using vpc::EndingKind;
using vpc::PcOptions;
using vpctest::Rig;

// Waits as the utility does, by the refresh toggle of port 0x61.
void WaitRefresh(machine::Machine& m, int periods) {
  for (int i = 0; i < periods; ++i) {
    while (m.In8(0x61) & 0x10) {
    }
    while (!(m.In8(0x61) & 0x10)) {
    }
  }
}

PcOptions Budget(double seconds) {
  PcOptions o;
  o.power_off_after_seconds = seconds;
  return o;
}

TEST(EndingTest, ExitCodeEndsTheRunAndIsLogged) {
  for (int code : {0, 1, 55, 239, 250}) {
    Rig rig;
    const auto end = rig.Ends([&](machine::Machine& m) { m.DosExit(static_cast<uint8_t>(code)); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, EndingKind::kExit);
    EXPECT_EQ(end->Status(), code);
    EXPECT_EQ(rig.LastEvent("exit")["code"], code);
  }
}

TEST(EndingTest, ResetVectorJumpIsWarmOnlyWithTheWarmBootFlag) {
  struct Case {
    uint16_t flag;
    EndingKind kind;
    const char* logged;
  };
  const Case cases[] = {{0x1234, EndingKind::kWarmRestart, "warm"},
                        {0x0000, EndingKind::kColdRestart, "cold"},
                        {0x3412, EndingKind::kColdRestart, "cold"}};
  for (const Case& c : cases) {
    Rig rig;
    const auto end = rig.Ends([&](machine::Machine& m) {
      m.FarWrite8({0x0040, 0x0072}, static_cast<uint8_t>(c.flag));
      m.FarWrite8({0x0040, 0x0073}, static_cast<uint8_t>(c.flag >> 8));
      m.FarJump({0xF000, 0xFFF0});
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, c.kind);
    EXPECT_EQ(rig.LastEvent("restart")["kind"], c.logged);
  }
  Rig rig;
  const auto end = rig.Ends([](machine::Machine& m) { m.FarJump({0x2000, 0}); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, EndingKind::kFault);
}

TEST(EndingTest, HaltWithInterruptsOffSwitchesOffAtTheBudget) {
  Rig rig({}, Budget(30));
  const auto end = rig.Ends([](machine::Machine& m) {
    m.Cli();
    m.Hlt();
  });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, EndingKind::kPowerOffWait);
  EXPECT_EQ(end->Status(), 242);
  EXPECT_EQ(rig.now(), 30000000u);
  EXPECT_EQ(rig.LastEvent("power-off")["t_us"], 30000000u);
}

TEST(EndingTest, HaltWithInterruptsOnWakesAtTheNextTimerTick) {
  Rig rig;
  auto& m = rig.m();
  m.Sti();
  m.Hlt();
  EXPECT_EQ(rig.now(), 54926u);  // 65536 clocks of 1.193182 MHz
  m.Hlt();
  EXPECT_EQ(rig.now(), 109851u);
  // A halt loop with interrupts on is a wait forever.
  const auto end = rig.Ends([](machine::Machine& mm) {
    for (;;) mm.Hlt();
  });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Status(), 242);
}

TEST(EndingTest, EndlessWaitIsSwitchedOffAndEndlessBeepsAreAnAlarm) {
  {
    Rig rig({}, Budget(2));
    const auto end = rig.Ends([](machine::Machine& m) {
      for (;;) m.In8(0x61);
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Status(), 242);
    EXPECT_EQ(rig.now(), 2000000u);
  }
  {
    // Tones with pauses between them, as the endless alarm sounds them.
    Rig rig({}, Budget(5));
    const auto end = rig.Ends([](machine::Machine& m) {
      for (;;) {
        m.Out8(0x43, 0xB6);
        m.Out8(0x42, 0xA6);
        m.Out8(0x42, 0x04);
        m.Out8(0x61, 0x03);
        for (int i = 0; i < 100000; ++i) m.In8(0x42);
        m.Out8(0x61, 0x00);
        WaitRefresh(m, 33333);  // 1 s
      }
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, EndingKind::kPowerOffAlarm);
    EXPECT_EQ(end->Status(), 243);
    EXPECT_EQ(rig.now(), 5000000u);
  }
  {
    // Switched off in the alarm's longest pause: a tone, its silence and a
    // wait of 66,666 refresh periods.
    Rig rig({}, Budget(2.25));
    const auto end = rig.Ends([](machine::Machine& m) {
      for (;;) {
        m.Out8(0x61, 0x03);
        for (int i = 0; i < 142000; ++i) m.In8(0x42);
        m.Out8(0x61, 0x00);
        WaitRefresh(m, 4733 + 66666);  // the tone's silence, then 2 s
      }
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Status(), 243);
  }
  {
    // A beep long before the end does not make the final wait an alarm.
    Rig rig({}, Budget(5));
    const auto end = rig.Ends([](machine::Machine& m) {
      m.Out8(0x61, 0x03);
      m.Out8(0x61, 0x00);
      for (;;) m.In8(0x61);
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Status(), 242);
  }
}

// What a program could tell of a PC: time, the A20 gate, memory, the
// screen, ports, DOS's handles.
struct Seen {
  uint64_t now;
  bool a20;
  size_t pages;
  std::vector<uint8_t> low_memory;  // the first megabyte: vectors, BIOS data, video, ROM
  std::string screen;
  uint8_t port_61, cmos_0e;
  machine::FileHandle next_handle;
  bool operator==(const Seen&) const = default;
};

Seen Look(vpc::Pc& pc) {
  Seen s{pc.clock().now_us(), pc.a20_enabled(), pc.memory().allocated_pages(), {}, {}, 0, 0, 0};
  s.low_memory.resize(0x100000);
  pc.memory().ReadBlock(0, s.low_memory.data(), s.low_memory.size());
  s.screen = pc.video().Dump();
  // Looked at after the rest: port reads take virtual time.
  machine::Machine& m = pc.machine();
  s.port_61 = m.In8(0x61);
  m.Out8(0x70, 0x0E);
  s.cmos_0e = m.In8(0x71);
  s.next_handle = m.DosOpen("SEEN.TXT", machine::OpenMode::kCreate);
  m.DosClose(s.next_handle);
  return s;
}

// A PC set back after a run is the PC a new one on the same board would
// be; the fuzz targets take one per input.
TEST(SetBackTest, APcSetBackIsANewPc) {
  test::TempDir dos;
  PcOptions options;
  options.dos_directory = dos.str();
  Rig used({}, options);
  machine::Machine& m = used.m();
  m.EsWrite32(0x500, 0xDEADBEEF);
  m.FarWrite8({0xB800, 0}, 'X');
  vpctest::KbcWriteOutputPort(m, 0xDF);
  m.FarWrite8({0xFFFF, 0x0010}, 0x77);
  m.DosWriteStdout("text\n", 5);
  WaitRefresh(m, 100);
  m.Out8(0x61, 0x03);                                               // the speaker on
  ASSERT_GE(m.DosOpen("KEPT.TXT", machine::OpenMode::kCreate), 0);  // left open
  used.pc.Reset();

  vpc::Board same = used.board;
  vpc::Pc fresh(same, options);
  EXPECT_TRUE(Look(used.pc) == Look(fresh));
}

}  // namespace
