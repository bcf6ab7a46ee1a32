// SIGINT, SIGTERM and SIGHUP stop the run at the next call of the host
// layer: what was printed goes out, the file whose overwrite was under way
// is named on standard error, and the program ends with 128 plus the
// signal. At a question SIGINT is the answer Ctrl-C. Each case runs in a
// child process of its own (a death test), where the handlers are caught.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/host/host_services.h"
#include "support/host_testing.h"
#include "support/test_support.h"

namespace torsk {
namespace {

using testing::closeDescriptor;
using testing::readAvailable;

class HostSignalsDeathTest : public ::testing::Test {
protected:
    void SetUp() override { ::testing::GTEST_FLAG(death_test_style) = "fast"; }
    void TearDown() override {
        for (int fd : {output_.first, output_.second, keys_.first, keys_.second}) closeDescriptor(fd);
    }
    testing::DescriptorPair output_ = testing::makePipe();
    testing::DescriptorPair keys_ = testing::makePipe();
};

TEST_F(HostSignalsDeathTest, ASignalStopsTheRunAtTheNextCallWithWhatWasPrinted) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                catchStopSignals();
                auto dos = makeHostServices(keys_.first, output_.second);
                dos->print("C:\\A.TMP ... DELETED\n");
                std::raise(signalNumber);
                dos->print("C:\\B.TMP ... DELETED\n");  // printing is no point to stop at
                FindRecord record;
                dos->findFirst("C:\\*.NONE", kAttrArchive, record);
                std::exit(0);
            },
            ::testing::ExitedWithCode(128 + signalNumber), "^$")  // nothing was being overwritten
            << signalNumber;
        EXPECT_EQ(readAvailable(output_.first), "C:\\A.TMP ... DELETED\nC:\\B.TMP ... DELETED\n") << signalNumber;
    }
}

TEST_F(HostSignalsDeathTest, AnInterruptedOverwriteIsNamedWithItsPassAndStep) {
    EXPECT_EXIT(
        {
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            dos->print("C:\\W\\BIG.BIN   2147483648 ...    A ");
            dos->overwriteProgress({"C:\\W\\BIG.BIN", 1, 4, OverwriteStep::complement, 0, 2147483648});
            std::raise(SIGINT);
            dos->overwriteProgress({"C:\\W\\BIG.BIN", 1, 4, OverwriteStep::complement, 8192, 2147483648});
            std::exit(0);
        },
        ::testing::ExitedWithCode(130),
        "^torsk: interrupted by SIGINT while overwriting C:\\\\W\\\\BIG\\.BIN \\(pass 2 of 4, complement\\): "
        "its name and part of its contents may remain\n$");
    EXPECT_EQ(readAvailable(output_.first), "C:\\W\\BIG.BIN   2147483648 ...    A ");

    // Once the file's overwrite has ended, nothing is said of it.
    EXPECT_EXIT(
        {
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            dos->overwriteProgress({"C:\\W\\BIG.BIN", 0, 1, OverwriteStep::verify, 0, 100});
            dos->overwriteEnded();
            std::raise(SIGTERM);
            FindRecord record;
            dos->findFirst("C:\\*.NONE", kAttrArchive, record);
            std::exit(0);
        },
        ::testing::ExitedWithCode(143), "^$");
}

TEST_F(HostSignalsDeathTest, AtAQuestionSigintIsTheAnswerCtrlCAndTheOthersStop) {
    if (const char* reason = testing::threadSignalsLost()) GTEST_SKIP() << reason;
    EXPECT_EXIT(
        {
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            std::thread signaller([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                kill(getpid(), SIGINT);
            });
            int key = dos->readKey();
            signaller.join();
            std::exit(key == 3 ? 42 : 1);
        },
        ::testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            std::thread signaller([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                kill(getpid(), SIGHUP);
            });
            dos->readKey();
            std::exit(1);
        },
        ::testing::ExitedWithCode(129), "");
    // A SIGINT that came before the question stops the run.
    EXPECT_EXIT(
        {
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            std::raise(SIGINT);
            dos->readKey();
            std::exit(1);
        },
        ::testing::ExitedWithCode(130), "");
}

TEST_F(HostSignalsDeathTest, OnlyTheProgramsThreadStopsTheRun) {
    EXPECT_EXIT(
        {
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            // The kernel hands the signal to another thread, while the
            // program's thread waits for a key: it is passed on.
            std::thread other([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::raise(SIGTERM);  // to this thread
                // Should the key read still wait, the case has failed.
                std::this_thread::sleep_for(std::chrono::seconds(2));
                std::_Exit(1);
            });
            other.detach();
            dos->readKey();
            std::exit(1);
        },
        ::testing::ExitedWithCode(143), "");
    EXPECT_EXIT(
        {
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            std::raise(SIGTERM);
            // Another thread's calls go on; the program's thread stops at
            // its next call.
            std::thread other([&] {
                FindRecord record;
                dos->findFirst("C:\\*.NONE", kAttrArchive, record);
                dos->print("the other thread went on\n");
            });
            other.join();
            FindRecord record;
            dos->findFirst("C:\\*.NONE", kAttrArchive, record);
            std::exit(1);
        },
        ::testing::ExitedWithCode(143), "");
    EXPECT_EQ(readAvailable(output_.first), "the other thread went on\n");
}

TEST_F(HostSignalsDeathTest, ASignalIgnoredAtTheStartStaysIgnored) {
    EXPECT_EXIT(
        {
            std::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
            catchStopSignals();
            auto dos = makeHostServices(keys_.first, output_.second);
            std::raise(SIGHUP);
            FindRecord record;
            dos->findFirst("C:\\*.NONE", kAttrArchive, record);
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace torsk
