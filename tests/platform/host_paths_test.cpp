// Paths of the host layer: qualification, the parts of a pattern, matching.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/host_paths.h"
#include "platform/host/host_services.h"

namespace torsk {
namespace {

// Tests how DOS paths are turned into full DOS paths and host paths, split into parts and matched
// against patterns. Apart from the one test that asks the service for the real working directory,
// it works on text alone: the directory is passed in, and neither this one nor the paths in the
// tables need to exist. The functions build on each other's rules, as when the drive that
// splitDosPath gives for a path it cannot hold is one that qualifyPath refuses.
constexpr const char* kWorking = "/home/u/w";

// The working directory is in host form, with "/", while path and expected are in DOS form.
struct QualifyCase {
    const char* path;
    const char* working;
    const char* expected;  // nullptr: refused
};

// Three components lie below the root in the usual working directory, so three ".." end at "C:\"
// and a fourth is refused. The host itself would stay at the root instead, and a mistyped path
// would then name something else. In the last two rows the component with the "\" matters only as
// long as it is kept: the ".." removes it, and the path can be written again.
TEST(HostPaths, QualifiesLexicallyAgainstTheWorkingDirectory) {
    const QualifyCase cases[] = {
        {"a.txt", kWorking, "C:\\home\\u\\w\\a.txt"},
        {"C:a.txt", kWorking, "C:\\home\\u\\w\\a.txt"},
        {"c:a.txt", kWorking, "C:\\home\\u\\w\\a.txt"},
        {"sub/x.tmp", kWorking, "C:\\home\\u\\w\\sub\\x.tmp"},
        {"\\x", kWorking, "C:\\x"},
        {"/x", kWorking, "C:\\x"},
        {"C:/x", kWorking, "C:\\x"},
        {"C:\\x\\", kWorking, "C:\\x"},
        {"C:\\", kWorking, "C:\\"},
        {"\\", kWorking, "C:\\"},
        {"", kWorking, "C:\\home\\u\\w"},
        {".", kWorking, "C:\\home\\u\\w"},
        {"C:", kWorking, "C:\\home\\u\\w"},
        {"a\\.\\b\\..\\c", kWorking, "C:\\home\\u\\w\\a\\c"},
        {"C:\\a\\\\\\b//c\\/", kWorking, "C:\\a\\b\\c"},
        {"..\\..\\..", kWorking, "C:\\"},
        {"..\\..\\..\\..", kWorking, nullptr},
        {"\\..", kWorking, nullptr},
        {"C:\\a\\..\\..\\b", kWorking, nullptr},
        {"D:\\x", kWorking, nullptr},
        {"d:x", kWorking, nullptr},
        {"A:", kWorking, nullptr},
        // A name that is not a drive letter is just a name.
        {"1:x", kWorking, "C:\\home\\u\\w\\1:x"},
        // Absolute paths need no working directory; relative ones do.
        {"\\tmp", "", "C:\\tmp"},
        {"x", "", nullptr},
        {"x", "relative/dir", nullptr},
        // A working directory with "\" in a kept component cannot be
        // written as a DOS path that names it.
        {"x", "/home/a\\b", nullptr},
        {"..\\x", "/home/a\\b", "C:\\home\\x"},
    };
    for (const auto& c : cases) {
        // The filler shows whether a refusal has written anything: the caller's buffer must still
        // hold it afterwards.
        char destination[kPathCapacity] = "untouched";
        char* result = host::qualifyPath(destination, c.path, sizeof destination, c.working);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << c.path << " in " << c.working;
            EXPECT_STREQ(destination, "untouched") << c.path;
        } else {
            // On success the result is the caller's own buffer, not a new one that would have to
            // be freed.
            ASSERT_EQ(result, destination) << c.path << " in " << c.working;
            EXPECT_STREQ(destination, c.expected) << c.path << " in " << c.working;
        }
    }
}

// The path is qualified first and then loses its drive: "C:\tmp\work\..\x.tmp" becomes
// "C:\tmp\x.tmp" and then "/tmp/x.tmp". A trailing "\" goes, except that the root remains "/".
TEST(HostPaths, ResolvesToTheHostForm) {
    char host[kPathCapacity];
    ASSERT_TRUE(host::resolveHostPath("C:\\tmp\\work\\..\\x.tmp", kWorking, host, sizeof host));
    EXPECT_STREQ(host, "/tmp/x.tmp");
    ASSERT_TRUE(host::resolveHostPath("sub\\", kWorking, host, sizeof host));
    EXPECT_STREQ(host, "/home/u/w/sub");
    ASSERT_TRUE(host::resolveHostPath("C:\\", kWorking, host, sizeof host));
    EXPECT_STREQ(host, "/");
    EXPECT_FALSE(host::resolveHostPath("E:\\tmp", kWorking, host, sizeof host));
}

TEST(HostPaths, RefusesWhatDoesNotFitItsCapacity) {
    char destination[16] = "untouched";
    // "C:\abc" and its NUL are seven bytes.
    EXPECT_EQ(host::qualifyPath(destination, "\\abc", 7, kWorking), destination);
    EXPECT_STREQ(destination, "C:\\abc");
    // The call above has succeeded and replaced the filler, so it is put back before the refusal
    // is tried.
    std::strcpy(destination, "untouched");
    EXPECT_EQ(host::qualifyPath(destination, "\\abc", 6, kWorking), nullptr);
    EXPECT_STREQ(destination, "untouched");
    EXPECT_EQ(host::qualifyPath(destination, "\\abc", 0, kWorking), nullptr);

    // The host's own limit holds whatever room the caller has: "/" and 4095
    // more bytes do not make a host path.
    static char large[2 * kPathCapacity];
    // The text after the "\" is one byte short of kMaxPath, so the host form with its "/" is
    // exactly kMaxPath long, which is 4095. The next string is one byte longer and must fail even
    // though the buffer has room for it.
    std::string fits = "\\" + std::string(kMaxPath - 1, 'a');
    std::string tooLong = "\\" + std::string(kMaxPath, 'a');
    EXPECT_NE(host::qualifyPath(large, fits.c_str(), sizeof large, kWorking), nullptr);
    EXPECT_EQ(std::strlen(large), kMaxPath + 2);  // "C:\" and 4094 bytes more
    EXPECT_EQ(host::qualifyPath(large, tooLong.c_str(), sizeof large, kWorking), nullptr);
    // In the buffers of the core the DOS form of that longest host path does
    // not fit either.
    char core[kPathCapacity];
    // "C:\" takes two bytes more than "/": the DOS form needs 4098 bytes with its NUL, the host
    // form 4096, and only the latter fits into kPathCapacity.
    EXPECT_EQ(host::qualifyPath(core, fits.c_str(), sizeof core, kWorking), nullptr);
    char host[kPathCapacity];
    EXPECT_TRUE(host::resolveHostPath(fits, kWorking, host, sizeof host));
    EXPECT_FALSE(host::resolveHostPath(tooLong, kWorking, host, sizeof host));

    // A long detour that comes back within the limit is fine.
    std::string detour;
    // Each round adds 204 characters and cancels itself, so more than 20000 characters go in and
    // only "end" is left. The limit therefore has to apply to the result and not to the input.
    for (int i = 0; i < 100; ++i) detour += std::string(200, 'b') + "\\..\\";
    detour += "end";
    EXPECT_NE(host::qualifyPath(core, detour.c_str(), sizeof core, kWorking), nullptr);
    EXPECT_STREQ(core, "C:\\home\\u\\w\\end");
}

TEST(HostPaths, FullPathUsesTheProcessWorkingDirectory) {
    auto dos = makeHostServices();
    std::string expected = "C:" + std::filesystem::current_path().string();
    // The expected text comes from the directory the test happens to run in, turned into DOS form
    // by hand and not by the functions under test.
    for (char& c : expected) {
        if (c == '/') c = '\\';
    }
    char destination[kPathCapacity];
    // "C:name.tmp" has no "\" after the colon, so it is relative to the working directory and not
    // to the root.
    ASSERT_NE(dos->fullPath(destination, "C:name.tmp", sizeof destination), nullptr);
    EXPECT_EQ(std::string(destination), expected + "\\name.tmp");
    ASSERT_NE(dos->fullPath(destination, "", sizeof destination), nullptr);
    EXPECT_EQ(std::string(destination), expected);
    EXPECT_EQ(dos->fullPath(destination, "B:name.tmp", sizeof destination), nullptr);
}

// The drive keeps its colon, the directory its closing "\" and the extension its dot, so the four
// parts put one after the other give a path again. flags is the expected return value.
struct SplitCase {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
    int flags;
};

// The last dot of the name starts the extension, so "x.tar.gz" gives "x.tar" and ".gz", ".bashrc"
// is all extension, and ".." falls into "." and ".". A dot in a directory, as in "a.b/c", does not
// count. Slashes become "\" and repeated ones shrink to one, but the case of the drive letter is
// kept.
TEST(HostPaths, SplitsWithoutCuttingAnything) {
    const SplitCase cases[] = {
        {"C:\\TEMP\\*.TMP", "C:", "\\TEMP\\", "*", ".TMP", kSplitHasWildcards},
        {"c:/temp//sub/x.tar.gz", "c:", "\\temp\\sub\\", "x.tar", ".gz", 0},
        {"work\\*.tmp", "", "work\\", "*", ".tmp", kSplitHasWildcards},
        {"Makefile", "", "", "Makefile", "", 0},
        {"a.b/c", "", "a.b\\", "c", "", 0},
        {".bashrc", "", "", "", ".bashrc", 0},
        {"..", "", "", ".", ".", 0},
        {"dir\\", "", "dir\\", "", "", 0},
        {"C:", "C:", "", "", "", 0},
        {"C:name?", "C:", "", "name?", "", kSplitHasWildcards},
        {"x.*", "", "", "x", ".*", kSplitHasWildcards},
        {"\\\\\\x", "", "\\", "x", "", 0},
        {"a-very-long-file-name-well-past-eight.characters", "", "",
         "a-very-long-file-name-well-past-eight", ".characters", 0},
        {"D:\\x\\y", "D:", "\\x\\", "y", "", 0},
    };
    for (const auto& c : cases) {
        PathParts parts;
        EXPECT_EQ(host::splitDosPath(c.path, parts), c.flags) << c.path;
        EXPECT_STREQ(parts.drive, c.drive) << c.path;
        EXPECT_STREQ(parts.directory, c.directory) << c.path;
        EXPECT_STREQ(parts.name, c.name) << c.path;
        EXPECT_STREQ(parts.extension, c.extension) << c.path;
    }
}

TEST(HostPaths, SplitKeepsTheLongestNameAndRefusesALongerOne) {
    // Four bytes are left for ".ext", so name and extension together are exactly kMaxName long.
    std::string longest(kMaxName - 4, 'n');
    std::string path = "C:\\d\\" + longest + ".ext";
    PathParts parts;
    host::splitDosPath(path.c_str(), parts);
    EXPECT_EQ(std::string(parts.name) + parts.extension, longest + ".ext");
    EXPECT_STREQ(parts.directory, "\\d\\");

    // One byte more cannot be held: the parts then name an unreadable drive
    // and nothing else, so nothing composed from them can reach a file.
    std::string tooLong = "C:\\d\\" + longest + "x.ext";
    host::splitDosPath(tooLong.c_str(), parts);
    EXPECT_STREQ(parts.drive, "A:");
    EXPECT_STREQ(parts.directory, "");
    EXPECT_STREQ(parts.name, "");
    EXPECT_STREQ(parts.extension, "");
    char composed[kPathCapacity];
    // Composed the way a search pattern would be, this gives "A:*.*". An empty drive would have
    // given "*.*" instead, which means every file in the working directory.
    std::string text = std::string(parts.drive) + parts.directory + "*.*";
    EXPECT_EQ(host::qualifyPath(composed, text.c_str(), sizeof composed, kWorking), nullptr);

    // The longest directory fits whole.
    std::string deep = std::string(kMaxPath - 2, 'd') + "\\x";
    host::splitDosPath(deep.c_str(), parts);
    // kMaxPath - 2 letters and the "\" make the directory; with the "x" the whole path is exactly
    // kMaxPath long.
    EXPECT_EQ(std::strlen(parts.directory), kMaxPath - 1);
    EXPECT_STREQ(parts.name, "x");
}

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// DOS habits hold for the dot before a final "*": "README.*" also takes "README", and "*.*" takes
// names without a dot. Otherwise the host's spelling counts, with upper and lower case distinct. A
// "*" may have to take in more than the first chance offers: in "a.b.tmp" it covers "a.b" before
// ".tmp" matches. The whole name has to be used up, so "a*c" does not match "abxbcd".
TEST(HostPaths, MatchesNamesAsTheHostSpellsThem) {
    const MatchCase cases[] = {
        {"*.*", "Makefile", true},
        {"*.*", "a.tar.gz", true},
        {"*.*", ".bashrc", true},
        {"*", "anything.at.all", true},
        {"README.*", "README", true},
        {"README.*", "README.md", true},
        {"README.*", "README.md.bak", true},
        {"README.*", "READMEX", false},
        {"*.TMP", "a.tmp", false},
        {"*.tmp", "a.tmp", true},
        {"*.tmp", "a.tmp.old", false},
        {"*.tmp", "a.b.tmp", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"???.c", "abc.c", true},
        {"???.c", "ab.c", false},
        {"a?c", "a.c", true},
        {"a*c", "abxbc", true},
        {"a*c", "abxbcd", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b*", "xxbxxaxx", false},
        {"report", "report", true},
        {"report", "Report", false},
        {"*.", "name", false},
        {"*.", "name.", true},
        {"x.*", "y", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::matchesPattern(c.pattern, c.name), c.matches)
            << "\"" << c.pattern << "\" against \"" << c.name << "\"";
    }
}

}  // namespace
}  // namespace torsk
