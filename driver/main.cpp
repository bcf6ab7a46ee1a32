// The torsk program: the driver over the host layer.
#include "driver/driver.h"
#include "platform/host/host_services.h"

int main(int argc, char** argv) {
    torsk::keepStandardDescriptorsOpen();
    torsk::catchStopSignals();
    auto dos = torsk::makeHostServices();
    int exitCode = torsk::runProgram(*dos, argc, argv);
    dos->endProgram(exitCode);
}
