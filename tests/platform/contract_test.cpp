// What the program core relies on from its services, run over both sides of
// the seam: the in-memory DOS volume that the core's unit tests use and the
// host layer that the product uses. Where the two may differ (the order of a
// search, what a name may hold, the limits of a path), the cases keep to
// what both must honour.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/host/host_services.h"
#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/memory_volume.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;

// Each side gives a working directory WORK as the current directory, and
// makes and inspects entries in it by name.
class VolumeSide {
public:
    VolumeSide() {
        volume_.makeDirectory("C:\\WORK");
        volume_.setCurrentDirectory("C:\\WORK");
    }
    DosServices& dos() { return volume_; }
    std::string path(const std::string& name) const { return "C:\\WORK\\" + name; }
    std::string workPath() const { return "C:\\WORK"; }
    void file(const std::string& name, const std::string& contents, bool readOnly = false) {
        volume_.addFile(path(name).c_str(), contents,
                        static_cast<std::uint8_t>(kAttrArchive | (readOnly ? kAttrReadOnly : 0)));
    }
    void directory(const std::string& name) { volume_.makeDirectory(path(name).c_str()); }
    bool exists(const std::string& name) const { return volume_.exists(path(name).c_str()); }
    std::string contents(const std::string& name) const { return volume_.contents(path(name).c_str()); }
    // The keys that readKey will give, one byte each; then no one is there.
    void keys(const std::string& typed) {
        for (unsigned char key : typed) volume_.pushKeys({key});
    }
    std::string output() {
        std::string shown = volume_.output();
        volume_.clearOutput();
        return shown;
    }

private:
    MemoryVolume volume_;
};

class HostSide {
    // A name as the tests write it ("SUB\\A.TMP") below WORK on the host.
    fs::path below(std::string name) const {
        for (char& c : name) {
            if (c == '\\') c = '/';
        }
        return temp_ / "WORK" / name;
    }

public:
    HostSide() : previous_(fs::current_path()) {
        fs::create_directory(temp_ / "WORK");
        fs::current_path(temp_ / "WORK");
    }
    ~HostSide() {
        host_.reset();
        for (int fd : {input_.first, input_.second, output_.first, output_.second})
            if (fd >= 0) testing::closeDescriptor(fd);
        fs::current_path(previous_);
    }
    DosServices& dos() { return *host_; }
    std::string path(const std::string& name) const { return workPath() + "\\" + name; }
    std::string workPath() const { return testing::dosPath(fs::canonical(temp_ / "WORK")); }
    void file(const std::string& name, const std::string& contents, bool readOnly = false) {
        testing::writeFile(below(name), contents);
        if (readOnly) fs::permissions(below(name), fs::perms::owner_read);
    }
    void directory(const std::string& name) { fs::create_directories(below(name)); }
    bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(below(name))); }
    std::string contents(const std::string& name) const { return testing::readFile(below(name)); }
    // Standard input is a pipe: the keys are written to it, and its end
    // follows them.
    void keys(const std::string& typed) {
        EXPECT_EQ(write(input_.second, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        testing::closeDescriptor(input_.second);
        input_.second = -1;
    }
    std::string output() { return testing::readAvailable(output_.first); }

private:
    testing::TempTree temp_{"torsk-contract"};
    fs::path previous_;
    testing::DescriptorPair input_ = testing::makePipe();
    testing::DescriptorPair output_ = testing::makePipe();
    // Standard error stays the test's own.
    std::unique_ptr<DosServices> host_ = makeHostServices(input_.first, output_.second, 2);
};

template <typename Side>
class ServiceContract : public ::testing::Test {
protected:
    // Every name that a search of pattern gives, each once.
    std::multiset<std::string> found(const std::string& pattern, std::uint8_t mask) {
        std::multiset<std::string> names;
        FindRecord record;
        for (int status = dos().findFirst(pattern.c_str(), mask, record); status == 0; status = dos().findNext(record))
            names.insert(record.name);
        return names;
    }
    DosServices& dos() { return side.dos(); }
    Side side;
};

using Sides = ::testing::Types<VolumeSide, HostSide>;
class SideNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, VolumeSide> ? "Volume" : "Host";
    }
};
TYPED_TEST_SUITE(ServiceContract, Sides, SideNames);

TYPED_TEST(ServiceContract, ASearchGivesEveryMatchOnceAndDirectoriesOnlyByTheMask) {
    this->side.file("A.TMP", "a");
    this->side.file("B.TMP", "b");
    this->side.file("C.DAT", "c");
    this->side.directory("SUB.TMP");
    std::string pattern = this->side.path("*.TMP");
    EXPECT_EQ(this->found(pattern, kAttrArchive), (std::multiset<std::string>{"A.TMP", "B.TMP"}));
    EXPECT_EQ(this->found(pattern, kAttrDirectory), (std::multiset<std::string>{"A.TMP", "B.TMP", "SUB.TMP"}));
    // "*.*" is every name; a name without wildcards is that one entry.
    EXPECT_EQ(this->found(this->side.path("*.*"), kAttrArchive).size(), 3u);
    EXPECT_EQ(this->found(this->side.path("C.DAT"), kAttrArchive), (std::multiset<std::string>{"C.DAT"}));
    // Nothing found is a nonzero result, for a missing name and directory.
    FindRecord record;
    EXPECT_NE(this->dos().findFirst(this->side.path("NONE.TMP").c_str(), kAttrArchive, record), 0);
    EXPECT_NE(this->dos().findFirst(this->side.path("NODIR\\*.*").c_str(), kAttrArchive, record), 0);
}

TYPED_TEST(ServiceContract, AnEntryRemovedDuringASearchNeverComesBack) {
    for (const char* name : {"A.TMP", "B.TMP", "C.TMP", "D.TMP"}) this->side.file(name, name);
    FindRecord record;
    std::multiset<std::string> seen;
    for (int status = this->dos().findFirst(this->side.path("*.TMP").c_str(), kAttrArchive, record); status == 0;
         status = this->dos().findNext(record)) {
        seen.insert(record.name);
        // Each entry found goes at once; with the first, so does D.TMP, not
        // yet reached.
        EXPECT_EQ(this->dos().deleteFile(this->side.path(record.name).c_str()), 0);
        if (this->side.exists("D.TMP")) {
            EXPECT_EQ(this->dos().deleteFile(this->side.path("D.TMP").c_str()), 0);
        }
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"A.TMP", "B.TMP", "C.TMP"}));
}

TYPED_TEST(ServiceContract, ARecordDescribesTheEntry) {
    this->side.file("A.TMP", std::string(1234, 'x'));
    this->side.file("R.TMP", "r", true);
    this->side.directory("SUB");
    FindRecord record;
    ASSERT_EQ(this->dos().findFirst(this->side.path("A.TMP").c_str(), kAttrArchive, record), 0);
    EXPECT_EQ(record.size, 1234u);
    EXPECT_EQ(record.attrib, kAttrArchive);
    ASSERT_EQ(this->dos().findFirst(this->side.path("R.TMP").c_str(), kAttrArchive, record), 0);
    EXPECT_EQ(record.attrib, kAttrArchive | kAttrReadOnly);
    ASSERT_EQ(this->dos().findFirst(this->side.path("SUB").c_str(), kAttrDirectory, record), 0);
    EXPECT_TRUE(record.attrib & kAttrDirectory);
    // A directory is found only when the mask has the directory bit.
    EXPECT_NE(this->dos().findFirst(this->side.path("SUB").c_str(), kAttrArchive, record), 0);
}

// The reference look-up takes the name as it is: a wildcard in it matches
// nothing else.
TYPED_TEST(ServiceContract, ALiteralLookUpFindsOnlyThatName) {
    this->side.file("A.TMP", "a");
    FindRecord record;
    EXPECT_EQ(this->dos().findEntry(this->side.path("A.TMP").c_str(), kAttrArchive, record), 0);
    EXPECT_STREQ(record.name, "A.TMP");
    EXPECT_NE(this->dos().findEntry(this->side.path("*").c_str(), kAttrArchive, record), 0);
    EXPECT_NE(this->dos().findEntry(this->side.path("?.TMP").c_str(), kAttrArchive, record), 0);
    EXPECT_NE(this->dos().findEntry(this->side.path("B.TMP").c_str(), kAttrArchive, record), 0);
}

// What a write step wrote is there for the next open to read back, whole,
// once the handle is closed; the read gives 0 at the end.
TYPED_TEST(ServiceContract, WrittenBytesReadBackAfterTheClose) {
    this->side.file("F.DAT", "old contents here");
    std::string path = this->side.path("F.DAT");
    int handle = this->dos().openReadWrite(path.c_str());
    ASSERT_GE(handle, 0);
    EXPECT_EQ(this->dos().fileLength(handle), 17);
    EXPECT_EQ(this->dos().writeBlock(handle, "NEW", 3), 3);
    EXPECT_EQ(this->dos().closeFile(handle), 0);
    this->dos().flushDiskBuffers();
    EXPECT_EQ(this->dos().fileLength(handle), -1);  // closed

    handle = this->dos().openReadWrite(path.c_str());
    ASSERT_GE(handle, 0);
    char buffer[64] = {};
    EXPECT_EQ(this->dos().readBlock(handle, buffer, sizeof buffer), 17);
    EXPECT_EQ(std::string(buffer, 17), "NEW contents here");
    EXPECT_EQ(this->dos().readBlock(handle, buffer, sizeof buffer), 0);
    this->dos().closeFile(handle);
    EXPECT_EQ(this->side.contents("F.DAT"), "NEW contents here");
}

TYPED_TEST(ServiceContract, OpensNeverCreateAndTheCutEmptiesAnExistingFile) {
    EXPECT_LT(this->dos().openReadWrite(this->side.path("NONE.DAT").c_str()), 0);
    EXPECT_FALSE(this->side.exists("NONE.DAT"));
    this->side.file("F.DAT", "some bytes");
    int handle = this->dos().createTruncate(this->side.path("F.DAT").c_str(), 0);
    ASSERT_GE(handle, 0);
    this->dos().closeFile(handle);
    EXPECT_TRUE(this->side.exists("F.DAT"));
    EXPECT_EQ(this->side.contents("F.DAT"), "");
}

TYPED_TEST(ServiceContract, ARenameNeverReplacesAndADeleteGoesOnce) {
    this->side.file("A.DAT", "a");
    this->side.file("B.DAT", "b");
    EXPECT_NE(this->dos().renameFile(this->side.path("A.DAT").c_str(), this->side.path("B.DAT").c_str()), 0);
    EXPECT_EQ(this->side.contents("A.DAT"), "a");
    EXPECT_EQ(this->side.contents("B.DAT"), "b");
    EXPECT_EQ(this->dos().renameFile(this->side.path("A.DAT").c_str(), this->side.path("C.DAT").c_str()), 0);
    EXPECT_FALSE(this->side.exists("A.DAT"));
    EXPECT_EQ(this->side.contents("C.DAT"), "a");

    EXPECT_EQ(this->dos().deleteFile(this->side.path("C.DAT").c_str()), 0);
    EXPECT_FALSE(this->side.exists("C.DAT"));
    // A name that is gone is reported as not found, which the removal tells
    // from a refusal.
    EXPECT_EQ(this->dos().deleteFile(this->side.path("C.DAT").c_str()), kFileNotFound);
    this->side.directory("SUB");
    EXPECT_NE(this->dos().deleteFile(this->side.path("SUB").c_str()), 0);
    EXPECT_TRUE(this->side.exists("SUB"));
}

TYPED_TEST(ServiceContract, ADirectoryIsRemovedOnlyWhenEmptyAndNotCurrent) {
    this->side.directory("FULL");
    this->side.file("FULL\\X.DAT", "x");
    this->side.directory("EMPTY");
    EXPECT_NE(this->dos().removeDirectory(this->side.path("FULL").c_str()), 0);
    EXPECT_TRUE(this->side.exists("FULL"));
    EXPECT_EQ(this->dos().removeDirectory(this->side.path("EMPTY").c_str()), 0);
    EXPECT_FALSE(this->side.exists("EMPTY"));
    EXPECT_NE(this->dos().removeDirectory(this->side.workPath().c_str()), 0);
}

TYPED_TEST(ServiceContract, ClearingTheAttributesMakesAReadOnlyFileWritable) {
    this->side.file("R.DAT", "r", true);
    this->dos().setAttributes(this->side.path("R.DAT").c_str(), 0);
    FindRecord record;
    ASSERT_EQ(this->dos().findFirst(this->side.path("R.DAT").c_str(), kAttrArchive, record), 0);
    EXPECT_EQ(record.attrib & kAttrReadOnly, 0);
}

// Inside a walk the sweep's own sequence of calls works as outside one.
TYPED_TEST(ServiceContract, TheSweepsCallsWorkInsideAWalk) {
    this->side.directory("SUB");
    this->side.file("SUB\\A.TMP", "a");
    this->side.directory("SUB\\EMPTY");
    std::string pattern = this->side.path("SUB\\*.TMP");
    this->dos().beginWalk(pattern.c_str(), "", false);
    FindRecord record;
    // As the sweep does, the "." and ".." of a DOS directory are passed over.
    int status = this->dos().findFirstDirectory(this->side.path("SUB\\*.*").c_str(), kAttrDirectory, record);
    while (status == 0 && record.name[0] == '.') status = this->dos().findNextDirectory(record);
    ASSERT_EQ(status, 0);
    ASSERT_STREQ(record.name, "EMPTY");
    EXPECT_NE(this->dos().findFirst(this->side.path("SUB\\EMPTY\\*.TMP").c_str(), kAttrArchive, record), 0);
    EXPECT_EQ(this->dos().removeDirectory(this->side.path("SUB\\EMPTY").c_str()), 0);
    ASSERT_EQ(this->dos().findFirst(pattern.c_str(), kAttrArchive, record), 0);
    ASSERT_STREQ(record.name, "A.TMP");
    int handle = this->dos().openReadWrite(this->side.path("SUB\\A.TMP").c_str());
    ASSERT_GE(handle, 0);
    this->dos().closeFile(handle);
    EXPECT_EQ(this->dos().renameFile(this->side.path("SUB\\A.TMP").c_str(), this->side.path("SUB\\B").c_str()), 0);
    EXPECT_EQ(this->dos().deleteFile(this->side.path("SUB\\B").c_str()), 0);
    this->dos().endWalk();
    EXPECT_FALSE(this->side.exists("SUB\\EMPTY"));
    EXPECT_FALSE(this->side.exists("SUB\\B"));
}

// Inside a walk an operation acts only on the entry that the last search of
// its directory described (or the name a rename gave it): any other entry
// is refused and left as it is, and a subdirectory is searched only once a
// search of its parent described it.
TYPED_TEST(ServiceContract, InsideAWalkOnlyTheDescribedEntryIsActedOn) {
    this->side.directory("SUB");
    this->side.file("SUB\\A.TMP", "a");
    this->side.file("SUB\\B.TMP", "b");
    this->side.directory("SUB\\D1");
    this->side.directory("SUB\\D2");
    this->side.file("SUB\\D2\\C.TMP", "c");
    std::string pattern = this->side.path("SUB\\*.TMP");
    this->dos().beginWalk(pattern.c_str(), "", false);
    FindRecord record;
    ASSERT_EQ(this->dos().findFirst(this->side.path("SUB\\A.TMP").c_str(), kAttrArchive, record), 0);
    const std::string a = this->side.path("SUB\\A.TMP");
    const std::string b = this->side.path("SUB\\B.TMP");
    EXPECT_NE(this->dos().setAttributes(b.c_str(), 0), 0);
    EXPECT_LT(this->dos().openReadWrite(b.c_str()), 0);
    EXPECT_LT(this->dos().createTruncate(b.c_str(), 0), 0);
    EXPECT_NE(this->dos().renameFile(b.c_str(), this->side.path("SUB\\X").c_str()), 0);
    EXPECT_NE(this->dos().deleteFile(b.c_str()), 0);
    EXPECT_NE(this->dos().removeDirectory(this->side.path("SUB\\D1").c_str()), 0);
    // The described one, also under the name a rename gave it.
    ASSERT_EQ(this->dos().renameFile(a.c_str(), this->side.path("SUB\\Y").c_str()), 0);
    int handle = this->dos().openReadWrite(this->side.path("SUB\\Y").c_str());
    EXPECT_GE(handle, 0);
    if (handle >= 0) this->dos().closeFile(handle);
    EXPECT_EQ(this->dos().deleteFile(this->side.path("SUB\\Y").c_str()), 0);
    EXPECT_EQ(this->side.contents("SUB\\B.TMP"), "b");

    // D1 comes first in either order (byte order, directory order); D2 is
    // not entered before a search of SUB described it.
    ASSERT_EQ(this->dos().findFirstDirectory(this->side.path("SUB\\D1").c_str(), kAttrDirectory, record), 0);
    EXPECT_NE(this->dos().findFirst(this->side.path("SUB\\D2\\*.TMP").c_str(), kAttrArchive, record), 0);
    ASSERT_EQ(this->dos().findFirstDirectory(this->side.path("SUB\\D2").c_str(), kAttrDirectory, record), 0);
    ASSERT_EQ(this->dos().findFirst(this->side.path("SUB\\D2\\*.TMP").c_str(), kAttrArchive, record), 0);
    EXPECT_STREQ(record.name, "C.TMP");
    this->dos().endWalk();
    EXPECT_TRUE(this->side.exists("SUB\\D1"));
    EXPECT_FALSE(this->side.exists("SUB\\A.TMP"));
}

// The directory sync changes nothing that the core sees: the renames and
// removals before it stand, and a directory that is not there is no fault.
TYPED_TEST(ServiceContract, ADirectorySyncKeepsWhatWasDone) {
    this->side.file("A.TMP", "a");
    this->side.file("B.TMP", "b");
    ASSERT_EQ(this->dos().renameFile(this->side.path("A.TMP").c_str(), this->side.path("C").c_str()), 0);
    ASSERT_EQ(this->dos().deleteFile(this->side.path("B.TMP").c_str()), 0);
    this->dos().syncDirectoryOf(this->side.path("C").c_str());
    this->dos().syncDirectoryOf(this->side.path("NOSUCH\\X").c_str());
    EXPECT_EQ(this->side.contents("C"), "a");
    EXPECT_FALSE(this->side.exists("A.TMP"));
    EXPECT_FALSE(this->side.exists("B.TMP"));
}

// The console: prints go out in order and all of them before a key is read;
// a name not bound for a terminal goes out as it is, and printName says how
// much it showed. Keys come one byte each; with no one left to answer, Esc.
TYPED_TEST(ServiceContract, TheConsolePrintsInOrderAndKeysComeOneByOne) {
    this->side.keys("yN\x03");
    this->dos().print("listed ");
    EXPECT_EQ(this->dos().printName("A\x1b.TMP"), 6u);
    this->dos().print(" y/N? ");
    EXPECT_EQ(this->dos().readKey(), 'y');
    EXPECT_EQ(this->side.output(), "listed A\x1b.TMP y/N? ");
    EXPECT_EQ(this->dos().readKey(), 'N');
    EXPECT_EQ(this->dos().readKey(), kKeyCtrlC);
    EXPECT_EQ(this->dos().readKey(), kKeyEscape);
    this->dos().print("end\n");
    this->dos().flushOutput();
    EXPECT_EQ(this->side.output(), "end\n");
}

TYPED_TEST(ServiceContract, AFullPathIsQualifiedLexically) {
    char qualified[kPathCapacity];
    std::string work = this->side.workPath();
    ASSERT_NE(this->dos().fullPath(qualified, "A.TMP", sizeof qualified), nullptr);
    EXPECT_EQ(std::string(qualified), work + "\\A.TMP");
    ASSERT_NE(this->dos().fullPath(qualified, "SUB\\..\\.\\B.TMP", sizeof qualified), nullptr);
    EXPECT_EQ(std::string(qualified), work + "\\B.TMP");
    ASSERT_NE(this->dos().fullPath(qualified, "C:\\", sizeof qualified), nullptr);
    EXPECT_STREQ(qualified, "C:\\");
    EXPECT_EQ(this->dos().fullPath(qualified, "C:\\..", sizeof qualified), nullptr);
    EXPECT_EQ(this->dos().fullPath(qualified, "Q:\\A.TMP", sizeof qualified), nullptr);
    // A destination too small for the result is refused, never overrun.
    char small[4];
    EXPECT_EQ(this->dos().fullPath(small, "A.TMP", sizeof small), nullptr);
}

TYPED_TEST(ServiceContract, APatternSplitsIntoItsFourParts) {
    PathParts parts;
    EXPECT_EQ(this->dos().splitPath("C:\\TEMP\\OLD\\*.TMP", parts), kSplitHasWildcards);
    EXPECT_STREQ(parts.drive, "C:");
    EXPECT_STREQ(parts.directory, "\\TEMP\\OLD\\");
    EXPECT_STREQ(parts.name, "*");
    EXPECT_STREQ(parts.extension, ".TMP");
    EXPECT_EQ(this->dos().splitPath("SUB\\A.TXT", parts), 0);
    EXPECT_STREQ(parts.drive, "");
    EXPECT_STREQ(parts.directory, "SUB\\");
    EXPECT_STREQ(parts.name, "A");
    EXPECT_STREQ(parts.extension, ".TXT");
}

}  // namespace
}  // namespace torsk
