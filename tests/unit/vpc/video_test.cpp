// INT 10h text video on the 80 x 25 buffer at 0xB8000.
#include "vpc/firmware/video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rig.h"
#include "vpc/dos/dos.h"

namespace {

using vpctest::Rig;

vpc::PcOptions Collecting(std::string* out, std::string* err, bool color) {
  vpc::PcOptions o;
  o.streams.stdout_sink = out;
  o.streams.stderr_sink = err;
  o.streams.stdout_color = color;
  return o;
}

struct Screen {
  explicit Screen(bool color = false) : rig{{}, Collecting(&out, &err, color)} {}
  std::string out, err;
  Rig rig;
  machine::Regs Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    machine::Regs r;
    r.set_ax(ax);
    r.set_bx(bx);
    r.set_cx(cx);
    r.set_dx(dx);
    rig.m().Int10(r);
    return r;
  }
  void Text(const std::string& s) {
    for (char c : s) Int10(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)));
  }
  void Cursor(int row, int col) { Int10(0x0200, 0, 0, static_cast<uint16_t>(row << 8 | col)); }
  uint16_t Cell(int row, int col) {
    auto& mem = rig.pc.memory();
    const uint32_t a = 0xB8000 + 2 * (row * 80 + col);
    return static_cast<uint16_t>(mem.Read8(a) | (mem.Read8(a + 1) << 8));
  }
  vpc::Video& video() { return rig.pc.video(); }
};

TEST(VideoTest, ModeThreeClearsTheScreenAndHomesTheCursor) {
  Screen s;
  s.Cursor(5, 7);
  s.Text("junk");
  s.Int10(0x0003);
  for (int r : {0, 12, 24})
    for (int c : {0, 40, 79}) EXPECT_EQ(s.Cell(r, c), 0x0720);
  const auto cur = s.Int10(0x0300);
  EXPECT_EQ(cur.dx(), 0);
  const auto mode = s.Int10(0x0F00);
  EXPECT_EQ(mode.al(), 3);
  EXPECT_EQ(mode.ah(), 80);
}

TEST(VideoTest, TeletypeKeepsAttributesWrapsAndHandlesControlCharacters) {
  Screen s;
  s.Int10(0x0003);
  s.Int10(0x0900 | 'X', 0x0034, 3);  // three cells yellow on cyan, cursor stays
  EXPECT_EQ(s.video().cursor_col(), 0);
  s.Text("ab\bc\r\n");
  EXPECT_EQ(s.Cell(0, 0), 0x3461);
  EXPECT_EQ(s.Cell(0, 1), 0x3463);
  EXPECT_EQ(s.Cell(0, 2), 0x3458);
  EXPECT_EQ(s.video().cursor_row(), 1);
  EXPECT_EQ(s.video().cursor_col(), 0);
  s.Text("\a");
  EXPECT_EQ(s.Cell(1, 0), 0x0720);

  s.Cursor(1, 78);
  s.Text("123");
  EXPECT_EQ(s.Cell(1, 78) & 0xFF, '1');
  EXPECT_EQ(s.Cell(1, 79) & 0xFF, '2');
  EXPECT_EQ(s.Cell(2, 0) & 0xFF, '3');
  EXPECT_EQ(s.video().cursor_row(), 2);
  EXPECT_EQ(s.video().cursor_col(), 1);

  const auto rd = s.Int10(0x0800);
  EXPECT_EQ(rd.ax(), 0x0720);  // at 2,1
}

TEST(VideoTest, TeletypeAlsoReachesStandardOutputInOrder) {
  Screen s;
  s.Int10(0x0003);
  s.Int10(0x0900 | 'W', 0x0034, 1);  // attribute only: not output
  s.Text("WARNING\r\n\aok\b!\r\n");
  EXPECT_EQ(s.out, "WARNING\n\aok\b!\n");
}

// DOS's console writes through the screen too, so that the screen holds
// everything the operator saw: tabs to every eighth column, a line feed
// starting a new line, standard error on the screen but not on standard
// output, a typed answer echoed with its line end.
TEST(VideoTest, DosOutputGoesThroughTheScreen) {
  Screen s;
  vpc::Dos& dos = s.rig.pc.dos();
  dos.WriteStdout("Flash\tX\r\nab\bc", 13);
  dos.WriteStderr("E!\r\n", 4);
  EXPECT_EQ(s.Cell(0, 0), 0x0746);
  EXPECT_EQ(s.Cell(0, 8) & 0xFF, 'X');
  EXPECT_EQ(s.Cell(1, 0) & 0xFF, 'a');
  EXPECT_EQ(s.Cell(1, 1) & 0xFF, 'c');
  EXPECT_EQ(s.Cell(1, 2) & 0xFF, 'E');
  EXPECT_EQ(s.video().cursor_row(), 2);
  EXPECT_EQ(s.video().cursor_col(), 0);
  EXPECT_EQ(s.out, "Flash\tX\nab\bc");
  EXPECT_EQ(s.err, "E!\n");

  s.video().EchoInput("y");
  EXPECT_EQ(s.Cell(2, 0) & 0xFF, 'y');
  EXPECT_EQ(s.video().cursor_row(), 3);
  EXPECT_EQ(s.out, "Flash\tX\nab\bc");  // the terminal shows its own echo
}

// DOS's CON as MS-DOS has it: LF moves down and keeps the column, CR goes
// to column 0. The host gets its own line end for CR LF, even across
// writes, and a CR of its own unchanged.
TEST(VideoTest, ConsoleLineFeedAloneMakesAStaircase) {
  Screen s;
  vpc::Dos& dos = s.rig.pc.dos();
  dos.WriteStdout("one\ntwo\r", 8);
  dos.WriteStdout("\nxy\rz", 5);
  EXPECT_EQ(s.Cell(0, 0) & 0xFF, 'o');
  EXPECT_EQ(s.Cell(1, 2) & 0xFF, ' ');
  EXPECT_EQ(s.Cell(1, 3) & 0xFF, 't');
  EXPECT_EQ(s.Cell(2, 0) & 0xFF, 'z');
  EXPECT_EQ(s.Cell(2, 1) & 0xFF, 'y');
  s.rig.pc.console().Finish();
  EXPECT_EQ(s.out, "one\ntwo\nxy\rz");
}

// On a colour terminal each character comes in the colours of its cell;
// light grey on black is the terminal's own, and a line ends in it.
TEST(VideoTest, ColourTerminalShowsTheCellsAttributes) {
  Screen s(true);
  s.Int10(0x0003);
  s.Int10(0x0900 | ' ', 0x003E, 80);  // the flash warning's yellow on cyan
  s.Text("WARN\r\n");
  s.Int10(0x0900 | ' ', 0x004F, 2);  // the failure status, bright white on red
  s.Text("?!");
  s.rig.pc.dos().WriteStdout(" ok\n", 4);
  s.rig.pc.dos().WriteStderr("E", 1);
  EXPECT_EQ(s.out, "\x1B[0;93;46mWARN\x1B[0m\n\x1B[0;97;41m?!\x1B[0m ok\n");
  s.Int10(0x0900 | ' ', 0x00CA, 1);  // blinking light green on red
  s.Text("b");
  s.rig.pc.console().Finish();
  EXPECT_EQ(s.out.substr(s.out.size() - 17), "\x1B[0;92;41;5mb\x1B[0m");
}

TEST(VideoTest, LineFeedOnTheBottomRowScrollsTheScreen) {
  Screen s;
  s.Int10(0x0003);
  s.Text("top\r\n");
  s.Cursor(24, 0);
  s.Text("bottom\r\n");
  EXPECT_EQ(s.video().cursor_row(), 24);
  EXPECT_EQ(s.Cell(23, 0) & 0xFF, 'b');
  EXPECT_EQ(s.Cell(24, 0), 0x0720);
  EXPECT_EQ(s.Cell(0, 0), 0x0720);  // "top" scrolled off
}

TEST(VideoTest, ScrollUpMovesOrBlanksOnlyTheWindow) {
  Screen s;
  s.Int10(0x0003);
  for (int r = 0; r < 4; ++r) {
    s.Cursor(r, 0);
    s.Text(std::string(80, static_cast<char>('A' + r)));
  }
  // One line up in rows 1-3, columns 10-19, new line in white on blue.
  s.Int10(0x0601, 0x1F00, 0x010A, 0x0313);
  EXPECT_EQ(s.Cell(1, 10) & 0xFF, 'C');
  EXPECT_EQ(s.Cell(2, 19) & 0xFF, 'D');
  EXPECT_EQ(s.Cell(3, 15), 0x1F20);
  EXPECT_EQ(s.Cell(1, 9) & 0xFF, 'B');
  EXPECT_EQ(s.Cell(1, 20) & 0xFF, 'B');
  EXPECT_EQ(s.Cell(0, 10) & 0xFF, 'A');

  // A line count of 0 blanks the rectangle (the warning lines' clear).
  s.Cursor(10, 10);
  s.Int10(0x0600, 0x0700, 0x0000, 0x024F);
  for (int r = 0; r < 3; ++r)
    for (int c : {0, 10, 79}) EXPECT_EQ(s.Cell(r, c), 0x0720);
  EXPECT_EQ(s.Cell(3, 0) & 0xFF, 'D');
  EXPECT_EQ(s.video().cursor_row(), 10);
}

TEST(VideoTest, DumpGivesTrimmedTextThenAttributes) {
  Screen s;
  s.Int10(0x0003);
  s.Int10(0x0900 | 'W', 0x004F, 2);
  s.Text("Hi");
  std::vector<std::string> lines;
  std::string d = s.video().Dump();
  for (size_t at = 0, nl; (nl = d.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(d.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "Hi");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26].size(), 160u);
  EXPECT_EQ(lines[26].substr(0, 8), "4F4F0707");
  std::string grey;
  for (int c = 0; c < 80; ++c) grey += "07";
  EXPECT_EQ(lines[50], grey);
}

}  // namespace
