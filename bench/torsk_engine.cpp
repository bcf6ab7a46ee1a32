// torsk_engine: the program as built for the product, with the overwrite
// engine's options taken from the environment, for the benchmarks only (the
// product reads no environment variable of its own):
//
//   TORSK_WORKERS=0       every file on the serial path, as before the workers
//   TORSK_WORKERS=N       N worker threads (1 to 8)
//   TORSK_PARALLEL_FROM=B files whose write steps cover fewer bytes stay serial
//
// Unset, the engine runs as in the product.
#include <cstdlib>
#include <string>

#include "destroy/overwrite_engine.h"
#include "driver/driver.h"
#include "platform/host/host_services.h"

namespace {

bool numberFromEnvironment(const char* name, unsigned long long& value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return false;
    value = std::stoull(text);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    torsk::OverwriteEngineOptions options;
    unsigned long long value = 0;
    bool serial = false;
    if (numberFromEnvironment("TORSK_WORKERS", value)) {
        if (value == 0)
            serial = true;
        else
            options.workers = static_cast<unsigned>(value);
    }
    if (numberFromEnvironment("TORSK_PARALLEL_FROM", value)) options.parallelFromBytes = value;
    // No workers at all: the bytes of every file are made on the main thread.
    if (serial) options.parallelFromBytes = ~0ull;
    torsk::setOverwriteEngineOptions(options);

    auto dos = torsk::makeHostServices();
    int exitCode = torsk::runProgram(*dos, argc, argv);
    dos->endProgram(exitCode);
}
