// The letter rain: rows, places, speeds and the removal of fallen letters.
#include <QElapsedTimer>
#include <QtTest/QTest>
#include <map>
#include <set>

#include "harness.h"

namespace {

using namespace main_window;

class LetterRain : public test::Game {
protected:
    std::string newest_tag() const { return box()->sprite(letter_serial)->tag; }
};

TEST_F(LetterRain, EachRowDrawsOnlyItsLettersAndReachesAllOfThem) {
    const std::pair<const host::Text*, std::string> rows[] = {
        {&texts::middle_row, "adfghjkls"},
        {&texts::upper_row, "eiopqrtuwy"},
        {&texts::lower_row, "bcmnvxz"},
        {&texts::lowercase_letters, "abcdefghijklmnopqrstuvwxyz"},
    };
    for (const auto& [content, letters] : rows) {
        start_practice(*content);
        std::set<char> seen;
        for (int i = 0; i < 1500; ++i) {
            tick_spawn();
            const std::string tag = newest_tag();
            ASSERT_EQ(tag.size(), 1u);
            seen.insert(tag[0]);
            if (i % 100 == 99) host::destroy_all_sprites(动画框1);
        }
        EXPECT_EQ(std::string(seen.begin(), seen.end()), letters) << test::utf8(*content);
    }
}

TEST_F(LetterRain, AllLettersPicksEachRowAboutAThirdOfTheTime) {
    start_practice(texts::lowercase_letters);
    const std::string middle = "asdfghjkl", upper = "qwertyuiop";
    std::map<char, int> rows;
    const int ticks = 6000;
    for (int i = 0; i < ticks; ++i) {
        tick_spawn();
        const char letter = newest_tag()[0];
        rows[middle.find(letter) != std::string::npos ? 'm' : upper.find(letter) != std::string::npos ? 'u' : 'l']++;
        if (i % 100 == 99) host::destroy_all_sprites(动画框1);
    }
    for (char row : {'m', 'u', 'l'}) {
        EXPECT_NEAR(rows[row] / double(ticks), 1.0 / 3.0, 0.03) << row;  // about 5 standard deviations
    }
}

TEST_F(LetterRain, LeftEdgesCoverTenTo660AndBalloonsStartAtTopFive) {
    start_practice(texts::upper_row);
    int lowest = 1000, highest = -1;
    for (int i = 0; i < 12000; ++i) {
        tick_spawn();
        lowest = std::min(lowest, spawn_x);
        highest = std::max(highest, spawn_x);
        if (i % 200 == 0) {
            EXPECT_EQ(box()->sprite(letter_serial)->position, QPoint(spawn_x, 5));
        }
        if (i % 100 == 99) host::destroy_all_sprites(动画框1);
    }
    EXPECT_EQ(lowest, 10);
    EXPECT_EQ(highest, 660);
}

TEST_F(LetterRain, EveryTickLaunchesExactlyOneBalloonFallingAtTheLevelsSpeed) {
    for (int32_t l = 0; l <= 9; ++l) {
        level = l;
        start_practice(texts::middle_row);
        for (int i = 1; i <= 3; ++i) {
            tick_spawn();
            EXPECT_EQ(launched_count, i);
            EXPECT_EQ(box()->sprite_numbers().size(), size_t(i));
        }
        auto newest = box()->sprite(letter_serial);
        EXPECT_TRUE(newest->moving);
        EXPECT_EQ(newest->period_ms, 1000 - 102 * l) << "level " << l;
        EXPECT_EQ(newest->frame, 0);
    }
}

// On the real timers: a practice started while another runs starts its spawn timer afresh.
TEST_F(LetterRain, TheFirstBalloonComesASecondAfterTheStart) {
    let_timers_run();
    QElapsedTimer since;
    for (int attempt = 0; attempt < 5; ++attempt) {  // a machine too busy to stop at 600 ms tries again
        start_practice(texts::middle_row);
        since.start();
        EXPECT_TRUE(box()->sprite_numbers().empty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return since.elapsed() >= 600; }, 5000));
        if (since.elapsed() < 950) break;
    }
    ASSERT_EQ(launched_count, 0) << "a balloon before its second was up";
    start_practice(texts::middle_row);
    since.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched_count > 0; }, 10000));
    EXPECT_GE(since.elapsed(), 990);  // not at the first practice's second, 400 ms after the restart
    EXPECT_EQ(launched_count, 1);
}

// The harness holds the timers' real ticks back: only the test's own tick launches a balloon.
TEST_F(LetterRain, NoRealTickReachesTheGameUnlessTheTestLetsIt) {
    test::EventCount seen(QEvent::Timer);
    start_practice(texts::middle_row);
    tick_spawn();
    ui::timer(时钟1)->qt_timer().installEventFilter(&seen);  // sees each real tick before the harness
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.seen >= 1; }, 10000));
    EXPECT_EQ(box()->sprite_numbers().size(), 1u);
    EXPECT_EQ(launched_count, 1);
}

TEST_F(LetterRain, ABalloonPastTheBottomEdgeIsDestroyedThroughTheSpriteEvent) {
    start_practice(texts::middle_row);
    tick_spawn();
    const int32_t first = letter_serial;
    advance_ms(44'000);  // 5 + 44 × 10 = 445: its top is still inside the field
    EXPECT_TRUE(box()->sprite(first).has_value());
    tick_spawn();
    advance_ms(1'000);  // 455: wholly past the bottom edge
    EXPECT_FALSE(box()->sprite(first).has_value());
    EXPECT_TRUE(box()->sprite(letter_serial).has_value());
    EXPECT_EQ(launched_count, 2);  // removing a letter changes no count
}

TEST_F(LetterRain, TheSameLetterTwiceGivesTwoBalloonsWithOneTag) {
    start_practice(texts::lower_row);
    std::map<std::string, int> tags;
    for (int i = 0; i < 20; ++i) {
        tick_spawn();
        tags[newest_tag()]++;
    }
    EXPECT_EQ(box()->sprite_numbers().size(), 20u);  // 20 balloons over only 7 letters
    EXPECT_LE(tags.size(), 7u);
}

}  // namespace
