// The arguments that a POSIX host reads differently: one that begins with
// "-" is never a filespec, one that begins with "/" and is a host
// path is refused. Each refusal comes before anything is touched, with the
// help text on standard output and one hint on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace torsk {
namespace {

using testing::runOnVolume;

std::string helpText() { return testing::expectedHelp("TORSK"); }

std::string dashHint(const std::string& argument, const std::string& advice) {
    return argument + " is not a switch: switches begin with /, " + advice + " (a file named " +
           argument + " is written ./" + argument + ")";
}

std::string pathHint(const std::string& argument) {
    return argument + " is not a switch: a host path is written C:" + argument;
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;
    std::vector<std::string> errors;
};

// Every case runs over a volume with C:\KEEP.TMP and a host that has /home,
// /media and /srv; none of them may touch a file.
TEST(HostArguments, AreRefusedOrAnsweredBeforeAnythingIsTouched) {
    const std::string version = testing::expectedVersion();
    const ArgumentCase cases[] = {
        {{"-o", "KEEP.TMP"}, 1, helpText(), {dashHint("-o", "use /O")}},
        {{"-rf", "KEEP.TMP"}, 1, helpText(), {dashHint("-rf", "use /RF")}},
        {{"-Rfi", "KEEP.TMP"}, 1, helpText(), {dashHint("-Rfi", "use /RFP")}},
        {{"-u", "KEEP.TMP"}, 1, helpText(), {dashHint("-u", "use /O")}},  // shred: overwrite, remove
        {{"--force", "KEEP.TMP"}, 1, helpText(), {dashHint("--force", "use /F")}},
        {{"--interactive=always", "KEEP.TMP"}, 1, helpText(), {dashHint("--interactive=always", "use /P")}},
        // Options that mean something else here name no switch: shred's -z
        // is a pass of zeros, not /Z; a group with such a letter neither.
        {{"-z", "KEEP.TMP"}, 1, helpText(), {dashHint("-z", "see --help")}},
        {{"-n", "KEEP.TMP"}, 1, helpText(), {dashHint("-n", "see --help")}},
        {{"-fz", "KEEP.TMP"}, 1, helpText(), {dashHint("-fz", "see --help")}},
        {{"--zero", "KEEP.TMP"}, 1, helpText(), {dashHint("--zero", "see --help")}},
        {{"-h", "KEEP.TMP"}, 1, helpText(), {dashHint("-h", "see --help")}},
        {{"--", "KEEP.TMP"}, 1, helpText(), {dashHint("--", "see --help")}},
        {{"-", "KEEP.TMP"}, 1, helpText(), {dashHint("-", "see --help")}},
        {{"-Q"}, 1, helpText(), {dashHint("-Q", "use /Q")}},
        // After the filespec it stands after, too.
        {{"KEEP.TMP", "-o"}, 1, helpText(), {dashHint("-o", "use /O")}},
        {{"--help", "KEEP.TMP"}, 0, helpText(), {}},
        {{"--version", "KEEP.TMP"}, 0, version, {}},
        {{"/O", "--version"}, 0, version, {}},
        // In the order of the command line: the first that ends the run.
        {{"/X", "-o"}, 1, helpText(), {"\"X\" in /X is not a switch letter"}},
        {{"-o", "/X"}, 1, helpText(), {dashHint("-o", "use /O")}},
        {{"--help", "/X"}, 0, helpText(), {}},
        {{"/PQ", "--help"}, 1, helpText(), {}},
        // Host paths: whether the rest of the path is there or not, its
        // first component decides.
        {{"/home/u/secret.txt", "KEEP.TMP"}, 1, helpText(), {pathHint("/home/u/secret.txt")}},
        {{"/media/usb/s.txt", "KEEP.TMP"}, 1, helpText(), {pathHint("/media/usb/s.txt")}},
        {{"/srv", "KEEP.TMP"}, 1, helpText(), {pathHint("/srv")}},  // else /S /R /V
        {{"KEEP.TMP", "/home"}, 1, helpText(), {pathHint("/home")}},
        // Not host paths: read as switches, as ever.
        {{"/nosuch/a.txt", "KEEP.TMP"}, 1, helpText(), {"\"u\" in /nosuch/a.txt is not a switch letter"}},
        {{"/SRV"}, 1, helpText(), {}},  // names are case-sensitive: /S /R /V, and no target
        {{"//home"}, 1, helpText(), {}},  // "//" holds no name: "/" then the letter h
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        MemoryVolume volume;
        volume.addFile("C:\\KEEP.TMP", "keep");
        for (const char* path : {"/home", "/media", "/srv"}) volume.addHostPath(path);
        volume.clearCalls();
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        EXPECT_EQ(result.output, c.output) << shown;
        EXPECT_EQ(result.errors, c.errors) << shown;
        EXPECT_TRUE(volume.exists("C:\\KEEP.TMP")) << shown;
        for (const auto& call : volume.calls())
            EXPECT_EQ(call.rfind("currentTime", 0), 0u) << shown << ": " << call;
    }
}

TEST(HostArguments, ANameThatBeginsWithADashIsWrittenWithItsDirectory) {
    MemoryVolume volume;
    volume.addFile("C:\\-O", "a file named -o");
    volume.addFile("C:\\KEEP.TMP", "keep");
    auto result = runOnVolume(volume, {".\\-O"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    EXPECT_FALSE(volume.exists("C:\\-O"));
    EXPECT_TRUE(volume.exists("C:\\KEEP.TMP"));
}

TEST(HostArguments, ALoneSlashSetsNothing) {
    MemoryVolume volume;
    volume.addFile("C:\\A.TMP", "a");
    volume.addHostPath("/");
    auto result = runOnVolume(volume, {"/", "A.TMP"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    EXPECT_FALSE(volume.exists("C:\\A.TMP"));
}

std::string rootHint(const std::string& argument) {
    return argument + ": a sweep of the root directory with /R or /S is refused (--no-preserve-root lets it go on)";
}

// A sweep with /R or /S that starts at the host's root, however it was
// typed or reached, is refused before any filespec is swept; the volume's
// drive C: stands for the host. A pattern in the root without them, or a
// user who says --no-preserve-root, goes on.
TEST(HostArguments, ARecursiveSweepOfTheRootIsRefusedBeforeAnything) {
    struct RootCase {
        std::vector<std::string> arguments;
        std::string refused;  // the argument named, "" when the run goes on
        bool keepLeft;        // C:\KEEP.TMP is there after the run
    };
    const RootCase cases[] = {
        {{"/R", "/Z", "C:\\"}, "C:\\", true},
        {{"/S", "\\"}, "\\", true},
        {{"/S", "C:/"}, "C:/", true},
        {{"/R", "WORK\\..\\"}, "WORK\\..\\", true},
        {{"/S", "C:\\*.TMP"}, "C:\\*.TMP", true},
        {{"/R", "C:"}, "C:", true},  // the current directory of C:, the root here
        // Every target is looked at before the first is swept.
        {{"/S", "WORK", "\\"}, "\\", true},
        // Not refused: a pattern in the root without /R or /S, a
        // subdirectory, and a user who means it.
        {{"C:\\*.TMP"}, "", false},
        {{"/R", "WORK"}, "", true},
        {{"/S", "--no-preserve-root", "\\*.TMP"}, "", false},
        {{"/S", "\\*.TMP", "--no-preserve-root"}, "", false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        MemoryVolume volume;
        volume.addFile("C:\\KEEP.TMP", "keep");
        volume.addFile("C:\\WORK\\A.TMP", "a");
        volume.clearCalls();
        auto result = runOnVolume(volume, c.arguments);
        EXPECT_EQ(volume.exists("C:\\KEEP.TMP"), c.keepLeft) << shown;
        if (c.refused.empty()) {
            EXPECT_EQ(result.exitCode, 0) << shown;
            EXPECT_EQ(result.errors, std::vector<std::string>{}) << shown;
            continue;
        }
        EXPECT_EQ(result.exitCode, 1) << shown;
        EXPECT_EQ(result.output, helpText()) << shown;
        EXPECT_EQ(result.errors, std::vector<std::string>{rootHint(c.refused)}) << shown;
        EXPECT_TRUE(volume.exists("C:\\WORK\\A.TMP")) << shown;
        for (const auto& call : volume.calls()) EXPECT_EQ(call.rfind("beginWalk", 0), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace torsk
