// The playback voices and their registry. Every accepted sound becomes a voice with its own copy
// of the samples, its own output stream, a ring of 20 buffers of 8192 bytes and its own thread,
// which keeps the stream fed, then removes the voice from the registry and frees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sync.h"
#include "wav_image.h"
#include "wave_api.h"

namespace mixer {

inline constexpr int32_t kBufferCount = 20;
inline constexpr uint32_t kBufferBytes = 8192;

// One zero-filled block from the process heap: kBufferCount headers, then the data areas they
// point at.
struct BufferRing {
    WAVEHDR* headers;  // the block itself begins with them
};

struct Voice {
    unsigned char* samples;     // the sample copy of ReadWavImage, owned
    HWAVEOUT waveOut;           // none until RunVoice has opened it
    uint32_t sampleBytes;
    PcmFormat format;
    BufferRing ring;            // owned
    int32_t freeBuffers;        // 0..20, under `lock`
    int32_t nextBuffer;         // the voice's thread alone
    uint32_t queuedBytes;       // the voice's thread alone
    sys::Thread* thread;        // joined threads: the registry keeps it; else the voice owns it
    sys::Semaphore* bufferFree;        // 20 of 20 at the start
    sys::ManualResetEvent* stopRequest;
    sys::CriticalSection* lock;  // guards freeBuffers
};

BufferRing AllocBufferRing(uint32_t areaBytes, int32_t count);  // headers null when refused
void FreeBufferRing(BufferRing ring);

// The registry's life: made when the library is loaded, taken down when it is unloaded
// (ShutdownVoices, then the lock, then the registry's storage).
void CreateRegistry();
void DestroyRegistry();

// Takes ownership of `samples` in every case. False only when the voice's parts cannot be made.
bool StartVoice(const PcmFormat& format, uint32_t sampleBytes, unsigned char* samples);
int32_t StopAllVoices();
void ShutdownVoices();

int RunVoice(void* voice);
void OnWaveOutDone(HWAVEOUT hwo, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t p2);
int32_t OpenWaveOut(HWAVEOUT* waveOut, const PcmFormat& format, Voice* voice, WaveOutProc callback);
int32_t CloseWaveOut(HWAVEOUT waveOut);

// For the tests: voices in the registry, and voice threads not yet joined (always 0 where threads
// are not joined).
size_t RegisteredVoices();
size_t UnjoinedThreads();

}  // namespace mixer
