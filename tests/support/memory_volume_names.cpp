/*
 * Turns path components and search patterns into the names DOS works with, in two shapes: the
 * dotted 8.3 text that is stored and the fixed 11-character form that is compared. Both parsers
 * split at the first dot, check each character, then cut and fold to upper case. A stored name
 * becomes comparable through directoryForm and a pattern through toSearchPattern, and
 * matchesPattern then compares the two position by position. Nothing here keeps state between
 * calls.
 */
#include "support/memory_volume_names.h"

namespace torsk {

namespace {

// The dot is in the list, so a component split at its first dot is refused when its extension
// holds another one. The wildcards are in it too, which is why the pattern parser has to admit
// them separately.
constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";

bool isWildcard(char c) { return c == '*' || c == '?'; }

// Fills part (width characters) from text: "*" fills the rest with "?",
// characters beyond the width are dropped, the rest is padded with spaces.
void fillPart(std::string_view text, char* part, std::size_t width) {
    std::size_t at = 0;
    for (char c : text) {
        if (at == width) break;
        if (c == '*') {
            while (at < width) part[at++] = '?';
            break;
        }
        part[at++] = foldCase(c);
    }
    while (at < width) part[at++] = ' ';
}

}  // namespace

bool isValidNameCharacter(char c) {
    // Where char is signed, a byte such as 0xE5 would be negative and fail the comparison with
    // 0x20.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20) return false;
    return kForbidden.find(c) == std::string_view::npos;
}

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string foldCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = foldCase(c);
    return folded;
}

bool toDosName(std::string_view component, std::string& name) {
    std::size_t dot = component.find('.');
    // Without a dot the count is npos, so base takes the whole component.
    std::string_view base = component.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
    if (base.empty()) return false;
    for (char c : base)
        if (!isValidNameCharacter(c)) return false;
    for (char c : extension)
        if (!isValidNameCharacter(c)) return false;  // a second dot is refused here too
    // "longfilename.text" becomes "LONGFILE.TEX", and "name." becomes "NAME" without a dot. name
    // is first written here, so a refused component leaves it as it was.
    name = foldCase(base.substr(0, 8));
    if (!extension.empty()) {
        name += '.';
        name += foldCase(extension.substr(0, 3));
    }
    return true;
}

DirectoryForm directoryForm(std::string_view name) {
    DirectoryForm form;
    form.fill(' ');
    // Handled before the split, which would take the leading dot for the start of an extension.
    if (name == "." || name == "..") {
        for (std::size_t i = 0; i < name.size(); ++i) form[i] = '.';
        return form;
    }
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    // Characters are copied without folding, so the name has to be upper-case already to match a
    // folded pattern.
    for (std::size_t i = 0; i < base.size() && i < 8; ++i) form[i] = base[i];
    if (dot != std::string_view::npos) {
        std::string_view extension = name.substr(dot + 1);
        for (std::size_t i = 0; i < extension.size() && i < 3; ++i) form[8 + i] = extension[i];
    }
    return form;
}

bool toSearchPattern(std::string_view component, DirectoryForm& pattern) {
    if (component.empty()) return false;
    if (component == "." || component == "..") {
        pattern = directoryForm(component);
        return true;
    }
    std::size_t dot = component.find('.');
    std::string_view base = component.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
    for (char c : base)
        if (!isValidNameCharacter(c) && !isWildcard(c)) return false;
    for (char c : extension)
        if (!isValidNameCharacter(c) && !isWildcard(c)) return false;
    // "*.*" gives eleven "?" and matches names with or without an extension. A lone "*" leaves
    // three spaces in the extension, so it matches just the names that have none.
    fillPart(base, pattern.data(), 8);
    fillPart(extension, pattern.data() + 8, 3);
    return true;
}

bool matchesPattern(const DirectoryForm& pattern, const DirectoryForm& name) {
    // The comparison is one-sided: a "?" is a wildcard in the pattern, not in the name.
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

}  // namespace torsk
