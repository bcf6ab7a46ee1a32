// The program driver: runs the program from start to end in its fixed order.
#pragma once

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk {

// The settings and the tally of one run, owned by whoever starts it.
struct RunRecords {
    RunSettings settings;
    RunTally tally;
};

// Runs the program over the arguments (argument 0 is the program name).
// Gives kExitDone when the run reaches its end with every selected file
// destroyed as asked, kExitSomeLeft when it reaches its end otherwise; every
// other exit status ends the run at once through dos.endProgram
// (run/exit_status.h). records receives the settings as the switches and
// the driver made them, and the tally as the run counted it, also when the
// run ends early.
[[nodiscard]] int runProgram(DosServices& dos, RunRecords& records, int argumentCount,
                             const char* const* arguments);

// The same with records of its own.
[[nodiscard]] int runProgram(DosServices& dos, int argumentCount, const char* const* arguments);

}  // namespace torsk
