/*
 * Starts programs as child processes and wraps the system calls that tests need for files,
 * terminals, limits and the page cache. The runners share one path: argvPointers builds the
 * argument array, the child sets up its descriptors and calls execv, the parent collects output
 * through poll, and waitExit reaps the child. A child that cannot enter its directory exits with
 * 126, one that cannot be executed with 127. Many helpers throw std::runtime_error when a system
 * call fails, while the page cache and entryStatus helpers report failure in their result.
 */
#include "support/host_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace torsk::testing {
namespace {

// The pointers borrow the strings' own storage, so argv must stay alive and unchanged until execv.
// The closing null is how execv finds the end. Callers build the array before fork, so the child
// need not allocate.
std::vector<char*> argvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// A signal can interrupt waitpid, hence the retry on EINTR. A child that exits with 3 gives 3; one
// killed by a signal gives -1. This also reaps the child, so the pid must not be used afterwards.
int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rebuilds the text line by line without the lines that hold the mark, unless the device name
// after it begins with "loop". A line ending in "device (sda)" goes, one ending in "device
// (loop0)" stays.
void dropOwnDiskWarning(std::string& errors) {
    static const std::string kMark = " is on a non-rotational device (";
    std::string kept;
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        // end lies just past the newline, so a kept line keeps its own. A last line without one
        // runs to the end of the text: "a\nb" is cut at 2 and at 3.
        end = end == std::string::npos ? errors.size() : end + 1;
        std::string_view line(errors.data() + start, end - start);
        std::size_t mark = line.find(kMark);
        bool ownDisk = mark != std::string_view::npos && line.substr(mark + kMark.size(), 4) != "loop";
        if (!ownDisk) kept.append(line);
        start = end;
    }
    errors = std::move(kept);
}

}  // namespace

// Three pipes join parent and child. The parent polls until both outputs have closed and then
// reaps the child, so the result holds what was written up to its end.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::string& input, bool noInput) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe");
    auto pointers = argvPointers(argv);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (noInput) {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        } else {
            dup2(inPipe[0], 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The originals must go once they are duplicated: a child still holding the write end of
        // its own input pipe would not see end of input there.
        close(inPipe[0]); close(inPipe[1]);
        close(outPipe[0]); close(outPipe[1]);
        close(errPipe[0]); close(errPipe[1]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(pointers[0], pointers.data());
        // _exit rather than exit, so that the forked copy does not run the test program's exit
        // handlers or flush its buffered output a second time.
        _exit(127);
    }
    // The parent gives up the child's ends. While it held a write end of an output pipe itself,
    // read would not report end of file and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // Feed the input and drain both outputs together so that neither side
    // can block the other.
    ProcessResult result;
    std::size_t written = 0;
    int inFd = inPipe[1];
    // Closing the write end is what the child sees as end of input, so empty input must close it
    // at once. From then on -1 marks the input as done.
    if (input.empty()) { close(inFd); inFd = -1; }
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // The input entry stands last so that it can be left out by passing 2 instead of 3 once
        // inFd is -1. Thirty seconds without an event end the loop.
        if (poll(fds, inFd >= 0 ? 3 : 2, 30000) <= 0) break;
        char chunk[65536];
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable, since data may still lie in the pipe after the writer
            // has closed it. The read that returns 0 then marks that output as closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) (i == 0 ? result.output : result.errors).append(chunk, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EAGAIN) (i == 0 ? outOpen : errOpen) = false;
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            // A write may take part of the input, so written carries the position over to the next
            // round. Input is closed when all of it is out or a write fails.
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) { close(inFd); inFd = -1; }
        }
    }
    if (inFd >= 0) close(inFd);
    close(outPipe[0]);
    close(errPipe[0]);
    result.exitCode = waitExit(pid);
    dropOwnDiskWarning(result.errors);
    return result;
}

std::string withoutOwnDiskWarning(std::string text) {
    dropOwnDiskWarning(text);
    return text;
}

// forkpty makes the terminal the child's standard input, output and error, so both streams arrive
// mixed in output and errors stays empty.
ProcessResult runInTerminal(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& keys, const std::string& prompt) {
    auto pointers = argvPointers(argv);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    ProcessResult result;
    std::size_t nextKey = 0;
    std::size_t promptsSeen = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        // The short timeout brings the loop round to the deadline check even when the program is
        // silent.
        int ready = poll(&fd, 1, 200);
        if (ready > 0) {
            char chunk[4096];
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;  // the program has ended (EIO on Linux)
            result.output.append(chunk, static_cast<std::size_t>(n));
        }
        // Count the prompts shown so far; type the next key once the
        // program waits at a prompt that has not been answered yet.
        std::size_t count = 0;
        // The whole output is searched anew each round, so a prompt split between two reads is
        // still found once its second part has arrived.
        for (std::size_t at = result.output.find(prompt); at != std::string::npos;
             at = result.output.find(prompt, at + 1))
            ++count;
        // One key string goes out per round, and only when the prompt count has grown since the
        // last one. A program that prints its first prompt takes the count from 0 to 1 and gets
        // keys[0].
        if (nextKey < keys.size() && count > promptsSeen) {
            promptsSeen = count;
            // The master gives the terminal side's mode.
            termios mode;
            if (tcgetattr(master, &mode) == 0 && (mode.c_lflag & ECHO)) ++result.promptsShownCooked;
            if (write(master, keys[nextKey].data(), keys[nextKey].size()) < 0) break;
            ++nextKey;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The deadline covers the whole run, not each prompt. A program killed here gives exit
            // code -1 through waitExit.
            kill(pid, SIGKILL);
            break;
        }
    }
    close(master);
    result.exitCode = waitExit(pid);
    return result;
}

// mkdtemp replaces the six X in name itself, so name holds the final path afterwards. The parent
// directory must already exist.
std::string makeUniqueDirectory(const std::string& parent, const std::string& label) {
    std::string name = parent + "/" + label + "-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp " + name);
    return name;
}

// Output goes straight to a file, so only standard error needs draining. The child exits with 126
// if either file cannot be opened.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& cwd,
                                     const std::string& outputPath) {
    int errPipe[2];
    if (pipe(errPipe) != 0) throw std::runtime_error("pipe");
    auto pointers = argvPointers(argv);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDONLY);
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || out < 0) _exit(126);
        dup2(null, 0);
        dup2(out, 1);
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        close(errPipe[1]);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    // With the parent's copy of the write end closed, end of file on errorFd_ means that no
    // process holds the child's standard error any more.
    close(errPipe[1]);
    errorFd_ = errPipe[0];
}

// After wait has reaped the child pid_ is -1, which keeps this from signalling a process that is
// no longer ours. A killed child is still waited for, so no zombie is left.
BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitExit(pid_);
    }
    if (errorFd_ >= 0) close(errorFd_);
}

void BackgroundProcess::sendSignal(int signalNumber) {
    // The check matters because kill with pid -1 would address every process the caller may
    // signal.
    if (pid_ > 0) kill(pid_, signalNumber);
}

// Reads standard error to its end before reaping, so a child with much to say does not block on a
// full pipe. Unlike runProcess, it leaves the disk warning in the text.
ProcessResult BackgroundProcess::wait() {
    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (errorFd_ >= 0) {
        pollfd ready{errorFd_, POLLIN, 0};
        if (poll(&ready, 1, 200) > 0) {
            char chunk[4096];
            ssize_t n = read(errorFd_, chunk, sizeof chunk);
            if (n > 0) {
                errors_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(errorFd_);
            errorFd_ = -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // After the kill the loop goes on until end of file, to collect what is still in the
            // pipe. The new deadline keeps it from sending the signal again every round.
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        }
    }
    result.exitCode = waitExit(pid_);
    pid_ = -1;
    result.errors = errors_;
    return result;
}

// Opens and reads the file from the start each time, so the file need not exist yet and text
// written in pieces is found. The file is looked at once even with a timeout of 0.
bool waitForText(const std::string& path, const std::string& text, int timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string contents;
        if (fd >= 0) {
            char chunk[4096];
            for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) contents.append(chunk, static_cast<std::size_t>(n));
            close(fd);
        }
        if (contents.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void makeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
}

// An empty file is refused, since mmap does not accept a length of 0. When the constructor throws,
// the destructor does not run, so munmap sees only a mapping that succeeded.
MappedPages::MappedPages(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw std::runtime_error("open " + path);
    struct stat status;
    if (fstat(descriptor, &status) != 0 || status.st_size <= 0) {
        close(descriptor);
        throw std::runtime_error("fstat " + path);
    }
    length_ = static_cast<std::size_t>(status.st_size);
    address_ = mmap(nullptr, length_, PROT_READ, MAP_SHARED, descriptor, 0);
    // The mapping outlives the descriptor.
    close(descriptor);
    if (address_ == MAP_FAILED) throw std::runtime_error("mmap " + path);
    // volatile keeps the compiler from dropping the reads, whose purpose is to bring each page in;
    // the sum itself is not used.
    volatile unsigned char sum = 0;
    const auto* bytes = static_cast<const unsigned char*>(address_);
    for (std::size_t at = 0; at < length_; at += 4096) sum = static_cast<unsigned char>(sum + bytes[at]);
}

MappedPages::~MappedPages() { munmap(address_, length_); }

void makeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero byte, which the zeroed address supplies, as copy
    // adds none.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    path.copy(address.sun_path, path.size());
    int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) throw std::runtime_error("socket");
    int bound = bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // The entry made by bind stays in the file system after the socket is closed.
    close(socketFd);
    if (bound != 0) throw std::runtime_error("bind " + path);
}

bool runningAsRoot() { return geteuid() == 0; }

DescriptorPair makePipe() {
    int ends[2];
    // Close-on-exec keeps both ends out of programs the tests start, where a stray write end would
    // hold back end of file.
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    return {ends[0], ends[1]};
}

DescriptorPair openPseudoTerminal() {
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    return {master, terminal};
}

void writeBytes(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write");
        written += static_cast<std::size_t>(n);
    }
}

// The quiet time starts anew after each chunk, so the call lasts as long as data keeps coming. It
// also ends on end of file or a read error.
std::string readAvailable(int fd, int quietMilliseconds) {
    std::string bytes;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, quietMilliseconds) <= 0) break;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

void closeDescriptor(int fd) {
    if (fd >= 0) close(fd);
}

bool terminalIsCooked(int fd) {
    termios mode;
    if (tcgetattr(fd, &mode) != 0) throw std::runtime_error("tcgetattr");
    return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG);
}

// Sets the access time to the same value as the modification time.
void setModificationTime(const std::string& path, long long seconds) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path);
}

// The descriptor that the directory iteration itself holds is counted too, so compare two results
// rather than rely on one number.
int countOpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

}  // namespace torsk::testing

namespace torsk::testing {
namespace {

ResourceLimit limitOf(int resource) {
    rlimit limit;
    if (getrlimit(resource, &limit) != 0) throw std::runtime_error("getrlimit");
    auto value = [](rlim_t v) { return v == RLIM_INFINITY ? -1LL : static_cast<long long>(v); };
    return {value(limit.rlim_cur), value(limit.rlim_max)};
}

}  // namespace

ResourceLimit stackLimit() { return limitOf(RLIMIT_STACK); }
ResourceLimit descriptorLimit() { return limitOf(RLIMIT_NOFILE); }

}  // namespace torsk::testing

namespace torsk::testing {

void limitFileSize(long long bytes) {
    // Without this, a write past the limit would kill the process with SIGXFSZ; ignored, the write
    // fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

// Mapping the file without touching its bytes lets mincore report on its pages without loading
// them.
long cachedPages(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_size == 0) {
        close(fd);
        return status.st_size == 0 ? 0 : -1;
    }
    std::size_t length = static_cast<std::size_t>(status.st_size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return -1;
    long page = sysconf(_SC_PAGESIZE);
    // One byte per page, rounded up: with pages of 4096 bytes, a file of 10000 bytes needs (10000
    // + 4095) / 4096 = 3.
    std::vector<unsigned char> resident((length + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
    long count = -1;
    if (mincore(map, length, resident.data()) == 0) {
        count = 0;
        // The lowest bit of each byte tells whether the page is resident; the other bits are
        // masked off.
        for (unsigned char r : resident) count += r & 1;
    }
    munmap(map, length);
    return count;
}

// Tries it out with a small file, which is removed whatever the outcome. A failure at any step
// counts as no.
bool dropsSyncedPages(const std::string& directory) {
    std::string path = directory + "/.page-probe";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string block(65536, 'p');
    bool written = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    // The sync must come first, because the kernel does not drop pages that are still waiting to
    // be written. Length 0 means up to the end of the file.
    bool dropped = written && fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    dropped = dropped && cachedPages(path) == 0;
    unlink(path.c_str());
    return dropped;
}

}  // namespace torsk::testing

namespace torsk::testing {

// Any lstat failure, not just a missing name, gives the default result with exists false.
EntryStatus entryStatus(const std::string& path) {
    EntryStatus result;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return result;
    result.exists = true;
    result.mode = status.st_mode;
    result.device = status.st_dev;
    result.inode = status.st_ino;
    result.links = status.st_nlink;
    result.size = status.st_size;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. The cast
    // makes the product 64 bits wide.
    result.modifiedNanoseconds = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    result.deviceMajor = major(status.st_rdev);
    result.deviceMinor = minor(status.st_rdev);
    return result;
}

}  // namespace torsk::testing
