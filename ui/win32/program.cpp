// The program's run on Win32: COM for the picture decoder, the fonts, the bindings, the main
// window, the event loop, and at its end the exit routine, the mixer unloaded and the threads of
// the backend stopped.
#include "win32.h"

#include <commctrl.h>
#include <objbase.h>

#include "bindings.h"
#include "event_loop.h"
#include "font_faces.h"
#include "mixer_binding.h"
#include "precise_timer.h"
#include "live_windows.h"

namespace ui::win32 {

HWND open_main_window();  // windows.cpp

namespace {

host::Handler g_exit_routine = nullptr;
bool g_ended = false;

}  // namespace

void run_program_end() {
    if (g_ended) return;
    g_ended = true;
    if (g_exit_routine) g_exit_routine();
    forget_window(host::Window::main);  // its timers stop
    mixer_binding::unbind();  // the library stops and waits for every sound before it goes
    stop_wake_ups();
}

}  // namespace ui::win32

namespace host {

int run_program(int, char**, Handler exit_routine, std::span<const Binding> table) {
    using namespace ui::win32;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // The standard controls of the common controls' version 6 (the manifest asks for it).
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    g_exit_routine = exit_routine;
    prepare_fonts();
    ui::set_bindings(table);
    tasks_window();
    int result = 1;
    if (open_main_window()) result = run_main_loop();
    run_program_end();
    if (SUCCEEDED(com)) CoUninitialize();
    return result;
}

}  // namespace host
