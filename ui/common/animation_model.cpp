/*
 * Moves, bursts and removes the sprites of an animation box, and records the areas that need
 * painting. Changes made from outside go into the sprite map and dirty_, and the surface is asked
 * to paint later or to set its timer again. The timer's wake-up is meant to reach advance(), which
 * takes the due steps, moves bursts on and then raises sprite events. Step times are worked out
 * from each sprite's own start and not from the last wake-up, so lateness doesn't add up.
 * wake_in_ms() gives the next wake-up from the same state.
 */
#include "animation_model.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "sound_effect.h"

namespace ui {

// Only binds the reference and calls nothing on the surface, which has to outlive the model.
AnimationModel::AnimationModel(AnimationSurface& surface, Clock clock)
    : surface_(surface), clock_(std::move(clock)) {}

void AnimationModel::set_clock(Clock clock) {
    clock_ = std::move(clock);
    surface_.schedule();
}

Rect AnimationModel::field() const {
    const Size size = surface_.field_size();
    return {0, 0, size.width, size.height};
}

AnimationModel::Sprite* AnimationModel::find_mutable(int32_t number) {
    auto it = sprites_.find(number);
    return it == sprites_.end() ? nullptr : &it->second;
}

const AnimationModel::Sprite* AnimationModel::find(int32_t number) const {
    auto it = sprites_.find(number);
    return it == sprites_.end() ? nullptr : &it->second;
}

// The frame index is held to the last frame, and the position is rounded here only: x and y keep
// their fractions, so slanted movement doesn't gather rounding errors.
Rect AnimationModel::rect_of(const Sprite& sprite) const {
    if (!sprite.picture || sprite.picture->sizes.empty()) return {};
    const Size frame = sprite.picture->sizes[std::min<size_t>(sprite.frame, sprite.picture->sizes.size() - 1)];
    return {static_cast<int>(std::lround(sprite.x)), static_cast<int>(std::lround(sprite.y)), frame.width,
            frame.height};
}

int32_t AnimationModel::create_sprite(std::shared_ptr<const SpriteFrames> picture, int32_t left, int32_t top,
                                      bool visible, std::optional<std::string> tag) {
    // Numbers start at 1 and are not used again, even after destroy_all(), so 0 stays free to name
    // no sprite and an old number can't reach a newer sprite.
    const int32_t number = ++last_number_;
    Sprite& sprite = sprites_[number];
    sprite.picture = std::move(picture);
    sprite.x = left;
    sprite.y = top;
    sprite.visible = visible;
    sprite.tag = tag.value_or(std::string());
    changed(rect_of(sprite));
    return number;
}

void AnimationModel::set_picture(int32_t number, std::shared_ptr<const SpriteFrames> picture) {
    Sprite* sprite = find_mutable(number);
    if (!sprite) return;
    // Taken before the picture changes, because the new one may be smaller and the rest of the old
    // area must be painted over too.
    const Rect old = rect_of(*sprite);
    sprite->picture = std::move(picture);
    sprite->frame = 0;
    changed(old.united(rect_of(*sprite)));
}

void AnimationModel::set_direction(int32_t number, int32_t degrees) {
    if (Sprite* sprite = find_mutable(number)) sprite->degrees = degrees;
}

void AnimationModel::start_movement(int32_t number, int32_t step, int32_t period_ms) {
    Sprite* sprite = find_mutable(number);
    // A bursting sprite stays where it is until it is destroyed.
    if (!sprite || sprite->bursting) return;
    sprite->moving = true;
    sprite->step = step;
    // take_steps() divides by the period, so it must not be 0.
    sprite->period_ms = std::max(period_ms, 1);
    // The first step is a period after the start, whatever the phases of the others.
    const int64_t now = clock_();
    sprite->first_step_us = now + int64_t{1000} * sprite->period_ms;
    sprite->steps_taken = 0;
    // The others' steps due by now go with this change into its showing. Their sprite events wait
    // for the event loop: this runs inside a handler of the game.
    take_steps(now);
    // take_steps() fills dirty_ without telling the surface, so the showing is asked for here.
    if (!dirty_.empty()) surface_.show_later();
    surface_.schedule();
}

void AnimationModel::stop_movement(int32_t number) {
    if (Sprite* sprite = find_mutable(number)) {
        sprite->moving = false;
        surface_.schedule();
    }
}

void AnimationModel::attach_sound(int32_t number, const std::vector<unsigned char>& wav) {
    if (Sprite* sprite = find_mutable(number)) sprite->sound = wav;
}

void AnimationModel::burst(int32_t number, bool play_sound) {
    Sprite* sprite = find_mutable(number);
    // A second burst is ignored, so the sound doesn't play again and the frame times don't start
    // over.
    if (!sprite || sprite->bursting) return;
    sprite->moving = false;
    sprite->bursting = true;
    const bool has_burst_frame = sprite->picture && sprite->picture->sizes.size() > 1;
    sprite->frame = has_burst_frame ? 1 : 0;
    // Without a burst frame the sprite keeps frame 0 for kShortestFrameMs and is then destroyed by
    // advance().
    sprite->burst_frame_due_us =
        clock_() + int64_t{1000} * (has_burst_frame ? sprite->picture->delays_ms[1] : kShortestFrameMs);
    changed(rect_of(*sprite));
    if (play_sound && !sprite->sound.empty()) play_sound_effect(sprite->sound);
    surface_.schedule();
}

int32_t AnimationModel::find_by_tag(const std::string& tag) const {
    // The map runs by number, so of several sprites with the same tag the oldest is found. An
    // empty tag finds sprites made without one.
    for (const auto& [number, sprite] : sprites_) {
        if (!sprite.bursting && sprite.tag == tag) return number;
    }
    return -1;
}

int32_t AnimationModel::at_position(int32_t position) const {
    // Positions count every sprite still in the map, bursting ones too, and shift down when an
    // earlier one is destroyed.
    if (position < 0 || static_cast<size_t>(position) >= sprites_.size()) return 0;  // names no sprite
    return std::next(sprites_.begin(), position)->first;
}

void AnimationModel::destroy(int32_t number) {
    auto it = sprites_.find(number);
    if (it == sprites_.end()) return;
    changed(rect_of(it->second));
    sprites_.erase(it);
    surface_.schedule();
}

void AnimationModel::destroy_all() {
    sprites_.clear();
    // One area for the whole field replaces one per sprite. Numbers still in leaving_ do no harm,
    // as advance() looks each one up first.
    changed(field());
    surface_.schedule();
}

std::optional<int64_t> AnimationModel::next_step_us() const {
    std::optional<int64_t> next;
    for (const auto& [number, sprite] : sprites_) {
        if (!sprite.moving) continue;
        // steps_taken is also the number of periods from the first step to the next one: after 3
        // steps of 40 ms, the next is due 120 ms after the first.
        const int64_t due = sprite.first_step_us + sprite.steps_taken * int64_t{1000} * sprite.period_ms;
        next = next ? std::min(*next, due) : due;
    }
    return next;
}

void AnimationModel::take_steps(int64_t now) {
    // Steps due within kEarlyUs are taken; so are the steps due within kShareUs after the
    // earliest of them, which then need no wake-up of their own.
    int64_t horizon = now + kEarlyUs;
    // With now at 100000 and the earliest step at 100500, the horizon becomes 102500, so another
    // sprite's step at 102300 is taken as well.
    if (const std::optional<int64_t> earliest = next_step_us(); earliest && *earliest <= horizon)
        horizon = std::max(horizon, *earliest + kShareUs);
    const int bottom = surface_.field_size().height;
    for (auto& [number, sprite] : sprites_) {
        if (sprite.moving && horizon >= sprite.first_step_us) {
            // Steps 1 … due are due by the horizon; however late the wake-up, none is lost.
            const int64_t due = (horizon - sprite.first_step_us) / (int64_t{1000} * sprite.period_ms) + 1;
            // With the first step at 1000000, a period of 40 ms and the horizon at 1090000, due is
            // 90000 / 40000 + 1 = 3. If one step was taken before, the sprite now moves two steps
            // at once.
            if (due > sprite.steps_taken) {
                const Rect old = rect_of(sprite);
                const double radians = sprite.degrees * std::numbers::pi / 180.0;
                const double distance = double(sprite.step) * double(due - sprite.steps_taken);
                // 0 degrees is up, 90 right and 180 down, as y grows downwards: at 180 the cosine
                // is −1, so a distance of 10 adds 10 to y.
                sprite.x += distance * std::sin(radians);
                sprite.y -= distance * std::cos(radians);
                sprite.steps_taken = due;
                if (sprite.visible) dirty_.push_back(old.united(rect_of(sprite)));
            }
        }
        // y is the top edge, so the sprite is wholly below the field. The flag keeps it from being
        // queued again on later wake-ups.
        if (!sprite.left_field && sprite.y >= bottom) {
            sprite.left_field = true;
            leaving_.push_back(number);
        }
    }
}

void AnimationModel::advance() {
    const int64_t now = clock_();
    take_steps(now);
    std::vector<int32_t> burst_over;
    for (auto& [number, sprite] : sprites_) {
        if (sprite.bursting && now >= sprite.burst_frame_due_us) {
            // Three frames show as 1, then 2, then the sprite goes. A burst without a burst frame
            // is still at 0 and ends at once.
            if (size_t(sprite.frame + 1) < (sprite.picture ? sprite.picture->sizes.size() : 0) &&
                sprite.frame > 0) {
                ++sprite.frame;
                // Counted from the old due time and not from now, so a late wake-up doesn't
                // lengthen the burst.
                sprite.burst_frame_due_us += int64_t{1000} * sprite.picture->delays_ms[sprite.frame];
                dirty_.push_back(rect_of(sprite));
            } else {
                burst_over.push_back(number);
            }
        }
    }
    // Destroyed after the loop, since erasing inside it would break the iteration.
    for (int32_t number : burst_over) destroy(number);
    std::vector<int32_t> leaving;
    // The listener may change sprites and so queue new numbers. Swapping first keeps this loop on
    // its own list and leaves the new ones for the next wake-up.
    leaving.swap(leaving_);
    for (int32_t number : leaving) {
        // A finished burst or an earlier listener call may have destroyed the sprite by now.
        if (sprite_listener_ && find(number)) sprite_listener_(number);
    }
}

std::optional<int> AnimationModel::wake_in_ms() const {
    // The box wakes at the earliest burst frame or kEarlyUs before the earliest step, never
    // later; advance() then takes every step due within kEarlyUs (and those it shares).
    std::optional<int64_t> next = next_step_us();
    if (next) *next -= kEarlyUs;
    for (const auto& [number, sprite] : sprites_) {
        if (sprite.bursting) next = next ? std::min(*next, sprite.burst_frame_due_us) : sprite.burst_frame_due_us;
    }
    if (!leaving_.empty()) next = clock_();  // their sprite events are raised from the event loop
    if (!next) return std::nullopt;
    const int64_t wait_us = std::max<int64_t>(0, *next - clock_());
    // Rounded up, as a timer set too short would wake before the step is within kEarlyUs. A step
    // due in 5300 µs gives 4300, so 5 ms, which leaves 300 µs.
    return static_cast<int>((wait_us + 999) / 1000);
}

void AnimationModel::changed(const Rect& area) {
    if (area.empty()) return;
    dirty_.push_back(area);
    surface_.show_later();
}

std::vector<Rect> AnimationModel::take_changes() {
    std::vector<Rect> areas;
    // The swap leaves dirty_ empty, so each area is handed out once.
    areas.swap(dirty_);
    return areas;
}

bool AnimationModel::still() const {
    return std::none_of(sprites_.begin(), sprites_.end(),
                        [](const auto& entry) { return entry.second.moving || entry.second.bursting; });
}

}  // namespace ui
