// Endings and virtual time of the virtual PC, through the machine interface.
#include "vpc/pc.h"

#include <gtest/gtest.h>

#include "vpc/board.h"
#include "vpc/ending.h"

namespace {

using vpc::Board;
using vpc::BoardConfig;
using vpc::EndingKind;
using vpc::Pc;
using vpc::PcOptions;

TEST(PcTest, ExitCodeEndsTheRunAndIsLogged) {
  Board b = Board::FromConfig(BoardConfig{});
  Pc pc(b, PcOptions{});
  try {
    pc.machine().DosExit(55);
    FAIL() << "DosExit returned";
  } catch (const vpc::EndingSignal& s) {
    EXPECT_EQ(s.ending.kind, EndingKind::kExit);
    EXPECT_EQ(s.ending.Status(), 55);
  }
  ASSERT_FALSE(b.events.events().empty());
  EXPECT_EQ(b.events.events().back()["event"], "exit");
  EXPECT_EQ(b.events.events().back()["code"], 55);
}

}  // namespace
