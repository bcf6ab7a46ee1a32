// The directory sweep: one filespec in one directory and, when
// recursing, in every subdirectory beneath it.
#pragma once

#include "platform/dos_services.h"

namespace torsk {

// pattern: drive and directory name the directory; name and extension, which
// may hold * and ?, select the files. referenceDir: the reference directory
// that corresponds to it (ends with "\" or is a bare drive, or is empty).
void sweepDirectory(DosServices& dos, const char* pattern, const char* referenceDir);

}  // namespace torsk
