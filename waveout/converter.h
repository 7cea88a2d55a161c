// The conversion of one stream's PCM to the device's rate: 8-bit unsigned or 16-bit signed
// samples, mono or stereo, to float frames of the same channels at the device's rate, resampled
// with libsoxr when the rates differ and copied exactly when they match.
//
// A converter belongs to one stream and is used by one thread at a time (the stream's
// convert_lock). It keeps count of the device frames it has given out, so that the stream knows
// at which device frame each written buffer's last sample lies.
//
// The resampler's flush never ends its signal: it feeds the resampler silence, a whole number of
// the rates' common periods long, until every frame of the input so far has been given out with
// its ringing. A put() after it goes on with the same resampler; its output, moved back by the
// length of that silence, is added onto the frames given out before it (the sum is the
// resampling of the unbroken input: the resampler is linear and shifts with its input). A late
// flush or a late put thus never clicks, splits or cuts a stream.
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
    // from the open or the last clear) at which the last whole input frame so far ends. The
    // first frames of `out` may lie over frames given out before (first_frame() says where
    // `out` begins): they are to be added onto those.
    uint64_t put(const unsigned char* data, size_t bytes, std::vector<float>& out);
    // The device frame at which the frames of the last put() begin: below given_out() before
    // that put when they lie over frames given out before.
    uint64_t first_frame() const { return first_frame_; }
    // Places everything from the last put() on `frames` later: its first frames would lie over
    // frames already sounded.
    void place_later(uint64_t frames);
    // Makes room in `out` and in the converter's own buffer for a put() of `bytes` bytes, so
    // that the put allocates nothing. May throw std::bad_alloc; changes nothing else.
    void reserve(size_t bytes, std::vector<float>& out);
    // Appends the frames the resampler still holds back (the end of the input so far, with its
    // ringing). Nothing to do at matching rates.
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
    // The device frame of the resampler's next output frame.
    int64_t next_frame() const { return int64_t(base_) + int64_t(made_) - int64_t(shift_); }

    soxr* resampler_ = nullptr;  // none at matching rates
    unsigned channels_ = 1;
    unsigned block_ = 1;
    bool eight_bit_ = false;
    uint32_t in_rate_ = 0, out_rate_ = 0;
    unsigned char carry_[4] = {};
    unsigned carry_bytes_ = 0;
    uint64_t base_ = 0;       // the device frame of the resampler's first output since it started afresh
    uint64_t in_frames_ = 0;  // input frames fed to it since then, silence of flushes included
    uint64_t made_ = 0;       // its output frames since then
    uint64_t shift_ = 0;      // device frames by which its output lies ahead of the stream's
    uint64_t silence_ = 0;    // input frames of silence fed by the last flush (0: none since)
    int64_t keep_from_ = 0;   // device frames before this are silence of the resampler: not given out
    uint64_t first_frame_ = 0;
    uint64_t end_ = 0;        // the device frame at which the input so far ends
    uint64_t given_out_ = 0;  // the device frame after the last one given out
    uint32_t period_in_ = 1, period_out_ = 1;  // the rates' common period, in input and output frames
    uint32_t ring_ = 0;       // device frames past its input's end the resampler's output rings
    bool seamless_ = false;   // the common period is short enough for the silence of a flush
    bool holds_back_ = false;
    std::vector<float> in_;  // the input of one put() as float
    std::vector<float> silence_in_;  // one flush step of silence
};

// Whether a stream in this format can be opened (the virtual device refuses what the real one
// would).
bool convertible(const WAVEFORMATEX& format);

}  // namespace waveout
