// The voices' engine, mixer_engine.dll: the voices and their registry, behind two exports that
// mixer.dll calls (engine_link_win32.cpp). Every voice thread holds a reference to this DLL
// from before it is made until it leaves through FreeLibraryAndExitThread (sync_win32.h), so
// the engine stays mapped exactly as long as a voice or a call of mixer.dll is in it.
#include <windows.h>

#include "engine.h"
#include "voices.h"

extern "C" __declspec(dllexport) int32_t MixerEnginePlay(const unsigned char* image, uint32_t count) {
    try {
        return mixer::PlayImage(image, count);
    } catch (...) {
        return 0;
    }
}

extern "C" __declspec(dllexport) int32_t MixerEngineStopAll(void) { return mixer::StopAll(); }

// Both notices run under the loader lock and wait for nothing. When the engine is freed, no
// voice is left: each held it loaded until its thread had left the engine's code. At the
// process's exit the other threads were ended wherever they stood, a lock of the registry's
// perhaps held among them, so nothing is taken down: the process's end frees it all.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        try {
            mixer::CreateRegistry();
        } catch (...) {
            return FALSE;  // the load fails, and with it the play that asked for it
        }
    }
    if (reason == DLL_PROCESS_DETACH && !reserved) mixer::DestroyRegistry();
    return TRUE;
}
