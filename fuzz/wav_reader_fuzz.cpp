// libFuzzer target: ReadWavImage on any bytes. It must never read past the image, never keep
// more than the image holds, and copy exactly the bytes behind the header.
#include <cstdlib>
#include <cstring>

#include "wav_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    // A copy of exactly `size` bytes, so that any read past it is caught.
    auto* image = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(image, data, size);
    mixer::PcmFormat format{};
    uint32_t sample_bytes = 0;
    unsigned char* samples = nullptr;
    if (mixer::ReadWavImage(image, uint32_t(size), format, sample_bytes, samples)) {
        if (size < 44 || sample_bytes > size - 44) std::abort();
        if (sample_bytes && std::memcmp(samples, image + 44, sample_bytes) != 0) std::abort();
        if (format.wFormatTag != 1 || format.cbSize != 0) std::abort();
        std::free(samples);
    }
    std::free(image);
    return 0;
}
