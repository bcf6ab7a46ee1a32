#include "driver/fresh_process.h"

#include "cipher/generators.h"
#include "destroy/overwrite_engine.h"
#include "run/buffers.h"

namespace torsk {

void startAsFreshProcess() {
    stopOverwriteEngine();
    wipeGenerators();
    resetBuffers();
}

}  // namespace torsk
