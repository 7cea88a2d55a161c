// What the library's command asks of the voices: play a WAV image, stop every sound. On Linux
// the library holds the voices itself (engine.cpp is linked into it); on Windows they live in
// the engine beside it (mixer_engine.dll, engine_win32.cpp), which the library reaches through
// engine_link_win32.cpp.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace mixer {

// Reads the image of `count` bytes and starts a voice for it: 1, or 0 when the image is refused
// or the voice cannot be made. Returns at once.
int32_t PlayImage(const unsigned char* image, uint32_t count);
// Signals every voice to stop: 1.
int32_t StopAll();

#if defined(_WIN32)
// mixer.dll's side (engine_link_win32.cpp): at its attach, the engine's path beside `self`; at
// its detach, the stop of every voice, which waits for nothing.
void LocateEngine(HMODULE self);
void StopEngineVoices();
#endif

}  // namespace mixer
