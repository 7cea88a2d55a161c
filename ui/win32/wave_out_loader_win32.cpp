// The sound effects' wave output on Windows: winmm's own functions, from the system's winmm.dll
// loaded at the first need (a run that plays nothing does not map it, nor the audio drivers and
// codecs it brings in). Once loaded it stays with the process, as the mixer's import of it does.
#include "wave_out_loader.h"

#include "win32.h"

namespace ui {
namespace {

template <class F>
bool find(HMODULE library, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return out != nullptr;
}

}  // namespace

void* load_wave_out(WaveOut& w) {
    static HMODULE library = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    WaveOut found;
    if (!library || !find(library, "waveOutGetNumDevs", found.get_num_devs) || !find(library, "waveOutOpen", found.open) ||
        !find(library, "waveOutPrepareHeader", found.prepare) || !find(library, "waveOutWrite", found.write) ||
        !find(library, "waveOutUnprepareHeader", found.unprepare) || !find(library, "waveOutReset", found.reset) ||
        !find(library, "waveOutClose", found.close)) {
        w = WaveOut{};
        return nullptr;
    }
    w = found;
    return library;
}

void unload_wave_out(void*) {}  // the system library stays loaded

}  // namespace ui
