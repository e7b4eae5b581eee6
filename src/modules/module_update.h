// Replacing one firmware module of the installed BIOS: the module file that
// /MODULE(X,YY) names, the check of its FileCompHeader and the image with
// the new module in the slot of the installed one.
#pragma once

#include <cstdint>

struct Run;

// With /MODULE(: UpdateFileName becomes the module file for the installed
// module of that class and SubClass; ends the run when the module or the
// file is missing. Without /MODULE( does nothing.
void FindModuleFile(Run& run);
// 0 when the FileCompHeader names the module of the file's header; -1 after
// printing the first difference.
int CheckFileCompHeader(Run& run);
// 0 when WorkArea5M holds the installed image with the new module and the
// SectorMask of its slot; -1 after printing why not.
int ModuleUpdate(Run& run);
