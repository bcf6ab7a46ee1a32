// The DOS service layer: every file, directory, disk, clock, keyboard and
// console operation the program core makes goes through one DosServices
// object. The product uses the host layer (the host file system seen as drive
// C:); the tests use the in-memory DOS volume. Nothing in the core includes a
// host header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace torsk {

// Path limits of the layer. A path holds at most kMaxPath bytes; every path
// buffer of the core is kPathCapacity bytes (the text and its NUL). A file
// name holds at most kMaxName bytes.
inline constexpr std::size_t kMaxPath = 4095;
inline constexpr std::size_t kPathCapacity = kMaxPath + 1;
inline constexpr std::size_t kMaxName = 255;

// DOS attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// DOS error codes, the nonzero results of the services.
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kCurrentDirectory = 16;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNoMoreFiles = 18;

// Bits 15..9 year - 1980, 8..5 month, 4..0 day: later days compare greater.
using PackedDate = std::uint16_t;
// Bits 15..11 hour, 10..5 minute, 4..0 seconds / 2.
using PackedTime = std::uint16_t;

constexpr PackedDate packDate(unsigned year, unsigned month, unsigned day) {
    return static_cast<PackedDate>((year - 1980) * 512 + month * 32 + day);
}
constexpr PackedTime packTime(unsigned hour, unsigned minute, unsigned second) {
    return static_cast<PackedTime>(hour * 2048 + minute * 32 + second / 2);
}

// A date and time as an entry's record carries them.
struct PackedStamp {
    PackedDate date = 0;
    PackedTime time = 0;
};

// A broken-down time (month 1..12) as a stamp, seconds rounded down to even.
// The packed form holds 1980 to 2107: a time before reads as 1 Jan 1980
// 00:00:00, one after as 31 Dec 2107 23:59:58.
constexpr PackedStamp packStamp(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                unsigned second) {
    if (year < 1980) return {packDate(1980, 1, 1), packTime(0, 0, 0)};
    if (year > 2107) return {packDate(2107, 12, 31), packTime(23, 59, 58)};
    // A leap second (60) still packs as 58.
    return {packDate(static_cast<unsigned>(year), month, day), packTime(hour, minute, second > 59 ? 59 : second)};
}

// The keys that readKey gives for Ctrl-C and Esc (and for no one there to
// answer).
inline constexpr int kKeyCtrlC = 3;
inline constexpr int kKeyEscape = 27;

// In input, "\\" and "/" both separate the components of a path.
constexpr bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// currentTime's seconds, stored little-endian into four bytes.
inline void storeSeconds(std::uint32_t seconds, std::uint8_t* destination) {
    for (int i = 0; i < 4; ++i) destination[i] = static_cast<std::uint8_t>(seconds >> (8 * i));
}

// The search state of one open search. Each implementation derives its own;
// the record owns it, so a search that is never continued frees it when the
// record goes.
struct SearchState {
    virtual ~SearchState() = default;
};

// The directory-search record: owned by the caller, handed back to findNext
// unchanged, one per open search. Sizes are 64-bit on every platform.
struct FindRecord {
    std::unique_ptr<SearchState> reserved;
    std::uint8_t attrib = 0;
    PackedTime time = 0;
    PackedDate date = 0;
    std::uint64_t size = 0;
    char name[kMaxName + 1] = {};
};

// The four parts of a pattern as splitPath gives them. The drive and the
// directory use the layer's own separator "\"; the directory ends with it
// when not empty.
struct PathParts {
    char drive[3] = {};
    char directory[kPathCapacity] = {};
    char name[kMaxName + 1] = {};
    char extension[kMaxName + 1] = {};
};
inline constexpr int kSplitHasWildcards = 0x01;

struct DiskFigures {
    std::uint16_t freeClusters = 0;
    std::uint16_t totalClusters = 0;
    std::uint16_t bytesPerSector = 0;
    std::uint16_t sectorsPerCluster = 0;
};

struct LocalDate {
    int day = 1;     // 1..31
    int month = 0;   // 0..11
    int year = 0;    // years since 1900
};

// The three steps of one overwrite pass.
enum class OverwriteStep : std::uint8_t { keystream, complement, verify };

// Where the overwrite of one file stands.
struct OverwriteProgress {
    const char* path = nullptr;  // the file's full path
    int pass = 0;                // counting from 0
    int passes = 0;
    OverwriteStep step = OverwriteStep::keystream;
    std::uint64_t done = 0;   // bytes of this step written or read so far
    std::uint64_t total = 0;  // bytes that this step covers
};

// Why a selected file is still there.
enum class FileFailure : std::uint8_t { notOverwritten, notDeleted };

// Why a call failed, as the platform knows it: a system error number (errno
// on the host), or a reason in the platform's or the core's own words (a
// static text). Empty when the call did not fail, or no reason is known.
struct FailureCause {
    int error = 0;
    const char* reason = nullptr;
    // Set by a write that met a hard error: the medium takes no more of
    // this write (no space, a quota, the file size limit, an I/O error, a
    // read-only file system), so writing the same bytes again in smaller
    // pieces cannot help.
    bool hard = false;
    bool known() const { return error != 0 || reason != nullptr; }
};

// The reasons that the overwrite itself finds.
inline constexpr const char* kReadBackDiffers = "the read-back differs from what was written";
inline constexpr const char* kReadBackShort = "the file is shorter than what was written";
inline constexpr const char* kNotFlushed = "what was written could not be flushed to the disk";

// A stretch of an open file's bytes, from start up to (not including) end.
// The answer of nextDataAt when no data lies at or after the offset asked:
// both ends kNoMoreData, which no byte of a file reaches.
inline constexpr std::uint64_t kNoMoreData = UINT64_MAX;
struct DataStretch {
    std::uint64_t start = kNoMoreData;
    std::uint64_t end = kNoMoreData;
    bool holdsNone() const { return start >= end; }
};

// What an entry that a search gave as a file holds.
enum class EntryContents : std::uint8_t {
    // Bytes that an overwrite can reach, or an entry the platform cannot
    // tell: the overwrite opens it (and reports what refuses it).
    ownBytes,
    // Nothing of its own: a symbolic link (the name of its target), a FIFO,
    // a socket, a device node (a device number). The overwrite passes it
    // over; its name is scrubbed and removed like any file's.
    none,
};

// A service's result with the cause of its failure: value is what the DOS
// service gives (a code, a handle, a count), cause says why when it failed.
// It reads as the plain value where only that matters, and a plain value
// makes one without a cause.
template <class Value>
struct Outcome {
    Value value{};
    FailureCause cause;

    Outcome() = default;
    Outcome(Value plain) : value(plain) {}  // NOLINT: a plain result converts
    Outcome(Value plain, FailureCause why) : value(plain), cause(why) {}
    operator Value() const { return value; }  // NOLINT: read as the plain result
};
using DosStatus = Outcome<int>;  // 0, or a DOS error code
using DosHandle = Outcome<int>;  // a handle of 0 or more, or negative
using DosCount = Outcome<long>;  // bytes read or written, or -1

// The services of the platform, each with what the core relies on: what it
// gives, what it never does, and what is durable when. The host layer and
// the in-memory DOS volume both honour these (tests/platform/contract_test
// runs the same cases over both); where they may differ, the text says so.
class DosServices {
public:
    virtual ~DosServices() = default;

    // ---- searches
    // The entries of the directory that the pattern names whose name matches
    // its last part ("*" any run, "?" one character) and that pass the mask:
    // an entry without hidden, system or directory bits always, one with any
    // of them only when each of its bits is in the mask. 0 with the record
    // filled, nonzero when nothing (more) is found; a missing directory or
    // drive finds nothing. A last part without wildcards is that one entry.
    // Each entry is given at most once, in the platform's order (the host:
    // byte order of the names; DOS: directory order); an entry that the
    // caller deletes, renames or removes meanwhile is not given again under
    // its old name, and searches nested inside it do not disturb it. The
    // record owns the search: nothing is held once the search ends or the
    // record goes.
    [[nodiscard]] virtual int findFirst(const char* pattern, std::uint8_t mask, FindRecord& record) = 0;
    [[nodiscard]] virtual int findNext(FindRecord& record) = 0;
    // The same search narrowed to directories: the entries that findFirst
    // and findNext give with the directory bit set, in their order, and
    // nothing else (2 when there is none at all). Made of findFirst and
    // findNext here; a platform may give it without describing the entries
    // that cannot be directories.
    [[nodiscard]] virtual int findFirstDirectory(const char* pattern, std::uint8_t mask, FindRecord& record);
    [[nodiscard]] virtual int findNextDirectory(FindRecord& record);
    // A look-up of the one entry that path names, its last part taken
    // literally ("*" names an entry called "*", never "some entry"), under
    // the same mask rule. 0 with the record filled; nonzero when there is
    // none. The record holds no search afterwards.
    [[nodiscard]] virtual int findEntry(const char* path, std::uint8_t mask, FindRecord& record);

    // The sweep of one filespec runs between beginWalk and
    // endWalk: pattern as the sweep receives it, referenceDir as the driver
    // completed it (empty without /M). In between, the services reach only
    // what lies at or below the directory that the pattern names (and, for
    // findEntry, the reference directory) as it was when the walk began:
    // each subdirectory through the entry that its parent's search
    // described, never by resolving a path from the root again, and every
    // other operation only on an entry that a search of its directory gave
    // (or the name a rename gave it since). The volume, which has no links
    // and no one else writing, needs none of it.
    // directoryArgument: the pattern is an argument followed by "\*.*"
    // because the driver's look-up of that argument (the last findFirst
    // before this call) described a directory. That very directory is
    // opened, never a link or another directory that has taken its name
    // since; false when it is no longer there under that name (the driver
    // then reads the argument as the look-up would read what stands there
    // now). True otherwise.
    virtual bool beginWalk(const char* pattern, const char* referenceDir, bool directoryArgument) = 0;
    virtual void endWalk() = 0;

    // ---- entries
    // The value 0 clears read-only (and, where the platform stores them,
    // hidden, system and archive); the removal sets a file's attributes back
    // with the value they had when the file stays after all. Never through a
    // link, never on an inode that other names share. The result is not
    // relied on.
    virtual int setAttributes(const char* path, std::uint8_t attributes) = 0;

    // An existing file for reading and writing at its first byte, bytes
    // untranslated: a handle of 0 or more, else negative. Never creates,
    // never blocks; the host opens only a regular file with one link, never
    // through a link. A failure gives its cause.
    [[nodiscard]] virtual DosHandle openReadWrite(const char* path) = 0;
    // What the entry at path holds (no link followed): none for an entry
    // with no contents of its own, which the overwrite passes over; ownBytes
    // for a file, and for anything the platform cannot tell (an entry that
    // is gone, or is no longer the one a search described), so that the
    // open decides and reports.
    virtual EntryContents contentsOf(const char* path) = 0;
    // What the overwrite's first open of the file at path would give, for a
    // dry run, without opening it for writing (on a union file system an
    // open for writing copies the file up: a dry run changes nothing): the
    // file's length where the open would succeed, with the platform's
    // warnings about its file system given as at that open; else -1 with the
    // cause the open would give. Made of openReadWrite, fileLength and
    // closeFile here, which suits a platform whose opens change nothing.
    [[nodiscard]] virtual Outcome<long long> foreseeOpen(const char* path);
    // Cuts the file to 0 bytes and opens it: a handle, else negative. The
    // core cuts only the file it has just overwritten. The host refuses what
    // openReadWrite refuses and never creates (a file that vanished stays
    // away); the volume, as DOS, creates a missing one.
    virtual DosHandle createTruncate(const char* path, std::uint8_t attributes) = 0;
    // Up to count bytes from the current position: the number read (0 at the
    // end of the file), or -1 on an error before any byte was read, with its
    // cause.
    [[nodiscard]] virtual DosCount readBlock(int handle, void* buffer, std::size_t count) = 0;
    // count bytes at the current position: the number written, short when
    // the disk is full, -1 when nothing could be written; either with its
    // cause.
    [[nodiscard]] virtual DosCount writeBlock(int handle, const void* buffer, std::size_t count) = 0;
    // The same at the byte offset given, which the position neither limits
    // nor follows: a write that fails at one offset moves no other. The
    // cause of a failure says whether the error is hard.
    [[nodiscard]] virtual DosCount writeBlockAt(int handle, const void* buffer, std::size_t count, std::uint64_t offset) = 0;
    // The first stretch of the open file, at or after offset, whose bytes
    // lie on the medium already (data, not a hole of a sparse file), as far
    // as the next hole or the end of the file: a write there needs no new
    // space where the file system writes in place. A stretch with both ends
    // kNoMoreData when none lies there (offset at or past the end, or only
    // holes). Where the platform cannot tell, every byte from offset on is
    // taken as data: {offset, kNoMoreData} (the default). The position does
    // not move.
    virtual DataStretch nextDataAt(int handle, std::uint64_t offset);
    // Closes the handle. When anything was written through it, the written
    // bytes are on the medium once it returns, and a later open reads them
    // from the medium, not from a cache (the verify step's whole meaning
    // rests on it): 0 then. Nonzero, with its cause, when that could not be
    // made so (the flush to the medium failed, or the cached bytes could not
    // be dropped), or the handle was not open.
    virtual DosStatus closeFile(int handle) = 0;
    // The length of the open file in bytes; -1 when the handle is not open.
    virtual long long fileLength(int handle) = 0;

    // 0 on success; nonzero when the new name exists or on any error. A
    // rename never replaces anything: an existing new name stays as it is.
    [[nodiscard]] virtual int renameFile(const char* oldPath, const char* newPath) = 0;
    // 0 when the name is gone; kFileNotFound when there was none (someone
    // else removed it: gone); another nonzero code, with its cause, when it
    // was refused or could not be reached (the file is still there). Never
    // removes a directory.
    [[nodiscard]] virtual DosStatus deleteFile(const char* path) = 0;
    // 0 on success; nonzero when the directory is not empty, is a current
    // directory, or cannot be removed.
    [[nodiscard]] virtual int removeDirectory(const char* path) = 0;
    // Whatever written data is not yet on the medium goes there.
    virtual void flushDiskBuffers() = 0;
    // Makes the removal of path's name, and the renames before it, durable:
    // syncs the directory that holds it.
    virtual void syncDirectoryOf(const char* path) = 0;
    // drive 0 is the current drive, 1 is A:, 2 is B: and so on; zeros for a
    // drive that cannot be read. Used only as key material.
    virtual DiskFigures diskFree(int drive) = 0;

    // ---- paths
    // Qualifies path into destination (at most capacity bytes with the NUL):
    // drive, then the directories from the root, "." and ".." resolved,
    // separators "\", no trailing "\" but at a drive's root. Lexical: no
    // link is followed. Returns destination, or nullptr (destination
    // untouched) when the drive cannot be read, a ".." passes the root, or
    // the result does not fit; never writes past capacity.
    virtual char* fullPath(char* destination, const char* path, std::size_t capacity) = 0;
    // Fills the drive ("C:" as given, or empty), the directory (up to the
    // last separator, written with "\"), the name and the extension (from
    // its last dot) of the last component; returns kSplitHasWildcards when
    // the name or extension holds "*" or "?". A pattern is never cut into
    // one that names another entry: the host refuses what it cannot hold
    // (its parts then name an unreadable drive); DOS keeps its 8.3 form,
    // which names what DOS itself would find.
    virtual int splitPath(const char* path, PathParts& parts) = 0;

    // ---- clock, keyboard, key material
    // Seconds since 1970-01-01 00:00, also stored little-endian into
    // destination when one is given.
    virtual std::uint32_t currentTime(std::uint8_t* destination = nullptr) = 0;
    virtual LocalDate localDate(std::uint32_t seconds) = 0;

    // One key, no echo. Ctrl-C gives 3, Esc 27; an extended key gives 0 and
    // then its second code on the next call; with no one to answer (the end
    // of the input) 27. Everything printed so far is on the console before
    // the key is read; on a terminal the keyboard is raw by the time it
    // shows.
    virtual int readKey() = 0;

    // The 15-bit pseudo-random generator: the seed becomes the 32-bit state;
    // each value is state * 22695477 + 1 (mod 2^32), then its bits 16..30.
    virtual void seedRandom(std::uint16_t seed);
    virtual int nextRandom();

    // Four bytes of key material from the interval timer (or what stands in
    // for it on the host).
    virtual void readTimerCounter(std::uint8_t bytes[4]) = 0;

    // Heap memory for the read-back buffer; nullptr when none can be had.
    virtual void* allocateMemory(std::size_t bytes) = 0;

    // ---- console
    // Output through one buffered stream, in the order of the calls; it is
    // on the console before every key read and at every end. printName is
    // for text that comes from outside (file names, paths as typed): where
    // the output is a terminal, control characters in it are shown as "?".
    virtual void print(std::string_view text) = 0;
    // printName gives the number of bytes it put out: what is shown, which
    // is less than the name where control characters were shown as "?".
    virtual std::size_t printName(std::string_view name) = 0;
    virtual void flushOutput() = 0;

    // Where the overwrite of a file stands, at the start of every step and
    // after every block; overwriteEnded follows the file's last step. The
    // host shows a progress line on standard error when that is a terminal,
    // and names the file, pass and step when the run is interrupted.
    // Standard output is not touched.
    virtual void overwriteProgress(const OverwriteProgress& progress) = 0;
    virtual void overwriteEnded() = 0;

    // A selected file that could not be overwritten or deleted: the host
    // says why on standard error, from the cause of the call that failed;
    // leftAs is the name the file was left under when a rename had moved it
    // (nullptr, or path itself, when not). Standard output is not touched.
    virtual void reportFailure(const char* path, FileFailure failure, const FailureCause& cause,
                               const char* leftAs) = 0;

    // Something that the run was asked to destroy, or to look through, and
    // leaves where it is, found by the core or by the platform itself: a
    // level that cannot be entered or listed, a name that no DOS path can
    // write, a path too long to compose, a file that must not be touched.
    // One line on standard error, "PATH: REASON" (PATH as a DOS path, or the
    // host's where no DOS path can be written), through printError; each is
    // counted, and a run that reaches its end with any ends with exit code
    // 4. A platform that wraps another forwards both calls, so that the
    // count holds what either found.
    virtual void reportLeft(std::string_view path, std::string_view reason);
    virtual std::uint32_t leftCount();

    // Whether the file at path, the entry that its directory's search
    // described, is where this run's standard output or standard error
    // goes: such a file is never listed nor touched (the run would destroy
    // its own record). False where no such file can be (the default).
    virtual bool isRunOutput(const char* path);

    // One line on standard error (the program's name "torsk: " before it and
    // the newline after it are added): a hint that the host adds to a usage
    // error. Standard output is not touched, but what
    // was printed to it goes out first.
    virtual void printError(std::string_view line) = 0;

    // Whether the host has an entry at this host path, taken as it stands
    // (not as a DOS path, no link followed). Where arguments that begin with
    // "/" may be host paths, the driver asks it to refuse them.
    virtual bool hostPathExists(const char* path) = 0;

    // Whether the directory that a DOS path names (C:\ itself, \tmp\.. and
    // the like) is the root of the host's file system: the same directory,
    // told by its identity, so that a link to it is caught as well as its
    // name. The driver refuses a recursive sweep of it. A platform without
    // a host root has none to name.
    virtual bool isHostRoot(const char* directory);

    // Ends the program with the exit code through the normal exit, after the
    // output has been flushed, so that the generators are wiped on every
    // exit code. Does not return.
    [[noreturn]] virtual void endProgram(int exitCode) = 0;

private:
    std::uint32_t randomState_ = 0;
    std::uint32_t leftCount_ = 0;
};

}  // namespace torsk
