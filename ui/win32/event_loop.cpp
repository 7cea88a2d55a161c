/*
 * Pumps the UI thread's messages and runs queued functions between them. run_soon appends to one
 * queue and wakes a message-only window, whose procedure drains the queue and also passes wake-ups
 * on to GameTimer. run_main_loop offers a message to the main window's shortcuts first and
 * dispatches it when none takes it; run_dialog_loop does the same with the dialog's own keys. The
 * queue has no lock, so it must stay on one thread.
 */
#include "event_loop.h"

#include <deque>

#include "animation_box.h"
#include "game_timer.h"
#include "platform.h"
#include "live_windows.h"

namespace ui::win32 {
namespace {

std::deque<void (*)()>& tasks() {
    static std::deque<void (*)()> queued;
    return queued;
}

LRESULT CALLBACK tasks_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case kWakeUpMessage:
            GameTimer::wake_up(w, l);
            return 0;
        case kRunSoonMessage: {
            std::deque<void (*)()> due;
            // Taking the whole queue first lets a task call run_soon safely: the new task lands in
            // the emptied queue, posts its own message and runs on a later pass instead of
            // changing the list being walked.
            due.swap(tasks());
            for (void (*task)() : due) task();
            return 0;
        }
        default:
            return DefWindowProcW(window, message, w, l);
    }
}

// Alt with a letter presses the enabled push button of the main window whose caption marks that
// letter with "&" (the pause button's Alt+L). True when it did.
bool press_access_key(LiveWindow& main, const MSG& msg) {
    if (msg.message != WM_SYSKEYDOWN || msg.wParam < 'A' || msg.wParam > 'Z') return false;
    for (auto& [name, c] : main.controls) {
        if (!c.window || c.layout->kind != ControlKind::push_button) continue;
        const size_t amp = c.caption.find('&');
        if (amp == std::string::npos || amp + 1 >= c.caption.size()) continue;
        const char key = c.caption[amp + 1];
        // Clearing bit 0x20 makes a small letter a capital, as key messages carry it: 'l' (0x6C)
        // becomes 'L' (0x4C).
        if ((key & ~0x20) != char(msg.wParam)) continue;
        if (IsWindowEnabled(c.window) && IsWindowVisible(c.window)) SendMessageW(c.window, BM_CLICK, 0, 0);
        return true;  // taken, whether or not the button could be pressed (no menu beep)
    }
    return false;
}

// Tab and Shift+Tab move the focus among the main window's controls that take it.
bool move_focus(HWND main, const MSG& msg) {
    if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB) return false;
    const bool back = GetKeyState(VK_SHIFT) < 0;
    if (HWND next = GetNextDlgTabItem(main, GetFocus(), back ? TRUE : FALSE)) SetFocus(next);
    return true;
}

}  // namespace

HWND tasks_window() {
    static HWND window = [] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = tasks_procedure;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"KeyrainTasks";
        RegisterClassExW(&c);
        return CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
    }();
    return window;
}

int run_main_loop() {
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        // Looked up again for each message, since a handler may have closed the window.
        LiveWindow* main = live_window(host::Window::main);
        if (main && IsWindowEnabled(main->window) && (msg.hwnd == main->window || IsChild(main->window, msg.hwnd))) {
            if (main->accelerators && TranslateAcceleratorW(main->window, main->accelerators, &msg)) continue;
            if (press_access_key(*main, msg) || move_focus(main->window, msg)) continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return msg.message == WM_QUIT ? int(msg.wParam) : 0;
}

void run_dialog_loop(HWND dialog, const bool& done) {
    MSG msg;
    // The flag is a reference read again on each pass, so a handler run by the dispatch below can
    // end the loop.
    while (!done && IsWindow(dialog)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            PostQuitMessage(int(msg.wParam));  // for the main loop
            return;
        }
        if (IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace ui::win32

namespace ui {

void run_soon(void (*task)()) {
    win32::tasks().push_back(task);
    // Only the task that finds the queue empty posts a message: three tasks queued in one handler
    // share one, which runs them in order.
    if (win32::tasks().size() == 1) PostMessageW(win32::tasks_window(), win32::kRunSoonMessage, 0, 0);
}

}  // namespace ui
