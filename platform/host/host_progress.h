// The text of the progress line of an overwrite, and the names of its steps.
#pragma once

#include "platform/host/host_layer.h"

#include <cstdint>
#include <string>

#include "platform/dos_services.h"

namespace torsk::host {

// "keystream", "complement" or "verify".
const char* stepName(OverwriteStep step);

// The text of the progress line: "pass 1 of 4, complement, 37%,
// 412.3 MiB/s, 1:23 left". percent is that of the step; the time left is
// that of the whole file at the rate so far (left out while the rate is 0).
std::string progressText(const OverwriteProgress& progress, double bytesPerSecond);

// The bytes of the whole file's work done so far: each pass writes the file
// twice and reads it once.
std::uint64_t workDone(const OverwriteProgress& progress);

}  // namespace torsk::host
