// The mix pull of the SDL device: every unpaused stream's decoded frames summed with the others
// of its source rate, each rate's sum resampled once (a group at the device's rate is summed
// straight into the output), and the groups added into the device's buffer. A buffer's done
// callback follows once the device has played its last frame: that frame's place in its group's
// input maps to a device frame through the fixed ratio of the rates (RateGroup). See state.h for
// the locks.
#include <algorithm>
#include <cstring>

#include "state.h"

namespace waveout::internal {

namespace {

// The smallest feed of a resampler: a want of a few frames is fed this many, the rest kept.
constexpr size_t kLeastFeed = 64;
// A group stops once it has given out this many device frames (10 ms at 48 kHz) past the output
// of its last voiced input frame: the resampler's ringing has ended by then.
constexpr uint64_t kRingFrames = 480;

// Adds up to `frames` of the stream's decoded frames to `acc` (`out_channels` a frame). Gives
// how many. Under m.
size_t sum_stream_locked(WaveOutStream* s, float* acc, size_t frames, unsigned out_channels) {
    const unsigned in_channels = s->format.nChannels;
    size_t done = 0;
    while (done < frames && s->live != s->chunks.end()) {
        const std::vector<float>& chunk = *s->live;
        const size_t n = std::min(frames - done, (chunk.size() - s->read) / in_channels);
        const float* __restrict in = chunk.data() + s->read;
        float* __restrict o = acc + done * out_channels;
        if (in_channels == 1 && out_channels == 2) {  // the usual device: loops the compiler vectorises
            for (size_t i = 0; i < n; ++i) o[2 * i] += in[i], o[2 * i + 1] += in[i];
        } else if (in_channels == 2 && out_channels == 2) {
            for (size_t i = 0; i < 2 * n; ++i) o[i] += in[i];
        } else if (in_channels == 1 && out_channels >= 2) {
            for (size_t i = 0; i < n; ++i, o += out_channels) o[0] += in[i], o[1] += in[i];
        } else if (in_channels == 2 && out_channels >= 2) {
            for (size_t i = 0; i < n; ++i, o += out_channels) o[0] += in[2 * i], o[1] += in[2 * i + 1];
        } else if (in_channels == 1) {
            for (size_t i = 0; i < n; ++i) o[i] += in[i];
        } else {
            for (size_t i = 0; i < n; ++i) o[i] += 0.5f * (in[2 * i] + in[2 * i + 1]);
        }
        done += n;
        s->read += n * in_channels;
        if (s->read >= chunk.size()) {
            ++s->live;
            s->read = 0;
        }
    }
    s->unmixed -= done * in_channels;
    s->summed += done;
    return done;
}

bool sounds(const WaveOutStream* s, const RateGroup& g) {
    return s->group == &g && !s->paused && !s->lost && s->live != s->chunks.end();
}

// The device frame at which input frame `input` of the group (since its start) sounds.
uint64_t device_frame(const RateGroup& g, uint64_t input) {
    return g.origin + (g.resampler ? g.resampler->output_frame(input) : input);
}

// Sums `frames` input frames of every sounding stream of the group into `acc` (zeroed), at the
// group's input frame g.fed, and gives each buffer whose last frame went in the device frame at
// which it sounds.
void feed_locked(Core& c, RateGroup& g, float* acc, size_t frames) {
    for (WaveOutStream* s : c.streams) {
        if (!sounds(s, g)) continue;
        const uint64_t first = s->summed;
        const size_t n = sum_stream_locked(s, acc, frames, g.channels);
        if (n == 0) continue;
        s->sounded = true;
        for (Entry& e : s->queue) {
            if (e.heard != kUnheard) continue;
            if (e.end > s->summed) break;
            e.heard = device_frame(g, g.fed + (e.end - first));
        }
        g.voiced = g.fed + n;
    }
}

// Feeds the group's resampler until its output holds `frames` frames (it holds back its
// filter's input and gives out in blocks), `sum_in` putting the input of each feed (zeroed) in
// place. Allocates nothing.
template <class SumIn>
void fill_locked(RateGroup& g, size_t frames, SumIn sum_in) {
    const unsigned ch = g.channels;
    const size_t out_room = g.out.size() / ch, in_room = g.in.size() / ch;
    for (int feeds = 0; g.ready < frames && feeds < 256; ++feeds) {
        const size_t n = std::min(in_room, std::max(kLeastFeed, g.resampler->input_for(frames - g.ready)));
        std::fill(g.in.data(), g.in.data() + n * ch, 0.0f);
        sum_in(g.in.data(), n);
        g.fed += n;
        g.ready += g.resampler->process(g.in.data(), n, g.out.data() + g.ready * ch, out_room - g.ready);
    }
}

// Starts the group for a piece of `frames` device frames at device frame `at`. The resampler's
// first piece takes its lag of input beyond the piece's worth; a stream of the group that has
// fewer frames than that beyond two pieces' worth would run short at its next write, were its
// writer late by a piece: the group's first output then comes that much later (the frames before
// are silence), so that from its first piece on it takes no more input than the device plays.
void start_locked(Core& c, RateGroup& g, size_t frames, uint64_t at) {
    g.running = true;
    g.cut = false;
    g.fed = g.voiced = 0;
    g.ready = 0;
    g.origin = at;
    if (!g.resampler) return;
    g.resampler->clear();
    uint64_t most = 0;  // the most frames a stream of the group has to sound
    for (WaveOutStream* s : c.streams)
        if (sounds(s, g)) most = std::max<uint64_t>(most, s->unmixed / s->format.nChannels);
    const uint64_t two_pieces = 2 * g.resampler->input_for(frames);
    const uint64_t spare = g.resampler->output_frame(most > two_pieces ? most - two_pieces : 0);
    const size_t lead = size_t(g.lag > spare ? g.lag - spare : 0);
    std::fill(g.out.data(), g.out.data() + lead * g.channels, 0.0f);
    g.ready = lead;
    g.origin = at + lead;
}

// Adds `frames` device frames of the group, beginning at device frame `at`, to `sum`. Allocates
// nothing. Under m.
void mix_group_locked(Core& c, RateGroup& g, float* sum, size_t frames, uint64_t at) {
    const bool any = std::any_of(c.streams.begin(), c.streams.end(), [&g](WaveOutStream* s) { return sounds(s, g); });
    // What a reset stream left in the resampler is not sounded out: once no stream of the group
    // has a buffer to sound, its output stops at once (a stop of every sound is silence within a
    // device buffer, not after the resampler's lag).
    if (g.running && g.cut && !any &&
        std::none_of(c.streams.begin(), c.streams.end(), [&g](WaveOutStream* s) { return s->group == &g && !s->queue.empty(); }))
        g.running = false;
    if (!g.running) {
        if (!any) return;
        start_locked(c, g, frames, at);
    }
    const unsigned ch = g.channels;
    if (g.resampler) {
        fill_locked(g, frames, [&](float* in, size_t n) { feed_locked(c, g, in, n); });
    } else {
        float* o = g.out.data();
        std::fill(o, o + frames * ch, 0.0f);
        feed_locked(c, g, o, frames);
        g.fed += frames;
        g.ready = frames;
    }
    // Its output keeps its place: a piece it could not fill (libsoxr failing) ends in silence.
    const size_t n = std::min(frames, g.ready);
    const float* o = g.out.data();
    for (size_t i = 0; i < n * ch; ++i) sum[i] += o[i];
    std::memmove(g.out.data(), g.out.data() + n * ch, (g.ready - n) * ch * sizeof(float));
    g.ready -= n;
    // Nothing of its rate has sounded for the ringing of its last voiced input: stopped, to start
    // afresh when one of its streams sounds again.
    if (!any && at + frames >= device_frame(g, g.voiced) + kRingFrames) g.running = false;
}

}  // namespace

RateGroup* group_for(Core& c, uint32_t rate, std::unique_ptr<RateGroup>& made) {
    for (const auto& g : c.groups)
        if (g->in_rate == rate) return g.get();
    auto g = std::make_unique<RateGroup>();
    g->in_rate = rate;
    g->channels = c.sdl.have.channels;
    // The audio thread mixes in pieces of what its sum buffer holds: the output holds one piece
    // and what one feed for it makes beyond, the input one feed for a piece.
    const size_t piece = c.sdl.sum.size() / g->channels;
    const uint32_t device_rate = uint32_t(c.sdl.have.freq);
    if (rate != device_rate) {
        g->resampler = std::make_unique<Resampler>();
        if (!g->resampler->open(rate, device_rate, g->channels)) return nullptr;
        const size_t feed = std::max(kLeastFeed, g->resampler->input_for(piece)) + 1;
        g->in.assign(feed * g->channels, 0.0f);
        g->out.assign((2 * piece + size_t(g->resampler->output_frame(feed))) * g->channels, 0.0f);
        // Its lag: how far its input runs ahead of its output, at most, over a second of the
        // device's usual pieces (fed silence, as the audio thread feeds it). Over longer runs
        // the lag grows by up to a half more (libsoxr's blocks drift against the pieces): half
        // as much again, and a feed's worth for pieces of other sizes.
        const size_t usual = std::min<size_t>(piece, c.sdl.have.samples ? c.sdl.have.samples : piece);
        uint64_t taken = 0;
        for (uint32_t played = 0; played < device_rate; played += uint32_t(usual)) {
            fill_locked(*g, usual, [](float*, size_t) {});
            const uint64_t covered = g->resampler->output_frame(g->fed), given = taken + g->ready;
            if (covered > given) g->lag = std::max(g->lag, covered - given);
            const size_t n = std::min(g->ready, usual);
            g->ready -= n;
            taken += n;
        }
        g->lag = g->lag * 3 / 2 + g->resampler->output_frame(kLeastFeed);
        g->fed = 0;
        g->ready = 0;
        g->resampler->clear();
        // Room for the lead of a start as well.
        g->out.resize(g->out.size() + size_t(g->lag) * g->channels, 0.0f);
    } else {
        g->out.assign(piece * g->channels, 0.0f);
    }
    made = std::move(g);
    return made.get();
}

uint32_t mix_streams_locked(Core& c, float* sum, size_t frames) {
    for (WaveOutStream* s : c.streams) s->sounded = false;
    for (const auto& g : c.groups) mix_group_locked(c, *g, sum, frames, c.sdl.played);
    c.sdl.played += frames;
    uint32_t sounded = 0;
    for (WaveOutStream* s : c.streams) {
        if (!s->decoder) continue;
        sounded += s->sounded;
        finish_heard_locked(c, s);
    }
    return sounded;
}

bool any_group_running_locked(const Core& c) {
    return std::any_of(c.groups.begin(), c.groups.end(), [](const auto& g) { return g->running; });
}

std::vector<std::unique_ptr<RateGroup>> take_groups_locked(Core& c) {
    for (WaveOutStream* s : c.streams) s->group = nullptr;
    std::vector<std::unique_ptr<RateGroup>> taken;
    taken.swap(c.groups);
    return taken;
}

}  // namespace waveout::internal
