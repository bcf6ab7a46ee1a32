// The console of the host layer: the buffered output, names on a terminal,
// keys from a pipe and from a terminal, and the end of the program.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_console.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_progress.h"
#include "platform/host/host_terminal_text.h"
#include "platform/host/host_services.h"
#include "sweep/listing.h"
#include "support/host_testing.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::closeDescriptor;
using testing::readAvailable;
using testing::writeBytes;

TEST(HostConsole, ScrubShowsEveryControlCharacterAsAQuestionMark) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"bell\a", "bell?"},
        {std::string("nul\0x", 5), "nul?x"},
        {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
        {"tab\tnewline\ncr\r", "tab?newline?cr?"},
        {"del\x7f", "del?"},
        {"\xc2\x9b" "31m", "?31m"},        // CSI as UTF-8 U+009B
        {"\xc2\x80\xc2\x9f", "??"},        // the ends of the C1 range
        {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac"},  // é, NBSP, €
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // a character of four bytes
        {"\xc2", "\xc2"},                  // a lone lead byte at the end
        {"\xc2" "A", "\xc2" "A"},
        // A raw C1 byte, part of no character: 0x9B is CSI on an 8-bit
        // terminal. Other bytes that are no UTF-8 (Latin-1 text) pass.
        {"\x9b" "31m", "?31m"},
        {"a\x80\x9f\xa0\xff", "a??\xa0\xff"},
        {"caf\xe9", "caf\xe9"},
        // Invalid sequences do not hide a C1 byte inside them: an overlong
        // form, a lead byte whose sequence breaks off, a surrogate.
        {"\xc0\x9b", "\xc0?"},
        {"\xe0\x80\x9b", "\xe0??"},
        {"\xe2\x80", "\xe2?"},
        {"\xed\xa0\x80", "\xed\xa0?"},
        // The bidirectional controls, which make a name read as another
        // ("\u202Etxt.exe" shows as "exe.txt"), and their neighbours, which
        // pass.
        {"\xe2\x80\xaetxt.exe", "?txt.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "?????"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::scrubControlCharacters(c.name), c.shown) << c.shown;
}

TEST(HostConsole, OutputIsBufferedUntilFlushed) {
    auto pipe = testing::makePipe();
    {
        auto dos = makeHostServices(0, pipe.second);
        dos->print("held ");
        dos->printName("n\x1bme");
        EXPECT_EQ(readAvailable(pipe.first, 50), "");
        dos->flushOutput();
        // Not a terminal: names pass unchanged.
        EXPECT_EQ(readAvailable(pipe.first), "held n\x1bme");

        // More than the buffer holds goes out whole and in order.
        std::string large(200000, 'x');
        large.back() = 'y';
        std::string got;
        std::thread reader([&] { got = readAvailable(pipe.first, 500); });
        dos->print("a");
        dos->print(large);
        dos->print("b");
        dos->flushOutput();
        reader.join();
        EXPECT_EQ(got, "a" + large + "b");
        dos->print("at the end");
    }
    // The layer flushes when it goes.
    EXPECT_EQ(readAvailable(pipe.first), "at the end");
    closeDescriptor(pipe.first);
    closeDescriptor(pipe.second);
}

// The listing's name column is padded by what the console showed: on a
// terminal a control character of three bytes shows as one "?", and the
// fields still begin in column 30; to a pipe the name goes out as stored.
TEST(HostConsole, TheNameColumnIsPaddedByWhatWasShown) {
    const std::string name = "C:\\T\\a\xe2\x80\xae" "b";  // 10 bytes, U+202E among them
    auto terminal = testing::openPseudoTerminal();
    {
        auto dos = makeHostServices(terminal.second, terminal.second);
        nameColumn(*dos, name.c_str());
        dos->print("|\n");
        dos->flushOutput();
    }
    EXPECT_EQ(readAvailable(terminal.first), "C:\\T\\a?b" + std::string(29 - 8, ' ') + "|\r\n");
    closeDescriptor(terminal.first);
    closeDescriptor(terminal.second);

    auto pipe = testing::makePipe();
    {
        auto dos = makeHostServices(0, pipe.second);
        nameColumn(*dos, name.c_str());
        dos->print("|");
    }
    EXPECT_EQ(readAvailable(pipe.first), name + std::string(29 - 10, ' ') + "|");
    closeDescriptor(pipe.first);
    closeDescriptor(pipe.second);
}

TEST(HostConsole, NamesOnATerminalAreScrubbed) {
    auto terminal = testing::openPseudoTerminal();
    auto dos = makeHostServices(terminal.second, terminal.second);
    dos->print("[");
    dos->printName("evil\x1b]0;x\x07\xc2\x9bname\x9b\xe2\x80\xae");
    dos->print("]\n");
    dos->flushOutput();
    // The terminal turns "\n" into "\r\n".
    EXPECT_EQ(readAvailable(terminal.first), "[evil?]0;x??name??]\r\n");

    // On a terminal each finished line shows at once; an unfinished one
    // waits for the flush.
    dos->print("listed ");
    EXPECT_EQ(readAvailable(terminal.first, 50), "");
    dos->print("DELETED\n");
    EXPECT_EQ(readAvailable(terminal.first), "listed DELETED\r\n");
    closeDescriptor(terminal.first);
    closeDescriptor(terminal.second);
}

TEST(HostConsole, KeysFromAPipeEndInEscape) {
    auto pipe = testing::makePipe();
    auto output = testing::makePipe();
    auto dos = makeHostServices(pipe.first, output.second);
    writeBytes(pipe.second, std::string("yN\x03\0", 4));
    closeDescriptor(pipe.second);
    dos->print("question? ");
    EXPECT_EQ(dos->readKey(), 'y');
    // The question was on its way before the key was read.
    EXPECT_EQ(readAvailable(output.first), "question? ");
    EXPECT_EQ(dos->readKey(), 'N');
    EXPECT_EQ(dos->readKey(), 3);
    EXPECT_EQ(dos->readKey(), 0);
    EXPECT_EQ(dos->readKey(), 27);
    EXPECT_EQ(dos->readKey(), 27);
    closeDescriptor(pipe.first);
    closeDescriptor(output.first);
    closeDescriptor(output.second);
}

TEST(HostConsole, KeysFromATerminalAreRawOneAtATime) {
    auto terminal = testing::openPseudoTerminal();
    auto dos = makeHostServices(terminal.second, terminal.second);
    ASSERT_TRUE(testing::terminalIsCooked(terminal.second));

    struct Case {
        std::string typed;
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"y", {'y'}},
        {"\x03", {3}},            // Ctrl-C is a key, not a signal
        {"\r", {13}},             // Enter as on DOS
        {"\x1b", {27}},           // a lone Esc
        {"\x1b[A", {0, 72}},      // up
        {"\x1b[B", {0, 80}},      // down
        {"\x1b[D", {0, 75}},      // left
        {"\x1bOC", {0, 77}},      // right, in the application form
        {"\x1bOP", {0, 59}},      // F1
        {"\x1b[15~", {0, 63}},    // F5
        {"\x1b[1;5A", {0, 72}},   // Ctrl-up
        {"\x1b[3~", {0, 83}},     // delete
        {"\x1b[99~", {0, host::kScanUnknown}},
        {"\x1bx", {0, host::kScanUnknown}},  // Alt-x
        {"\x1b\x1b", {27, 27}},   // Esc twice
        {"\x1b[Ay", {0, 72, 'y'}},  // the sequence, and nothing more, is one key
    };
    // Each key is typed as a person would, once the terminal waits for it
    // in raw mode.
    std::atomic<std::size_t> answered{0};
    std::thread typist([&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            for (int wait = 0; wait < 5000 && testing::terminalIsCooked(terminal.second); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            writeBytes(terminal.first, cases[i].typed);
            for (int wait = 0; wait < 5000 && answered.load() <= i; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (const auto& c : cases) {
        for (int code : c.codes) EXPECT_EQ(dos->readKey(), code) << "typed " << c.typed.substr(1);
        EXPECT_TRUE(testing::terminalIsCooked(terminal.second)) << "not restored after " << c.typed.substr(1);
        ++answered;
    }
    typist.join();
    // Nothing was echoed.
    EXPECT_EQ(readAvailable(terminal.first, 50), "");
    closeDescriptor(terminal.first);
    closeDescriptor(terminal.second);
}

TEST(HostConsole, AQuestionShowsOnlyOnceTheTerminalIsRaw) {
    // Whoever answers the moment the question shows must not have the key
    // echoed next to it, nor a Ctrl-C taken as a signal.
    auto terminal = testing::openPseudoTerminal();
    auto dos = makeHostServices(terminal.second, terminal.second);
    bool cookedWhenShown = true;
    std::string shown;
    std::thread typist([&] {
        for (int wait = 0; wait < 500 && shown.find("y/N? ") == std::string::npos; ++wait)
            shown += readAvailable(terminal.first, 10);
        cookedWhenShown = testing::terminalIsCooked(terminal.second);
        writeBytes(terminal.first, "\x03");
    });
    dos->print("C:\\TEMP\\A.TMP y/N? ");
    EXPECT_EQ(dos->readKey(), 3);
    typist.join();
    EXPECT_EQ(shown, "C:\\TEMP\\A.TMP y/N? ");
    EXPECT_FALSE(cookedWhenShown);
    EXPECT_EQ(readAvailable(terminal.first, 50), "");
    closeDescriptor(terminal.first);
    closeDescriptor(terminal.second);
}

TEST(HostConsole, AClosedReaderDoesNotEndTheRun) {
    auto pipe = testing::makePipe();
    auto dos = makeHostServices(0, pipe.second);
    closeDescriptor(pipe.first);
    dos->print("nobody reads this");
    dos->flushOutput();
    dos->print("nor this");
    dos->flushOutput();
    SUCCEED();  // still running: SIGPIPE did not end the process
    closeDescriptor(pipe.second);
}

TEST(HostConsole, ProgressTextNamesPassStepPercentRateAndTimeLeft) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    OverwriteProgress at{"C:\\X", 0, 4, OverwriteStep::complement, 37 * kMiB, 100 * kMiB};
    // Done: one step of 100 MiB and 37 MiB of the second, of 4 x 3 steps;
    // 1063 MiB left at 10 MiB/s.
    EXPECT_EQ(host::progressText(at, 10.0 * kMiB), "pass 1 of 4, complement, 37%, 10.0 MiB/s, 1:46 left");
    EXPECT_EQ(host::progressText(at, 0), "pass 1 of 4, complement, 37%");  // no rate yet
    at = {"C:\\X", 3, 4, OverwriteStep::verify, 5000, 10000};
    EXPECT_EQ(host::progressText(at, 1000), "pass 4 of 4, verify, 50%, 1000 B/s, 0:05 left");
    at = {"C:\\X", 0, 1, OverwriteStep::keystream, 0, 3600 * kMiB};
    EXPECT_EQ(host::progressText(at, 1.0 * kMiB), "pass 1 of 1, keystream, 0%, 1.0 MiB/s, 3:00:00 left");
    at = {"C:\\X", 0, 1, OverwriteStep::keystream, 0, 0};
    EXPECT_EQ(host::progressText(at, 1.0 * kMiB), "pass 1 of 1, keystream, 100%, 1.0 MiB/s, 0:00 left");
}

// A console whose clock the test sets, in milliseconds.
struct ClockedConsole {
    std::int64_t now = 0;
    host::HostConsole console;
    ClockedConsole(int input, int output, int error) : console(input, output, error) {
        console.setClock([this] { return now * 1000000; });
    }
};

OverwriteProgress progressOf(OverwriteStep step, std::uint64_t done) {
    return {"C:\\W\\BIG.BIN", 0, 1, step, done, 1000000};
}

TEST(HostConsole, ProgressOnATerminalOfItsOwnShowsOnTheCurrentLineWithTheName) {
    auto output = testing::makePipe();
    auto terminal = testing::openPseudoTerminal();
    ClockedConsole c(0, output.second, terminal.second);
    c.console.print("C:\\W\\BIG.BIN   1000000 ...    A ");
    // The first call of the file sends the listing line on its way, and
    // draws nothing yet.
    c.console.showProgress(progressOf(OverwriteStep::keystream, 0));
    EXPECT_EQ(readAvailable(output.first), "C:\\W\\BIG.BIN   1000000 ...    A ");
    c.now = 200;
    c.console.showProgress(progressOf(OverwriteStep::keystream, 100000));
    EXPECT_EQ(readAvailable(terminal.first, 50), "");
    // A quarter of a second in: the line, with the name (the listing is
    // not on this terminal).
    c.now = 250;
    c.console.showProgress(progressOf(OverwriteStep::keystream, 250000));
    EXPECT_EQ(readAvailable(terminal.first),
              "\rC:\\W\\BIG.BIN: pass 1 of 1, keystream, 25%, 976.6 KiB/s, 0:03 left\033[K");
    // Not redrawn before another quarter of a second, however many blocks.
    c.now = 499;
    for (int block = 0; block < 100; ++block) c.console.showProgress(progressOf(OverwriteStep::keystream, 400000));
    EXPECT_EQ(readAvailable(terminal.first, 50), "");
    c.now = 500;
    c.console.showProgress(progressOf(OverwriteStep::complement, 0));
    EXPECT_EQ(readAvailable(terminal.first),
              "\rC:\\W\\BIG.BIN: pass 1 of 1, complement, 0%, 1.9 MiB/s, 0:01 left\033[K");
    // Done: erased, and nothing of it goes to the output.
    c.console.endProgress();
    EXPECT_EQ(readAvailable(terminal.first), "\r\033[K");
    c.console.print("DELETED\n");
    c.console.flush();
    EXPECT_EQ(readAvailable(output.first), "DELETED\n");
    for (int fd : {output.first, output.second, terminal.first, terminal.second}) closeDescriptor(fd);
}

TEST(HostConsole, ProgressSharingTheTerminalDrawsBelowTheUnfinishedListingLine) {
    auto terminal = testing::openPseudoTerminal();
    ClockedConsole c(terminal.second, terminal.second, terminal.second);
    c.console.print("C:\\W\\BIG.BIN ...    A ");
    c.console.showProgress(progressOf(OverwriteStep::keystream, 0));
    EXPECT_EQ(readAvailable(terminal.first), "C:\\W\\BIG.BIN ...    A ");
    c.now = 300;
    c.console.showProgress(progressOf(OverwriteStep::keystream, 300000));
    // Room for a line below (index down, back up), then the line drawn
    // there between a save and a restore of the cursor: the listing keeps
    // its row and the cursor its column.
    const std::string line = "pass 1 of 1, keystream, 30%, 976.6 KiB/s, 0:03 left";
    EXPECT_EQ(readAvailable(terminal.first), "\033D\033M\0337\033D\r" + line + "\033[K\0338");
    // Output while the line shows: the line goes first.
    c.console.print("\nOVERWRITE FAILED!\n");
    EXPECT_EQ(readAvailable(terminal.first), "\0337\033D\r\033[K\0338\r\nOVERWRITE FAILED!\r\n");
    // Now the output stands at the start of a line: drawn on it.
    c.now = 600;
    c.console.showProgress(progressOf(OverwriteStep::verify, 600000));
    EXPECT_EQ(readAvailable(terminal.first).rfind("\rpass 1 of 1, verify, 60%", 0), 0u);
    c.console.endProgress();
    EXPECT_EQ(readAvailable(terminal.first), "\r\033[K");
    c.console.endProgress();  // once erased, nothing more
    EXPECT_EQ(readAvailable(terminal.first, 50), "");
    closeDescriptor(terminal.first);
    closeDescriptor(terminal.second);
}

TEST(HostConsole, ProgressIsClippedToTheTerminalWidth) {
    auto output = testing::makePipe();
    auto terminal = testing::openPseudoTerminal();
    winsize size{};
    size.ws_col = 30;
    size.ws_row = 24;
    ASSERT_EQ(ioctl(terminal.second, TIOCSWINSZ, &size), 0);
    ClockedConsole c(0, output.second, terminal.second);
    OverwriteProgress at{"C:\\W\\\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.BIN", 0, 1,
                         OverwriteStep::keystream, 0, 1000};
    c.console.showProgress(at);
    c.now = 300;
    c.console.showProgress(at);
    // 29 characters (the 30th column would wrap), cut between characters.
    EXPECT_EQ(readAvailable(terminal.first),
              "\rC:\\W\\\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.BIN: pass 1 of \033[K");
    for (int fd : {output.first, output.second, terminal.first, terminal.second}) closeDescriptor(fd);
}

TEST(HostConsole, NoProgressWhenStandardErrorIsNoTerminal) {
    auto output = testing::makePipe();
    auto errors = testing::makePipe();
    ClockedConsole c(0, output.second, errors.second);
    c.console.print("listing ");
    for (int block = 0; block <= 100; ++block) {
        c.now = block * 100;
        c.console.showProgress(progressOf(OverwriteStep::keystream, static_cast<std::uint64_t>(block) * 10000));
    }
    c.console.endProgress();
    EXPECT_EQ(readAvailable(errors.first, 50), "");
    // The listing still went out at the start of the overwrite.
    EXPECT_EQ(readAvailable(output.first), "listing ");
    for (int fd : {output.first, output.second, errors.first, errors.second}) closeDescriptor(fd);
}

TEST(HostConsole, AnErrorLineFollowsWhatWasPrinted) {
    auto output = testing::makePipe();
    auto errors = testing::makePipe();
    host::HostConsole console(0, output.second, errors.second);
    console.print("C:\\A.TMP ... skipped\n");
    console.printError("C:\\A.TMP\x1b[2J: not deleted: Permission denied");
    // The output went first; to a pipe the line goes as it is.
    EXPECT_EQ(readAvailable(output.first), "C:\\A.TMP ... skipped\n");
    EXPECT_EQ(readAvailable(errors.first), "torsk: C:\\A.TMP\x1b[2J: not deleted: Permission denied\n");
    for (int fd : {output.first, output.second, errors.first, errors.second}) closeDescriptor(fd);

    // On a terminal that the output shares, an unfinished line is ended on
    // the screen first, and the line is scrubbed.
    auto terminal = testing::openPseudoTerminal();
    host::HostConsole shared(terminal.second, terminal.second, terminal.second);
    shared.print("C:\\BIG.BIN ... A ");
    shared.printError("interrupted\x9b");
    EXPECT_EQ(readAvailable(terminal.first), "C:\\BIG.BIN ... A \r\ntorsk: interrupted?\r\n");
    closeDescriptor(terminal.first);
    closeDescriptor(terminal.second);
}

volatile std::sig_atomic_t watchedSignal = 0;
extern "C" void noteWatchedSignal(int) { watchedSignal = 1; }

TEST(HostConsole, AKeyReadGivesUpOnlyForAWatchedSignal) {
    if (const char* reason = testing::threadSignalsLost()) GTEST_SKIP() << reason;
    struct sigaction action{}, saved{};
    action.sa_handler = noteWatchedSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the read comes back with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    auto keys = testing::makePipe();
    auto output = testing::makePipe();
    host::HostConsole console(keys.first, output.second, output.second);
    volatile std::sig_atomic_t stop = 0;
    console.watchInterruptions(&stop);
    pthread_t reader = pthread_self();

    // A signal while the flag is clear: the read goes on and gets the key.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        writeBytes(keys.second, "y");
    });
    EXPECT_EQ(console.readKey(), 'y');
    other.join();
    EXPECT_EQ(watchedSignal, 1);

    // With the flag set by then, the read gives up.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = 1;
        pthread_kill(reader, SIGUSR1);
    });
    EXPECT_EQ(console.readKey(), host::kKeyInterrupted);
    stopper.join();
    sigaction(SIGUSR1, &saved, nullptr);
    for (int fd : {keys.first, keys.second, output.first, output.second}) closeDescriptor(fd);
}

// The signal came and was handled just before the read began: nothing is
// left to interrupt the read, and still the run must not wait on it.
TEST(HostConsole, AKeyReadGivesUpForAWatchedSignalThatCameBeforeIt) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        auto keys = terminal ? testing::openPseudoTerminal() : testing::makePipe();
        int input = terminal ? keys.second : keys.first;
        int typist = terminal ? keys.first : keys.second;
        auto output = testing::makePipe();
        host::HostConsole console(input, output.second, output.second);
        volatile std::sig_atomic_t stop = SIGTERM;
        console.watchInterruptions(&stop);
        std::atomic<int> key{-100};
        std::thread reader([&] { key = console.readKey(); });
        for (int waited = 0; key == -100 && waited < 2000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(key, host::kKeyInterrupted) << "the read waited for a key";
        if (key == -100) writeBytes(typist, "n");  // lets a waiting read end
        reader.join();
        for (int fd : {keys.first, keys.second, output.first, output.second}) closeDescriptor(fd);
    }
}

TEST(HostConsoleDeathTest, EndProgramFlushesAndExitsWithTheCode) {
    ::testing::GTEST_FLAG(death_test_style) = "fast";
    auto pipe = testing::makePipe();
    EXPECT_EXIT(
        {
            auto dos = makeHostServices(0, pipe.second);
            dos->print("last words");
            dos->endProgram(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(readAvailable(pipe.first), "last words");
    closeDescriptor(pipe.first);
    closeDescriptor(pipe.second);
}

}  // namespace
}  // namespace torsk
