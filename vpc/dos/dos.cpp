#include "vpc/dos/dos.h"

namespace vpc {

// Placeholder until DOS on a host folder lands: every file call fails.
Dos::Dos(Pc& pc, std::string directory) : pc_(pc), directory_(std::move(directory)) {}
Dos::~Dos() = default;
machine::FileHandle Dos::Open(const char*, machine::OpenMode) { return last_error_ = 2, -2; }
int32_t Dos::Read(machine::FileHandle, void*, uint16_t) { return -6; }
int32_t Dos::ReadFar(machine::FileHandle, machine::FarPtr, uint16_t) { return -6; }
int32_t Dos::Write(machine::FileHandle, const void*, uint16_t) { return -6; }
int32_t Dos::Seek(machine::FileHandle, int32_t, machine::SeekOrigin) { return -6; }
int16_t Dos::Close(machine::FileHandle) { return -6; }
bool Dos::Exists(const char*) { return false; }
int16_t Dos::Delete(const char*) { return -2; }
int16_t Dos::FindFirst(const char*, machine::FindData&) { return -18; }
int16_t Dos::FindNext(machine::FindData&) { return -18; }
int32_t Dos::Exec(const char*, const char*) { return -2; }
uint16_t Dos::ReadLine(char* buffer, uint16_t) { buffer[0] = 0; return 0; }
void Dos::WriteStdout(const char*, size_t) {}
void Dos::WriteStderr(const char*, size_t) {}
const char* Dos::ErrorText(int16_t) { return "Unknown error"; }
machine::DosDateTime Dos::DateTime() { return {}; }
uint16_t Dos::Allocate(uint16_t) { return 0; }

}  // namespace vpc
