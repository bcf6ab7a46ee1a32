// Installing and packaging: the README's steps (the code blocks marked
// <!-- package -->, <!-- install -->, <!-- uninstall -->, <!-- package-install -->
// and <!-- package-remove -->) run as written in a copy of the source tree,
// with its own build directory. The Debian package holds the program, its
// gzipped manual page, the copyright file and the changelog, with a
// maintainer set at configure time, a description, section utils and
// computed dependencies, and lintian reports nothing on it. `cmake --install`
// puts the same files under the prefix, and the uninstall step takes them
// all away again. As root the package is installed into the machine, run,
// found by man, and removed again.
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
using testing::readFile;
using testing::sourceDir;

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

std::string inQuotes(const fs::path& path) { return "'" + path.string() + "'"; }

// The contents of a gzip file.
std::string gunzipped(const fs::path& path) {
    auto result = shell("gzip -dc " + inQuotes(path), "/");
    EXPECT_EQ(result.exitCode, 0) << path << result.errors;
    return result.output;
}

// A gzip file as Debian wants it: best compression, and no file name or
// time stamp in the header (gzip -9n), so that a rebuild gives the same bytes.
void expectDebianGzip(const fs::path& path) {
    const std::string bytes = readFile(path);
    ASSERT_GE(bytes.size(), 10u) << path;
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << path;
    EXPECT_EQ(bytes[3] & 0x08, 0) << path << ": the header holds a file name";
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << path << ": the header holds a time stamp";
    EXPECT_EQ(bytes[8], 2) << path << ": not compressed with -9";
}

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

// The regular files and links below a directory, relative to it.
std::set<std::string> filesBelow(const fs::path& top) {
    std::set<std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(top, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (!it->is_directory()) files.insert(fs::relative(it->path(), top).string());
    return files;
}

// What the package and `cmake --install` put under the prefix.
const std::set<std::string> kInstalledFiles = {"bin/torsk", "share/man/man1/torsk.1.gz",
                                               "share/doc/torsk/copyright", "share/doc/torsk/changelog.gz"};

class InstallPackage : public ::testing::Test {
protected:
    void SetUp() override { copySourceTree(sourceDir(), source_); }

    // Runs a README step in the copy; its output goes to a log that is
    // shown when it fails.
    void runStep(const std::string& marker, const std::string& environment = "") {
        std::string step = readmeBlock(marker);
        ASSERT_NE(step, "") << "README.md has no block after <!-- " << marker << " -->";
        fs::path log = base_ / (marker + ".log");
        auto result = shell(environment + "( " + step + ") > " + inQuotes(log) + " 2>&1", source_);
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
    void installing() { installed_ = true; }  // also after a half-done install
    void removed() { installed_ = false; }

private:
    bool installed_ = false;
};

TEST_F(InstallPackage, TheReadmeStepsBuildALintCleanPackageAndInstallAndRemoveTheProgram) {
    if (!haveCommand("dpkg") || !haveCommand("dpkg-deb"))
        GTEST_SKIP() << "dpkg is not installed: no Debian package can be built or installed here";
    // The page of this build: the same source, the same version and date.
    const std::string page = readFile(TORSK_MANUAL_PAGE);
    ASSERT_NE(page, "");
    std::vector<std::string> skipped;

    // The package: exactly the program, the page, the copyright file and the
    // changelog.
    ASSERT_NO_FATAL_FAILURE(runStep("package"));
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(source_ / "build" / "release"))
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    ASSERT_EQ(packages.size(), 1u);
    const fs::path package = packages[0];
    auto contents = shell("dpkg-deb -c " + inQuotes(package), base_);
    ASSERT_EQ(contents.exitCode, 0) << contents.errors;
    std::set<std::string> files, expectedFiles;
    std::istringstream listing(contents.output);
    for (std::string line; std::getline(listing, line);)
        if (!line.empty() && line[0] != 'd') files.insert(line.substr(line.rfind(' ') + 1));
    for (const auto& file : kInstalledFiles) expectedFiles.insert("./usr/" + file);
    EXPECT_EQ(files, expectedFiles) << contents.output;

    // What it holds runs, and is what the source tree has.
    fs::path unpacked = base_ / "unpacked";
    ASSERT_EQ(shell("dpkg-deb -x " + inQuotes(package) + " " + inQuotes(unpacked), base_).exitCode, 0);
    EXPECT_TRUE(gunzipped(unpacked / "usr/share/man/man1/torsk.1.gz") == page) << "the packaged page is not the built one";
    EXPECT_TRUE(gunzipped(unpacked / "usr/share/doc/torsk/changelog.gz") ==
                readFile(sourceDir() / "packaging" / "changelog"));
    EXPECT_TRUE(readFile(unpacked / "usr/share/doc/torsk/copyright") ==
                readFile(sourceDir() / "packaging" / "copyright"));
    expectDebianGzip(unpacked / "usr/share/man/man1/torsk.1.gz");
    expectDebianGzip(unpacked / "usr/share/doc/torsk/changelog.gz");
    auto unpackedHelp = runProcess({(unpacked / "usr/bin/torsk").string(), "/?"}, base_.string(), "", true);
    expectHelp(unpackedHelp, (unpacked / "usr/bin/torsk").string());
    const std::string version = programVersion(unpackedHelp.output);

    auto field = [&](const fs::path& deb, const std::string& name) {
        return trim(shell("dpkg-deb -f " + inQuotes(deb) + " " + name, base_).output);
    };
    EXPECT_EQ(field(package, "Package"), "torsk");
    EXPECT_EQ(field(package, "Version"), version);
    EXPECT_EQ(field(package, "Section"), "utils");
    EXPECT_TRUE(std::regex_match(field(package, "Maintainer"), std::regex(".+ <[^ @]+@[^ @]+>")))
        << field(package, "Maintainer");
    EXPECT_NE(field(package, "Description"), "");
    // Computed by dpkg-shlibdeps: at least the C library, with a version.
    EXPECT_TRUE(std::regex_search(field(package, "Depends"), std::regex("(^|, )libc6 \\(>= [0-9.]+\\)")))
        << field(package, "Depends");
    EXPECT_EQ(package.filename().string().rfind("torsk_" + version + "_", 0), 0u) << package;

    // Debian's own checker finds nothing to report: no error, no warning.
    if (haveCommand("lintian")) {
        auto lintian = shell("lintian --allow-root " + inQuotes(package), base_);
        EXPECT_EQ(lintian.exitCode, 0) << lintian.output << lintian.errors;
        EXPECT_EQ(lintian.output + lintian.errors, "");
    } else {
        skipped.push_back("lintian is not installed (Debian: lintian; bash .ci/deps tests installs it), "
                          "so the package was not linted");
    }

    // The maintainer is set at configure time, and only a name with an
    // address is taken.
    auto configure = [&](const std::string& maintainer) {
        return shell("cmake --preset release -DTORSK_MAINTAINER=" + inQuotes(maintainer) + " 2>&1", source_);
    };
    auto refused = configure("nobody");
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find("TORSK_MAINTAINER"), std::string::npos) << refused.output;
    auto accepted = configure("Test Maintainer <test@example.org>");
    ASSERT_EQ(accepted.exitCode, 0) << accepted.output;
    auto repacked = shell("cpack -G DEB 2>&1", source_ / "build" / "release");
    ASSERT_EQ(repacked.exitCode, 0) << repacked.output;
    EXPECT_EQ(field(package, "Maintainer"), "Test Maintainer <test@example.org>");

    // cmake --install, as the README has it, with HOME in the scratch tree:
    // the program is found on the PATH and its page beside it, and the
    // uninstall step leaves no file behind.
    fs::path home = base_ / "home";
    fs::create_directories(home);
    const std::string inHome = "HOME=" + inQuotes(home) + "; export HOME; ";
    ASSERT_NO_FATAL_FAILURE(runStep("install", inHome));
    fs::path prefix = home / ".local";
    EXPECT_EQ(filesBelow(prefix), kInstalledFiles);
    EXPECT_TRUE(gunzipped(prefix / "share/man/man1/torsk.1.gz") == page) << "the installed page is not the built one";
    expectHelp(runProcess({(prefix / "bin/torsk").string(), "/?"}, base_.string(), "", true),
               (prefix / "bin/torsk").string());
    const std::string onPath = inHome + "PATH=\"$HOME/.local/bin:$PATH\"; unset MANPATH; ";
    EXPECT_EQ(trim(shell(onPath + "command -v torsk", base_).output), (prefix / "bin/torsk").string());
    if (haveCommand("man")) {
        auto found = shell(onPath + "man -w torsk", base_);
        EXPECT_EQ(trim(found.output), (prefix / "share/man/man1/torsk.1.gz").string()) << found.errors;
    }
    ASSERT_NO_FATAL_FAILURE(runStep("uninstall", inHome));
    EXPECT_EQ(filesBelow(prefix), std::set<std::string>{});

    // Into the machine and out again, with the README's two dpkg steps: only
    // as root, and only when no torsk package is installed already (that
    // one is left alone).
    if (!runningAsRoot()) {
        skipped.push_back("not root, so the package was not installed into the machine");
    } else if (shell("dpkg -s torsk > /dev/null 2>&1", "/").exitCode == 0) {
        skipped.push_back("a torsk package is installed on this machine already; it was left alone");
    } else {
        InstalledPackage installed;
        installed.installing();
        ASSERT_NO_FATAL_FAILURE(runStep("package-install"));
        expectHelp(runProcess({"/usr/bin/torsk", "/?"}, "/", "", true), "/usr/bin/torsk");
        auto man = shell("unset MANPATH; man -w torsk", "/");
        EXPECT_EQ(trim(man.output), "/usr/share/man/man1/torsk.1.gz") << man.errors;
        EXPECT_TRUE(fs::exists("/usr/share/doc/torsk/copyright"));
        ASSERT_NO_FATAL_FAILURE(runStep("package-remove"));
        installed.removed();
        EXPECT_NE(shell("dpkg -s torsk > /dev/null 2>&1", "/").exitCode, 0) << "still installed";
        for (const auto& file : kInstalledFiles) EXPECT_FALSE(fs::exists("/usr/" + file)) << file;
    }

    if (!skipped.empty()) {
        std::string reasons;
        for (const auto& reason : skipped) reasons += (reasons.empty() ? "" : "; ") + reason;
        GTEST_SKIP() << "everything else was checked, but " << reasons;
    }
}

// The fields of a deb822 file (the form of Debian's control and copyright
// files): paragraphs parted by blank lines, each field "Name: value" with
// continuation lines that begin with a space; a continuation line "." is an
// empty line of the value.
using Paragraph = std::vector<std::pair<std::string, std::string>>;

std::vector<Paragraph> deb822Paragraphs(const std::string& text) {
    std::vector<Paragraph> paragraphs;
    bool inParagraph = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (trim(line).empty()) {
            inParagraph = false;
        } else if (line[0] == ' ' || line[0] == '\t') {
            EXPECT_TRUE(inParagraph && !paragraphs.back().empty()) << "a continuation line without a field: " << line;
            if (inParagraph && !paragraphs.back().empty())
                paragraphs.back().back().second += "\n" + (trim(line) == "." ? std::string() : trim(line));
        } else {
            if (!inParagraph) paragraphs.emplace_back();
            inParagraph = true;
            auto colon = line.find(':');
            EXPECT_NE(colon, std::string::npos) << "not a field: " << line;
            if (colon == std::string::npos) continue;
            paragraphs.back().emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
    }
    return paragraphs;
}

std::string fieldOf(const Paragraph& paragraph, const std::string& name) {
    for (const auto& [field, value] : paragraph)
        if (field == name) return value;
    return "";
}

// /usr/share/doc/torsk/copyright in Debian's machine-readable form
// (copyright-format 1.0): a header naming the format, Files paragraphs with
// a copyright and a licence each, and for every licence its text, in the
// Files paragraph or in a License paragraph of its own.
TEST(PackageFiles, TheCopyrightFileIsMachineReadable) {
    auto paragraphs = deb822Paragraphs(readFile(sourceDir() / "packaging" / "copyright"));
    ASSERT_GE(paragraphs.size(), 2u);
    EXPECT_EQ(fieldOf(paragraphs[0], "Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_EQ(fieldOf(paragraphs[0], "Upstream-Name"), "torsk");

    std::set<std::string> licenceTexts, licencesNamed;
    bool allFiles = false;
    for (std::size_t i = 1; i < paragraphs.size(); ++i) {
        const std::string files = fieldOf(paragraphs[i], "Files");
        const std::string licence = fieldOf(paragraphs[i], "License");
        ASSERT_NE(licence, "") << "paragraph " << i << " has no License field";
        const auto newline = licence.find('\n');
        const std::string name = licence.substr(0, newline);
        EXPECT_NE(name, "") << "paragraph " << i << ": a License field without a short name";
        if (newline != std::string::npos && trim(licence.substr(newline)) != "") licenceTexts.insert(name);
        if (files.empty()) {
            EXPECT_NE(newline, std::string::npos) << "the License paragraph of " << name << " has no text";
            continue;
        }
        EXPECT_NE(fieldOf(paragraphs[i], "Copyright"), "") << "Files: " << files << " has no Copyright field";
        licencesNamed.insert(name);
        allFiles = allFiles || files == "*";
    }
    EXPECT_TRUE(allFiles) << "no Files paragraph covers every file (Files: *)";
    for (const auto& name : licencesNamed) EXPECT_EQ(licenceTexts.count(name), 1u) << "no text for the licence " << name;
}

// The licence of the package is the one at the root of the source tree,
// MIT (Expat, as Debian names it), word for word.
TEST(PackageFiles, TheCopyrightFileGivesTheLicenceOfTheSourceTree) {
    // The words of a text, without the "." lines that stand for empty ones.
    auto words = [](const std::string& text) {
        std::istringstream in(text);
        std::string word, all;
        while (in >> word)
            if (word != ".") all += word + " ";
        return all;
    };
    const std::string licence = readFile(sourceDir() / "LICENSE");
    ASSERT_TRUE(licence.starts_with("MIT License\n")) << licence.substr(0, 40);
    std::string expat;
    for (const auto& paragraph : deb822Paragraphs(readFile(sourceDir() / "packaging" / "copyright")))
        if (fieldOf(paragraph, "Files").empty() && fieldOf(paragraph, "License").starts_with("Expat\n"))
            expat = fieldOf(paragraph, "License").substr(6);
    ASSERT_NE(expat, "") << "no License paragraph for Expat";
    EXPECT_EQ(words(expat), words(licence.substr(licence.find("Permission is hereby granted"))));
}

}  // namespace
}  // namespace torsk
