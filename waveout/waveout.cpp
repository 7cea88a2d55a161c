// The wave output's functions (waveout.h), its figures, and its unload. The device behind the
// streams is reached through Core::device; the streams' queues are streams.cpp's. See state.h
// for the threads and the locks.
#include <SDL.h>

#include <algorithm>
#include <new>

#include "state.h"

namespace waveout::internal {

namespace {

// The wave output's state: made at the first call of any function (again at a later one when
// there was no memory for it), taken down by ShutDown when the wave output is unloaded.
std::atomic<Core*> g_core{nullptr};
std::mutex g_core_making;

}  // namespace

Core* made_core() {
    if (Core* c = g_core.load(std::memory_order_acquire)) return c;
    std::lock_guard lock(g_core_making);
    Core* c = g_core.load(std::memory_order_relaxed);
    if (!c) {
        c = new (std::nothrow) Core;
        g_core.store(c, std::memory_order_release);
    }
    return c;
}
Core& core() { return *g_core.load(std::memory_order_acquire); }

namespace {

// At the unload of the wave output (after every library that uses it): threads stopped, device
// closed, SDL shut down, and everything the wave output made freed, so that a host that loads and
// unloads it (through the mixer) again and again loses nothing. A device whose sound server does
// not answer is left open to the process's end instead (SdlDevice::shut_down), so that neither
// an unload nor the process's exit waits for the server.
__attribute__((destructor)) void ShutDown() {
    Core* cp = g_core.load(std::memory_order_acquire);
    if (!cp) return;
    Core& c = *cp;
    // The callback thread ends first, and not under lifecycle: it may be waiting for lifecycle
    // itself, to close a device that is unused or lost.
    stop_callback_thread(c);
    {
        std::lock_guard life(c.lifecycle);
        c.virtual_device.stop_pump(c);
        c.sdl.shut_down(c);
        for (WaveOutStream* s : c.streams) free_stream(s);  // left open by their users
        c.streams.clear();
    }
    SDL_TLSCleanup();
    delete cp;
    g_core.store(nullptr, std::memory_order_release);
}

}  // namespace

}  // namespace waveout::internal

using namespace waveout::internal;

extern "C" {

uint32_t waveOutGetNumDevs(void) {
    Core* cp = made_core();
    if (!cp) return 0;
    Core& c = *cp;
    Device* device;
    {
        std::lock_guard lock(c.m);
        device = c.device;
    }
    try {
        return device->count(c);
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
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    std::lock_guard life(c.lifecycle);
    try {
        if (c.device->need(c) == 0) return MMSYSERR_BADDEVICEID;
        if (!waveout::convertible(*format)) return WAVERR_BADFORMAT;

        auto s = std::make_unique<WaveOutStream>();
        s->format = *format;
        s->callback = flags == CALLBACK_FUNCTION ? reinterpret_cast<WaveOutProc>(callback) : nullptr;
        s->instance = instance;
        Joining join;  // a new group, for the first stream of its rate, and the stream's history
        if (c.device->rate(c)) {  // a converting device
            s->decoder = std::make_unique<waveout::PcmDecoder>();
            if (!s->decoder->open(*format)) return WAVERR_BADFORMAT;
            if (!prepare_join(c, s.get(), join)) return MMSYSERR_NOMEM;
        }
        ensure_callback_thread(c);
        std::unique_ptr<RateGroup> retired;  // one that has retired: deleted once m is released
        std::unique_lock lock(c.m);
        // Room first, so that nothing below can fail with the stream half registered.
        c.streams.reserve(c.streams.size() + 1);
        c.device->reserve_locked(c, nullptr, nullptr);
        if (s->decoder) {
            while (!join_locked(c, s.get(), join)) {  // its rate's group retired meanwhile
                lock.unlock();
                if (!prepare_join(c, s.get(), join)) return MMSYSERR_NOMEM;
                lock.lock();
            }
        }
        retired = take_retired_locked(c);
        c.device->opened_locked(c, s.get());
        c.streams.push_back(s.get());
        c.done_ready.notify_one();  // the callback thread watches the device while streams are open
        c.streams_opened.fetch_add(1, std::memory_order_relaxed);
        *out = s.release();
        return MMSYSERR_NOERROR;
    } catch (...) {  // out of memory (or threads): nothing was registered
        return MMSYSERR_NOMEM;
    }
}

namespace {

// A prepare or write on a handle that names no open stream: told to the device.
MMRESULT refuse_write_locked(Core& c) {
    c.device->refused_locked(c);
    return MMSYSERR_INVALHANDLE;
}

}  // namespace

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size) {
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return refuse_write_locked(c);
    if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength))
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, uint32_t size) {
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    Chunks chunk;
    Entries entry;  // the buffer's entry, made before anything changes: the write cannot fail after
    uint32_t flags = 0;  // the header's, as the write found them
    {
        std::lock_guard lock(c.m);
        if (!valid_locked(c, hwo)) return refuse_write_locked(c);
        if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
        if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        try {
            entry.push_back({hwo, header});
            if (hwo->decoder && !hwo->lost) chunk = take_chunk_locked(hwo);
            c.device->reserve_locked(c, hwo, header);
        } catch (...) {
            return MMSYSERR_NOMEM;
        }
        flags = header->dwFlags;
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        c.device->written_locked(c, hwo, header, hwo->lost);
        if (hwo->lost) {  // nothing will play it: it is done at once
            finish_locked(c, hwo, entry, entry.begin());
            release_locked(c, hwo);
            return MMSYSERR_NOERROR;
        }
        if (!hwo->decoder) {  // the device takes it as it is
            hwo->queue.splice(hwo->queue.end(), entry);
            return MMSYSERR_NOERROR;
        }
        ++hwo->busy;  // a close waits for this
    }
    // Decoded here, on the writer's thread, off the lock the audio thread takes.
    std::unique_lock decode(hwo->decode_lock);
    try {
        hwo->decoder->reserve(header->dwBufferLength, chunk.front());
    } catch (...) {  // as it was: the buffer is not queued
        decode.unlock();
        std::lock_guard lock(c.m);
        header->dwFlags = flags;
        if (hwo->spare.size() < kSpareChunks) hwo->spare.splice(hwo->spare.end(), chunk);
        --hwo->busy;
        c.delivered.notify_all();
        return MMSYSERR_NOMEM;
    }
    hwo->decoder->put(reinterpret_cast<const unsigned char*>(header->lpData), header->dwBufferLength, chunk.front());
    std::lock_guard lock(c.m);  // with the decoder still held: writes queue in the order they decode
    if (hwo->lost) {
        finish_locked(c, hwo, entry, entry.begin());
        release_locked(c, hwo);
    } else {
        add_chunk_locked(c, hwo, std::move(chunk), entry);
        finish_heard_locked(c, hwo);  // a buffer that adds no whole frame
    }
    decode.unlock();  // before `busy` drops: from then on a close may free the stream
    --hwo->busy;
    c.delivered.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size) {
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    hwo->paused = true;
    c.device->paused_locked(c, hwo);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    std::lock_guard lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    hwo->paused = false;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    // A fresh resampler for its group, made here when the group's resampler may hold frames of
    // it; once used, the old one, deleted after m is released.
    std::unique_ptr<waveout::Resampler> fresh;
    ResamplerSpec spec;
    std::unique_lock<std::mutex> decode;
    {
        std::lock_guard lock(c.m);
        if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
        ++hwo->busy;
        needs_fresh_locked(c, hwo, spec);
    }
    bool made = false;
    try {
        made = make_fresh(spec, fresh);
    } catch (...) {
    }
    if (!made) {  // as it was
        std::lock_guard lock(c.m);
        --hwo->busy;
        c.delivered.notify_all();
        return MMSYSERR_NOMEM;
    }
    if (hwo->decoder) {
        decode = std::unique_lock(hwo->decode_lock);  // a write decoding meanwhile ends first
        hwo->decoder->clear();
    }
    std::unique_lock lock(c.m);
    --hwo->busy;
    // Its frames not yet in its group's sum are dropped, and so are those in it that have not
    // sounded (rate_groups.cpp).
    finish_all_locked(c, hwo);
    while (!dropped_locked(c, hwo, fresh)) {  // frames of it were summed meanwhile
        needs_fresh_locked(c, hwo, spec);
        ++hwo->busy;
        lock.unlock();
        try {
            made = make_fresh(spec, fresh);
        } catch (...) {
            made = false;
        }
        lock.lock();
        --hwo->busy;
        if (!made) break;  // out of memory: what it gave the resampler rings out
    }
    c.device->reset_locked(c, hwo);
    if (decode) decode.unlock();
    wait_delivered_locked(c, lock, hwo);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    Core* cp = made_core();
    if (!cp) return MMSYSERR_NOMEM;
    Core& c = *cp;
    std::unique_ptr<RateGroup> retired;  // one that has retired: deleted once m is released
    std::unique_lock lock(c.m);
    if (!valid_locked(c, hwo)) return MMSYSERR_INVALHANDLE;
    if (!hwo->queue.empty()) return WAVERR_STILLPLAYING;
    if (on_callback_thread(c)) {
        // From a done callback: callbacks still to come cannot run before this returns.
        release_locked(c, hwo, true);
        if (hwo->pending_callbacks > 0) return WAVERR_STILLPLAYING;
    }
    std::erase(c.streams, hwo);  // from here on the audio and callback threads no longer see it
    leave_locked(c, hwo);
    retired = take_retired_locked(c);
    if (c.streams.empty()) {  // the idle close is timed from the last close
        c.sdl.used_at = Clock::now();
        c.done_ready.notify_one();
    }
    c.device->closed_locked(c, hwo);
    wait_delivered_locked(c, lock, hwo);
    if (hwo->in_callback)
        hwo->closed_in_callback = true;  // the callback running on this thread is its own
    else
        free_stream(hwo);
    return MMSYSERR_NOERROR;
}

}  // extern "C"

namespace waveout {

MixStatistics mix_statistics() {
    MixStatistics s;
    Core* cp = made_core();
    if (!cp) return s;
    Core& c = *cp;
    s.callbacks = c.mixed_buffers.load();
    s.frames = c.mixed_frames.load();
    s.mix_nanoseconds = c.mix_ns.load();
    s.streams_in_last_buffer = c.streams_in_last_buffer.load();
    s.device_losses = c.losses.load();
    s.opened_streams = c.streams_opened.load();
    {
        std::lock_guard lock(c.m);
        s.open_streams = uint32_t(c.streams.size());
        s.rate_groups = uint32_t(c.groups.size());
    }
    s.device_openings = c.device_openings.load();
    s.idle_closes = c.idle_closes.load();
    std::lock_guard lock(c.m);
    s.device_open = c.sdl.state != DeviceState::closed;
    if (s.device_open) {
        s.device_rate = uint32_t(c.sdl.have.freq);
        s.device_channels = c.sdl.have.channels;
        s.device_buffer_frames = c.sdl.have.samples;
    }
    return s;
}

}  // namespace waveout
