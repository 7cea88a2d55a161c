// The host operations on windows: the main window's opening, the modal dialogs, closing, the
// focus and the message box.
#include <algorithm>
#include <string>

#include "bindings.h"
#include "event_loop.h"
#include "font_faces.h"
#include "gbk.h"
#include "practice_resources.h"
#include "live_windows.h"

namespace ui::win32 {

HWND open_main_window() {
    LiveWindow* main = build_window(host::Window::main, nullptr);
    if (!main) return nullptr;
    // The pause button's "L" shows underlined from the start, not only once Alt is pressed.
    SendMessageW(main->window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
    ShowWindow(main->window, SW_SHOWNORMAL);
    UpdateWindow(main->window);
    run_handler(host::Window::main, "", host::Event::created);
    return main->window;
}

namespace {

HHOOK g_message_box_hook = nullptr;
HWND g_adopted = nullptr;  // the message box open now, once it has been adopted
const wchar_t kOk[] = L"确定";

// The message box in the program's font: the system's message font has no Chinese where the
// system lacks a Chinese face. Its text gets the Song face (the box grows where the text needs
// more room) and its button the Chinese "确定", as on Linux.
void adopt_message_box(HWND box) {
    HFONT font = default_font();
    HWND text = nullptr, button = nullptr;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[16] = {};
        GetClassNameW(child, cls, 16);
        const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
        if (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON && GetWindowTextLengthW(child) > 0) text = child;
        if (lstrcmpiW(cls, L"Button") == 0) button = child;
    }
    if (text) {
        RECT at;
        GetWindowRect(text, &at);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&at), 2);
        std::wstring content(size_t(GetWindowTextLengthW(text)) + 1, L'\0');
        content.resize(size_t(GetWindowTextW(text, content.data(), int(content.size()))));
        HDC dc = GetDC(text);
        HGDIOBJ old = SelectObject(dc, font);
        RECT need{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
        DrawTextW(dc, content.c_str(), int(content.size()), &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        SelectObject(dc, old);
        ReleaseDC(text, dc);
        const int grow_x = std::max<int>(0, need.right - (at.right - at.left));
        const int grow_y = std::max<int>(0, need.bottom - (at.bottom - at.top));
        SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (grow_x || grow_y) {
            SetWindowPos(text, nullptr, 0, 0, at.right - at.left + grow_x, at.bottom - at.top + grow_y,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            RECT outer;
            GetWindowRect(box, &outer);
            SetWindowPos(box, nullptr, outer.left - grow_x / 2, outer.top - grow_y / 2, outer.right - outer.left + grow_x,
                         outer.bottom - outer.top + grow_y, SWP_NOZORDER | SWP_NOACTIVATE);
            if (button) {
                RECT b;
                GetWindowRect(button, &b);
                MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&b), 2);
                SetWindowPos(button, nullptr, b.left + grow_x / 2, b.top + grow_y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
    }
    if (button) {
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        SetWindowTextW(button, kOk);
    }
}

LRESULT CALLBACK message_box_hook(int code, WPARAM w, LPARAM l) {
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(w);
        wchar_t cls[16] = {};
        GetClassNameW(box, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0 && box != g_adopted) {
            g_adopted = box;
            adopt_message_box(box);
        }
    }
    return CallNextHookEx(g_message_box_hook, code, w, l);
}

}  // namespace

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
    g_message_box_hook = SetWindowsHookExW(WH_CBT, message_box_hook, nullptr, GetCurrentThreadId());
    MessageBoxW(main ? main->window : nullptr, widen(ui::gbk_to_utf8(text)).c_str(),
                widen(ui::gbk_to_utf8(caption)).c_str(), MB_OK | icon);
    if (g_message_box_hook) UnhookWindowsHookEx(g_message_box_hook);
    g_message_box_hook = nullptr;
    g_adopted = nullptr;
    ui::give_back_freed_memory_soon();  // the results box of a practice that has ended
}

}  // namespace host
