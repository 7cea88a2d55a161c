// The mixer library as a host calls it once it has loaded it with dlopen: its command playbuffer,
// called with a WAV image handed over as a byte set, or with its argument omitted.
#pragma once

#include <dlfcn.h>

#include <cstdint>

#include "mixer.h"
#include "sound_test_util.h"

namespace sound_test {

// The command playbuffer of a loaded mixer library; null when it has none.
inline CommandEntry playbuffer_of(void* library) {
    auto get = library ? reinterpret_cast<GetNewInfFunction>(dlsym(library, "GetNewInf")) : nullptr;
    const LibraryInfo* info = get ? get() : nullptr;
    return info && info->commandCount > 5 ? info->commandEntries[5] : nullptr;
}

// Calls playbuffer with `image` as a byte set, or with the argument omitted (nullptr); gives the
// logical result.
inline int32_t play(CommandEntry playbuffer, const Bytes* image) {
    Bytes block = byte_set_block(image ? *image : Bytes{});
    Cell result{}, arg{};
    arg.type = MIXER_TYPE_BYTES;
    arg.value.reference = image ? block.data() : nullptr;
    playbuffer(&result, 1, &arg);
    return result.value.logical;
}

}  // namespace sound_test
