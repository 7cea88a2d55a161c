// Keystroke judging and the score.
#include "controls.h"
#include "handlers.h"
#include "state.h"

using namespace main_window;

// Matches a key press to a falling letter and turns the hits into a percentage. A key counts only
// while the button shows the pause caption and a sprite is tagged with its lower-case letter.
void judge_key(int32_t key_code, int32_t) {
    if (host::caption(按钮1) != texts::pause_caption) return;
    const host::Text letter = host::lower_case(host::character_text(key_code));
    const int32_t sprite = host::find_sprite_by_tag(动画框1, letter);
    if (sprite == -1) return;
    hit_count = hit_count + 1;
    host::attach_sprite_sound(动画框1, sprite, host::pop_sound());
    host::burst_sprite(动画框1, sprite, 1, true);
}

int32_t practice_score() {
    if (launched_count == 0) return 0;  // nothing launched, nothing to judge
    // Both counts become double first; integer division would turn 7 hits in 8 launches into 0.
    const double share = double(hit_count) / double(launched_count);
    const double percent = share * numbers::percent;
    return host::whole_part(percent);
}
