// The exit statuses of the program: what a script reads from a run.
#pragma once

namespace torsk {

// Everything the run was asked to do is done: every selected file is gone.
inline constexpr int kExitDone = 0;
// A usage error (a switch, an argument or a reference directory that cannot
// be read, no filespec at all): the help text is printed and nothing is
// touched.
inline constexpr int kExitUsage = 1;
// The user answered a question with Ctrl-C or Esc.
inline constexpr int kExitAnswerEnded = 2;
// The read-back buffer of the overwrite could not be had.
inline constexpr int kExitOutOfMemory = 3;
// The run reached its end but left a selected file behind: an overwrite
// failed, or a deletion failed and the file is still there, or something
// else it was asked for is named as left on standard error.
inline constexpr int kExitSomeLeft = 4;
// A date after /A or /D could not be read.
inline constexpr int kExitBadDate = 11;
// A signal that ends the run ends it with this plus the signal's number.
inline constexpr int kExitSignalBase = 128;

}  // namespace torsk
