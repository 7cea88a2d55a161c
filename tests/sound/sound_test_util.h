// Helpers of the sound tests: the byte sets a host hands over and sample patterns, beside the
// shared WAV writer and wait for a condition.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/wait.h"
#include "../support/wav_writer.h"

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

using test::Bytes;
using test::eventually;
using test::put16;
using test::put32;
using test::wav_image;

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

}  // namespace sound_test
