// Helpers for tests on real temporary trees of the host.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/host_testing.h"

namespace torsk::testing {

// A host path as the program takes it on its command line: "C:" and
// backslashes, since a leading "/" would make a switch.
std::string dosPath(const std::filesystem::path& path);

// The source tree (the parent of tests/data).
std::filesystem::path sourceDir();

// The listing line that the program prints for a file, up to its status
// word: the path in its column (on a line of its own when it is 30
// characters or longer), size, local date and time of modified, attribute
// letters (archive only). modified must be a whole even second.
std::string listingLine(const std::string& dosPath, unsigned long long size, long long modified);
// Seconds since 1970 of a local date and time.
long long localSeconds(int year, int month, int day, int hour, int minute, int second);

// Writes a file (making its parent directories) / reads one whole.
void writeFile(const std::filesystem::path& path, const std::string& contents);
std::string readFile(const std::filesystem::path& path);

// The names in a directory (none when it cannot be read).
std::set<std::string> namesIn(const std::filesystem::path& directory);

// Every entry below root, as relative paths with "/", links not followed.
std::set<std::string> treeOf(const std::filesystem::path& root);

// Copies the source tree to a new directory, without its version control
// and build directories.
void copySourceTree(const std::filesystem::path& from, const std::filesystem::path& to);

// The one temporary directory of the tests: a fresh directory under the
// system's temporary directory, named label-XXXXXX by mkdtemp (its path with
// links resolved), removed with everything in it (write permission given
// back first, links not followed) when the object goes. Should the test
// have moved the working directory, it is put back first.
class TempTree {
public:
    explicit TempTree(const std::string& label = "torsk");
    // Takes over a directory that the test made itself, where a name of
    // mkdtemp's form will not do, to remove it in the same way.
    struct Made {
        std::filesystem::path path;
    };
    explicit TempTree(Made made);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

    // Writes a file of the tree (making its parent directories) and gives
    // its path.
    std::filesystem::path write(const std::string& relative, const std::string& contents) const;
    // An entry of the tree in DOS form (dosPath).
    std::string dos(const std::string& relative) const;

    // Runs the built torsk with the arguments in this directory, standard
    // input /dev/null unless input is given.
    ProcessResult run(const std::vector<std::string>& arguments) const;
    ProcessResult runWithInput(const std::vector<std::string>& arguments, const std::string& input) const;

private:
    std::filesystem::path previousWorkingDirectory_;
    std::filesystem::path path_;
};

}  // namespace torsk::testing
