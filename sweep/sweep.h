// The directory sweep: one filespec in one directory and, when
// recursing, in every subdirectory beneath it.
#pragma once

#include <string_view>

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// pattern: drive and directory name the directory; name and extension, which
// may hold * and ?, select the files. referenceDir: the reference directory
// that corresponds to it (ends with "\" or is a bare drive, or is empty).
// Gives whether anything at all matched: an entry of the pattern found at any
// level (acted on or not), or a subdirectory acted on or passed over.
[[nodiscard]] bool sweepDirectory(DosServices& dos, const Run& run, const char* pattern, const char* referenceDir);

// A directory that a sweep never enters (isClosedDirectory), met where the
// run would have looked through it: path as the user or the walk names it,
// filePattern what the sweep looks for in each directory ("*.*"). Under /Z
// it is named as left, with how to sweep its contents, so the run ends with
// exit code 4; without /Z it is counted among the entries passed over for
// their attributes.
void passOverClosedDirectory(DosServices& dos, const Run& run, std::string_view path, std::string_view filePattern);

}  // namespace torsk
