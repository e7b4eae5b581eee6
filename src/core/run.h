// The state of one run of the utility.
//
// Everything a run knows lives here, with the names the rest of the code
// uses; state that belongs to one subsystem lives in that subsystem's own
// struct, held by the run. Nothing is a C++ global, so a test can make a
// fresh run on a fresh machine.
#pragma once

#include <cstdint>

#include "bapi/api_state.h"
#include "core/console_state.h"
#include "formats/update_file.h"
#include "machine/machine.h"
#include "microcode/microcode_state.h"
#include "modules/module_state.h"
#include "update/des_state.h"
#include "update/packed_reader_state.h"

struct Run {
  explicit Run(machine::Machine& m) : M(m) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  machine::Machine& M;

  // Program driver.
  uint32_t OptionFlags = 0;
  uint16_t ExitCode = 1;
  uint16_t RecoveryState = 0;  // 'R', 'N' or 0
  uint32_t BoardId = 0;
  uint32_t BoardSystemId = 0;
  uint32_t BiosRelease = 0;
  uint32_t ImageSize = 0;
  const char* UpdateFileName = nullptr;
  uint16_t RequestedClassCode = 0;
  uint8_t RequestedSubClassCode = 0;

  // Work areas in extended memory, placed once after the command line.
  uint32_t WorkBase = 0;
  uint32_t WorkArea2M = 0;
  uint32_t WorkArea3M = 0;
  uint32_t WorkArea4M = 0;
  uint32_t WorkArea5M = 0;
  uint32_t WorkArea7M = 0;
  uint32_t WorkArea9M = 0;
  uint32_t WorkArea10M = 0;
  uint32_t WorkArea12M = 0;
  uint32_t WorkArea13M = 0;
  uint32_t WorkArea14M = 0;

  // Update files.
  uint8_t UpdateHeader[kHeaderSize] = {};
  uint8_t ConfigHeader[kHeaderSize] = {};
  bool ConfigRun = false;
  bool MacRequired = false;
  char GeneratedName[14] = {};          // MakeDefaultFileName
  char AuxToolName[78] = {};            // RunAuxTool
  char ConfigFileName[13] = {};         // LoadConfigFile
  machine::FileHandle ConfigFile = -1;  // stays open for the rest of the run
  uint8_t LoadBuffer[4096] = {};        // LoadUpdateFile: one request of the body

  // Flash programming: the OEM data area is written back only from a save
  // that worked.
  bool OemDataSaved = false;
  // The order ProgramFlashSectors keeps: sector n waits for the sectors of
  // SectorsBefore[n] it programs too, otherwise the order is ascending. So
  // that a cut never leaves what the next run would misread: a module's
  // header goes last, and a microcode update kept at a new place is written
  // there before its old place is overwritten.
  uint16_t SectorsBefore[16] = {};

  // CMOS configuration.
  uint16_t CmosInvalidateRequest = 0;

  // Subsystem state.
  Console Con;
  KeyStore Keys;
  DesEngine Des;
  PackedReader Packed;
  DecryptReader Decrypt;
  ApiState Api;
  ModuleState Modules;
  MicrocodeState Mc;
};
