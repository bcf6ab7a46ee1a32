// The host layer: the POSIX host file system seen as DOS drive C:.
#pragma once

#include <memory>

#include "platform/dos_services.h"

namespace torsk {

// The host layer over the given console descriptors (standard input and
// output by default). Also reserves the stack that the sweep's recursion
// needs.
std::unique_ptr<DosServices> makeHostServices(int inputFd = 0, int outputFd = 1);

}  // namespace torsk
