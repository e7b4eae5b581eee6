#pragma once

struct Run;

// Writes the installed BIOS of WorkArea7M to UpdateFileName.
void ArchiveBios(Run& run);
