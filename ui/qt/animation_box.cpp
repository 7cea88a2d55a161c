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
#include <future>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "picture_stretch.h"
#include "practice_resources.h"
#include "resources.h"
#include "still_picture.h"
#include "window_put.h"

namespace ui {
namespace {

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

QRect to_qrect(const Rect& r) { return QRect(r.left, r.top, r.width, r.height); }
Rect to_rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

AnimationBox::AnimationBox(QWidget* parent) : QWidget(parent), model_(*this, steady_microseconds), wake_(this) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);  // letters arrive as key presses, never composed
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    connect(&wake_, &QTimer::timeout, this, [this] { advance(); });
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
        picture->sizes.push_back({frame.width(), frame.height()});
        picture->delays_ms.push_back(std::max(reader.nextImageDelay(), kShortestFrameMs));
        if (!reader.supportsAnimation()) break;
    }
    if (cache.size() > 64) cache.removeIf([](const auto& entry) { return entry.value().expired(); });
    cache.insert(key, picture);
    return picture;
}

void AnimationBox::set_background(const std::vector<unsigned char>& bytes) {
    if (is_resource(bytes)) {
        held_background_.reset();
        background_ = &bytes;
    } else if (!held_background_ || &bytes != held_background_.get()) {
        held_background_ = std::make_shared<const std::vector<unsigned char>>(bytes);
        background_ = held_background_.get();
    }
    ++settings_;
    forget_background();
    model_.changed(to_rect(rect()));
    lay_out_ahead_soon();
}

void AnimationBox::set_layout_mode(int32_t mode) {
    layout_mode_ = mode;
    ++settings_;
    forget_background();
    model_.changed(to_rect(rect()));
    lay_out_ahead_soon();
}

namespace {

// The picture decoded and laid out as the box shows it. Mode 1 stretches the picture over the
// whole box; otherwise it sits at the top left. The stretch is the shared one, so that the
// Windows build shows the same pixels. Touches nothing but its arguments: any thread.
QImage laid_out(const std::vector<unsigned char>& bytes, int32_t mode, QSize size) {
    QImage picture = decode_still_picture(bytes);
    if (!picture.isNull() && mode == 1 && picture.size() != size) {
        // Stretched from the decoded pixels straight into the shown picture. An opaque picture
        // (Format_RGB32, alpha 0xFF) already holds the values of its premultiplied form.
        if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32_Premultiplied)
            picture.convertTo(QImage::Format_ARGB32_Premultiplied);
        QImage shown(size, picture.format());
        const auto pixels = [](const QImage& image) { return size_t(image.width()) * size_t(image.height()); };
        const bool stretched = !shown.isNull() &&
            stretch_picture_into({reinterpret_cast<const uint32_t*>(picture.constBits()), pixels(picture)},
                                 Size{picture.width(), picture.height()},
                                 {reinterpret_cast<uint32_t*>(shown.bits()), pixels(shown)},
                                 Size{size.width(), size.height()});
        picture = stretched ? std::move(shown) : QImage();
    }
    return picture;
}

}  // namespace

void AnimationBox::lay_out_ahead_soon() {
    // Only for a window that is not on the screen yet (the main window at start-up, between its
    // created handler and its first paint); on a window on the screen the paint comes at once.
    if (lay_out_ahead_posted_) return;
    lay_out_ahead_posted_ = true;
    QMetaObject::invokeMethod(this, [this] {
        lay_out_ahead_posted_ = false;
        const QWindow* handle = window()->windowHandle();
        if (shown_ready_ || !background_ || laid_out_ahead_.valid() || !handle || handle->isExposed()) return;
        laid_out_ahead_for_ = current_layout();
        // The bytes stay: a built-in picture until the program ends, another one held here too.
        laid_out_ahead_ = std::async(std::launch::async, [bytes = background_, keep = held_background_,
                                                          mode = layout_mode_, size = size()] {
            return laid_out(*bytes, mode, size);
        });
    }, Qt::QueuedConnection);
}

const QPixmap& AnimationBox::background() const {
    if (!shown_ready_) {
        QImage picture;
        bool ready = false;
        if (laid_out_ahead_.valid()) {
            picture = laid_out_ahead_.get();
            ready = laid_out_ahead_for_ == current_layout();
        }
        if (!ready) picture = background_ ? laid_out(*background_, layout_mode_, size()) : QImage();
        shown_ = QPixmap::fromImage(std::move(picture));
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

void AnimationBox::advance() {
    model_.advance();
    // Shown within this wake-up rather than on a posted request: one pass of the event loop per
    // wake-up instead of two.
    show_changes();
    schedule();
}

void AnimationBox::schedule() {
    if (const std::optional<int> wait_ms = model_.wake_in_ms()) {
        wake_.start(*wait_ms);
    } else {
        wake_.stop();
    }
}

void AnimationBox::show_later() {
    // A change made from outside (inside a handler of the game) is shown on the next pass of the
    // event loop, with whatever else the handler changes.
    if (show_posted_ || !model_.has_changes()) return;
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
    for (const Rect& area : model_.take_changes()) areas.push_back(to_qrect(area));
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
        if (store->paintDevice()->devType() == QInternal::Image &&
            put_on_window(handle, *static_cast<const QImage*>(store->paintDevice()), on_window))
            return;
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
        for (const auto& [number, sprite] : model_.sprites()) {
            if (!sprite.visible || !sprite.picture || sprite.picture->sizes.empty()) continue;
            const QRect r = to_qrect(model_.rect_of(sprite));
            if (!r.intersects(area)) continue;
            // Every picture of the box is of its own decoding.
            const auto& frames = static_cast<const SpritePicture&>(*sprite.picture).frames;
            const QImage& frame = frames[std::min<size_t>(sprite.frame, frames.size() - 1)];
            const QRect part = r.intersected(area);
            painter.drawImage(part.topLeft(), frame, part.translated(-r.topLeft()));
        }
    }
    // A still field keeps only the picture's bytes: its decoded copy is on the screen (in the
    // window's backing store) and is decoded again by the next paint, which is rare until
    // something moves.
    if (model_.still() && shown_ready_) {
        forget_background();
        give_back_freed_memory_soon();  // with what the decode freed in the heap
    }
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
    const AnimationModel::Sprite* s = model_.find(number);
    if (!s) return std::nullopt;
    return SpriteView{number, QPoint(int(std::lround(s->x)), int(std::lround(s->y))), s->tag, s->frame,
                      s->moving, s->bursting, s->period_ms, s->steps_taken};
}

std::vector<int32_t> AnimationBox::sprite_numbers() const {
    std::vector<int32_t> numbers;
    for (const auto& entry : model_.sprites()) numbers.push_back(entry.first);
    return numbers;
}

}  // namespace ui
