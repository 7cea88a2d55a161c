// The host operations that the game calls: windows, controls, timers, the message box, texts,
// numbers, random numbers, files, the animation box with its sprites, the built-in resources and
// the mixer's play command. This is the only header of the platform that the game includes.
//
// Texts are GBK byte strings (see game_texts.h); the host converts them at its boundary.
// Controls are addressed by their window and their layout name, e.g. {Window::main, "动画框1"}.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game_texts.h"

namespace host {

using Text = std::string;                  // GBK bytes, compared byte for byte
using Bytes = std::vector<unsigned char>;  // an owned byte set

enum class Window { main, options, music, about };

struct Unit {
    Window window;
    const char* name;  // the control's layout name (UTF-8); "" for the window itself
};

// ---- event bindings ---------------------------------------------------------------------------

enum class Event {
    created,  // the window has been created (control "")
    chosen,   // a menu item was chosen (control = the item's caption, UTF-8)
    clicked,  // a push button was clicked
    tick,     // a timer ticked
    key,      // the key event of an animation box
    sprite,   // the sprite event of an animation box
};

using Handler = void (*)();
using KeyHandler = void (*)(int32_t key_code, int32_t modifiers);
using SpriteHandler = void (*)(int32_t sprite, int32_t, int32_t, int32_t);

struct Binding {
    Window window;
    const char* control;
    Event event;
    Handler on = nullptr;
    KeyHandler on_key = nullptr;
    SpriteHandler on_sprite = nullptr;
};

// ---- core runtime -----------------------------------------------------------------------------

// Registers the exit routine, binds the mixer, builds the main window from its layout, dispatches
// events until the main window closes, runs the exit routine and unbinds the mixer.
int run_program(int argc, char** argv, Handler exit_routine, std::span<const Binding> bindings);

void load_window(Window dialog);   // modal: returns after the dialog has closed
void close_window(Window dialog);  // closes and discards it
void set_focus(Unit unit);

Text caption(Unit label_or_button);
void set_caption(Unit label_or_button, const Text& caption);
bool disabled(Unit button);
void set_disabled(Unit button, bool disabled);
int32_t interval(Unit timer);
void set_interval(Unit timer, int32_t milliseconds);  // 0 stops the timer
Text content_text(Unit edit_or_combo);                 // combo box: the chosen item's text
int32_t checked(Unit radio_box);                       // 1 or 0
int32_t width(Unit unit);
void set_background_picture(Unit box, const Bytes& picture);
void set_picture_layout(Unit box, int32_t mode);  // 1: the picture fills the box

// flags 0x40: the information icon; waits until the player dismisses it
void message_box(const Text& text, int32_t flags, const Text& caption);

Text decimal_text(int32_t value);
int32_t number_from_text(const Text& text);  // blanks, sign, digits; clamped; 0 without digits
int32_t quotient(double a, double b);         // whole-number quotient, cut toward zero
double remainder(double a, double b);         // a - b × quotient
int32_t whole_part(double value);             // cut toward zero, saturating at 32 bits
void seed_random();
int32_t random_integer(int32_t lo, int32_t hi);  // lo to hi, both included
Text character_text(int32_t code);
Text lower_case(const Text& text);
Text program_folder();             // no trailing separator
Bytes read_file(const Text& path);  // "\" separates folders; empty when it cannot be read

// ---- animation box ----------------------------------------------------------------------------

int32_t create_sprite(Unit box, std::optional<Unit> template_object, int32_t left, int32_t top,
                      std::optional<bool> visible, std::optional<Text> tag);
void set_sprite_picture(Unit box, int32_t sprite, const Bytes& picture, int32_t display);
void set_sprite_direction(Unit box, int32_t sprite, int32_t degrees);  // 180: straight down
void start_sprite_movement(Unit box, int32_t sprite, int32_t step, int32_t period_ms,
                           int32_t mode, bool reverse);
void stop_sprite_movement(Unit box, int32_t sprite);
void attach_sprite_sound(Unit box, int32_t sprite, const Bytes& wav);
void burst_sprite(Unit box, int32_t sprite, int32_t mode, bool play_sound);
int32_t find_sprite_by_tag(Unit box, const Text& tag);  // -1 when none
int32_t sprite_at_position(Unit box, int32_t position);  // from 0; past the end names no sprite
void destroy_sprite(Unit box, int32_t sprite);
void destroy_all_sprites(Unit box);

// ---- built-in resources -----------------------------------------------------------------------

enum class Picture { startup, practice };
const Bytes& picture(Picture which);
const Bytes& balloon_picture(char letter);  // 'a' to 'z'
const Bytes& pop_sound();

// ---- the mixer --------------------------------------------------------------------------------

// The mixer's "playbuffer": with an image, start playing it; with none, stop every sound.
bool playbuffer(const Bytes* image);

}  // namespace host
