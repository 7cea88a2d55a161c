// The two steps from a stream's PCM to the device: a stream's decoder turns its 8-bit unsigned or
// 16-bit signed samples, mono or stereo, into float frames at the stream's own rate, on the
// writer's thread; a rate group's resampler (libsoxr) turns the sum of every stream of one source
// rate into frames at the device's rate, on the device's audio thread. Streams at the device's
// rate need no resampler.
//
// The resampler is fed without end: when no stream of its rate gives frames it is fed silence,
// so that its output stays in step with the device (its n-th output frame is the device frame
// origin + n) and the device frame at which any input frame sounds follows from the fixed ratio
// of the rates alone (Resampler::output_frame). It is never flushed nor cleared (libsoxr
// allocates to clear one): a fresh one, made and primed off the audio thread, takes its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "waveout.h"

struct soxr;

namespace waveout {

// One stream's decoder. Used by one thread at a time (the stream's decode_lock).
class PcmDecoder {
public:
    // False when the format cannot be converted (the stream is then refused).
    bool open(const WAVEFORMATEX& format);
    // Makes room in `out` for what a put() of `bytes` bytes appends, so that the put allocates
    // nothing. May throw std::bad_alloc; changes nothing else.
    void reserve(size_t bytes, std::vector<float>& out) const;
    // Appends the whole frames of `bytes` bytes of samples to `out`, as float of the stream's
    // channels. A partial frame at the end is kept and completed by the next call.
    void put(const unsigned char* data, size_t bytes, std::vector<float>& out);
    // Drops a partial frame kept from the last put().
    void clear() { carry_bytes_ = 0; }
    unsigned channels() const { return channels_; }

private:
    void to_float(const unsigned char* frames, size_t count, float* out) const;

    unsigned channels_ = 1;
    unsigned block_ = 1;
    bool eight_bit_ = false;
    unsigned char carry_[4] = {};
    unsigned carry_bytes_ = 0;
};

// One source rate's resampler to the device's rate, for frames of `channels` floats. Made and
// primed on a thread that opens a stream or resets one (it allocates there, and never after);
// then used on the device's audio thread, or by the thread that resets a stream (under the lock
// of the mix), and deleted off the audio thread.
class Resampler {
public:
    // Makes it and primes it: fed a second of silence in the device's pieces of `piece` frames
    // (feeds of at most `feed` frames), as the audio thread feeds it, so that libsoxr's queues
    // have their size and it allocates nothing from then on, and so that its lag is known. It
    // then counts as fresh: its next input frame is its frame 0, which sounds at its output
    // frame 0 (the silence before is dropped from its output). False when libsoxr could not make
    // it; may throw std::bad_alloc.
    bool open(uint32_t in_rate, uint32_t out_rate, unsigned channels, size_t piece, size_t feed);
    ~Resampler();
    // Resamples `frames` input frames into `out` (room for `room` frames); gives the frames
    // made. Its first outputs lag its input by the filter's delay: it holds back that much of the
    // input until more follows. Allocates nothing.
    size_t process(const float* in, size_t frames, float* out, size_t room);
    // Drops its next `frames` output frames.
    void skip(uint64_t frames) { skip_ += frames; }
    // The most output frames by which its input ran ahead of its output while primed, half as
    // much again for longer runs (libsoxr's blocks drift against the pieces), and a least
    // feed's worth for pieces of other sizes.
    uint64_t lag() const { return lag_; }
    // The output frame, counted from the start, at which input frame `input` (counted the same
    // way) lies: ceil(input * out_rate / in_rate).
    uint64_t output_frame(uint64_t input) const { return (input * out_rate_ + in_rate_ - 1) / in_rate_; }
    // The input frames to feed for `frames` output frames: ceil(frames * in_rate / out_rate).
    size_t input_for(size_t frames) const { return size_t((uint64_t(frames) * in_rate_ + out_rate_ - 1) / out_rate_); }
    // The input frames after which the input and output frames fall together again:
    // in_rate / gcd(in_rate, out_rate).
    uint64_t period() const { return period_; }

private:
    soxr* resampler_ = nullptr;
    uint32_t in_rate_ = 1, out_rate_ = 1;
    unsigned channels_ = 1;
    uint64_t skip_ = 0, lag_ = 0, period_ = 1;
};

// Whether a stream in this format can be opened (the virtual device refuses what the real one
// would).
bool convertible(const WAVEFORMATEX& format);

}  // namespace waveout
