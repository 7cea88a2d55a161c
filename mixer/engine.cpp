/*
 * Parses a WAV image into format and samples, then starts a voice on them; a refused image starts
 * none.
 */
#include "engine.h"

#include "voices.h"
#include "wav_image.h"

namespace mixer {

int32_t PlayImage(const unsigned char* image, uint32_t count) {
    PcmFormat format;
    uint32_t sampleBytes = 0;
    unsigned char* samples = nullptr;
    if (!ReadWavImage(image, count, format, sampleBytes, samples)) return 0;
    // The samples are a separate copy, so the caller may release the image after the return.
    return StartVoice(format, sampleBytes, samples) ? 1 : 0;
}

int32_t StopAll() { return StopAllVoices(); }

}  // namespace mixer
