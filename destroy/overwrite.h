// The overwrite engine: keystream, complement and read-back verify, as many
// passes as runSettings.overwritePasses holds.
#pragma once

#include <cstdint>

#include "platform/dos_services.h"

namespace torsk {

void overwriteFile(DosServices& dos, const char* fullPath, std::uint64_t size);

}  // namespace torsk
