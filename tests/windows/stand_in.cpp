// A small Win32 window program in the place of the game while the desktop fixture is brought up
// under Wine: a fixed-size main window with the game's title, menu bar and one label, F1 opening
// a box titled as the about box (Escape or Enter closes it), the close box ending it.
#include <windows.h>

#include <cstdio>

namespace {

// Runs two windows on one message loop: a main window, and an owned box that acts as modal by
// disabling the main window while it is up. The menu item and the F1 accelerator both arrive at
// the main window as command 101, which opens the box. The box's button, keys and close box all
// lead to one closing routine. Destroying the main window posts the quit message that ends the
// loop.
HWND main_window = nullptr;
HWND about = nullptr;

void open_about() {
    // Non-null means the box is up, so a second command 101 makes no second box.
    if (about) return;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    about = CreateWindowExW(WS_EX_DLGMODALFRAME, L"StandInAbout", L"关于", style, 60, 60, 447, 291, main_window,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    CreateWindowExW(0, L"BUTTON", L"确定", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 180, 200, 72, 32,
                    about, HMENU(IDOK), GetModuleHandleW(nullptr), nullptr);
    EnableWindow(main_window, FALSE);
    ShowWindow(about, SW_SHOW);
}

void close_about() {
    // Enabled before the box is destroyed: a disabled window cannot be activated, so Windows could
    // otherwise hand activation to another program.
    EnableWindow(main_window, TRUE);
    DestroyWindow(about);
    about = nullptr;
    SetForegroundWindow(main_window);
}

LRESULT CALLBACK about_proc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
        close_about();
        return 0;
    }
    // The default handling would destroy the box but leave the main window disabled and the handle
    // stale.
    if (message == WM_CLOSE) {
        close_about();
        return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

LRESULT CALLBACK main_proc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wp) == 101) open_about();
            return 0;
        case WM_DESTROY:
            std::printf("exiting\n");
            // Redirected output may be buffered; flushing lets a reader see the line at once.
            std::fflush(stdout);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    WNDCLASSW c{};
    c.hInstance = instance;
    c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    c.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    c.lpfnWndProc = main_proc;
    c.lpszClassName = L"StandIn";
    RegisterClassW(&c);
    // Registration copies the structure, so the same one serves for the second class.
    c.lpfnWndProc = about_proc;
    c.lpszClassName = L"StandInAbout";
    RegisterClassW(&c);

    HMENU bar = CreateMenu();
    HMENU practice = CreatePopupMenu();
    AppendMenuW(practice, MF_STRING, 201, L"中排键位\tCtrl+A");
    HMENU help = CreatePopupMenu();
    AppendMenuW(help, MF_STRING, 101, L"关于……\tF1");
    AppendMenuW(bar, MF_POPUP, UINT_PTR(practice), L"练习内容");
    AppendMenuW(bar, MF_POPUP, UINT_PTR(help), L"帮助");

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    main_window = CreateWindowExW(0, L"StandIn", L"Keyrain V1.0   \u3000设计：Morvane", style, 50, 50, 800, 600,
                                  nullptr, bar, instance, nullptr);
    CreateWindowExW(0, L"STATIC", L"当前练习：", WS_CHILD | WS_VISIBLE, 24, 16, 72, 24, main_window, HMENU(1),
                    instance, nullptr);
    ACCEL keys[] = {{FVIRTKEY, VK_F1, 101}};
    HACCEL table = CreateAcceleratorTableW(keys, 1);
    ShowWindow(main_window, SW_SHOW);
    MSG m;
    // Zero is the quit message and -1 an error; either ends the loop.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        // Turns Escape into IDCANCEL and Enter into IDOK, though the box is a plain window and no
        // real dialog.
        if (about && IsDialogMessageW(about, &m)) continue;
        if (TranslateAcceleratorW(main_window, table, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
