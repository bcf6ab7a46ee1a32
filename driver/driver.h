// The program driver: runs the program from start to end in its fixed order.
#pragma once

#include "platform/dos_services.h"

namespace torsk {

// Runs the program over the arguments (argument 0 is the program name).
// Gives 0 when the run reaches its end; every other exit code ends the run
// at once through dos.endProgram.
int runProgram(DosServices& dos, int argumentCount, const char* const* arguments);

}  // namespace torsk
