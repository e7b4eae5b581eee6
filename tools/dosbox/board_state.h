/* The board that the DOSBox run gives the utility, as vpc's default board
   with 16 sectors of 64 KB: what its INT 15h stand-in (board.S) and its API
   plug-in (plugin/) share. The flash and the board's state lie in extended
   memory above the utility's work areas (which end below 16 MB); DOSBox runs
   with 32 MB. They are taken without asking XMS, as the board's own memory
   would be: in the session with DOSBox's XMS driver nothing else holds it.
   Written for the assembler and for C++ alike. */
#ifndef TOOLS_DOSBOX_BOARD_STATE_H
#define TOOLS_DOSBOX_BOARD_STATE_H

#define BOARD_FLASH_ADDRESS 0x1000000
#define BOARD_FLASH_SIZE 0x100000
/* 'B', 'R', 'D', 'S', then the installed release (FB06h's EDX). */
#define BOARD_STATE_ADDRESS 0x1F00000
#define BOARD_STATE_MAGIC 0x53445242
#define BOARD_RELEASE_OFFSET 4
#define BOARD_ID 0x01A21234
#define BOARD_RELEASE 0x41160A00
#define BOARD_BIOS_DATE "12/21/26"

#ifdef __cplusplus
namespace board {
constexpr unsigned long kFlashAddress = BOARD_FLASH_ADDRESS;
constexpr unsigned long kStateAddress = BOARD_STATE_ADDRESS;
constexpr unsigned long kReleaseOffset = BOARD_RELEASE_OFFSET;
constexpr unsigned long kBoardId = BOARD_ID;
constexpr const char* kBiosDate = BOARD_BIOS_DATE;
}  // namespace board
#endif

#endif
