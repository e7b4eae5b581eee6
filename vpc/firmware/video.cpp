#include "vpc/firmware/video.h"

#include <algorithm>
#include <cstdio>

#include "vpc/pc.h"

namespace vpc {

namespace {

constexpr uint8_t kTextMode = 3;

}  // namespace

// Reset writes to the text buffer, so the Pc's memory must be usable before this object is
// constructed.
Video::Video(Pc& pc) : pc_(pc) { Reset(); }

void Video::Reset() {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) PutCell(r, c, ' ', kBlankAttr);
  row_ = col_ = 0;
  mode_set_ = false;
}

uint8_t Video::CharAt(int row, int col) const { return pc_.memory().Read8(CellAddress(row, col)); }

uint8_t Video::AttrAt(int row, int col) const {
  return pc_.memory().Read8(CellAddress(row, col) + 1);
}

// A cell is two bytes, character then attribute. Row 1, column 2 is cell 82, so its character is
// at 0xB80A4 and its attribute at 0xB80A5.
void Video::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  pc_.memory().Write8(CellAddress(row, col), ch);
  pc_.memory().Write8(CellAddress(row, col) + 1, attr);
}

void Video::Int10(machine::Regs& regs) {
  switch (regs.ah()) {
    case 0x00: SetMode(regs); break;
    case 0x02:
      // Clamping keeps the cursor on the screen: a request for row 30 lands on row 24.
      row_ = std::min<int>(regs.dh(), kRows - 1);
      col_ = std::min<int>(regs.dl(), kColumns - 1);
      break;
    case 0x03:
      regs.set_dh(static_cast<uint8_t>(row_));
      regs.set_dl(static_cast<uint8_t>(col_));
      regs.set_cx(0x0607);  // the underline cursor of colour text modes
      break;
    // The window runs from CH, CL (top, left) to DH, DL (bottom, right), both inclusive; BH
    // colours the freed rows.
    case 0x06: ScrollUp(regs.al(), regs.bh(), regs.ch(), regs.cl(), regs.dh(), regs.dl()); break;
    case 0x08:
      regs.set_al(CharAt(row_, col_));
      regs.set_ah(AttrAt(row_, col_));
      break;
    case 0x09: WriteCharAttr(regs.al(), regs.bl(), regs.cx()); break;
    case 0x0E: Teletype(regs.al()); break;
    case 0x0F:
      regs.set_al(kTextMode);
      regs.set_ah(kColumns);
      regs.set_bh(0);
      break;
    default: break;  // services a text console never needs do nothing
  }
}

void Video::SetMode(machine::Regs& regs) {
  const uint8_t mode = regs.al() & 0x7F;
  // Modes 2 and 3 are the same 80 x 25 text, without and with colour burst.
  if (mode != 2 && mode != kTextMode) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "INT 10h: video mode 0x%02X is not available", mode);
    pc_.Fault(buf);
  }
  // Bit 7 of AL asks to keep the screen: AL = 0x83 is mode 3 without clearing. The cursor goes
  // home either way.
  const bool keep = regs.al() & 0x80;
  if (!keep)
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) PutCell(r, c, ' ', kBlankAttr);
  row_ = col_ = 0;
  mode_set_ = true;
}

void Video::ScrollUp(int lines, uint8_t attr, int top, int left, int bottom, int right) {
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kColumns - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // A count of 0 clears the whole window, and so does one larger than its height.
  if (lines == 0 || lines > height) lines = height;
  // Rows are copied from top to bottom because each source row lies below its target and must be
  // read before it is overwritten.
  for (int r = top; r <= bottom; ++r) {
    const int from = r + lines;
    for (int c = left; c <= right; ++c) {
      if (from <= bottom)
        PutCell(r, c, CharAt(from, c), AttrAt(from, c));
      else
        PutCell(r, c, ' ', attr);
    }
  }
}

// Leaves the cursor where it is and runs on into the next row, but stops at the end of the screen:
// from row 24, column 78, a count of 5 fills two cells.
void Video::WriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count) {
  int pos = row_ * kColumns + col_;
  for (uint16_t i = 0; i < count && pos < kRows * kColumns; ++i, ++pos)
    PutCell(pos / kColumns, pos % kColumns, ch, attr);
}

void Video::LineFeed() {
  if (row_ < kRows - 1) {
    ++row_;
    return;
  }
  // On the last row the screen moves instead of the cursor, and the new row takes the attribute of
  // the cell at the cursor.
  ScrollUp(1, AttrAt(row_, col_), 0, 0, kRows - 1, kColumns - 1);
}

void Video::Teletype(uint8_t ch) {
  // The screen is one view of the output; standard output is the other, so
  // a transcript of the window reads in order.
  pc_.console().Out(static_cast<char>(ch), AttrAt(row_, col_));
  Show(ch);
}

void Video::ConsoleOutput(std::string_view bytes, bool error) {
  HostConsole& host = pc_.console();
  for (const char c : bytes) {
    if (!error) host.Out(c, AttrAt(row_, col_));
    // As DOS's CON does it through the teletype: a line feed alone moves
    // down and keeps the column, so a line must end in CR LF.
    if (c == '\t') {
      do {
        Show(' ');
      } while (col_ % 8 != 0);
    } else {
      Show(static_cast<uint8_t>(c));
    }
  }
  if (error) host.Err(bytes);
}

void Video::EchoInput(std::string_view line) {
  for (const char c : line) Show(static_cast<uint8_t>(c));
  col_ = 0;
  LineFeed();
}

// The teletype service on the screen: control characters act, the others
// take the cell at the cursor, keeping its attribute.
void Video::Show(uint8_t ch) {
  switch (ch) {
    case '\r': col_ = 0; return;
    case '\n': LineFeed(); return;
    case '\b':
      if (col_ > 0) --col_;
      return;
    case 0x07: return;  // the bell
    default: break;
  }
  // Only the character byte is written, so colours set earlier survive.
  pc_.memory().Write8(CellAddress(row_, col_), ch);
  // Wraps as soon as column 79 is filled, so the cursor never rests on column 80.
  if (++col_ == kColumns) {
    col_ = 0;
    LineFeed();
  }
}

TextScreen Video::Snapshot() const {
  static_assert(TextScreen::kColumns == kColumns && TextScreen::kRows == kRows);
  TextScreen screen;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      screen.chars[r * kColumns + c] = CharAt(r, c);
      screen.attrs[r * kColumns + c] = AttrAt(r, c);
    }
  }
  screen.cursor_row = row_;
  screen.cursor_col = col_;
  return screen;
}

std::string Video::Dump() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    std::string line;
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t ch = CharAt(r, c);
      line += ch == 0 ? ' ' : static_cast<char>(ch);
    }
    // For a blank row the search returns npos, and adding 1 wraps to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  out += "\n";
  static const char kHex[] = "0123456789ABCDEF";
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t a = AttrAt(r, c);
      out += kHex[a >> 4];
      out += kHex[a & 0xF];
    }
    out += "\n";
  }
  return out;
}

}  // namespace vpc
