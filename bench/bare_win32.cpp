// The floor of the Windows program benchmark: a bare Win32 window of the game's main window size
// (800 × 600 with its frame) showing one Chinese label in a Song face, painted with GDI. With the
// argument "rain", a child window of the game's field size (760 × 448) in which four 40 × 50
// balloons fall 10 pixels every 82 ms, two by two half a period apart, as bare_qt.cpp's rain: the
// least a Win32 window does for level 9's letter rain (a SetTimer of 41 ms, each tick the two
// balloons' changed rectangles drawn into a DIB section back buffer and copied to the window with
// BitBlt). It runs its message loop until it is closed.
#include <windows.h>

#include <cwchar>

namespace {

HFONT label_font;

// The rain's field.
constexpr int kFieldWidth = 760, kFieldHeight = 448;
HDC back_dc;
RECT balloons[4] = {{100, 0, 140, 50}, {250, 110, 290, 160}, {400, 220, 440, 270}, {550, 330, 590, 380}};
int turn = 0;

void draw_field(const RECT& area) {
    HBRUSH sky = CreateSolidBrush(RGB(0, 96, 160));
    FillRect(back_dc, &area, sky);
    DeleteObject(sky);
    HRGN clip = CreateRectRgnIndirect(&area);
    SelectClipRgn(back_dc, clip);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(back_dc, red);
    for (const RECT& b : balloons) {
        RECT common;
        if (IntersectRect(&common, &b, &area)) Ellipse(back_dc, b.left, b.top, b.right, b.bottom);
    }
    SelectObject(back_dc, old);
    DeleteObject(red);
    SelectClipRgn(back_dc, nullptr);
    DeleteObject(clip);
}

LRESULT CALLBACK field_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        const RECT& r = paint.rcPaint;
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, back_dc, r.left, r.top, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_TIMER: {
        HDC dc = GetDC(window);
        for (int i = 2 * turn; i < 2 * turn + 2; ++i) {
            RECT changed = balloons[i];
            OffsetRect(&balloons[i], 0, 10);
            if (balloons[i].top >= kFieldHeight) OffsetRect(&balloons[i], 0, -balloons[i].bottom);
            UnionRect(&changed, &changed, &balloons[i]);
            draw_field(changed);
            BitBlt(dc, changed.left, changed.top, changed.right - changed.left, changed.bottom - changed.top,
                   back_dc, changed.left, changed.top, SRCCOPY);
        }
        ReleaseDC(window, dc);
        turn = 1 - turn;
        return 0;
    }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void start_rain(HWND parent, HINSTANCE instance) {
    WNDCLASSW field_class = {};
    field_class.lpfnWndProc = field_proc;
    field_class.hInstance = instance;
    field_class.lpszClassName = L"KeyrainBenchField";
    RegisterClassW(&field_class);
    HWND field = CreateWindowExW(0, field_class.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 16, 56, kFieldWidth,
                                 kFieldHeight, parent, nullptr, instance, nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kFieldWidth;
    info.bmiHeader.biHeight = -kFieldHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(field);
    back_dc = CreateCompatibleDC(screen);
    SelectObject(back_dc, CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ReleaseDC(field, screen);
    draw_field(RECT{0, 0, kFieldWidth, kFieldHeight});
    SetTimer(field, 1, 41, nullptr);
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HGDIOBJ old = SelectObject(dc, label_font);
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, 24, 16, L"指法练习", 4);
        SelectObject(dc, old);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int show) {
    label_font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                             DEFAULT_PITCH, L"宋体");
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = L"KeyrainBenchBare";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"bare window",
                                  WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 50, 50,
                                  800, 600, nullptr, nullptr, instance, nullptr);
    if (arguments && std::wcscmp(arguments, L"rain") == 0) start_rain(window, instance);
    ShowWindow(window, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(label_font);
    return 0;
}
