// mixer.dll's way to the voices' engine, mixer_engine.dll in the same folder (engine.h).
//
// mixer.dll keeps no reference to the engine of its own between two calls: a play loads the
// engine, asks it for the voice and frees it again, and the voice's thread has by then taken
// its own reference, which it drops at its end. So the engine is mapped while a voice lives or
// a call is in it, and mixer.dll's own unload has nothing to free: its detach only signals the
// voices to stop (StopEngineVoices), and they silence and close their outputs on their threads
// and leave the engine one by one. A mixer.dll loaded afresh while the old voices end finds the
// same engine, whose old voices are already stopping and whose new ones are not.
//
// A second copy of mixer.dll in the same folder shares the engine, and its unload stops the
// other's voices too; a copy in another folder has an engine of its own.
#include <windows.h>
#include <mmsystem.h>

#include <cwchar>
#include <iterator>

#include "engine.h"

namespace mixer {

namespace {

// The engine's full path, found at the attach; empty when it does not fit.
wchar_t enginePath[4096];

using PlayFunction = int32_t (*)(const unsigned char*, uint32_t);
using StopFunction = int32_t (*)();

template <typename F>
F Entry(HMODULE engine, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(engine, name)));
}

}  // namespace

void LocateEngine(HMODULE self) {
    constexpr wchar_t kEngine[] = L"mixer_engine.dll";
    constexpr DWORD size = DWORD(std::size(enginePath));
    enginePath[0] = 0;
    const DWORD n = GetModuleFileNameW(self, enginePath, size);
    if (n == 0 || n >= size) {
        enginePath[0] = 0;
        return;
    }
    wchar_t* slash = std::wcsrchr(enginePath, L'\\');
    wchar_t* name = slash ? slash + 1 : enginePath;
    if (size_t(name - enginePath) + std::size(kEngine) > size) {
        enginePath[0] = 0;
        return;
    }
    std::wcscpy(name, kEngine);
}

// On the host's thread. mixer.dll imports winmm for the first call here, which loads the
// system's audio driver: so winmm and the driver stay loaded while the host holds mixer.dll, and
// not only while a voice holds the engine (under Wine, loading them again costs a play about
// 10 ms on the host's thread).
int32_t PlayImage(const unsigned char* image, uint32_t count) {
    waveOutGetNumDevs();
    if (!enginePath[0]) return 0;
    const HMODULE engine = LoadLibraryExW(enginePath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!engine) return 0;
    const auto play = Entry<PlayFunction>(engine, "MixerEnginePlay");
    const int32_t started = play ? play(image, count) : 0;
    FreeLibrary(engine);  // a voice that started holds the engine on its own
    return started;
}

// On the host's thread. No engine loaded: no voice to stop.
int32_t StopAll() {
    HMODULE engine;
    if (!enginePath[0] || !GetModuleHandleExW(0, enginePath, &engine)) return 1;
    if (const auto stop = Entry<StopFunction>(engine, "MixerEngineStopAll")) stop();
    FreeLibrary(engine);
    return 1;
}

// In mixer.dll's detach, under the loader lock: it takes no reference and waits for nothing.
// While the lock is held the engine cannot leave (a voice drops its reference through the
// loader), and the registry's lock that the stop takes is held by others only for a moment and
// never while they wait for the loader.
void StopEngineVoices() {
    HMODULE engine;
    if (!enginePath[0] || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, enginePath, &engine))
        return;
    if (const auto stop = Entry<StopFunction>(engine, "MixerEngineStopAll")) stop();
}

}  // namespace mixer
