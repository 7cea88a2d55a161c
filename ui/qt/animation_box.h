// The animation box on Qt: the widget that shows the shared model of the box (animation_model.h)
// on its background picture, wakes it with its timer and hands it the keys. The sprites, their
// steps (the first a period after each start), bursts and sprite events are the model's; the
// widget decodes the pictures (QImageReader), paints the areas that the model says have changed
// and is the model's clock. All of it runs on the UI thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "animation_model.h"

class QPainter;

namespace ui {

// The frames of a decoded picture, shared by every sprite that shows it.
struct SpritePicture : SpriteFrames {
    std::vector<QImage> frames;
};

// An animation object: a sprite template that holds a picture and is never shown itself.
class SpriteTemplate : public QObject {
public:
    using QObject::QObject;
    std::shared_ptr<const SpritePicture> picture;
};

class AnimationBox : public QWidget, private AnimationSurface {
public:
    using Clock = AnimationModel::Clock;  // microseconds on a monotonic clock
    using KeyListener = std::function<void(int32_t key, int32_t modifiers)>;
    using SpriteListener = AnimationModel::SpriteListener;

    explicit AnimationBox(QWidget* parent = nullptr);

    // The sprites: the host's sprite operations (sprites.cpp) act on the model.
    AnimationModel& model() { return model_; }

    void set_key_listener(KeyListener listener) { key_listener_ = std::move(listener); }
    void set_sprite_listener(SpriteListener listener) { model_.set_sprite_listener(std::move(listener)); }
    void set_clock(Clock clock) { model_.set_clock(std::move(clock)); }

    void set_background(const std::vector<unsigned char>& bytes);
    void set_layout_mode(int32_t mode);
    int32_t layout_mode() const { return layout_mode_; }
    const QPixmap& background() const;  // as it shows in the box (decoded when asked for)

    int32_t find_by_tag(const std::string& tag) const { return model_.find_by_tag(tag); }

    // Runs every step due on the clock (or within the model's kEarlyUs) and every burst frame that
    // is due, shows the changes, then sleeps until the next one.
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
    int32_t last_number() const { return model_.last_number(); }

    static std::shared_ptr<const SpritePicture> decode(const std::vector<unsigned char>& bytes);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // AnimationSurface
    Size field_size() const override { return {width(), height()}; }
    void show_later() override;
    void schedule() override;

    void forget_background() const;
    void show_changes();  // paints and shows every changed area now
    bool covered() const;
    void paint_areas(QPainter& painter, std::span<const QRect> areas) const;

    AnimationModel model_;
    bool show_posted_ = false;               // show_changes is queued on the event loop
    // The picture as set: a built-in picture by reference (it stays until the program ends),
    // any other in a copy of its own (held_background_), shared with a decoding under way.
    const std::vector<unsigned char>* background_ = nullptr;
    std::shared_ptr<const std::vector<unsigned char>> held_background_;
    // The background laid out ahead of the box's first paint, on a thread of its own, while its
    // window comes up on the screen: started on the pass of the event loop after the picture or
    // its layout was set, taken (waited for) by the paint that needs it, and used when it was laid
    // out from the picture, layout and size that are the box's then.
    struct Layout {
        uint64_t settings = 0;  // the count of set_background and set_layout_mode calls
        QSize size;
        bool operator==(const Layout&) const = default;
    };
    Layout current_layout() const { return {settings_, size()}; }
    uint64_t settings_ = 0;
    void lay_out_ahead_soon();
    bool lay_out_ahead_posted_ = false;
    mutable std::future<QImage> laid_out_ahead_;
    mutable Layout laid_out_ahead_for_;
    // The picture laid out as it shows, decoded by the paint that needs it and dropped again when
    // the field is painted still (see paint_areas).
    mutable QPixmap shown_;
    mutable bool shown_ready_ = false;
    int32_t layout_mode_ = 0;
    QTimer wake_;
    KeyListener key_listener_;
};

}  // namespace ui
