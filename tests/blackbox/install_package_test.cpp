// Installing and packaging: the README's two build steps (marked
// <!-- package --> and <!-- install -->) run as written in a copy of the
// source tree, with its own build directory. The Debian package holds the
// program and its manual page, with a maintainer, a description, section
// utils and computed dependencies; `cmake --install` puts the same two files
// under the prefix. As root the package is then installed into the machine
// with dpkg, run, found by man, and removed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::runningAsRoot;
using testing::runProcess;

using testing::copySourceTree;
using testing::sourceDir;
using testing::readFile;


std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The code block of README.md right after the line "<!-- marker -->".
std::string readmeBlock(const std::string& marker) {
    std::istringstream readme(readFile(sourceDir() / "README.md"));
    std::string line, block;
    bool marked = false, inside = false;
    while (std::getline(readme, line)) {
        if (inside) {
            if (line == "```") return block;
            block += line + "\n";
        } else if (marked && line.rfind("```", 0) == 0) {
            inside = true;
        } else if (!trim(line).empty()) {
            marked = trim(line) == "<!-- " + marker + " -->";
        }
    }
    return "";
}

ProcessResult shell(const std::string& script, const fs::path& cwd) {
    return runProcess({"/bin/sh", "-c", script}, cwd.string(), "", true);
}

bool haveCommand(const std::string& name) { return shell("command -v " + name + " >/dev/null", "/").exitCode == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The help text's first line is "TORSK (formerly VELMAR) version X.Y".
std::string programVersion(const std::string& help) {
    std::smatch version;
    if (!std::regex_search(help, version, std::regex("^TORSK \\(formerly VELMAR\\) version ([0-9.]+)\n"))) return "";
    return version[1].str();
}

// Checks a run of `program /?`: the help text naming the program, exit 1.
void expectHelp(const ProcessResult& result, const std::string& programName) {
    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_NE(programVersion(result.output), "") << result.output;
    EXPECT_NE(result.output.find("\n" + programName + " [switches] [filespec...]\n"), std::string::npos)
        << result.output;
}

class InstallPackage : public ::testing::Test {
protected:
    void SetUp() override { copySourceTree(sourceDir(), source_); }

    // Runs a README build step in the copy; its output goes to a log that
    // is shown when it fails.
    void runStep(const std::string& marker, const std::string& environment = "") {
        std::string step = readmeBlock(marker);
        ASSERT_NE(step, "") << "README.md has no block after <!-- " << marker << " -->";
        fs::path log = base_ / (marker + ".log");
        auto result = shell(environment + "( " + step + ") > " + quoted(log) + " 2>&1", source_);
        ASSERT_EQ(result.exitCode, 0) << step << readFile(log);
    }

    testing::TempTree temp_{"torsk-install"};
    fs::path base_ = temp_.path();
    fs::path source_ = base_ / "torsk";
};

// A package that this test installed, removed again however the test ends.
class InstalledPackage {
public:
    InstalledPackage() = default;
    InstalledPackage(const InstalledPackage&) = delete;
    InstalledPackage& operator=(const InstalledPackage&) = delete;
    ~InstalledPackage() {
        if (installed_) shell("dpkg -r torsk > /dev/null 2>&1", "/");
    }
    ProcessResult install(const fs::path& package) {
        auto result = shell("dpkg -i " + quoted(package) + " 2>&1", "/");
        installed_ = true;  // also after a half-done install
        return result;
    }
    ProcessResult remove() {
        installed_ = false;
        return shell("dpkg -r torsk 2>&1", "/");
    }

private:
    bool installed_ = false;
};

TEST_F(InstallPackage, TheReadmeStepsBuildThePackageAndInstallTheProgramWithItsPage) {
    if (!haveCommand("dpkg") || !haveCommand("dpkg-deb"))
        GTEST_SKIP() << "dpkg is not installed: no Debian package can be built or installed here";
    const std::string page = readFile(sourceDir() / "docs" / "torsk.1");
    ASSERT_NE(page, "");

    // The package: exactly the program and its manual page.
    ASSERT_NO_FATAL_FAILURE(runStep("package"));
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(source_ / "build" / "release"))
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u);
    const fs::path package = packages[0];
    auto contents = shell("dpkg-deb -c " + quoted(package), base_);
    ASSERT_EQ(contents.exitCode, 0) << contents.errors;
    std::set<std::string> files;
    std::istringstream listing(contents.output);
    for (std::string line; std::getline(listing, line);)
        if (!line.empty() && line[0] != 'd') files.insert(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(files, (std::set<std::string>{"./usr/bin/torsk", "./usr/share/man/man1/torsk.1"})) << contents.output;

    // What it holds runs and is the page of the source tree.
    fs::path unpacked = base_ / "unpacked";
    ASSERT_EQ(shell("dpkg-deb -x " + quoted(package) + " " + quoted(unpacked), base_).exitCode, 0);
    EXPECT_TRUE(readFile(unpacked / "usr/share/man/man1/torsk.1") == page) << "the packaged page is not docs/torsk.1";
    auto unpackedHelp = runProcess({(unpacked / "usr/bin/torsk").string(), "/?"}, base_.string(), "", true);
    expectHelp(unpackedHelp, (unpacked / "usr/bin/torsk").string());
    const std::string version = programVersion(unpackedHelp.output);

    auto field = [&](const std::string& name) {
        return trim(shell("dpkg-deb -f " + quoted(package) + " " + name, base_).output);
    };
    EXPECT_EQ(field("Package"), "torsk");
    EXPECT_EQ(field("Version"), version);
    EXPECT_EQ(field("Section"), "utils");
    EXPECT_TRUE(std::regex_match(field("Maintainer"), std::regex(".+ <[^ @]+@[^ @]+>"))) << field("Maintainer");
    EXPECT_NE(field("Description"), "");
    // Computed by dpkg-shlibdeps: at least the C library, with a version.
    EXPECT_TRUE(std::regex_search(field("Depends"), std::regex("(^|, )libc6 \\(>= [0-9.]+\\)"))) << field("Depends");
    EXPECT_EQ(package.filename().string().rfind("torsk_" + version + "_", 0), 0u) << package;

    // cmake --install, as the README has it, with HOME in the scratch tree.
    fs::path home = base_ / "home";
    fs::create_directories(home);
    ASSERT_NO_FATAL_FAILURE(runStep("install", "HOME=" + quoted(home) + "; export HOME; "));
    fs::path prefix = home / ".local";
    EXPECT_TRUE(readFile(prefix / "share/man/man1/torsk.1") == page) << "the installed page is not docs/torsk.1";
    expectHelp(runProcess({(prefix / "bin/torsk").string(), "/?"}, base_.string(), "", true),
               (prefix / "bin/torsk").string());
    if (haveCommand("man")) {
        auto found = shell("MANPATH=" + quoted(prefix / "share/man") + " man -w torsk", base_);
        EXPECT_EQ(trim(found.output), (prefix / "share/man/man1/torsk.1").string()) << found.errors;
    }

    // Into the machine and out again: only as root, and only when no torsk
    // package is installed already (that one is left alone).
    if (!runningAsRoot()) GTEST_SKIP() << "the package was built and checked; not root, so it was not installed";
    if (shell("dpkg -s torsk > /dev/null 2>&1", "/").exitCode == 0)
        GTEST_SKIP() << "a torsk package is installed on this machine already; it was left alone";
    InstalledPackage installed;
    auto install = installed.install(package);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    expectHelp(runProcess({"/usr/bin/torsk", "/?"}, "/", "", true), "/usr/bin/torsk");
    auto man = shell("unset MANPATH; man -w torsk", "/");
    EXPECT_TRUE(std::regex_match(trim(man.output), std::regex("/usr/share/man/man1/torsk\\.1(\\.gz)?")))
        << man.output << man.errors;
    auto removed = installed.remove();
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_FALSE(fs::exists("/usr/bin/torsk"));
    EXPECT_FALSE(fs::exists("/usr/share/man/man1/torsk.1"));
}

}  // namespace
}  // namespace torsk
