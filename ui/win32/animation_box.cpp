#include "animation_box.h"

#include <imm.h>

#include <algorithm>

#include "picture_stretch.h"
#include "precise_timer.h"

namespace ui::win32 {
namespace {

const wchar_t kClassName[] = L"KeyrainAnimationBox";
constexpr UINT kShowChangesMessage = WM_APP + 20;

void register_class() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.style = 0;  // no CS_HREDRAW/VREDRAW: the box never changes size
    c.lpfnWndProc = DefWindowProcW;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.lpszClassName = kClassName;
    RegisterClassExW(&c);
    registered = true;
}

uint32_t window_colour_bgra() {
    const COLORREF c = GetSysColor(COLOR_BTNFACE);
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

}  // namespace

AnimationBox::AnimationBox(HWND window, Size size)
    : window_(window), size_(size), model_(*this, now_us) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = std::max(1, size.width);
    info.bmiHeader.biHeight = -std::max(1, size.height);  // top down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(window);
    back_dc_ = CreateCompatibleDC(screen);
    void* bits = nullptr;
    back_bitmap_ = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(window, screen);
    back_bits_ = static_cast<uint32_t*>(bits);
    old_bitmap_ = SelectObject(back_dc_, back_bitmap_);
    model_.changed(Rect{0, 0, size.width, size.height});
}

AnimationBox::~AnimationBox() {
    cancel_wake_up(window_, 0);
    SelectObject(back_dc_, old_bitmap_);
    DeleteObject(back_bitmap_);
    DeleteDC(back_dc_);
}

AnimationBox* AnimationBox::create(HWND parent, const Rect& g, int control_id) {
    register_class();
    HWND window = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS,
                                  g.left, g.top, g.width, g.height, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)),
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return nullptr;
    // Letters arrive as key presses, never composed: no input method on the box (a Chinese
    // system's input method would otherwise take them).
    ImmAssociateContext(window, nullptr);
    auto* box = new AnimationBox(window, g.size());
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(box));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AnimationBox::procedure));
    return box;
}

AnimationBox* AnimationBox::of(HWND window) {
    if (!window || GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&AnimationBox::procedure))
        return nullptr;
    return reinterpret_cast<AnimationBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK AnimationBox::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* box = reinterpret_cast<AnimationBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!box) return DefWindowProcW(window, message, w, l);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete box;
        return DefWindowProcW(window, message, w, l);
    }
    return box->handle(message, w, l);
}

LRESULT AnimationBox::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // every pixel comes from the back buffer
        case WM_PAINT: {
            show_changes();  // the back buffer up to date (and the changes on the screen)
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window_, &paint);
            const RECT& r = paint.rcPaint;
            BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, back_dc_, r.left, r.top, SRCCOPY);
            EndPaint(window_, &paint);
            return 0;
        }
        case WM_LBUTTONDOWN:
            SetFocus(window_);  // the box takes the focus from a click, as its keys need
            return 0;
        case WM_GETDLGCODE:
            // The letters and arrows are the box's; Tab, Enter and Escape stay the dialog's.
            return DLGC_WANTCHARS | DLGC_WANTARROWS;
        case WM_KEYDOWN:
            if (key_listener_) key_listener_(game_key_code(w, l), game_modifiers());
            return 0;
        case kWakeUpMessage:
            if (l == wake_stamp_) wake_up();
            return 0;
        case kShowChangesMessage:
            show_posted_ = false;
            show_changes();
            return 0;
        default:
            return DefWindowProcW(window_, message, w, l);
    }
}

void AnimationBox::show_later() {
    // A change made inside a handler of the game is shown on the next pass of the event loop,
    // with whatever else the handler changes.
    if (show_posted_) return;
    show_posted_ = PostMessageW(window_, kShowChangesMessage, 0, 0) != 0;
}

void AnimationBox::schedule() {
    const std::optional<int> wait_ms = model_.wake_in_ms();
    ++wake_stamp_;  // a wake-up posted before this one is stale
    if (!wait_ms) {
        cancel_wake_up(window_, 0);
        return;
    }
    arm_wake_up(window_, 0, wake_stamp_, now_us() + int64_t{1000} * *wait_ms);
}

void AnimationBox::wake_up() {
    model_.advance();
    // Shown within this wake-up rather than on a posted request.
    show_changes();
    schedule();
}

void AnimationBox::set_background(const std::vector<unsigned char>& bytes) {
    background_bytes_ = bytes;
    background_ = Pixels();
    background_ready_ = false;
    model_.changed(Rect{0, 0, size_.width, size_.height});
}

void AnimationBox::set_layout_mode(int32_t mode) {
    layout_mode_ = mode;
    background_ = Pixels();
    background_ready_ = false;
    model_.changed(Rect{0, 0, size_.width, size_.height});
}

const Pixels& AnimationBox::background() {
    if (!background_ready_) {
        // Mode 1 stretches the picture over the whole box; otherwise it sits at the top left.
        background_ = background_bytes_.empty() ? Pixels() : decode_still(background_bytes_);
        if (layout_mode_ == 1 && !background_.empty() && !(background_.size == size_)) {
            // The shared stretch: the same pixels as the Linux build shows.
            background_.bgra = stretch_picture(background_.bgra, background_.size, size_);
            background_.size = background_.bgra.empty() ? Size{} : size_;
        }
        background_ready_ = true;
    }
    return background_;
}

void AnimationBox::compose(const Rect& wanted) {
    const Rect area = wanted.intersected(Rect{0, 0, size_.width, size_.height});
    if (area.empty() || !back_bits_) return;
    GdiFlush();  // GDI is done with the buffer before it is written
    const Pixels& shown = background();
    const uint32_t fill = window_colour_bgra();
    for (int y = area.top; y < area.bottom(); ++y) {
        uint32_t* row = back_bits_ + size_t(y) * size_.width;
        for (int x = area.left; x < area.right(); ++x) {
            const bool inside = x < shown.size.width && y < shown.size.height;
            row[x] = inside ? shown.bgra[size_t(y) * shown.size.width + x] | 0xFF000000u : fill;
        }
    }
    // Each sprite over the background in the order of creation ("over" of premultiplied pixels).
    for (const auto& [number, sprite] : model_.sprites()) {
        if (!sprite.visible || !sprite.picture) continue;
        const auto& picture = static_cast<const WicPicture&>(*sprite.picture);
        if (picture.frames.empty()) continue;
        const Pixels& frame = picture.frames[std::min<size_t>(sprite.frame, picture.frames.size() - 1)];
        const Rect r = model_.rect_of(sprite);
        const Rect part = r.intersected(area);
        if (part.empty()) continue;
        for (int y = part.top; y < part.bottom(); ++y) {
            uint32_t* row = back_bits_ + size_t(y) * size_.width;
            const uint32_t* src = frame.bgra.data() + size_t(y - r.top) * frame.size.width - r.left;
            for (int x = part.left; x < part.right(); ++x) {
                const uint32_t s = src[x];
                const uint32_t alpha = s >> 24;
                if (alpha == 255) {
                    row[x] = s;
                } else if (alpha != 0) {
                    uint32_t out = 0xFF000000u;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const uint32_t v = ((row[x] >> shift) & 0xFF) * (255 - alpha);
                        out |= std::min<uint32_t>(255, ((s >> shift) & 0xFF) + ((v + (v >> 8) + 0x80) >> 8)) << shift;
                    }
                    row[x] = out;
                }
            }
        }
    }
}

void AnimationBox::show_changes() {
    std::vector<Rect> areas = model_.take_changes();
    if (areas.empty()) return;
    HDC dc = GetDC(window_);
    for (const Rect& wanted : areas) {
        const Rect area = wanted.intersected(Rect{0, 0, size_.width, size_.height});
        if (area.empty()) continue;
        compose(area);
        BitBlt(dc, area.left, area.top, area.width, area.height, back_dc_, area.left, area.top, SRCCOPY);
    }
    ReleaseDC(window_, dc);
    // A still field keeps only the picture's bytes: its laid-out copy is in the back buffer.
    if (model_.still()) {
        background_ = Pixels();
        background_ready_ = false;
    }
}

uint32_t AnimationBox::pixel(int x, int y) {
    if (x < 0 || y < 0 || x >= size_.width || y >= size_.height || !back_bits_) return 0;
    GdiFlush();
    return back_bits_[size_t(y) * size_.width + x] & 0xFFFFFF;
}

int32_t game_key_code(WPARAM virtual_key, LPARAM) {
    if (virtual_key >= 'A' && virtual_key <= 'Z') return int32_t(virtual_key);
    if (virtual_key >= '0' && virtual_key <= '9') return int32_t(virtual_key);
    if (virtual_key == VK_SPACE) return ' ';
    // The keys that type a character (the number pad's digits, the punctuation keys): that
    // character, upper case; dead keys and the rest are keys without a character.
    const UINT character = MapVirtualKeyW(UINT(virtual_key), MAPVK_VK_TO_CHAR);
    if (virtual_key >= VK_NUMPAD0 && virtual_key <= VK_DIVIDE && character > 0x20 && character < 0x7F)
        return int32_t(character);
    if (!(character & 0x80000000u) && character > 0x20 && character < 0x7F && virtual_key >= VK_OEM_1)
        return int32_t(character);
    return 0x01000000 | int32_t(virtual_key & 0xFFFF);
}

int32_t game_modifiers() {
    int32_t bits = 0;
    if (GetKeyState(VK_SHIFT) < 0) bits |= 0x02000000;
    if (GetKeyState(VK_CONTROL) < 0) bits |= 0x04000000;
    if (GetKeyState(VK_MENU) < 0) bits |= 0x08000000;
    return bits;
}

}  // namespace ui::win32
