// WAV images of the plain 44-byte PCM form, as the tests and the benchmarks hand them to the
// mixer, the game and the wave output. Plain C++20 with no Qt and no POSIX header: a Windows test
// host built with mingw-w64 uses it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace test {

using Bytes = std::vector<unsigned char>;

// Little-endian fields of 16 and 32 bits written into `b` at `at`.
inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A canonical WAV image: the 44-byte header ("RIFF", "WAVEfmt ", a 16-byte format chunk of tag 1,
// "data"), then the samples as given.
inline Bytes wav_image(uint16_t channels, uint32_t rate, uint16_t bits, const Bytes& samples) {
    Bytes b(44 + samples.size());
    std::memcpy(&b[0], "RIFF", 4);
    put32(b, 4, uint32_t(36 + samples.size()));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    put32(b, 16, 16);
    put16(b, 20, 1);
    put16(b, 22, channels);
    put32(b, 24, rate);
    const uint16_t block = uint16_t(channels * bits / 8);
    put32(b, 28, rate * block);
    put16(b, 32, block);
    put16(b, 34, bits);
    std::memcpy(&b[36], "data", 4);
    put32(b, 40, uint32_t(samples.size()));
    if (!samples.empty()) std::memcpy(&b[44], samples.data(), samples.size());
    return b;
}

}  // namespace test
