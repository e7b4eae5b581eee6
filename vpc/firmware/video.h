// INT 10h text video over the 80 x 25 text buffer at 0xB8000.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "vpc/screen_image.h"

namespace vpc {

class Pc;

class Video {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr uint32_t kTextBuffer = 0xB8000;
  static constexpr uint8_t kBlankAttr = 0x07;

  explicit Video(Pc& pc);
  // The screen DOS leaves behind: blank, light grey on black, cursor home.
  void Reset();

  // AH = 0x00 set mode (3), 0x02 set cursor, 0x03 read cursor, 0x06 scroll
  // up, 0x08 read character and attribute, 0x09 write character and
  // attribute, 0x0E teletype output, 0x0F read mode.
  void Int10(machine::Regs& regs);

  // DOS's console device: standard output (or error) written through the
  // screen as DOS writes it, tabs to every eighth column, CR to column 0 and
  // LF one row down; the host gets the bytes in the cells' colours.
  void ConsoleOutput(std::string_view bytes, bool error);
  // What the console echoes of a line the operator typed: its characters
  // and the line end (a terminal shows its own echo instead).
  void EchoInput(std::string_view line);

  uint8_t CharAt(int row, int col) const;
  uint8_t AttrAt(int row, int col) const;
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool text_mode_set() const { return mode_set_; }
  // The screen as text, then a block with each cell's attribute as two hex
  // digits.
  std::string Dump() const;
  // The cells and the cursor, for the picture of the screen.
  TextScreen Snapshot() const;

 private:
  static uint32_t CellAddress(int row, int col) {
    return kTextBuffer + 2u * static_cast<uint32_t>(row * kColumns + col);
  }
  void PutCell(int row, int col, uint8_t ch, uint8_t attr);
  void SetMode(machine::Regs& regs);
  void ScrollUp(int lines, uint8_t attr, int top, int left, int bottom, int right);
  void WriteCharAttr(uint8_t ch, uint8_t attr, uint16_t count);
  void Teletype(uint8_t ch);
  void Show(uint8_t ch);
  void LineFeed();

  Pc& pc_;
  int row_ = 0;
  int col_ = 0;
  bool mode_set_ = false;
};

}  // namespace vpc
