/*
 * Gives tests a real directory on the host to work in, and the text they expect the program to
 * print about it. A TempTree makes its directory, remembers the working directory of that moment
 * and runs the built program inside the tree through runProcess; its destructor goes back and
 * removes the tree. Host paths pass through dosPath on their way to the command line, while
 * listingLine and localSeconds build expected output from local times.
 */
#include "support/host_tree.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace torsk::testing {

namespace fs = std::filesystem;

std::string listingLine(const std::string& dosPath, unsigned long long size, long long modified) {
    std::time_t when = static_cast<std::time_t>(modified);
    std::tm local{};
    localtime_r(&when, &local);
    char fields[64];
    std::snprintf(fields, sizeof fields, "%11llu %2d/%2d/%4d %2d:%02d:%02d    A ", size, local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    // The column is 29 characters wide: a path of 12 gets 17 spaces, one of 29 gets none, and one
    // of 30 goes on its own line with 29 spaces starting the next.
    std::string column = dosPath.size() >= 30 ? dosPath + "\n" + std::string(29, ' ')
                                              : dosPath + std::string(29 - dosPath.size(), ' ');
    return column + fields;
}

long long localSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime find out whether daylight saving time holds on that date; the 0 left by the
    // braces would claim that it does not.
    local.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&local));
}

std::string dosPath(const fs::path& path) {
    std::string text = "C:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

fs::path sourceDir() { return fs::path(TORSK_TEST_DATA).parent_path().parent_path(); }

void writeFile(const fs::path& path, const std::string& contents) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << contents;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::set<std::string> namesIn(const fs::path& directory) {
    std::set<std::string> names;
    // With the error code an unopenable directory gives the end iterator, so the loop does not run
    // and the set stays empty.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) names.insert(entry.path().filename().string());
    return names;
}

std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries.insert(fs::relative(it->path(), root).generic_string());
    return entries;
}

void copySourceTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        if (name == ".git" || name.rfind("build", 0) == 0) continue;
        // Catches a build directory of another name by its cache file; both tests look at the top
        // level only.
        if (entry.is_directory() && fs::exists(entry.path() / "CMakeCache.txt")) continue;
        fs::copy(entry.path(), to / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

TempTree::TempTree(const std::string& label)
    : TempTree(Made{makeUniqueDirectory(fs::temp_directory_path().string(), label)}) {}

TempTree::TempTree(Made made)
    : previousWorkingDirectory_(fs::current_path()), path_(fs::canonical(made.path)) {}

TempTree::~TempTree() {
    std::error_code ignored;
    fs::current_path(previousWorkingDirectory_, ignored);
    // A directory is opened when the iterator steps past it, so owner rights given in the body
    // come in time for the descent. Links are left out because permissions would change their
    // target, perhaps outside the tree.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

fs::path TempTree::write(const std::string& relative, const std::string& contents) const {
    fs::path file = path_ / relative;
    writeFile(file, contents);
    return file;
}

std::string TempTree::dos(const std::string& relative) const { return dosPath(path_ / relative); }

ProcessResult TempTree::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{torskBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, path_.string(), "", true);
}

ProcessResult TempTree::runWithInput(const std::vector<std::string>& arguments, const std::string& input) const {
    std::vector<std::string> argv{torskBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, path_.string(), input, false);
}

}  // namespace torsk::testing
