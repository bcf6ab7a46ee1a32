// Paths of the host layer: DOS paths on drive C: turned into host paths, the
// qualified (full) form, the four parts of a pattern, and name matching.
//
// The whole host tree is drive C:; "\" and "/" both separate components in
// what comes in, and what goes out uses "\". Relative paths and "C:name"
// resolve against the working directory. Everything is lexical: "." is
// dropped, ".." takes back one component (failing above the root), repeated
// separators fold, and no link is followed.
#pragma once

#include "platform/host/host_layer.h"

#include <cstddef>
#include <string_view>

#include "platform/dos_services.h"

namespace torsk::host {

// Resolves a DOS path into an absolute host path ("/a/b", "/" for the root)
// of at most capacity bytes with its NUL. workingDirectory is the host's
// working directory (absolute); it is used only for a relative path. Fails
// (false, hostPath untouched) for another drive than C:, a ".." above the
// root, a result that does not fit, or a working directory that is not
// absolute or has a "\" in a component that the result keeps (such a path
// could not be written back as a DOS path that names the same entry).
bool resolveHostPath(std::string_view path, std::string_view workingDirectory, char* hostPath,
                     std::size_t capacity);

// The qualified DOS form ("C:\a\b", "C:\" for the root) of the same
// resolution, into destination of capacity bytes with its NUL. Gives
// destination, or nullptr (destination untouched) when resolveHostPath would
// fail or the DOS form does not fit.
char* qualifyPath(char* destination, const char* path, std::size_t capacity,
                  std::string_view workingDirectory);

// Whether resolving path needs the working directory (a relative path, with
// or without a drive).
bool needsWorkingDirectory(std::string_view path);

// Splits a pattern into drive ("C:" as given), directory (up to and including
// the last separator, written with "\", repeated separators folded), name
// (the last component up to its last dot) and extension (from that dot).
// Nothing is cut: name + extension is the last component as given. Gives
// kSplitHasWildcards when the name or extension holds "*" or "?".
//
// A pattern whose parts cannot hold it (a directory beyond kMaxPath, a last
// component beyond kMaxName) is refused as a whole: the parts then name the
// unreadable drive "A:" with nothing else, so that no path composed from them
// reaches anything.
int splitDosPath(const char* path, PathParts& parts);

// Whether name matches pattern: case-sensitive, "?" is exactly one
// character, "*" any run of characters (dots included), and a pattern ending
// in ".*" also matches a name without a dot ("*.*" matches every name,
// "README.*" matches "README").
bool matchesPattern(std::string_view pattern, std::string_view name);

bool hasWildcards(std::string_view text);

// Whether path begins with a drive letter and a colon.
bool hasDrive(std::string_view path);

}  // namespace torsk::host
