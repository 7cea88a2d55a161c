// Windows built from the shared layouts: the main window with its menu bar, the dialogs, and every
// control with its geometry, caption, font and colours, its events bound to the game's handlers.
// Every window has the outer size of its layout (its frame included) and keeps it: no sizing
// border, no maximise box.
#include <vector>

#include "bindings.h"
#include "event_loop.h"
#include "font_faces.h"
#include "practice_resources.h"
#include "resources.h"
#include "live_windows.h"

namespace ui::win32 {
namespace {

const wchar_t kMainClass[] = L"KeyrainMainWindow";
const wchar_t kDialogClass[] = L"KeyrainDialog";
constexpr int kFirstControlId = 100;
// The level list's dropped height: its ten items at once.
constexpr int kListItems = 10;

constexpr DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kDialogExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

std::map<host::Window, LiveWindow>& live_windows() {
    static std::map<host::Window, LiveWindow> windows;
    return windows;
}

HICON program_icon(bool small) {
    const int size = small ? GetSystemMetrics(SM_CXSMICON) : GetSystemMetrics(SM_CXICON);
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
}

// ---- window procedures ------------------------------------------------------------------------


LRESULT CALLBACK main_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    LiveWindow* live = live_window_of(window);
    if (live) {
        LRESULT result = 0;
        if (handle_menu_message(*live, message, w, l, &result)) return result;
        if (handle_control_message(*live, message, w, l, &result)) return result;
    }
    switch (message) {
        case WM_GETMINMAXINFO: {
            // Only the layout's size, whatever asks for another.
            if (live) {
                auto* info = reinterpret_cast<MINMAXINFO*>(l);
                const Rect& g = live->layout->frame_geometry;
                info->ptMinTrackSize = info->ptMaxTrackSize = POINT{g.width, g.height};
                info->ptMaxSize = POINT{g.width, g.height};
            }
            return 0;
        }
        case WM_ACTIVATE: {
            // The control that had the focus gets it back when the window is active again (after
            // a dialog or the message box), as on Linux: the playing field keeps its keys.
            static HWND focused = nullptr;
            if (LOWORD(w) == WA_INACTIVE) {
                HWND f = GetFocus();
                focused = f && IsChild(window, f) ? f : nullptr;
            } else if (focused && IsWindow(focused) && IsChild(window, focused) && !HIWORD(w)) {
                SetFocus(focused);
                return 0;
            }
            return DefWindowProcW(window, message, w, l);
        }
        case WM_CLOSE:
            DestroyWindow(window);  // the program ends with its main window
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_QUERYENDSESSION:
            // Nothing to save (the game keeps nothing between runs): yes, and the program ends
            // as from its close box, exit routine and all, without waiting for WM_ENDSESSION. An
            // open dialog or message box goes with the main window (an owned window goes with its
            // owner), and its loop ends with it.
            PostMessageW(window, WM_CLOSE, 0, 0);
            return TRUE;
        case WM_ENDSESSION:
            // The session ends: the process goes once this returns, so the program's end runs now.
            if (w) run_program_end();
            return 0;
        default:
            return DefWindowProcW(window, message, w, l);
    }
}

LRESULT CALLBACK dialog_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    LiveWindow* live = live_window_of(window);
    if (live) {
        if (message == WM_COMMAND && HIWORD(w) == BN_CLICKED && (LOWORD(w) == IDCANCEL)) {
            live->done = true;  // Escape: closed as from the title bar, no game code runs
            return 0;
        }
        if (message == WM_COMMAND && LOWORD(w) == IDOK && HIWORD(w) == BN_CLICKED && !l) {
            // Enter where no push button took it: the dialog's default button.
            if (const char* name = live->layout->default_button) {
                if (auto it = live->controls.find(name); it != live->controls.end() && IsWindowEnabled(it->second.window))
                    SendMessageW(it->second.window, BM_CLICK, 0, 0);
            }
            return 0;
        }
        LRESULT result = 0;
        if (handle_control_message(*live, message, w, l, &result)) return result;
        if (message == WM_CLOSE) {
            live->done = true;  // the title bar's close box: as cancel, no game code runs
            return 0;
        }
    }
    return DefDlgProcW(window, message, w, l);
}

void register_classes() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = main_procedure;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.hIcon = program_icon(false);
    c.hIconSm = program_icon(true);
    c.lpszClassName = kMainClass;
    RegisterClassExW(&c);
    WNDCLASSEXW d{};
    d.cbSize = sizeof d;
    d.lpfnWndProc = dialog_procedure;
    d.cbWndExtra = DLGWINDOWEXTRA;  // a dialog box's own (DefDlgProcW: default button, Tab order)
    d.hInstance = GetModuleHandleW(nullptr);
    d.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    d.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    d.lpszClassName = kDialogClass;
    RegisterClassExW(&d);
}

// ---- controls ---------------------------------------------------------------------------------

HWND make(const wchar_t* cls, const std::wstring& text, DWORD style, DWORD ex_style, const Rect& r, HWND parent, int id) {
    return CreateWindowExW(ex_style, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.width,
                           r.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

void build_control(LiveWindow& live, const ControlLayout& c, LiveControl& out, const Rect& at, HWND parent, int id,
                   bool first_radio, bool starts_group) {
    out.layout = &c;
    out.id = id;
    out.caption = c.caption;
    const DWORD group = starts_group ? WS_GROUP : 0;
    const host::Window which = live.which;
    switch (c.kind) {
        case ControlKind::caption_label:
        case ControlKind::value_label:
            // Drawn by the program (labels.cpp): colours, alignment and line distance as the layout
            // says. Its window text is its caption too, for whatever reads windows (a screen reader).
            out.window = make(L"STATIC", shown_text(out), SS_OWNERDRAW | SS_NOPREFIX, 0, at, parent, id);
            break;
        case ControlKind::push_button: {
            const bool is_default = live.layout->default_button && std::string_view(live.layout->default_button) == c.name;
            out.window = make(L"BUTTON", shown_text(out), (is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | group,
                              0, at, parent, is_default ? IDOK : id);
            if (is_default) out.id = IDOK;
            break;
        }
        case ControlKind::group_box:
            out.window = make(L"BUTTON", L"", BS_GROUPBOX | WS_CLIPSIBLINGS, 0, at, parent, id);
            break;
        case ControlKind::animation_box: {
            out.box = AnimationBox::create(parent, at, id);
            if (out.box) {
                out.window = out.box->window();
                if (const host::Binding* b = binding(which, c.name, host::Event::key); b && b->on_key) {
                    out.box->set_key_listener(b->on_key);
                }
                if (const host::Binding* b = binding(which, c.name, host::Event::sprite); b && b->on_sprite) {
                    auto on_sprite = b->on_sprite;
                    out.box->model().set_sprite_listener([on_sprite](int32_t sprite) { on_sprite(sprite, 0, 0, 0); });
                }
            }
            break;
        }
        case ControlKind::animation_object:
            if (c.picture) out.template_picture = decode_wic_picture(resource_bytes(c.picture));
            return;
        case ControlKind::timer: {
            const host::Binding* b = binding(which, c.name, host::Event::tick);
            out.timer = std::make_unique<GameTimer>(b ? b->on : nullptr);
            return;
        }
        case ControlKind::combo_box: {
            // The closed field has the layout's height; the list drops below it.
            Rect dropped = at;
            dropped.height = at.height + kListItems * (c.font_px + 4) + 4;
            out.window = make(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | group, 0, dropped, parent, id);
            SendMessageW(out.window, WM_SETFONT, reinterpret_cast<WPARAM>(layout_font(c.font_family, c.font_px)), FALSE);
            for (const char* item : c.items) SendMessageW(out.window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
            SendMessageW(out.window, CB_SETCURSEL, 0, 0);
            // The selection field's height: the layout's, less the combo box's frame.
            SendMessageW(out.window, CB_SETITEMHEIGHT, WPARAM(-1), at.height - 6);
            break;
        }
        case ControlKind::edit_box:
            out.window = make(L"EDIT", widen(c.caption), ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP | group, WS_EX_CLIENTEDGE, at,
                              parent, id);
            break;
        case ControlKind::radio_box:
            out.window = make(L"BUTTON", widen(c.caption), BS_AUTORADIOBUTTON | (first_radio ? WS_GROUP | WS_TABSTOP : 0), 0, at,
                              parent, id);
            break;
    }
    if (!out.window) return;
    HFONT font = c.font_px > 0 ? layout_font(c.font_family, c.font_px) : default_font();
    SendMessageW(out.window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (c.disabled) EnableWindow(out.window, FALSE);
}

}  // namespace

LiveWindow* build_window(host::Window which, HWND owner) {
    register_classes();
    forget_window(which);
    LiveWindow& live = live_windows()[which];
    live.which = which;
    live.layout = &layout_of(which);
    const WindowLayout& layout = *live.layout;
    const Rect& g = layout.frame_geometry;
    const bool main = which == host::Window::main;
    // Created at its outer size: the frame, the caption and the menu bar lie inside it, and the
    // client area is what AdjustWindowRectEx leaves of it.
    live.window = CreateWindowExW(main ? WS_EX_CONTROLPARENT : kDialogExStyle, main ? kMainClass : kDialogClass,
                                  widen(layout.caption).c_str(), main ? kMainStyle : kDialogStyle, g.left, g.top, g.width,
                                  g.height, main ? nullptr : owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!live.window) {
        live_windows().erase(which);
        return nullptr;
    }
    if (main) build_menus(live);
    // Dialogs show no icon of their own.
    int id = kFirstControlId;
    bool in_radio_group = false;
    bool previous_was_radio = false;
    std::vector<HWND> order;
    for (const ControlLayout& c : layout.controls) {
        const Rect at = client_geometry(layout, c);
        const bool radio = c.kind == ControlKind::radio_box;
        const bool first_radio = radio && !in_radio_group;
        in_radio_group = radio;
        LiveControl& control = live.controls[c.name];
        build_control(live, c, control, at, live.window, id++, first_radio, previous_was_radio && !radio);
        previous_was_radio = radio;
        if (control.window) order.push_back(control.window);
    }
    // Stacking and Tab order as the layout lists them, the group boxes beneath everything (they
    // paint only where nothing lies over them: a label across a group box's edge shows whole).
    HWND after = HWND_TOP;
    for (HWND w : order) {
        SetWindowPos(w, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = w;
    }
    for (auto& [name, control] : live.controls) {
        if (control.layout && control.layout->kind == ControlKind::group_box && control.window)
            SetWindowPos(control.window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (!main && layout.default_button) SendMessageW(live.window, DM_SETDEFID, IDOK, 0);
    return &live;
}

LiveWindow* live_window(host::Window which) {
    auto it = live_windows().find(which);
    return it == live_windows().end() || !it->second.window ? nullptr : &it->second;
}

LiveWindow* live_window_of(HWND window) {
    for (auto& [which, live] : live_windows()) {
        if (live.window == window) return &live;
    }
    return nullptr;
}

void forget_window(host::Window which) {
    auto it = live_windows().find(which);
    if (it == live_windows().end()) return;
    if (it->second.accelerators) DestroyAcceleratorTable(it->second.accelerators);
    live_windows().erase(it);
}

LiveControl* control(host::Unit unit) {
    LiveWindow* live = live_window(unit.window);
    if (!live) return nullptr;
    auto it = live->controls.find(unit.name);
    return it == live->controls.end() ? nullptr : &it->second;
}

LiveControl* control_of(LiveWindow& window, int id) {
    for (auto& [name, c] : window.controls) {
        if (c.window && c.id == id) return &c;
    }
    return nullptr;
}

std::wstring shown_text(const LiveControl& c) { return widen(c.caption); }

bool handle_control_message(LiveWindow& live, UINT message, WPARAM w, LPARAM l, LRESULT* result) {
    switch (message) {
        case WM_COMMAND: {
            if (HIWORD(w) != BN_CLICKED || !l) return false;
            LiveControl* c = control_of(live, LOWORD(w));
            if (!c || c->layout->kind != ControlKind::push_button) return false;
            run_handler(live.which, c->layout->name, host::Event::clicked);
            *result = 0;
            return true;
        }
        case WM_DRAWITEM: {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(l);
            if (item.CtlType != ODT_STATIC) return false;
            if (LiveControl* c = control_of(live, int(item.CtlID))) draw_label(*c, item);
            *result = TRUE;
            return true;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            // Radio boxes and group boxes on the window's own colour, with black text.
            HDC dc = reinterpret_cast<HDC>(w);
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            *result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            return true;
        }
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX: {
            HDC dc = reinterpret_cast<HDC>(w);  // black on white
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkColor(dc, RGB(255, 255, 255));
            *result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
            return true;
        }
        default:
            return false;
    }
}

}  // namespace ui::win32
