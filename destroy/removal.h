// Removal of one selected file: attributes cleared under force, contents
// destroyed when passes were asked for, the name scrubbed, the file deleted
// and counted.
#pragma once

#include <cstdint>

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// attributes: the file's attributes as its search gave them, which a file
// that stays gets back after force cleared them.
void removeFile(DosServices& dos, const Run& run, const char* fullPath, const char* drivePart,
                const char* directoryPart, std::uint64_t size, std::uint8_t attributes);

}  // namespace torsk
