// The wave output: streams, their buffer queues, the done-callback thread, and the two devices
// behind them (the SDL output device, or the virtual device of the tests).
//
// On the SDL device every buffer is converted to the device's rate once, when it is written, on
// the writer's thread (converter.h); the device's callback only sums the converted frames of
// every unpaused stream and limits the sum once. Each queued buffer knows the device frame at which its
// last sample lies, and is handed back once that frame has been mixed: "done" means heard. When
// a stream is about to run dry while its resampler still holds the end of its input back, the
// callback thread flushes the resampler, so the last samples of a sound are mixed too.
//
// Threads: the writers (any thread calling waveOut*), SDL's audio thread (mix_callback), and the
// wave output's own callback thread, which delivers done callbacks, flushes resamplers and watches
// the device for its loss.
//
// Locks, in the order they are taken:
//  - `lifecycle` serialises starting, losing and stopping the device;
//    the audio thread never takes it.
//  - a stream's `convert_lock` serialises the use of its converter (a write converting, the
//    callback thread flushing, a reset clearing).
//  - `m` guards every stream's queue and converted frames, the done queue and the virtual record;
//    the audio thread takes it while it sums. No conversion and no callback runs under it.
// SDL's own device lock (taken by SDL_PauseAudioDevice and held by SDL around the mixing) is never
// requested while m is held.
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter.h"
#include "waveout.h"
#include "waveout_virtual.h"

using waveout::virtual_device::Pace;
using waveout::virtual_device::StreamLog;

namespace {

// A written buffer, from its write to its done callback. Its node is made by the write and moves
// from the stream's queue to its held list to the done queue by splicing, so that handing a
// buffer back (on the audio thread too) allocates nothing; the callback thread frees it.
struct Entry {
    WaveOutStream* stream;
    WAVEHDR* header;
    uint64_t end;  // SDL device: the device frame just after the buffer's last sample
};
using Entries = std::list<Entry>;
// Converted frames, one vector a write (or a flush); a list, so that its nodes are reused too.
using Chunks = std::list<std::vector<float>>;

}  // namespace

struct WaveOutStream {
    WAVEFORMATEX format{};
    WaveOutProc callback = nullptr;
    uintptr_t instance = 0;
    Entries queue;  // written, not yet handed back, in order
    bool paused = false;
    bool lost = false;  // its device has gone: every buffer is handed back at once
    uint32_t pending_callbacks = 0;  // done entries of this stream not yet delivered (held or queued)
    Entries held;                    // done, callback held back (SDL device: while much is still queued)
    bool in_callback = false;        // a callback of this stream is running
    bool closed_in_callback = false;  // closed from its own callback: freed when that returns
    uint32_t busy = 0;  // threads working on the stream outside m (converting, flushing)
    // SDL device
    std::mutex convert_lock;
    std::unique_ptr<waveout::Converter> converter;  // under convert_lock
    Chunks chunks;  // converted frames in order; those before `live` have been mixed
    Chunks::iterator live = chunks.end();
    Chunks spare;  // mixed chunks kept for reuse, with their list nodes
    size_t read = 0;        // floats of *live already mixed
    uint64_t unmixed = 0;   // floats in the chunks not yet mixed
    uint64_t mixed = 0;     // device frames mixed (the converter's count, moved on by a reset)
    bool holds_back = false;   // the converter holds input back (mirror, under m)
    bool flush_wanted = false;  // asked of the callback thread by the audio thread
    // virtual device
    size_t log_index = 0;
};

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kDeviceBufferFrames = 1024;
// The device counts as lost when SDL reports it disconnected, or when it has mixed nothing for
// this long while streams are open (a sound server may take most of a second to start a stream).
constexpr auto kStallLimit = std::chrono::seconds(3);
constexpr auto kWatchPeriod = std::chrono::milliseconds(200);
// A device that could not be opened is tried again at a need after this long.
constexpr auto kRetryAfter = std::chrono::seconds(2);
// A stream's done callbacks are held while it has at least this many converted device frames
// (250 ms at 48 kHz) left to sound (release_locked).
constexpr uint64_t kRefillBelow = 12000;
// An open device with no stream open and no need of it (waveOutGetNumDevs, waveOutOpen) for this
// long is closed, so that SDL's audio thread stops waking (idle_close_device).
constexpr auto kIdleClose = std::chrono::seconds(3);
// A device whose audio thread has not mixed for this long does not answer (its sound server is
// stopped or gone): SDL could not close it without waiting for the server, so it is not closed
// for want of use, and at the unload it is silenced and left to the process's end (ShutDown).
constexpr auto kAnswersWithin = std::chrono::milliseconds(300);
// Mixed chunks a stream keeps for its next conversions: a little more than a mixer voice's ring.
constexpr size_t kSpareChunks = 24;

struct Core {
    std::mutex lifecycle;
    std::mutex m;
    std::condition_variable delivered;  // a callback has been delivered, or a stream's work ended
    std::condition_variable done_ready;  // work for the callback thread
    std::vector<WaveOutStream*> streams;  // open, in order of opening
    Entries done_queue;  // handed back, callbacks due, in the order the buffers finished
    uint32_t flush_requests = 0;
    std::thread callback_thread;
    std::thread::id callback_thread_id;
    bool quit = false;

    // SDL device
    bool sdl_tried = false;
    bool audio_up = false;  // SDL's audio subsystem is initialised
    bool sdl_ok = false;    // the device is open
    bool device_open = false;  // sdl_ok, mirrored under m for the callback thread
    std::chrono::steady_clock::time_point used_at;  // under m: the last need, or the last stream closed
    std::chrono::steady_clock::time_point tried_at;
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec have{};
    std::atomic<bool> device_running{false};
    std::vector<float> mix;
    std::atomic<uint64_t> callbacks{0}, frames{0}, mix_ns{0}, losses{0}, opened{0}, openings{0}, idle_closes{0};
    std::atomic<uint32_t> last_mixed{0};
    std::atomic<int64_t> mixed_at{0};  // steady clock, ns: when the audio thread last mixed
    // SDL's library, held from the start of its audio subsystem to the end of the wave output: a
    // device left open at the unload keeps it (and the threads in it) for the process's life.
    void* sdl_library = nullptr;

    // virtual device
    bool use_virtual = false;
    uint32_t virtual_devices = 1;
    Pace pace = Pace::on_command;
    bool keep_bytes = true;
    std::vector<StreamLog> logs;
    uint32_t refused_writes = 0;
    std::thread pump;
    bool pump_quit = false;
    std::condition_variable pump_wake;
};

Core*& core_pointer() {
    static Core* c = new Core;  // taken down by ShutDown when the wave output is unloaded
    return c;
}
Core& core() { return *core_pointer(); }

bool valid_locked(Core& c, HWAVEOUT hwo) {
    return hwo && std::find(c.streams.begin(), c.streams.end(), hwo) != c.streams.end();
}

bool on_callback_thread(Core& c) { return std::this_thread::get_id() == c.callback_thread_id; }

// Hands a buffer back: marks it done at once and moves its entry from `from` to the held list,
// whose callbacks release_locked gives out. Allocates nothing. Under m.
void finish_locked(Core& c, WaveOutStream* s, Entries& from, Entries::iterator it) {
    WAVEHDR* h = it->header;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (c.use_virtual) --c.logs[s->log_index].queued;
    s->held.splice(s->held.end(), from, it);
    ++s->pending_callbacks;  // also without a callback: the callback thread frees the entry
}

// Gives the held done callbacks of a stream to the callback thread, in order, when they are due.
// On the SDL device a stream's callbacks are held while it still has more than kRefillBelow of
// converted frames to sound: its writer then refills several buffers at one wake-up instead of
// waking for every buffer (a thread wake-up costs more than converting a buffer). They are due at
// once when the stream's queue is empty (the end of a sound is not delayed), when the stream has
// been lost, and on the virtual device. Every path that hands buffers back ends here. Under m.
void release_locked(Core& c, WaveOutStream* s, bool force = false) {
    if (s->held.empty()) return;
    if (!force && !c.use_virtual && !s->lost && !s->queue.empty() &&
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

// ---- the SDL device ---------------------------------------------------------------------------

// The sound libraries below SDL print their complaints (no card, no server) to stderr unless they
// are given a handler: the game must stay quiet, so they get one that drops them.
void quiet_alsa_handler(const char*, int, const char*, int, const char*, ...) {}

void silence_system_libraries() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    // Kept loaded: SDL loads the same library and uses it from then on.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(quiet_alsa_handler);
}

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Adds up to `frames` device frames of the stream to `acc` (device layout). Gives how many.
// Under m.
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
    s->mixed += done;
    return done;
}

// The sum of every stream, limited to full scale: passed unchanged up to the knee, and above it
// bent smoothly (with the slope of 1 at the knee, no corner) towards full scale, which it nears
// but never reaches: y = knee + (1 - knee) * u / (1 + u), u = (|x| - knee) / (1 - knee). A sum of
// many loud voices thus never sticks at full scale as a hard clip would. The plain loop below the
// knee is what the compiler vectorises; the bend costs a division, and only above it.
constexpr float kLimitKnee = 0.8f;

inline float limited(float x) {
    const float a = std::fabs(x);
    if (a <= kLimitKnee) return x;
    const float u = (a - kLimitKnee) * (1.0f / (1.0f - kLimitKnee));
    return std::copysign(kLimitKnee + (1.0f - kLimitKnee) * u / (1.0f + u), x);
}

void limit(const float* __restrict in, float* __restrict out, size_t count) {
    bool above = false;
    for (size_t i = 0; i < count; ++i) {
        out[i] = in[i];
        above |= std::fabs(in[i]) > kLimitKnee;
    }
    if (!above) return;
    for (size_t i = 0; i < count; ++i) out[i] = limited(in[i]);
}

// The device's callback, on SDL's audio thread: the converted frames of every unpaused stream
// summed in float and limited once. Nothing is converted here.
void SDLCALL mix_callback(void*, Uint8* out, int len) {
    Core& c = core();
    const uint64_t start = thread_cpu_ns();
    c.mixed_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    const size_t count = size_t(len) / sizeof(float);
    const unsigned channels = c.have.channels;
    const size_t frames = count / channels;
    std::unique_lock lock(c.m);
    if (c.streams.empty()) {  // silence
        lock.unlock();
        std::memset(out, 0, size_t(len));
        c.last_mixed.store(0, std::memory_order_relaxed);
        c.callbacks.fetch_add(1, std::memory_order_relaxed);
        c.frames.fetch_add(frames, std::memory_order_relaxed);
        c.mix_ns.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
        return;
    }
    // In pieces of what the sum buffer holds (made with room to spare when the device opened):
    // nothing is allocated here, also when the device asks for more than it said it would.
    float* o = reinterpret_cast<float*>(out);
    const size_t room = c.mix.size() / channels;
    uint32_t mixed = 0;
    for (size_t at = 0; at < frames;) {
        const size_t n = std::min(frames - at, room);
        float* acc = c.mix.data();
        std::fill(acc, acc + n * channels, 0.0f);
        uint32_t sounded = 0;
        for (WaveOutStream* s : c.streams) {
            if (s->paused || s->lost || !s->converter) continue;
            // About to run dry with the end of its input still in the resampler: have it flushed
            // (the callback thread does it, at once). A stream that has less than this piece
            // ready while the resampler holds its end waits for the flush, rather than sounding
            // with a gap before its last samples.
            const uint64_t ready = s->unmixed / s->format.nChannels;
            if (s->holds_back && ready < 2 * n && !s->flush_wanted) {
                s->flush_wanted = true;
                ++c.flush_requests;
                c.done_ready.notify_one();
            }
            if (s->holds_back && ready < n) continue;
            if (sum_stream_locked(s, acc, n, channels) > 0) ++sounded;
            finish_mixed_locked(c, s);
        }
        mixed = std::max(mixed, sounded);
        at += n;
        if (at == frames) lock.unlock();  // the sum buffer is the audio thread's own
        limit(acc, o, n * channels);
        o += n * channels;
    }
    c.last_mixed.store(mixed, std::memory_order_relaxed);
    c.callbacks.fetch_add(1, std::memory_order_relaxed);
    c.frames.fetch_add(frames, std::memory_order_relaxed);
    c.mix_ns.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
}

void callback_loop();
void ensure_callback_thread(Core& c);
bool open_sdl_device(Core& c);

// Whether the device's audio thread has mixed within kAnswersWithin (waiting up to `wait` for it
// to do so).
bool device_answers(Core& c, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto mixed_at = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(c.mixed_at.load(std::memory_order_relaxed)));
        if (now - mixed_at < kAnswersWithin) return true;
        if (now >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Opens the one output device of the process, at the first need, again at a need after the
// device was lost or could not be opened, and at once at a need after it was closed for want of
// use. Every need marks the device used, which keeps it from that close for kIdleClose. Under
// lifecycle.
bool ensure_sdl_device(Core& c) {
    if (!c.sdl_ok) {
        const auto now = std::chrono::steady_clock::now();
        if (c.sdl_tried && now - c.tried_at < kRetryAfter) return false;
        c.sdl_tried = true;
        c.tried_at = now;
        if (!open_sdl_device(c)) return false;
        ensure_callback_thread(c);  // it closes the device when it is no longer used
    }
    std::lock_guard lock(c.m);
    c.used_at = std::chrono::steady_clock::now();
    if (!c.device_open) {
        c.device_open = true;
        c.done_ready.notify_one();  // the callback thread times the idle close from here
    }
    return true;
}

// Starts SDL's audio subsystem if it is not up, and opens the device on it. Under lifecycle.
bool open_sdl_device(Core& c) {
    bool ok = c.audio_up;
    if (!ok) {
        silence_system_libraries();
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Keyrain");
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Keyrain");
        // SDL would otherwise put handlers of its own on SIGINT and SIGTERM when its first
        // subsystem starts, and the process would no longer answer them as it means to.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ok = c.audio_up = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        Dl_info info{};
        if (ok && !c.sdl_library && dladdr(reinterpret_cast<void*>(&SDL_OpenAudioDevice), &info) && info.dli_fname)
            c.sdl_library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }
    if (ok) {
        SDL_AudioSpec want{};
        want.freq = kDeviceRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kDeviceBufferFrames;
        want.callback = mix_callback;
        c.device = SDL_OpenAudioDevice(nullptr, 0, &want, &c.have,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (c.device == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            c.audio_up = ok = false;
        }
    }
    // SDL keeps an error text in storage of the calling thread, which it frees only on threads it
    // made itself; this thread is not one of them.
    SDL_TLSCleanup();
    if (!ok) return false;
    // The device may ask for other sizes than it said; the buffer grows in the callback if so.
    c.mix.assign(size_t(c.have.samples) * c.have.channels * 4, 0.0f);
    c.sdl_ok = true;
    c.openings.fetch_add(1, std::memory_order_relaxed);
    // Counts as answering from its start: a device that never mixes is found out kAnswersWithin on.
    c.mixed_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // Running from here until it is closed: with no stream open its callback gives out silence.
    // (A device left paused for a while hardly runs any more once resumed, on a sound server.)
    SDL_PauseAudioDevice(c.device, 0);
    c.device_running = true;
    return true;
}

// Closes the device (its audio thread ends with it); with `quit`, SDL's audio subsystem too.
// Under lifecycle, not under m.
void close_sdl_device(Core& c, bool quit = true) {
    if (c.sdl_ok) {
        SDL_CloseAudioDevice(c.device);
        c.device = 0;
        c.sdl_ok = false;
        c.device_running = false;
        std::lock_guard lock(c.m);
        c.device_open = false;
    }
    if (quit && c.audio_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        c.audio_up = false;
    }
    SDL_TLSCleanup();
}

// Closes a device that has had no stream and no need for kIdleClose, so that SDL's audio thread
// no longer wakes some 47 times a second for the rest of the session. Only the device goes: the
// audio subsystem, and with it the sound system's libraries, stay loaded, so this needs no
// dynamic loader (an unload may be holding its lock meanwhile) and the next need opens the
// device again at once, without the retry delay, on the thread that needs it (the mixer's
// StartVoice on its host's thread, the game's sound-effect thread). A mixer voice thread opens
// its stream right after its StartVoice marked the device used, well inside kIdleClose, so it
// never finds it closed. On the callback thread, not under m.
void idle_close_device(Core& c) {
    std::lock_guard life(c.lifecycle);  // no stream can be opened, nor the device needed, meanwhile
    {
        std::lock_guard lock(c.m);
        if (!c.sdl_ok || c.use_virtual || !c.streams.empty() ||
            std::chrono::steady_clock::now() - c.used_at < kIdleClose)
            return;
        if (!device_answers(c)) {  // tried again a watch period on, while nothing needs it
            c.used_at = std::chrono::steady_clock::now() - kIdleClose + kWatchPeriod;
            return;
        }
    }
    close_sdl_device(c, false);
    c.sdl_tried = false;
    c.idle_closes.fetch_add(1, std::memory_order_relaxed);
}

// The device has gone: every stream on it ends as if it had played out (each buffer handed back
// now and at every later write). A device that SDL reports disconnected is closed, to be opened
// again at a later need; one that has merely stopped mixing is kept (SDL could not close it
// while its audio thread waits on the sound server), and streams opened later are tried on it.
// On the callback thread, not under m.
void lose_device(Core& c, bool disconnected) {
    std::lock_guard life(c.lifecycle);
    if (!c.sdl_ok || c.use_virtual) return;
    {
        std::lock_guard lock(c.m);
        for (WaveOutStream* s : c.streams) {
            s->lost = true;
            finish_all_locked(c, s);
        }
    }
    c.losses.fetch_add(1, std::memory_order_relaxed);
    if (!disconnected) return;
    close_sdl_device(c);
    // Opened again at a need from kRetryAfter on: by then whoever needs it first is a caller
    // that brings the output up on purpose (the mixer does so on its host's thread), not a
    // thread that may have to run while its library is being unloaded.
    c.sdl_tried = true;
    c.tried_at = std::chrono::steady_clock::now();
}

// ---- the callback thread ----------------------------------------------------------------------

// Gives out what a stream's resampler holds back, unless more input has come meanwhile. Called
// with m held through `lock`; releases it while it works.
void flush_one_locked(Core& c, std::unique_lock<std::mutex>& lock) {
    auto it = std::find_if(c.streams.begin(), c.streams.end(), [](WaveOutStream* s) { return s->flush_wanted; });
    if (it == c.streams.end()) {
        c.flush_requests = 0;
        return;
    }
    WaveOutStream* s = *it;
    s->flush_wanted = false;
    --c.flush_requests;
    ++s->busy;  // a close waits for this
    lock.unlock();
    {
        std::lock_guard convert(s->convert_lock);
        Chunks tail;
        bool still_dry = false;
        {
            std::lock_guard again(c.m);
            still_dry = !s->lost && s->unmixed / s->format.nChannels < 2 * uint64_t(c.have.samples);
            try {
                if (still_dry) tail = take_chunk_locked(s);
            } catch (...) {  // no memory for the tail: the stream asks again when it runs dry
                still_dry = false;
            }
        }
        if (still_dry) {
            try {
                s->converter->flush(tail.front());
            } catch (...) {  // what it gave out before it failed still sounds
            }
        }
        std::lock_guard again(c.m);
        if (!tail.empty()) add_chunk_locked(s, std::move(tail));
        s->holds_back = s->converter->holds_back();
        if (still_dry) {
            // Everything written has now been given out: no buffer ends past it. Without a flush
            // (input came meanwhile) the resampler still holds the end of the newest buffer back,
            // and that buffer ends where put() said.
            const uint64_t end = s->converter->given_out();
            for (Entry& q : s->queue) q.end = std::min(q.end, end);
        }
        finish_mixed_locked(c, s);
    }
    lock.lock();
    --s->busy;
    c.delivered.notify_all();
}

void callback_loop() {
    Core& c = core();
    std::unique_lock lock(c.m);
    uint64_t seen_callbacks = c.callbacks.load();
    auto progress_at = std::chrono::steady_clock::now();
    auto watched_at = progress_at;
    bool was_running = false;
    for (;;) {
        // What the thread times: the watch of a device in use, or the idle close of an unused one.
        // A change of it is work too (a stream opened, the last one closed, the device opened).
        auto timing = [&c] {
            return c.device_running && !c.streams.empty() ? 1 : c.device_open && c.streams.empty() ? 2 : 0;
        };
        const int timed = timing();
        const bool watch = timed == 1, idle = timed == 2;
        auto work = [&] { return c.quit || !c.done_queue.empty() || c.flush_requests > 0 || timing() != timed; };
        if (watch)
            c.done_ready.wait_until(lock, watched_at + kWatchPeriod, work);
        else if (idle)
            c.done_ready.wait_until(lock, c.used_at + kIdleClose, work);
        else
            c.done_ready.wait(lock, work);
        const auto now = std::chrono::steady_clock::now();
        // An open device that nothing has used for kIdleClose: closed (a need meanwhile has moved
        // used_at on, and the wait above is then simply taken again).
        if (c.device_open && c.streams.empty() && !c.quit && now - c.used_at >= kIdleClose) {
            lock.unlock();
            idle_close_device(c);
            lock.lock();
            continue;
        }
        // Watch the running device, however busy this thread is: SDL reports it stopped when it
        // has been disconnected, and a device that mixes nothing for long is as good as gone.
        if (watch && now - watched_at >= kWatchPeriod) {
            watched_at = now;
            const bool running = c.device_running && !c.streams.empty();
            const uint64_t now_callbacks = c.callbacks.load();
            if (!running || !was_running || now_callbacks != seen_callbacks) {
                seen_callbacks = now_callbacks;
                progress_at = now;
            }
            was_running = running;
            if (running) {
                const SDL_AudioDeviceID device = c.device;
                lock.unlock();
                const bool disconnected = SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED;
                const bool lost = disconnected || now - progress_at > kStallLimit;
                if (lost) lose_device(c, disconnected);
                lock.lock();
                if (lost) was_running = false;
            }
            continue;
        }
        if (!watch) was_running = false;
        if (!c.done_queue.empty()) {
            Entries one;
            one.splice(one.end(), c.done_queue, c.done_queue.begin());
            WaveOutStream* s = one.front().stream;
            --s->pending_callbacks;
            s->in_callback = true;
            WaveOutProc cb = s->callback;
            uintptr_t instance = s->instance;
            lock.unlock();
            if (cb) cb(s, WOM_DONE, instance, reinterpret_cast<uintptr_t>(one.front().header), 0);
            one.clear();
            lock.lock();
            s->in_callback = false;
            if (s->closed_in_callback) free_stream(s);
            c.delivered.notify_all();
            continue;
        }
        if (c.quit) break;  // with nothing left to deliver
        if (c.flush_requests > 0) flush_one_locked(c, lock);
    }
    lock.unlock();
    SDL_TLSCleanup();
}

// Under lifecycle.
void ensure_callback_thread(Core& c) {
    if (c.callback_thread.joinable()) return;
    c.callback_thread = std::thread(callback_loop);
    std::lock_guard lock(c.m);
    c.callback_thread_id = c.callback_thread.get_id();
}

// ---- the virtual device -------------------------------------------------------------------------

// Sounds the front buffer of a stream. Under m.
void virtual_play_front_locked(Core& c, WaveOutStream* s) {
    WAVEHDR* h = s->queue.front().header;
    if (c.keep_bytes) {
        auto& played = c.logs[s->log_index].played;
        played.insert(played.end(), h->lpData, h->lpData + h->dwBufferLength);
    }
    finish_locked(c, s, s->queue, s->queue.begin());
    release_locked(c, s);
}

void pump_loop() {
    Core& c = core();
    std::unique_lock lock(c.m);
    while (!c.pump_quit) {
        c.pump_wake.wait_for(lock, std::chrono::milliseconds(1), [&c] { return c.pump_quit; });
        for (WaveOutStream* s : c.streams)
            if (!s->paused && !s->lost && !s->queue.empty()) virtual_play_front_locked(c, s);
    }
}

// Under lifecycle, with no stream open.
void stop_pump(Core& c) {
    if (!c.pump.joinable()) return;
    {
        std::lock_guard lock(c.m);
        c.pump_quit = true;
    }
    c.pump_wake.notify_all();
    c.pump.join();
    c.pump_quit = false;
}

// At the unload of the wave output (after every library that uses it): threads stopped, device
// closed, SDL shut down, and everything the wave output made freed, so that a host that loads and
// unloads it (through the mixer) again and again loses nothing.
__attribute__((destructor)) void ShutDown() {
    Core* cp = core_pointer();
    if (!cp) return;
    Core& c = *cp;
    // The callback thread ends first, and not under lifecycle: it may be waiting for lifecycle
    // itself, to close a device that is unused or lost.
    if (c.callback_thread.joinable()) {
        {
            std::lock_guard lock(c.m);
            c.quit = true;
        }
        c.done_ready.notify_all();
        c.callback_thread.join();
    }
    bool left_open = false;
    {
        std::lock_guard life(c.lifecycle);
        stop_pump(c);
        if (c.sdl_ok && !device_answers(c, std::chrono::milliseconds(250))) {
            // Its sound server does not answer, and SDL would wait for it to close the device:
            // silenced (SDL no longer calls into this library, which goes now) and left open, with
            // SDL's library and its audio subsystem, to the process's end.
            SDL_PauseAudioDevice(c.device, 1);
            left_open = true;
        } else {
            close_sdl_device(c);
        }
        for (WaveOutStream* s : c.streams) free_stream(s);  // left open by their users
        c.streams.clear();
    }
    if (!left_open) {
        if (SDL_WasInit(0) == 0) SDL_Quit();  // SDL's own state (its hints) goes with it
        if (c.sdl_library) dlclose(c.sdl_library);  // unloaded with the wave output
    }
    SDL_TLSCleanup();
    delete cp;
    core_pointer() = nullptr;
}

}  // namespace

// ---- the operations ---------------------------------------------------------------------------

extern "C" {

uint32_t waveOutGetNumDevs(void) {
    Core& c = core();
    std::lock_guard life(c.lifecycle);
    if (c.use_virtual) return c.virtual_devices;
    try {
        return ensure_sdl_device(c) ? 1 : 0;
    } catch (...) {  // out of memory (or threads) for the callback thread: no device now
        return 0;
    }
}

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags) {
    if (!out || !format) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (device != WAVE_MAPPER && device != 0) return MMSYSERR_BADDEVICEID;
    Core& c = core();
    std::lock_guard life(c.lifecycle);
    try {
        if (c.use_virtual ? c.virtual_devices == 0 : !ensure_sdl_device(c)) return MMSYSERR_BADDEVICEID;
        if (!waveout::convertible(*format)) return WAVERR_BADFORMAT;

        auto s = std::make_unique<WaveOutStream>();
        s->format = *format;
        s->callback = flags == CALLBACK_FUNCTION ? reinterpret_cast<WaveOutProc>(callback) : nullptr;
        s->instance = instance;
        if (!c.use_virtual) {
            s->converter = std::make_unique<waveout::Converter>();
            if (!s->converter->open(*format, uint32_t(c.have.freq))) return WAVERR_BADFORMAT;
        }
        ensure_callback_thread(c);
        std::lock_guard lock(c.m);
        // Room first, so that nothing below can fail with the stream half registered.
        c.streams.reserve(c.streams.size() + 1);
        if (c.use_virtual) {
            c.logs.reserve(c.logs.size() + 1);
            s->log_index = c.logs.size();
            c.logs.emplace_back();
            c.logs.back().format = *format;
        }
        c.streams.push_back(s.get());
        c.done_ready.notify_one();  // the callback thread watches the device while streams are open
        c.opened.fetch_add(1, std::memory_order_relaxed);
        *out = s.release();
        return MMSYSERR_NOERROR;
    } catch (...) {  // out of memory (or threads): nothing was registered
        return MMSYSERR_NOMEM;
    }
}

namespace {

// A prepare or write on a handle that names no open stream: counted on the virtual device.
MMRESULT refuse_write_locked(Core& c) {
    if (c.use_virtual) ++c.refused_writes;
    return MMSYSERR_INVALHANDLE;
}

}  // namespace

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size) {
    Core& c = core();
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return refuse_write_locked(c);
    if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength))
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, uint32_t size) {
    Core& c = core();
    Chunks chunk;
    Entries entry;  // the buffer's entry, made before anything changes: the write cannot fail after
    {
        std::lock_guard lock(c.m);
        if (!valid_locked(c, hwo)) return refuse_write_locked(c);
        if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        try {
            entry.push_back({hwo, header, 0});
            if (!c.use_virtual && !hwo->lost) chunk = take_chunk_locked(hwo);
            if (c.use_virtual && !hwo->lost) {
                StreamLog& log = c.logs[hwo->log_index];
                log.writes.reserve(log.writes.size() + 1);
                if (c.keep_bytes) log.written.reserve(log.written.size() + header->dwBufferLength);
            }
        } catch (...) {
            return MMSYSERR_NOMEM;
        }
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        if (hwo->lost) {  // nothing will play it: it is done at once
            if (c.use_virtual) ++c.logs[hwo->log_index].queued;
            finish_locked(c, hwo, entry, entry.begin());
            release_locked(c, hwo);
            return MMSYSERR_NOERROR;
        }
        if (c.use_virtual) {
            hwo->queue.splice(hwo->queue.end(), entry);
            StreamLog& log = c.logs[hwo->log_index];
            log.writes.push_back(header->dwBufferLength);
            if (c.keep_bytes) log.written.insert(log.written.end(), header->lpData, header->lpData + header->dwBufferLength);
            log.most_queued = std::max(log.most_queued, ++log.queued);
            return MMSYSERR_NOERROR;
        }
        ++hwo->busy;  // a close waits for this
    }
    // Converted here, on the writer's thread, off the lock the audio thread takes.
    std::unique_lock convert(hwo->convert_lock);
    try {
        hwo->converter->reserve(header->dwBufferLength, chunk.front());
    } catch (...) {  // as it was: the buffer is not queued
        convert.unlock();
        std::lock_guard lock(c.m);
        header->dwFlags &= ~WHDR_INQUEUE;
        add_chunk_locked(hwo, std::move(chunk));  // back among the spares
        --hwo->busy;
        c.delivered.notify_all();
        return MMSYSERR_NOMEM;
    }
    entry.front().end =
        hwo->converter->put(reinterpret_cast<const unsigned char*>(header->lpData), header->dwBufferLength, chunk.front());
    std::lock_guard lock(c.m);
    if (hwo->lost) {
        finish_locked(c, hwo, entry, entry.begin());
        release_locked(c, hwo);
    } else {
        add_chunk_locked(hwo, std::move(chunk));
        hwo->holds_back = hwo->converter->holds_back();
        hwo->queue.splice(hwo->queue.end(), entry);
        finish_mixed_locked(c, hwo);  // an empty buffer, or one that adds no whole frame
    }
    --hwo->busy;
    c.delivered.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size) {
    Core& c = core();
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    Core& c = core();
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    hwo->paused = true;
    if (c.use_virtual) ++c.logs[hwo->log_index].pauses;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    Core& c = core();
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    hwo->paused = false;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    Core& c = core();
    std::unique_lock<std::mutex> convert;
    {
        std::lock_guard lock(c.m);
        if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
        ++hwo->busy;
    }
    if (hwo->converter) {
        convert = std::unique_lock(hwo->convert_lock);
        hwo->converter->clear();  // off m: the audio thread and the other streams go on meanwhile
    }
    std::unique_lock lock(c.m);
    --hwo->busy;
    finish_all_locked(c, hwo);
    if (hwo->converter) {
        hwo->mixed = hwo->converter->given_out();
        hwo->holds_back = false;
    }
    if (c.use_virtual) ++c.logs[hwo->log_index].resets;
    if (convert) convert.unlock();
    wait_delivered_locked(c, lock, hwo);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    Core& c = core();
    std::unique_lock lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    if (!hwo->queue.empty()) return WAVERR_STILLPLAYING;
    if (on_callback_thread(c)) {
        // From a done callback: callbacks still to come cannot run before this returns.
        release_locked(c, hwo, true);
        if (hwo->pending_callbacks > 0) return WAVERR_STILLPLAYING;
    }
    std::erase(c.streams, hwo);  // from here on the audio and callback threads no longer see it
    if (c.streams.empty()) {  // the idle close is timed from the last close
        c.used_at = std::chrono::steady_clock::now();
        c.done_ready.notify_one();
    }
    if (hwo->flush_wanted) --c.flush_requests;
    if (c.use_virtual) c.logs[hwo->log_index].open = false;
    wait_delivered_locked(c, lock, hwo);
    if (hwo->in_callback)
        hwo->closed_in_callback = true;  // the callback running on this thread is its own
    else
        free_stream(hwo);
    return MMSYSERR_NOERROR;
}

}  // extern "C"

// ---- the virtual device -------------------------------------------------------------------------

namespace waveout::virtual_device {

bool select(uint32_t devices, Pace pace, bool keep_bytes) {
    Core& c = core();
    std::lock_guard life(c.lifecycle);
    {
        std::lock_guard lock(c.m);
        if (!c.streams.empty()) return false;
    }
    stop_pump(c);
    {
        std::lock_guard lock(c.m);
        c.use_virtual = true;
        c.virtual_devices = devices;
        c.pace = pace;
        c.keep_bytes = keep_bytes;
        c.logs.clear();
        c.refused_writes = 0;
    }
    if (pace == Pace::fast) c.pump = std::thread(pump_loop);
    return true;
}

std::vector<StreamLog> streams() {
    Core& c = core();
    std::lock_guard lock(c.m);
    return c.logs;
}

uint32_t refused_writes() {
    Core& c = core();
    std::lock_guard lock(c.m);
    return c.refused_writes;
}

void lose() {
    Core& c = core();
    std::lock_guard life(c.lifecycle);
    std::lock_guard lock(c.m);
    if (!c.use_virtual) return;
    for (WaveOutStream* s : c.streams) {
        s->lost = true;
        finish_all_locked(c, s);
    }
}

uint32_t play(size_t index, uint32_t buffers) {
    Core& c = core();
    std::lock_guard lock(c.m);
    if (!c.use_virtual || index >= c.logs.size()) return 0;
    auto it = std::find_if(c.streams.begin(), c.streams.end(),
                           [index](WaveOutStream* s) { return s->log_index == index; });
    if (it == c.streams.end()) return 0;
    uint32_t n = 0;
    while (n < buffers && !(*it)->paused && !(*it)->queue.empty()) {
        virtual_play_front_locked(c, *it);
        ++n;
    }
    return n;
}

}  // namespace waveout::virtual_device

// ---- figures -------------------------------------------------------------------------------

namespace waveout {

MixStatistics mix_statistics() {
    Core& c = core();
    MixStatistics s;
    s.callbacks = c.callbacks.load();
    s.frames = c.frames.load();
    s.mix_nanoseconds = c.mix_ns.load();
    s.streams_in_last_buffer = c.last_mixed.load();
    s.device_losses = c.losses.load();
    s.opened_streams = c.opened.load();
    {
        std::lock_guard lock(c.m);
        s.open_streams = uint32_t(c.streams.size());
    }
    s.device_openings = c.openings.load();
    s.idle_closes = c.idle_closes.load();
    std::lock_guard life(c.lifecycle);
    s.device_open = c.sdl_ok;
    if (c.sdl_ok) {
        s.device_rate = uint32_t(c.have.freq);
        s.device_channels = c.have.channels;
        s.device_buffer_frames = c.have.samples;
    }
    return s;
}

}  // namespace waveout
