#include "platform/host/host_paths.h"

#include <cstring>

namespace torsk::host {

namespace {

constexpr std::string_view kUnreadableDrive = "A:";

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Removes a leading drive from path; false when it names a drive other than
// C:, which cannot be read.
bool takeDrive(std::string_view& path) {
    if (!hasDrive(path)) return true;
    if (path[0] != 'c' && path[0] != 'C') return false;
    path.remove_prefix(2);
    return true;
}

// A resolution built from the last component towards the first. The
// components that stay are written backwards from the end of a buffer of
// kPathCapacity bytes, each behind a "/", so the host form ("/a/b") grows in
// place. Walking backwards, a ".." is met before the name it takes back, so a
// component that drops out never needs room, and a path of any length that
// resolves to something short resolves without any allocation.
struct Resolution {
    char text[kPathCapacity];
    std::size_t start = kPathCapacity - 1;  // the kept part is text[start, kPathCapacity - 1)
    std::size_t parents = 0;                // ".." still to take back a name further left
    bool failed = false;                    // no room, or a kept component holds a "\"
    std::string_view hostForm() const {
        return start == kPathCapacity - 1 ? std::string_view("/")
                                          : std::string_view(text + start, kPathCapacity - 1 - start);
    }
};

// mayHoldBackslash: the component comes from the working directory, whose
// host names may hold a "\"; a component of the path was split at them.
void keepComponent(Resolution& resolution, std::string_view component, bool mayHoldBackslash) {
    if (component.empty() || component == ".") return;  // repeated separators fold
    if (component == "..") {
        ++resolution.parents;
        return;
    }
    if (resolution.parents > 0) {
        --resolution.parents;
        return;
    }
    // A kept host component with a "\" in it would read back as two
    // components: no DOS path names it.
    if (component.size() + 1 > resolution.start ||
        (mayHoldBackslash && component.find('\\') != std::string_view::npos)) {
        resolution.failed = true;
        return;
    }
    resolution.start -= component.size();
    std::memcpy(resolution.text + resolution.start, component.data(), component.size());
    resolution.text[--resolution.start] = '/';
}

// Takes the components of text, split at "/" and, when backslashSeparates,
// at "\" too, from the last to the first.
void keepComponentsBackwards(Resolution& resolution, std::string_view text, bool backslashSeparates) {
    std::size_t end = text.size();
    while (!resolution.failed) {
        std::size_t begin = end;
        while (begin > 0 && !(text[begin - 1] == '/' || (backslashSeparates && text[begin - 1] == '\\')))
            --begin;
        keepComponent(resolution, text.substr(begin, end - begin), !backslashSeparates);
        if (begin == 0) return;
        end = begin - 1;
    }
}

// Resolves path against workingDirectory (used only when path is relative).
// False for another drive than C:, a relative path without an absolute
// working directory, a ".." that passes the root, a host form longer than
// kMaxPath, or a kept working-directory component that holds a "\" (host
// names may hold one; only "/" separates them there).
bool resolve(std::string_view path, std::string_view workingDirectory, Resolution& resolution) {
    if (!takeDrive(path)) return false;
    bool relative = path.empty() || !isPathSeparator(path[0]);
    if (relative && (workingDirectory.empty() || workingDirectory[0] != '/')) return false;
    keepComponentsBackwards(resolution, path, true);
    if (relative) keepComponentsBackwards(resolution, workingDirectory, false);
    return !resolution.failed && resolution.parents == 0;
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
    Resolution resolution;
    if (!resolve(path, workingDirectory, resolution)) return false;
    std::string_view host = resolution.hostForm();
    if (host.size() + 1 > capacity) return false;
    std::memcpy(hostPath, host.data(), host.size());
    hostPath[host.size()] = '\0';
    return true;
}

char* qualifyPath(char* destination, const char* path, std::size_t capacity,
                  std::string_view workingDirectory) {
    // The host form must fit the host's own limit too (resolve sees to it):
    // the DOS form is of no use when the entry it names cannot be reached.
    Resolution resolution;
    if (!resolve(path, workingDirectory, resolution)) return nullptr;
    std::string_view host = resolution.hostForm();
    // "C:" in front, and every "/" of the host form written as "\".
    if (host.size() + 3 > capacity) return nullptr;
    destination[0] = 'C';
    destination[1] = ':';
    for (std::size_t i = 0; i < host.size(); ++i) destination[i + 2] = host[i] == '/' ? '\\' : host[i];
    destination[host.size() + 2] = '\0';
    return destination;
}

bool needsWorkingDirectory(std::string_view path) {
    if (!takeDrive(path)) return false;
    return path.empty() || !isPathSeparator(path[0]);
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
        bool separator = isPathSeparator(c);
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

bool hasDrive(std::string_view path) { return path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0]); }

bool hasWildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace torsk::host
