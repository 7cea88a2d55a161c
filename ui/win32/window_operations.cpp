// The host operations on windows: the main window's opening, the modal dialogs, closing, the
// focus and the message box.
#include "bindings.h"
#include "event_loop.h"
#include "fonts.h"
#include "gbk.h"
#include "practice_resources.h"
#include "live_windows.h"

namespace ui::win32 {

HWND open_main_window() {
    LiveWindow* main = build_window(host::Window::main, nullptr);
    if (!main) return nullptr;
    ShowWindow(main->window, SW_SHOWNORMAL);
    UpdateWindow(main->window);
    run_handler(host::Window::main, "", host::Event::created);
    return main->window;
}

}  // namespace ui::win32

namespace host {

void load_window(Window dialog) {
    using namespace ui::win32;
    LiveWindow* main = live_window(Window::main);
    if (dialog == Window::main || live_window(dialog) || !main) return;
    LiveWindow* live = build_window(dialog, main->window);
    if (!live) return;
    HWND box = live->window;
    ui::run_handler(dialog, "", Event::created);
    live = live_window(dialog);
    if (!live) return;
    // Modal: the main window takes no input while the dialog is open.
    EnableWindow(main->window, FALSE);
    ShowWindow(box, SW_SHOWNORMAL);
    // The first control that takes the focus has it.
    if (HWND first = GetNextDlgTabItem(box, nullptr, FALSE)) SetFocus(first);
    run_dialog_loop(box, live->done);
    // The main window is enabled again before the dialog goes, so that it is the one activated.
    if (LiveWindow* m = live_window(Window::main)) EnableWindow(m->window, TRUE);
    if (IsWindow(box)) DestroyWindow(box);
    forget_window(dialog);
    ui::give_back_freed_memory_soon();
}

void close_window(Window dialog) {
    // The dialog's loop ends once the running handler has returned; then it goes.
    if (ui::win32::LiveWindow* live = ui::win32::live_window(dialog); live && dialog != Window::main) live->done = true;
}

void set_focus(Unit unit) {
    if (ui::win32::LiveControl* c = ui::win32::control(unit); c && c->window) SetFocus(c->window);
}

void message_box(const Text& text, int32_t flags, const Text& caption) {
    using namespace ui::win32;
    LiveWindow* main = live_window(Window::main);
    const UINT icon = (flags & 0x40) ? MB_ICONINFORMATION : 0;
    MessageBoxW(main ? main->window : nullptr, widen(ui::gbk_to_utf8(text)).c_str(),
                widen(ui::gbk_to_utf8(caption)).c_str(), MB_OK | icon);
    ui::give_back_freed_memory_soon();  // the results box of a practice that has ended
}

}  // namespace host
