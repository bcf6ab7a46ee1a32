// The serial overwrite engine, kept as the reference of the tests: every
// keystream byte made on the calling thread just before it is written or
// compared, three runs over the file per pass. The engine under test must
// leave the same bytes, calls, messages and generators.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dos_services.h"
#include "run/run_settings.h"

namespace torsk::testing {

// Remembers the keystream block that follows each generator state it has
// seen, so that a reference run over tens of MiB makes every block of the
// stream once, however often its steps meet it. What it gives is what the
// generator would give.
class KeystreamCache {
public:
    KeystreamCache();
    ~KeystreamCache();
    KeystreamCache(const KeystreamCache&) = delete;
    KeystreamCache& operator=(const KeystreamCache&) = delete;

    struct Impl;

private:
    friend bool serialOverwriteFile(DosServices&, const RunSettings&, const char*, std::uint64_t, KeystreamCache*);
    std::unique_ptr<Impl> impl_;
};

// overwriteFile as the serial engine runs it, on workingGenerator and
// savedGenerator, writeBuffer and readBuffer, with the passes and the
// verbosity of settings. With a cache, the keystream of whole blocks comes
// from it.
bool serialOverwriteFile(DosServices& dos, const RunSettings& settings, const char* fullPath, std::uint64_t size,
                         KeystreamCache* cache = nullptr);

}  // namespace torsk::testing
