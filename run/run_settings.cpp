/*
 * Holds the run's two global records and resets them for a new run, zeroing writeBuffer before the
 * help text goes over its start.
 */
#include "run/run_settings.h"

#include <cstring>

#include "run/buffers.h"
#include "run/help_text.h"

namespace torsk {

RunSettings runSettings;
RunTally runTally;

void resetRunState() {
    runSettings = RunSettings{};
    runTally = RunTally{};
    readBuffer = nullptr;
    std::memset(writeBuffer, 0, sizeof writeBuffer);
    std::memcpy(writeBuffer, helpText, sizeof helpText);
}

}  // namespace torsk
