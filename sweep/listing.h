// Listing lines and the y/N question.
#pragma once

#include "platform/dos_services.h"

namespace torsk {

void nameColumn(DosServices& dos, const char* path);
void listFile(DosServices& dos, const char* path, const FindRecord& entry);
void listDirectory(DosServices& dos, const char* path, const FindRecord& entry);

// Prints " y/N? ", reads one key, echoes "Y\b" or "N\b" when echo is set, and
// gives true for yes. Ctrl-C and Esc end the program with
// kExitAnswerEnded.
[[nodiscard]] bool askConfirmation(DosServices& dos, bool echo);

}  // namespace torsk
