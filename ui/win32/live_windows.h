// The live windows of the Win32 backend: each open window with its controls by layout name, built
// from the shared layouts (window_builder.cpp), and what the window procedures and the host
// operations need of them. Besides the host operations, the tests reach the controls through here.
// UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "animation_box.h"
#include "game_timer.h"
#include "host.h"
#include "layout.h"
#include "pictures_wic.h"
#include "win32.h"

namespace ui::win32 {

struct LiveControl {
    const ControlLayout* layout = nullptr;
    HWND window = nullptr;                            // none for a timer or an animation object
    int id = 0;                                       // its control id in its window
    std::string caption;                              // label or button: as last set (UTF-8)
    AnimationBox* box = nullptr;                      // an animation box
    std::unique_ptr<GameTimer> timer;                 // a timer
    std::shared_ptr<const WicPicture> template_picture;  // an animation object
};

struct LiveWindow {
    host::Window which{};
    const WindowLayout* layout = nullptr;
    HWND window = nullptr;
    std::map<std::string, LiveControl> controls;  // by layout name
    HMENU menu = nullptr;
    HACCEL accelerators = nullptr;
    bool done = false;  // a dialog: closed, its loop ends
};

// Builds the window `which` from its layout (hidden; a dialog owned by `owner`) and registers it.
LiveWindow* build_window(host::Window which, HWND owner);
// The open window of that kind, or the one of that window handle; nullptr when none.
LiveWindow* live_window(host::Window which);
LiveWindow* live_window_of(HWND window);
// Forgets the window (after it has been destroyed).
void forget_window(host::Window which);

LiveControl* control(host::Unit unit);
LiveControl* control_of(LiveWindow& window, int id);

// The text a control shows for a caption: "&" kept where the control shows an access key (a
// button), CR LF as they are.
std::wstring shown_text(const LiveControl& control);

// The window procedure's part for the messages of the controls and menus: WM_COMMAND, WM_DRAWITEM,
// WM_MEASUREITEM, WM_CTLCOLOR*. True when handled (result in *result).
bool handle_control_message(LiveWindow& window, UINT message, WPARAM w, LPARAM l, LRESULT* result);

// Draws an owner-drawn label (labels.cpp).
void draw_label(const LiveControl& control, const DRAWITEMSTRUCT& item);

// The menu bar of the main window from its layout, its accelerators, and its owner drawing
// (menus.cpp).
void build_menus(LiveWindow& window);
bool handle_menu_message(LiveWindow& window, UINT message, WPARAM w, LPARAM l, LRESULT* result);

}  // namespace ui::win32
