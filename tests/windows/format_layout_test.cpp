// The PCM format the mixer hands to the wave output has the system's layout on every system:
// 18 bytes, its seven fields at 0, 2, 4, 8, 12, 14 and 16. On Windows that is the system's own
// WAVEFORMATEX; elsewhere the one of Keyrain's wave output, which must match it.
#include <cstddef>
#include <cstdio>

#include "wav_image.h"

int main() {
    using mixer::PcmFormat;
    struct Field {
        const char* name;
        size_t offset, size, expected_offset, expected_size;
    } fields[] = {
        {"wFormatTag", offsetof(PcmFormat, wFormatTag), sizeof(PcmFormat::wFormatTag), 0, 2},
        {"nChannels", offsetof(PcmFormat, nChannels), sizeof(PcmFormat::nChannels), 2, 2},
        {"nSamplesPerSec", offsetof(PcmFormat, nSamplesPerSec), sizeof(PcmFormat::nSamplesPerSec), 4, 4},
        {"nAvgBytesPerSec", offsetof(PcmFormat, nAvgBytesPerSec), sizeof(PcmFormat::nAvgBytesPerSec), 8, 4},
        {"nBlockAlign", offsetof(PcmFormat, nBlockAlign), sizeof(PcmFormat::nBlockAlign), 12, 2},
        {"wBitsPerSample", offsetof(PcmFormat, wBitsPerSample), sizeof(PcmFormat::wBitsPerSample), 14, 2},
        {"cbSize", offsetof(PcmFormat, cbSize), sizeof(PcmFormat::cbSize), 16, 2},
    };
    int failures = 0;
    if (sizeof(PcmFormat) != 18) {
        std::printf("the format is %zu bytes, not 18\n", sizeof(PcmFormat));
        ++failures;
    }
    // An array of formats: no padding between them either.
    if (sizeof(PcmFormat[2]) != 36) {
        std::printf("two formats take %zu bytes, not 36\n", sizeof(PcmFormat[2]));
        ++failures;
    }
    for (const Field& f : fields) {
        if (f.offset != f.expected_offset || f.size != f.expected_size) {
            std::printf("%s: %zu bytes at %zu, not %zu at %zu\n", f.name, f.size, f.offset, f.expected_size,
                        f.expected_offset);
            ++failures;
        }
    }
    std::printf("%d failure(s)\n", failures);
    return failures ? 1 : 0;
}
