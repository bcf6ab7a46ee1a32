#include "destroy/foreseen_overwrite.h"

namespace torsk {

Outcome<bool> foreseeOverwrite(DosServices& dos, const char* fullPath) {
    int handle = dos.openReadWrite(fullPath);
    if (handle >= 0) dos.closeFile(handle);
    return true;
}

}  // namespace torsk
