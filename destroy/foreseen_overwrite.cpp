#include "destroy/foreseen_overwrite.h"

#include "destroy/overwrite.h"

namespace torsk {

Outcome<bool> foreseeOverwrite(DosServices& dos, const RunSettings& settings, const char* fullPath,
                               std::uint64_t size) {
    // An entry with no contents of its own is passed over by the overwrite.
    if (dos.contentsOf(fullPath) == EntryContents::none) return true;
    int handle = dos.openReadWrite(fullPath);
    if (handle >= 0) {
        dos.closeFile(handle);
        return true;
    }
    // Every open of the overwrite fails as this one did: it writes nothing
    // and says what it says for real.
    return overwriteFile(dos, settings, fullPath, size);
}

}  // namespace torsk
