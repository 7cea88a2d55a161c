/*
 * Checks the fixed header field by field, then gathers the format and the sample copy in locals.
 * The caller's three references are written last, so a refused image or a failed malloc leaves
 * them as they were.
 */
#include "wav_image.h"

#include <cstdlib>
#include <cstring>

namespace mixer {

namespace {

constexpr uint32_t kHeaderBytes = 44;

// Joins the bytes low first, whatever the host's byte order or the pointer's alignment: 0x44 0xAC
// gives 0xAC44, or 44100.
uint16_t u16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool ReadWavImage(const unsigned char* image, uint32_t length, PcmFormat& format,
                  uint32_t& sampleBytes, unsigned char*& samples) {
    if (!image || length < kHeaderBytes) return false;
    if (std::memcmp(image, "RIFF", 4) != 0) return false;
    if (std::memcmp(image + 8, "WAVEfmt ", 8) != 0) return false;
    if (u32(image + 16) != 16) return false;
    if (u16(image + 20) != 1) return false;

    // The count the header claims, in 64 bits: RIFF size + 16 may pass 4 GiB.
    const uint64_t claimed = std::memcmp(image + 36, "data", 4) == 0 ? uint64_t(u32(image + 40))
                                                                      : uint64_t(u32(image + 4)) + 16;
    // Cannot wrap, as lengths under 44 were refused above. For a length of 1044 and a claim of
    // 5000, count becomes 1000; a claim of 600 stays 600.
    const uint32_t present = length - kHeaderBytes;
    const uint32_t count = claimed < present ? uint32_t(claimed) : present;

    PcmFormat f{};
    f.wFormatTag = 1;
    f.nChannels = u16(image + 22);
    f.nSamplesPerSec = u32(image + 24);
    f.nAvgBytesPerSec = u32(image + 28);
    f.nBlockAlign = u16(image + 32);
    f.wBitsPerSample = u16(image + 34);
    f.cbSize = 0;

    unsigned char* copy = nullptr;
    if (count > 0) {
        // Every byte of the copy is written just below, so there is nothing to zero-fill.
        copy = static_cast<unsigned char*>(std::malloc(count));
        if (!copy) return false;
        std::memcpy(copy, image + kHeaderBytes, count);
    }
    format = f;
    sampleBytes = count;
    samples = copy;
    return true;
}

}  // namespace mixer
