// The in-memory DOS volume: a faithful little DOS behind the DosServices
// interface, for tests. 8.3 upper-case names, stored attributes, drives with
// a current directory each, directory-slot order of enumeration, a capacity
// that makes writes come back short, scripted keys, a fixed clock, timer
// bytes, disk figures, switchable faults and a log of the calls made.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"

namespace torsk {

// Thrown by MemoryVolume::endProgram so that a test can see the exit code of
// a run that ends in the middle.
struct ProgramEnded {
    int exitCode;
};

class MemoryVolume final : public DosServices {
public:
    // A volume with drive C: (empty root, current directory C:\, current
    // drive C:). Clock 0, timer bytes 0, disk figures 0.
    MemoryVolume();
    ~MemoryVolume() override;

    // ---- building the volume (paths are absolute with a drive: "C:\TEMP")
    // Names are stored in their 8.3 form, upper-case. addFile and
    // makeDirectory create missing parent directories and replace an entry
    // of the same kind and name in its slot. A building call that cannot be
    // carried out (an invalid name, a file in the way, an unknown drive) is a
    // fault of the test: it prints the reason to standard error and aborts.
    void addDrive(char letter);
    void setCurrentDrive(char letter);
    void setCurrentDirectory(const char* path);  // "C:\WORK": that drive's current directory
    void makeDirectory(const char* path, std::uint8_t attrib = kAttrDirectory,
                       PackedDate date = packDate(1998, 3, 3),
                       PackedTime time = packTime(9, 5, 8));
    void addFile(const char* path, std::string_view contents,
                 std::uint8_t attrib = kAttrArchive,
                 PackedDate date = packDate(1998, 3, 3),
                 PackedTime time = packTime(9, 5, 8));

    // An entry that holds no contents of its own, as a symbolic link, a
    // FIFO, a socket or a device node does on the host: listed as a file
    // whose size is that of contents (a link's target text), refused by
    // openReadWrite and createTruncate, renamed and deleted as a file;
    // contentsOf gives none for it, and ownBytes for every other entry.
    void addContentless(const char* path, std::string_view contents = {}, std::uint8_t attrib = kAttrArchive);

    // ---- inspecting it
    bool exists(const char* path) const;
    std::string contents(const char* path) const;   // empty when missing
    std::uint8_t attributes(const char* path) const;  // 0 when missing
    // Names of a directory's entries in slot order, e.g. {"A.TMP", "OLD"}.
    std::vector<std::string> listDirectory(const char* path) const;

    // ---- scripted console and clock
    void pushKeys(std::initializer_list<int> keys);  // readKey gives 27 once they run out
    void setTime(std::uint32_t seconds);
    // localDate breaks down seconds + offset as UTC (the zone's offset from
    // UTC, within a day; 0 by default).
    void setZoneOffset(int seconds);
    void setTimerBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    void setDiskFigures(DiskFigures figures);
    std::string output() const;
    // The output as it stood at each readKey: what was on the console when
    // the key was read (readKey shows everything printed before it).
    std::vector<std::string> outputAtKeyReads() const;
    // What went to standard error, one entry per call, in order: the line of
    // each printError, and "reportFailure PATH notOverwritten: REASON" or
    // "reportFailure PATH notDeleted[, left as NAME]: REASON" for each
    // reportFailure (REASON left out when the cause gives none). The
    // volume's own failures give DOS's words ("access denied", "file not
    // found", "the disk is full", "a read error").
    std::vector<std::string> errors() const;
    void clearOutput();  // and the record of key reads and the errors

    // ---- the host around it
    // hostPathExists gives true for these host paths ("/home"), false for
    // any other.
    void addHostPath(const char* hostPath);
    // isRunOutput gives true for this full path ("C:\\LOG.TXT", as the
    // sweep passes it), as if the run's standard output went to that file.
    void setRunOutput(const char* path);

    // ---- faults
    void failOpens(const char* path);          // every openReadWrite of the path fails
    void refuseDelete(const char* path);       // deleteFile of the path fails
    // closeFile of a handle that wrote to the file under this path fails
    // (5, the cause "the flush to the disk failed"), as when the disk
    // refuses what the cache took; the bytes stay as written.
    void failFlushes(const char* path);
    // Right before the next deleteFile of the path, the file is removed, as
    // another program could: the deletion finds nothing (2, file not found).
    void removeBeforeDelete(const char* path);
    void setCapacity(std::uint64_t bytes);     // all file data together; writes beyond come back short
    // Bytes of the file that no write can reach, as a hole of a sparse file
    // on a full disk: a write that covers any of them writes the bytes before
    // the first and comes back short there with a hard cause ("the disk is
    // full"). Writes elsewhere in the file go through. nextDataAt gives the
    // stretch as a hole; with holdsData, as data that still takes no write
    // (a full copy-on-write file system, where writing in place needs new
    // space too).
    void makeUnfillable(const char* path, std::uint64_t offset, std::uint64_t length, bool holdsData = false);
    // The n-th writeBlock from now (1 = the next one) gives this result and
    // writes that many bytes (0 when the result is negative).
    void scheduleWriteResult(int nthWrite, long result);
    void failReadAt(int nthRead);              // the n-th readBlock from now gives -1
    // Reads of the file return the byte at offset xor mask (the stored data
    // stays as written).
    void corruptReads(const char* path, std::uint64_t offset, std::uint8_t mask);
    void setDriveUnreadable(char letter);
    void failAllocation();                     // allocateMemory gives nullptr

    // ---- observing
    // One line per call of a file, disk, clock or key service (and of
    // flushOutput): the operation's name, the arguments as the caller passed
    // them (paths byte for byte, attributes as 0xNN), then " = " and the
    // result:
    //   "findFirst C:\TEMP\*.TMP 0x20 = 0"      "findNext = 18"
    //   "setAttributes C:\TEMP\A.TMP 0x00 = 0"  "openReadWrite C:\TEMP\A.TMP = 5"
    //   "createTruncate C:\TEMP\A.TMP 0x00 = 5" "readBlock 5 8192 = 0"
    //   "writeBlock 5 8192 = 8192"               "closeFile 5 = 0"
    //   "renameFile C:\TEMP\A.TMP C:\TEMP\B = 0" "deleteFile C:\TEMP\B = 0"
    //   "removeDirectory C:\TEMP\OLD = 0"       "fullPath a.tmp = C:\TEMP\A.TMP"
    //   "currentTime = 0"                        "readKey = 121"
    // fullPath shows "null" as the result when it fails. These show no
    // result: "flushDiskBuffers", "diskFree 0", "readTimerCounter",
    // "allocateMemory 8192" ("allocateMemory 8192 = null" when it fails),
    // "flushOutput". splitPath, localDate, the random generator and the
    // console prints are not logged. syncDirectoryOf shows its path:
    // "syncDirectoryOf C:\TEMP\B".
    // Results are those of DOS: 0 for success, else the DOS error code
    // (2 file not found, 3 path not found, 4 too many open files, 5 access
    // denied, 6 invalid handle, 16 current directory, 17 not the same
    // drive, 18 no more files), negated for the handle-giving opens;
    // readBlock and writeBlock give -1 on an error.
    // Behaviour worth knowing: a search goes on at the next slot of its
    // directory, so an entry deleted meanwhile is passed over and one renamed
    // in a slot not yet reached is found under its new name; a writeBlock of
    // 0 bytes cuts the file at the position (as on DOS); a file's date and
    // time change only when createTruncate makes it (from the clock).
    const std::vector<std::string>& calls() const;
    int countCalls(std::string_view operation) const;  // operation is the first word
    void clearCalls();
    // The code endProgram was called with, if it was.
    std::optional<int> exitCode() const;
    // Handles open now (DOS gives 5 and up, the lowest free one first, at
    // most 15 at a time).
    int openFileCount() const;
    // writeBlockAt logs as "writeBlockAt 5 8192 16384 = 8192" (handle,
    // count, offset); a write the volume's capacity cuts short gives a hard
    // cause ("the disk is full"), a scheduled result a plain one.
    // nextDataAt logs as "nextDataAt 5 8192 = 24576 32768" (handle, offset,
    // then the stretch's start and end), "nextDataAt 5 40960 = none": the
    // file's bytes are data but where makeUnfillable made holes.
    // Sees every byte written: the file's full path, the offset, the data.
    std::function<void(const std::string& path, std::uint64_t offset,
                       const std::uint8_t* data, std::size_t count)> onWrite;

    // ---- DosServices
    int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) override;
    // Inside a walk the volume keeps its ledger (platform/walk_ledger.h):
    // an operation on an entry that no search of its directory described,
    // or a search of a directory that the walk did not enter through its
    // parent's search, is refused like a failed call (access denied, or a
    // path not found for a search), so that the core's tests see a breach.
    bool beginWalk(const char* pattern, const char* referenceDir, bool directoryArgument) override;
    void endWalk() override;
    int findNext(FindRecord& record) override;
    int findEntry(const char* path, std::uint8_t mask, FindRecord& record) override;
    int setAttributes(const char* path, std::uint8_t attributes) override;
    DosHandle openReadWrite(const char* path) override;
    DosHandle createTruncate(const char* path, std::uint8_t attributes) override;
    DosCount readBlock(int handle, void* buffer, std::size_t count) override;
    DosCount writeBlock(int handle, const void* buffer, std::size_t count) override;
    DosCount writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) override;
    DataStretch nextDataAt(int handle, std::uint64_t offset) override;
    EntryContents contentsOf(const char* path) override;
    DosStatus closeFile(int handle) override;
    long long fileLength(int handle) override;
    int renameFile(const char* oldPath, const char* newPath) override;
    DosStatus deleteFile(const char* path) override;
    int removeDirectory(const char* path) override;
    void flushDiskBuffers() override;
    void syncDirectoryOf(const char* path) override;
    DiskFigures diskFree(int drive) override;
    char* fullPath(char* destination, const char* path, std::size_t capacity) override;
    int splitPath(const char* path, PathParts& parts) override;
    std::uint32_t currentTime(std::uint8_t* destination = nullptr) override;
    LocalDate localDate(std::uint32_t seconds) override;
    int readKey() override;
    void readTimerCounter(std::uint8_t bytes[4]) override;
    void* allocateMemory(std::size_t bytes) override;
    void print(std::string_view text) override;
    std::size_t printName(std::string_view name) override;
    void flushOutput() override;
    void printError(std::string_view line) override;
    void reportFailure(const char* path, FileFailure failure, const FailureCause& cause,
                       const char* leftAs) override;
    // The volume has no progress line: where an overwrite stands is not
    // logged.
    void overwriteProgress(const OverwriteProgress&) override {}
    void overwriteEnded() override {}
    bool hostPathExists(const char* path) override;
    bool isRunOutput(const char* path) override;
    // Drive C: stands for the host: its root directory is the host's root.
    bool isHostRoot(const char* directory) override;
    [[noreturn]] void endProgram(int exitCode) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace torsk
