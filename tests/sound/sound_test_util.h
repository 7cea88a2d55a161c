// Helpers of the sound tests: WAV images, sample patterns, and waiting for a condition.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

// KEYRAIN_SANITIZED: built with AddressSanitizer or ThreadSanitizer (GCC says so with a macro,
// Clang through __has_feature), whose allocators and timing some tests must allow for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEYRAIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEYRAIN_SANITIZED 1
#endif
#endif

namespace sound_test {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A canonical WAV file: the 44-byte header, then the samples.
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

// A byte set as a host hands it over: a 32-bit 1, the 32-bit count, then the bytes.
inline Bytes byte_set_block(const Bytes& bytes) {
    Bytes block(8 + bytes.size());
    put32(block, 0, 1);
    put32(block, 4, uint32_t(bytes.size()));
    if (!bytes.empty()) std::memcpy(&block[8], bytes.data(), bytes.size());
    return block;
}

// Bytes that differ from one sound to the next and along each sound.
inline Bytes pattern(size_t size, uint32_t seed) {
    Bytes b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1664525u + 1013904223u;
        c = uint8_t(x >> 24);
    }
    return b;
}

// Waits until `condition` holds; false after `limit` (a safety net for a broken build, far
// beyond what a passing run needs).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace sound_test
