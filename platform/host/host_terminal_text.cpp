#include "platform/host/host_terminal_text.h"

#include <cstdint>

namespace torsk::host {

namespace {

// The length of the valid UTF-8 character at text[at] (2 to 4 bytes) and
// its code point, or 0 when no valid multi-byte character begins there
// (overlong forms, surrogates and values above U+10FFFF are not valid).
std::size_t utf8Character(std::string_view text, std::size_t at, std::uint32_t& code) {
    auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byteAt(at);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byteAt(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

bool isHiddenControl(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string scrubControlCharacters(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            shown += byte < 0x20 || byte == 0x7F ? '?' : name[i];
            ++i;
            continue;
        }
        std::uint32_t code = 0;
        std::size_t length = utf8Character(name, i, code);
        if (length == 0) {
            // A byte that is no part of a valid character: a raw C1 control
            // is hidden, any other byte passes.
            shown += byte <= 0x9F ? '?' : name[i];
            ++i;
        } else {
            if (isHiddenControl(code)) {
                shown += '?';
            } else {
                shown.append(name.substr(i, length));
            }
            i += length;
        }
    }
    return shown;
}

std::string_view clipToColumns(std::string_view text, std::size_t columns) {
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (continuation) continue;
        if (shown == columns) return text.substr(0, i);
        ++shown;
    }
    return text;
}


}  // namespace torsk::host
