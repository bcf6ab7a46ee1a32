#include "platform/host_paths.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace torsk::host {

namespace {

constexpr std::string_view kUnreadableDrive = "A:";

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasDrive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0]);
}

// Removes a leading drive from path; false when it names a drive other than
// C:, which cannot be read.
bool takeDrive(std::string_view& path) {
    if (!hasDrive(path)) return true;
    if (path[0] != 'c' && path[0] != 'C') return false;
    path.remove_prefix(2);
    return true;
}

// Applies the components of text (split at any of the separators) to the
// stack: "." is dropped, ".." pops, empty components (repeated separators)
// fold. False when a ".." passes the root.
bool applyComponents(std::string_view text, std::string_view separators,
                     std::vector<std::string_view>& stack) {
    while (!text.empty()) {
        std::size_t end = text.find_first_of(separators);
        std::string_view component = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (stack.empty()) return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(component);
    }
    return true;
}

// The components of the resolved path, root first.
bool resolveComponents(std::string_view path, std::string_view workingDirectory,
                       std::vector<std::string_view>& stack) {
    if (!takeDrive(path)) return false;
    if (path.empty() || !isSeparator(path[0])) {
        if (workingDirectory.empty() || workingDirectory[0] != '/') return false;
        // Host names may hold "\"; only "/" separates them.
        if (!applyComponents(workingDirectory, "/", stack)) return false;
    }
    if (!applyComponents(path, "\\/", stack)) return false;
    // A kept host component with a "\" in it would read back as two
    // components: no DOS path names it.
    for (std::string_view component : stack) {
        if (component.find('\\') != std::string_view::npos) return false;
    }
    return true;
}

// Writes prefix, then the components separated by separator, into
// destination; false when the text and its NUL exceed capacity.
bool writeJoined(char* destination, std::size_t capacity, std::string_view prefix,
                 const std::vector<std::string_view>& stack, char separator) {
    std::size_t length = prefix.size();
    for (std::size_t i = 0; i < stack.size(); ++i) length += stack[i].size() + (i > 0 ? 1 : 0);
    if (length + 1 > capacity) return false;
    char* out = destination;
    if (!prefix.empty()) std::memcpy(out, prefix.data(), prefix.size());
    out += prefix.size();
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) *out++ = separator;
        std::memcpy(out, stack[i].data(), stack[i].size());
        out += stack[i].size();
    }
    *out = '\0';
    return true;
}

// The process's working directory into buffer (kPathCapacity bytes); empty
// when it cannot be read.
std::string_view currentDirectory(char* buffer) {
    if (getcwd(buffer, kPathCapacity) == nullptr) return {};
    return buffer;
}

bool globMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // Let the last "*" take one more character and try again.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

void refuseParts(PathParts& parts) {
    std::memcpy(parts.drive, kUnreadableDrive.data(), kUnreadableDrive.size());
    parts.drive[kUnreadableDrive.size()] = '\0';
    parts.directory[0] = '\0';
    parts.name[0] = '\0';
    parts.extension[0] = '\0';
}

void copyText(char* destination, std::string_view text) {
    if (!text.empty()) std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = '\0';
}

}  // namespace

bool resolveHostPath(std::string_view path, std::string_view workingDirectory, char* hostPath,
                     std::size_t capacity) {
    std::vector<std::string_view> stack;
    if (!resolveComponents(path, workingDirectory, stack)) return false;
    char buffer[kPathCapacity];
    if (!writeJoined(buffer, sizeof buffer, "/", stack, '/')) return false;
    std::size_t length = std::strlen(buffer);
    if (length + 1 > capacity) return false;
    std::memcpy(hostPath, buffer, length + 1);
    return true;
}

char* qualifyPath(char* destination, const char* path, std::size_t capacity,
                  std::string_view workingDirectory) {
    std::vector<std::string_view> stack;
    if (!resolveComponents(path, workingDirectory, stack)) return nullptr;
    // The host form must fit the host's own limit too: the DOS form is of no
    // use when the entry it names cannot be reached.
    char host[kPathCapacity];
    if (!writeJoined(host, sizeof host, "/", stack, '/')) return nullptr;
    if (!writeJoined(destination, capacity, "C:\\", stack, '\\')) return nullptr;
    return destination;
}

bool needsWorkingDirectory(std::string_view path) {
    if (!takeDrive(path)) return false;
    return path.empty() || !isSeparator(path[0]);
}

bool hostPathOf(const char* path, char* hostPath, std::size_t capacity) {
    char directory[kPathCapacity];
    std::string_view working = needsWorkingDirectory(path) ? currentDirectory(directory) : "";
    return resolveHostPath(path, working, hostPath, capacity);
}

char* fullPathOf(char* destination, const char* path, std::size_t capacity) {
    char directory[kPathCapacity];
    std::string_view working = needsWorkingDirectory(path) ? currentDirectory(directory) : "";
    return qualifyPath(destination, path, capacity, working);
}

int splitDosPath(const char* path, PathParts& parts) {
    std::string_view rest(path);
    std::string_view drive;
    if (hasDrive(rest)) {
        drive = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    std::size_t lastSeparator = rest.find_last_of("\\/");
    std::string_view directory =
        lastSeparator == std::string_view::npos ? std::string_view() : rest.substr(0, lastSeparator + 1);
    std::string_view last =
        lastSeparator == std::string_view::npos ? rest : rest.substr(lastSeparator + 1);
    int flags = hasWildcards(last) ? kSplitHasWildcards : 0;

    if (last.size() > kMaxName) {
        refuseParts(parts);
        return flags;
    }
    std::size_t length = 0;
    bool afterSeparator = false;
    for (char c : directory) {
        bool separator = isSeparator(c);
        if (separator && afterSeparator) continue;
        afterSeparator = separator;
        if (length >= kMaxPath) {
            refuseParts(parts);
            return flags;
        }
        parts.directory[length++] = separator ? '\\' : c;
    }
    parts.directory[length] = '\0';
    copyText(parts.drive, drive);

    std::size_t dot = last.rfind('.');
    std::string_view name = dot == std::string_view::npos ? last : last.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : last.substr(dot);
    copyText(parts.name, name);
    copyText(parts.extension, extension);
    return flags;
}

bool matchesPattern(std::string_view pattern, std::string_view name) {
    if (globMatch(pattern, name)) return true;
    // "NAME.*" also stands for "NAME" without any extension.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return globMatch(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

bool hasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace torsk::host
