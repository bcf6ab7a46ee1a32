// A real temporary directory for the tests of the host layer, removed with
// everything in it (and the working directory put back) when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace torsk::testing {

// Owns one directory for as long as the object lives, and remembers the working directory of that
// moment so that a test may change it freely. Just the root is recorded, so whatever a test puts
// below it goes too.
class HostTempDir {
public:
    HostTempDir() : previous_(std::filesystem::current_path()) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() /
                             ("torsk-host-" + std::to_string(random()) + "-" + std::to_string(attempt));
            std::error_code error;
            // The result is false, with no error set, when the name is already there, so a
            // directory of another process is not taken over; a new name is tried instead.
            if (std::filesystem::create_directory(candidate, error)) {
                root_ = std::filesystem::canonical(candidate);
                return;
            }
        }
        throw std::runtime_error("no temporary directory");
    }
    // A copy would remove the same directory a second time.
    HostTempDir(const HostTempDir&) = delete;
    HostTempDir& operator=(const HostTempDir&) = delete;
    ~HostTempDir() {
        std::error_code error;
        // This comes before the removal because some systems refuse to remove a working directory.
        // The error_code forms keep the destructor from throwing.
        std::filesystem::current_path(previous_, error);
        // Read-only directories would keep their entries.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            // is_directory follows links, so the second test keeps the change from reaching a
            // directory outside the root.
            if (it->is_directory(error) && !it->is_symlink(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        std::filesystem::remove_all(root_, error);
    }

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

    // The DOS form of a host path: "C:" and the path with "\".
    static std::string dosForm(const std::filesystem::path& hostPath) {
        std::string text = "C:" + hostPath.string();
        for (char& c : text) {
            if (c == '/') c = '\\';
        }
        return text;
    }
    std::string dos(const std::string& name) const { return dosForm(root_ / name); }

    std::filesystem::path write(const std::string& name, const std::string& contents) const {
        auto file = root_ / name;
        // The unnamed stream is closed at the end of this statement, so the contents can be read
        // once the path is returned.
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }
    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

}  // namespace torsk::testing
