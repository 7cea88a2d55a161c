#include "voices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

namespace mixer {

namespace {

// Guarded by registryLock: the live voices in the order they were started.
sys::CriticalSection* registryLock = nullptr;
std::vector<Voice*>* registry = nullptr;

#if !defined(_WIN32)
// Also guarded by registryLock: the threads of the voices that have not ended yet, and the
// thread of the voice that ended last. The threads outlive their voices, so that the unload can
// wait for a voice whether or not it has already ended and freed itself.
//
// A voice that ends joins the thread of the voice that ended before it, and leaves its own in
// `lastEnded` for the next one (or for the unload) to join: so the threads of ended voices go at
// once, without waiting for another call, and no thread runs library code after the unload has
// joined them all. At most one thread that has ended stays unjoined.
//
// On Windows no thread is joined: each holds the engine (mixer_engine.dll, which holds this
// code) loaded until its end (sync_win32.h), and the voice releases its thread itself.
std::vector<std::unique_ptr<sys::Thread>>* threads = nullptr;
std::unique_ptr<sys::Thread>* lastEnded = nullptr;
#endif

void UnprepareAll(Voice* v) {
    for (int32_t i = 0; i < kBufferCount; ++i) {
        WAVEHDR* h = &v->ring.headers[i];
        if (h->dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(v->waveOut, h, sizeof(WAVEHDR));
    }
}

void FreeVoice(Voice* v) {
    std::free(v->samples);
    FreeBufferRing(v->ring);
#if defined(_WIN32)
    delete v->thread;  // closes the handle: on the voice's own thread at its end
#endif
    v->thread = nullptr;
    delete v->bufferFree;
    delete v->stopRequest;
    delete v->lock;
    delete v;
}

}  // namespace

BufferRing AllocBufferRing(uint32_t areaBytes, int32_t count) {
    const size_t total = size_t(count) * (size_t(areaBytes) + sizeof(WAVEHDR));
    auto* block = static_cast<unsigned char*>(sys::AllocZeroed(total));
    if (!block) return {nullptr};
    auto* headers = reinterpret_cast<WAVEHDR*>(block);
    unsigned char* data = block + size_t(count) * sizeof(WAVEHDR);
    for (int32_t i = 0; i < count; ++i) {
        headers[i].lpData = reinterpret_cast<char*>(data + size_t(i) * areaBytes);
        headers[i].dwBufferLength = areaBytes;
    }
    return {headers};
}

void FreeBufferRing(BufferRing ring) { sys::FreeZeroed(ring.headers); }

void CreateRegistry() {
    registryLock = new sys::CriticalSection;
    registry = new std::vector<Voice*>;
#if !defined(_WIN32)
    threads = new std::vector<std::unique_ptr<sys::Thread>>;
    lastEnded = new std::unique_ptr<sys::Thread>;
#endif
}

void DestroyRegistry() {
    ShutdownVoices();
    delete registryLock;
    registryLock = nullptr;
#if !defined(_WIN32)
    delete lastEnded;
    lastEnded = nullptr;
    delete threads;
    threads = nullptr;
#endif
    delete registry;
    registry = nullptr;
}

bool StartVoice(const PcmFormat& format, uint32_t sampleBytes, unsigned char* samples) {
    // The output is brought up here, on the caller's thread, and not by the voice's first
    // waveOutGetNumDevs: starting SDL audio loads the sound system's libraries, which takes the
    // dynamic loader's lock, and an unload of this library holds that lock while it waits for
    // the voice threads to end. A voice thread that needed it would never end. The caller is not
    // unloading the library while it calls it, so here no unload can be waiting. Later calls
    // answer from what the output knows and never open the device here: one closed for want of
    // use is opened again by the voice's waveOutOpen. On Windows the first call loads the
    // system's audio driver, here too.
    waveOutGetNumDevs();
    auto* v = new (std::nothrow) Voice{};
    if (!v) {
        std::free(samples);
        return false;
    }
    v->samples = samples;
    v->sampleBytes = sampleBytes;
    v->format = format;
    v->waveOut = nullptr;
    v->queuedBytes = 0;
    v->ring = AllocBufferRing(kBufferBytes, kBufferCount);
    v->nextBuffer = 0;
    v->freeBuffers = kBufferCount;
    std::unique_ptr<sys::Thread> thread;
    bool registered = false;
    // Everything that can fail is made here, before the voice is registered, and nothing throws
    // past this function: a part that cannot be made (memory, a thread) refuses the sound.
    try {
        v->stopRequest = new sys::ManualResetEvent;
        v->bufferFree = new sys::Semaphore(kBufferCount, kBufferCount);
        v->lock = new sys::CriticalSection;
        if (v->ring.headers) {
            thread = std::make_unique<sys::Thread>(RunVoice, v);
            v->thread = thread.get();
            std::lock_guard lock(*registryLock);
            registry->reserve(registry->size() + 1);
#if defined(_WIN32)
            registry->push_back(v);  // cannot throw now; the voice owns its thread
            thread.release();
#else
            threads->reserve(threads->size() + 1);
            registry->push_back(v);  // neither can throw now
            threads->push_back(std::move(thread));
#endif
            registered = true;
        }
    } catch (...) {
    }
    if (!registered) {  // nothing is kept; a thread made but never resumed never runs its body
        thread.reset();
        v->thread = nullptr;
        FreeVoice(v);
        return false;
    }
    // Not yet resumed, so the voice is whole; once resumed it may end and be freed at any time.
    v->thread->Resume();
    return true;
}

int32_t StopAllVoices() {
    std::lock_guard lock(*registryLock);
    for (Voice* v : *registry) v->stopRequest->Set();
    return 1;
}

#if defined(_WIN32)
// Runs in the engine's unload notice, under the loader lock, and waits for nothing: a thread
// cannot end while the lock is held. Nothing needs waiting for either: the registry is empty,
// since every voice's thread keeps the engine loaded until it has left the engine's code for
// good. (The stop that silences the voices comes earlier, from mixer.dll's unload notice:
// engine_link_win32.cpp.)
void ShutdownVoices() {
    if (!registryLock || !registry) return;  // an attach that failed half-way
    StopAllVoices();
}
#else
void ShutdownVoices() {
    if (!registryLock) return;
    std::vector<std::unique_ptr<sys::Thread>> collected;
    {
        std::lock_guard lock(*registryLock);
        collected.swap(*threads);  // the registered voices' threads
        if (*lastEnded) collected.push_back(std::move(*lastEnded));
    }
    StopAllVoices();
    for (auto& t : collected) t->Join();
}
#endif

int32_t OpenWaveOut(HWAVEOUT* waveOut, const PcmFormat& format, Voice* voice, WaveOutProc callback) {
    if (waveOutGetNumDevs() == 0) return -1;
    if (waveOutOpen(waveOut, WAVE_MAPPER, &format, reinterpret_cast<uintptr_t>(callback),
                    reinterpret_cast<uintptr_t>(voice), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        *waveOut = nullptr;
        return -1;
    }
    return 1;
}

int32_t CloseWaveOut(HWAVEOUT waveOut) {
    if (!waveOut) return -1;
    return waveOutClose(waveOut) == MMSYSERR_NOERROR ? 1 : -1;
}

void OnWaveOutDone(HWAVEOUT, uint32_t message, uintptr_t instance, uintptr_t, uintptr_t) {
    if (message != WOM_DONE) return;
    auto* v = reinterpret_cast<Voice*>(instance);
    {
        std::lock_guard lock(*v->lock);
        v->freeBuffers += 1;
    }
    if (v->bufferFree) v->bufferFree->Release(1);
}

int RunVoice(void* argument) {
    auto* v = static_cast<Voice*>(argument);
    OpenWaveOut(&v->waveOut, v->format, v, OnWaveOutDone);

    bool stopped = false;
    for (;;) {
        const int outcome = sys::WaitForEither(*v->bufferFree, *v->stopRequest);
        if (outcome == 1) {
            stopped = true;
            break;
        }
        if (outcome != 0) continue;
        int32_t f;
        {
            std::lock_guard lock(*v->lock);
            f = v->freeBuffers;
        }
        if (f <= 0) continue;
        WAVEHDR* h = &v->ring.headers[v->nextBuffer];
        if (h->dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(v->waveOut, h, sizeof(WAVEHDR));  // played
        const uint32_t r = v->sampleBytes - v->queuedBytes;
        if (r == 0) {  // every sample byte handed over
            if (f >= kBufferCount) break;
            continue;
        }
        const uint32_t n = std::min(r, kBufferBytes);
        std::memcpy(h->lpData, v->samples + v->queuedBytes, n);
        h->dwBufferLength = n;
        v->queuedBytes += n;
        waveOutPrepareHeader(v->waveOut, h, sizeof(WAVEHDR));
        waveOutWrite(v->waveOut, h, sizeof(WAVEHDR));
        {
            std::lock_guard lock(*v->lock);
            v->freeBuffers -= 1;
        }
        v->nextBuffer = (v->nextBuffer + 1) % kBufferCount;
    }

    if (stopped) {
        waveOutPause(v->waveOut);
        waveOutReset(v->waveOut);
    }
    UnprepareAll(v);

    {
        std::lock_guard lock(*registryLock);
        auto it = std::find(registry->begin(), registry->end(), v);
        if (it != registry->end()) registry->erase(it);
    }
    CloseWaveOut(v->waveOut);
#if defined(_WIN32)
    FreeVoice(v);  // the thread then leaves the engine for good (sync_win32.h)
#else
    sys::Thread* self = v->thread;
    FreeVoice(v);

    std::unique_ptr<sys::Thread> previous;
    {
        std::lock_guard lock(*registryLock);
        auto it = std::find_if(threads->begin(), threads->end(), [self](auto& t) { return t.get() == self; });
        if (it != threads->end()) {  // else the unload has taken it and joins it
            previous = std::move(*lastEnded);
            *lastEnded = std::move(*it);
            threads->erase(it);
        }
    }
    previous.reset();  // joins it: it has ended, or is in its very last instructions
#endif
    return 0;
}

size_t RegisteredVoices() {
    std::lock_guard lock(*registryLock);
    return registry->size();
}

size_t UnjoinedThreads() {
#if defined(_WIN32)
    return 0;
#else
    std::lock_guard lock(*registryLock);
    return threads->size() + (*lastEnded ? 1 : 0);
#endif
}

}  // namespace mixer
