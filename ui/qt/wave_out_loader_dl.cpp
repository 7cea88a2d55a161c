// The wave output of the sound effects on Linux: Keyrain's own, loaded with dlopen.
#include <dlfcn.h>

#include <type_traits>

#include "wave_out_loader.h"

namespace ui {

// Loads the wave output by its name, found as the program's own link to it would be (its run
// path: the program's folder), and takes its functions. Null (and silence) when it is missing.
// Its unload (dlclose of the handle, or the process's end after the player has stopped) closes
// the device; the mixer, while bound, holds the library too.
void* load_wave_out(WaveOut& w) {
    void* library = dlopen("libkeyrain_waveout.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    bool ok = true;
    auto take = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        ok = ok && function;
    };
    take(w.get_num_devs, "waveOutGetNumDevs");
    take(w.open, "waveOutOpen");
    take(w.prepare, "waveOutPrepareHeader");
    take(w.write, "waveOutWrite");
    take(w.unprepare, "waveOutUnprepareHeader");
    take(w.reset, "waveOutReset");
    take(w.close, "waveOutClose");
    if (!ok) {
        dlclose(library);
        w = WaveOut{};
        return nullptr;
    }
    return library;
}

void unload_wave_out(void* library) { dlclose(library); }

}  // namespace ui
