// The in-memory volume: clock, timer, disk figures, keys, memory and console.
#include <cstring>

#include "support/memory_volume.h"
#include "support/memory_volume_impl.h"

namespace torsk {

// Counts in years that start on 1 March, so a leap day falls at the end of its year and the month
// lengths follow one formula. Second 0 gives day 306 of such a year, monthIndex 10, and so 1
// January 1970.
CalendarTime breakDownUtc(std::int64_t seconds) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar),
    // rounding down for moments before 1970.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    // Because days is rounded down, rest stays within 0..86399 even before 1970: -1 gives day -1
    // and rest 86399, which is 23:59:59.
    std::int64_t rest = seconds - days * 86400;
    std::int64_t shifted = days + 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
    // for negative values, which keeps dayOfEra from going negative.
    std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    std::int64_t dayOfEra = shifted - era * 146097;
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
    CalendarTime calendar{};
    calendar.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    calendar.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    calendar.year = static_cast<int>(yearOfEra + era * 400 + (calendar.month <= 2 ? 1 : 0));
    calendar.hour = static_cast<int>(rest / 3600);
    calendar.minute = static_cast<int>(rest % 3600 / 60);
    calendar.second = static_cast<int>(rest % 60);
    return calendar;
}

// Keys are appended behind those not yet read; nextKey is left alone, so a script can be extended
// between reads.
void MemoryVolume::pushKeys(std::initializer_list<int> keys) {
    impl_->keys.insert(impl_->keys.end(), keys.begin(), keys.end());
}

void MemoryVolume::setTime(std::uint32_t seconds) { impl_->clock = seconds; }

void MemoryVolume::setTimerBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    impl_->timerBytes[0] = a;
    impl_->timerBytes[1] = b;
    impl_->timerBytes[2] = c;
    impl_->timerBytes[3] = d;
}

void MemoryVolume::setDiskFigures(DiskFigures figures) { impl_->diskFigures = figures; }

std::string MemoryVolume::output() const { return impl_->output; }

std::vector<std::string> MemoryVolume::outputAtKeyReads() const {
    std::vector<std::string> shown;
    // Prefix lengths are enough because output only grows until clearOutput, which drops these
    // lengths along with the text.
    for (std::size_t length : impl_->outputLengthsAtKeyReads) shown.push_back(impl_->output.substr(0, length));
    return shown;
}

void MemoryVolume::clearOutput() {
    impl_->output.clear();
    impl_->outputLengthsAtKeyReads.clear();
    impl_->errors.clear();
}

std::vector<std::string> MemoryVolume::errors() const { return impl_->errors; }

void MemoryVolume::addHostPath(const char* hostPath) { impl_->hostPaths.insert(hostPath); }

bool MemoryVolume::hostPathExists(const char* path) { return impl_->hostPaths.contains(path); }

void MemoryVolume::setRunOutput(const char* path) { impl_->runOutputs.insert(path); }

bool MemoryVolume::isRunOutput(const char* path) { return impl_->runOutputs.contains(path); }

bool MemoryVolume::isHostRoot(const char* directory) {
    char full[kPathCapacity];
    return fullPath(full, directory, sizeof full) != nullptr && std::string_view(full) == "C:\\";
}

void MemoryVolume::printError(std::string_view line) { impl_->errors.emplace_back(line); }

void MemoryVolume::reportFailure(const char* path, FileFailure failure, const FailureCause& cause,
                                 const char* leftAs) {
    std::string line = std::string("reportFailure ") + path +
                       (failure == FileFailure::notOverwritten ? " notOverwritten" : " notDeleted");
    if (leftAs != nullptr && std::string_view(leftAs) != path) line += std::string(", left as ") + leftAs;
    if (cause.reason != nullptr) line += std::string(": ") + cause.reason;
    impl_->errors.push_back(line);
}

std::uint32_t MemoryVolume::currentTime(std::uint8_t* destination) {
    std::uint32_t seconds = impl_->clock;
    if (destination) {
        storeSeconds(seconds, destination);
    }
    impl_->log("currentTime = " + std::to_string(seconds));
    return seconds;
}

void MemoryVolume::setZoneOffset(int seconds) { impl_->zoneOffset = seconds; }

LocalDate MemoryVolume::localDate(std::uint32_t seconds) {
    LocalDate date;
    // Widening before the addition lets a negative offset reach back before 1970 instead of
    // wrapping: 0 with -3600 gives 31 December 1969.
    CalendarTime calendar = breakDownUtc(std::int64_t{seconds} + impl_->zoneOffset);
    date.day = calendar.day;
    // Month counts from 0 and year from 1900, so March 1998 becomes 2 and 98.
    date.month = calendar.month - 1;
    date.year = calendar.year - 1900;
    return date;
}

int MemoryVolume::readKey() {
    impl_->outputLengthsAtKeyReads.push_back(impl_->output.size());
    // The fallback 27 does not advance nextKey, so keys pushed later are still read.
    int key = impl_->nextKey < impl_->keys.size() ? impl_->keys[impl_->nextKey++] : 27;
    impl_->log("readKey = " + std::to_string(key));
    return key;
}

void MemoryVolume::readTimerCounter(std::uint8_t bytes[4]) {
    std::memcpy(bytes, impl_->timerBytes, 4);
    impl_->log("readTimerCounter");
}

void* MemoryVolume::allocateMemory(std::size_t bytes) {
    if (impl_->allocationFails) {
        impl_->log("allocateMemory " + std::to_string(bytes) + " = null");
        return nullptr;
    }
    // The volume owns the block and frees it with Impl, so a caller must not free it. Growing the
    // vector moves only the owning pointers, and earlier addresses stay valid. A request for 0
    // bytes still gets a block of one.
    impl_->blocks.push_back(std::make_unique<std::uint8_t[]>(bytes == 0 ? 1 : bytes));
    impl_->log("allocateMemory " + std::to_string(bytes));
    return impl_->blocks.back().get();
}

void MemoryVolume::print(std::string_view text) { impl_->output += text; }

std::size_t MemoryVolume::printName(std::string_view name) {
    impl_->output += name;
    return name.size();
}

void MemoryVolume::flushOutput() { impl_->log("flushOutput"); }

void MemoryVolume::endProgram(int exitCode) {
    // Stored before the throw, so exitCode() still answers after a test has caught ProgramEnded.
    impl_->exitCode = exitCode;
    throw ProgramEnded{exitCode};
}

}  // namespace torsk
