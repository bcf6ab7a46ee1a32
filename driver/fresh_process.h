// The state that a process keeps outside any run: the two generators,
// writeBuffer and readBuffer, the kept keystream, the overwrite engine's
// checkpoints and ring. They stay static, not part of the run handed down,
// because the signal path and the exit path wipe them (their static
// destructors run from std::exit, which reaches no run's value), and
// because their storage is fixed before the first file.
#pragma once

namespace torsk {

// Puts that state as a fresh process has it: the engine stopped, the
// generators and the buffers wiped, writeBuffer holding the help text again,
// no readBuffer. runProgram starts with it, so that every run starts as the
// first of a process does, also when it is not the first (the tests, the
// fuzzer); in a fresh process it changes nothing. This is the one place
// that resets it.
void startAsFreshProcess();

}  // namespace torsk
