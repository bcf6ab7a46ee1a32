#include "run/compose_path.h"

#include <cstdarg>
#include <cstdio>

namespace torsk {

bool composePath(char* destination, std::size_t capacity, const char* format, ...) {
    if (capacity == 0) return false;
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(destination, capacity, format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
        // A cut path could name another entry: leave nothing usable behind.
        destination[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace torsk
