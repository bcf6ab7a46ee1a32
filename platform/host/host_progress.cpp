#include "platform/host/host_progress.h"

#include <cstdio>
#include <iterator>

namespace torsk::host {

namespace {

constexpr int kStepsPerPass = 3;

int stepIndex(OverwriteStep step) {
    switch (step) {
    case OverwriteStep::keystream: return 0;
    case OverwriteStep::complement: return 1;
    case OverwriteStep::verify: return 2;
    }
    return 0;
}

std::uint64_t workInAll(const OverwriteProgress& p) {
    return static_cast<std::uint64_t>(p.passes) * kStepsPerPass * p.total;
}

std::string formatRate(double bytesPerSecond) {
    static constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
    std::size_t unit = 0;
    while (bytesPerSecond >= 1024 && unit + 1 < std::size(kUnits)) {
        bytesPerSecond /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytesPerSecond, kUnits[unit]);
    return text;
}

std::string formatDuration(double seconds) {
    auto whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[48];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    }
    return text;
}

}  // namespace

const char* stepName(OverwriteStep step) {
    static constexpr const char* kSteps[] = {"keystream", "complement", "verify"};
    return kSteps[stepIndex(step)];
}

std::uint64_t workDone(const OverwriteProgress& p) {
    return static_cast<std::uint64_t>(p.pass * kStepsPerPass + stepIndex(p.step)) * p.total + p.done;
}

std::string progressText(const OverwriteProgress& progress, double bytesPerSecond) {
    std::uint64_t percent = progress.total == 0 ? 100 : progress.done * 100 / progress.total;
    if (percent > 100) percent = 100;
    char head[96];
    std::snprintf(head, sizeof head, "pass %d of %d, %s, %llu%%", progress.pass + 1, progress.passes,
                  stepName(progress.step), static_cast<unsigned long long>(percent));
    std::string text = head;
    if (bytesPerSecond > 0) {
        std::uint64_t done = workDone(progress), all = workInAll(progress);
        double left = all > done ? static_cast<double>(all - done) / bytesPerSecond : 0;
        text += ", " + formatRate(bytesPerSecond) + ", " + formatDuration(left) + " left";
    }
    return text;
}

}  // namespace torsk::host
