// Lists the visible top-level windows of the other processes on this wineserver's desktop, and
// every child window (control) of each, in Win32's own terms: one line a window on stdout, UTF-8.
// A line: depth (0 for a top-level window, 1 for its children, ...), class, id, style, extended
// style, the window rectangle on the screen (GetWindowRect), the client area's origin on the
// screen and its size (ClientToScreen, GetClientRect), the frame that AdjustWindowRectEx adds to
// a client area for the window's style and menu, whether it has a menu, and its text:
//
//   0 class=Keyrain id=0 style=14ca0000 exstyle=00000100 window=50,50,800,600 client=53,94,794,553 frame=3,41,3,3 menu=1 text="..."
//
// Children come after their parent, in z order. After them, the modules (DLLs) that the processes
// owning those windows have loaded, a line each: "module PID NAME" (lower case). Exit status 0;
// 2 when no window was found.
//
// `window_probe end-session` asks every such window whether the session may end, as Windows asks
// before logging off (WM_QUERYENDSESSION, and nothing after it), a line each:
// "queryendsession CLASS ANSWER" (the answer 1 or 0; "none" when it did not answer within 10 s).
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring text_of(HWND w) {
    wchar_t cls[32] = {};
    GetClassNameW(w, cls, 32);
    if (lstrcmpiW(cls, L"Edit") != 0) {  // the text user32 keeps for the window
        std::wstring text(size_t(GetWindowTextLengthW(w)) + 1, L'\0');
        text.resize(size_t(GetWindowTextW(w, text.data(), int(text.size()))));
        return text;
    }
    // An edit box keeps its text itself: asked for it with a message.
    DWORD_PTR n = 0;
    SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &n);
    std::wstring text(size_t(n) + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()), SMTO_ABORTIFHUNG, 2000, &copied);
    text.resize(size_t(copied));
    return text;
}

// Line breaks and quotes written as escapes, so that a text stays on its line.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + c;
        else out += c;
    }
    return out + "\"";
}

void print(HWND w, int depth) {
    wchar_t cls[256] = {};
    GetClassNameW(w, cls, 256);
    RECT wr{}, cr{};
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    const DWORD style = DWORD(GetWindowLongPtrW(w, GWL_STYLE));
    const DWORD exstyle = DWORD(GetWindowLongPtrW(w, GWL_EXSTYLE));
    const bool menu = !(style & WS_CHILD) && GetMenu(w) != nullptr;
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, menu, exstyle);
    std::printf("%d class=%s id=%ld style=%08lx exstyle=%08lx window=%ld,%ld,%ld,%ld client=%ld,%ld,%ld,%ld "
                "frame=%ld,%ld,%ld,%ld menu=%d text=%s\n",
                depth, utf8(cls).c_str(), long(GetDlgCtrlID(w)), (unsigned long)style, (unsigned long)exstyle,
                wr.left, wr.top, wr.right - wr.left, wr.bottom - wr.top, origin.x, origin.y, cr.right, cr.bottom,
                -frame.left, -frame.top, frame.right, frame.bottom, menu ? 1 : 0, quoted(utf8(text_of(w))).c_str());
}

void print_children(HWND parent, int depth) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        print(c, depth);
        print_children(c, depth + 1);
    }
}

BOOL CALLBACK each_top_level(HWND w, LPARAM data) {
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process != GetCurrentProcessId() && IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(data)->push_back(w);
    return TRUE;
}

}  // namespace

void print_modules(DWORD process) {
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process);
    if (!p) return;
    HMODULE modules[512];
    DWORD needed = 0;
    if (EnumProcessModules(p, modules, sizeof modules, &needed)) {
        for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 512; ++i) {
            wchar_t name[MAX_PATH] = {};
            if (GetModuleBaseNameW(p, modules[i], name, MAX_PATH)) {
                CharLowerW(name);
                std::printf("module %lu %s\n", (unsigned long)process, utf8(name).c_str());
            }
        }
    }
    CloseHandle(p);
}

int wmain(int argc, wchar_t** argv) {
    std::vector<HWND> found;
    EnumWindows(each_top_level, LPARAM(&found));
    if (argc > 1 && lstrcmpW(argv[1], L"end-session") == 0) {
        for (HWND w : found) {
            wchar_t cls[256] = {};
            GetClassNameW(w, cls, 256);
            DWORD_PTR answer = 0;
            const bool answered = SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                                      10000, &answer) != 0;
            std::printf("queryendsession %s %s\n", utf8(cls).c_str(), answered ? (answer ? "1" : "0") : "none");
        }
        std::fflush(stdout);
        return found.empty() ? 2 : 0;
    }
    std::set<DWORD> owners;
    for (HWND w : found) {
        print(w, 0);
        print_children(w, 1);
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        owners.insert(process);
    }
    for (DWORD process : owners) print_modules(process);
    std::fflush(stdout);
    return found.empty() ? 2 : 0;
}
