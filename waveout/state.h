// The state the parts of the wave output share, and the lock that guards each field.
//
// The parts (each a file):
//  - waveout.cpp: the eight waveOut* functions, the figures, and the unload (ShutDown);
//  - streams.cpp: the streams with their queues: finish, release, wait for delivery;
//  - rate_groups.cpp: the mix pull: the decoded frames of every unpaused stream summed, one sum
//    per source rate, each sum resampled once to the device's rate, and the groups added up;
//  - callback_thread.cpp: the wave output's own thread: done callbacks, the device watch and the
//    idle close;
//  - sdl_device.cpp: the SDL output device: open, retry, loss, the mix callback and its limit,
//    the hush of the system sound libraries, SDL's hints;
//  - virtual_device.cpp: the virtual device of the tests, a device like the other;
//  - converter.cpp: a stream's PCM to float frames; a source rate's resampler, made and primed on
//    the thread that opens or resets a stream.
//  - server_probe.cpp: a connection of the wave output's own to the sound server, given up after a
//    time limit: whether it answers, and the end of the output's own stream at the unload.
//
// Threads: the writers (any thread calling waveOut*), SDL's audio thread (the mix callback), the
// callback thread, the virtual device's pump, and the thread that unloads the library.
//
// Locks, outermost first; a thread holding one may take only those below it:
//  1. the dynamic loader's lock: held by the thread that unloads the wave output while ShutDown
//     runs, and taken by dlopen/dlclose. ShutDown joins the callback thread before it takes
//     `lifecycle`, and the callback thread never loads nor unloads a library, so neither waits
//     for the other. `lifecycle` is held across SDL_InitSubSystem and dlopen (SDL loads the sound
//     system's libraries) only on a writer's thread, never while the library is being unloaded.
//  2. Core::lifecycle: starting, opening, losing, closing and stopping the device; selecting the
//     device; making a rate group (its resampler made and primed off m). The audio thread never
//     takes it, nor does waveOutGetNumDevs once the audio subsystem is up (it answers under m:
//     SdlDevice::count), so that no caller of it waits for an open or a close, whose SDL calls may
//     wait for the sound server.
//  3. WaveOutStream::decode_lock: the use of a stream's decoder (a write decoding, a reset
//     clearing).
//  4. SDL's device lock (SDL_PauseAudioDevice, and SDL around the mix callback).
//  5. Core::m: every stream's queue and decoded frames, the rate groups (added, retired and
//     taken out under it alone) and each stream's history, the done queue, the device state's
//     mirror, the virtual device's record. The audio thread takes it while it sums and resamples
//     the sums (rate_groups.cpp); a reset takes it while it feeds a group's fresh resampler again
//     from the other streams' history (a few thousand frames). Nothing is decoded, no callback
//     runs, no SDL function is called, and no resampler is made or deleted under it.
// Fields written under both `lifecycle` and `m` (Core::device, SdlDevice::state, have, id,
// audio_up, tried, tried_at) may be read under either: the callback thread and the audio thread
// read them under `m`.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "converter.h"
#include "waveout.h"
#include "waveout_virtual.h"

namespace waveout::internal {

struct Core;

// A written buffer, from its write to its done callback. Its node is made by the write and moves
// from the stream's queue to its held list to the done queue by splicing, so that handing a
// buffer back (on the audio thread too) allocates nothing; the callback thread frees it.
struct Entry {
    WaveOutStream* stream;
    WAVEHDR* header;
    // Converting device: the stream's frame just after the buffer's last one (counted over the
    // stream's life), and once that frame has gone into its rate group's sum, the device frame
    // at which it sounds (kUnheard until then).
    uint64_t end = 0;
    uint64_t heard = UINT64_MAX;
};
constexpr uint64_t kUnheard = UINT64_MAX;
using Entries = std::list<Entry>;
// Decoded frames, one vector a write; a list, so that its nodes are reused too.
using Chunks = std::list<std::vector<float>>;

using Clock = std::chrono::steady_clock;

// A stream's done callbacks are held while it has at least this many device frames (250 ms at
// 48 kHz) of decoded frames left to sound (release_locked).
constexpr uint64_t kRefillBelow = 12000;
// Summed chunks a stream keeps for its next writes: a little more than a mixer voice's ring.
constexpr size_t kSpareChunks = 24;
// The device counts as lost when SDL reports it disconnected, or when it has mixed nothing for
// this long while streams are open (a sound server may take most of a second to start a stream).
constexpr auto kStallLimit = std::chrono::seconds(3);
constexpr auto kWatchPeriod = std::chrono::milliseconds(200);
// An open device with no stream open and no need of it (waveOutGetNumDevs, waveOutOpen) for this
// long is closed, so that SDL's audio thread stops waking (SdlDevice::idle_close).
constexpr auto kIdleClose = std::chrono::seconds(3);

// The device behind the streams: the SDL output device, or the virtual device while a test has
// selected it. Each step of a stream is told to the device, under m; the SDL device does nothing
// at those, the virtual device keeps its record.
class Device {
public:
    // The number of devices, for waveOutGetNumDevs, answered from what is known without opening
    // the device or waiting for anything that opens or closes it: not under lifecycle (it takes
    // lifecycle only to start the audio subsystem at the first need). Marks the device used.
    virtual uint32_t count(Core& c) = 0;
    // The number of devices at the open of a stream, the device opened for it: 0 when there is
    // none, or none can be opened now. Under lifecycle.
    virtual uint32_t need(Core& c) = 0;
    // The rate a stream opened now is converted to, and mixed at by the device's audio thread; 0
    // for a device that takes the written buffers as they are. Under lifecycle.
    virtual uint32_t rate(Core& c) = 0;
    // Makes room for what opened_locked and written_locked record (may throw std::bad_alloc;
    // records nothing).
    virtual void reserve_locked(Core&, const WaveOutStream*, const WAVEHDR*) {}
    virtual void opened_locked(Core&, WaveOutStream*) {}
    virtual void written_locked(Core&, WaveOutStream*, const WAVEHDR*, bool /*lost*/) {}
    virtual void done_locked(Core&, WaveOutStream*) {}
    virtual void paused_locked(Core&, WaveOutStream*) {}
    virtual void reset_locked(Core&, WaveOutStream*) {}
    virtual void closed_locked(Core&, WaveOutStream*) {}
    virtual void refused_locked(Core&) {}

protected:
    ~Device() = default;
};

// The SDL output device: one per process, opened at the first need, closed when unused or lost.
enum class DeviceState : uint8_t {
    closed,   // none open (never opened, closed for want of use, disconnected, or not openable)
    running,  // open and unpaused: SDL's audio thread calls the mix callback
};

class SdlDevice final : public Device {
public:
    uint32_t count(Core& c) override;
    uint32_t need(Core& c) override;
    uint32_t rate(Core& c) override;
    // The device has gone (on the callback thread, not under m).
    void lose(Core& c, bool disconnected);
    // Closes the device when nothing has needed it for kIdleClose (on the callback thread, not
    // under m).
    void idle_close(Core& c);
    // Whether SDL reports the device disconnected. Not under m.
    bool disconnected(SDL_AudioDeviceID id);
    // At the unload: the device closed and SDL's audio subsystem stopped, or, when its sound
    // server does not answer, the device silenced and left to the process's end. Under lifecycle.
    void shut_down(Core& c);

    DeviceState state = DeviceState::closed;  // written under lifecycle and m
    SDL_AudioDeviceID id = 0;                 // written under lifecycle and m
    SDL_AudioSpec have{};                     // written under lifecycle and m
    uint64_t played = 0;  // under m: device frames the audio thread has given out since the first open
    bool audio_up = false;       // written under lifecycle and m: SDL's audio subsystem is initialised
    bool tried = false;          // written under lifecycle and m: an open has been tried...
    Clock::time_point tried_at;  // ... at this time (a failed one is tried again kRetryAfter on)
    Clock::time_point used_at;   // under m: the last need, or the last stream closed
    std::vector<float> sum;      // the audio thread's own: the sum of a piece of a device buffer
    std::atomic<int64_t> mixed_at{0};  // steady clock, ns: when the audio thread last mixed
    // SDL's library, held from the start of its audio subsystem to the end of the wave output: a
    // device left open at the unload keeps it (and the threads in it) for the process's life.
    void* library = nullptr;  // under lifecycle

private:
    bool open(Core& c);
    void close(Core& c, bool quit);
};

// The tests' device (waveout_virtual.h): buffers sound on command or at a fast pace, as they
// are written, and every stream's doings are recorded. All under m, unless said otherwise.
class VirtualDevice final : public Device {
public:
    uint32_t count(Core& c) override;
    uint32_t need(Core&) override { return devices; }
    uint32_t rate(Core&) override { return 0; }
    void reserve_locked(Core& c, const WaveOutStream* s, const WAVEHDR* h) override;
    void opened_locked(Core& c, WaveOutStream* s) override;
    void written_locked(Core& c, WaveOutStream* s, const WAVEHDR* h, bool lost) override;
    void done_locked(Core&, WaveOutStream* s) override;
    void paused_locked(Core&, WaveOutStream* s) override;
    void reset_locked(Core&, WaveOutStream* s) override;
    void closed_locked(Core&, WaveOutStream* s) override;
    void refused_locked(Core&) override { ++refused_writes; }
    // Sounds the front buffer of a stream.
    void play_front_locked(Core& c, WaveOutStream* s);
    // The pump of the fast pace stopped. Under lifecycle, not under m.
    void stop_pump(Core& c);

    uint32_t devices = 1;
    bool keep_bytes = true;
    std::vector<waveout::virtual_device::StreamLog> logs;
    uint32_t refused_writes = 0;
    std::thread pump;  // under lifecycle
    bool pump_quit = false;
    std::condition_variable pump_wake;
};

// What a sound server answers a connection of the wave output's own (server_probe.cpp).
enum class ServerAnswer : uint8_t {
    answers,  // it lives (or SDL's driver has no server to ask)
    gone,     // there is none: connections are refused
    silent,   // it takes the connection but does not answer within the limit: stopped or hung
};
// Asks the server behind SDL's current driver (before SDL's audio subsystem starts: the driver it
// starts on), giving up after `limit`; waits for nothing else. Not under m.
ServerAnswer probe_sound_server(std::chrono::milliseconds limit);
// Whether SDL's current driver plays through a sound server (PulseAudio, or a server that speaks
// its protocol).
bool on_sound_server();
// Asks the server to end the playback streams of this process's output (SDL's), so that SDL's
// close of its device need not wait for the server to ask for sound: answers once it has (or
// there were none). Within `limit`; waits for nothing else. Not under m.
ServerAnswer end_own_streams(std::chrono::milliseconds limit);
// The name SDL gives the output's stream on the server.
constexpr char kStreamName[] = "Keyrain";
// The probe's limit: a living server answers a connection within a few milliseconds.
constexpr auto kProbeLimit = std::chrono::milliseconds(250);

// The streams of one source rate on a converting device: their frames summed (in the device's
// channels), and the sum resampled once to the device's rate (not at the device's own rate).
// Made, with its resampler made and primed, by the open of a stream of its rate that finds no
// live group of it, on the opener's thread; its state is the audio thread's, under m.
//
// It starts when one of its streams first has frames to sound, and runs from then on while it
// has a stream (fed silence in place of a stream that has none: a writer that is late, a stream
// paused or silent), in step with the device: its n-th output frame is device frame origin + n,
// and the device frame of input frame k since the start is origin + Resampler::output_frame(k).
// A stream reset while its frames are still in the resampler gets the group a fresh resampler
// from the resetting thread, fed again from the other streams' history (rate_groups.cpp). Once it
// has no stream and has rung out the last one's frames it retires for good (a later stream of its
// rate gets a new group), and an open or close of a stream, or the device's close, deletes it.
struct RateGroup {
    uint32_t in_rate = 0;
    unsigned channels = 2;                     // the device's
    std::unique_ptr<Resampler> resampler;      // none at the device's rate; fresh until it starts
    std::vector<float> in;                     // one feed of the sum (resampled groups)
    std::vector<float> out;                    // output not yet mixed: `ready` frames at its front
    size_t ready = 0;
    size_t history = 0;   // input frames of each stream's history (0 at the device's rate)
    uint32_t members = 0;  // its open streams
    bool running = false;
    bool retired = false;  // no stream, rung out: never started again
    uint64_t origin = 0;  // the device frame of its first output since it started
    uint64_t fed = 0;     // input frames fed since it started
    uint64_t voiced = 0;  // input frames fed up to the end of the last one a stream gave
    uint64_t lag = 0;     // output frames by which its input may run ahead of its output
};

struct Core {
    std::mutex lifecycle;
    std::mutex m;
    std::condition_variable delivered;   // a callback has been delivered, or a stream's work ended
    std::condition_variable done_ready;  // work for the callback thread
    Device* device = &sdl;               // the device in use; written under lifecycle and m
    std::vector<WaveOutStream*> streams;  // under m: open, in order of opening
    std::vector<std::unique_ptr<RateGroup>> groups;  // under m

    Entries done_queue;  // under m: handed back, callbacks due, in the order the buffers finished
    std::thread callback_thread;          // under lifecycle
    std::thread::id callback_thread_id;   // under m
    bool quit = false;                    // under m
    SdlDevice sdl;
    VirtualDevice virtual_device;
    // Figures (mix_statistics), counted as they come.
    std::atomic<uint64_t> mixed_buffers{0}, mixed_frames{0}, mix_ns{0}, losses{0}, streams_opened{0},
        device_openings{0}, idle_closes{0};
    std::atomic<uint32_t> streams_in_last_buffer{0};
};

// The state, made at the first call that needs it: null when there is no memory for it.
Core* made_core();
// The state, for the threads that run only while it exists (the audio thread, the callback
// thread, the virtual device's pump).
Core& core();

// streams.cpp, all under m
bool valid_locked(Core& c, HWAVEOUT hwo);
bool on_callback_thread(Core& c);
void finish_locked(Core& c, WaveOutStream* s, Entries& from, Entries::iterator it);
void release_locked(Core& c, WaveOutStream* s, bool force = false);
void finish_heard_locked(Core& c, WaveOutStream* s);
void finish_all_locked(Core& c, WaveOutStream* s);
Chunks take_chunk_locked(WaveOutStream* s);
void add_chunk_locked(Core& c, WaveOutStream* s, Chunks&& chunk, Entries& entry);
void wait_delivered_locked(Core& c, std::unique_lock<std::mutex>& lock, WaveOutStream* s);
void free_stream(WaveOutStream* s);

// rate_groups.cpp
// What a stream's joining its rate's group needs, made off m by prepare_join: a new group when
// its rate has no live one, and the stream's history.
struct Joining {
    std::unique_ptr<RateGroup> made;
    std::vector<float> history;
};
// Makes what a stream of `rate` opened now on the SDL device needs to join its group (looked up
// under m). False when libsoxr cannot make a resampler; may throw std::bad_alloc. Under
// lifecycle, not under m.
bool prepare_join(Core& c, const WaveOutStream* s, Joining& j);
// Joins the stream to its rate's live group, or to the new one prepared (added to Core::groups).
// False when what was prepared does not fit what it finds (prepare_join again, off m). May throw
// std::bad_alloc, having changed nothing. Under lifecycle and m.
bool join_locked(Core& c, WaveOutStream* s, Joining& j);
// The stream leaves its group (closed). Under m.
void leave_locked(Core& c, WaveOutStream* s);
// A retired group taken out of Core::groups (none when there is none): deleted by the caller,
// off m (not on the audio thread). Each open and close of a stream takes one, so that retired
// groups never pile up. Allocates nothing. Under m.
std::unique_ptr<RateGroup> take_retired_locked(Core& c);
// A stream being reset: what it gave its group's resampler and has not sounded yet is dropped
// from the sum by dropped_locked, which may need a fresh resampler, made off m by make_fresh
// to what needs_fresh_locked puts in `spec` (its rates, channels and pieces). Under m.
struct ResamplerSpec {
    uint32_t in_rate = 0, out_rate = 0;  // in_rate 0: none needed
    unsigned channels = 0;
    size_t piece = 0, feed = 0;
};
bool needs_fresh_locked(const Core& c, const WaveOutStream* s, ResamplerSpec& spec);
// False when libsoxr cannot make it; may throw std::bad_alloc. Not under m.
bool make_fresh(const ResamplerSpec& spec, std::unique_ptr<Resampler>& fresh);
// Drops from the sum what the stream (its queue already emptied) gave its group's resampler that
// has not sounded: the group gets `fresh` in its place, fed again from its other streams'
// history, and `fresh` gets the old one (to be deleted off m). False when it needs a fresh one
// and `fresh` is empty. Allocates nothing. Under m.
bool dropped_locked(Core& c, WaveOutStream* s, std::unique_ptr<Resampler>& fresh);
// The mix pull: adds `frames` device frames of every unpaused stream to `sum` (device layout,
// zeroed by the caller), and hands back the buffers that have sounded whole. Gives how many
// streams sounded. Allocates nothing. On the audio thread, under m.
uint32_t mix_streams_locked(Core& c, float* sum, size_t frames);
// Whether a rate group runs (sounds, or rings out what it sounded). Under m.
bool any_group_running_locked(const Core& c);
// The groups taken away from the streams (the device closes): deleted by the caller, off m.
std::vector<std::unique_ptr<RateGroup>> take_groups_locked(Core& c);

// callback_thread.cpp
void ensure_callback_thread(Core& c);  // under lifecycle
void stop_callback_thread(Core& c);    // at the unload, not under lifecycle

}  // namespace waveout::internal

// One open stream. Fields under Core::m unless said otherwise.
struct WaveOutStream {
    WAVEFORMATEX format{};
    WaveOutProc callback = nullptr;
    uintptr_t instance = 0;
    waveout::internal::Entries queue;  // written, not yet handed back, in order
    bool paused = false;
    bool lost = false;  // its device has gone: every buffer is handed back at once
    uint32_t pending_callbacks = 0;  // done entries of this stream not yet delivered (held or queued)
    waveout::internal::Entries held;  // done, callback held back (converting: while much is still queued)
    bool in_callback = false;         // a callback of this stream is running
    bool closed_in_callback = false;  // closed from its own callback: freed when that returns
    uint32_t busy = 0;  // threads working on the stream outside m (decoding, resetting)
    // On a converting device (the SDL one), in the stream's own frames: decoded so far = summed
    // + unmixed (and a partial frame in the decoder); a buffer is done once the device has
    // played to its entry's `heard` frame.
    std::mutex decode_lock;
    std::unique_ptr<waveout::PcmDecoder> decoder;  // under decode_lock; set at the open
    waveout::internal::RateGroup* group = nullptr;  // set at the open; none once the device closed
    // What it gave its group's sum at the group's last `history` input frames (in the device's
    // channels, a ring by input frame): [max(history_from, history_end - history), history_end),
    // zero where it gave nothing; none before history_from. Audio thread's, under m.
    std::vector<float> history;
    uint64_t history_from = 0, history_end = 0;
    bool has_history = false;
    // A sound begins (written with nothing queued): its first frame goes into its group's sum at
    // the group's input frame `due`, set when the group first takes it (`starting` until then),
    // so that what it has lasts beyond a late writer's lateness.
    bool starting = false;
    uint64_t due = 0;
    waveout::internal::Chunks chunks;  // decoded frames in order; those before `live` have been summed
    waveout::internal::Chunks::iterator live = chunks.end();
    waveout::internal::Chunks spare;  // summed chunks kept for reuse, with their list nodes
    size_t read = 0;        // floats of *live already summed
    uint64_t unmixed = 0;   // floats in the chunks not yet summed
    uint64_t summed = 0;    // frames gone into the group's sum (moved on by a reset)
    bool sounded = false;   // the audio thread's, under m: it gave frames to the buffer being mixed
    // On the virtual device: its number in the record.
    size_t log_index = 0;
};
