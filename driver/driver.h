// The program driver: runs the program from start to end in its fixed order.
#pragma once

#include "platform/dos_services.h"

namespace torsk {

// The exit code of a run that reached its end but left a selected file
// behind: an overwrite failed, or a deletion failed and the file is still
// there.
inline constexpr int kExitSomeFailed = 4;

// Runs the program over the arguments (argument 0 is the program name).
// Gives 0 when the run reaches its end with every selected file destroyed as
// asked, kExitSomeFailed when it reaches its end otherwise; every other exit
// code ends the run at once through dos.endProgram.
int runProgram(DosServices& dos, int argumentCount, const char* const* arguments);

}  // namespace torsk
