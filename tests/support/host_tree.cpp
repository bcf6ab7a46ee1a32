#include "support/host_tree.h"

#include <fstream>
#include <random>
#include <sstream>

#include "support/test_support.h"

namespace torsk::testing {

namespace fs = std::filesystem;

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

std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries.insert(fs::relative(it->path(), root).generic_string());
    return entries;
}

TempTree::TempTree(const std::string& label) {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            (label + "-" + std::to_string(random()) + "-" + std::to_string(random()));
    fs::create_directories(path_);
}

TempTree::~TempTree() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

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
