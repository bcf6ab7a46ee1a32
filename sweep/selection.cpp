#include "sweep/selection.h"

#include <string_view>

#include "run/run_settings.h"
#include "run/compose_path.h"

namespace torsk {

namespace {

constexpr std::uint8_t kProtectionBits = kAttrReadOnly | kAttrHidden | kAttrSystem;
constexpr std::uint8_t kFileLookupMask = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
constexpr std::uint8_t kDirectoryLookupMask = kAttrDirectory;

bool inDateWindow(const RunSettings& settings, PackedDate date) {
    return settings.oldestDate <= date && date <= settings.newestDate;
}

// The reference test: true when the reference directory holds no namesake
// that the mask lets through. Any failure of the look-up counts as absence.
// A look-up path that does not fit is different: the namesake could not even
// be asked for, so the entry is taken as present and kept.
bool missingFromReference(DosServices& dos, const FindRecord& entry, const char* referenceDir,
                          std::uint8_t mask, char* lookupPath, FindRecord& lookup) {
    if (!composePath(lookupPath, kPathCapacity, "%s%s", referenceDir, entry.name)) return false;
    // The name is looked up as it is: a "*" in it is no wildcard.
    bool found = dos.findEntry(lookupPath, mask, lookup) == 0;
    lookup.reserved.reset();  // only success or failure is used
    return !found;
}

}  // namespace

bool isProtected(const RunSettings& settings, const FindRecord& entry) {
    return !settings.force && (entry.attrib & kProtectionBits) != 0;
}

bool isClosedDirectory(const FindRecord& entry) {
    std::string_view name(entry.name);
    if (name == "." || name == "..") return false;
    return (entry.attrib & (kAttrHidden | kAttrSystem)) != 0 || (!name.empty() && name.front() == '.');
}

bool selectFile(DosServices& dos, const RunSettings& settings, const FindRecord& entry, const char* referenceDir,
                char* lookupPath, FindRecord& lookup) {
    if (!inDateWindow(settings, entry.date)) return false;
    if (settings.nullOnly && entry.size != 0) return false;
    if (settings.missingMode &&
        !missingFromReference(dos, entry, referenceDir, kFileLookupMask, lookupPath, lookup))
        return false;
    return true;
}

bool selectDirectory(DosServices& dos, const RunSettings& settings, const FindRecord& entry,
                     const char* referenceDir, char* lookupPath, FindRecord& lookup) {
    if (!settings.removeDirs) return false;
    if (!inDateWindow(settings, entry.date)) return false;
    if (settings.missingMode &&
        !missingFromReference(dos, entry, referenceDir, kDirectoryLookupMask, lookupPath, lookup))
        return false;
    return true;
}

}  // namespace torsk
