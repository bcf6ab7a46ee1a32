// The built program's rules for arguments that a POSIX user types: peers'
// options (-o, -rf, --) and host paths (/home/..., /media/...) touch
// nothing; --help and --version answer with exit code 0; a file whose name
// begins with "-" is written ./-o. Each case with its exit code, standard
// output and standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

std::string dashHint(const std::string& argument, const std::string& advice) {
    return "torsk: " + argument + " is not a switch: switches begin with /, " + advice + " (a file named " +
           argument + " is written ./" + argument + ")\n";
}

std::string pathHint(const std::string& argument) {
    return "torsk: " + argument + " is not a switch: a host path is written C:" + argument + "\n";
}

TEST(HostArgumentsCli, PeersOptionsAndHostPathsTouchNothing) {
    TempTree tree("torsk-args");
    const std::string here = tree.path().string();  // a host path that exists: /tmp/...
    const std::string help = expectedHelp(torskBinary());
    const std::string version = expectedVersion();
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;
        std::string errors;
        bool needsMedia = false;
    } cases[] = {
        {{"-o", "secret.txt"}, 1, help, dashHint("-o", "use /O")},
        {{"-rf", "secret.txt"}, 1, help, dashHint("-rf", "use /RF")},
        {{"--", "-o"}, 1, help, dashHint("--", "see --help")},
        {{"--help", "secret.txt"}, 0, help, ""},
        {{"--version", "secret.txt"}, 0, version, ""},
        {{here + "/secret.txt", "keep.txt"}, 1, help, pathHint(here + "/secret.txt")},
        {{here + "/nosuch.txt", "keep.txt"}, 1, help, pathHint(here + "/nosuch.txt")},
        {{"/home", "keep.txt"}, 1, help, pathHint("/home")},
        {{"/home/nobody-has-this/secret.txt", "keep.txt"}, 1, help, pathHint("/home/nobody-has-this/secret.txt")},
        // Once read as /M with the reference "edia/usb/s.txt", which made
        // every file "missing" from it.
        {{"/media/usb/s.txt", "keep.txt"}, 1, help, pathHint("/media/usb/s.txt"), true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        if (c.needsMedia && !fs::is_directory("/media")) {
            ADD_FAILURE() << "this host has no /media: " << shown;
            continue;
        }
        writeFile(tree / "secret.txt", "secret");
        writeFile(tree / "keep.txt", "keep");
        writeFile(tree / "-o", "a file named -o");
        auto result = tree.run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << shown;
        EXPECT_EQ(result.output, c.output) << shown;
        EXPECT_EQ(result.errors, c.errors) << shown;
        EXPECT_EQ(treeOf(tree.path()), (std::set<std::string>{"-o", "keep.txt", "secret.txt"})) << shown;
        EXPECT_EQ(readFile(tree / "secret.txt"), "secret") << shown;
    }
}

TEST(HostArgumentsCli, AFileNamedLikeAnOptionIsWrittenWithItsDirectory) {
    TempTree tree("torsk-args");
    writeFile(tree / "-o", "a file named -o");
    writeFile(tree / "keep.txt", "keep");
    const long long stamp = localSeconds(2021, 6, 15, 14, 30, 20);
    setModificationTime((tree / "-o").string(), stamp);
    auto result = tree.run({"./-o"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, listingLine(dosPath(tree / "-o"), 15, stamp) + "DELETED\n1 file deleted.\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(treeOf(tree.path()), std::set<std::string>{"keep.txt"});
}

// What "$DIR" gives with DIR unset. Read as a filespec it would name the
// parent of the working directory; it is a usage error before anything is
// touched, wherever it stands. The run is made from a directory one level
// down in the tree, so that the parent it must not sweep is the tree.
TEST(HostArgumentsCli, AnEmptyArgumentTouchesNothing) {
    TempTree tree("torsk-empty");
    writeFile(tree / "other" / "here", "victim");
    fs::create_directories(tree / "empty");
    fs::create_directories(tree / "here");
    const std::set<std::string> before = treeOf(tree.path());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"/R", ""}, {"", "/R"}, {"/O", "/R", "..\\nosuch", ""}}) {
        auto result = runProcess([&] {
            std::vector<std::string> argv{torskBinary()};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return argv;
        }(), (tree / "here").string(), "", true);
        EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
        EXPECT_EQ(result.output, expectedHelp(torskBinary()));
        EXPECT_EQ(result.errors, "torsk: an empty argument is not a filespec\n");
        EXPECT_EQ(treeOf(tree.path()), before);
    }
}

}  // namespace
}  // namespace torsk
