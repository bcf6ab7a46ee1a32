// Text for a terminal: names that cannot drive it, and lines cut to its
// width.
#pragma once

#include "platform/host/host_layer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace torsk::host {

// The name as a terminal gets it, so that a file name cannot drive the
// terminal or make itself read as another: each of these is shown as one
// "?": the C0 controls and DEL; the C1 controls U+0080-U+009F in their UTF-8
// form, and a raw byte 0x80-0x9F that is not part of a valid UTF-8
// character (0x9B begins a control sequence on an 8-bit terminal); the
// bidirectional controls U+202A-U+202E and U+2066-U+2069. Everything else,
// bytes that are no valid UTF-8 included, passes as it is.
std::string scrubControlCharacters(std::string_view name);

// The longest prefix of text that shows in at most columns characters,
// cut between two characters, never inside one.
std::string_view clipToColumns(std::string_view text, std::size_t columns);

}  // namespace torsk::host
