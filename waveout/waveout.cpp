// The wave output: streams, their buffer queues, the done-callback thread, and the two devices
// behind them (the SDL output device, or the virtual device of the tests).
//
// Locks: `lifecycle` serialises starting the device and pausing / resuming it; the audio thread
// never takes it. `m` guards every stream, the done queue and the virtual record; the audio
// thread takes it while it mixes. Order: lifecycle before m. SDL's own device lock (taken by
// SDL_PauseAudioDevice and held by SDL around the mixing) is never requested while m is held.
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "waveout.h"
#include "waveout_virtual.h"

using waveout::virtual_device::Pace;
using waveout::virtual_device::StreamLog;

struct WaveOutStream {
    WAVEFORMATEX format{};
    WaveOutProc callback = nullptr;
    uintptr_t instance = 0;
    std::deque<WAVEHDR*> queue;  // written, not yet handed back, in order
    uint32_t front_offset = 0;   // bytes of queue.front() already consumed
    bool paused = false;
    uint32_t pending_callbacks = 0;  // done entries of this stream not yet delivered
    bool in_callback = false;        // a callback of this stream is running
    bool closed_in_callback = false;  // closed from its own callback: freed when that returns
    // SDL device
    SDL_AudioStream* converter = nullptr;
    unsigned char carry[4] = {};  // a partial sample frame left over from the buffer before
    uint32_t carry_bytes = 0;
    bool flushed = true;
    // virtual device
    size_t log_index = 0;
};

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kDeviceBufferFrames = 1024;

struct Done {
    WaveOutStream* stream;
    WAVEHDR* header;
};

struct Core {
    std::mutex lifecycle;
    std::mutex m;
    std::condition_variable delivered;  // a callback has been delivered
    std::condition_variable done_ready;
    std::vector<WaveOutStream*> streams;  // open, in order of opening
    std::deque<Done> done_queue;
    std::thread callback_thread;
    std::thread::id callback_thread_id;
    bool quit = false;

    // SDL device
    bool sdl_tried = false;
    bool sdl_ok = false;
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec have{};
    bool device_running = false;
    std::vector<float> mix, scratch;
    std::atomic<uint64_t> callbacks{0}, frames{0}, mix_ns{0};
    std::atomic<uint32_t> last_mixed{0};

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

Core& core() {
    static Core* c = new Core;  // lives to the end of the process; see ShutDown below
    return *c;
}

bool valid_locked(Core& c, HWAVEOUT hwo) {
    return hwo && std::find(c.streams.begin(), c.streams.end(), hwo) != c.streams.end();
}

bool on_callback_thread(Core& c) { return std::this_thread::get_id() == c.callback_thread_id; }

// Hands a buffer back: marks it done and queues its callback. Under m.
void finish_locked(Core& c, WaveOutStream* s, WAVEHDR* h) {
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    if (c.use_virtual) --c.logs[s->log_index].queued;
    if (s->callback) {
        c.done_queue.push_back({s, h});
        ++s->pending_callbacks;
        c.done_ready.notify_one();
    }
}

// Waits until every callback of the stream queued so far has run. Under m, through `lock`.
void wait_delivered_locked(Core& c, std::unique_lock<std::mutex>& lock, WaveOutStream* s) {
    if (on_callback_thread(c)) {
        // Called from a callback: the queued callbacks cannot run while this one does, so this
        // stream's are delivered here and now, in their order.
        std::vector<Done> mine;
        for (auto it = c.done_queue.begin(); it != c.done_queue.end();) {
            if (it->stream == s) {
                mine.push_back(*it);
                it = c.done_queue.erase(it);
            } else {
                ++it;
            }
        }
        s->pending_callbacks = 0;
        const bool was_in_callback = s->in_callback;
        s->in_callback = true;
        lock.unlock();
        for (const Done& d : mine) s->callback(s, WOM_DONE, s->instance, reinterpret_cast<uintptr_t>(d.header), 0);
        lock.lock();
        s->in_callback = was_in_callback;
        return;
    }
    c.delivered.wait(lock, [s] { return s->pending_callbacks == 0 && !s->in_callback; });
}

void callback_loop() {
    Core& c = core();
    std::unique_lock lock(c.m);
    for (;;) {
        c.done_ready.wait(lock, [&c] { return c.quit || !c.done_queue.empty(); });
        if (c.done_queue.empty()) return;  // quit, with nothing left to deliver
        Done d = c.done_queue.front();
        c.done_queue.pop_front();
        --d.stream->pending_callbacks;
        d.stream->in_callback = true;
        WaveOutProc cb = d.stream->callback;
        uintptr_t instance = d.stream->instance;
        lock.unlock();
        cb(d.stream, WOM_DONE, instance, reinterpret_cast<uintptr_t>(d.header), 0);
        lock.lock();
        d.stream->in_callback = false;
        if (d.stream->closed_in_callback) {
            if (d.stream->converter) SDL_FreeAudioStream(d.stream->converter);
            delete d.stream;
        }
        c.delivered.notify_all();
    }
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
    WAVEHDR* h = s->queue.front();
    s->queue.pop_front();
    if (c.keep_bytes) {
        auto& played = c.logs[s->log_index].played;
        played.insert(played.end(), h->lpData, h->lpData + h->dwBufferLength);
    }
    finish_locked(c, s, h);
}

void pump_loop() {
    Core& c = core();
    std::unique_lock lock(c.m);
    while (!c.pump_quit) {
        c.pump_wake.wait_for(lock, std::chrono::milliseconds(1), [&c] { return c.pump_quit; });
        for (WaveOutStream* s : c.streams)
            if (!s->paused && !s->queue.empty()) virtual_play_front_locked(c, s);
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

// Puts input into the stream's converter until it holds `need` bytes of device output, or the
// stream has nothing more queued. Under m.
void feed_locked(Core& c, WaveOutStream* s, int need) {
    const int out_frame = int(sizeof(float)) * c.have.channels;
    const uint32_t block = s->format.nBlockAlign;
    for (;;) {
        int available = SDL_AudioStreamAvailable(s->converter);
        if (available >= need) return;
        if (s->queue.empty()) {
            if (!s->flushed) {
                SDL_AudioStreamFlush(s->converter);  // let the resampler give out its tail
                s->flushed = true;
                continue;
            }
            return;
        }
        WAVEHDR* h = s->queue.front();
        const uint32_t left = h->dwBufferLength - s->front_offset;
        // The input that covers what is missing, with a little over for the resampler.
        const uint64_t missing_frames = uint64_t(need - available) / out_frame + 1;
        const uint64_t in_frames = missing_frames * s->format.nSamplesPerSec / c.have.freq + 16;
        uint32_t take = uint32_t(std::min<uint64_t>(left, in_frames * block));
        const unsigned char* p = reinterpret_cast<const unsigned char*>(h->lpData) + s->front_offset;
        s->front_offset += take;
        if (s->carry_bytes) {  // complete the partial frame of the buffer before
            uint32_t n = std::min(take, block - s->carry_bytes);
            std::memcpy(s->carry + s->carry_bytes, p, n);
            s->carry_bytes += n;
            p += n;
            take -= n;
            if (s->carry_bytes == block) {
                SDL_AudioStreamPut(s->converter, s->carry, int(block));
                s->carry_bytes = 0;
                s->flushed = false;
            }
        }
        const uint32_t whole = take - take % block;
        if (whole) {
            SDL_AudioStreamPut(s->converter, p, int(whole));
            s->flushed = false;
        }
        if (take > whole) {
            std::memcpy(s->carry, p + whole, take - whole);
            s->carry_bytes = take - whole;
        }
        if (s->front_offset >= h->dwBufferLength) {
            s->queue.pop_front();
            s->front_offset = 0;
            finish_locked(c, s, h);
        }
    }
}

// The device's callback, on SDL's audio thread: every unpaused stream converted to the device's
// format, summed in float, clipped once.
void SDLCALL mix_callback(void*, Uint8* out, int len) {
    Core& c = core();
    const uint64_t start = thread_cpu_ns();
    const size_t count = size_t(len) / sizeof(float);
    if (count > c.mix.size()) {  // the device asked for more than it said it would
        c.mix.resize(count);
        c.scratch.resize(count);
    }
    float* acc = c.mix.data();
    std::fill(acc, acc + count, 0.0f);
    uint32_t mixed = 0;
    {
        std::lock_guard lock(c.m);
        for (WaveOutStream* s : c.streams) {
            if (s->paused || !s->converter) continue;
            feed_locked(c, s, len);
            int got = SDL_AudioStreamGet(s->converter, c.scratch.data(), len);
            if (got <= 0) continue;
            ++mixed;
            const size_t n = size_t(got) / sizeof(float);
            const float* in = c.scratch.data();
            for (size_t i = 0; i < n; ++i) acc[i] += in[i];
        }
    }
    float* o = reinterpret_cast<float*>(out);
    for (size_t i = 0; i < count; ++i) o[i] = std::clamp(acc[i], -1.0f, 1.0f);
    c.last_mixed.store(mixed, std::memory_order_relaxed);
    c.callbacks.fetch_add(1, std::memory_order_relaxed);
    c.frames.fetch_add(count / c.have.channels, std::memory_order_relaxed);
    c.mix_ns.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
}

// Opens the one output device of the process, at the first need. Under lifecycle.
bool ensure_sdl_device(Core& c) {
    if (c.sdl_tried) return c.sdl_ok;
    c.sdl_tried = true;
    silence_system_libraries();
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Keyrain");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Keyrain");
    // SDL would otherwise put handlers of its own on SIGINT and SIGTERM when its first subsystem
    // starts, and the process would no longer answer them as it means to.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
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
        return false;
    }
    const size_t floats = size_t(c.have.samples) * c.have.channels;
    // The device may ask for other sizes than it said; the buffers grow in the callback if so.
    c.mix.assign(floats * 4, 0.0f);
    c.scratch.assign(floats * 4, 0.0f);
    c.sdl_ok = true;
    return true;
}

// Runs the device while a stream is open and pauses it when none is (no mixing of silence).
// Under lifecycle.
void update_device_running(Core& c) {
    if (c.use_virtual || !c.sdl_ok) return;
    bool want;
    {
        std::lock_guard lock(c.m);
        want = !c.streams.empty();
    }
    if (want == c.device_running) return;
    SDL_PauseAudioDevice(c.device, want ? 0 : 1);
    c.device_running = want;
}

constexpr uint32_t kHighestRate = 768000;

bool format_accepted(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
    if (f.nChannels != 1 && f.nChannels != 2) return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
    // SDL's resampler takes far higher rates but overflows its own buffer sizes on them; no PCM
    // in use goes beyond 768 kHz.
    if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > kHighestRate) return false;
    return true;
}

SDL_AudioFormat sdl_format(const WAVEFORMATEX& f) { return f.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB; }

// Whether the converter takes the format (the virtual device refuses what the real one would).
bool converter_accepts(const WAVEFORMATEX& f) {
    SDL_AudioStream* s = SDL_NewAudioStream(sdl_format(f), Uint8(f.nChannels), int(f.nSamplesPerSec),
                                            AUDIO_F32SYS, 2, kDeviceRate);
    if (!s) return false;
    SDL_FreeAudioStream(s);
    return true;
}

// At the unload of the wave output (after every library that uses it): threads stopped, device
// closed. Streams still open are left as they are.
__attribute__((destructor)) void ShutDown() {
    Core& c = core();
    std::lock_guard life(c.lifecycle);
    stop_pump(c);
    if (c.callback_thread.joinable()) {
        {
            std::lock_guard lock(c.m);
            c.quit = true;
        }
        c.done_ready.notify_all();
        c.callback_thread.join();
    }
    if (c.sdl_ok) {
        SDL_CloseAudioDevice(c.device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        c.sdl_ok = false;
    }
}

}  // namespace

// ---- the operations ---------------------------------------------------------------------------

extern "C" {

uint32_t waveOutGetNumDevs(void) {
    Core& c = core();
    std::lock_guard life(c.lifecycle);
    if (c.use_virtual) return c.virtual_devices;
    return ensure_sdl_device(c) ? 1 : 0;
}

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags) {
    if (!out || !format) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    if (device != WAVE_MAPPER && device != 0) return MMSYSERR_BADDEVICEID;
    Core& c = core();
    std::lock_guard life(c.lifecycle);
    if (c.use_virtual ? c.virtual_devices == 0 : !ensure_sdl_device(c)) return MMSYSERR_BADDEVICEID;
    if (!format_accepted(*format)) return WAVERR_BADFORMAT;

    auto* s = new WaveOutStream;
    s->format = *format;
    s->callback = flags == CALLBACK_FUNCTION ? reinterpret_cast<WaveOutProc>(callback) : nullptr;
    s->instance = instance;
    if (c.use_virtual) {
        if (!converter_accepts(*format)) {
            delete s;
            return WAVERR_BADFORMAT;
        }
    } else {
        s->converter = SDL_NewAudioStream(sdl_format(*format), Uint8(format->nChannels),
                                          int(format->nSamplesPerSec), AUDIO_F32SYS, c.have.channels,
                                          c.have.freq);
        if (!s->converter) {
            delete s;
            return WAVERR_BADFORMAT;
        }
    }
    ensure_callback_thread(c);
    {
        std::lock_guard lock(c.m);
        if (c.use_virtual) {
            s->log_index = c.logs.size();
            c.logs.emplace_back();
            c.logs.back().format = *format;
        }
        c.streams.push_back(s);
    }
    update_device_running(c);
    *out = s;
    return MMSYSERR_NOERROR;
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
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return refuse_write_locked(c);
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    hwo->queue.push_back(header);
    if (c.use_virtual) {
        StreamLog& log = c.logs[hwo->log_index];
        log.writes.push_back(header->dwBufferLength);
        if (c.keep_bytes) log.written.insert(log.written.end(), header->lpData, header->lpData + header->dwBufferLength);
        log.most_queued = std::max(log.most_queued, ++log.queued);
    }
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
    std::unique_lock lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    while (!hwo->queue.empty()) {
        WAVEHDR* h = hwo->queue.front();
        hwo->queue.pop_front();
        finish_locked(c, hwo, h);
    }
    hwo->front_offset = 0;
    hwo->carry_bytes = 0;
    hwo->flushed = true;
    if (hwo->converter) SDL_AudioStreamClear(hwo->converter);
    if (c.use_virtual) ++c.logs[hwo->log_index].resets;
    wait_delivered_locked(c, lock, hwo);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    Core& c = core();
    {
        std::unique_lock lock(c.m);
        if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
        if (!hwo->queue.empty()) return WAVERR_STILLPLAYING;
        std::erase(c.streams, hwo);  // from here on the audio thread no longer sees it
        if (c.use_virtual) c.logs[hwo->log_index].open = false;
        wait_delivered_locked(c, lock, hwo);
        if (hwo->in_callback) {
            hwo->closed_in_callback = true;  // the callback running on this thread is its own
        } else {
            if (hwo->converter) SDL_FreeAudioStream(hwo->converter);
            delete hwo;
        }
    }
    std::lock_guard life(c.lifecycle);
    update_device_running(c);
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

// ---- helpers ----------------------------------------------------------------------------------

namespace waveout {

bool LoadWavImage(const void* image, size_t size, PcmSound& sound) {
    if (!image || size < 12 || size > 0x7FFFFFFF) return false;
    // Plainly no WAV: refused here, without an SDL error (SDL keeps the text of an error in
    // storage of the calling thread that it never frees for threads it did not make).
    const auto* b = static_cast<const unsigned char*>(image);
    if ((std::memcmp(b, "RIFF", 4) != 0 && std::memcmp(b, "RIFX", 4) != 0) || std::memcmp(b + 8, "WAVE", 4) != 0)
        return false;
    SDL_RWops* rw = SDL_RWFromConstMem(image, int(size));
    if (!rw) return false;
    SDL_AudioSpec spec{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buffer, &length)) return false;
    bool ok = spec.channels >= 1 && spec.freq > 0;
    const SDL_AudioFormat target = spec.format == AUDIO_U8 ? AUDIO_U8 : AUDIO_S16LSB;
    const Uint8 channels = spec.channels > 2 ? 2 : spec.channels;
    if (ok && (spec.format != target || spec.channels != channels)) {
        SDL_AudioCVT cvt;
        ok = SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, target, channels, spec.freq) >= 0;
        if (ok) {
            std::vector<Uint8> work(size_t(length) * std::max(cvt.len_mult, 1));
            std::memcpy(work.data(), buffer, length);
            cvt.buf = work.data();
            cvt.len = int(length);
            ok = SDL_ConvertAudio(&cvt) == 0;
            if (ok) sound.samples.assign(work.data(), work.data() + cvt.len_cvt);
        }
    } else if (ok) {
        sound.samples.assign(buffer, buffer + length);
    }
    SDL_FreeWAV(buffer);
    if (!ok) return false;
    WAVEFORMATEX& f = sound.format;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = uint32_t(spec.freq);
    f.wBitsPerSample = target == AUDIO_U8 ? 8 : 16;
    f.nBlockAlign = uint16_t(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.cbSize = 0;
    sound.samples.resize(sound.samples.size() - sound.samples.size() % f.nBlockAlign);
    return true;
}

MixStatistics mix_statistics() {
    Core& c = core();
    MixStatistics s;
    s.callbacks = c.callbacks.load();
    s.frames = c.frames.load();
    s.mix_nanoseconds = c.mix_ns.load();
    s.streams_in_last_buffer = c.last_mixed.load();
    {
        std::lock_guard lock(c.m);
        s.open_streams = uint32_t(c.streams.size());
    }
    std::lock_guard life(c.lifecycle);
    if (c.sdl_ok) {
        s.device_rate = uint32_t(c.have.freq);
        s.device_channels = c.have.channels;
        s.device_buffer_frames = c.have.samples;
    }
    return s;
}

}  // namespace waveout
