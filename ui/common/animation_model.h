// The animation box's model: numbered, tagged sprites on a field, which move by themselves a step
// every period, burst with their burst frame and play an attached sound. It keeps which
// areas of the field have changed; the backend's window of the box drives it (its timer, its
// clock), shows those areas (its painting) and decodes the pictures (their pixels are its own).
//
// A sprite set moving (launched, or continued after a stop) takes its first step one period
// after that, and every later one exactly a period after the one before: step n is due at the
// start + n × period on the box's monotonic clock, however late a wake-up, so each sprite keeps
// the phase of its own start. One timer wakes the box at the earliest due step (at most a
// millisecond before it, never after); that wake-up takes every step due within the millisecond,
// and with them the steps of other sprites due within kShareUs after the earliest (a few
// milliseconds early rather than a wake-up of their own), and shows them once. An idle box
// sleeps. A sprite that has left the field at the bottom raises its sprite event once, from a
// wake-up of the event loop (never inside the handler that moved it). All of it runs on the UI
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry.h"

namespace ui {

// The shortest time a frame of a picture shows (a GIF's delay of 0 or 1 shows this long).
inline constexpr int kShortestFrameMs = 20;

// A decoded picture as the model sees it: each frame's size and how long it shows. The backend's
// decoded picture derives from it and holds the pixels; frame 1, when there is one, is the burst
// frame. Shared by every sprite that shows it.
struct SpriteFrames {
    virtual ~SpriteFrames() = default;
    std::vector<Size> sizes;
    std::vector<int> delays_ms;  // each at least kShortestFrameMs
};

// What the backend's window of the box does for the model.
class AnimationSurface {
public:
    virtual Size field_size() const = 0;  // the box's size now
    // Areas have changed (changes() is not empty): they are to be shown on the next pass of the
    // event loop, with whatever else the running handler changes.
    virtual void show_later() = 0;
    // The next wake-up may have moved: the timer is to be set again from wake_in_ms().
    virtual void schedule() = 0;

protected:
    ~AnimationSurface() = default;
};

class AnimationModel {
public:
    using Clock = std::function<int64_t()>;  // microseconds on a monotonic clock
    using SpriteListener = std::function<void(int32_t sprite)>;

    // How early a step may run: the wake-up timer counts whole milliseconds, so it is armed for
    // the last millisecond before the step, and a wake-up takes the steps due within the next one.
    static constexpr int64_t kEarlyUs = 1'000;
    // Steps due this little after the earliest one that a wake-up takes go with it: sprites whose
    // starts lie whole periods apart give or take a few milliseconds (all set moving again at
    // once, or launched a second apart with a period of a second) share their wake-ups.
    static constexpr int64_t kShareUs = 2'000;

    struct Sprite {
        std::shared_ptr<const SpriteFrames> picture;
        double x = 0, y = 0;
        std::string tag;
        bool visible = true;
        int frame = 0;
        int32_t degrees = 0;
        // movement
        bool moving = false;
        int32_t step = 0;
        int32_t period_ms = 0;
        int64_t first_step_us = 0;  // a period after the start; step n is (n − 1) periods later
        int64_t steps_taken = 0;
        // burst
        bool bursting = false;
        int64_t burst_frame_due_us = 0;
        std::vector<unsigned char> sound;
        bool left_field = false;  // past the bottom edge: its sprite event is queued or raised
    };

    AnimationModel(AnimationSurface& surface, Clock clock);

    void set_clock(Clock clock);  // tests drive the box with a clock of their own
    int64_t now() const { return clock_(); }
    void set_sprite_listener(SpriteListener listener) { sprite_listener_ = std::move(listener); }

    int32_t create_sprite(std::shared_ptr<const SpriteFrames> picture, int32_t left, int32_t top,
                          bool visible, std::optional<std::string> tag);
    void set_picture(int32_t sprite, std::shared_ptr<const SpriteFrames> picture);  // from frame 0
    void set_direction(int32_t sprite, int32_t degrees);  // 180: straight down
    void start_movement(int32_t sprite, int32_t step, int32_t period_ms);
    void stop_movement(int32_t sprite);
    void attach_sound(int32_t sprite, const std::vector<unsigned char>& wav);
    void burst(int32_t sprite, bool play_sound);  // the sound on the sound effects (sound_effect.h)
    int32_t find_by_tag(const std::string& tag) const;  // -1 when none (a bursting one is gone)
    int32_t at_position(int32_t position) const;        // from 0; 0 names no sprite
    void destroy(int32_t sprite);
    void destroy_all();

    // Runs every step due on the clock (or within kEarlyUs, with the ones it shares) and every
    // burst frame that is due, then raises the sprite events of the sprites that have left the field. The backend then
    // shows the changes and schedules the next wake-up.
    void advance();
    // Milliseconds until the next wake-up is due (0: at once); nullopt while nothing moves or
    // bursts and no sprite event waits.
    std::optional<int> wake_in_ms() const;

    // The area is to be shown again (a background set, say); nothing for an empty one.
    void changed(const Rect& area);
    bool has_changes() const { return !dirty_.empty(); }
    // The areas changed since they were last taken, as they changed (they may overlap or reach
    // past the field).
    std::vector<Rect> take_changes();

    // Where the sprite's shown frame covers; empty without a picture.
    Rect rect_of(const Sprite& sprite) const;
    const Sprite* find(int32_t number) const;
    const std::map<int32_t, Sprite>& sprites() const { return sprites_; }  // by number
    int32_t last_number() const { return last_number_; }
    // True while nothing moves or bursts: a field painted now stays as it is.
    bool still() const;

private:
    Sprite* find_mutable(int32_t number);
    Rect field() const;
    std::optional<int64_t> next_step_us() const;  // the earliest step due of a moving sprite
    // Every step due within kEarlyUs of now, with the ones it shares; their areas go to dirty_.
    void take_steps(int64_t now);

    AnimationSurface& surface_;
    Clock clock_;
    SpriteListener sprite_listener_;
    std::map<int32_t, Sprite> sprites_;  // ordered by number, i.e. by creation
    std::vector<int32_t> leaving_;       // past the bottom edge: their sprite events are due
    std::vector<Rect> dirty_;            // areas changed since they were last taken
    int32_t last_number_ = 0;
};

}  // namespace ui
