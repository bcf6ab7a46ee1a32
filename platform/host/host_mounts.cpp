#include "platform/host/host_mounts.h"
#include "platform/host/host_retry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace torsk::host {

namespace {

// The mount identifier of /proc/self/fdinfo/N ("mnt_id:"), from Linux 3.15.
bool mountIdFromFdinfo(int descriptor, std::uint64_t& id) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", descriptor);
    int info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0) return false;
    char text[1024];
    ssize_t length = retryOnInterrupt([&] { return read(info, text, sizeof text - 1); });
    close(info);
    if (length <= 0) return false;
    text[length] = '\0';
    const char* field = std::strstr(text, "mnt_id:");
    if (field == nullptr) return false;
    char* end = nullptr;
    unsigned long long value = std::strtoull(field + 7, &end, 10);
    if (end == field + 7) return false;
    id = value;
    return true;
}

// A descriptor that serves only to look: O_PATH, no link followed.
int openToLook(int directory, const char* name, int extraFlags = 0) {
    return retryOnInterrupt([&] { return openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | extraFlags); });
}

struct Closer {
    int descriptor;
    ~Closer() {
        if (descriptor >= 0) close(descriptor);
    }
};

}  // namespace

bool mountIdOf(int descriptor, std::uint64_t& id) {
    // With no room for the handle itself the call still gives the mount
    // (EOVERFLOW), on every file system that gives handles at all.
    alignas(file_handle) unsigned char room[sizeof(file_handle) + 16] = {};
    auto* handle = reinterpret_cast<file_handle*>(room);
    handle->handle_bytes = 0;
    int mount = -1;
    if (name_to_handle_at(descriptor, "", handle, &mount, AT_EMPTY_PATH) == 0 || errno == EOVERFLOW) {
        id = static_cast<std::uint64_t>(mount);
        return true;
    }
    return mountIdFromFdinfo(descriptor, id);
}

bool onSameMount(int first, int second) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    return mountIdOf(first, a) && mountIdOf(second, b) && a == b;
}

bool isMountRootByIds(int directory, const char* name) {
    if (name[0] == '\0') {
        // The descriptor itself: a directory whose ".." is on another mount,
        // or is the directory itself (the root).
        struct stat status;
        if (fstat(directory, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
        Closer parent{openToLook(directory, "..", O_DIRECTORY)};
        if (parent.descriptor < 0) return false;
        struct stat above;
        if (fstat(parent.descriptor, &above) != 0) return false;
        if (above.st_dev == status.st_dev && above.st_ino == status.st_ino) return true;
        return !onSameMount(directory, parent.descriptor);
    }
    // A named entry: on the mount of the directory that holds it, or the
    // root of another (mounted or bound there).
    Closer entry{openToLook(directory, name)};
    if (entry.descriptor < 0) return true;
    Closer container{-1};
    const char* slash = std::strrchr(name, '/');
    if (slash != nullptr) {
        std::string above(name, static_cast<std::size_t>(slash - name));
        container.descriptor = openToLook(directory, above.empty() ? "/" : above.c_str(), O_DIRECTORY);
    } else {
        container.descriptor = openToLook(directory, ".", O_DIRECTORY);
    }
    if (container.descriptor < 0) return true;
    return !onSameMount(entry.descriptor, container.descriptor);
}

}  // namespace torsk::host
