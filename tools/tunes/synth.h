// A small offline synthesizer: soft instruments written into a stereo float canvas, a room reverb,
// and the writer of plain 44-byte PCM WAV files. Standard library only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tunes {

struct PcmFormat {
    int rate;
    int channels;  // 1 or 2
    int bits;      // 8 (unsigned) or 16 (signed)
};

// Stereo float samples at the tune's own rate; grows as notes are added.
class Canvas {
public:
    explicit Canvas(int rate) : rate_(rate) {}
    int rate() const { return rate_; }
    size_t frames() const { return left_.size(); }
    // Adds v at frame i, placed by equal-power gains.
    void add(size_t i, float v, float gain_left, float gain_right) {
        if (i >= left_.size()) grow(i + 1);
        left_[i] += v * gain_left;
        right_[i] += v * gain_right;
    }
    void reserve_to(size_t n) {
        if (n > left_.size()) grow(n);
    }
    std::vector<float>& left() { return left_; }
    std::vector<float>& right() { return right_; }

private:
    void grow(size_t n) {
        const size_t m = std::max(n, left_.size() + left_.size() / 2 + 1024);
        left_.resize(m, 0.0f);
        right_.resize(m, 0.0f);
    }
    int rate_;
    std::vector<float> left_, right_;
};

// One note event for an instrument: start and held length in seconds, frequency, loudness 0..1,
// place from -1 (left) to 1 (right).
struct Tone {
    double start;
    double length;
    double freq;
    double velocity;
    double pan;
};

enum class Instrument {
    electric_piano,  // two-operator FM, bell-like attack, slow decay
    harp,            // plucked string (Karplus-Strong)
    zither,          // brighter, longer plucked string
    marimba,         // inharmonic partials, quick decay
    music_box,       // near-pure tone with a long ring
    flute,           // breathy, vibrato, soft attack
    strings,         // slow pad of detuned band-limited saws
    bass,            // round plucked bass
    shaker,          // a soft tick of filtered noise
};

void play(Canvas& canvas, Instrument instrument, const Tone& tone);

// Freeverb-style room: parallel damped combs into series all-passes, mixed in at `wet`.
void reverb(Canvas& canvas, float wet, float room);

// Peak-normalises to `peak` (0..1 of full scale), fades the last `fade` seconds, and encodes.
std::vector<uint8_t> encode_wav(Canvas& canvas, const PcmFormat& format, double peak, double fade);

// Notes written as text, e.g. "E5:1 E5 F5:0.5 r:1 C4+E4+G4:2": pitch (C..B, # or b, octave) or r
// for a rest, chords joined by +, an optional length in beats after ':' (the previous length if
// left out). Returns the notes with their start beats counted from `start`.
struct Note {
    double beat;
    double beats;
    int midi;
};
std::vector<Note> parse_notes(std::string_view text, double start = 0);
double midi_to_hz(int midi);

}  // namespace tunes
