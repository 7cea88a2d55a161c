// The WAV image reader: decides whether a whole WAV file in memory is one the mixer plays, takes
// its PCM format and makes the mixer's own copy of its samples.
#pragma once

#include <cstdint>

#include "wave_api.h"

namespace mixer {

// The output format of one sound, in the form the wave output takes it.
using PcmFormat = WAVEFORMATEX;

// Accepts exactly the plain 44-byte header: "RIFF", "WAVEfmt ", a "fmt " size of 16, format tag 1.
// When bytes 36..39 are "data" the sample count is the value at 40, else the RIFF size + 16.
// The copy holds only the sample bytes that the image has: a count beyond the image's end is cut
// at the end, so `sampleBytes` never exceeds length - 44. On true, `samples` is a malloc'd block
// (null when sampleBytes is 0) that the caller frees with std::free; on false nothing is kept.
bool ReadWavImage(const unsigned char* image, uint32_t length, PcmFormat& format,
                  uint32_t& sampleBytes, unsigned char*& samples);

}  // namespace mixer
