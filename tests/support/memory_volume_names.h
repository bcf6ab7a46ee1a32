// DOS name rules of the in-memory volume: which bytes a name may hold, the
// 8.3 form of a name, and wildcard matching on the 11-character directory
// form (eight name characters and three extension characters, each part
// padded with spaces).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace torsk {

// The 11-character directory form of a name or a search pattern.
using DirectoryForm = std::array<char, 11>;

// Bytes 0x21..0xFF except " * + , . / : ; < = > ? [ \ ] |. Control
// characters and the space are refused; 0xFF is a valid character.
bool isValidNameCharacter(char c);

// Folds a..z to A..Z; every other byte is kept.
char foldCase(char c);
std::string foldCase(std::string_view text);

// The stored 8.3 form of one path component, as DOS makes it on creation
// and on every look-up: upper-case, the name cut to 8 characters and the
// extension to 3, "NAME.EXT" or "NAME". False for a component that cannot be
// a name: empty, an empty name part, more than one dot, a wildcard or any
// other invalid character.
bool toDosName(std::string_view component, std::string& name);

// The directory form of a stored name ("." and ".." included).
DirectoryForm directoryForm(std::string_view name);

// The directory form of a search pattern, as DOS parses it: upper-case, "*"
// fills the rest of its part with "?", a part longer than 8 or 3 characters
// is cut. "." and ".." stand for themselves. False for a pattern that DOS
// refuses (empty, more than one dot, an invalid character).
bool toSearchPattern(std::string_view component, DirectoryForm& pattern);

// "?" matches any character, the padding included; every other character
// matches itself.
bool matchesPattern(const DirectoryForm& pattern, const DirectoryForm& name);

}  // namespace torsk
