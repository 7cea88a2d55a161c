// Properties of controls, read and written by the game; texts cross from GBK here.
#include "gbk.h"
#include "live_windows.h"

namespace ui::win32 {
namespace {

// Room is made for one more character than the reported length, because GetWindowTextW writes a
// terminating null. The text is then cut to the count really copied, so a failed read gives an
// empty string.
std::string window_text(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(size_t(std::max(0, length)) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), int(text.size()));
    text.resize(size_t(std::max(0, n)));
    return narrow(text);
}

}  // namespace
}  // namespace ui::win32

namespace host {

using ui::win32::LiveControl;

// Converts the stored caption rather than reading the window, since set_caption fills the window
// through shown_text and not with the caption itself.
Text caption(Unit unit) {
    LiveControl* c = ui::win32::control(unit);
    return c && c->window ? ui::utf8_to_gbk(c->caption) : Text();
}

void set_caption(Unit unit, const Text& text) {
    LiveControl* c = ui::win32::control(unit);
    if (!c || !c->window) return;
    // The caption is stored before shown_text is called, as that works from the control and must
    // find the new text there.
    c->caption = ui::gbk_to_utf8(text);
    SetWindowTextW(c->window, ui::win32::shown_text(*c).c_str());
    const auto kind = c->layout->kind;
    if (kind == ui::ControlKind::caption_label || kind == ui::ControlKind::value_label)
        InvalidateRect(c->window, nullptr, FALSE);  // an owner-drawn label draws it anew
}

// A unit without a window reads as not disabled, the same answer as for an enabled control.
bool disabled(Unit unit) {
    LiveControl* c = ui::win32::control(unit);
    return c && c->window && !IsWindowEnabled(c->window);
}

void set_disabled(Unit unit, bool value) {
    LiveControl* c = ui::win32::control(unit);
    if (!c || !c->window) return;
    // A control that loses the focus with its use hands it to its window, as on Linux.
    if (value && GetFocus() == c->window) SetFocus(GetParent(c->window));
    // Comes after the focus has moved: a disabled window that still held the focus would leave the
    // keyboard without a receiver.
    EnableWindow(c->window, value ? FALSE : TRUE);
}

int32_t interval(Unit unit) {
    LiveControl* c = ui::win32::control(unit);
    return c && c->timer ? c->timer->interval() : 0;
}

void set_interval(Unit unit, int32_t milliseconds) {
    if (LiveControl* c = ui::win32::control(unit); c && c->timer) c->timer->set_interval(milliseconds);
}

Text content_text(Unit unit) {
    LiveControl* c = ui::win32::control(unit);
    if (!c || !c->window) return {};
    if (c->layout->kind == ui::ControlKind::edit_box) return ui::utf8_to_gbk(ui::win32::window_text(c->window));
    if (c->layout->kind == ui::ControlKind::combo_box) {
        const LRESULT index = SendMessageW(c->window, CB_GETCURSEL, 0, 0);
        // No item is selected, so there is no text to fetch.
        if (index == CB_ERR) return {};
        const LRESULT length = SendMessageW(c->window, CB_GETLBTEXTLEN, WPARAM(index), 0);
        if (length == CB_ERR) return {};
        // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes: an item of 3
        // characters needs a buffer of 4, cut back to 3 below.
        std::wstring text(size_t(length) + 1, L'\0');
        SendMessageW(c->window, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
        text.resize(size_t(length));
        return ui::utf8_to_gbk(ui::win32::narrow(text));
    }
    return {};
}

// Gives 1 just for a checked radio box; another kind of control or a missing one gives 0.
int32_t checked(Unit unit) {
    LiveControl* c = ui::win32::control(unit);
    return c && c->window && c->layout->kind == ui::ControlKind::radio_box &&
                   SendMessageW(c->window, BM_GETCHECK, 0, 0) == BST_CHECKED
               ? 1
               : 0;
}

int32_t width(Unit unit) {
    LiveControl* c = ui::win32::control(unit);
    if (!c || !c->window) return 0;
    RECT r;
    // The rectangle is in screen coordinates and includes the border; the difference of its sides
    // is the outer width in pixels.
    GetWindowRect(c->window, &r);
    return r.right - r.left;
}

void set_background_picture(Unit unit, const Bytes& picture) {
    if (LiveControl* c = ui::win32::control(unit); c && c->box) c->box->set_background(picture);
}

void set_picture_layout(Unit unit, int32_t mode) {
    if (LiveControl* c = ui::win32::control(unit); c && c->box) c->box->set_layout_mode(mode);
}

}  // namespace host
