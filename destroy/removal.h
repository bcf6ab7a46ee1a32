// Removal of one selected file: attributes cleared under force, contents
// destroyed when passes were asked for, the name scrubbed, the file deleted
// and counted.
#pragma once

#include <cstdint>

#include "platform/dos_services.h"

namespace torsk {

void removeFile(DosServices& dos, const char* fullPath, const char* drivePart,
                const char* directoryPart, std::uint64_t size);

}  // namespace torsk
