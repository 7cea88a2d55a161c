// The virtual device of the tests (waveout_virtual.h): a device like the SDL one behind the same
// streams, selected and unselected by the tests. Its buffers sound whole, as they were written,
// on the test's command or one a stream about every millisecond (its pump thread), and every
// stream's doings are recorded. See state.h for the locks.
#include <algorithm>

#include "state.h"

namespace waveout::internal {

uint32_t VirtualDevice::count(Core& c) {
    std::lock_guard lock(c.m);
    return devices;
}

void VirtualDevice::reserve_locked(Core&, const WaveOutStream* s, const WAVEHDR* h) {
    if (!s) {
        logs.reserve(logs.size() + 1);
        return;
    }
    if (s->lost) return;
    auto& log = logs[s->log_index];
    log.writes.reserve(log.writes.size() + 1);
    if (keep_bytes) log.written.reserve(log.written.size() + h->dwBufferLength);
}

void VirtualDevice::opened_locked(Core&, WaveOutStream* s) {
    s->log_index = logs.size();
    logs.emplace_back();
    logs.back().format = s->format;
}

void VirtualDevice::written_locked(Core&, WaveOutStream* s, const WAVEHDR* h, bool lost) {
    auto& log = logs[s->log_index];
    ++log.queued;
    if (lost) return;
    log.writes.push_back(h->dwBufferLength);
    if (keep_bytes) log.written.insert(log.written.end(), h->lpData, h->lpData + h->dwBufferLength);
    log.most_queued = std::max(log.most_queued, log.queued);
}

void VirtualDevice::done_locked(Core&, WaveOutStream* s) { --logs[s->log_index].queued; }
void VirtualDevice::paused_locked(Core&, WaveOutStream* s) { ++logs[s->log_index].pauses; }
void VirtualDevice::reset_locked(Core&, WaveOutStream* s) { ++logs[s->log_index].resets; }
void VirtualDevice::closed_locked(Core&, WaveOutStream* s) { logs[s->log_index].open = false; }

void VirtualDevice::play_front_locked(Core& c, WaveOutStream* s) {
    const WAVEHDR* h = s->queue.front().header;
    if (keep_bytes) {
        auto& played = logs[s->log_index].played;
        played.insert(played.end(), h->lpData, h->lpData + h->dwBufferLength);
    }
    finish_locked(c, s, s->queue, s->queue.begin());
    release_locked(c, s);
}

void VirtualDevice::stop_pump(Core& c) {
    if (!pump.joinable()) return;
    {
        std::lock_guard lock(c.m);
        pump_quit = true;
    }
    pump_wake.notify_all();
    pump.join();
    pump_quit = false;
}

namespace {

void pump_loop() {
    Core& c = core();
    VirtualDevice& d = c.virtual_device;
    std::unique_lock lock(c.m);
    while (!d.pump_quit) {
        d.pump_wake.wait_for(lock, std::chrono::milliseconds(1), [&d] { return d.pump_quit; });
        for (WaveOutStream* s : c.streams)
            if (!s->paused && !s->lost && !s->queue.empty()) d.play_front_locked(c, s);
    }
}

}  // namespace

}  // namespace waveout::internal

namespace waveout::virtual_device {

using namespace waveout::internal;

namespace {

// The device can change hands only while no stream is open. Under `lifecycle` (held by the
// caller): false when a stream is open; otherwise the pump has stopped and the records are
// cleared, and `change` runs under `m` before the callback thread is woken to see it.
template <class Change>
bool change_device(Core& c, Change change) {
    VirtualDevice& d = c.virtual_device;
    {
        std::lock_guard lock(c.m);
        if (!c.streams.empty()) return false;
    }
    d.stop_pump(c);
    std::lock_guard lock(c.m);
    d.logs.clear();
    d.refused_writes = 0;
    change();
    c.done_ready.notify_one();  // the callback thread times the device now in use
    return true;
}

}  // namespace

bool select(uint32_t devices, Pace pace, bool keep_bytes) {
    Core* cp = made_core();
    if (!cp) return false;
    Core& c = *cp;
    VirtualDevice& d = c.virtual_device;
    std::lock_guard life(c.lifecycle);
    const bool changed = change_device(c, [&] {
        c.device = &d;
        d.devices = devices;
        d.keep_bytes = keep_bytes;
    });
    if (changed && pace == Pace::fast) d.pump = std::thread(pump_loop);
    return changed;
}

bool unselect() {
    Core* cp = made_core();
    if (!cp) return false;
    Core& c = *cp;
    std::lock_guard life(c.lifecycle);
    return change_device(c, [&] {
        c.device = &c.sdl;
        c.sdl.used_at = Clock::now();  // an SDL device left open meanwhile is timed afresh
    });
}

std::vector<StreamLog> streams() {
    Core* cp = made_core();
    if (!cp) return {};
    Core& c = *cp;
    std::lock_guard lock(c.m);
    return c.virtual_device.logs;
}

uint32_t refused_writes() {
    Core* cp = made_core();
    if (!cp) return 0;
    Core& c = *cp;
    std::lock_guard lock(c.m);
    return c.virtual_device.refused_writes;
}

void lose() {
    Core* cp = made_core();
    if (!cp) return;
    Core& c = *cp;
    std::lock_guard life(c.lifecycle);
    std::lock_guard lock(c.m);
    if (c.device != &c.virtual_device) return;
    for (WaveOutStream* s : c.streams) {
        s->lost = true;
        finish_all_locked(c, s);
    }
}

uint32_t play(size_t index, uint32_t buffers) {
    Core* cp = made_core();
    if (!cp) return 0;
    Core& c = *cp;
    VirtualDevice& d = c.virtual_device;
    std::lock_guard lock(c.m);
    if (c.device != &d || index >= d.logs.size()) return 0;
    auto it = std::find_if(c.streams.begin(), c.streams.end(),
                           [index](WaveOutStream* s) { return s->log_index == index; });
    if (it == c.streams.end()) return 0;
    uint32_t n = 0;
    while (n < buffers && !(*it)->paused && !(*it)->queue.empty()) {
        d.play_front_locked(c, *it);
        ++n;
    }
    return n;
}

}  // namespace waveout::virtual_device
