// Which processor the program runs on, as far as the keystream's choice of
// loop needs it: the vendor and the family and model that cpuid reports.
#pragma once

#include <cstdint>
#include <string>

namespace torsk {

struct ProcessorId {
    std::string vendor;  // "AuthenticAMD", "GenuineIntel", ...; empty where there is no cpuid
    unsigned family = 0;
    unsigned model = 0;
};

// The family and model in a signature (cpuid leaf 1, eax): the extended
// family counts only when the base family is 0xF, the extended model when it
// is 0x6 or 0xF.
unsigned familyOf(std::uint32_t signature);
unsigned modelOf(std::uint32_t signature);

// The processor this code runs on.
ProcessorId currentProcessor();

}  // namespace torsk
