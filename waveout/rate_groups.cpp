// The mix pull of the SDL device: every unpaused stream's decoded frames summed with the others
// of its source rate, each rate's sum resampled once (a group at the device's rate is summed
// straight into the output), and the groups added into the device's buffer. A buffer's done
// callback follows once the device has played its last frame: that frame's place in its group's
// input maps to a device frame through the fixed ratio of the rates (RateGroup). Here too the
// groups' life (joined at an open, left at a close, retired by the audio thread, deleted by a
// later open or close) and the drop of a reset stream's frames from its group's resampler. Nothing
// here allocates on the audio thread: a group's resampler and every stream's history are made on
// the thread that opens or resets a stream. See state.h for the locks.
#include <algorithm>
#include <cstring>

#include "state.h"

namespace waveout::internal {

namespace {

// The smallest feed of a resampler: a want of a few frames is fed this many, the rest kept.
constexpr size_t kLeastFeed = 64;
// A group with no stream retires once it has given out this many device frames (10 ms at 48 kHz)
// past the output of its last voiced input frame: the resampler's ringing has ended by then.
constexpr uint64_t kRingFrames = 480;
// A writer may come back this late from a write (a thread not scheduled, a host busy): a sound
// that begins with less than that much beyond what its group takes at once starts later by the
// difference, so that it never runs short before its writer is back.
constexpr uint64_t kLateWriterMs = 60;
// Input frames over which the rebuild of a resampler looks for a frame where input and output
// fall together (Resampler::period), at most.
constexpr uint64_t kAlignSpan = 4096;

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

// The group's input frames by which a sound beginning now on the stream waits (silence before
// it): what it has must last for a late writer's lateness beyond the piece being mixed and,
// when the group starts with it, its resampler's lag, which the group's first piece takes in
// at once.
uint64_t wait_for_late_writer(const Core& c, const RateGroup& g, const WaveOutStream* s) {
    const uint64_t has = s->unmixed / s->format.nChannels;
    const uint64_t has_out = g.resampler ? g.resampler->output_frame(has) : has;
    const uint64_t takes = uint64_t(c.sdl.have.freq) * kLateWriterMs / 1000 + c.sdl.have.samples + (g.fed == 0 ? g.lag : 0);
    if (has_out >= takes) return 0;
    return g.resampler ? g.resampler->input_for(size_t(takes - has_out)) : takes - has_out;
}

// Sums up to `frames` of the stream's frames into `acc` from the group's input frame `at` on,
// keeping them in its history. Gives how many. Under m.
size_t sum_with_history_locked(RateGroup& g, WaveOutStream* s, float* acc, size_t frames, uint64_t at) {
    const size_t h = g.history;
    const unsigned ch = g.channels;
    float* ring = s->history.data();
    if (!s->has_history || s->history_end + h <= at) {
        s->has_history = true;
        s->history_from = s->history_end = at;
    }
    for (uint64_t p = s->history_end; p < at;) {  // it gave nothing meanwhile
        const size_t i = size_t(p % h), n = size_t(std::min<uint64_t>(at - p, h - i));
        std::fill(ring + i * ch, ring + (i + n) * ch, 0.0f);
        p += n;
    }
    size_t done = 0;
    while (done < frames) {
        const size_t i = size_t((at + done) % h), room = std::min(frames - done, h - i);
        float* r = ring + i * ch;
        std::fill(r, r + room * ch, 0.0f);
        const size_t n = sum_stream_locked(s, r, room, ch);
        float* __restrict o = acc + done * ch;
        for (size_t k = 0; k < n * ch; ++k) o[k] += r[k];
        done += n;
        if (n < room) break;
    }
    s->history_end = at + done;
    return done;
}

// Adds to `acc` what the stream gave its group at input frames [at, at + frames), from its
// history. Under m.
void add_history_locked(const RateGroup& g, const WaveOutStream* s, float* acc, size_t frames, uint64_t at) {
    if (!s->has_history) return;
    const size_t h = g.history;
    const unsigned ch = g.channels;
    const uint64_t from = std::max(std::max(s->history_from, s->history_end > h ? s->history_end - h : 0), at);
    const uint64_t until = std::min(s->history_end, at + frames);
    for (uint64_t p = from; p < until;) {
        const size_t i = size_t(p % h), n = size_t(std::min<uint64_t>(until - p, h - i));
        const float* r = s->history.data() + i * ch;
        float* o = acc + (p - at) * ch;
        for (size_t k = 0; k < n * ch; ++k) o[k] += r[k];
        p += n;
    }
}

// Whether the resampler still holds frames of the stream that are to sound. Under m.
bool in_flight_locked(const Core& c, const RateGroup& g, const WaveOutStream* s) {
    return g.running && g.resampler && s->has_history && s->history_end + g.history > g.fed &&
           device_frame(g, s->history_end) + kRingFrames > c.sdl.played;
}

// Sums `frames` input frames of every sounding stream of the group into `acc` (zeroed), at the
// group's input frame g.fed, and gives each buffer whose last frame went in the device frame at
// which it sounds.
void feed_locked(Core& c, RateGroup& g, float* acc, size_t frames) {
    const unsigned ch = g.channels;
    for (WaveOutStream* s : c.streams) {
        if (!sounds(s, g)) continue;
        if (s->starting) {
            s->due = g.fed + wait_for_late_writer(c, g, s);
            s->starting = false;
        }
        const uint64_t at = std::max(g.fed, s->due);
        if (at >= g.fed + frames) continue;
        const size_t skip = size_t(at - g.fed);
        const uint64_t first = s->summed;
        const size_t n = g.history ? sum_with_history_locked(g, s, acc + skip * ch, frames - skip, at)
                                   : sum_stream_locked(s, acc + skip * ch, frames - skip, ch);
        if (n == 0) continue;
        s->sounded = true;
        for (Entry& e : s->queue) {
            if (e.heard != kUnheard) continue;
            if (e.end > s->summed) break;
            e.heard = device_frame(g, at + (e.end - first));
        }
        g.voiced = std::max(g.voiced, at + n);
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

// Starts the group at device frame `at`, with its fresh resampler (made at its making, or by
// the reset that stopped it): its streams' input frames are counted afresh.
void start_locked(Core& c, RateGroup& g, uint64_t at) {
    const uint64_t was_fed = g.fed;
    g.running = true;
    g.fed = g.voiced = 0;
    g.ready = 0;
    g.origin = at;
    for (WaveOutStream* s : c.streams) {
        if (s->group != &g) continue;
        s->has_history = false;
        if (s->due > was_fed) s->starting = true;  // a sound that was still waiting: waits afresh
        s->due = 0;
    }
}

// Adds `frames` device frames of the group, beginning at device frame `at`, to `sum`. Allocates
// nothing. Under m.
void mix_group_locked(Core& c, RateGroup& g, float* sum, size_t frames, uint64_t at) {
    if (g.retired) return;
    if (!g.running) {
        if (g.members == 0) {  // never started, or stopped by a reset, and its streams have closed
            g.retired = true;
            return;
        }
        if (std::none_of(c.streams.begin(), c.streams.end(), [&g](WaveOutStream* s) { return sounds(s, g); })) return;
        start_locked(c, g, at);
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
    // No stream left, and the last one's frames have rung out: retired, to be deleted off the
    // audio thread.
    if (g.members == 0 && at + frames >= device_frame(g, g.voiced) + kRingFrames) {
        g.running = false;
        g.retired = true;
    }
}

RateGroup* live_group_locked(const Core& c, uint32_t rate) {
    for (const auto& g : c.groups)
        if (g->in_rate == rate && !g->retired) return g.get();
    return nullptr;
}

// A group for a stream of `rate` on the SDL device as it is: null when libsoxr cannot make its
// resampler. May throw std::bad_alloc. Under lifecycle (the device's figures do not change).
std::unique_ptr<RateGroup> make_group(Core& c, uint32_t rate) {
    auto g = std::make_unique<RateGroup>();
    g->in_rate = rate;
    g->channels = c.sdl.have.channels;
    // The audio thread mixes in pieces of what its sum buffer holds: the output holds one piece,
    // what one feed for it makes beyond, and what a rebuild at a reset may make; the input one
    // feed for a piece.
    const size_t piece = c.sdl.sum.size() / g->channels;
    const uint32_t device_rate = uint32_t(c.sdl.have.freq);
    if (rate == device_rate) {
        g->out.assign(piece * g->channels, 0.0f);
        return g;
    }
    g->resampler = std::make_unique<Resampler>();
    const size_t usual = std::min<size_t>(piece, c.sdl.have.samples ? c.sdl.have.samples : piece);
    const size_t feed = std::max(kLeastFeed, size_t((uint64_t(piece) * rate + device_rate - 1) / device_rate)) + 1;
    if (!g->resampler->open(rate, device_rate, g->channels, usual, feed)) return nullptr;
    const Resampler& r = *g->resampler;
    g->lag = r.lag();
    g->in.assign(feed * g->channels, 0.0f);
    g->out.assign((2 * piece + size_t(r.output_frame(feed)) + 2 * size_t(g->lag)) * g->channels, 0.0f);
    // Each stream's history: what the resampler may hold of it, ahead of the output and behind
    // it as far as the filter reaches, and room to find a frame where input and output fall
    // together.
    g->history = r.input_for(size_t(2 * g->lag) + size_t(r.output_frame(feed))) + size_t(std::min(r.period(), kAlignSpan)) + feed;
    return g;
}

}  // namespace

bool prepare_join(Core& c, const WaveOutStream* s, Joining& j) {
    const uint32_t rate = s->format.nSamplesPerSec;
    size_t floats = 0;
    bool live = false;
    {
        std::lock_guard lock(c.m);
        if (const RateGroup* g = live_group_locked(c, rate)) {
            live = true;
            floats = g->history * g->channels;
        }
    }
    if (!live) {
        if (!j.made) j.made = make_group(c, rate);
        if (!j.made) return false;
        floats = j.made->history * j.made->channels;
    }
    if (j.history.size() != floats) {
        std::vector<float> history(floats, 0.0f);
        j.history.swap(history);
    }
    return true;
}

bool join_locked(Core& c, WaveOutStream* s, Joining& j) {
    RateGroup* g = live_group_locked(c, s->format.nSamplesPerSec);
    if (!g) {
        if (!j.made || j.history.size() != j.made->history * j.made->channels) return false;
        c.groups.reserve(c.groups.size() + 1);  // may throw: nothing has changed yet
        g = j.made.get();
        c.groups.push_back(std::move(j.made));
    } else if (j.history.size() != g->history * g->channels) {
        return false;
    }
    s->history.swap(j.history);
    s->group = g;
    ++g->members;
    return true;
}

void leave_locked(Core&, WaveOutStream* s) {
    if (s->group) --s->group->members;
    s->group = nullptr;
}

std::unique_ptr<RateGroup> take_retired_locked(Core& c) {
    for (auto it = c.groups.begin(); it != c.groups.end(); ++it) {
        if (!(*it)->retired) continue;
        std::unique_ptr<RateGroup> taken = std::move(*it);
        c.groups.erase(it);
        return taken;
    }
    return nullptr;
}

bool needs_fresh_locked(const Core& c, const WaveOutStream* s, ResamplerSpec& spec) {
    spec = {};
    const RateGroup* g = s->group;
    if (!g || !g->resampler) return false;
    // Frames not yet summed may be summed before the reset takes the lock again.
    if (!in_flight_locked(c, *g, s) && s->live == s->chunks.end()) return false;
    spec.in_rate = g->in_rate;
    spec.out_rate = uint32_t(c.sdl.have.freq);
    spec.channels = g->channels;
    spec.piece = std::min<size_t>(c.sdl.sum.size() / g->channels, c.sdl.have.samples ? c.sdl.have.samples : SIZE_MAX);
    spec.feed = g->in.size() / g->channels;
    return true;
}

bool make_fresh(const ResamplerSpec& spec, std::unique_ptr<Resampler>& fresh) {
    if (spec.in_rate == 0) return true;
    auto r = std::make_unique<Resampler>();
    if (!r->open(spec.in_rate, spec.out_rate, spec.channels, spec.piece, spec.feed)) return false;
    fresh = std::move(r);
    return true;
}

bool dropped_locked(Core& c, WaveOutStream* s, std::unique_ptr<Resampler>& fresh) {
    RateGroup* gp = s->group;
    if (!gp) return true;
    RateGroup& g = *gp;
    const bool in_flight = in_flight_locked(c, g, s);
    if (in_flight && !fresh) return false;
    s->has_history = false;
    s->starting = false;
    s->due = 0;
    if (!in_flight) return true;
    std::swap(g.resampler, fresh);  // `fresh` now holds the old one, for the caller to delete
    Resampler& r = *g.resampler;
    const bool others = std::any_of(c.streams.begin(), c.streams.end(), [&](const WaveOutStream* t) {
        return t != s && t->group == &g && t->has_history && t->history_end + g.history > g.fed;
    });
    if (!others) {  // nothing else of its rate is to sound: the group starts afresh at its next sound
        g.running = false;
        g.ready = 0;
        return true;
    }
    // The fresh resampler is fed the other streams' history from an input frame where input and
    // output fall together, far enough back for its filter to have settled by the next output
    // frame to mix; what it makes before that frame is dropped, the rest takes the place of the
    // output made so far, and from then on it goes on where the old one was.
    const uint64_t next = c.sdl.played - g.origin;  // the output frame to mix next
    const uint64_t settle = r.input_for(size_t(g.lag));
    const uint64_t latest_in = next * g.in_rate / uint64_t(c.sdl.have.freq);
    const uint64_t earliest = g.fed > g.history ? g.fed - g.history : 0;
    const uint64_t hi = latest_in > settle ? latest_in - settle : 0;
    uint64_t start = earliest;
    if (hi > earliest) {
        const uint64_t period = r.period();
        if (period <= kAlignSpan) {
            start = hi / period * period;
            if (start < earliest) start = earliest;
        } else {
            uint64_t best_off = UINT64_MAX;
            const uint64_t out_rate = uint64_t(c.sdl.have.freq);
            for (uint64_t f = hi; f + kAlignSpan > hi && f >= earliest; --f) {
                const uint64_t rest = f * out_rate % g.in_rate, off = std::min<uint64_t>(rest, g.in_rate - rest);
                if (off < best_off) start = f, best_off = off;
                if (f == 0) break;
            }
        }
    }
    const uint64_t start_out = (start * uint64_t(c.sdl.have.freq) + g.in_rate / 2) / g.in_rate;
    if (next > start_out) r.skip(next - start_out);
    const unsigned ch = g.channels;
    const size_t out_room = g.out.size() / ch, in_room = g.in.size() / ch;
    g.ready = 0;
    for (uint64_t p = start; p < g.fed;) {
        const size_t n = size_t(std::min<uint64_t>(in_room, g.fed - p));
        std::fill(g.in.data(), g.in.data() + n * ch, 0.0f);
        for (const WaveOutStream* t : c.streams)
            if (t != s && t->group == &g) add_history_locked(g, t, g.in.data(), n, p);
        g.ready += r.process(g.in.data(), n, g.out.data() + g.ready * ch, out_room - g.ready);
        p += n;
    }
    return true;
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
    for (WaveOutStream* s : c.streams) {
        s->group = nullptr;
        s->has_history = false;
        s->starting = false;
        s->due = 0;
    }
    std::vector<std::unique_ptr<RateGroup>> taken;
    taken.swap(c.groups);
    return taken;
}

}  // namespace waveout::internal
