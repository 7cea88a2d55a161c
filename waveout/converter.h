// The conversion of one stream's PCM to the device's rate: 8-bit unsigned or 16-bit signed
// samples, mono or stereo, to float frames of the same channels at the device's rate, resampled
// with libsoxr when the rates differ and copied exactly when they match.
//
// A converter belongs to one stream and is used by one thread at a time (the stream's lock in
// waveout.cpp). It keeps count of the device frames it has given out, so that the stream knows
// at which device frame each written buffer's last sample lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "waveout.h"

struct soxr;

namespace waveout {

class Converter {
public:
    // False when the format cannot be converted (the stream is then refused).
    bool open(const WAVEFORMATEX& format, uint32_t device_rate);
    ~Converter();

    // Converts `bytes` bytes of samples and appends the frames that are ready to `out`. A partial
    // frame at the end is kept and completed by the next call. Gives the device frame (counted
    // from the open or the last clear) at which the last whole input frame so far ends.
    uint64_t put(const unsigned char* data, size_t bytes, std::vector<float>& out);
    // Makes room in `out` and in the converter's own buffer for a put() of `bytes` bytes, so
    // that the put allocates nothing. May throw std::bad_alloc; changes nothing else.
    void reserve(size_t bytes, std::vector<float>& out);
    // Appends the frames the resampler still holds back (the end of the input so far), and
    // readies it for a fresh signal. Nothing to do at matching rates.
    void flush(std::vector<float>& out);
    // Whether the resampler holds input back that flush() would give out.
    bool holds_back() const { return holds_back_; }
    // Drops everything held and restarts the count at `given_out()`.
    void clear();

    uint64_t given_out() const { return given_out_; }  // device frames appended so far
    unsigned channels() const { return channels_; }

private:
    void to_float(const unsigned char* frames, size_t count, float* out) const;
    void resample(const float* in, size_t frames, std::vector<float>& out);

    soxr* resampler_ = nullptr;  // none at matching rates
    unsigned channels_ = 1;
    unsigned block_ = 1;
    bool eight_bit_ = false;
    uint32_t in_rate_ = 0, out_rate_ = 0;
    unsigned char carry_[4] = {};
    unsigned carry_bytes_ = 0;
    uint64_t base_ = 0;       // device frames given out before the resampler last started afresh
    uint64_t in_frames_ = 0;  // input frames since then
    uint64_t given_out_ = 0;
    bool holds_back_ = false;
    std::vector<float> in_;  // the input of one put() as float
};

// Whether a stream in this format can be opened (the virtual device refuses what the real one
// would).
bool convertible(const WAVEFORMATEX& format);

}  // namespace waveout
