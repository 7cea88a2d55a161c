// The wave output as the sound tests drive it directly: a stream opened with a listener's done
// callback, and a buffer that owns its samples beside its header.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "sound_test_util.h"
#include "waveout.h"

namespace sound_test {

// Opens a stream whose done callbacks go to `listener`'s static `proc`, with the listener as the
// callback's instance value.
template <class Listener>
HWAVEOUT open_stream(Listener& listener, const WAVEFORMATEX& format) {
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(&Listener::proc),
                          reinterpret_cast<uintptr_t>(&listener), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return h;
}

// A buffer's samples with the header that describes them.
struct Buffer {
    explicit Buffer(Bytes b) : data(std::move(b)) {
        header.lpData = reinterpret_cast<char*>(data.data());
        header.dwBufferLength = uint32_t(data.size());
    }
    Bytes data;
    WAVEHDR header{};
};

}  // namespace sound_test
