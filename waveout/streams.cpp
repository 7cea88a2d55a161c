// The streams with their queues: a buffer written is queued (with the device frame at which its
// last sample lies, on a converting device), finished once it has sounded (or at once when its
// device has gone), its callback held or released to the callback thread, and the mix pull that
// a converting device's audio thread calls. See state.h for the locks.
#include <algorithm>
#include <cstring>

#include "state.h"

namespace waveout::internal {

bool valid_locked(Core& c, HWAVEOUT hwo) {
    return hwo && std::find(c.streams.begin(), c.streams.end(), hwo) != c.streams.end();
}

bool on_callback_thread(Core& c) { return std::this_thread::get_id() == c.callback_thread_id; }

// Hands a buffer back: marks it done at once and moves its entry from `from` to the held list,
// whose callbacks release_locked gives out. Allocates nothing. Under m.
void finish_locked(Core& c, WaveOutStream* s, Entries& from, Entries::iterator it) {
    WAVEHDR* h = it->header;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    c.device->done_locked(c, s);
    s->held.splice(s->held.end(), from, it);
    ++s->pending_callbacks;  // also without a callback: the callback thread frees the entry
}

// Gives the held done callbacks of a stream to the callback thread, in order, when they are due.
// On a converting device a stream's callbacks are held while it still has more than kRefillBelow
// of converted frames to sound: its writer then refills several buffers at one wake-up instead of
// waking for every buffer (a thread wake-up costs more than converting a buffer). They are due at
// once when the stream's queue is empty (the end of a sound is not delayed), when the stream has
// been lost, and on a device that takes buffers as they are (the virtual one). Every path that hands buffers back ends here. Under m.
void release_locked(Core& c, WaveOutStream* s, bool force) {
    if (s->held.empty()) return;
    if (!force && s->converter && !s->lost && !s->queue.empty() &&
        s->unmixed / s->format.nChannels >= kRefillBelow)
        return;
    c.done_queue.splice(c.done_queue.end(), s->held);
    c.done_ready.notify_one();
}

// Hands back, in order, every buffer whose last sample has been mixed. Under m.
void finish_mixed_locked(Core& c, WaveOutStream* s) {
    while (!s->queue.empty() && s->queue.front().end <= s->mixed) finish_locked(c, s, s->queue, s->queue.begin());
    release_locked(c, s);
}

// Hands back every queued buffer and drops the converted frames. Under m.
void finish_all_locked(Core& c, WaveOutStream* s) {
    while (!s->queue.empty()) finish_locked(c, s, s->queue, s->queue.begin());
    release_locked(c, s);
    s->chunks.clear();
    s->live = s->chunks.end();
    s->read = 0;
    s->unmixed = 0;
}

// A chunk for the next conversion, alone in its list: a mixed one, emptied, when there is one.
// The mixed chunks are kept as spares (up to kSpareChunks), so that a writer refilling many
// buffers at once reuses their memory instead of allocating and faulting in fresh pages for each.
// Throws std::bad_alloc, having changed nothing that counts, when a new one cannot be made. Under m.
Chunks take_chunk_locked(WaveOutStream* s) {
    while (s->chunks.begin() != s->live) {
        if (s->spare.size() < kSpareChunks)
            s->spare.splice(s->spare.end(), s->chunks, s->chunks.begin());
        else
            s->chunks.pop_front();
    }
    Chunks chunk;
    if (!s->spare.empty())
        chunk.splice(chunk.end(), s->spare, std::prev(s->spare.end()));
    else
        chunk.emplace_back();
    chunk.front().clear();
    return chunk;
}

// Appends converted frames (the one chunk of `chunk`). Allocates nothing. Under m.
void add_chunk_locked(WaveOutStream* s, Chunks&& chunk) {
    if (chunk.front().empty()) {
        if (s->spare.size() < kSpareChunks) s->spare.splice(s->spare.end(), chunk);
        return;
    }
    s->unmixed += chunk.front().size();
    const Chunks::iterator added = chunk.begin();
    s->chunks.splice(s->chunks.end(), chunk);
    if (s->live == s->chunks.end()) s->live = added;
}

// Appends the converted frames of a write (the one chunk of `chunk`) that begin at device frame
// `first`: those that lie over frames not yet mixed (the ringing of a resampler's flush, where
// the signal goes on) are added onto them. Frames that would lie over frames already mixed are
// placed later instead, after what has been mixed: gives by how many frames. Allocates nothing;
// its work is the overlap, a few hundred frames. Under m.
uint64_t place_chunk_locked(WaveOutStream* s, Chunks&& chunk, uint64_t first) {
    const unsigned ch = s->format.nChannels;
    const uint64_t end = s->mixed + s->unmixed / ch;  // the frame after the last converted one
    const uint64_t later = first < s->mixed ? s->mixed - first : 0;
    first += later;
    std::vector<float>& add = chunk.front();
    const size_t region = first < end ? size_t(end - first) * ch : 0;  // floats under the overlap
    if (region > 0 && !add.empty()) {
        Chunks::iterator it = s->chunks.end();  // the chunk that holds frame `first`, at `at`
        size_t back = region;
        for (;;) {
            --it;
            if (back <= it->size()) break;
            back -= it->size();
        }
        const size_t at = it->size() - back;
        if (add.size() <= region) {  // all of it lies over frames given before
            size_t i = 0, k = at;
            for (Chunks::iterator c = it; i < add.size(); ++c, k = 0)
                for (; k < c->size() && i < add.size(); ++k, ++i) (*c)[k] += add[i];
            add.clear();
        } else {  // the overlapped frames move into the new chunk, which then follows at `first`
            size_t i = 0, k = at;
            for (Chunks::iterator c = it; c != s->chunks.end(); ++c, k = 0)
                for (; k < c->size(); ++k, ++i) add[i] += (*c)[k];
            it->resize(at);  // at or past `read` when `it` is live: frames not yet mixed only
            for (Chunks::iterator c = std::next(it); c != s->chunks.end(); ++c) c->clear();
            s->unmixed -= region;
        }
    }
    add_chunk_locked(s, std::move(chunk));
    return later;
}

// Waits until every callback of the stream queued so far has run and no thread works on it
// outside m. Called from a done callback, it waits for the other threads' work only: the
// stream's callbacks follow the running one, in their order among every stream's. Under m,
// through `lock`.
void wait_delivered_locked(Core& c, std::unique_lock<std::mutex>& lock, WaveOutStream* s) {
    release_locked(c, s, true);
    if (on_callback_thread(c)) {
        c.delivered.wait(lock, [s] { return s->busy == 0; });
        return;
    }
    c.delivered.wait(lock, [s] { return s->pending_callbacks == 0 && !s->in_callback && s->busy == 0; });
}

void free_stream(WaveOutStream* s) { delete s; }

// Adds up to `frames` device frames of the stream to `acc` (device layout). Gives how many.
// Under m.
static size_t sum_stream_locked(WaveOutStream* s, float* acc, size_t frames, unsigned out_channels) {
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
    s->mixed += done;
    return done;
}

// The mix pull: adds `frames` device frames of every unpaused stream to `sum` (device layout,
// `channels` a frame, zeroed by the caller), and hands back the buffers that have sounded whole.
// Gives how many streams sounded. Allocates nothing. On the audio thread, under m.
uint32_t mix_streams_locked(Core& c, float* sum, size_t frames, unsigned channels) {
    uint32_t sounded = 0;
    for (WaveOutStream* s : c.streams) {
        if (s->paused || s->lost || !s->converter) continue;
        // Near its end with the end of its input still in the resampler: have it flushed (the
        // callback thread does it, at once; kFlushBelow leaves it time to be late). A stream that
        // has less than these frames ready while the resampler holds its end waits for the
        // flush, rather than sounding with a gap before its last samples.
        const uint64_t ready = s->unmixed / s->format.nChannels;
        if (s->holds_back && ready < std::max<uint64_t>(kFlushBelow, 2 * frames) && !s->flush_wanted) {
            s->flush_wanted = true;
            ++c.flush_requests;
            c.done_ready.notify_one();
        }
        if (s->holds_back && ready < frames) continue;
        if (sum_stream_locked(s, sum, frames, channels) > 0) ++sounded;
        finish_mixed_locked(c, s);
    }
    return sounded;
}

}  // namespace waveout::internal
