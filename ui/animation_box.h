// The animation box: a control with a background picture on which numbered, tagged sprites move
// by themselves, burst and play an attached sound.
//
// Every moving sprite of one period steps on that period's grid of times: the n-th grid time is
// n × period on the box's monotonic clock. A sprite set moving takes its first step at the first
// grid time after that (within one period) and every later one exactly a period after the one
// before, so that sprites of one period step together and never drift, whatever their start and
// however late a wake-up. Sprites of different periods have grids of their own. One timer wakes
// the box at the earliest due step (at most a millisecond before it, never after); that wake-up
// takes every step due within the millisecond and paints them once. An idle box sleeps. All of it
// runs on the UI thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QPainter;

namespace ui {

// The frames of a decoded picture, shared by every sprite that shows it.
struct SpritePicture {
    std::vector<QImage> frames;
    std::vector<int> delays_ms;
};

// An animation object: a sprite template that holds a picture and is never shown itself.
class SpriteTemplate : public QObject {
public:
    using QObject::QObject;
    std::shared_ptr<const SpritePicture> picture;
};

class AnimationBox : public QWidget {
public:
    using Clock = std::function<int64_t()>;  // microseconds on a monotonic clock
    using KeyListener = std::function<void(int32_t key, int32_t modifiers)>;
    using SpriteListener = std::function<void(int32_t sprite)>;

    explicit AnimationBox(QWidget* parent = nullptr);

    void set_key_listener(KeyListener listener) { key_listener_ = std::move(listener); }
    void set_sprite_listener(SpriteListener listener) { sprite_listener_ = std::move(listener); }
    void set_clock(Clock clock);  // tests drive the box with a clock of their own

    void set_background(const std::vector<unsigned char>& bytes);
    void set_layout_mode(int32_t mode);
    int32_t layout_mode() const { return layout_mode_; }
    const QPixmap& background() const;  // as it shows in the box (decoded when asked for)

    int32_t create_sprite(std::shared_ptr<const SpritePicture> picture, int32_t left, int32_t top,
                          bool visible, std::optional<std::string> tag);
    void set_picture(int32_t sprite, const std::vector<unsigned char>& bytes);
    void set_direction(int32_t sprite, int32_t degrees);
    void start_movement(int32_t sprite, int32_t step, int32_t period_ms);
    void stop_movement(int32_t sprite);
    void attach_sound(int32_t sprite, const std::vector<unsigned char>& wav);
    void burst(int32_t sprite, bool play_sound);
    int32_t find_by_tag(const std::string& tag) const;
    int32_t at_position(int32_t position) const;
    void destroy(int32_t sprite);
    void destroy_all();

    // Runs every step due on the clock (or within kEarlyUs) and every burst frame that is due,
    // then sleeps until the next one.
    void advance();
    // True while nothing moves or bursts: no wake-up is due.
    bool asleep() const { return !wake_.isActive(); }

    // For inspection by tests and benchmarks.
    struct SpriteView {
        int32_t number;
        QPoint position;
        std::string tag;
        int frame;
        bool moving;
        bool bursting;
        int32_t period_ms;
        int64_t steps_taken;
    };
    std::optional<SpriteView> sprite(int32_t number) const;
    std::vector<int32_t> sprite_numbers() const;
    int32_t last_number() const { return last_number_; }

    static std::shared_ptr<const SpritePicture> decode(const std::vector<unsigned char>& bytes);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Sprite {
        std::shared_ptr<const SpritePicture> picture;
        double x = 0, y = 0;
        std::string tag;
        bool visible = true;
        int frame = 0;
        int32_t degrees = 0;
        // movement
        bool moving = false;
        int32_t step = 0;
        int32_t period_ms = 0;
        int64_t first_step_us = 0;  // a time of the period's grid; step n is (n − 1) periods later
        int64_t steps_taken = 0;
        // burst
        bool bursting = false;
        int64_t burst_frame_due_us = 0;
        std::vector<unsigned char> sound;
        bool left_field = false;  // past the bottom edge: its sprite event is queued or raised
    };

    Sprite* find(int32_t number);
    const Sprite* find(int32_t number) const;
    QRect rect_of(const Sprite& sprite) const;
    void schedule();
    void forget_background() const;
    void take_steps(int64_t now);  // every step due within kEarlyUs of now; their areas go to dirty_
    void changed(const QRect& area);  // shown on the next pass of the event loop
    void show_later();
    void show_changes();  // paints and shows every changed area now
    bool covered() const;
    void paint_areas(QPainter& painter, std::span<const QRect> areas) const;

    std::map<int32_t, Sprite> sprites_;  // ordered by number, i.e. by creation
    std::vector<int32_t> leaving_;       // past the bottom edge: their sprite events are due
    std::vector<QRect> dirty_;           // areas changed since they were last shown
    bool show_posted_ = false;           // show_changes is queued on the event loop
    int32_t last_number_ = 0;
    std::vector<unsigned char> background_;  // the picture as set
    // The picture laid out as it shows, decoded by the paint that needs it and dropped again when
    // the field is painted still (see paint_areas).
    mutable QPixmap shown_;
    mutable bool shown_ready_ = false;
    int32_t layout_mode_ = 0;
    Clock clock_;
    QTimer wake_;
    KeyListener key_listener_;
    SpriteListener sprite_listener_;
};

}  // namespace ui
