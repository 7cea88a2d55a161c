// The SDL output device: one per process (float, 1024 frames a buffer), opened at a need, again
// at a need after it was lost or could not be opened, closed when nothing has used it for a while
// and at the unload. Its mix callback sums the frames of every stream (the mix pull of
// rate_groups.cpp) and limits the sum once. It is the only code that talks to SDL audio; it keeps SDL
// from installing signal handlers of its own, and the sound libraries below SDL quiet.
// See state.h for the locks.
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "state.h"

namespace waveout::internal {

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kDeviceBufferFrames = 1024;
// A device that could not be opened is tried again at a need after this long.
constexpr auto kRetryAfter = std::chrono::seconds(2);
// A device whose audio thread has not mixed for this long does not answer (its sound server is
// stopped or gone): SDL could not close it without waiting for the server, so it is not closed
// for want of use, and at the unload it is silenced and left to the process's end (shut_down).
constexpr auto kAnswersWithin = std::chrono::milliseconds(300);
// How long the unload waits for a device that does not answer to answer again.
constexpr auto kUnloadWait = std::chrono::milliseconds(250);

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

// SDL_SetHint makes a new hint in three allocations (the hint, a copy of its name, a copy of its
// value) and keeps the hint when a copy fails: a hint without a name, which every later look-up
// of a hint reads through. So while a hint is set, SDL's allocator is one that makes the copies
// together with the hint, from SDL's own allocator: the hint's allocation fails unless all three
// can be made, and the copies are then handed out from what was made. The allocator is SDL's
// own again when the call returns; what SDL frees later it frees with its own. The hint is then
// read back. False (the hint not set) when there is no memory. Under lifecycle, before SDL's
// audio subsystem starts; an allocation of another thread meanwhile goes to SDL's allocator.
struct HintAllocations {
    SDL_malloc_func malloc = nullptr;
    SDL_free_func free = nullptr;
    void* copies[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    int given = -1;  // -1 before the hint's own allocation, then the copies handed out
};
thread_local HintAllocations* t_hint = nullptr;
// SDL's own, for other threads' allocations meanwhile (a host that uses SDL too).
std::atomic<SDL_malloc_func> g_sdl_malloc{nullptr};

void* SDLCALL hint_malloc(size_t n) {
    if (!t_hint) return g_sdl_malloc.load(std::memory_order_relaxed)(n);
    HintAllocations& h = *t_hint;
    if (h.given < 0) {
        void* hint = h.malloc(n);
        for (int i = 0; i < 2 && hint; ++i) {
            h.copies[i] = h.malloc(h.sizes[i]);
            if (!h.copies[i]) {
                for (int j = 0; j < i; ++j) h.free(h.copies[j]), h.copies[j] = nullptr;
                h.free(hint);
                hint = nullptr;
            }
        }
        if (hint) h.given = 0;
        return hint;
    }
    if (h.given < 2 && n <= h.sizes[h.given]) {
        void* copy = h.copies[h.given];
        h.copies[h.given++] = nullptr;
        return copy;
    }
    return h.malloc(n);
}

bool set_hint(const char* name, const char* value) {
    if (const char* now = SDL_GetHint(name); now && strcmp(now, value) == 0) return true;
    HintAllocations h;
    SDL_calloc_func calloc_f = nullptr;
    SDL_realloc_func realloc_f = nullptr;
    SDL_GetMemoryFunctions(&h.malloc, &calloc_f, &realloc_f, &h.free);
    h.sizes[0] = strlen(name) + 1;
    h.sizes[1] = strlen(value) + 1;
    t_hint = &h;
    g_sdl_malloc.store(h.malloc, std::memory_order_relaxed);
    SDL_SetMemoryFunctions(hint_malloc, calloc_f, realloc_f, h.free);
    const bool set = SDL_SetHint(name, value);
    SDL_SetMemoryFunctions(h.malloc, calloc_f, realloc_f, h.free);
    t_hint = nullptr;
    for (void* unused : h.copies) h.free(unused);  // a hint that was there already takes one copy
    const char* now = set ? SDL_GetHint(name) : nullptr;
    return now && strcmp(now, value) == 0;
}

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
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

int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

// The device's callback, on SDL's audio thread (under SDL's device lock): the decoded frames of
// every unpaused stream summed in float, each source rate's sum resampled once
// (rate_groups.cpp), and the whole limited once. Nothing is decoded, and nothing allocated, here.
void SDLCALL mix_callback(void*, Uint8* out, int len) {
    Core& c = core();
    SdlDevice& d = c.sdl;
    const uint64_t start = thread_cpu_ns();
    d.mixed_at.store(now_ns(), std::memory_order_relaxed);
    const size_t count = size_t(len) / sizeof(float);
    const unsigned channels = d.have.channels;
    const size_t frames = count / channels;
    std::unique_lock lock(c.m);
    uint32_t sounded = 0;
    // Silence when nothing sounds; a rate group still ringing out a sound whose stream has closed
    // is mixed on, in step with the device.
    if (c.streams.empty() && !any_group_running_locked(c)) {
        d.played += frames;
        lock.unlock();
        std::memset(out, 0, size_t(len));
    } else {
        // In pieces of what the sum buffer holds (made with room to spare when the device
        // opened), also when the device asks for more than it said it would.
        float* o = reinterpret_cast<float*>(out);
        const size_t room = d.sum.size() / channels;
        for (size_t at = 0; at < frames;) {
            const size_t n = std::min(frames - at, room);
            float* sum = d.sum.data();
            std::fill(sum, sum + n * channels, 0.0f);
            sounded = std::max(sounded, mix_streams_locked(c, sum, n));
            at += n;
            if (at == frames) lock.unlock();  // the sum buffer is the audio thread's own
            limit(sum, o, n * channels);
            o += n * channels;
        }
    }
    c.streams_in_last_buffer.store(sounded, std::memory_order_relaxed);
    c.mixed_buffers.fetch_add(1, std::memory_order_relaxed);
    c.mixed_frames.fetch_add(frames, std::memory_order_relaxed);
    c.mix_ns.fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
}

// Whether the device's audio thread has mixed within kAnswersWithin (waiting up to `wait` for it
// to do so).
bool answers(SdlDevice& d, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    const auto until = Clock::now() + wait;
    for (;;) {
        const auto now = Clock::now();
        const auto mixed_at = Clock::time_point(Clock::duration(d.mixed_at.load(std::memory_order_relaxed)));
        if (now - mixed_at < kAnswersWithin) return true;
        if (now >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// Answers waveOutGetNumDevs from what is known, without opening the device and without
// lifecycle, which an open or a close holds while SDL waits for the sound server: 1 while the
// device is open, and while it is closed but was not refused within kRetryAfter (it is opened at
// the next stream's open, on that stream's thread); 0 within kRetryAfter of a refused open. Only
// the first need (and the first after a loss has stopped the audio subsystem) starts the audio
// subsystem, under lifecycle, on the caller's thread: it loads the sound system's libraries,
// which takes the dynamic loader's lock, so the mixer needs it on its host's thread (StartVoice),
// never on a voice's. Not under lifecycle or m.
uint32_t SdlDevice::count(Core& c) {
    {
        std::lock_guard lock(c.m);
        const auto now = Clock::now();
        const bool refused = state == DeviceState::closed && tried && now - tried_at < kRetryAfter;
        if (state == DeviceState::running || (audio_up && !refused)) {
            used_at = now;
            c.done_ready.notify_one();  // the callback thread times the idle close from here
            return 1;
        }
        if (refused) return 0;
    }
    std::lock_guard life(c.lifecycle);
    return c.device == this ? need(c) : c.device->need(c);
}

// Opens the one output device of the process, at the first need (waveOutGetNumDevs, through
// count), again at a stream's open after the device was lost or could not be opened, and at once
// at a stream's open after it was closed for want of use. Every need marks the device used, which keeps it from that close for kIdleClose. May
// throw std::bad_alloc or std::system_error (the callback thread). Under lifecycle.
uint32_t SdlDevice::need(Core& c) {
    if (state == DeviceState::closed) {
        const auto now = Clock::now();
        if (tried && now - tried_at < kRetryAfter) return 0;
        {
            std::lock_guard lock(c.m);
            tried = true;
            tried_at = now;
        }
        if (!open(c)) return 0;
        ensure_callback_thread(c);  // it closes the device when it is no longer used
    }
    std::lock_guard lock(c.m);
    used_at = Clock::now();
    c.done_ready.notify_one();  // the callback thread times the idle close from here
    return 1;
}

uint32_t SdlDevice::rate(Core&) { return state == DeviceState::running ? uint32_t(have.freq) : 0; }

// Starts SDL's audio subsystem if it is not up, and opens the device on it, only when the sound
// server SDL plays through (or starts on) answers a probe: SDL would wait for a server that has
// stopped answering as long as it stays stopped. Under lifecycle.
bool SdlDevice::open(Core& c) {
    bool ok = audio_up;
    const bool was_up = ok;
    // SDL's start connects to the sound server too, and would wait for one that does not answer.
    if (probe_sound_server(kProbeLimit) == ServerAnswer::silent) return false;
    if (!ok) {
        silence_system_libraries();
        // SDL would otherwise put handlers of its own on SIGINT and SIGTERM when its first
        // subsystem starts, and the process would no longer answer them as it means to: without
        // that hint (no memory for it) SDL is not started.
        // SDL's init connects to the session bus (for RealtimeKit, the screen saver and input
        // methods; sound needs none of them, and no hint turns it off). With no bus address in
        // the environment and an X display, the D-Bus library would fork dbus-launch from this
        // thread to start a bus; the environment is the host's, which a library cannot change
        // safely from a thread, so a host without a bus sets an address before its first thread
        // (the game does so at its start, ui/qt/platform_setup.cpp). Once that connection has
        // failed SDL tries no more while its library stays loaded.
        ok = set_hint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Keyrain") &&
             set_hint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName) && set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1") &&
             SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        {
            std::lock_guard lock(c.m);
            audio_up = ok;
        }
        Dl_info info{};
        if (ok && !library && dladdr(reinterpret_cast<void*>(&SDL_OpenAudioDevice), &info) && info.dli_fname)
            library = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    }
    SDL_AudioSpec got{};
    SDL_AudioDeviceID opened = 0;
    if (ok) {
        SDL_AudioSpec want{};
        want.freq = kDeviceRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kDeviceBufferFrames;
        want.callback = mix_callback;
        opened = SDL_OpenAudioDevice(nullptr, 0, &want, &got,
                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (opened == 0 && !was_up) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            std::lock_guard lock(c.m);
            audio_up = false;
        }
        ok = opened != 0;
    }
    // SDL keeps an error text in storage of the calling thread, which it frees only on threads it
    // made itself; this thread is not one of them.
    SDL_TLSCleanup();
    if (!ok) return false;
    // Room for four times the buffer it said it would ask for (the callback sums in pieces if it
    // asks for more). The device is paused until it starts below: nothing reads `sum` yet.
    try {
        sum.assign(size_t(got.samples) * got.channels * 4, 0.0f);
    } catch (...) {
        SDL_CloseAudioDevice(opened);
        throw;
    }
    {
        std::lock_guard lock(c.m);
        id = opened;
        have = got;
        state = DeviceState::running;
    }
    c.device_openings.fetch_add(1, std::memory_order_relaxed);
    // Counts as answering from its start: a device that never mixes is found out kAnswersWithin on.
    mixed_at.store(now_ns(), std::memory_order_relaxed);
    // Running from here until it is closed: with no stream open its callback gives out silence.
    // (A device left paused for a while hardly runs any more once resumed, on a sound server.)
    SDL_PauseAudioDevice(id, 0);
    return true;
}

// Closes the device (its audio thread ends with it); with `quit`, SDL's audio subsystem too.
// Under lifecycle, not under m.
void SdlDevice::close(Core& c, bool quit) {
    if (state != DeviceState::closed) {
        SDL_CloseAudioDevice(id);  // its audio thread has ended when this returns
        std::vector<std::unique_ptr<RateGroup>> groups;  // made for this device's rate and channels
        {
            std::lock_guard lock(c.m);
            id = 0;
            state = DeviceState::closed;
            groups = take_groups_locked(c);
        }
    }
    if (quit && audio_up) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        std::lock_guard lock(c.m);
        audio_up = false;
    }
    SDL_TLSCleanup();
}

// Closes a device that has had no stream and no need for kIdleClose, so that SDL's audio thread
// no longer wakes some 47 times a second for the rest of the session. Only the device goes: the
// audio subsystem, and with it the sound system's libraries, stay loaded, so this needs no
// dynamic loader (an unload may be holding its lock meanwhile) and the next stream's open opens
// the device again at once, without the retry delay, on that stream's thread (a mixer voice's,
// the game's sound-effect thread), when the sound server answers (open). waveOutGetNumDevs does
// not wait for this close: it answers under m. A device that does not answer is not closed (SDL
// would wait for its sound server, with lifecycle held). On the callback thread, not under m.
void SdlDevice::idle_close(Core& c) {
    std::lock_guard life(c.lifecycle);  // no stream can be opened, nor the device needed, meanwhile
    {
        std::lock_guard lock(c.m);
        if (state == DeviceState::closed || c.device != this || !c.streams.empty() ||
            Clock::now() - used_at < kIdleClose)
            return;
    }
    if (!answers(*this) && !disconnected(id)) {  // tried again a watch period on
        std::lock_guard lock(c.m);
        used_at = Clock::now() - kIdleClose + kWatchPeriod;
        return;
    }
    close(c, false);
    {
        std::lock_guard lock(c.m);
        tried = false;
    }
    c.idle_closes.fetch_add(1, std::memory_order_relaxed);
}

// The device has gone: every stream on it ends as if it had played out (each buffer handed back
// now and at every later write). A device that SDL reports disconnected is closed, to be opened
// again at a later need; one that has merely stopped mixing is kept (SDL could not close it
// while its audio thread waits on the sound server), and streams opened later are tried on it.
// On the callback thread, not under m.
void SdlDevice::lose(Core& c, bool disconnected) {
    std::lock_guard life(c.lifecycle);
    if (state == DeviceState::closed || c.device != this) return;
    {
        std::lock_guard lock(c.m);
        for (WaveOutStream* s : c.streams) {
            s->lost = true;
            finish_all_locked(c, s);
        }
        if (!c.streams.empty()) c.losses.fetch_add(1, std::memory_order_relaxed);
    }
    if (!disconnected) return;
    close(c, true);
    // Opened again at a need from kRetryAfter on: by then whoever needs it first is a caller
    // that brings the output up on purpose (the mixer does so on its host's thread), not a
    // thread that may have to run while its library is being unloaded.
    std::lock_guard lock(c.m);
    tried = true;
    tried_at = Clock::now();
}

bool SdlDevice::disconnected(SDL_AudioDeviceID device) { return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED; }

// On a sound server, the server is asked to end the device's stream first (end_own_streams):
// SDL's audio thread would otherwise wait for the server to ask for sound before it sees the
// close, which a living server with a null sink does not do for up to two seconds after a stream
// starts; a server that does not answer that connection has stopped (SDL would wait for it as
// long), and the device is left open. On other drivers, a device whose audio thread has not mixed
// lately is left open.
void SdlDevice::shut_down(Core& c) {
    const bool stuck = state != DeviceState::closed &&
                       (on_sound_server() ? end_own_streams(kProbeLimit) == ServerAnswer::silent
                                          : !answers(*this, kUnloadWait));
    if (stuck) {
        // Its sound server does not answer, and SDL would wait for it to close the device:
        // silenced (SDL calls into this library no more, and it may go) and left open, with
        // SDL's library and its audio subsystem, to the process's end.
        SDL_PauseAudioDevice(id, 1);
        SDL_TLSCleanup();
        return;
    }
    close(c, true);
    if (SDL_WasInit(0) == 0) SDL_Quit();  // SDL's own state (its hints) goes with it
    SDL_TLSCleanup();
    if (library) dlclose(library);  // unloaded with the wave output
    library = nullptr;
}

}  // namespace waveout::internal
