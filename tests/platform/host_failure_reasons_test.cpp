// The causes that the host's services give with a failure (the errno of the
// call, or the layer's own reason), and the lines on standard error that
// say them for a file that was not overwritten or not deleted, with the
// name that a file was left under.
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

TEST(HostFailureReasons, AFailedCallGivesItsCause) {
    Reasons r;
    // A file that is not there: the open's errno.
    DosHandle missing = r.dos->openReadWrite(r.dosPath("missing.dat").c_str());
    EXPECT_LT(missing, 0);
    EXPECT_EQ(missing.cause.error, ENOENT);
    // A file whose contents another name shares: the layer's own reason.
    r.dir.write("one.dat", "shared");
    fs::create_hard_link(r.dir.path() / "one.dat", r.dir.path() / "two.dat");
    DosHandle shared = r.dos->openReadWrite(r.dosPath("one.dat").c_str());
    EXPECT_LT(shared, 0);
    EXPECT_EQ(shared.cause.error, 0);
    EXPECT_STREQ(shared.cause.reason, "not a regular file with a single link");
    EXPECT_LT(r.dos->createTruncate(r.dosPath("one.dat").c_str(), 0), 0);
    // A read or a write on a handle that is not open.
    DosCount read = r.dos->readBlock(9999, nullptr, 10);
    EXPECT_EQ(read, -1);
    EXPECT_TRUE(read.cause.known());
    // A deletion in a directory that is not there.
    DosStatus deleted = r.dos->deleteFile(r.dosPath("nosuch/secret.dat").c_str());
    EXPECT_NE(deleted, 0);
    EXPECT_EQ(deleted.cause.error, ENOENT);
    // What went well has no cause.
    r.dir.write("fine.dat", "fine");
    DosHandle fine = r.dos->openReadWrite(r.dosPath("fine.dat").c_str());
    ASSERT_GE(fine, 0);
    EXPECT_FALSE(fine.cause.known());
    DosCount written = r.dos->writeBlock(fine, "FINE", 4);
    EXPECT_EQ(written, 4);
    EXPECT_FALSE(written.cause.known());
    r.dos->closeFile(fine);
    EXPECT_EQ(r.dos->deleteFile(r.dosPath("fine.dat").c_str()), 0);
}

TEST(HostFailureReasons, EachLineSaysTheCauseItIsGiven) {
    Reasons r;
    const std::string a = r.dosPath("a.dat");
    r.dos->reportFailure(a.c_str(), FileFailure::notOverwritten, {EACCES, nullptr}, nullptr);
    EXPECT_EQ(r.reported(), "torsk: " + a + kNotOverwritten + std::strerror(EACCES) + "\n");
    r.dos->reportFailure(a.c_str(), FileFailure::notOverwritten, {0, kReadBackShort}, nullptr);
    EXPECT_EQ(r.reported(), "torsk: " + a + kNotOverwritten + "the file is shorter than what was written\n");
    r.dos->reportFailure(a.c_str(), FileFailure::notDeleted, {0, nullptr}, a.c_str());
    EXPECT_EQ(r.reported(), "torsk: " + a + ": not deleted: for a reason the system did not give\n");

    // After its name was scrubbed, the file stays under the scrub name.
    const std::string scrubbed = r.dosPath("x");
    r.dos->reportFailure(a.c_str(), FileFailure::notDeleted, {EPERM, nullptr}, scrubbed.c_str());
    EXPECT_EQ(r.reported(), "torsk: " + a + ": not deleted, left as " + scrubbed + ": " + std::strerror(EPERM) + "\n");
}

}  // namespace
}  // namespace torsk
