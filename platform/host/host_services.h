// The host layer for Linux: the host file system seen as DOS drive C:.
//
// The layer is Linux's, not any POSIX system's: each header names what it
// takes from Linux (openat2 and O_PATH in the walk, statx and its
// mount-root attribute in the entries, renameat2, cachestat and /proc/self/fd
// in the files, FIEMAP in the extents, statfs magic numbers, /proc and /sys
// in the file systems, /proc/self/fdinfo in the mounts). The build lists its
// sources as the host "linux" (TORSK_HOST); another host implements
// DosServices with its own sources, and the core needs nothing of this one.
#pragma once

#include "platform/host/host_layer.h"

#include <memory>

#include "platform/dos_services.h"

namespace torsk {

// The host layer over the given console descriptors (standard input, output
// and error by default). Also reserves the stack that the sweep's recursion
// needs.
std::unique_ptr<DosServices> makeHostServices(int inputFd = 0, int outputFd = 1, int errorFd = 2);

// Opens /dev/null on each of standard input, output and error that is
// closed, so that no file the program opens later takes their place (a
// warning meant for standard error would go into the file being
// overwritten). A standard output found closed is a lost listing: the run
// ends 4 where it would have ended 0. For the program's main, before
// anything else.
void keepStandardDescriptorsOpen();

// Every signal that ends a process by default and can be caught (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGIO, SIGPWR; not those that a fault raises, nor SIGPIPE or
// SIGXFSZ, whose writes fail instead) stops the run from here on: the services stop it
// at its next point to stop at (the next search, the next step or block of
// an overwrite, a question), flushing what was printed, naming on standard error
// the file whose overwrite was under way, and ending the program with exit
// code 128 plus the signal through the normal exit (which wipes the
// generators). At a question, SIGINT is the answer Ctrl-C. A signal that the
// process was started with ignored stays ignored. A stop (SIGTSTP, SIGTTIN,
// SIGTTOU) while a question has the terminal raw gives the terminal back
// first, and the continue makes it raw again. For the program's main;
// the tests of the layer run without it.
void catchStopSignals();

}  // namespace torsk
