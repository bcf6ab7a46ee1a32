// The overwrite engine on the host layer and a real file: what lies on the
// medium after the passes is the complement of the keystream, over the whole
// file grown to whole blocks; and what the built program's engine leaves in
// memory at its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cipher/generators.h"
#include "destroy/overwrite.h"
#include "run/buffers.h"
#include "run/run_settings.h"
#include "platform/host/host_files.h"
#include "platform/host/host_services.h"
#include "support/host_testing.h"
#include "support/host_tree.h"
#include "support/test_support.h"

namespace torsk {
namespace {

namespace fs = std::filesystem;
using namespace torsk::testing;

class OverwriteOnTheHost : public testing::FreshProcessTest {};

TEST_F(OverwriteOnTheHost, LeavesTheComplementOfTheKeystreamOnTheMedium) {
    const std::uint8_t key[] = {0x54, 0x4f, 0x52, 0x53, 0x4b};
    struct Case {
        std::int16_t passes;
        std::size_t size;
    } cases[] = {{1, 10000}, {4, 8192}, {1, 1}, {2, 24577}};
    std::vector<unsigned char> readBack(kBlockSize);
    for (const auto& c : cases) {
        TempTree tree("torsk-overwrite-host");
        const fs::path file = tree / "secret.dat";
        const std::string known(c.size, 'S');
        writeFile(file, known);

        DescriptorPair console = makePipe();
        auto dos = makeHostServices(0, console.second);
        RunSettings settings;
        settings.overwritePasses = c.passes;
        settings.verbose = true;
        readBuffer = readBack.data();
        workingGenerator.setKey(key, sizeof key);
        morvane reference = workingGenerator;

        EXPECT_TRUE(overwriteFile(*dos, settings, dosPath(file).c_str(), c.size)) << c.size;
        dos->flushOutput();
        closeDescriptor(console.second);
        EXPECT_EQ(readAvailable(console.first), "") << c.size;  // no message, no failure
        closeDescriptor(console.first);

        const std::size_t whole = (c.size + kBlockSize - 1) / kBlockSize * kBlockSize;
        std::string onDisk = readFile(file);
        ASSERT_EQ(onDisk.size(), whole) << c.size;
        std::vector<std::uint8_t> expected(whole);
        reference.fillKeystream(expected.data(), whole, 0xFF);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               reinterpret_cast<const std::uint8_t*>(onDisk.data())))
            << c.passes << " passes, " << c.size << " bytes";
        EXPECT_EQ(onDisk.find(std::string(64, 'S')), std::string::npos);
    }
}

// Where the written pages cannot be dropped from the cache (another program
// has the file mapped), the read-back would read the cache, not the disk:
// the verify cannot vouch for the file, and the overwrite fails with that
// reason though every byte read back matches.
TEST_F(OverwriteOnTheHost, PagesThatStayInTheCacheFailTheOverwrite) {
    // The look at the cache is a system call that qemu-user does not pass
    // on: where it is missing, the host cannot tell and takes the drop as
    // done, as on a kernel without it.
    if (const char* emulator = testing::emulatorName())
        GTEST_SKIP() << emulator << " does not pass on the system call that looks at the page cache";
    TempTree tree("torsk-overwrite-cached");
    const fs::path file = tree / "mapped.dat";
    writeFile(file, std::string(20000, 'M'));
    auto type = runProcess({"/usr/bin/stat", "-f", "-c", "%T", file.string()}, tree.path().string(), "", true);
    if (type.output.rfind("tmpfs", 0) == 0 || type.output.rfind("ramfs", 0) == 0)
        GTEST_SKIP() << "memory is the medium here: there is no cache to drop";
    const MappedPages mapped(file.string());

    DescriptorPair console = makePipe();
    auto dos = makeHostServices(0, console.second);
    RunSettings settings;
    settings.overwritePasses = 1;
    std::vector<unsigned char> readBack(kBlockSize);
    readBuffer = readBack.data();
    const std::uint8_t key[] = {1, 2, 3, 4};
    workingGenerator.setKey(key, sizeof key);

    Outcome<bool> result = overwriteFile(*dos, settings, dosPath(file).c_str(), 20000);
    dos->flushOutput();
    closeDescriptor(console.second);

    EXPECT_FALSE(result);
    ASSERT_NE(result.cause.reason, nullptr);
    EXPECT_STREQ(result.cause.reason, host::kStillCached);
    EXPECT_EQ(readAvailable(console.first), "\nOVERWRITE FAILED!\n");
    closeDescriptor(console.first);
}

// The built program over the host layer: the probe looks at the generators
// and the checkpoint table after the static destructors of a run that
// overwrote a file large enough for the workers.
TEST(OverwriteEngineOnTheHost, TheProbeSeesTheCheckpointsZeroAtTheEnd) {
    TempTree tree("torsk-engine");
    const std::string contents(1 << 20, 's');
    writeFile(tree / "large.dat", contents);
    ProcessResult result = runProcess({TORSK_PROBE, "plain", "/G2", dosPath(tree / "large.dat")},
                                      tree.path().string(), "", true);
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_NE(result.output.find("DELETED"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("OVERWRITE FAILED!"), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(tree / "large.dat"));
    EXPECT_NE(result.errors.find("probe: keyed during the run: yes\n"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("probe: at the end: zero\n"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("probe: checkpoints at the end: zero\n"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("probe: buffers at the end: zero\n"), std::string::npos) << result.errors;
}

// The buffers keep nothing of a file once it is done (on the serial path of
// a small file and on the workers' of a large one), also when the run ends
// at the next file's question; a run that overwrote nothing leaves the help
// text where it was. (A signal in the middle of a file: the interrupt test.)
TEST(OverwriteEngineOnTheHost, TheProbeSeesTheBuffersZeroAtTheEnd) {
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::string> switches;
        const char* input;
        int exitCode;
        const char* buffers;
    };
    const Case cases[] = {
        {"small files, overwritten", 20000, {"/O"}, nullptr, 0, "zero"},
        {"large files, overwritten", 1 << 20, {"/G2"}, nullptr, 0, "zero"},
        {"the second question answered with Esc", 1 << 20, {"/O", "/P"}, "y", 2, "zero"},
        {"nothing overwritten", 20000, {}, nullptr, 0, "help text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree("torsk-buffers");
        writeFile(tree / "a.dat", std::string(c.size, 's'));
        writeFile(tree / "b.dat", std::string(c.size, 't'));
        std::vector<std::string> arguments = {TORSK_PROBE, "plain"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        arguments.push_back(dosPath(tree.path()) + "\\*.dat");
        ProcessResult result =
            runProcess(arguments, tree.path().string(), c.input == nullptr ? "" : c.input, c.input == nullptr);
        ASSERT_EQ(result.exitCode, c.exitCode) << result.output << result.errors;
        EXPECT_NE(result.errors.find(std::string("probe: buffers at the end: ") + c.buffers + "\n"), std::string::npos)
            << result.errors;
    }
}

}  // namespace
}  // namespace torsk
