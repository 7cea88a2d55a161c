// Keystroke judging, the score, the practice clock, pause and continue, and the results.
#include <QPushButton>
#include <QtTest/QTest>

#include "harness.h"

namespace {

using namespace main_window;

// Plays practices without waiting for real seconds: the tests launch balloons, send key strokes to
// box() and call the spawn and clock ticks themselves, then read the counts, captions, timer
// intervals and sprites. Spawn ticks choose their letters at random, so launch() places a balloon
// with a known letter where a test needs one. The counts and the level are shared with the game's
// own code, so a test that sets them by hand changes what the game computes next.
class Practice : public test::Game {
protected:
    void SetUp() override {
        test::Game::SetUp();
        // QApplication::focusWidget() and the Alt+L access key both depend on the window being
        // active.
        QApplication::setActiveWindow(main_);
    }
    // Launches a balloon with the given letter as the next sprite.
    int32_t launch(char letter) {
        // The calls after create_sprite address the balloon by letter_serial, so it must be raised
        // first to the number the new sprite gets. A launch that skipped this would restyle the
        // balloon before it.
        letter_serial = letter_serial + 1;
        launched_count = launched_count + 1;
        host::create_sprite(动画框1, std::nullopt, 100, 5, std::nullopt, host::Text(1, letter));
        host::set_sprite_picture(动画框1, letter_serial, host::balloon_picture(letter), -2);
        host::set_sprite_direction(动画框1, letter_serial, 180);
        // Falls 10 pixels per period; at level 5 the period is 1000 - 102 × 5 = 490 ms.
        host::start_sprite_movement(动画框1, letter_serial, 10, 1000 - 102 * level, 1, false);
        return letter_serial;
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(box(), key, modifiers);
    }
};

TEST(Score, IsTheWholePartOfTheDoublePercentage) {
    // 29 of 100 gives 28 because 0.29 × 100 in double is just under 29; likewise 29 of 50 gives
    // 57. Whole-number arithmetic would give 29 and 58. With nothing launched the score is 0.
    const struct { int32_t hits, launched, score; } cases[] = {
        {45, 60, 75}, {59, 60, 98}, {0, 60, 0}, {29, 100, 28}, {29, 50, 57}, {3, 5, 60}, {9, 10, 90},
        {0, 0, 0}, {60, 60, 100},
    };
    for (const auto& c : cases) {
        hit_count = c.hits;
        launched_count = c.launched;
        EXPECT_EQ(practice_score(), c.score) << c.hits << "/" << c.launched;
    }
}

// Each stroke takes one balloon, the earlier launched first, and a bursting balloon can't be hit
// again: three strokes make two hits.
TEST_F(Practice, AStruckLetterBurstsOneBalloonWithThatTag) {
    start_practice(texts::middle_row);
    const int32_t first = launch('k');
    const int32_t second = launch('k');
    press(Qt::Key_K);
    EXPECT_EQ(hit_count, 1);
    EXPECT_TRUE(box()->sprite(first)->bursting);
    EXPECT_FALSE(box()->sprite(second)->bursting);
    press(Qt::Key_K);
    EXPECT_EQ(hit_count, 2);
    press(Qt::Key_K);  // both are bursting: nothing left to hit
    EXPECT_EQ(hit_count, 2);
}

TEST_F(Practice, ShiftAndCapsLockHitLikeAPlainStroke) {
    start_practice(texts::middle_row);
    launch('a');
    launch('a');
    press(Qt::Key_A, Qt::ShiftModifier);
    // Caps Lock delivers a capital letter without the Shift modifier, so the event is built by
    // hand.
    QKeyEvent caps(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
    QApplication::sendEvent(box(), &caps);
    EXPECT_EQ(hit_count, 2);
}

TEST_F(Practice, KeysMatchingNoBalloonChangeNothing) {
    start_practice(texts::middle_row);
    const int32_t n = launch('j');
    // F belongs to the practised row but no balloon carries it; the other keys are no letters.
    for (Qt::Key key : {Qt::Key_1, Qt::Key_Space, Qt::Key_F, Qt::Key_Escape, Qt::Key_Return}) press(key);
    EXPECT_EQ(hit_count, 0);
    EXPECT_FALSE(box()->sprite(n)->bursting);
}

TEST_F(Practice, WhilePausedEverythingStandsStillAndKeysDoNothing) {
    level = 5;
    start_practice(texts::middle_row);
    const int32_t n = launch('d');
    // One period at level 5, so a single step: 5 + 10 = 15.
    advance_ms(490);
    EXPECT_EQ(box()->sprite(n)->position.y(), 15);
    tick_clock();

    toggle_pause();
    EXPECT_EQ(host::caption(按钮1), texts::continue_caption);
    EXPECT_EQ(host::interval(时钟1), 0);
    EXPECT_EQ(host::interval(剩余时间时钟), 0);
    EXPECT_FALSE(ui::timer(剩余时间时钟)->qt_timer().isActive());
    EXPECT_FALSE(box()->sprite(n)->moving);
    press(Qt::Key_D);
    EXPECT_EQ(hit_count, 0);
    // Long enough for ten steps of 490 ms; a balloon still falling would reach 115.
    advance_ms(5000);
    EXPECT_EQ(box()->sprite(n)->position.y(), 15);

    // Continue: the letters move again at 1000 − 100 × level, the clock resumes at the same second.
    QApplication::focusWidget()->clearFocus();
    // The focus was taken away just before, so finding it on box() afterwards shows that
    // continuing puts it there.
    toggle_pause();
    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
    EXPECT_EQ(box()->sprite(n)->period_ms, 500);
    EXPECT_EQ(host::interval(时钟1), 1000);
    EXPECT_EQ(host::interval(剩余时间时钟), 1000);
    EXPECT_EQ(QApplication::focusWidget(), box());
    advance_ms(500);
    EXPECT_EQ(box()->sprite(n)->position.y(), 25);
    // The tick before the pause left 0:59, so 0:58 shows that the pause cost no second.
    tick_clock();
    EXPECT_EQ(caption_of(剩余时间标签), "0:58");
    press(Qt::Key_D);
    EXPECT_EQ(hit_count, 1);
}

TEST_F(Practice, AltLAndAClickPressThePauseButton) {
    start_practice(texts::middle_row);
    // The caption's &L makes L the button's access key, so the stroke sent to box() reaches the
    // button as a shortcut.
    QTest::keyClick(box(), Qt::Key_L, Qt::AltModifier);
    // The access key clicks the button the way a mouse would, after a short press animation.
    EXPECT_TRUE(QTest::qWaitFor([] { return host::caption(按钮1) != texts::pause_caption; }, 5000));
    EXPECT_EQ(host::caption(按钮1), texts::continue_caption);
    EXPECT_EQ(hit_count, 0);
    qobject_cast<QPushButton*>(ui::control(按钮1))->click();
    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
    EXPECT_EQ(QApplication::focusWidget(), box());
}

// The launch period 1000 - 102 × level and the period after a pause, 1000 - 100 × level, agree
// only at level 0; at level 5 they are 490 and 500.
TEST_F(Practice, AtLevelZeroLettersFallAlikeBeforeAndAfterAPause) {
    start_practice(texts::middle_row);
    const int32_t n = launch('f');
    EXPECT_EQ(box()->sprite(n)->period_ms, 1000);
    toggle_pause();
    toggle_pause();
    EXPECT_EQ(box()->sprite(n)->period_ms, 1000);
}

TEST_F(Practice, PauseAndContinueWithAnEmptyFieldOnlyStopAndStartTheTimers) {
    start_practice(texts::upper_row);
    toggle_pause();
    EXPECT_EQ(host::interval(时钟1), 0);
    toggle_pause();
    EXPECT_EQ(host::interval(时钟1), 1000);
    EXPECT_TRUE(box()->sprite_numbers().empty());
}

TEST_F(Practice, AOneMinutePracticeRunsItsSixtyTicksToTheResults) {
    start_practice(texts::middle_row);
    EXPECT_EQ(caption_of(剩余时间标签), "1:00");
    // The seconds are not padded while the clock runs: 51 ticks leave nine seconds, shown as 0:9,
    // though the start shows 1:00.
    const std::pair<int, const char*> shown[] = {{1, "0:59"}, {2, "0:58"}, {51, "0:9"}, {59, "0:1"}};
    for (int tick = 1; tick <= 59; ++tick) {
        tick_spawn();
        // Strikes the newest balloon at ticks 4, 8, ... 56, which makes 14 hits.
        if (tick % 4 == 0) {
            press(Qt::Key(Qt::Key_A + (box()->sprite(letter_serial)->tag[0] - 'a')));
        }
        tick_clock();
        for (const auto& [at, text] : shown) {
            if (at == tick) {
                EXPECT_EQ(caption_of(剩余时间标签), text);
            }
        }
    }
    EXPECT_EQ(caption_of(统计标签), "14/59");
    tick_spawn();  // the 60th letter comes before the 60th clock tick

    test::MessageBoxSeen seen;
    std::string statistics_while_shown;
    // Must be arranged before tick_clock(), which returns only after the message box is dismissed.
    answer_next_message_box(seen);
    // A zero timer waits for an event loop, here the message box's own, so it reads the caption
    // while the box is still up.
    QTimer::singleShot(0, [&] { statistics_while_shown = caption_of(统计标签); });
    tick_clock();

    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title.toStdString(), "您的练习时间到！");
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.ok_button.toStdString(), "确定");  // Qt's own texts in Chinese too
    EXPECT_EQ(seen.text.toStdString(), "不要灰心，继续努力！您的成绩是：23分");  // 14 of 60
    EXPECT_EQ(statistics_while_shown, "14/59");  // rewritten only once the box is dismissed
    EXPECT_EQ(caption_of(统计标签), "14/60");
    EXPECT_EQ(caption_of(剩余时间标签), "0:0");
    EXPECT_TRUE(host::disabled(按钮1));
    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
    EXPECT_EQ(host::interval(时钟1), 0);
    EXPECT_EQ(host::interval(剩余时间时钟), 0);
    EXPECT_TRUE(box()->sprite_numbers().empty());
}

TEST_F(Practice, EachScoreGetsTheMessageOfItsBand) {
    // The scores stand on both sides of each border: 60 and 90 already belong to the higher band.
    const std::pair<int32_t, const char*> bands[] = {
        {59, "不要灰心，继续努力！您的成绩是：59分"},
        {60, "不错哟，可以再好些！，您的成绩是：60分"},
        {89, "不错哟，可以再好些！，您的成绩是：89分"},
        {90, "恭喜您，您已经很优秀了,可以挑战下一级了！您的成绩是：90分"},
    };
    for (const auto& [score, message] : bands) {
        start_practice(texts::middle_row);
        // Set after the start, which resets the counts. With 100 launched, the hits are the score
        // in these four cases.
        launched_count = 100;
        hit_count = score;
        // Makes the next clock tick the last one.
        seconds_left = 1;
        test::MessageBoxSeen seen;
        answer_next_message_box(seen);
        tick_clock();
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(seen.text.toStdString(), message);
    }
}

TEST_F(Practice, APracticeOfZeroMinutesNeverEndsByTheClock) {
    practice_minutes = 0;
    start_practice(texts::middle_row);
    EXPECT_EQ(caption_of(剩余时间标签), "0:00");
    tick_clock();
    EXPECT_EQ(caption_of(剩余时间标签), "0:-1");
    // With the tick above that is 61 seconds below zero. Cut toward zero, -61 is -1 minute and -1
    // second, hence -1:-1.
    for (int i = 0; i < 60; ++i) tick_clock();
    EXPECT_EQ(caption_of(剩余时间标签), "-1:-1");
    // The results disable this button, so an enabled one shows the practice still runs.
    EXPECT_FALSE(host::disabled(按钮1));
}

}  // namespace
