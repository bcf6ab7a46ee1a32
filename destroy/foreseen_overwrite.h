// The overwrite of a dry run. Nothing is written: the writes would go
// nowhere, the read-back could only fail, and the failures of a real
// overwrite (a disk that fills, a read-back that differs) cannot be foreseen.
// The file is only opened and closed again, as the overwrite's first open
// opens it, so that the host can look at it and give its storage warnings
// as in a real run.
#pragma once

#include "platform/dos_services.h"

namespace torsk {

// Gives true: what a real overwrite would find is not invented, and a file
// that cannot be opened now may be openable once the run has cleared its
// attributes.
Outcome<bool> foreseeOverwrite(DosServices& dos, const char* fullPath);

}  // namespace torsk
