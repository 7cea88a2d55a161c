#include "animation_box.h"

#include <QBackingStore>
#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QImageReader>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <span>

#include "sound_effect.h"

namespace ui {
namespace {

constexpr int kShortestFrameMs = 20;
// How early a step may run: the wake-up timer counts whole milliseconds, so it is armed for the
// last millisecond before the step, and a wake-up takes the steps due within the next one.
constexpr int64_t kEarlyUs = 1'000;
// Qt's X backing store (without shared memory) copies each rectangle it sends, unless it is the
// whole window, into a buffer that it keeps at the largest size it has needed. A change with a
// rectangle larger than this goes to the screen in bands of rows that keep that buffer this small.
constexpr int64_t kLargestSentBytes = 256 * 1024;

int64_t steady_microseconds() {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.nsecsElapsed() / 1000;
}

// The union of many rectangles, built by halves: a region gains bands with every rectangle, so
// adding them one by one costs the square of their number.
QRegion region_of(std::span<const QRect> rects) {
    if (rects.empty()) return {};
    if (rects.size() == 1) return QRegion(rects.front());
    const size_t half = rects.size() / 2;
    return region_of(rects.first(half)).united(region_of(rects.subspan(half)));
}

}  // namespace

AnimationBox::AnimationBox(QWidget* parent) : QWidget(parent), clock_(steady_microseconds), wake_(this) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);  // letters arrive as key presses, never composed
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, [this] { advance(); });
}

void AnimationBox::set_clock(Clock clock) {
    clock_ = std::move(clock);
    schedule();
}

std::shared_ptr<const SpritePicture> AnimationBox::decode(const std::vector<unsigned char>& bytes) {
    // Shared by the sprites that show a picture while any does; decoded again after the last one
    // has gone, so that a field left empty holds no decoded frames.
    static QHash<QByteArray, std::weak_ptr<const SpritePicture>> cache;
    // Looked up without a copy of the bytes; only a picture seen for the first time is copied.
    QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<qsizetype>(bytes.size()));
    if (auto hit = cache.constFind(key); hit != cache.constEnd()) {
        if (auto alive = hit->lock()) return alive;
    }
    key.detach();

    auto picture = std::make_shared<SpritePicture>();
    QBuffer buffer(&key);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        picture->frames.push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        picture->delays_ms.push_back(std::max(reader.nextImageDelay(), kShortestFrameMs));
        if (!reader.supportsAnimation()) break;
    }
    if (cache.size() > 64) cache.removeIf([](const auto& entry) { return entry.value().expired(); });
    cache.insert(key, picture);
    return picture;
}

void AnimationBox::set_background(const std::vector<unsigned char>& bytes) {
    background_ = bytes;
    forget_background();
    changed(rect());
}

void AnimationBox::set_layout_mode(int32_t mode) {
    layout_mode_ = mode;
    forget_background();
    changed(rect());
}

const QPixmap& AnimationBox::background() const {
    if (!shown_ready_) {
        // Mode 1 stretches the picture over the whole box; otherwise it sits at the top left.
        QPixmap picture;
        picture.loadFromData(background_.data(), static_cast<uint>(background_.size()));
        shown_ = picture.isNull() || layout_mode_ != 1
                     ? picture
                     : picture.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        shown_ready_ = true;
    }
    return shown_;
}

void AnimationBox::forget_background() const {
    shown_ = QPixmap();
    shown_ready_ = false;
}

void AnimationBox::resizeEvent(QResizeEvent*) {
    if (layout_mode_ == 1 && shown_ready_ && shown_.size() != size()) forget_background();
}

AnimationBox::Sprite* AnimationBox::find(int32_t number) {
    auto it = sprites_.find(number);
    return it == sprites_.end() ? nullptr : &it->second;
}

const AnimationBox::Sprite* AnimationBox::find(int32_t number) const {
    auto it = sprites_.find(number);
    return it == sprites_.end() ? nullptr : &it->second;
}

QRect AnimationBox::rect_of(const Sprite& sprite) const {
    if (!sprite.picture || sprite.picture->frames.empty()) return {};
    const QImage& frame = sprite.picture->frames[std::min<size_t>(sprite.frame, sprite.picture->frames.size() - 1)];
    return QRect(static_cast<int>(std::lround(sprite.x)), static_cast<int>(std::lround(sprite.y)),
                 frame.width(), frame.height());
}

int32_t AnimationBox::create_sprite(std::shared_ptr<const SpritePicture> picture, int32_t left,
                                    int32_t top, bool visible, std::optional<std::string> tag) {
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

void AnimationBox::set_picture(int32_t number, const std::vector<unsigned char>& bytes) {
    Sprite* sprite = find(number);
    if (!sprite) return;
    QRect old = rect_of(*sprite);
    sprite->picture = decode(bytes);
    sprite->frame = 0;
    changed(old.united(rect_of(*sprite)));
}

void AnimationBox::set_direction(int32_t number, int32_t degrees) {
    if (Sprite* sprite = find(number)) sprite->degrees = degrees;
}

void AnimationBox::start_movement(int32_t number, int32_t step, int32_t period_ms) {
    Sprite* sprite = find(number);
    if (!sprite || sprite->bursting) return;
    sprite->moving = true;
    sprite->step = step;
    sprite->period_ms = std::max(period_ms, 1);
    // The first step is at the first time of the period's grid after the start: sprites of one
    // period step together, whatever their start.
    const int64_t now = clock_();
    const int64_t period_us = int64_t{1000} * sprite->period_ms;
    sprite->first_step_us = (now / period_us - (now % period_us < 0) + 1) * period_us;  // floor + 1
    sprite->steps_taken = 0;
    // The others' steps due by now go with this change into its paint. Their sprite events wait
    // for the event loop: this runs inside a handler of the game.
    take_steps(now);
    show_later();
    schedule();
}

void AnimationBox::stop_movement(int32_t number) {
    if (Sprite* sprite = find(number)) {
        sprite->moving = false;
        schedule();
    }
}

void AnimationBox::attach_sound(int32_t number, const std::vector<unsigned char>& wav) {
    if (Sprite* sprite = find(number)) sprite->sound = wav;
}

void AnimationBox::burst(int32_t number, bool play_sound) {
    Sprite* sprite = find(number);
    if (!sprite || sprite->bursting) return;
    sprite->moving = false;
    sprite->bursting = true;
    const bool has_burst_frame = sprite->picture && sprite->picture->frames.size() > 1;
    sprite->frame = has_burst_frame ? 1 : 0;
    sprite->burst_frame_due_us =
        clock_() + int64_t{1000} * (has_burst_frame ? sprite->picture->delays_ms[1] : kShortestFrameMs);
    changed(rect_of(*sprite));
    if (play_sound && !sprite->sound.empty()) play_sound_effect(sprite->sound);
    schedule();
}

int32_t AnimationBox::find_by_tag(const std::string& tag) const {
    for (const auto& [number, sprite] : sprites_) {
        if (!sprite.bursting && sprite.tag == tag) return number;
    }
    return -1;
}

int32_t AnimationBox::at_position(int32_t position) const {
    if (position < 0 || static_cast<size_t>(position) >= sprites_.size()) return 0;  // names no sprite
    return std::next(sprites_.begin(), position)->first;
}

void AnimationBox::destroy(int32_t number) {
    auto it = sprites_.find(number);
    if (it == sprites_.end()) return;
    changed(rect_of(it->second));
    sprites_.erase(it);
    schedule();
}

void AnimationBox::destroy_all() {
    sprites_.clear();
    changed(rect());
    schedule();
}

void AnimationBox::take_steps(int64_t now) {
    const int64_t horizon = now + kEarlyUs;
    for (auto& [number, sprite] : sprites_) {
        if (sprite.moving && horizon >= sprite.first_step_us) {
            // Steps 1 … due are due by the horizon; however late the wake-up, none is lost.
            const int64_t due = (horizon - sprite.first_step_us) / (int64_t{1000} * sprite.period_ms) + 1;
            if (due > sprite.steps_taken) {
                const QRect old = rect_of(sprite);
                const double radians = sprite.degrees * M_PI / 180.0;
                const double distance = double(sprite.step) * double(due - sprite.steps_taken);
                sprite.x += distance * std::sin(radians);
                sprite.y -= distance * std::cos(radians);
                sprite.steps_taken = due;
                if (sprite.visible) dirty_.push_back(old.united(rect_of(sprite)));
            }
        }
        if (!sprite.left_field && sprite.y >= height()) {
            sprite.left_field = true;
            leaving_.push_back(number);
        }
    }
}

void AnimationBox::advance() {
    const int64_t now = clock_();
    take_steps(now);
    std::vector<int32_t> burst_over;
    for (auto& [number, sprite] : sprites_) {
        if (sprite.bursting && now >= sprite.burst_frame_due_us) {
            if (size_t(sprite.frame + 1) < (sprite.picture ? sprite.picture->frames.size() : 0) &&
                sprite.frame > 0) {
                ++sprite.frame;
                sprite.burst_frame_due_us += int64_t{1000} * sprite.picture->delays_ms[sprite.frame];
                dirty_.push_back(rect_of(sprite));
            } else {
                burst_over.push_back(number);
            }
        }
    }
    for (int32_t number : burst_over) destroy(number);
    std::vector<int32_t> leaving;
    leaving.swap(leaving_);
    for (int32_t number : leaving) {
        if (sprite_listener_ && find(number)) sprite_listener_(number);
    }
    // Shown within this wake-up rather than on a posted request: one pass of the event loop per
    // wake-up instead of two.
    show_changes();
    schedule();
}

void AnimationBox::schedule() {
    // The box wakes at the earliest burst frame or kEarlyUs before the earliest step, never
    // later; advance() then takes every step due within kEarlyUs.
    std::optional<int64_t> next;
    for (const auto& [number, sprite] : sprites_) {
        if (sprite.moving) {
            const int64_t wake = sprite.first_step_us +
                                 sprite.steps_taken * int64_t{1000} * sprite.period_ms - kEarlyUs;
            next = next ? std::min(*next, wake) : wake;
        }
        if (sprite.bursting) next = next ? std::min(*next, sprite.burst_frame_due_us) : sprite.burst_frame_due_us;
    }
    if (!leaving_.empty()) next = clock_();  // their sprite events are raised from the event loop
    if (!next) {
        wake_.stop();
        return;
    }
    const int64_t wait_us = std::max<int64_t>(0, *next - clock_());
    wake_.start(static_cast<int>((wait_us + 999) / 1000));
}

void AnimationBox::changed(const QRect& area) {
    if (area.isEmpty()) return;
    dirty_.push_back(area);
    show_later();
}

void AnimationBox::show_later() {
    // A change made from outside (inside a handler of the game) is shown on the next pass of the
    // event loop, with whatever else the handler changes.
    if (show_posted_ || dirty_.empty()) return;
    show_posted_ = true;
    QMetaObject::invokeMethod(this, [this] { show_changes(); }, Qt::QueuedConnection);
}

bool AnimationBox::covered() const {
    // A sibling stacked above the box and overlapping it would be painted over.
    const QWidget* parent = parentWidget();
    if (!parent) return false;
    bool above = false;
    for (const QObject* child : parent->children()) {
        if (child == this) {
            above = true;
        } else if (const auto* w = qobject_cast<const QWidget*>(child); above && w && !w->isWindow() &&
                                                                        w->isVisible() && w->geometry().intersects(geometry())) {
            return true;
        }
    }
    return false;
}

void AnimationBox::show_changes() {
    show_posted_ = false;
    std::vector<QRect> areas;
    areas.swap(dirty_);
    const QRect whole = rect();
    std::erase_if(areas, [&whole](QRect& area) {
        area &= whole;
        return area.isEmpty();
    });
    if (areas.empty()) return;
    // The changed areas are painted straight into the window's backing store and sent to the
    // screen, without a pass through the widget repaint machinery: the box is opaque and paints
    // every pixel asked of it. A window that is not on the screen, or a box that is hidden or
    // covered by a sibling, goes the usual way of an update.
    QWidget* top = window();
    QBackingStore* store = top->backingStore();
    QWindow* handle = top->windowHandle();
    if (!store || !handle || !handle->isExposed() || !isVisible() || !updatesEnabled() || covered()) {
        update(region_of(areas));
        return;
    }
    const QPoint offset = mapTo(top, QPoint());
    const QRegion on_window = region_of(areas).translated(offset);
    store->beginPaint(on_window);
    {
        QPainter painter(store->paintDevice());
        painter.translate(offset);
        paint_areas(painter, areas);
    }
    store->endPaint();
    const bool large = std::any_of(on_window.begin(), on_window.end(), [](const QRect& r) {
        return int64_t(r.width()) * r.height() * 4 > kLargestSentBytes;
    });
    if (!large) {
        store->flush(on_window, handle);
        return;
    }
    const QRect bounds = on_window.boundingRect();
    const int rows = int(std::max<int64_t>(1, kLargestSentBytes / (int64_t(bounds.width()) * 4)));
    for (int top = bounds.top(); top <= bounds.bottom(); top += rows)
        store->flush(on_window & QRect(bounds.left(), top, bounds.width(), rows), handle);
}

void AnimationBox::paint_areas(QPainter& painter, std::span<const QRect> areas) const {
    // Rectangle by rectangle: the union of scattered balloons would repaint most of the field, and
    // an area that large is split across Qt's thread pool. Each area is painted whole (background,
    // then every sprite over it in turn), so areas that overlap paint the same pixels again.
    const QPixmap& shown = background();
    for (const QRect& area : areas) {
        if (shown.isNull() || !shown.rect().contains(area)) painter.fillRect(area, palette().window());
        if (!shown.isNull()) painter.drawPixmap(area, shown, area);
        for (const auto& [number, sprite] : sprites_) {
            if (!sprite.visible || !sprite.picture || sprite.picture->frames.empty()) continue;
            const QRect r = rect_of(sprite);
            if (!r.intersects(area)) continue;
            const QImage& frame = sprite.picture->frames[std::min<size_t>(sprite.frame, sprite.picture->frames.size() - 1)];
            const QRect part = r.intersected(area);
            painter.drawImage(part.topLeft(), frame, part.translated(-r.topLeft()));
        }
    }
    // A still field keeps only the picture's bytes: its decoded copy is on the screen (in the
    // window's backing store) and is decoded again by the next paint, which is rare until
    // something moves.
    const bool still = std::none_of(sprites_.begin(), sprites_.end(),
                                    [](const auto& entry) { return entry.second.moving || entry.second.bursting; });
    if (still) forget_background();
}

void AnimationBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRegion& region = event->region();
    paint_areas(painter, std::span<const QRect>(region.begin(), region.end()));
}

// The box shows no focus, so gaining or losing it repaints nothing (a widget's default repaints
// all of it: the whole field, at every practice start and dialog).
void AnimationBox::focusInEvent(QFocusEvent*) {}
void AnimationBox::focusOutEvent(QFocusEvent*) {}

void AnimationBox::keyPressEvent(QKeyEvent* event) {
    if (key_listener_) key_listener_(event->key(), static_cast<int32_t>(event->modifiers()));
    // The box uses no key itself: each goes on to its window as well (Escape closes a dialog).
    event->ignore();
}

std::optional<AnimationBox::SpriteView> AnimationBox::sprite(int32_t number) const {
    const Sprite* s = find(number);
    if (!s) return std::nullopt;
    return SpriteView{number, QPoint(int(std::lround(s->x)), int(std::lround(s->y))), s->tag, s->frame,
                      s->moving, s->bursting, s->period_ms, s->steps_taken};
}

std::vector<int32_t> AnimationBox::sprite_numbers() const {
    std::vector<int32_t> numbers;
    for (const auto& entry : sprites_) numbers.push_back(entry.first);
    return numbers;
}

}  // namespace ui
