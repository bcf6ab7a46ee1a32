// Formatted and line printing over the console of the DOS service layer.
#pragma once

#include <string_view>

#include "platform/dos_services.h"

namespace torsk {

// A formatted print: the format carries its own "\n" where a line ends.
// Arguments that come from outside (names, paths) go through printName
// instead, so the console can keep them from driving a terminal.
[[gnu::format(printf, 2, 3)]] void printFormatted(DosServices& dos, const char* format, ...);

// A line print: the text and a newline.
void printLine(DosServices& dos, std::string_view text);

}  // namespace torsk
