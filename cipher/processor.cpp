#include "cipher/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>

namespace torsk {

unsigned familyOf(std::uint32_t signature) {
    const unsigned base = (signature >> 8) & 0xF;
    return base == 0xF ? base + ((signature >> 20) & 0xFF) : base;
}

unsigned modelOf(std::uint32_t signature) {
    const unsigned base = (signature >> 4) & 0xF;
    const unsigned family = (signature >> 8) & 0xF;
    return (family == 0x6 || family == 0xF) ? base + (((signature >> 16) & 0xF) << 4) : base;
}

ProcessorId currentProcessor() {
    ProcessorId processor;
#if defined(__x86_64__) || defined(__i386__)
    unsigned highest = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(0, &highest, &ebx, &ecx, &edx) == 0) return processor;
    char vendor[12];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    processor.vendor.assign(vendor, sizeof vendor);
    unsigned signature = 0;
    if (highest >= 1 && __get_cpuid(1, &signature, &ebx, &ecx, &edx) != 0) {
        processor.family = familyOf(signature);
        processor.model = modelOf(signature);
    }
#endif
    return processor;
}

}  // namespace torsk
