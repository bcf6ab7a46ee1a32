// Host-side helpers for the tests (not part of the product): running the
// built program as a process, on a pipe or on a pseudo-terminal, and making
// the kinds of entries that the standard library cannot make.
#pragma once

#include <string>
#include <vector>

namespace torsk::testing {

struct ProcessResult {
    int exitCode = -1;   // -1 when the process did not end normally
    std::string output;  // everything it wrote to standard output
    std::string errors;  // everything it wrote to standard error
    // On a pseudo-terminal: how many prompts showed while the terminal still
    // echoed (a key typed at once would have been echoed).
    int promptsShownCooked = 0;
};

// Runs argv[0] with the arguments in the directory cwd. Standard input is
// the given bytes (then end of input); with noInput it is /dev/null.
// Standard error comes without the warning of a disk that levels its wear
// where it names the machine's own disk (see withoutOwnDiskWarning).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& input = "", bool noInput = false);

// text without the lines that warn of the machine's own disk levelling its
// wear: the tests' temporary trees lie on that disk, an SSD on one machine
// and not on the next. A warning that names a loop device stays: the tests
// that look at it make it on one of their own.
std::string withoutOwnDiskWarning(std::string text);

// Runs the program on a pseudo-terminal: waits until the terminal output so
// far ends with prompt before typing each of the keys strings in turn, then
// collects everything until the program ends.
ProcessResult runInTerminal(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& keys,
                            const std::string& prompt = " y/N? ");

// Makes a directory of a name no one else has, parent/label-XXXXXX (mode
// 0700), and gives its path.
std::string makeUniqueDirectory(const std::string& parent, const std::string& label);

// A program running in the background: standard input /dev/null, standard
// output into the file outputPath (made anew), standard error collected.
// Killed (SIGKILL) if it still runs when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outputPath);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    void sendSignal(int signalNumber);
    // Waits for the end (at most 30 seconds, then SIGKILL): the exit code
    // and standard error; output stays empty (it is in the file).
    ProcessResult wait();

private:
    int pid_ = -1;
    int errorFd_ = -1;
    std::string errors_;
};

// Polls until the file holds text or the time is up; gives whether it did.
bool waitForText(const std::string& path, const std::string& text, int timeoutMilliseconds = 20000);

void makeFifo(const std::string& path);
// The file mapped shared, every page of it read, for as long as it lives:
// its pages stay in the page cache, whatever asks to drop them.
class MappedPages {
public:
    explicit MappedPages(const std::string& path);
    ~MappedPages();
    MappedPages(const MappedPages&) = delete;
    MappedPages& operator=(const MappedPages&) = delete;

private:
    void* address_ = nullptr;
    std::size_t length_ = 0;
};

// A Unix-domain socket bound at path (the socket itself is closed again).
void makeSocket(const std::string& path);
bool runningAsRoot();

// Descriptors for tests of the console: a pipe (first: read end, second:
// write end) and a pseudo-terminal (first: master, second: the terminal).
struct DescriptorPair {
    int first = -1;
    int second = -1;
};
DescriptorPair makePipe();
DescriptorPair openPseudoTerminal();
void writeBytes(int fd, const std::string& bytes);
// Everything that arrives on fd until it stays quiet for quietMilliseconds.
std::string readAvailable(int fd, int quietMilliseconds = 100);
void closeDescriptor(int fd);
// Whether the terminal at fd is in its ordinary (canonical, echoing) mode.
bool terminalIsCooked(int fd);

// Sets the modification time of path (seconds since 1970), not following a
// link.
void setModificationTime(const std::string& path, long long seconds);
// The number of descriptors the process has open.
int countOpenDescriptors();

// A resource limit of the process; -1 stands for no limit.
struct ResourceLimit {
    long long soft = 0;
    long long hard = 0;
};
ResourceLimit stackLimit();
ResourceLimit descriptorLimit();

// Limits the size of every file the process writes to bytes (a write past
// it fails as a full disk would, without a signal). For a child process:
// the limit cannot be raised again.
void limitFileSize(long long bytes);

// How many pages of the file are in the page cache (-1 when it cannot be
// told).
long cachedPages(const std::string& path);
// Whether the file system of directory drops a synced file's pages when
// asked (tmpfs, for one, keeps them: they are its storage).
bool dropsSyncedPages(const std::string& directory);

// What lstat tells of an entry itself (a link is described, not followed);
// exists is false when there is no entry of that name.
struct EntryStatus {
    bool exists = false;
    unsigned mode = 0;  // type and permission bits, as st_mode
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned long long links = 0;
    long long size = 0;
    long long modifiedNanoseconds = 0;
    unsigned deviceMajor = 0;  // a device node's own numbers
    unsigned deviceMinor = 0;
};
EntryStatus entryStatus(const std::string& path);

}  // namespace torsk::testing
