// The walk's opens by bare name below a directory descriptor: nothing above
// the directory, no link, and (when asked) nothing on another mount, a bind
// mount from the same file system included. The same table holds with
// openat2 and without it (the oldkernel label runs it with openat2 refused,
// where the opens go one component at a time).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host/host_walk.h"
#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/system_tools.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;

TEST(OpenBeneath, StaysBelowItsDirectoryFollowsNoLinkAndKeepsToItsMount) {
    testing::TempTree temp("torsk-beneath");
    fs::path dir = temp / "dir";
    testing::writeFile(dir / "f", "inside");
    testing::writeFile(dir / "sub" / "g", "deeper");
    testing::writeFile(temp / "outside" / "secret", "outside");
    fs::create_symlink("f", dir / "l");
    fs::create_symlink("sub", dir / "lsub");
    fs::create_symlink("../outside", dir / "up");

    // Bind mounts from the same file system: the same device number as the
    // directory, another mount all the same.
    std::unique_ptr<testing::Mount> boundDirectory, boundFile;
    bool mounts = false;
    if (testing::runningAsRoot() && testing::emulatorName() == nullptr) {
        fs::create_directory(dir / "bound");
        testing::writeFile(dir / "bf", "a file bound over this one");
        boundDirectory = std::make_unique<testing::Mount>(std::vector<std::string>{"--bind", (temp / "outside").string()},
                                                          dir / "bound");
        boundFile = std::make_unique<testing::Mount>(
            std::vector<std::string>{"--bind", (temp / "outside" / "secret").string()}, dir / "bf");
        mounts = boundDirectory->mounted() && boundFile->mounted();
    }

    int directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0) << std::strerror(errno);
    constexpr int kFile = O_RDONLY | O_NOCTTY | O_CLOEXEC;
    constexpr int kDirectory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    struct Case {
        const char* name;
        int flags;
        bool sameFileSystem;
        bool opens;
        bool needsMounts;
    };
    const Case cases[] = {
        {"f", kFile, true, true, false},
        {"sub", kDirectory, true, true, false},
        {"sub/g", kFile, true, true, false},
        {"l", kFile, true, false, false},          // a link, even as the last component
        {"lsub/g", kFile, true, false, false},     // a link on the way
        {"up/secret", kFile, true, false, false},  // a link that leads out
        {"../outside/secret", kFile, true, false, false},
        {"sub/../../outside/secret", kFile, true, false, false},
        {"/etc/passwd", kFile, true, false, false},
        {"bound", kDirectory, true, false, true},  // another mount, the same device
        {"bound/secret", kFile, true, false, true},
        {"bf", kFile, true, false, true},
        {"bound", kDirectory, false, true, true},  // allowed to cross
        {"bf", kFile, false, true, true},
    };
    int ran = 0;
    for (const Case& c : cases) {
        if (c.needsMounts && !mounts) continue;
        SCOPED_TRACE(std::string(c.name) + (c.sameFileSystem ? ", on its own mount" : ", across mounts"));
        errno = 0;
        int opened = host::openBeneath(directory, c.name, c.flags, c.sameFileSystem);
        int cause = errno;
        if (opened >= 0) close(opened);
        EXPECT_EQ(opened >= 0, c.opens) << std::strerror(cause);
        ++ran;
    }
    close(directory);
    EXPECT_EQ(testing::readFile(temp / "outside" / "secret"), "outside");
    if (!mounts) GTEST_SKIP() << "ran " << ran << " cases; the bind mounts need root and a real kernel";
}

}  // namespace
}  // namespace torsk
