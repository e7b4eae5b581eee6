/*
 * Runs the board functions on a virtual PC and compares what they return, store or do with the
 * configured board. A test fills a BoardConfig, builds a TestMachine from it and passes the code
 * to Call, which gives back an ending if the run stopped inside and nothing if the code returned.
 * The board must be complete before its machine is built, and each variant gets a machine of its
 * own. Where a function depends on the board's state, QueryBoard comes first in the same call.
 */
#include "platform/board_services.h"

#include <gtest/gtest.h>

#include "core/options.h"
#include "core/run.h"
#include "flash/protection.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"

namespace {

TEST(Cpu, SignatureVendorAndAmdId) {
  struct Case {
    std::string vendor;
    uint32_t leaf1;
    uint8_t platform;
    uint32_t max_leaf;
    uint16_t signature, vendor_code, amd_id;
  };
  // The signature is the low 16 bits of leaf 1, and for Intel from 0x650 on the platform id
  // becomes the top digit: 0x0683 with platform 1 gives 0x1683. At 0x633, and for the other
  // vendors, the id of 7 is left out. Intel and AMD codes are two capital letters, 0x494E being
  // "IN", while the last row gets its highest leaf, 2. The AMD id is the low byte whoever the
  // vendor is.
  const Case cases[] = {
      {"GenuineIntel", 0x00000683, 1, 2, 0x1683, 0x494E, 0x0083},
      {"GenuineIntel", 0x00000652, 7, 2, 0x7652, 0x494E, 0x0052},
      {"GenuineIntel", 0x00000633, 7, 2, 0x0633, 0x494E, 0x0033},  // below 0x650
      {"AuthenticAMD", 0x00020F32, 7, 1, 0x0F32, 0x414D, 0x0032},
      {"CyrixInstead", 0x00000543, 7, 2, 0x0543, 0x0002, 0x0043},  // the highest leaf
  };
  for (const Case& c : cases) {
    vpc::BoardConfig config;
    config.cpu_vendor = c.vendor;
    config.cpu_leaf1_eax = c.leaf1;
    config.cpu_platform_id = c.platform;
    config.cpu_max_leaf = c.max_leaf;
    test::TestMachine tm(config);
    tm.Call([&](::Run& run) {
      EXPECT_EQ(CpuSignature(run), c.signature) << c.vendor;
      EXPECT_EQ(CpuVendor(run), c.vendor_code) << c.vendor;
      EXPECT_EQ(AmdCpuId(run), c.amd_id) << c.vendor;
      EXPECT_EQ(NoCpuid(run), 0);
    });
  }
  vpc::BoardConfig old;
  old.cpu_has_cpuid = false;
  test::TestMachine tm(old);
  tm.Call([](::Run& run) { EXPECT_EQ(NoCpuid(run), 1); });
}

TEST(BoardQueries, IdentityReleaseAndLimit) {
  vpc::BoardConfig config;
  // BoardSystemId is this id with one digit cleared, the 4 of 0x12345678, so that it becomes
  // 0x12305678.
  config.board_id = 0x12345678;
  config.bios_release = 0x41160A00;
  config.release_limit = 0x41150000;
  test::TestMachine tm(config);
  tm.Call([](::Run& run) {
    QueryBoard(run);
    EXPECT_EQ(run.RecoveryState, 'N');
    EXPECT_EQ(run.BoardId, 0x12345678u);
    EXPECT_EQ(run.BoardSystemId, 0x12305678u);
    EXPECT_EQ(run.BiosRelease, 0x41160A00u);
    EXPECT_EQ(QueryReleaseLimit(run), 0x41150000u);
  });

  // The same board again, now without a limit and with the recovery switch set. A missing limit is
  // returned as 0.
  config.release_limit.reset();  // the board makes CL and DL differ
  config.recovery = vpc::RecoverySwitch::kSet;
  test::TestMachine no_limit(config);
  no_limit.Call([](::Run& run) {
    QueryBoard(run);
    EXPECT_EQ(run.RecoveryState, 'R');
    EXPECT_EQ(QueryReleaseLimit(run), 0u);
  });

  // When the BIOS calls fail, the fields end up as 0 and QueryBoard still returns. RecoveryState
  // thus has a third value besides 'N' and 'R'.
  vpc::BoardConfig failing;
  failing.int15_fails = true;
  test::TestMachine none(failing);
  none.Call([](::Run& run) {
    QueryBoard(run);
    EXPECT_EQ(run.RecoveryState, 0);
    EXPECT_EQ(run.BoardId, 0u);
    EXPECT_EQ(run.BiosRelease, 0u);
  });
}

TEST(Restarts, EachMechanismInTurn) {
  struct Case {
    bool cf9, pci, kbc;
    vpc::EndingKind kind;
  };
  // The mechanisms are taken away one by one, so each row forces ColdRestart on to the next. The
  // first three end alike; with none left the machine waits to be switched off.
  const Case cases[] = {
      {true, true, true, vpc::EndingKind::kColdRestart},
      {false, true, true, vpc::EndingKind::kColdRestart},
      {false, false, true, vpc::EndingKind::kColdRestart},
      {false, false, false, vpc::EndingKind::kPowerOffWait},  // halts for good
  };
  for (const Case& c : cases) {
    vpc::BoardConfig config;
    config.reset_cf9 = c.cf9;
    config.reset_pci = c.pci;
    config.reset_kbc = c.kbc;
    test::TestMachine tm(config);
    const auto ending = tm.Call([](::Run& run) { ColdRestart(run); });
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->kind, c.kind) << c.cf9 << c.pci << c.kbc;
  }

  test::TestMachine warm;
  const auto ending = warm.Call([](::Run& run) {
    // Flat mode comes before the restart, which writes the word 0x1234 to address 0x472, the PC's
    // sign for a warm start. It is stored low byte first, hence 0x34 and then 0x12 below.
    EnterFlatMode(run);
    WarmRestart(run);
  });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Status(), 241);
  EXPECT_EQ(warm.pc().ReadLinear8(0x472), 0x34);
  EXPECT_EQ(warm.pc().ReadLinear8(0x473), 0x12);
}

// These functions do not come back by themselves, so the virtual PC has to end the run. Status 242
// stands for the silent wait and 243 for the alarm.
TEST(Endings, EndlessWaitAndAlarmAreSwitchedOff) {
  test::TestMachine wait;
  auto ending = wait.Call([](::Run& run) { WaitForever(run); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Status(), 242);

  test::TestMachine alarm;
  ending = alarm.Call([](::Run& run) { AlarmForever(run); });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Status(), 243);
  // The virtual clock counts microseconds: the alarm has to be cut off within 31 seconds of the
  // machine's time, however long the test itself takes.
  EXPECT_LE(alarm.pc().clock().now_us(), 31'000'000u);

  test::TestMachine beeps;
  ending = beeps.Call([](::Run& run) {
    // BeepFour returns, so here the endless loop is the caller's. It must be recognised as an
    // alarm all the same, or this test would hang.
    for (;;) BeepFour(run);
  });
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->Status(), 243);
}

TEST(Beep, LoggedWithDivisorAndNominalLength) {
  test::TestMachine tm;
  tm.Call([](::Run& run) { Beep(run, 1, 0x4A6); });
  int beeps = 0;
  for (const auto& e : tm.pc().log().events()) {
    // The log holds other kinds of events too, and they have no divisor to read.
    if (e["event"] != "beep") continue;
    ++beeps;
    EXPECT_EQ(e["divisor"], 0x4A6);
    // The tolerance allows 138000 to 168000 microseconds, as the length is nominal and not exact.
    EXPECT_NEAR(e["duration_us"].get<double>(), 153000, 15000);  // about a seventh of a second
  }
  EXPECT_EQ(beeps, 1);
}

TEST(CheckFlashProtection, WritingRunsStopOnAProtectedFlash) {
  struct Case {
    uint8_t cmos_0e;
    bool board_bit;
    vpc::RecoverySwitch recovery;
    uint32_t flags;
    bool stops;
  };
  using R = vpc::RecoverySwitch;
  // Either of the two top bits of register 0x0E stops the run, 0x40 as well as 0x80, and so does
  // the board's own bit. 0x3F sets all the other bits and must pass. Archive wins over FileNamed
  // when both are given.
  const Case cases[] = {
      {0x40, false, R::kNormal, opt::FileNamed, true},
      {0x80, false, R::kNormal, opt::Auto, true},
      {0x00, true, R::kNormal, opt::P6, true},
      {0x00, true, R::kNormal, opt::Module, true},
      {0x00, true, R::kNormal, opt::NAuto, true},
      {0x00, true, R::kNormal, opt::BAuto, true},
      {0x80, false, R::kNormal, opt::Archive | opt::FileNamed, false},  // reads only
      {0x80, false, R::kNormal, opt::Archive, false},
      {0x80, true, R::kNormal, opt::Info, false},
      {0x3F, false, R::kNormal, opt::FileNamed, false},  // other bits of register 0x0E
      {0x80, true, R::kSet, opt::FileNamed, false},      // no check in the recovery state
  };
  for (const Case& c : cases) {
    vpc::BoardConfig config;
    config.flash_protect = c.board_bit;
    config.recovery = c.recovery;
    vpc::Board board = vpc::Board::FromConfig(config);
    // The register is not part of BoardConfig, so it is set on the finished board, before the
    // machine is made from it.
    board.cmos[0x0E] = c.cmos_0e;
    test::TestMachine tm(board, "");
    tm.run().OptionFlags = c.flags;
    const auto ending = tm.Call([](::Run& run) {
      // CheckFlashProtection depends on the recovery state that QueryBoard finds out; the last row
      // would stop without it.
      QueryBoard(run);
      CheckFlashProtection(run);
    });
    // The cast makes the register print as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(ending.has_value(), c.stops) << std::hex << c.flags << " " << int(c.cmos_0e);
    if (ending) {
      EXPECT_EQ(ending->code, 1);
      EXPECT_EQ(tm.out(), "ERROR:  - Flash memory is protected.\n");
    }
  }
}

}  // namespace
