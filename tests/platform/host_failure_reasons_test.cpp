// The reasons that the host gives on standard error for a file that was not
// overwritten or not deleted: the errno of the call that failed first for
// that very file, whatever the order in which the engine reports its
// progress, and the name that a file was left under.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/host_services.h"
#include "support/host_tree.h"
#include "support/host_testing.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::readAvailable;

struct Reasons {
    testing::TempTree dir{"torsk-reasons"};
    testing::DescriptorPair output = testing::makePipe();
    testing::DescriptorPair errors = testing::makePipe();
    std::unique_ptr<DosServices> dos = makeHostServices(0, output.second, errors.second);

    ~Reasons() {
        dos.reset();
        for (int fd : {output.first, output.second, errors.first, errors.second}) testing::closeDescriptor(fd);
    }
    std::string dosPath(const std::string& name) const { return dir.dos(name); }
    std::string reported() { return readAvailable(errors.first, 50); }
};

const std::string kNotOverwritten = ": overwrite failed, its contents may remain on the disk: ";

TEST(HostFailureReasons, AnOverwriteFailureTellsTheFirstFailedCallOfThatFile) {
    Reasons r;
    std::string missing = r.dosPath("missing.dat");
    // The failed open comes before the file's first progress call.
    EXPECT_LT(r.dos->openReadWrite(missing.c_str()), 0);
    r.dos->overwriteProgress({missing.c_str(), 0, 1, OverwriteStep::keystream, 0, 100});
    EXPECT_LT(r.dos->openReadWrite(missing.c_str()), 0);
    r.dos->overwriteEnded();
    r.dos->reportFailure(missing.c_str(), FileFailure::notOverwritten);
    EXPECT_EQ(r.reported(), "torsk: " + missing + kNotOverwritten + std::strerror(ENOENT) + "\n");

    // A file whose calls all went through but whose read-back did not
    // match: no failure of another file is lent to it.
    std::string other = r.dosPath("other.dat");
    r.dir.write("other.dat", "other");
    EXPECT_LT(r.dos->openReadWrite(missing.c_str()), 0);
    r.dos->overwriteProgress({other.c_str(), 0, 1, OverwriteStep::keystream, 0, 100});
    int handle = r.dos->openReadWrite(other.c_str());
    ASSERT_GE(handle, 0);
    r.dos->closeFile(handle);
    r.dos->overwriteEnded();
    r.dos->reportFailure(other.c_str(), FileFailure::notOverwritten);
    EXPECT_EQ(r.reported(), "torsk: " + other + kNotOverwritten + "the read-back differs from what was written\n");
}

TEST(HostFailureReasons, AFileThatCannotBeOpenedForItsContentsSaysWhy) {
    Reasons r;
    r.dir.write("one.dat", "shared");
    fs::create_hard_link(r.dir.path() / "one.dat", r.dir.path() / "two.dat");
    std::string one = r.dosPath("one.dat");
    r.dos->overwriteProgress({one.c_str(), 0, 1, OverwriteStep::keystream, 0, 6});
    EXPECT_LT(r.dos->openReadWrite(one.c_str()), 0);
    r.dos->overwriteEnded();
    r.dos->reportFailure(one.c_str(), FileFailure::notOverwritten);
    EXPECT_EQ(r.reported(), "torsk: " + one + kNotOverwritten + "not a regular file with a single link\n");
}

TEST(HostFailureReasons, ADeletionFailureNamesWhereTheFileWasLeft) {
    Reasons r;
    std::string gone = r.dosPath("nosuch/secret.dat");
    EXPECT_NE(r.dos->deleteFile(gone.c_str()), 0);
    r.dos->reportFailure(gone.c_str(), FileFailure::notDeleted);
    EXPECT_EQ(r.reported(), "torsk: " + gone + ": not deleted: " + std::strerror(ENOENT) + "\n");

    // After its name was scrubbed, the file stays under the scrub name.
    std::string original = r.dosPath("nosuch/other.dat");
    std::string scrubbed = r.dosPath("nosuch/x");
    EXPECT_NE(r.dos->deleteFile(scrubbed.c_str()), 0);
    r.dos->reportFailure(original.c_str(), FileFailure::notDeleted);
    EXPECT_EQ(r.reported(),
              "torsk: " + original + ": not deleted, left as " + scrubbed + ": " + std::strerror(ENOENT) + "\n");
}

}  // namespace
}  // namespace torsk
