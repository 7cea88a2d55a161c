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
//  - waveOutReset hands every queued buffer back (with its callback) before it returns;
//  - waveOutClose: no callback of the stream runs after it returns;
//  - nothing is printed to the terminal, also when there is no sound card or sound server.
// A callback may do anything short of calling the waveOut* functions of its own stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
// server). The first call starts the audio subsystem; it may take a moment.
KEYRAIN_WAVEOUT_API uint32_t waveOutGetNumDevs(void);
// device: WAVE_MAPPER or 0; flags: CALLBACK_FUNCTION (callback = a WaveOutProc) or CALLBACK_NULL.
KEYRAIN_WAVEOUT_API MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t device, const WAVEFORMATEX* format,
                                         uintptr_t callback, uintptr_t instance, uint32_t flags);
KEYRAIN_WAVEOUT_API MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size);
KEYRAIN_WAVEOUT_API MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* header, uint32_t size);
KEYRAIN_WAVEOUT_API MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* header, uint32_t size);
KEYRAIN_WAVEOUT_API MMRESULT waveOutPause(HWAVEOUT hwo);    // silences this stream at once
KEYRAIN_WAVEOUT_API MMRESULT waveOutRestart(HWAVEOUT hwo);  // lets a paused stream sound again
KEYRAIN_WAVEOUT_API MMRESULT waveOutReset(HWAVEOUT hwo);
KEYRAIN_WAVEOUT_API MMRESULT waveOutClose(HWAVEOUT hwo);  // WAVERR_STILLPLAYING while buffers are queued

}  // extern "C"

namespace waveout {

// A whole sound decoded from a WAV file image: 8-bit unsigned or 16-bit signed PCM.
struct PcmSound {
    WAVEFORMATEX format{};
    std::vector<unsigned char> samples;
};

// Decodes any WAV form the audio library reads (PCM of any width, float, ADPCM ...) into PCM
// that a stream can play. False when the image is no playable WAV.
KEYRAIN_WAVEOUT_API bool LoadWavImage(const void* image, size_t size, PcmSound& sound);
// The same under a plain symbol name, for a program that loads the wave output with dlopen.
extern "C" KEYRAIN_WAVEOUT_API bool waveoutLoadWavImage(const void* image, size_t size, PcmSound* sound);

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
};
KEYRAIN_WAVEOUT_API MixStatistics mix_statistics();

}  // namespace waveout
