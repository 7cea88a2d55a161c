// Renders Keyrain's five background tunes into <folder>/1.wav ... 5.wav. The melodies are long in
// the public domain or our own; every sound is synthesized here, nothing is sampled.
//   1  Canon on a ground (after Pachelbel): harp, strings, flute, music box  16-bit stereo 44100 Hz
//   2  Jasmine flower (Chinese folk song): flute, zither, strings            16-bit mono   22050 Hz
//   3  Ode to joy (Beethoven): music box, marimba, flute, bass               8-bit  mono   11025 Hz
//   4  Afternoon keys (our own): electric piano, strings, bass, shaker       16-bit stereo 32000 Hz
//   5  Brother John, a round (traditional): marimba, harp, music box, flute  8-bit  stereo 22050 Hz
// Usage: keyrain_tunes <output folder>
#include "synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using tunes::Instrument;
using tunes::Note;
using tunes::parse_notes;

// Places notes of a score on the canvas, beats turned into seconds, with a slight human
// unevenness of timing and touch (seeded, so every build gives the same file).
class Score {
public:
    Score(tunes::Canvas& canvas, double bpm) : canvas_(canvas), bpm_(bpm) {}

    double seconds(double beat) const { return beat * 60.0 / bpm_; }

    void part(Instrument instrument, const std::vector<Note>& notes, double velocity, double pan,
              int transpose = 0, double legato = 1.0) {
        for (const Note& n : notes) {
            const double jitter = 0.006 * random();
            const double touch = 1.0 + 0.07 * random();
            const double start = std::max(0.0, seconds(n.beat) + jitter);
            tunes::play(canvas_, instrument,
                        {start, seconds(n.beats) * legato, tunes::midi_to_hz(n.midi + transpose),
                         std::min(1.0, velocity * touch), pan});
        }
    }
    void part(Instrument instrument, const std::string& text, double start, double velocity, double pan,
              int transpose = 0, double legato = 1.0) {
        part(instrument, parse_notes(text, start), velocity, pan, transpose, legato);
    }

private:
    double random() {  // -1 .. 1
        state_ = state_ * 1103515245u + 12345u;
        return double((state_ >> 8) & 0xFFFF) / 32767.5 - 1.0;
    }
    tunes::Canvas& canvas_;
    double bpm_;
    uint32_t state_ = 20240601u;
};

// Broken chords: each chord (written as a note list such as "D3+A3+D4+F#4") lasts `chord_beats`;
// its notes are struck one after another every `step` beats, each ringing for `ring` beats.
std::vector<Note> arpeggio(const std::vector<std::string>& chords, double start, double chord_beats, double step,
                           double ring, const std::vector<int>& order = {0, 1, 2, 3}) {
    std::vector<Note> out;
    double beat = start;
    for (const std::string& c : chords) {
        const std::vector<Note> tones = parse_notes(c);
        const int steps = int(std::lround(chord_beats / step));
        for (int i = 0; i < steps; ++i) {
            const size_t k = size_t(order[size_t(i) % order.size()]) % tones.size();
            out.push_back({beat + i * step, ring, tones[k].midi});
        }
        beat += chord_beats;
    }
    return out;
}

// Block chords: every chord string held for its own length.
std::vector<Note> chords(const std::vector<std::string>& list, double start, double beats) {
    std::vector<Note> out;
    double beat = start;
    for (const std::string& c : list) {
        for (Note n : parse_notes(c)) {
            n.beat = beat;
            n.beats = beats;
            out.push_back(n);
        }
        beat += beats;
    }
    return out;
}

std::vector<Note> repeat(const std::vector<Note>& notes, double period, int times, double start = 0) {
    std::vector<Note> out;
    for (int k = 0; k < times; ++k)
        for (Note n : notes) {
            n.beat += start + k * period;
            out.push_back(n);
        }
    return out;
}

// ---- 1: a canon on the ground D A Bm F#m G D G A ------------------------------------------

tunes::Canvas canon() {
    tunes::Canvas c(44100);
    Score s(c, 80);
    const std::vector<std::string> pad = {"D4+F#4+A4", "C#4+E4+A4", "B3+D4+F#4", "A3+C#4+F#4",
                                          "B3+D4+G4",  "A3+D4+F#4", "B3+D4+G4",  "A3+C#4+E4"};
    const std::vector<std::string> harp = {"D3+A3+D4+F#4", "A2+E3+A3+C#4", "B2+F#3+B3+D4", "F#2+C#3+F#3+A3",
                                           "G2+D3+G3+B3",  "D3+A3+D4+F#4", "G2+D3+G3+B3",  "A2+E3+A3+C#4"};
    const std::string ground = "D3:2 A2 B2 F#2 G2 D2 G2 A2";
    const std::string first = "F#5:2 E5 D5 C#5 B4 A4 B4 C#5";
    const std::string second = "D5:2 C#5 B4 A4 G4 F#4 G4 E4";
    const std::string running =
        "D5:0.5 F#5 A5 F#5 E5 C#5 A4 C#5 D5 F#5 B5 F#5 C#5 A4 F#4 A4 "
        "B4 D5 G5 D5 A4 D5 F#5 D5 B4 D5 G5 B5 A5 G5 E5 C#5";
    const double cycle = 16;
    // Ground bass all through, and the ending on D.
    s.part(Instrument::bass, parse_notes(ground), 0.55, 0.0);
    for (int k = 1; k < 5; ++k) s.part(Instrument::bass, parse_notes(ground, k * cycle), 0.55, 0.0);
    s.part(Instrument::bass, "D2:4", 5 * cycle, 0.55, 0.0);
    // Broken chords of the harp in the first, third and fifth cycles.
    for (int k : {0, 2, 4})
        s.part(Instrument::harp, arpeggio(harp, k * cycle, 2, 0.5, 1.5), k == 0 ? 0.5 : 0.42, -0.35);
    s.part(Instrument::harp, arpeggio(harp, 1 * cycle, 2, 1.0, 1.5, {0, 2}), 0.35, -0.35);
    // Strings from the second cycle on.
    for (int k = 1; k < 5; ++k) s.part(Instrument::strings, chords(pad, k * cycle, 2), 0.32, 0.1, 0, 1.05);
    s.part(Instrument::strings, chords({"D4+F#4+A4+D3"}, 5 * cycle, 4), 0.32, 0.1);
    // The upper voices enter one after another, as in a canon.
    s.part(Instrument::flute, first, 1 * cycle, 0.5, 0.15);
    s.part(Instrument::flute, second, 2 * cycle, 0.5, 0.15);
    s.part(Instrument::music_box, first, 2 * cycle, 0.3, 0.45, 12);
    s.part(Instrument::harp, running, 3 * cycle, 0.55, 0.3);
    s.part(Instrument::flute, first, 3 * cycle, 0.42, 0.15);
    s.part(Instrument::flute, second, 4 * cycle, 0.5, 0.15);
    s.part(Instrument::music_box, first, 4 * cycle, 0.32, 0.45);
    // The close: a rolled D major chord.
    s.part(Instrument::harp, "D3:0.25 A3 D4 F#4 A4 D5:3", 5 * cycle, 0.5, -0.2);
    s.part(Instrument::music_box, "F#5:4", 5 * cycle + 0.5, 0.3, 0.45);
    tunes::reverb(c, 0.32f, 0.75f);
    return c;
}

// ---- 2: jasmine flower, in G pentatonic ---------------------------------------------------

tunes::Canvas jasmine() {
    tunes::Canvas c(22050);
    Score s(c, 64);
    const std::string verse =
        "B4:0.5 B4:0.25 D5 E5 G5 G5 E5 | D5:0.5 D5:0.25 E5 D5:1 | "
        "B4:0.5 B4:0.25 D5 E5 G5 G5 E5 | D5:0.5 D5:0.25 E5 D5:1 | "
        "D5:0.5 D5 D5 B4:0.25 D5 | E5:0.5 E5 D5:1 | "
        "B4:0.5 A4:0.25 B4 D5:0.5 B4:0.25 A4 | G4:0.5 G4:0.25 A4 G4:1 | "
        "B4:0.25 A4 G4 B4 A4:0.75 B4:0.25 | D5:0.5 E5:0.25 G5 D5:1 | "
        "A4:0.5 B4:0.25 D5 A4 B4 G4 E4 | D4:2 | "
        "E4:0.5 G4:0.25 A4 B4 G4 A4 G4 | E4:0.5 D4:1.5";
    // One chord a bar (two beats), in open fifths as a zither would play them.
    const std::vector<std::string> bars = {"G2+D3+G3+B3", "G2+D3+G3+A3", "E2+B2+E3+G3", "G2+D3+G3+B3",
                                           "G2+D3+G3+B3", "C3+G3+C4+D4", "G2+D3+G3+B3", "G2+D3+G3+A3",
                                           "E2+B2+E3+G3", "G2+D3+G3+B3", "D3+A3+D4+E4", "G2+D3+G3+B3",
                                           "C3+G3+C4+E4", "G2+D3+G3+B3"};
    const std::string glide = "G3:0.125 A3 B3 D4 E4 G4 A4 B4 D5 E5 G5:1";
    const double intro = 4, verse_beats = 28, between = 4;
    const double second = intro + verse_beats + between;
    // Introduction: a glide up the zither over a low G.
    s.part(Instrument::zither, glide, 0.5, 0.45, 0.0);
    s.part(Instrument::bass, "G2:4", 0, 0.35, 0.0);
    s.part(Instrument::zither, "D4:1 B3 A3 G3:1", 2, 0.4, 0.0);
    // First verse: the flute over broken chords.
    s.part(Instrument::flute, verse, intro, 0.55, 0.0);
    s.part(Instrument::zither, arpeggio(bars, intro, 2, 0.5, 1.2, {0, 1, 2, 3}), 0.33, 0.0);
    s.part(Instrument::bass, chords({"G2", "G2", "E2", "G2", "G2", "C3", "G2", "G2", "E2", "G2", "D2", "G2", "C3", "G2"},
                                    intro, 2),
           0.3, 0.0);
    // Between the verses.
    s.part(Instrument::zither, glide, intro + verse_beats + 0.5, 0.42, 0.0);
    s.part(Instrument::strings, chords({"G3+D4+B4"}, intro + verse_beats, 4), 0.28, 0.0);
    // Second verse: the zither takes the tune, the flute sings it an octave lower beneath strings.
    s.part(Instrument::zither, verse, second, 0.55, 0.0);
    s.part(Instrument::flute, verse, second, 0.28, 0.0, -12);
    s.part(Instrument::strings,
           chords({"G3+B3+D4", "G3+B3+D4", "E3+G3+B3", "G3+B3+D4", "G3+B3+D4", "C4+E4+G4", "G3+B3+D4", "G3+B3+D4",
                   "E3+G3+B3", "G3+B3+D4", "D3+A3+D4", "G3+B3+D4", "C4+E4+G4", "G3+B3+D4"},
                  second, 2),
           0.22, 0.0, 0, 1.05);
    s.part(Instrument::bass, chords({"G2", "G2", "E2", "G2", "G2", "C3", "G2", "G2", "E2", "G2", "D2", "G2", "C3", "G2"},
                                    second, 2),
           0.3, 0.0);
    // Ending: the last notes echo and a soft G chord.
    const double end = second + verse_beats;
    s.part(Instrument::zither, "E4:0.5 D4:2.5", end, 0.4, 0.0);
    s.part(Instrument::zither, "G2:0.25 D3 G3 B3 D4:3", end + 0.5, 0.4, 0.0);
    s.part(Instrument::strings, chords({"G3+B3+D4"}, end, 3), 0.22, 0.0);
    tunes::reverb(c, 0.35f, 0.8f);
    return c;
}

// ---- 3: ode to joy, in C ------------------------------------------------------------------

tunes::Canvas ode() {
    tunes::Canvas c(11025);
    Score s(c, 104);
    const std::string a1 = "E5:1 E5 F5 G5 | G5 F5 E5 D5 | C5 C5 D5 E5 | E5:1.5 D5:0.5 D5:2 | ";
    const std::string a2 = "E5:1 E5 F5 G5 | G5 F5 E5 D5 | C5 C5 D5 E5 | D5:1.5 C5:0.5 C5:2 | ";
    const std::string b = "D5:1 D5 E5 C5 | D5 E5:0.5 F5 E5:1 C5 | D5 E5:0.5 F5 E5:1 D5 | C5 D5 G4:2 | ";
    // Half-bar chords: the marimba's broken chords and the bass.
    const std::vector<std::string> ha1 = {"C3+G3+E4+G3", "C3+G3+E4+G3", "G2+D3+B3+D3", "G2+D3+B3+D3",
                                          "C3+G3+E4+G3", "A2+E3+C4+E3", "G2+D3+B3+D3", "G2+D3+B3+D3"};
    const std::vector<std::string> ha2 = {"C3+G3+E4+G3", "C3+G3+E4+G3", "G2+D3+B3+D3", "G2+D3+B3+D3",
                                          "C3+G3+E4+G3", "A2+E3+C4+E3", "G2+D3+B3+D3", "C3+G3+E4+G3"};
    const std::vector<std::string> hb = {"G2+D3+B3+D3", "C3+G3+E4+G3", "G2+D3+B3+D3", "C3+G3+E4+G3",
                                         "G2+D3+B3+D3", "C3+G3+E4+G3", "C3+G3+E4+G3", "G2+D3+B3+D3"};
    std::vector<std::string> form;  // a1 a2 b a2, then b a2 again
    for (const auto* part : {&ha1, &ha2, &hb, &ha2, &hb, &ha2}) form.insert(form.end(), part->begin(), part->end());
    const double intro = 8;
    // Introduction: two bars of broken chords.
    s.part(Instrument::marimba, arpeggio({"C3+G3+E4+G3", "C3+G3+E4+G3", "G2+D3+B3+D3", "G2+D3+B3+D3"}, 0, 2, 0.5, 0.6),
           0.45, 0.0);
    s.part(Instrument::marimba, arpeggio(form, intro, 2, 0.5, 0.6), 0.42, 0.0);
    std::vector<std::string> roots;
    for (const std::string& f : form) roots.push_back(f.substr(0, 2));
    s.part(Instrument::bass, chords(roots, intro, 2), 0.45, 0.0);
    // The tune on the music box, then on the flute with the music box above it.
    s.part(Instrument::music_box, a1 + a2 + b + a2, intro, 0.6, 0.0);
    const double again = intro + 64;
    s.part(Instrument::flute, b + a2, again, 0.5, 0.0, -12);
    s.part(Instrument::music_box, b + a2, again, 0.32, 0.0, 12);
    s.part(Instrument::strings, chords({"E4+G4+C5", "D4+G4+B4", "E4+G4+C5", "D4+G4+B4", "E4+G4+C5", "D4+G4+B4",
                                        "E4+G4+C5", "D4+G4+B4", "E4+G4+C5", "D4+G4+B4", "E4+G4+C5", "D4+G4+B4",
                                        "E4+G4+C5", "D4+G4+B4", "D4+G4+B4", "E4+G4+C5"},
                                       again, 2),
           0.18, 0.0, -12, 1.05);
    // The last chord.
    const double end = again + 32;
    s.part(Instrument::marimba, "C3:0.25 G3 C4 E4 G4 C5:3", end, 0.45, 0.0);
    s.part(Instrument::bass, "C2:3", end, 0.45, 0.0);
    s.part(Instrument::music_box, "C6:3", end + 1, 0.3, 0.0);
    tunes::reverb(c, 0.25f, 0.6f);
    return c;
}

// ---- 4: afternoon keys (our own), in F ----------------------------------------------------

tunes::Canvas afternoon() {
    tunes::Canvas c(32000);
    Score s(c, 104);
    const std::string a =
        "C5:1 A4:0.5 C5 F5:1.5 E5:0.5 | E5:1 C5 A4:2 | D5:1 F5:0.5 D5 Bb4:1 D5 | C5:3 r:1 | "
        "C5:1 A4:0.5 C5 F5:1 G5 | A5:1.5 G5:0.5 E5:2 | F5:1 D5 Bb4 D5 | C5:1.5 D5:0.5 E5:2 | ";
    const std::string b =
        "A5:1 F5 D5:1.5 E5:0.5 | F5:1 D5 Bb4:2 | C5:1 F5 A5 G5 | G5:2 E5:1 C5 | "
        "D5:0.5 E5 F5:1 A5 F5 | Bb5:1.5 A5:0.5 G5:1 F5 | A5:1 G5:0.5 F5 C5:2 | D5:1 E5 G5:2 | ";
    // One chord a bar; each section ends on C, which leads home to F.
    const std::vector<std::string> ha = {"A3+C4+E4+F4", "A3+C4+E4", "Bb3+D4+F4", "G3+C4+E4",
                                         "A3+C4+E4+F4", "A3+C4+E4", "Bb3+D4+F4", "G3+C4+E4"};
    const std::vector<std::string> hb = {"A3+D4+F4", "Bb3+D4+F4", "A3+C4+F4", "G3+C4+E4",
                                         "A3+D4+F4", "Bb3+D4+F4", "A3+C4+F4", "G3+C4+E4"};
    const std::vector<std::string> ra = {"F2", "A2", "Bb2", "C3", "F2", "A2", "Bb2", "C3"};
    const std::vector<std::string> rb = {"D3", "Bb2", "F2", "C3", "D3", "Bb2", "F2", "C3"};
    std::vector<std::string> harmony = {"A3+C4+E4+F4", "G3+C4+E4"};  // introduction
    std::vector<std::string> roots = {"F2", "C3"};
    for (int k = 0; k < 3; ++k) {
        const auto& h = k == 1 ? hb : ha;
        const auto& r = k == 1 ? rb : ra;
        harmony.insert(harmony.end(), h.begin(), h.end());
        roots.insert(roots.end(), r.begin(), r.end());
    }
    // Comping: the chord on 1, an anticipation on the "and" of 2, and again on 3.
    for (size_t bar = 0; bar < harmony.size(); ++bar) {
        const double at = double(bar) * 4;
        for (auto [off, len, vel] : {std::tuple{0.0, 1.4, 0.34}, std::tuple{1.5, 0.9, 0.26}, std::tuple{3.0, 0.9, 0.28}}) {
            for (Note n : parse_notes(harmony[bar])) {
                n.beat = at + off;
                n.beats = len;
                s.part(Instrument::electric_piano, {n}, vel, -0.3);
            }
        }
        const std::vector<Note> root = parse_notes(roots[bar]);
        const int r = root[0].midi;
        s.part(Instrument::bass, {{at, 1.5, r}, {at + 1.5, 0.5, r}, {at + 2, 1.5, r + 7}, {at + 3.5, 0.5, r + 12}},
               0.55, 0.0);
    }
    const double bars = double(harmony.size());
    s.part(Instrument::strings, chords({harmony.begin() + 2, harmony.end()}, 8, 4), 0.16, 0.2, 12, 1.02);
    // The tune on a brighter electric piano.
    s.part(Instrument::electric_piano, a + b + a, 8, 0.62, 0.15);
    // Soft shaker on the off-beats.
    std::vector<Note> ticks;
    for (double beat = 8 + 0.5; beat < bars * 4; beat += 1) ticks.push_back({beat, 0.25, 60});
    s.part(Instrument::shaker, ticks, 0.16, 0.4);
    // The home chord and a last high note.
    const double end = bars * 4;
    s.part(Instrument::electric_piano, "F3+A3+C4+E4+A4:4", end, 0.36, -0.3);
    s.part(Instrument::electric_piano, "F5:4", end, 0.55, 0.15);
    s.part(Instrument::electric_piano, "C6:3", end + 1, 0.3, 0.2);
    s.part(Instrument::bass, "F2:4", end, 0.55, 0.0);
    s.part(Instrument::strings, chords({"F4+A4+C5"}, end, 4), 0.16, 0.2);
    tunes::reverb(c, 0.28f, 0.7f);
    return c;
}

// ---- 5: brother John, a round in G --------------------------------------------------------

tunes::Canvas round_song() {
    tunes::Canvas c(22050);
    Score s(c, 116);
    const std::string line =
        "G4:1 A4 B4 G4 | G4 A4 B4 G4 | B4 C5 D5:2 | B4:1 C5 D5:2 | "
        "D5:0.5 E5 D5 C5 B4:1 G4 | D5:0.5 E5 D5 C5 B4:1 G4 | G4 D4 G4:2 | G4:1 D4 G4:2 | ";
    const std::vector<Note> tune = parse_notes(line);
    const double length = 32;  // beats of one time through
    // Each voice sings the tune three times, entering two bars after the one before.
    s.part(Instrument::marimba, repeat(tune, length, 3, 0), 0.55, -0.55);
    s.part(Instrument::harp, repeat(tune, length, 3, 8), 0.5, 0.55);
    s.part(Instrument::music_box, repeat(tune, length, 3, 16), 0.4, 0.1, 12);
    s.part(Instrument::flute, repeat(tune, length, 2, 24 + length), 0.36, -0.1, -12);
    // A drone of G and D beneath, bar by bar.
    std::vector<Note> drone;
    for (double bar = 0; bar < 30; ++bar) {
        drone.push_back({bar * 4, 2, 43});
        drone.push_back({bar * 4 + 2, 2, 38});
    }
    s.part(Instrument::bass, drone, 0.45, 0.0);
    const double end = 56 + 2 * length;  // when the last voice has sung its last line
    s.part(Instrument::strings, chords({"G3+B3+D4"}, end, 4), 0.25, 0.0);
    s.part(Instrument::harp, "G3:0.25 D4 G4 B4 D5 G5:3", end + 0.25, 0.45, 0.3);
    s.part(Instrument::bass, "G2:4", end, 0.45, 0.0);
    tunes::reverb(c, 0.25f, 0.65f);
    return c;
}

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: keyrain_tunes <output folder>\n");
        return 2;
    }
    struct Job {
        tunes::Canvas (*render)();
        tunes::PcmFormat format;
    };
    const Job jobs[5] = {
        {canon, {44100, 2, 16}},      {jasmine, {22050, 1, 16}},   {ode, {11025, 1, 8}},
        {afternoon, {32000, 2, 16}}, {round_song, {22050, 2, 8}},
    };
    // A tune peaks at 0.45 of full scale (-7 dBFS): the pop of a hit balloon (at most 0.42,
    // tools/art) sounds over it in the same device, and the two together stay below full scale.
    constexpr double kTunePeak = 0.45;
    // The tunes are independent: render them side by side.
    std::vector<uint8_t> files[5];
    std::string errors[5];
    std::vector<std::thread> workers;
    for (int i = 0; i < 5; ++i)
        workers.emplace_back([&, i] {
            try {
                tunes::Canvas canvas = jobs[i].render();
                files[i] = tunes::encode_wav(canvas, jobs[i].format, kTunePeak, 1.0);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    for (std::thread& w : workers) w.join();
    for (int i = 0; i < 5; ++i) {
        if (!errors[i].empty()) {
            std::fprintf(stderr, "keyrain_tunes: tune %d: %s\n", i + 1, errors[i].c_str());
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/" + std::to_string(i + 1) + ".wav";
        if (!write(path, files[i])) {
            std::fprintf(stderr, "keyrain_tunes: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
