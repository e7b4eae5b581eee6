#include "update/identity.h"

#include "core/console.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_file.h"
#include "platform/board_services.h"
#include "support/text.h"
#include "update/cmos_loss.h"

namespace {

constexpr uint32_t kBuildByte = 0xFFu;
constexpr uint32_t kDateEnd = 0x14;  // last DateStamp character
constexpr uint8_t kEndOfText = 0x1A;

constexpr char kContinue[] = "\n\nContinue reprogramming the flash memory";

}  // namespace

uint32_t ReleaseFromIdText(const uint8_t* header) {
  uint32_t release = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t c = header[hdr::IdText + i];
    // A letter's low nibble plus 9 is its value in either case: 'A' is 0x41, so 1 + 9 = 10.
    // Characters are not checked, and 'G' gives 16, which carries into the digit before it.
    release = (release << 4) + (c & 0x0Fu) + (c > '9' ? 9u : 0u);
  }
  return release;
}

void ShowFileInfo(Run& run, const char* name, const uint8_t* header) {
  PrintMsg(run,
           run.ConfigRun ? "Loading configuration update file %s:\n"
                         : "Loading flash memory update file %s:\n",
           name);
  const uint8_t last = header[kDateEnd];
  for (uint32_t i = 0; i < 8; ++i) PrintMsg(run, "%c", header[hdr::DateStamp + i]);
  // An end-of-text byte in the last place drops both this space and the character itself.
  if (last != kEndOfText) PrintMsg(run, " ");
  for (uint32_t i = 8; i < 15; ++i) PrintMsg(run, "%c", header[hdr::DateStamp + i]);
  if (last != kEndOfText) PrintMsg(run, "%c", last);
  PrintMsg(run, "   %.16s\n", reinterpret_cast<const char*>(header + hdr::IdText));
}

void PrintBiosId(Run& run, uint32_t release) {
  // Bits 11 to 15 number a letter from A = 1: 0x41230A00 prints as the name of kind 2, then 4
  // R1.23A.
  const uint32_t letter = (release >> 11) & 0x1F;
  PrintMsg(run, "BIOS-ID  : %08lX    %s%d R%X.%02X%c", release, BiosKindName((release >> 8) & 7),
           static_cast<int32_t>(release >> 28), (release >> 24) & 0xF, (release >> 16) & 0xFF,
           letter == 0 ? ' ' : static_cast<int>(0x40 + letter));
}

void PrintBiosKind(Run& run, uint8_t kind_byte) {
  PrintMsg(run, "%s\n", BiosKindName(kind_byte >> 4));
}

void CompareBiosRelease(Run& run) {
  // With the low byte cleared on both sides, releases that differ only there count as equal.
  const uint32_t inst = run.BiosRelease & ~kBuildByte;
  const uint32_t inst_kind = (run.BiosRelease >> 8) & 7;
  const uint32_t upd = ReleaseFromIdText(run.UpdateHeader) & ~kBuildByte;
  const uint32_t upd_kind = BiosKindOf(run.UpdateHeader);
  const uint8_t image = ImageTypeOf(run.UpdateHeader);
  const bool same_kind = upd_kind == inst_kind;

  if (!same_kind && image != kImageBios && image != kImagePluginBios) {
    PrintMsg(run, "Installed SYSTEM BIOS: ");
    // PrintBiosKind takes the kind from the high nibble.
    PrintBiosKind(run, static_cast<uint8_t>(inst_kind << 4));
    PrintMsg(run, "Update SYSTEM BIOS:    ");
    PrintBiosKind(run, run.UpdateHeader[hdr::ImageKind]);
    PrintMsg(run, "WARNING: Update SYSTEM BIOS is of different kind.\n\n");
    PrintMsg(run, "\nContinue reprogramming the flash memory");
    AskYesNo(run, kAskEndOnNo);
    WarnCmosLoss(run);
  }

  // Applies to differing kinds too; zero means no limit, and an update equal to the limit is
  // refused.
  const uint32_t limit = QueryReleaseLimit(run);
  if (limit != 0 && (limit & ~kBuildByte) >= upd) {
    PrintMsg(run, "ERROR: Wrong BIOS release for this board!\n");
    ExitRun(run, 3);
  }

  if (!same_kind) return;

  // An equal release also ends here; with opt::Beep the loop never reaches ExitRun.
  if (Has(run.OptionFlags, opt::U) && upd <= inst) {
    PrintMsg(run, "The installed BIOS is up-to-date.\n");
    if (Has(run.OptionFlags, opt::Beep)) {
      // The batch file waits for an operator to hear it.
      for (;;) BeepFour(run);
    }
    ExitRun(run, 0);
  }

  if (upd == inst) {
    PrintMsg(run, "WARNING: Update SYSTEM BIOS is the same as installed SYSTEM BIOS.\n");
  } else if (upd < inst) {
    PrintMsg(run, "WARNING: Update SYSTEM BIOS is older than installed SYSTEM BIOS.\n");
  }
  PrintMsg(run, "Installed SYSTEM ->");
  PrintBiosId(run, inst);
  PrintMsg(run, "\nUpdate SYSTEM    ->");
  PrintBiosId(run, upd);
  PrintMsg(run, kContinue);
  AskYesNo(run, kAskEndOnNo);
}

void MakeDefaultFileName(Run& run, char* buffer) {
  const uint32_t s = run.BoardSystemId;
  char first = 'D';
  if (Has(run.OptionFlags, opt::CAuto) || Has(run.OptionFlags, opt::Cmos)) first = 'C';
  if (Has(run.OptionFlags, opt::NAuto)) first = 'N';
  if (Has(run.OptionFlags, opt::BAuto)) first = 'B';
  buffer[0] = first;
  // Nibbles become characters from "0" on, so 10 to 15 give ":" to "?".
  for (uint32_t i = 0; i < 4; ++i)
    buffer[1 + i] = static_cast<char>(((s >> (12 - 4 * i)) & 0xF) + 0x30);
  buffer[5] = '_';
  const uint32_t t = s >> 24;
  if (t < 8) {
    buffer[6] = '0';
    buffer[7] = static_cast<char>('0' + t);
  } else {
    buffer[6] = static_cast<char>(0x40 + (t >> 3));
    buffer[7] = static_cast<char>('0' + (t & 7));
  }
  CopyBytes(buffer + 8, ".OMF", 5);
}
