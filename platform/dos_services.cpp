#include "platform/dos_services.h"

#include <string>

namespace torsk {

namespace {

bool isDirectory(const FindRecord& record) { return (record.attrib & kAttrDirectory) != 0; }

}  // namespace

int DosServices::findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record) {
    int status = findFirst(pattern, mask, record);
    if (status != 0 || isDirectory(record)) return status;
    status = findNextDirectory(record);
    // Running out after a first non-directory means there was no match at all, so this first call
    // reports 2 instead of 18.
    return status == kNoMoreFiles ? kFileNotFound : status;
}

int DosServices::findNextDirectory(FindRecord& record) {
    int status = findNext(record);
    while (status == 0 && !isDirectory(record)) status = findNext(record);
    return status;
}

int DosServices::findEntry(const char* path, std::uint8_t mask, FindRecord& record) {
    int status = findFirst(path, mask, record);
    // Ends the search at once; the entry's details stay in the record.
    record.reserved.reset();
    return status;
}

void DosServices::reportLeft(std::string_view path, std::string_view reason) {
    std::string line(path);
    line += ": ";
    line += reason;
    printError(line);
    ++leftCount_;
}

std::uint32_t DosServices::leftCount() { return leftCount_; }

Outcome<long long> DosServices::foreseeOpen(const char* path) {
    DosHandle handle = openReadWrite(path);
    if (handle < 0) return {-1, handle.cause};
    long long length = fileLength(handle);
    closeFile(handle);
    return length;
}

DataStretch DosServices::nextDataAt(int, std::uint64_t offset) { return {offset, kNoMoreData}; }

bool DosServices::isRunOutput(const char*) { return false; }

bool DosServices::isHostRoot(const char*) { return false; }

void DosServices::seedRandom(std::uint16_t seed) { randomState_ = seed; }

int DosServices::nextRandom() {
    // Unsigned arithmetic wraps modulo 2^32. Seed 1 gives state 22695478, and the call returns
    // 346.
    randomState_ = randomState_ * 22695477u + 1u;
    return static_cast<int>((randomState_ >> 16) & 0x7FFF);
}

}  // namespace torsk
