// The overwrite of a dry run. Nothing is written: the writes would go
// nowhere, the read-back could only fail, and the failures that a real
// overwrite meets on the way (a disk that fills, a read-back that differs)
// cannot be foreseen. The file is opened and closed again, as the
// overwrite's first open opens it, so that the host can look at it and give
// its storage warnings as in a real run. A file that cannot be opened at all
// (a link, a file with other names, one the user may not write) fails as
// the overwrite would fail it, with the same messages.
#pragma once

#include <cstdint>

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// Gives true when the file opens; otherwise what overwriteFile gives for a
// file that cannot be opened.
[[nodiscard]] Outcome<bool> foreseeOverwrite(DosServices& dos, const RunSettings& settings, const char* fullPath,
                                             std::uint64_t size);

}  // namespace torsk
