// Fuzzes the host layer's path handling: the qualified form (fullPath), the
// host form, the four parts of a pattern (splitPath) and name matching.
//
// Input: one byte that picks the destination's capacity, then three lines (a
// working directory, a path, a pattern) and a name, the rest of the input.
// Every text and every output buffer is a heap block of its exact size, so
// a read or write past it is caught.
//
// Checked: the qualified form fits its capacity, begins with "C:\", holds
// no "/", no "." or ".." component and no repeated or trailing "\" (but for
// "C:\" itself), and equals what a plain reference resolver gives; a refused
// path leaves the destination untouched; the host form is the same path
// with "/"; the parts of a split are each terminated within their buffers
// and put back together give the pattern with its directory's separators
// folded; matching agrees with a slow reference matcher.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/invariant.h"
#include "platform/host/host_paths.h"

namespace {

using torsk::kMaxName;
using torsk::kMaxPath;
using torsk::kPathCapacity;
using torsk::PathParts;

constexpr char kUntouched = '\x5A';
// Bounds the reference matcher's table.
constexpr std::size_t kMaxMatchText = 512;

using torsk::fuzzing::require;

// A NUL-terminated copy of text in a block of its exact size.
std::unique_ptr<char[]> cString(std::string_view text) {
    std::unique_ptr<char[]> block(new char[text.size() + 1]);
    std::memcpy(block.get(), text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

// ---- the reference resolver: the documented rule, written plainly

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSlash(char c) { return c == '\\' || c == '/'; }

std::vector<std::string> splitAt(const std::string& text, bool (*separates)(char)) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (separates(c)) pieces.emplace_back();
        else pieces.back() += c;
    }
    return pieces;
}

bool applyAll(const std::vector<std::string>& pieces, std::vector<std::string>& stack) {
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (stack.empty()) return false;
            stack.pop_back();
        } else {
            stack.push_back(piece);
        }
    }
    return true;
}

// The components of the resolved path, or nothing when it cannot be
// resolved.
std::optional<std::vector<std::string>> referenceComponents(std::string path, const std::string& working) {
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) {
        if (path[0] != 'c' && path[0] != 'C') return std::nullopt;
        path = path.substr(2);
    }
    std::vector<std::string> stack;
    if (path.empty() || !isSlash(path[0])) {
        if (working.empty() || working[0] != '/') return std::nullopt;
        if (!applyAll(splitAt(working, [](char c) { return c == '/'; }), stack)) return std::nullopt;
    }
    if (!applyAll(splitAt(path, isSlash), stack)) return std::nullopt;
    for (const std::string& component : stack) {
        if (component.find('\\') != std::string::npos) return std::nullopt;
    }
    return stack;
}

std::string joined(const std::string& prefix, const std::vector<std::string>& stack, char separator) {
    std::string text = prefix;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) text += separator;
        text += stack[i];
    }
    return text;
}

// ---- the reference matcher: a table over every pair of positions

bool tableMatch(std::string_view pattern, std::string_view name) {
    std::size_t m = pattern.size();
    std::size_t n = name.size();
    // at[i][j]: pattern from i matches name from j.
    std::vector<std::vector<char>> at(m + 1, std::vector<char>(n + 1, 0));
    at[m][n] = 1;
    for (std::size_t i = m; i-- > 0;) {
        for (std::size_t j = n + 1; j-- > 0;) {
            char p = pattern[i];
            if (p == '*') {
                at[i][j] = at[i + 1][j] || (j < n && at[i][j + 1]);
            } else if (j < n && (p == '?' || p == name[j])) {
                at[i][j] = at[i + 1][j + 1];
            }
        }
    }
    return at[0][0] != 0;
}

bool referenceMatch(std::string_view pattern, std::string_view name) {
    if (tableMatch(pattern, name)) return true;
    bool endsInDotStar = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
    return endsInDotStar && name.find('.') == std::string_view::npos &&
           tableMatch(pattern.substr(0, pattern.size() - 2), name);
}

// ---- the checks

void checkQualifiedForm(std::string_view text) {
    require(text.substr(0, 3) == "C:\\", "a qualified path does not begin with C:\\");
    require(text.find('/') == std::string_view::npos, "a qualified path holds a /");
    if (text.size() == 3) return;
    require(text.back() != '\\', "a qualified path ends with a separator");
    std::string_view rest = text.substr(3);
    while (true) {
        std::size_t end = rest.find('\\');
        std::string_view component = rest.substr(0, end);
        require(!component.empty(), "a qualified path holds a repeated separator");
        require(component != "." && component != "..", "a qualified path holds a . or .. component");
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

void checkFullPath(std::string_view workingText, std::string_view path, std::size_t capacity) {
    // A working directory comes from the host as a C string: no NUL in it.
    workingText = workingText.substr(0, workingText.find('\0'));
    auto pathText = cString(path);
    std::unique_ptr<char[]> workingBlock(new char[workingText.size()]);
    std::memcpy(workingBlock.get(), workingText.data(), workingText.size());
    std::string_view working(workingBlock.get(), workingText.size());
    std::unique_ptr<char[]> destination(new char[capacity]);
    std::memset(destination.get(), kUntouched, capacity);

    char* result = torsk::host::qualifyPath(destination.get(), pathText.get(), capacity, working);

    std::string pathUpToNul(pathText.get());
    auto components = referenceComponents(pathUpToNul, std::string(working));
    std::optional<std::string> expected;
    if (components) {
        std::string host = joined("/", *components, '/');
        std::string dos = joined("C:\\", *components, '\\');
        if (host.size() + 1 <= kPathCapacity && dos.size() + 1 <= capacity) expected = dos;
    }

    if (result == nullptr) {
        require(!expected, "fullPath refused a path that the reference resolves");
        for (std::size_t i = 0; i < capacity; ++i)
            require(destination[i] == kUntouched, "a refused fullPath wrote into its destination");
    } else {
        require(result == destination.get(), "fullPath gave another pointer than its destination");
        const void* nul = std::memchr(destination.get(), '\0', capacity);
        require(nul != nullptr, "the qualified path is not terminated within its capacity");
        std::string_view text(destination.get());
        checkQualifiedForm(text);
        require(expected && text == *expected, "fullPath differs from the reference resolver");
    }

    // The host form: the same components with "/".
    std::unique_ptr<char[]> host(new char[kPathCapacity]);
    bool resolved = torsk::host::resolveHostPath(pathText.get(), working, host.get(), kPathCapacity);
    bool expectResolved = components && joined("/", *components, '/').size() + 1 <= kPathCapacity;
    require(resolved == expectResolved, "the host form's success differs from the reference");
    if (resolved) {
        require(std::string_view(host.get()) == joined("/", *components, '/'),
                "the host form differs from the reference");
    }
}

void checkSplit(std::string_view pattern) {
    auto patternText = cString(pattern);
    std::string_view given(patternText.get());  // up to the first NUL
    auto parts = std::make_unique<PathParts>();
    std::memset(parts.get(), kUntouched, sizeof *parts);

    int flags = torsk::host::splitDosPath(patternText.get(), *parts);

    auto terminated = [](const char* field, std::size_t size) { return std::memchr(field, '\0', size) != nullptr; };
    require(terminated(parts->drive, sizeof parts->drive) && terminated(parts->directory, sizeof parts->directory) &&
                terminated(parts->name, sizeof parts->name) && terminated(parts->extension, sizeof parts->extension),
            "a part of the split is not terminated within its buffer");

    std::string_view rest = given;
    std::string_view drive;
    if (rest.size() >= 2 && rest[1] == ':' && isLetter(rest[0])) {
        drive = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    std::size_t lastSeparator = rest.find_last_of("\\/");
    std::string_view directory = lastSeparator == std::string_view::npos ? "" : rest.substr(0, lastSeparator + 1);
    std::string_view last = lastSeparator == std::string_view::npos ? rest : rest.substr(lastSeparator + 1);
    std::string folded;
    for (char c : directory) {
        if (isSlash(c) && !folded.empty() && folded.back() == '\\') continue;
        folded += isSlash(c) ? '\\' : c;
    }

    bool wildcards = last.find_first_of("*?") != std::string_view::npos;
    require(((flags & torsk::kSplitHasWildcards) != 0) == wildcards, "the wildcard flag is wrong");

    if (last.size() > kMaxName || folded.size() > kMaxPath) {
        require(std::string_view(parts->drive) == "A:" && parts->directory[0] == '\0' && parts->name[0] == '\0' &&
                    parts->extension[0] == '\0',
                "an oversized pattern was not refused as a whole");
        return;
    }
    require(std::string_view(parts->drive) == drive, "the drive part differs from the pattern's");
    require(std::string_view(parts->directory) == folded, "the directory part is not the folded directory");
    std::string_view name(parts->name);
    std::string_view extension(parts->extension);
    require(std::string(name) + std::string(extension) == last, "name and extension do not give the last component");
    require(extension.empty() || (extension[0] == '.' && extension.find('.', 1) == std::string_view::npos),
            "the extension is not the part from the last dot");
    require(extension.empty() == (last.find('.') == std::string_view::npos), "a dot was left out of the extension");
}

void checkMatching(std::string_view pattern, std::string_view name) {
    if (pattern.size() > kMaxMatchText || name.size() > kMaxMatchText) return;
    // Exact-size blocks without a NUL: matching works on the views alone.
    std::unique_ptr<char[]> patternBlock(new char[pattern.size()]);
    std::unique_ptr<char[]> nameBlock(new char[name.size()]);
    std::memcpy(patternBlock.get(), pattern.data(), pattern.size());
    std::memcpy(nameBlock.get(), name.data(), name.size());
    std::string_view patternView(patternBlock.get(), pattern.size());
    std::string_view nameView(nameBlock.get(), name.size());
    bool matched = torsk::host::matchesPattern(patternView, nameView);
    require(matched == referenceMatch(pattern, name), "matching differs from the reference matcher");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Small capacities meet the boundary; the rest use the full one.
    std::size_t capacity = data[0] < 128 ? data[0] : kPathCapacity;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    // Three lines, then the name: the rest of the input, newlines included.
    std::string_view texts[4];
    for (int i = 0; i < 3; ++i) {
        std::size_t end = input.find('\n');
        texts[i] = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    texts[3] = input;

    checkFullPath(texts[0], texts[1], capacity);
    checkSplit(texts[1]);
    checkSplit(texts[2]);
    checkMatching(texts[2], texts[3]);
    return 0;
}
