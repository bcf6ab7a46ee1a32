// The question makes the terminal raw while it waits. Every signal that ends
// the run there gives the terminal its settings back; a stop gives them back
// for as long as the process is stopped, and the continue makes the
// terminal raw again for the answer.
//
// The program runs as a shell's job would: in a process group of its own,
// the terminal's foreground, under a parent in the same session (the kernel
// does not stop a process whose group has no such parent).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

using Clock = std::chrono::steady_clock;

// The program on a pseudo-terminal, as a job in the foreground.
class TerminalJob {
public:
    TerminalJob(const std::vector<std::string>& arguments, const fs::path& cwd) {
        if (openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        int pidPipe[2];
        if (pipe(pidPipe) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> argv = {torskBinary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        leader_ = fork();
        if (leader_ < 0) throw std::runtime_error("fork");
        if (leader_ == 0) {
            // The session leader, as a shell: the terminal is its own.
            setsid();
            ioctl(terminal_, TIOCSCTTY, 0);
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                ::signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(terminal_, getpid());
                ::signal(SIGTTOU, SIG_DFL);
                for (int fd = 0; fd <= 2; ++fd) dup2(terminal_, fd);
                close(master_);
                if (chdir(cwd.c_str()) != 0) _exit(126);
                execv(pointers[0], pointers.data());
                _exit(127);
            }
            if (write(pidPipe[1], &job, sizeof job) != sizeof job) _exit(125);
            int status = 0;
            while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
            }
            // The job's end as the test reads it: its exit code, or 200
            // plus the signal that killed it.
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status));
        }
        close(pidPipe[1]);
        if (read(pidPipe[0], &job_, sizeof job_) != sizeof job_) throw std::runtime_error("no job");
        close(pidPipe[0]);
    }
    ~TerminalJob() {
        if (leader_ > 0) {
            kill(job_, SIGKILL);
            kill(job_, SIGCONT);
            waitpid(leader_, nullptr, 0);
        }
        close(master_);
        close(terminal_);
    }

    // Reads what the program shows until it holds text.
    bool waitForOutput(const std::string& text) {
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            pollfd ready{master_, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0) {
                char chunk[4096];
                ssize_t n = read(master_, chunk, sizeof chunk);
                if (n > 0) output_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return true;
    }
    // Waits until the terminal is raw (cooked false) or cooked again.
    bool waitForTerminal(bool cooked) {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (terminalIsCooked(terminal_) != cooked) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    bool cooked() { return terminalIsCooked(terminal_); }
    // Whether the job is stopped, waiting until it is (or the time is up).
    bool waitStopped() {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
            std::string line;
            std::getline(stat, line);
            std::size_t after = line.rfind(')');
            if (after != std::string::npos && after + 2 < line.size() && line[after + 2] == 'T') return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void signal(int signalNumber) { kill(job_, signalNumber); }
    void type(const std::string& keys) { writeBytes(master_, keys); }
    // The job's exit code (200 plus the signal that killed it).
    int wait() {
        auto deadline = Clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(leader_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(job_, SIGKILL);
                waitpid(leader_, &status, 0);
                break;
            }
            readAvailable(master_, 10);
        }
        leader_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    int master_ = -1;
    int terminal_ = -1;  // kept open here, so that its mode can be read after the end
    pid_t leader_ = -1;
    pid_t job_ = -1;
    std::string output_;
};

struct EndingCase {
    int signalNumber;
    const char* name;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndedAtTheQuestion : public ::testing::TestWithParam<EndingCase> {
protected:
    TempTree tree_{"torsk-terminal-signal"};
};

TEST_P(EndedAtTheQuestion, TheTerminalIsGivenBack) {
    tree_.write("d/a.txt", "a");
    TerminalJob job({"/P", "d"}, tree_.path());
    ASSERT_TRUE(job.waitForOutput(" y/N? ")) << job.output();
    ASSERT_TRUE(job.waitForTerminal(false)) << "the question did not make the terminal raw";
    job.signal(GetParam().signalNumber);
    EXPECT_EQ(job.wait(), 128 + GetParam().signalNumber) << job.output();
    EXPECT_TRUE(job.cooked()) << "the terminal was left raw";
    EXPECT_TRUE(fs::exists(tree_ / "d" / "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedAtTheQuestion,
                         ::testing::Values(EndingCase{SIGQUIT, "SIGQUIT"},
                                           EndingCase{SIGUSR1, "SIGUSR1"}, EndingCase{SIGALRM, "SIGALRM"},
                                           EndingCase{SIGXCPU, "SIGXCPU"}),
                         [](const auto& info) { return std::string(info.param.name); });

class StoppedAtTheQuestion : public ::testing::TestWithParam<EndingCase> {
protected:
    TempTree tree_{"torsk-terminal-stop"};
};

TEST_P(StoppedAtTheQuestion, TheTerminalIsGivenBackUntilTheContinue) {
    tree_.write("d/a.txt", "a");
    TerminalJob job({"/P", "d"}, tree_.path());
    ASSERT_TRUE(job.waitForOutput(" y/N? ")) << job.output();
    ASSERT_TRUE(job.waitForTerminal(false));
    job.signal(GetParam().signalNumber);
    ASSERT_TRUE(job.waitStopped()) << "the stop did not stop the job";
    EXPECT_TRUE(job.cooked()) << "stopped with the terminal raw";
    job.signal(SIGCONT);
    EXPECT_TRUE(job.waitForTerminal(false)) << "the continue did not make the terminal raw again";
    // The answer is read raw: one key, no Enter.
    job.type("y");
    EXPECT_EQ(job.wait(), 0) << job.output();
    EXPECT_FALSE(fs::exists(tree_ / "d" / "a.txt")) << job.output();
    EXPECT_TRUE(job.cooked());
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedAtTheQuestion,
                         ::testing::Values(EndingCase{SIGTSTP, "SIGTSTP"}, EndingCase{SIGTTIN, "SIGTTIN"},
                                           EndingCase{SIGTTOU, "SIGTTOU"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torsk
