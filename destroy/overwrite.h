// The overwrite of one file: its passes (as many as the settings'
// overwritePasses holds), each of three steps: keystream, complement and
// read-back verify.
#pragma once

#include <cstdint>

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// Gives true when every pass went through: every open, every byte read back
// and the length. Otherwise "OVERWRITE FAILED!" has been printed, and the
// cause is that of the first thing that went wrong: a call that failed, or
// the read-back that differed or came back short.
// settings: the passes and whether to report each step (verbose).
[[nodiscard]] Outcome<bool> overwriteFile(DosServices& dos, const RunSettings& settings, const char* fullPath,
                                          std::uint64_t size);

}  // namespace torsk
