#include "converter.h"

#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <vector>

namespace waveout {

namespace {

// Rates the output takes: below 1 kHz no PCM is in use, and every buffer would become many
// seconds of device frames; above 768 kHz no PCM is in use either.
constexpr uint32_t kLowestRate = 1000;
constexpr uint32_t kHighestRate = 768000;

// libsoxr brings in the OpenMP runtime, which allocates at its load and frees nothing at its
// unload; a host that loads and unloads the mixer again and again would lose that each time.
// Both stay loaded once they have been, so it is made once.
__attribute__((constructor)) void KeepResamplerLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&soxr_create), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

bool convertible(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nChannels != 1 && f.nChannels != 2) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    return f.nSamplesPerSec >= kLowestRate && f.nSamplesPerSec <= kHighestRate;
}

// ---- the decoder --------------------------------------------------------------------------------

bool PcmDecoder::open(const WAVEFORMATEX& f) {
    if (!convertible(f)) return false;
    channels_ = f.nChannels;
    block_ = f.nBlockAlign;
    eight_bit_ = f.wBitsPerSample == 8;
    return true;
}

// Plain loops over whole samples, which the compiler turns into vector code.
void PcmDecoder::to_float(const unsigned char* p, size_t frames, float* out) const {
    const size_t n = frames * channels_;
    if (eight_bit_) {
        for (size_t i = 0; i < n; ++i) out[i] = float(int(p[i]) - 128) * (1.0f / 128);
    } else if constexpr (std::endian::native == std::endian::little) {
        for (size_t i = 0; i < n; ++i) {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            out[i] = float(v) * (1.0f / 32768);
        }
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = float(int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8))) * (1.0f / 32768);
    }
}

void PcmDecoder::reserve(size_t bytes, std::vector<float>& out) const {
    out.reserve(out.size() + ((bytes + carry_bytes_) / block_) * channels_);
}

void PcmDecoder::put(const unsigned char* p, size_t bytes, std::vector<float>& out) {
    auto convert = [&](const unsigned char* frames, size_t count) {
        const size_t at = out.size();
        out.resize(at + count * channels_);
        to_float(frames, count, out.data() + at);
    };
    if (carry_bytes_) {  // complete the partial frame of the buffer before
        const size_t n = std::min<size_t>(bytes, block_ - carry_bytes_);
        std::memcpy(carry_ + carry_bytes_, p, n);
        carry_bytes_ += unsigned(n);
        p += n;
        bytes -= n;
        if (carry_bytes_ == block_) {
            convert(carry_, 1);
            carry_bytes_ = 0;
        }
    }
    const size_t whole = bytes / block_;
    convert(p, whole);
    if (bytes > whole * block_) {
        carry_bytes_ = unsigned(bytes - whole * block_);
        std::memcpy(carry_, p + whole * block_, carry_bytes_);
    }
}

// ---- the resampler ------------------------------------------------------------------------------

// Medium quality: a passband to 91 % of the lower Nyquist frequency with 16-bit stopband
// rejection, linear phase: no audible aliasing on the game's tunes. Run once per source rate on
// the sum of its streams, its cost hardly depends on the number of streams.
bool Resampler::open(uint32_t in_rate, uint32_t out_rate, unsigned channels, size_t piece, size_t feed) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // on the calling thread, no helpers
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(in_rate, out_rate, channels, &error, &io, &quality, &runtime);
    if (error || !resampler_) {
        soxr_delete(resampler_);
        resampler_ = nullptr;
        return false;
    }
    in_rate_ = in_rate;
    out_rate_ = out_rate;
    channels_ = channels;
    period_ = in_rate / std::gcd(in_rate, out_rate);
    // A second of the device's pieces, fed as the audio thread feeds them (kLeastFeed frames at
    // least), its output taken a piece at a time: the queues reach their size, and the lag is
    // the most by which the input ran ahead.
    constexpr size_t kLeastFeed = 64;
    feed = std::max(feed, kLeastFeed);
    piece = std::max<size_t>(piece, 1);
    std::vector<float> in(feed * channels, 0.0f), out((2 * piece + size_t(output_frame(feed))) * channels);
    const size_t out_room = out.size() / channels;
    uint64_t fed = 0, made = 0, taken = 0, most = 0;
    size_t ready = 0;
    auto feed_silence = [&](size_t n) {
        const size_t got = process(in.data(), n, out.data() + ready * channels, out_room - ready);
        fed += n;
        made += got;
        ready += got;
    };
    for (uint64_t played = 0; played < out_rate; played += piece) {
        for (int feeds = 0; ready < piece && feeds < 256; ++feeds)
            feed_silence(std::min(feed, std::max(kLeastFeed, input_for(piece - ready))));
        const uint64_t covered = output_frame(fed), given = taken + ready;
        if (covered > given) most = std::max(most, covered - given);
        const size_t n = std::min(ready, piece);
        std::memmove(out.data(), out.data() + n * channels, (ready - n) * channels * sizeof(float));
        ready -= n;
        taken += n;
    }
    lag_ = most * 3 / 2 + output_frame(kLeastFeed);
    // On to an input frame where input and output fall together (or nearly, for rates whose
    // period is long): from it the next input is frame 0 and sounds at output frame 0.
    uint64_t start = (fed + period_ - 1) / period_ * period_;
    if (period_ > 4096) {  // the nearest fall within 4096 frames
        uint64_t best = fed, best_off = UINT64_MAX;
        for (uint64_t f = fed; f < fed + 4096; ++f) {
            const uint64_t r = f * out_rate % in_rate, off = std::min<uint64_t>(r, in_rate - r);
            if (off < best_off) best = f, best_off = off;
        }
        start = best;
    }
    while (fed < start) {
        ready = 0;
        feed_silence(size_t(std::min<uint64_t>(feed, start - fed)));
    }
    const uint64_t first = (start * out_rate + in_rate / 2) / in_rate;  // its output frame
    skip_ = first > made ? first - made : 0;
    return true;
}

Resampler::~Resampler() { soxr_delete(resampler_); }

size_t Resampler::process(const float* in, size_t frames, float* out, size_t room) {
    size_t made_all = 0;
    while (room > 0) {
        size_t used = 0, made = 0;
        const size_t room_before = room;
        soxr_process(resampler_, in, frames, &used, out, room, &made);
        in += used * channels_;
        frames -= used;
        const size_t made_raw = made;
        if (skip_ && made) {  // dropped from the front of what it made
            const size_t drop = size_t(std::min<uint64_t>(skip_, made));
            std::memmove(out, out + drop * channels_, (made - drop) * channels_ * sizeof(float));
            skip_ -= drop;
            made -= drop;
        }
        out += made * channels_;
        room -= made;
        made_all += made;
        if (frames == 0 && made_raw < room_before) break;  // all taken, and nothing more to give
        if (used == 0 && made_raw == 0) break;
    }
    return made_all;
}

}  // namespace waveout
