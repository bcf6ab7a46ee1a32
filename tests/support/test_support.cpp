#include "support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cipher/generators.h"
#include "driver/driver.h"
#include "driver/run_settings.h"

namespace torsk::testing {

RunResult runOnVolume(MemoryVolume& volume, std::vector<std::string> arguments) {
    resetRunState();
    wipeGenerators();
    volume.clearOutput();
    arguments.insert(arguments.begin(), "TORSK");
    std::vector<const char*> argv;
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    RunResult result;
    try {
        result.exitCode = runProgram(volume, static_cast<int>(arguments.size()), argv.data());
    } catch (const ProgramEnded& ended) {
        result.exitCode = ended.exitCode;
    }
    result.output = volume.output();
    return result;
}

std::string readTestData(const std::string& name) {
    std::ifstream file(std::string(TORSK_TEST_DATA) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error("missing test data " + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string torskBinary() { return TORSK_BINARY; }

}  // namespace torsk::testing
