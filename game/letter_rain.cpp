// The letter rain: one balloon a second, drawn from the practised key row.
#include <string_view>

#include "controls.h"
#include "handlers.h"
#include "state.h"

using namespace main_window;

namespace {

// Each tick picks a random column, reads the practice content back from a label's caption and
// launches a letter from the matching row. letter_serial is the number by which the picture,
// direction and movement calls address the new sprite, so the sprite has to be created before
// them.
constexpr std::string_view kMiddleRow = "asdfghjkl";
constexpr std::string_view kUpperRow = "qwertyuiop";
constexpr std::string_view kLowerRow = "zxcvbnm";

// Draws a letter of the row and launches its balloon at (left, 5) as the given sprite.
void spawn_from_row(std::string_view row, int32_t left, int32_t sprite) {
    letter_draw = host::random_integer(1, static_cast<int32_t>(row.size()));
    // Draws start at 1, indexes at 0: in the middle row a draw of 1 gives 'a' and 9 gives 'l'.
    const host::Text letter(1, row[static_cast<size_t>(letter_draw - 1)]);
    host::create_sprite(动画框1, std::nullopt, left, 5, std::nullopt, letter);
    host::set_sprite_picture(动画框1, sprite, host::balloon_picture(letter[0]), -2);
}

}  // namespace

void spawn_middle_row(int32_t left, int32_t sprite) { spawn_from_row(kMiddleRow, left, sprite); }

void spawn_upper_row(int32_t left, int32_t sprite) {
    host::seed_random();
    spawn_from_row(kUpperRow, left, sprite);
}

void spawn_lower_row(int32_t left, int32_t sprite) { spawn_from_row(kLowerRow, left, sprite); }

void spawn_any_row(int32_t left, int32_t sprite) {
    // This draw picks the row; the row's own function then overwrites letter_draw with the draw of
    // the letter.
    letter_draw = host::random_integer(1, 3);
    switch (letter_draw) {
        case 1: spawn_middle_row(left, sprite); break;
        case 2: spawn_upper_row(left, sprite); break;
        default: spawn_lower_row(left, sprite); break;
    }
}

void spawn_tick() {
    // start_practice clears the launch and hit counts but leaves this one running.
    letter_serial = letter_serial + 1;
    host::seed_random();
    // The margin is taken from the current width: a box 600 wide gives left edges from 10 to 500.
    spawn_x = host::random_integer(10, host::width(动画框1) - 100);
    const host::Text content = host::caption(当前练习标签);
    if (content == texts::middle_row) {
        spawn_middle_row(spawn_x, letter_serial);
    } else if (content == texts::upper_row) {
        spawn_upper_row(spawn_x, letter_serial);
    } else if (content == texts::lower_row) {
        spawn_lower_row(spawn_x, letter_serial);
    } else if (content == texts::lowercase_letters) {
        spawn_any_row(spawn_x, letter_serial);
    }
    launched_count = launched_count + 1;
    host::set_sprite_direction(动画框1, letter_serial, 180);
    const int32_t period =
        host::whole_part(double(host::interval(时钟1)) - numbers::launch_level_step * double(level));
    host::start_sprite_movement(动画框1, letter_serial, 10, period, 1, false);
}

// The other three arguments are ignored, so whatever event is reported removes the sprite.
void on_sprite_event(int32_t sprite, int32_t, int32_t, int32_t) { host::destroy_sprite(动画框1, sprite); }
