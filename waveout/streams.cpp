// The streams with their queues: a buffer written is queued (on a converting device with its
// decoded frames), finished once it has sounded (or at once when its device has gone), and its
// callback held or released to the callback thread. See state.h for the locks.
#include <algorithm>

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
// device frames of decoded frames to sound: its writer then refills several buffers at one
// wake-up instead of waking for every buffer (a thread wake-up costs more than decoding a
// buffer). They are due at once when the stream's queue is empty (the end of a sound is not
// delayed), when the stream has been lost, and on a device that takes buffers as they are (the
// virtual one). Every path that hands buffers back ends here. Under m.
void release_locked(Core& c, WaveOutStream* s, bool force) {
    if (s->held.empty()) return;
    if (!force && s->decoder && !s->lost && !s->queue.empty() &&
        s->unmixed / s->format.nChannels * uint64_t(c.sdl.have.freq) / s->format.nSamplesPerSec >= kRefillBelow)
        return;
    c.done_queue.splice(c.done_queue.end(), s->held);
    c.done_ready.notify_one();
}

// Hands back, in order, every buffer whose last frame the device has played. Under m.
void finish_heard_locked(Core& c, WaveOutStream* s) {
    while (!s->queue.empty() && s->queue.front().heard <= c.sdl.played)
        finish_locked(c, s, s->queue, s->queue.begin());
    release_locked(c, s);
}

// Hands back every queued buffer and drops the decoded frames. Under m.
void finish_all_locked(Core& c, WaveOutStream* s) {
    while (!s->queue.empty()) finish_locked(c, s, s->queue, s->queue.begin());
    release_locked(c, s);
    s->chunks.clear();
    s->live = s->chunks.end();
    s->read = 0;
    s->summed += s->unmixed / s->format.nChannels;
    s->unmixed = 0;
}

// A chunk for the next decoding, alone in its list: a summed one, emptied, when there is one.
// The summed chunks are kept as spares (up to kSpareChunks), so that a writer refilling many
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

// Appends the decoded frames of a write (the one chunk of `chunk`) and queues its buffer (the one
// entry of `entry`), which ends after them. A buffer that adds no frame to sound sounds with the
// one before it (at once when there is none). Allocates nothing. Under m.
void add_chunk_locked(Core& c, WaveOutStream* s, Chunks&& chunk, Entries& entry) {
    if (chunk.front().empty()) {
        if (s->spare.size() < kSpareChunks) s->spare.splice(s->spare.end(), chunk);
    } else {
        if (s->queue.empty()) s->starting = true;  // a sound begins
        s->unmixed += chunk.front().size();
        const Chunks::iterator added = chunk.begin();
        s->chunks.splice(s->chunks.end(), chunk);
        if (s->live == s->chunks.end()) s->live = added;
    }
    Entry& e = entry.front();
    e.end = s->summed + s->unmixed / s->format.nChannels;
    if (e.end <= s->summed) e.heard = s->queue.empty() ? c.sdl.played : s->queue.back().heard;
    s->queue.splice(s->queue.end(), entry);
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

}  // namespace waveout::internal
