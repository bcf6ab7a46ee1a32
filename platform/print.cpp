/*
 * Sends text to the console through dos.print, first formatting it in a fixed stack buffer when a
 * format is given.
 */
#include "platform/print.h"

#include <cstdarg>
#include <cstdio>

namespace torsk {

void printFormatted(DosServices& dos, const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    // vsnprintf returns the uncut length, so a 600-byte result shows 511 bytes.
    std::size_t shown = static_cast<std::size_t>(length) < sizeof text ? static_cast<std::size_t>(length)
                                                                       : sizeof text - 1;
    dos.print(std::string_view(text, shown));
}

void printLine(DosServices& dos, std::string_view text) {
    dos.print(text);
    dos.print("\n");
}

}  // namespace torsk
