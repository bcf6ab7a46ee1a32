// The two generators of a run: workingGenerator produces the keystream,
// savedGenerator holds its snapshot. Both are all zero until keyed and are
// wiped again at every end of the program.
#pragma once

#include "cipher/morvane.h"
#include "platform/dos_services.h"

namespace torsk {

extern morvane workingGenerator;
extern morvane savedGenerator;

// Gathers 32 bytes of key material (time, disk figures, timer bytes, sixteen
// pseudo-random bytes), keys workingGenerator, copies it into savedGenerator
// and clears the key material.
void keyGenerators(DosServices& dos);

void wipeGenerators();

}  // namespace torsk
