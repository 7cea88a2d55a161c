// The wave output of Keyrain: a small stand-in for a system wave-output service, built on SDL2
// audio. Streams are opened in a PCM format; buffers described by a WAVEHDR are prepared, written
// and handed back one by one through a done callback. Every open stream is converted to the one
// output device of the process and mixed there with the others.
//
// Promises:
//  - the buffers of one stream sound one after another, in the order written, without a gap;
//  - a buffer is handed back once its last sample has been mixed into the device's output (or
//    at once when the device has gone);
//  - done callbacks (WOM_DONE, the WAVEHDR* in param1) run on a thread of the wave output's own,
//    never under a lock of the wave output, one at a time, in the order the buffers finished;
//  - waveOutReset hands every queued buffer back (with its callback) before it returns; called
//    from a done callback, it hands them back (WHDR_DONE) before it returns and their callbacks
//    follow the running one, in their order among every stream's;
//  - waveOutClose: no callback of the stream runs after it returns; called from a done callback
//    while callbacks of the stream are still to come, it gives WAVERR_STILLPLAYING;
//  - nothing is printed to the terminal, also when there is no sound card or sound server.
// A callback may call any waveOut* function, for its own stream too (a voice closes its stream
// from the callback of its last buffer).
//
// Each function below says when it may be called ("thread safety") and what it does when called
// from a done callback ("callback safety"). No function throws; one that cannot get the memory it
// needs gives MMSYSERR_NOMEM (waveOutGetNumDevs: 0) and leaves its stream as it was. No function
// waits for the sound server: a server that stops answering leaves its device open, silent, and
// never holds up a caller, an unload or the process's exit.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KEYRAIN_WAVEOUT_BUILD)
#define KEYRAIN_WAVEOUT_API __attribute__((visibility("default")))
#else
#define KEYRAIN_WAVEOUT_API
#endif

extern "C" {

using MMRESULT = uint32_t;
using HWAVEOUT = struct WaveOutStream*;

// The PCM format of a stream (8-bit unsigned or 16-bit signed samples, mono or stereo). 18 bytes
// with byte alignment, as the system's own: the fields at 0, 2, 4, 8, 12, 14 and 16.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;       // WAVE_FORMAT_PCM
    uint16_t nChannels;        // 1 or 2
    uint32_t nSamplesPerSec;   // 1000 to 768000
    uint32_t nAvgBytesPerSec;  // not looked at
    uint16_t nBlockAlign;      // nChannels * wBitsPerSample / 8
    uint16_t wBitsPerSample;   // 8 or 16
    uint16_t cbSize;           // 0
};
#pragma pack(pop)

// One buffer of samples. The caller owns it and its data; between waveOutWrite and the buffer's
// done callback the wave output reads lpData and changes dwFlags.
struct WAVEHDR {
    char* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;  // WHDR_*
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

// hwo, message, the instance value given at open, param1 (WOM_DONE: the WAVEHDR*), param2
using WaveOutProc = void (*)(HWAVEOUT, uint32_t, uintptr_t, uintptr_t, uintptr_t);

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;  // any device able to play the format
inline constexpr uint32_t CALLBACK_NULL = 0x00000000u;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x00030000u;
inline constexpr uint32_t WOM_DONE = 957;
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

// The number of output devices: 1 when an output can be opened, 0 when none can (no card, no
// server). Opens the device when it is not open; the first call starts the audio subsystem and
// loads the sound system's libraries, which may take a moment.
// Thread safety: any thread, but not one that holds the dynamic loader's lock (a library's
// constructor or destructor). Callback safety: may be called from a done callback.
KEYRAIN_WAVEOUT_API uint32_t waveOutGetNumDevs(void);
// Opens a stream. device: WAVE_MAPPER or 0; flags: CALLBACK_FUNCTION (callback = a WaveOutProc)
// or CALLBACK_NULL. MMSYSERR_BADDEVICEID when there is no device, WAVERR_BADFORMAT for a format
// that cannot be played.
// Thread safety: as waveOutGetNumDevs. Callback safety: may be called from a done callback.
KEYRAIN_WAVEOUT_API MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format,
                                         uintptr_t callback, uintptr_t instance, uint32_t flags);
// Readies a buffer for writing (sets WHDR_PREPARED); WAVERR_STILLPLAYING while it is queued.
// Thread safety: any thread; the stream's calls may come from several threads, one at a time per
// buffer. Callback safety: may be called from a done callback.
KEYRAIN_WAVEOUT_API MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size);
// Queues a prepared buffer behind the stream's others; it is decoded here, on the caller's
// thread. On a device that has gone it is handed back at once.
// Thread safety: any thread; writes to one stream from several threads at once sound in the order
// they take the stream's lock. Callback safety: may be called from a done callback (a writer that
// refills its stream from there).
KEYRAIN_WAVEOUT_API MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, uint32_t size);
// Undoes the preparation of a buffer that has come back; WAVERR_STILLPLAYING while it is queued.
// Thread safety: any thread. Callback safety: may be called from a done callback.
KEYRAIN_WAVEOUT_API MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size);
// Silences this stream: its queued frames wait; what its rate's resampler already holds of it
// (up to some tens of milliseconds at low rates) still sounds.
// Thread safety: any thread. Callback safety: may be called from a done callback.
KEYRAIN_WAVEOUT_API MMRESULT waveOutPause(HWAVEOUT hwo);
// Lets a paused stream sound again.
// Thread safety: any thread. Callback safety: may be called from a done callback.
KEYRAIN_WAVEOUT_API MMRESULT waveOutRestart(HWAVEOUT hwo);
// Hands every queued buffer back, each with its callback, before it returns (see the promises
// above for a call from a done callback); nothing of the stream sounds from the next device
// buffer on, and the stream then sounds the next buffer written. MMSYSERR_NOMEM (the stream as it
// was) when the memory to drop what it has already given the device's mix cannot be had.
// Thread safety: any thread; it waits for the stream's callbacks, so a thread a callback waits
// for must not call it. Callback safety: may be called from a done callback; the callbacks then
// follow the running one.
KEYRAIN_WAVEOUT_API MMRESULT waveOutReset(HWAVEOUT hwo);
// Closes the stream: WAVERR_STILLPLAYING while buffers are queued; no callback of the stream runs
// after it returns, and the handle is invalid from then on.
// Thread safety: any thread, not while another thread uses the same handle; it waits for the
// stream's callbacks, as waveOutReset. Callback safety: may be called from a done callback, also
// its own stream's (the stream is freed once that callback returns); WAVERR_STILLPLAYING while
// callbacks of the stream are still to come.
KEYRAIN_WAVEOUT_API MMRESULT waveOutClose(HWAVEOUT hwo);

}  // extern "C"

namespace waveout {

// Figures of the device's mixing, for the benchmarks.
struct MixStatistics {
    uint64_t callbacks = 0;      // device buffers mixed
    uint64_t frames = 0;         // device frames mixed
    uint64_t mix_nanoseconds = 0;  // time spent inside the mixing (thread CPU time)
    uint32_t device_rate = 0;
    uint32_t device_channels = 0;
    uint32_t device_buffer_frames = 0;
    uint32_t open_streams = 0;
    uint64_t opened_streams = 0;  // streams opened so far
    uint32_t streams_in_last_buffer = 0;  // streams that sounded in the latest device buffer
    uint64_t device_losses = 0;  // times the device went away while streams were open
    bool device_open = false;     // the SDL device is open (its audio thread runs)
    uint64_t device_openings = 0;  // times the SDL device has been opened
    uint64_t idle_closes = 0;     // times it has been closed for want of use
    uint32_t rate_groups = 0;     // source rates mixed as one (kept while a stream of theirs is open)
};
// Thread safety: any thread. Callback safety: may be called from a done callback.
KEYRAIN_WAVEOUT_API MixStatistics mix_statistics();

}  // namespace waveout
