// The wave output the voices play through: the system's own on Windows (winmm), elsewhere
// Keyrain's wave output (waveout/), which declares the same calls, types and constants.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <mmsystem.h>

// The completion callback as waveOutOpen takes it with CALLBACK_FUNCTION.
using WaveOutProc = void(CALLBACK*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
#else
#include "waveout.h"
#endif
