// The overwrite of one file: its passes (as many as
// runSettings.overwritePasses holds), each of three steps: keystream,
// complement and read-back verify.
#pragma once

#include <cstdint>

#include "platform/dos_services.h"

namespace torsk {

// Gives true when every pass went through: every open, every byte read back
// and the length. Otherwise "OVERWRITE FAILED!" has been printed, and the
// cause is that of the first thing that went wrong: a call that failed, or
// the read-back that differed or came back short.
Outcome<bool> overwriteFile(DosServices& dos, const char* fullPath, std::uint64_t size);

}  // namespace torsk
