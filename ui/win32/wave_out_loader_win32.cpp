// The sound effects' wave output on Windows: winmm's own functions (linked; winmm.dll is a system
// library that stays loaded with the process).
#include "wave_out_loader.h"

namespace ui {

void* load_wave_out(WaveOut& w) {
    w.get_num_devs = &waveOutGetNumDevs;
    w.open = &waveOutOpen;
    w.prepare = &waveOutPrepareHeader;
    w.write = &waveOutWrite;
    w.unprepare = &waveOutUnprepareHeader;
    w.reset = &waveOutReset;
    w.close = &waveOutClose;
    static int linked;  // a handle that stands for the linked library
    return &linked;
}

void unload_wave_out(void*) {}

}  // namespace ui
