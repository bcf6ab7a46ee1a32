// The console of the host layer: the buffered output, names on a terminal,
// keys from a pipe and from a terminal, and the end of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_console.h"
#include "platform/host/host_services.h"
#include "support/host_testing.h"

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
