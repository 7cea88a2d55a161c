#include "converter.h"

#include <dlfcn.h>
#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

namespace waveout {

namespace {

// Rates the output takes: below 1 kHz no PCM is in use, and every buffer would become many
// seconds of device frames; above 768 kHz no PCM is in use either.
constexpr uint32_t kLowestRate = 1000;
constexpr uint32_t kHighestRate = 768000;
// The longest common period of a source rate and the device's, in source frames, that a flush
// feeds as silence (44.1 kHz and its multiples: 147 frames).
constexpr uint32_t kLongestPeriod = 4096;

// Medium quality: a passband to 91 % of the lower Nyquist frequency with 16-bit stopband
// rejection, linear phase: no audible aliasing on the game's tunes, at a few hundredths of a
// percent of a core per voice.
soxr* make_resampler(uint32_t in_rate, uint32_t out_rate, unsigned channels) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // on the calling thread, no helpers
    soxr_error_t error = nullptr;
    soxr* r = soxr_create(in_rate, out_rate, channels, &error, &io, &quality, &runtime);
    if (error) {
        soxr_delete(r);
        return nullptr;
    }
    return r;
}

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

bool Converter::open(const WAVEFORMATEX& f, uint32_t device_rate) {
    if (!convertible(f) || device_rate == 0) return false;
    channels_ = f.nChannels;
    block_ = f.nBlockAlign;
    eight_bit_ = f.wBitsPerSample == 8;
    in_rate_ = f.nSamplesPerSec;
    out_rate_ = device_rate;
    if (in_rate_ != out_rate_) {
        resampler_ = make_resampler(in_rate_, out_rate_, channels_);
        if (!resampler_) return false;
        const uint32_t common = std::gcd(in_rate_, out_rate_);
        period_in_ = in_rate_ / common;
        period_out_ = out_rate_ / common;
        // The resampler's output rings for under 90 device frames, or 90 input frames when it
        // raises the rate, past its input's end (and as long before its start).
        ring_ = 128 * std::max<uint32_t>(1, (out_rate_ + in_rate_ - 1) / in_rate_);
        // Silence is fed in whole common periods; a rate whose period with the device's is long
        // (an unusual one) ends its signal at a flush instead.
        seamless_ = period_in_ <= kLongestPeriod;
        if (seamless_) silence_in_.assign(size_t(period_in_) * std::max<uint32_t>(1, 512 / period_in_) * channels_, 0.0f);
    }
    return true;
}

Converter::~Converter() { soxr_delete(resampler_); }

// Plain loops over whole samples, which the compiler turns into vector code.
void Converter::to_float(const unsigned char* p, size_t frames, float* out) const {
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

void Converter::resample(const float* in, size_t frames, std::vector<float>& out) {
    // A null `in` asks for what the resampler holds back (the end of its signal).
    size_t room = (in ? frames * out_rate_ / in_rate_ : 0) + 256;
    for (;;) {
        const size_t at = out.size();
        out.resize(at + room * channels_);
        size_t used = 0, made = 0;
        soxr_process(resampler_, in, in ? frames : 0, &used, out.data() + at, room, &made);
        // Frames before keep_from_ are the resampler's silence before the input after a flush.
        const int64_t first = next_frame();
        const size_t drop = size_t(std::clamp<int64_t>(keep_from_ - first, 0, int64_t(made)));
        if (drop) std::memmove(out.data() + at, out.data() + at + drop * channels_, (made - drop) * channels_ * sizeof(float));
        out.resize(at + (made - drop) * channels_);
        made_ += made;
        given_out_ = std::max<int64_t>(int64_t(given_out_), first + int64_t(made));
        if (in) {
            in += used * channels_;
            frames -= used;
            if (frames == 0) return;
        } else if (made == 0) {
            return;
        }
    }
}

void Converter::reserve(size_t bytes, std::vector<float>& out) {
    const size_t frames = (bytes + carry_bytes_) / block_ + 1;
    if (resampler_) {
        if (in_.capacity() < frames * channels_) in_.reserve(frames * channels_);
        // What resample() makes room for, twice: soxr may give its output out in two goes.
        out.reserve(out.size() + 2 * (frames * out_rate_ / in_rate_ + 256) * channels_);
    } else {
        out.reserve(out.size() + frames * channels_);
    }
}

uint64_t Converter::put(const unsigned char* p, size_t bytes, std::vector<float>& out) {
    first_frame_ = given_out_;
    bool first = true;
    auto convert = [&](const unsigned char* frames, size_t count) {
        if (count == 0) return;
        if (resampler_) {
            if (silence_) {  // after a flush: the silence it fed is taken out of the signal again
                shift_ += silence_ / period_in_ * period_out_;
                silence_ = 0;
                keep_from_ = int64_t(end_) - int64_t(ring_);
            }
            if (first) first_frame_ = uint64_t(std::max(keep_from_, next_frame()));
            first = false;
            in_frames_ += count;
            in_.resize(count * channels_);
            to_float(frames, count, in_.data());
            resample(in_.data(), count, out);
            holds_back_ = true;
        } else {  // straight into the output
            const size_t at = out.size();
            out.resize(at + count * channels_);
            to_float(frames, count, out.data() + at);
            given_out_ += count;
        }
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
    if (!resampler_) return end_ = given_out_;
    // The device frames that cover the input so far: ceil(in_frames * out_rate / in_rate).
    return end_ = base_ + (in_frames_ * out_rate_ + in_rate_ - 1) / in_rate_ - shift_;
}

void Converter::place_later(uint64_t frames) {
    base_ += frames;
    first_frame_ += frames;
    end_ += frames;
    keep_from_ += int64_t(frames);
    given_out_ = uint64_t(std::max(int64_t(given_out_), next_frame()));
}

void Converter::flush(std::vector<float>& out) {
    if (!resampler_ || !holds_back_) return;
    // Its output goes on where the last put's ended, which may lie over frames of a flush before.
    first_frame_ = uint64_t(std::max(keep_from_, next_frame()));
    holds_back_ = false;
    if (seamless_) {
        // Silence until the last input frame has been given out with its ringing; the next put()
        // takes it out again.
        const uint64_t until = end_ + ring_;
        const size_t step = silence_in_.size() / channels_;
        while (next_frame() < int64_t(until)) {
            in_frames_ += step;
            silence_ += step;
            resample(silence_in_.data(), step, out);
        }
        return;
    }
    first_frame_ = given_out_;
    resample(nullptr, 0, out);
    soxr_clear(resampler_);
    base_ = given_out_;
    in_frames_ = made_ = shift_ = 0;
    keep_from_ = int64_t(base_);
}

void Converter::clear() {
    if (resampler_) soxr_clear(resampler_);
    carry_bytes_ = 0;
    base_ = end_ = first_frame_ = given_out_;
    in_frames_ = made_ = shift_ = silence_ = 0;
    keep_from_ = int64_t(base_);
    holds_back_ = false;
}

}  // namespace waveout
