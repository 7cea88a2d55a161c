// The wave output that the sound effects play on, as a table of its functions: Keyrain's own
// (waveout/) loaded with dlopen on Linux, winmm's own, linked, on Windows. Each backend loads it
// (wave_out_loader_*.cpp); the sound effects (sound_effect.cpp) are shared.
#pragma once

#include "wave_api.h"

namespace ui {

// The functions of the wave output that the effects use.
struct WaveOut {
    decltype(&waveOutGetNumDevs) get_num_devs = nullptr;
    decltype(&waveOutOpen) open = nullptr;
    decltype(&waveOutPrepareHeader) prepare = nullptr;
    decltype(&waveOutWrite) write = nullptr;
    decltype(&waveOutUnprepareHeader) unprepare = nullptr;
    decltype(&waveOutReset) reset = nullptr;
    decltype(&waveOutClose) close = nullptr;
};

// Loads the wave output and fills `w` with its functions. Returns the handle that unload_wave_out
// takes; nullptr (and `w` empty) when it is missing, which is silence. Its unload (or the process's
// end) closes the device. Called on the sound effects' worker thread only.
void* load_wave_out(WaveOut& w);
void unload_wave_out(void* library);

}  // namespace ui
