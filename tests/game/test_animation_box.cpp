// The animation box of the main window, through the host's sprite operations.
#include <QPainter>
#include <QScreen>
#include <QTest>

#include "harness.h"

namespace {

using namespace main_window;

class AnimationBoxTest : public test::Game {
protected:
    int32_t balloon(const char* tag, int32_t left = 100, int32_t top = 5) {
        int32_t n = host::create_sprite(动画框1, std::nullopt, left, top, std::nullopt, host::Text(tag));
        host::set_sprite_picture(动画框1, n, host::balloon_picture(tag[0]), -2);
        return n;
    }
};

TEST_F(AnimationBoxTest, NumbersSpritesOverTheBoxsWholeLife) {
    EXPECT_EQ(balloon("a"), 1);
    EXPECT_EQ(balloon("b"), 2);
    host::destroy_sprite(动画框1, 1);
    EXPECT_EQ(balloon("c"), 3);
    host::destroy_all_sprites(动画框1);
    EXPECT_TRUE(box()->sprite_numbers().empty());
    EXPECT_EQ(balloon("d"), 4);  // not restarted, never reused
}

TEST_F(AnimationBoxTest, SpriteAtPositionCountsLiveSpritesAndPastTheEndNamesNone) {
    balloon("a");
    balloon("b");
    balloon("c");
    host::destroy_sprite(动画框1, 2);
    EXPECT_EQ(host::sprite_at_position(动画框1, 0), 1);
    EXPECT_EQ(host::sprite_at_position(动画框1, 1), 3);
    const int32_t none = host::sprite_at_position(动画框1, 2);
    EXPECT_FALSE(box()->sprite(none).has_value());
    // Every operation on it does nothing.
    host::start_sprite_movement(动画框1, none, 10, 100, 1, false);
    host::stop_sprite_movement(动画框1, none);
    host::burst_sprite(动画框1, none, 1, true);
    host::destroy_sprite(动画框1, none);
    EXPECT_EQ(box()->sprite_numbers(), (std::vector<int32_t>{1, 3}));
}

TEST_F(AnimationBoxTest, FindByTagGivesTheOldestThatIsNotBursting) {
    EXPECT_EQ(host::find_sprite_by_tag(动画框1, "k"), -1);
    const int32_t first = balloon("k");
    const int32_t second = balloon("k");
    EXPECT_EQ(host::find_sprite_by_tag(动画框1, "k"), first);
    host::attach_sprite_sound(动画框1, first, host::pop_sound());
    host::burst_sprite(动画框1, first, 1, true);
    EXPECT_EQ(box()->sprite(first)->frame, 1);  // shows its burst frame
    EXPECT_EQ(host::find_sprite_by_tag(动画框1, "k"), second);
    host::burst_sprite(动画框1, second, 1, true);
    EXPECT_EQ(host::find_sprite_by_tag(动画框1, "k"), -1);

    advance_ms(79);
    EXPECT_TRUE(box()->sprite(first).has_value());
    advance_ms(1);  // the burst frame's delay of 80 ms is over: the balloons leave by themselves
    EXPECT_TRUE(box()->sprite_numbers().empty());
}

// A sprite's first step comes a period after it is set moving, whatever the time on the box's
// clock, and every later one a period after the one before; a wake-up takes the steps due within
// a millisecond, and late or irregular wake-ups neither lose steps nor shift the later ones.
TEST_F(AnimationBoxTest, TheFirstStepComesAPeriodAfterTheStartThenOneEveryPeriod) {
    const QTimer* wake = box()->findChild<QTimer*>();
    ASSERT_NE(wake, nullptr);
    const int32_t n = balloon("a", 100, 5);
    host::set_sprite_direction(动画框1, n, 90);  // to the right, a pixel a step: it never leaves
    const int64_t start_us = 1'030'000;
    now_us_ = start_us;
    host::start_sprite_movement(动画框1, n, 1, 82, 1, false);
    EXPECT_EQ(wake->interval(), 81);  // a millisecond before the first step
    const struct {
        int64_t ms;  // after the start
        int steps;
    } table[] = {{0, 0},      {80, 0},      {81, 1},       {162, 1},       {163, 2},      {1000, 12},
                 {3524, 42},  {3525, 43},   {81'998, 999}, {81'999, 1000}, {82'000, 1000}};
    for (const auto& row : table) {
        now_us_ = start_us + row.ms * 1000;
        box()->advance();
        EXPECT_EQ(box()->sprite(n)->position, QPoint(100 + row.steps, 5)) << row.ms;
    }
}

// Sprites of one period set moving at different times keep their own phases, and sprites of
// another period theirs; only steps due within a few milliseconds of each other share a wake-up.
// The box sleeps until a millisecond before the next step that is due.
TEST_F(AnimationBoxTest, EachSpriteKeepsThePhaseOfItsStartAndCloseStepsShareAWakeUp) {
    const QTimer* wake = box()->findChild<QTimer*>();
    ASSERT_NE(wake, nullptr);
    const int32_t first = balloon("a", 100, 5), second = balloon("b", 300, 5), third = balloon("c", 500, 5),
                  other = balloon("d", 700, 5);
    for (int32_t n : {first, second, third}) host::set_sprite_direction(动画框1, n, 180);
    host::set_sprite_direction(动画框1, other, 90);  // to the right: it never leaves the field
    host::start_sprite_movement(动画框1, first, 10, 100, 1, false);  // at 1000 ms: steps at 1100, 1200 …
    EXPECT_EQ(wake->interval(), 99);
    advance_ms(10);
    host::start_sprite_movement(动画框1, second, 10, 100, 1, false);  // at 1010: 1110, 1210 …
    now_us_ += 1'500;
    host::start_sprite_movement(动画框1, third, 10, 100, 1, false);   // at 1011.5: 1111.5 …
    now_us_ = 1'060'000;
    host::start_sprite_movement(动画框1, other, 10, 82, 1, false);    // at 1060: 1142, 1224 …
    EXPECT_EQ(wake->interval(), 39);

    const auto steps = [&] {
        std::vector<int64_t> taken;
        for (int32_t n : {first, second, third}) taken.push_back(box()->sprite(n)->steps_taken);
        taken.push_back(box()->sprite(other)->steps_taken);
        return taken;
    };
    now_us_ = 1'099'000;
    box()->advance();
    EXPECT_EQ(steps(), (std::vector<int64_t>{1, 0, 0, 0}));
    EXPECT_EQ(wake->interval(), 10);  // at 1109, a millisecond before the second's step
    advance_ms(10);  // the third's step, due 1.5 ms after the second's, comes with it
    EXPECT_EQ(steps(), (std::vector<int64_t>{1, 1, 1, 0}));
    EXPECT_EQ(wake->interval(), 32);  // the other's first step, at 1142
    advance_ms(32);
    EXPECT_EQ(steps(), (std::vector<int64_t>{1, 1, 1, 1}));
    EXPECT_EQ(wake->interval(), 58);  // the first's second step, at 1200
    now_us_ = 5'141'000;  // a late wake-up: 1100 + 40 × 100 = 5100, 1142 + 48 × 82 = 5078
    box()->advance();
    EXPECT_EQ(steps(), (std::vector<int64_t>{41, 41, 41, 49}));
    EXPECT_EQ(box()->sprite(first)->position.y(), 5 + 410);
    EXPECT_EQ(wake->interval(), 18);  // the other's 50th step, at 1142 + 49 × 82 = 5160
    advance_ms(18);
    EXPECT_EQ(steps(), (std::vector<int64_t>{41, 41, 41, 50}));
    EXPECT_EQ(wake->interval(), 40);  // the first's 42nd step, at 5200, then the others' at 5210
    advance_ms(40);
    EXPECT_EQ(steps(), (std::vector<int64_t>{42, 41, 41, 50}));
    EXPECT_EQ(wake->interval(), 10);
}

// Setting a sprite moving takes the others' steps that are already due (the event loop was busy),
// so that they are painted with the launch; the sprite event of one that has thereby left the
// field is raised from the event loop, not inside the caller.
TEST_F(AnimationBoxTest, StartingAMovementTakesTheStepsAlreadyDue) {
    const QTimer* wake = box()->findChild<QTimer*>();
    ASSERT_NE(wake, nullptr);
    std::vector<int32_t> events;
    box()->set_sprite_listener([&events](int32_t sprite) { events.push_back(sprite); });
    const int32_t low = balloon("a", 100, 440), high = balloon("b", 300, 5), launched = balloon("c", 500, 5);
    for (int32_t n : {low, high, launched}) host::set_sprite_direction(动画框1, n, 180);
    host::start_sprite_movement(动画框1, low, 10, 100, 1, false);   // steps at 1100, 1200 …
    now_us_ += 1'000;
    host::start_sprite_movement(动画框1, high, 10, 100, 1, false);  // 1101, 1201 …
    now_us_ += 94'000;  // at 1095: no step is due yet
    host::start_sprite_movement(动画框1, launched, 10, 100, 1, false);
    EXPECT_EQ(box()->sprite(low)->position.y(), 440);
    now_us_ += 7'000;  // at 1102, before the box has woken
    host::start_sprite_movement(动画框1, launched, 10, 100, 1, false);  // set moving again
    EXPECT_EQ(box()->sprite(low)->position.y(), 450);  // due at 1100: taken with the launch
    EXPECT_EQ(box()->sprite(high)->position.y(), 15);
    EXPECT_EQ(box()->sprite(launched)->position.y(), 5);  // its first step is at 1202
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(wake->interval(), 0);  // the sprite event is due
    box()->advance();
    EXPECT_EQ(events, std::vector<int32_t>{low});
    EXPECT_EQ(wake->interval(), 97);  // at 1199
}

// A paint covers the rectangles asked for, each showing the background with the balloons over it,
// and nothing else.
TEST_F(AnimationBoxTest, PaintsEachRectangleOfTheRegionAndNothingElse) {
    host::set_background_picture(动画框1, host::picture(host::Picture::practice));
    QImage whole = box()->background().toImage().convertToFormat(QImage::Format_RGB32);
    QPainter composer(&whole);
    for (int i = 0; i < 12; ++i) {
        const char tag[2] = {char('a' + i), 0};
        const QPoint at(10 + 60 * i, 5 + 33 * i);
        balloon(tag, at.x(), at.y());
        composer.drawImage(at, ui::AnimationBox::decode(host::balloon_picture(tag[0]))->frames[0]);
    }
    composer.end();
    const QRegion asked = QRegion(15, 10, 50, 60) + QRegion(400, 100, 300, 200) + QRegion(0, 440, 760, 8);
    QImage part(box()->size(), QImage::Format_RGB32);
    part.fill(Qt::magenta);
    box()->render(&part, asked.boundingRect().topLeft(), asked, QWidget::DrawChildren);
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            const QRgb expected = asked.contains(QPoint(x, y)) ? whole.pixel(x, y) : QColor(Qt::magenta).rgb();
            ASSERT_EQ(part.pixel(x, y), expected) << x << "," << y;
        }
    }
}

// A wake-up puts its steps on the window at once: when it returns, the window's backing store
// shows the balloon at its new place and the background where it was, with no pass of the event
// loop; a box covered by a sibling leaves its paint to the usual update instead.
TEST_F(AnimationBoxTest, AWakeUpShowsItsStepsInTheWindowBeforeItReturns) {
    QWidget* top = box()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    QCoreApplication::processEvents();  // the window on the screen, with the start-up picture
    host::set_background_picture(动画框1, host::picture(host::Picture::practice));
    const int32_t n = balloon("a", 100, 5);
    host::set_sprite_direction(动画框1, n, 180);  // down, 10 pixels a step
    host::start_sprite_movement(动画框1, n, 10, 100, 1, false);
    QCoreApplication::processEvents();
    const QImage frame = ui::AnimationBox::decode(host::balloon_picture('a'))->frames[0];
    const QPoint offset = box()->mapTo(top, QPoint());
    const auto shown = [&] { return top->screen()->grabWindow(top->winId()).toImage().convertToFormat(QImage::Format_RGB32); };
    const auto expected = [&](QPoint at) {
        QImage whole = box()->background().toImage().convertToFormat(QImage::Format_RGB32);
        QPainter composer(&whole);
        composer.drawImage(at, frame);
        return whole.copy(QRect(100, 5, frame.width(), frame.height() + 10));
    };
    const QRect area = QRect(100, 5, frame.width(), frame.height() + 10).translated(offset);
    {  // the new background, a change of the whole field, shown whole
        QImage whole = box()->background().toImage().convertToFormat(QImage::Format_RGB32);
        QPainter(&whole).drawImage(QPoint(100, 5), frame);
        EXPECT_EQ(shown().copy(box()->rect().translated(offset)), whole);
    }

    advance_ms(100);
    EXPECT_EQ(shown().copy(area), expected(QPoint(100, 15)));

    QWidget cover(box()->parentWidget());
    cover.setGeometry(box()->geometry().adjusted(0, 0, -600, -300));
    cover.show();
    const QImage before = shown().copy(area);
    advance_ms(100);
    EXPECT_EQ(box()->sprite(n)->position, QPoint(100, 25));
    EXPECT_EQ(shown().copy(area), before);  // not painted over the sibling
}

// The box shows no focus: gaining and losing it (at every practice start and dialog) repaints
// nothing, where a widget's default repaints the whole field.
TEST_F(AnimationBoxTest, GainingOrLosingTheFocusRepaintsNothing) {
    QWidget* top = box()->window();
    top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(top));
    QCoreApplication::processEvents();
    test::EventCount paints(QEvent::Paint);
    box()->installEventFilter(&paints);
    QWidget elsewhere(top);  // somewhere else to put the focus, away from the field
    elsewhere.setGeometry(0, 0, 10, 10);
    elsewhere.setFocusPolicy(Qt::StrongFocus);
    elsewhere.show();
    QWidget* other = &elsewhere;
    for (int i = 0; i < 2; ++i) {
        box()->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(box()->hasFocus());
        other->setFocus();
        QCoreApplication::processEvents();
        ASSERT_FALSE(box()->hasFocus());
    }
    EXPECT_EQ(paints.seen, 0);
}

// A stopped sprite stands still; set moving again (a continue), it keeps its place and takes its
// first step a period after the continue, whatever the phase of a sprite that kept moving.
TEST_F(AnimationBoxTest, AContinuedSpriteStepsAPeriodAfterTheContinue) {
    const int32_t n = balloon("a", 200, 5), mover = balloon("b", 0, 100);
    host::set_sprite_direction(动画框1, n, 90);  // to the right
    host::set_sprite_direction(动画框1, mover, 90);
    host::start_sprite_movement(动画框1, n, 10, 100, 1, false);
    now_us_ += 30'000;
    host::start_sprite_movement(动画框1, mover, 10, 100, 1, false);  // steps at 1130, 1230 …
    advance_ms(220);  // at 1250
    host::stop_sprite_movement(动画框1, n);
    advance_ms(1030);  // at 2280
    EXPECT_EQ(box()->sprite(n)->position, QPoint(220, 5));
    host::start_sprite_movement(动画框1, n, 10, 100, 1, false);  // steps at 2380, 2480 …
    const struct {
        int64_t ms;  // after 2280
        int x;
    } table[] = {{50, 220}, {98, 220}, {99, 230}, {198, 230}, {199, 240}, {1000, 320}};
    for (const auto& row : table) {
        now_us_ = 2'280'000 + row.ms * 1000;
        box()->advance();
        EXPECT_EQ(box()->sprite(n)->position, QPoint(row.x, 5)) << row.ms;
    }
    EXPECT_EQ(box()->sprite(mover)->position, QPoint(10 * 22, 100));  // 1130 … 3230
}

TEST_F(AnimationBoxTest, RaisesTheSpriteEventOnceWhenASpriteIsWhollyPastTheBottom) {
    std::vector<int32_t> events;
    box()->set_sprite_listener([&events](int32_t sprite) { events.push_back(sprite); });
    const int32_t n = balloon("a", 100, 400);
    host::set_sprite_direction(动画框1, n, 180);
    host::start_sprite_movement(动画框1, n, 10, 100, 1, false);
    advance_ms(400);  // top at 440: still partly inside the 448-pixel field
    EXPECT_TRUE(events.empty());
    advance_ms(100);  // top at 450
    EXPECT_EQ(events, std::vector<int32_t>{n});
    advance_ms(500);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(AnimationBoxTest, AnIdleBoxSleeps) {
    const int32_t n = balloon("a");
    EXPECT_TRUE(box()->asleep());
    host::start_sprite_movement(动画框1, n, 10, 100, 1, false);
    EXPECT_FALSE(box()->asleep());
    host::stop_sprite_movement(动画框1, n);
    EXPECT_TRUE(box()->asleep());
    host::start_sprite_movement(动画框1, n, 10, 100, 1, false);
    host::burst_sprite(动画框1, n, 1, true);  // stops it; awake until the burst is over
    EXPECT_FALSE(box()->asleep());
    advance_ms(80);
    EXPECT_TRUE(box()->sprite_numbers().empty());
    EXPECT_TRUE(box()->asleep());
}

}  // namespace
