// The host layer: the POSIX host file system seen as DOS drive C:.
#pragma once

#include "platform/host/host_layer.h"

#include <memory>

#include "platform/dos_services.h"

namespace torsk {

// The host layer over the given console descriptors (standard input, output
// and error by default). Also reserves the stack that the sweep's recursion
// needs.
std::unique_ptr<DosServices> makeHostServices(int inputFd = 0, int outputFd = 1, int errorFd = 2);

// SIGINT, SIGTERM and SIGHUP stop the run from here on: the services stop it
// at its next point to stop at (the next search, the next step or block of
// an overwrite, a question), flushing what was printed, naming on standard error
// the file whose overwrite was under way, and ending the program with exit
// code 128 plus the signal through the normal exit (which wipes the
// generators). At a question, SIGINT is the answer Ctrl-C. A signal that the
// process was started with ignored stays ignored. For the program's main;
// the tests of the layer run without it.
void catchStopSignals();

}  // namespace torsk
