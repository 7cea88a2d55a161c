// The wave output's own thread: it delivers the done callbacks one at a time, in the order the
// buffers finished, never under a lock of the wave output; watches the SDL device while streams
// are open (SDL reports it disconnected, or it mixes nothing for kStallLimit: lost); and closes
// it when nothing has used it for kIdleClose. Started at the first open, ended at the unload. See state.h for the locks.
#include <SDL.h>

#include <algorithm>

#include "state.h"

namespace waveout::internal {

namespace {

void callback_loop() {
    Core& c = core();
    std::unique_lock lock(c.m);
    uint64_t seen_buffers = c.mixed_buffers.load();
    auto progress_at = Clock::now();
    auto watched_at = progress_at;
    bool was_running = false;
    for (;;) {
        // What the thread times: the watch of a device in use, or the idle close of an unused one.
        // A change of it is work too (a stream opened, the last one closed, the device opened).
        auto timing = [&c] {
            if (c.device != &c.sdl || c.sdl.state != DeviceState::running) return 0;
            return c.streams.empty() ? 2 : 1;
        };
        const int timed = timing();
        const bool watch = timed == 1, idle = timed == 2;
        auto work = [&] { return c.quit || !c.done_queue.empty() || timing() != timed; };
        if (watch)
            c.done_ready.wait_until(lock, watched_at + kWatchPeriod, work);
        else if (idle)
            c.done_ready.wait_until(lock, std::min(watched_at + kWatchPeriod, c.sdl.used_at + kIdleClose), work);
        else
            c.done_ready.wait(lock, work);
        const auto now = Clock::now();
        // An open device that nothing has used for kIdleClose: closed (a need meanwhile has moved
        // used_at on, and the wait above is then simply taken again).
        if (idle && timing() == 2 && !c.quit && now - c.sdl.used_at >= kIdleClose) {
            lock.unlock();
            c.sdl.idle_close(c);
            lock.lock();
            continue;
        }
        // An unused device is watched too, for SDL's report of its disconnection (a sound server
        // that ended): closed then, it is opened afresh at the next need.
        if (idle && now - watched_at >= kWatchPeriod) {
            watched_at = now;
            if (timing() == 2) {
                const SDL_AudioDeviceID device = c.sdl.id;
                lock.unlock();
                if (c.sdl.disconnected(device)) c.sdl.lose(c, true);
                lock.lock();
            }
            continue;
        }
        // Watch the running device, however busy this thread is: SDL reports it stopped when it
        // has been disconnected, and a device that mixes nothing for long is as good as gone.
        if (watch && now - watched_at >= kWatchPeriod) {
            watched_at = now;
            const bool running = timing() == 1;
            const uint64_t now_buffers = c.mixed_buffers.load();
            if (!running || !was_running || now_buffers != seen_buffers) {
                seen_buffers = now_buffers;
                progress_at = now;
            }
            was_running = running;
            if (running) {
                const SDL_AudioDeviceID device = c.sdl.id;
                lock.unlock();
                const bool disconnected = c.sdl.disconnected(device);
                const bool lost = disconnected || now - progress_at > kStallLimit;
                if (lost) c.sdl.lose(c, disconnected);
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
    }
    lock.unlock();
    SDL_TLSCleanup();
}

}  // namespace

void ensure_callback_thread(Core& c) {
    if (c.callback_thread.joinable()) return;
    c.callback_thread = std::thread(callback_loop);
    std::lock_guard lock(c.m);
    c.callback_thread_id = c.callback_thread.get_id();
}


void stop_callback_thread(Core& c) {
    if (!c.callback_thread.joinable()) return;
    {
        std::lock_guard lock(c.m);
        c.quit = true;
    }
    c.done_ready.notify_all();
    c.callback_thread.join();
}

}  // namespace waveout::internal
