/*
 * Synthesizes notes sample by sample into a stereo canvas and turns the finished canvas into the
 * bytes of a WAV file. Score text becomes notes in beats through parse_notes; the caller makes
 * tones in seconds and hertz of them, and play hands each tone to one instrument routine, which
 * mixes it in from its start frame. Oscillators run on 32-bit phases whose overflow is the step
 * into the next cycle. Call reverb after the last note and encode_wav last, since both rework the
 * whole canvas in place.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tunes {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kPhaseUnit = 4294967296.0;  // one cycle of a 32-bit phase

// A sine of 4096 points read with linear interpolation from a 32-bit phase.
class SineTable {
public:
    SineTable() {
        // The extra point at kSize repeats the start of the cycle, so reading entry i + 1 stays in
        // range when i is 4095.
        for (size_t i = 0; i <= kSize; ++i) table_[i] = float(std::sin(2 * kPi * double(i) / kSize));
    }
    float operator()(uint32_t phase) const {
        // The top 12 bits pick one of the 4096 points and the low 20 bits are the fraction between
        // it and the next.
        const uint32_t i = phase >> 20;
        const float frac = float(phase & 0xFFFFF) * (1.0f / 1048576.0f);
        return table_[i] + (table_[i + 1] - table_[i]) * frac;
    }

private:
    static constexpr size_t kSize = 4096;
    std::array<float, kSize + 1> table_;
};

// Built on first use and shared from then on; C++ makes this initialization thread-safe, so tunes
// rendered on several threads can use it together.
const SineTable& sine() {
    static const SineTable table;
    return table;
}

// Phase advance per sample, with 2^32 as a full cycle: 440 Hz at 44100 Hz gives 42852281. Rounding
// to a whole step costs a negligible error in pitch.
uint32_t phase_step(double freq, int rate) { return uint32_t(std::llround(freq / rate * kPhaseUnit)); }

// One cycle of a band-limited wave with the given harmonic amplitudes, for one note: harmonics at
// or above 45 % of the sample rate are left out, so nothing folds back.
class Wavetable {
public:
    Wavetable(double freq, int rate, const std::vector<double>& harmonics) {
        for (size_t i = 0; i <= kSize; ++i) table_[i] = 0;
        const SineTable& s = sine();
        for (size_t h = 0; h < harmonics.size(); ++h) {
            // Harmonics rise in frequency, so the first one too high ends the loop. At 11025 Hz
            // the limit is 4961 Hz, and a 1000 Hz note keeps four harmonics. A note whose
            // fundamental is over the limit gets an all-zero table, hence silence.
            if (freq * double(h + 1) >= 0.45 * rate) break;
            // Harmonic h+1 at point i: exact points of the sine table, no interpolation.
            const uint32_t step = uint32_t((h + 1) << 21);
            const float level = float(harmonics[h]);
            uint32_t phase = 0;
            // 2048 steps of (h + 1) << 21 make h + 1 full cycles, so the phase has wrapped to 0 at
            // the last point and the guard entry equals the first.
            for (size_t i = 0; i <= kSize; ++i, phase += step) table_[i] += level * s(phase);
        }
    }
    float operator()(uint32_t phase) const {
        const uint32_t i = phase >> 21;
        const float frac = float(phase & 0x1FFFFF) * (1.0f / 2097152.0f);
        return table_[i] + (table_[i + 1] - table_[i]) * frac;
    }

private:
    static constexpr size_t kSize = 2048;
    std::array<float, kSize + 1> table_;
};

// A small deterministic noise source.
class Noise {
public:
    // Multiplying by an odd constant spreads neighbouring seeds far apart while still giving
    // different seeds different states.
    explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    float operator()() {
        state_ = state_ * 1664525u + 1013904223u;
        // Reading the state as signed and dividing by 2^31 gives values from -1 to 1.
        return float(int32_t(state_)) * (1.0f / 2147483648.0f);
    }

private:
    uint32_t state_;
};

struct Pan {
    float left, right;
};
// Constant-power panning: -1..1 becomes an angle from 0 to a quarter turn, so the squares of both
// gains add up to 1. The centre gives 0.707 each. Positions outside the range are clamped, which
// strings relies on for its outer voices.
Pan pan_gains(double pan) {
    const double a = (std::clamp(pan, -1.0, 1.0) + 1) * kPi / 4;
    return {float(std::cos(a)), float(std::sin(a))};
}

// An S-shaped attack, an exponential decay towards `floor`, and an exponential release
// after the held length; stepped one sample at a time (no exp() per sample).
struct Envelope {
    double attack, decay, floor, release;
    // Five release time constants bring the level to exp(-5), about 0.0067, so stopping there is
    // not heard as a cut.
    double end(double held) const { return held + release * 5; }  // -43 dB
};

class EnvelopeRun {
public:
    EnvelopeRun(const Envelope& e, double held, int rate)
        : attack_(size_t(e.attack * rate) + 1),
          held_(size_t(held * rate)),
          floor_(e.floor),
          k_decay_(std::exp(-1.0 / (e.decay * rate))),
          k_release_(std::exp(-1.0 / (e.release * rate))) {}
    double next() {
        double a = 1.0;
        if (i_ < attack_) {
            const double x = double(i_) / double(attack_);
            // Smoothstep: it starts and ends with zero slope, so neither the start of the note nor
            // the end of the attack has a corner.
            a = x * x * (3 - 2 * x);
        }
        // The decay already runs during the attack, and the release multiplies whatever level was
        // reached, so a short note fades without a jump. With floor 0.7 and decay 2.5 s the level
        // after 2.5 s is 0.7 + 0.3 * 0.368, about 0.81.
        const double v = a * (floor_ + (1 - floor_) * decay_) * release_;
        decay_ *= k_decay_;
        if (i_ >= held_) release_ *= k_release_;
        ++i_;
        return v;
    }

private:
    size_t attack_, held_, i_ = 0;
    double floor_, k_decay_, k_release_, decay_ = 1.0, release_ = 1.0;
};

// exp(-t / tau) stepped per sample.
class Decay {
public:
    Decay(double tau, int rate) : k_(std::exp(-1.0 / (tau * rate))) {}
    // Returns the value before stepping it, so the first call gives exactly 1.
    double next() {
        const double v = v_;
        v_ *= k_;
        return v;
    }

private:
    double k_, v_ = 1.0;
};

// Derives the noise seed from the tone itself: 1.5 s at 440 Hz gives 1500 + 3080 = 4580. The same
// score thus always renders alike, while chord notes struck together get different noise through
// their frequencies.
uint32_t seed_of(const Tone& t) { return uint32_t(t.start * 1000.0 + t.freq * 7.0); }

// Frequency modulation with the modulator at the note's own frequency, driving two carriers 0.18 %
// apart whose slow beating adds warmth. A short high partial marks the strike.
void electric_piano(Canvas& c, const Tone& t) {
    const int rate = c.rate();
    const Pan p = pan_gains(t.pan);
    const double decay = 1.6 * std::pow(440.0 / t.freq, 0.35);
    // The 0.45 s are five time constants of the 0.09 s release. A long note ends instead when its
    // own decay has run out, at 8 s for 440 Hz.
    const double length = std::min(t.length + 0.45, decay * 5);
    const size_t n = size_t(length * rate), start = size_t(t.start * rate);
    const size_t attack = size_t(0.004 * rate) + 1, held = size_t(t.length * rate), tail = size_t(0.02 * rate) + 1;
    const uint32_t dc = phase_step(t.freq, rate), dc2 = phase_step(t.freq * 1.0018, rate);
    // The high partial is at 14 times the note, so it is dropped where it would come near half the
    // sample rate; at 32000 Hz it is used below about 853 Hz.
    const bool tine = t.freq * 15 < 0.4 * rate;
    const uint32_t dt = phase_step(t.freq * 14, rate);
    uint32_t pc = 0, pc2 = 0, pm = 0, pt = 0;
    const SineTable& s = sine();
    Decay body(decay, rate), release(0.09, rate), bright(0.35, rate), ping(0.04, rate);
    double rel = 1.0;
    // Converts radians into phase units, so `index` below can be added to a phase. Harder notes
    // are modulated more deeply, up to a velocity of about 0.71.
    const double depth = std::min(1.0, t.velocity * 1.4) * kPhaseUnit / (2 * kPi);
    c.reserve_to(start + n + 1);
    for (size_t i = 0; i < n; ++i) {
        if (i >= held) rel = release.next();
        double amp = t.velocity * body.next() * rel;
        if (i < attack) amp *= double(i) / double(attack);
        if (n - i < tail) amp *= double(n - i) / double(tail);
        // The modulator's depth falls quickly: bright at the strike, mellow after.
        const double index = (1.1 * bright.next() + 0.18) * depth;
        // The offset can be negative, and converting a negative floating value straight to
        // unsigned is undefined. Going through int64_t makes it wrap modulo 2^32, which is right
        // for a phase.
        const auto offset = uint32_t(int64_t(index * s(pm)));
        float v = 0.5f * (s(pc + offset) + s(pc2 + offset));
        const double tine_level = ping.next();
        if (tine) v += 0.12f * float(tine_level) * s(pt);
        c.add(start + i, float(amp) * v, p.left, p.right);
        pc += dc;
        pc2 += dc2;
        pm += dc;
        pt += dt;
    }
}

// Karplus-Strong: a burst of soft noise one period long, fed back through a two-point average
// (which damps the highs) and scaled a little on each pass.
void plucked(Canvas& c, const Tone& t, double ring, double brightness) {
    const int rate = c.rate();
    const Pan p = pan_gains(t.pan);
    const double period = rate / t.freq;  // samples
    const double delay = period - 0.5;    // the two-point average adds half a sample
    // The feedback loop reads back as far as i - k - 2, so the burst must cover at least k + 2
    // samples. At 441 Hz and 44100 Hz the period is 100, k is 99 and the burst 102, making the
    // oldest index read 1.
    const size_t burst = size_t(std::ceil(period)) + 2;
    const double held = std::max(t.length, 0.05);
    const double length = std::min(ring, held + 0.35);
    // The lower bound keeps room for the whole burst however short the ring is.
    const size_t n = std::max(burst + 1, size_t(length * rate)), start = size_t(t.start * rate);
    std::vector<float> y(n, 0.0f);
    Noise noise(seed_of(t));
    // Excitation: noise, softened by a one-pole low-pass whose cut-off follows the brightness.
    float lp = 0, lp2 = 0, mean = 0;
    for (size_t i = 0; i < burst; ++i) {
        lp += float(brightness) * (noise() - lp);
        lp2 += float(brightness) * (lp - lp2);
        y[i] = lp2;
        mean += lp2;
    }
    mean /= float(burst);
    float peak = 0;
    for (size_t i = 0; i < burst; ++i) {
        // The two-point average passes a constant offset undamped, so a mean left in the burst
        // would linger under the note and fade only by the loss factor.
        y[i] -= mean;
        peak = std::max(peak, std::abs(y[i]));
    }
    // Loss per pass so that the string falls by 60 dB in `ring` seconds.
    const float loss = float(std::pow(10.0, -3.0 / (ring * t.freq)));
    const size_t k = size_t(delay);
    const float f = float(delay - double(k));
    for (size_t i = burst; i < n; ++i) {
        // Linear interpolation gives the fractional part of the delay, which keeps high notes in
        // tune. With a delay of 99.5, `a` is the signal 99.5 samples ago and `b` 100.5, so their
        // average lies one full period of 100 back.
        const float a = y[i - k] * (1 - f) + y[i - k - 1] * f;
        const float b = y[i - k - 1] * (1 - f) + y[i - k - 2] * f;
        y[i] = loss * 0.5f * (a + b);
    }
    // Scales by the peak of the burst, so loudness follows the velocity and not the chance values
    // of the noise; an all-zero burst stays silent.
    const float norm = peak > 0 ? float(t.velocity) / peak : 0.0f;
    c.reserve_to(start + n + 1);
    Decay release(0.12, rate);
    const size_t held_at = size_t(held * rate);
    double damp = 1.0;
    for (size_t i = 0; i < n; ++i) {
        if (i >= held_at) damp = release.next();
        // A pick is not a step: a 3 ms onset keeps the pluck from clicking.
        const double fade = std::min({1.0, double(n - i) / (0.02 * rate), double(i) / (0.003 * rate)});
        c.add(start + i, y[i] * norm * float(damp * fade), p.left, p.right);
    }
}

// Partials of a struck bar or tine: ratio, level, decay time at 440 Hz.
struct Partial {
    double ratio, level, decay;
};

// Sums decaying sines, one pass over the note per partial. The length held doesn't damp the sound,
// it only limits how long the ringing is rendered.
void struck(Canvas& c, const Tone& t, const std::vector<Partial>& partials, double attack) {
    const int rate = c.rate();
    const Pan p = pan_gains(t.pan);
    // Higher notes die away sooner: at 880 Hz each decay time is about 0.76 of its value at 440
    // Hz.
    const double scale = std::pow(440.0 / t.freq, 0.4);
    double longest = 0;
    for (const Partial& q : partials) longest = std::max(longest, q.decay * scale);
    const double length = std::min(longest * 6, t.length + longest * 2.5);
    const size_t n = size_t(length * rate), start = size_t(t.start * rate);
    c.reserve_to(start + n + 1);
    const SineTable& s = sine();
    for (const Partial& q : partials) {
        // Skips this partial alone, so the list needs no particular order. At 11025 Hz a ratio of
        // 9.2 is left out from about 539 Hz upwards.
        if (t.freq * q.ratio >= 0.45 * rate) continue;
        const uint32_t step = phase_step(t.freq * q.ratio, rate);
        const double k = std::exp(-1.0 / (q.decay * scale * rate));
        double env = t.velocity * q.level;
        uint32_t phase = 0;
        const size_t rise = size_t(attack * rate) + 1, tail = size_t(0.03 * rate) + 1;
        for (size_t i = 0; i < n; ++i) {
            double a = env;
            if (i < rise) a *= double(i) / double(rise);
            if (n - i < tail) a *= double(n - i) / double(tail);
            c.add(start + i, float(a) * s(phase), p.left, p.right);
            env *= k;
            phase += step;
        }
    }
}

void flute(Canvas& c, const Tone& t) {
    const int rate = c.rate();
    const Pan p = pan_gains(t.pan);
    const Envelope e{0.07, 2.5, 0.7, 0.11};
    const double length = e.end(t.length);
    const size_t n = size_t(length * rate), start = size_t(t.start * rate);
    c.reserve_to(start + n + 1);
    const Wavetable w(t.freq, rate, {1.0, 0.32, 0.12, 0.05, 0.02});
    Noise noise(seed_of(t));
    const SineTable& s = sine();
    const uint32_t vib_step = phase_step(5.2, rate);
    uint32_t phase = 0, vib = 0;
    const double base = t.freq / rate * kPhaseUnit;
    float breath = 0;
    EnvelopeRun env_run(e, t.length, rate);
    Decay chiff_run(0.03, rate);
    for (size_t i = 0; i < n; ++i) {
        const double time = double(i) / rate;
        // Vibrato sets in after a quarter of a second.
        const double depth = 0.0045 * std::clamp((time - 0.25) / 0.4, 0.0, 1.0);
        // The step is computed anew for each sample and added to the running phase, so vibrato
        // bends the pitch without breaks in the wave. It swings at most 0.45 % either way, which
        // the headroom left by Wavetable covers.
        phase += uint32_t(base * (1 + depth * s(vib)));
        vib += vib_step;
        breath += 0.25f * (noise() - breath);
        const double env = env_run.next() * t.velocity;
        const double chiff = chiff_run.next();
        // Low-passed noise gives the breath: its share starts at 0.31 and falls within a few
        // hundredths of a second towards 0.06.
        const float v = w(phase) + breath * float(0.06 + 0.25 * chiff);
        c.add(start + i, float(env) * v, p.left, p.right);
    }
}

// Three voices tuned about 6 cents apart and spread across the stereo field make an ensemble. The
// slow attack and the release, rendered for 2.5 s past the held length, let successive chords
// overlap.
void strings(Canvas& c, const Tone& t) {
    const int rate = c.rate();
    const Envelope e{0.45, 6.0, 0.75, 0.5};
    const double length = e.end(t.length);
    const size_t n = size_t(length * rate), start = size_t(t.start * rate);
    c.reserve_to(start + n + 1);
    // A soft saw: harmonics falling faster than 1/n.
    std::vector<double> h;
    for (int k = 1; k <= 10; ++k) h.push_back(1.0 / std::pow(k, 1.6));
    const double detune[3] = {-0.0035, 0.0, 0.0035};
    const double place[3] = {t.pan - 0.5, t.pan, t.pan + 0.5};
    for (int v = 0; v < 3; ++v) {
        const double f = t.freq * (1 + detune[v]);
        const Wavetable w(f, rate, h);
        const Pan p = pan_gains(place[v]);
        const uint32_t step = phase_step(f, rate);
        // Starts the voices a third of a cycle apart, so they don't begin in step and pile up at
        // the onset.
        uint32_t phase = uint32_t(v) * 0x55555555u;
        EnvelopeRun env_run(e, t.length, rate);
        for (size_t i = 0; i < n; ++i) {
            // Divided by three so that the voices together stay at about the level of one note.
            const double env = env_run.next() * t.velocity / 3;
            c.add(start + i, float(env) * w(phase), p.left, p.right);
            phase += step;
        }
    }
}

void bass(Canvas& c, const Tone& t) {
    const int rate = c.rate();
    const Pan p = pan_gains(t.pan);
    const Envelope e{0.006, 0.9, 0.35, 0.08};
    const double length = e.end(t.length);
    const size_t n = size_t(length * rate), start = size_t(t.start * rate);
    c.reserve_to(start + n + 1);
    const Wavetable w(t.freq, rate, {1.0, 0.45, 0.18, 0.08});
    const uint32_t step = phase_step(t.freq, rate);
    uint32_t phase = 0;
    EnvelopeRun env_run(e, t.length, rate);
    for (size_t i = 0; i < n; ++i) {
        const double env = env_run.next() * t.velocity;
        c.add(start + i, float(env) * w(phase), p.left, p.right);
        phase += step;
    }
}

// Lasts a fixed 90 ms whatever the note's length; the frequency has no effect except on the noise
// seed.
void shaker(Canvas& c, const Tone& t) {
    const int rate = c.rate();
    const Pan p = pan_gains(t.pan);
    const size_t n = size_t(0.09 * rate), start = size_t(t.start * rate);
    c.reserve_to(start + n + 1);
    Noise noise(seed_of(t));
    float last = 0;
    Decay fall(0.022, rate);
    for (size_t i = 0; i < n; ++i) {
        const double time = double(i) / rate;
        const float white = noise();
        const float high = white - last;  // a first difference keeps the hiss, drops the thump
        last = white;
        const double env = t.velocity * (time < 0.004 ? time / 0.004 : 1.0) * fall.next();
        // The difference of two noise values can reach 2 either way, so halving brings it back to
        // the usual range.
        c.add(start + i, float(env) * high * 0.5f, p.left, p.right);
    }
}

}  // namespace

// Harp and zither share the plucked string, marimba and music box the struck bar; the arguments
// make the difference. Ring times shrink with pitch: a harp note rings 2.2 s at 330 Hz and about
// 1.8 s at 660 Hz.
void play(Canvas& canvas, Instrument instrument, const Tone& tone) {
    switch (instrument) {
    case Instrument::electric_piano: electric_piano(canvas, tone); break;
    case Instrument::harp: plucked(canvas, tone, 2.2 * std::pow(330.0 / tone.freq, 0.3), 0.35); break;
    case Instrument::zither: plucked(canvas, tone, 3.0 * std::pow(330.0 / tone.freq, 0.3), 0.6); break;
    case Instrument::marimba:
        struck(canvas, tone, {{1.0, 1.0, 0.55}, {3.93, 0.22, 0.12}, {9.2, 0.05, 0.04}}, 0.002);
        break;
    case Instrument::music_box:
        struck(canvas, tone, {{1.0, 1.0, 1.3}, {2.0, 0.16, 0.5}, {3.0, 0.06, 0.25}, {5.4, 0.03, 0.08}}, 0.0015);
        break;
    case Instrument::flute: flute(canvas, tone); break;
    case Instrument::strings: strings(canvas, tone); break;
    case Instrument::bass: bass(canvas, tone); break;
    case Instrument::shaker: shaker(canvas, tone); break;
    }
}

// Feeds each channel through four parallel combs, then two all-passes in series, and adds the
// result to the dry sound.
void reverb(Canvas& canvas, float wet, float room) {
    const int rate = canvas.rate();
    const double scale = rate / 44100.0;
    struct Comb {
        std::vector<float> buf;
        size_t at = 0;
        float store = 0;
    };
    struct AllPass {
        std::vector<float> buf;
        size_t at = 0;
    };
    const int comb_lengths[4] = {1116, 1188, 1277, 1356};
    const int allpass_lengths[2] = {556, 441};
    // The feedback has to stay below 1 or the combs would grow without end. A room of 0.75 gives
    // 0.91, and 1.0 would give 0.98.
    const float damp = 0.35f, feedback = 0.70f + 0.28f * room;
    // Let the tail ring out past the last note.
    canvas.reserve_to(canvas.frames() + size_t(2.0 * rate));
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<float>& x = ch == 0 ? canvas.left() : canvas.right();
        std::vector<Comb> combs(4);
        std::vector<AllPass> passes(2);
        // Lengths are in samples at 44100 Hz and scaled to keep the same delay times, so 1116
        // becomes 558 at 22050 Hz. The 23 extra samples on the right make the two tails differ,
        // which widens the sound.
        for (int i = 0; i < 4; ++i) combs[size_t(i)].buf.assign(size_t((comb_lengths[i] + 23 * ch) * scale), 0.0f);
        for (int i = 0; i < 2; ++i)
            passes[size_t(i)].buf.assign(size_t((allpass_lengths[i] + 23 * ch) * scale), 0.0f);
        for (float& sample : x) {
            // The tiny offset keeps the decaying feedback out of the slow denormal range.
            const float in = sample * 0.25f + 1e-18f;
            float out = 0;
            for (Comb& c : combs) {
                const float y = c.buf[c.at];
                // A low-pass inside the loop: highs lose more on each round, so the tail darkens
                // as it fades.
                c.store = y * (1 - damp) + c.store * damp;
                c.buf[c.at] = in + c.store * feedback;
                if (++c.at == c.buf.size()) c.at = 0;
                out += y;
            }
            for (AllPass& a : passes) {
                const float b = a.buf[a.at];
                a.buf[a.at] = out + b * 0.5f;
                if (++a.at == a.buf.size()) a.at = 0;
                out = b - out;
            }
            sample += wet * out;
        }
    }
}

namespace {
// WAV stores numbers low byte first, so the bytes are written one by one and don't depend on the
// machine's byte order.
void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
}  // namespace

// Trimming, mixing to mono and filtering come before the peak is measured, because each can change
// it. They overwrite the canvas, so encoding the same canvas twice would filter it twice.
std::vector<uint8_t> encode_wav(Canvas& canvas, const PcmFormat& format, double peak, double fade) {
    std::vector<float>& l = canvas.left();
    std::vector<float>& r = canvas.right();
    // Trim the silent end.
    size_t frames = l.size();
    while (frames > 0 && std::abs(l[frames - 1]) < 1e-5f && std::abs(r[frames - 1]) < 1e-5f) --frames;
    if (format.channels == 1)
        for (size_t i = 0; i < frames; ++i) l[i] = r[i] = 0.5f * (l[i] + r[i]);
    // Remove any DC (a 1:1 FM pair has a component at 0 Hz) with a gentle 5 Hz high-pass.
    const float pole = float(1.0 - 2 * kPi * 5.0 / format.rate);
    for (std::vector<float>* x : {&l, &r}) {
        float last_in = 0, last_out = 0;
        for (size_t i = 0; i < frames; ++i) {
            const float in = (*x)[i];
            last_out = in - last_in + pole * last_out;
            last_in = in;
            (*x)[i] = last_out;
        }
    }
    float top = 0;
    for (size_t i = 0; i < frames; ++i) top = std::max({top, std::abs(l[i]), std::abs(r[i])});
    // Brings the loudest sample of either channel to `peak`; silence keeps a gain of 0 instead of
    // dividing by zero.
    const double gain = top > 0 ? peak / top : 0;
    // A tune shorter than the fade is faded over its whole length.
    const size_t fade_frames = std::min(frames, size_t(fade * format.rate));
    const uint32_t block = uint32_t(format.channels * format.bits / 8);
    const uint32_t data = uint32_t(frames) * block;

    std::vector<uint8_t> out;
    out.reserve(44 + data);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes: 44 bytes of header less 8 is 36, plus the samples.
    put32(out, 36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);
    put16(out, unsigned(format.channels));
    put32(out, uint32_t(format.rate));
    // Bytes per second, then bytes per frame: 16-bit stereo at 44100 Hz gives 176400 and 4.
    put32(out, uint32_t(format.rate) * block);
    put16(out, block);
    put16(out, unsigned(format.bits));
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, data);
    Noise dither(99);
    for (size_t i = 0; i < frames; ++i) {
        double g = gain;
        if (i + fade_frames >= frames && fade_frames > 0) g *= double(frames - i) / double(fade_frames);
        for (int ch = 0; ch < format.channels; ++ch) {
            const double v = (ch == 0 ? l[i] : r[i]) * g;
            if (format.bits == 8) {
                // Triangular dither of one step hides the coarse 8-bit steps as a faint hiss.
                const double d = 0.5 * (double(dither()) + double(dither()));
                // 8-bit WAV samples are unsigned with silence at 128, so a value of 0.45 lands
                // near 185. The clamp also catches what the dither adds.
                const long q = std::lround(128 + 127 * v + d);
                out.push_back(uint8_t(std::clamp(q, 1L, 254L)));
            } else {
                const long q = std::clamp(std::lround(32767 * v), -32767L, 32766L);
                // Takes the two's complement bits of the signed sample, which put16 then splits
                // into bytes.
                put16(out, unsigned(uint16_t(int16_t(q))));
            }
        }
    }
    return out;
}

double midi_to_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Reads items such as "D3+A3:2": pitches joined by '+', sounding together, with an optional length
// in beats. A length stays in force until the next one, so in "D3:2 A2" both notes last 2 beats.
// Bars and spaces only separate; bar lengths aren't checked.
std::vector<Note> parse_notes(std::string_view text, double start) {
    std::vector<Note> notes;
    double beat = start, length = 1;
    size_t i = 0;
    // Quotes up to 12 characters from the current position, which `i` holds by reference at the
    // moment of failure.
    auto fail = [&](const char* why) {
        throw std::runtime_error(std::string("note list: ") + why + " at \"" + std::string(text.substr(i, 12)) + "\"");
    };
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\n' || text[i] == '|') {
            ++i;
            continue;
        }
        std::vector<int> pitches;
        bool rest = false;
        for (;;) {
            if (text[i] == 'r') {
                rest = true;
                ++i;
            } else {
                static const int steps[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
                if (text[i] < 'A' || text[i] > 'G') fail("pitch expected");
                int midi = steps[text[i] - 'A'];
                ++i;
                if (i < text.size() && text[i] == '#') midi += 1, ++i;
                else if (i < text.size() && text[i] == 'b') midi -= 1, ++i;
                if (i >= text.size() || text[i] < '0' || text[i] > '9') fail("octave expected");
                // Octave 4 starts at 60, so C4 is 0 + 12 * 5 = 60, F#4 is 66 and Bb3 is 10 + 48 =
                // 58. Octaves are a single digit.
                midi += 12 * (text[i] - '0' + 1);
                ++i;
                pitches.push_back(midi);
            }
            if (i < text.size() && text[i] == '+') {
                ++i;
                continue;
            }
            break;
        }
        if (i < text.size() && text[i] == ':') {
            ++i;
            size_t used = 0;
            // stod stops at the first character that can't belong to the number and reports how
            // many it used, which moves `i` on. Without any number it throws its own exception,
            // not the one from `fail`.
            length = std::stod(std::string(text.substr(i, 8)), &used);
            i += used;
        }
        if (!rest)
            for (int m : pitches) notes.push_back({beat, length, m});
        // Advances once per item, so chord notes share a start, and a rest takes up time without
        // adding a note.
        beat += length;
    }
    return notes;
}

}  // namespace tunes
