// The animation box: a window class of our own ("KeyrainAnimationBox") around the shared model
// (animation_model.h). The model moves the sprites and keeps the changed areas; the window wakes
// it at its due times (precise_timer.h), paints every changed rectangle into its own back buffer
// (a DIB section: background, then each sprite over it) and copies only those rectangles to the
// screen, within the wake-up; WM_PAINT copies from the back buffer. Its key event gets the keys
// the way the Linux build gives them (letters and digits as their upper-case character codes).
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "animation_model.h"
#include "pictures_wic.h"
#include "win32.h"

namespace ui::win32 {

class AnimationBox final : public AnimationSurface {
public:
    using KeyListener = std::function<void(int32_t key, int32_t modifiers)>;

    // Registers the window class (once) and makes the box as a child of `parent`.
    static AnimationBox* create(HWND parent, const Rect& geometry, int control_id);
    static AnimationBox* of(HWND window);  // nullptr for another window

    HWND window() const { return window_; }
    AnimationModel& model() { return model_; }
    void set_key_listener(KeyListener listener) { key_listener_ = std::move(listener); }

    void set_background(const std::vector<unsigned char>& bytes);
    void set_layout_mode(int32_t mode);
    int32_t layout_mode() const { return layout_mode_; }

    // AnimationSurface
    Size field_size() const override { return size_; }
    void show_later() override;
    void schedule() override;

    // The pixel of the back buffer (tests): 0x00RRGGBB.
    uint32_t pixel(int x, int y);

private:
    AnimationBox(HWND window, Size size);
    ~AnimationBox();
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    void wake_up();
    void show_changes();  // composes the changed areas and copies them to the screen now
    void compose(const Rect& area);
    const Pixels& background();

    HWND window_;
    Size size_;
    AnimationModel model_;
    KeyListener key_listener_;
    std::vector<unsigned char> background_bytes_;
    Pixels background_;  // laid out as it shows; decoded when a paint needs it
    bool background_ready_ = false;
    int32_t layout_mode_ = 0;
    HDC back_dc_ = nullptr;
    HBITMAP back_bitmap_ = nullptr;
    HGDIOBJ old_bitmap_ = nullptr;
    uint32_t* back_bits_ = nullptr;
    bool show_posted_ = false;
    LPARAM wake_stamp_ = 0;
};

// The key code that the game's key event gets for a virtual key (the Linux build's numbering:
// letters 'A' … 'Z', digits and other characters as their code, other keys above 0x01000000).
int32_t game_key_code(WPARAM virtual_key, LPARAM key_data);
// The modifier state in the Linux build's bits (Shift 0x02000000, Ctrl 0x04000000, Alt 0x08000000).
int32_t game_modifiers();

}  // namespace ui::win32
