// The animation box of the main window, through the host's sprite operations.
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

TEST_F(AnimationBoxTest, StepsFallDueAtStartPlusNTimesThePeriod) {
    const int32_t n = balloon("a", 100, 5);
    host::set_sprite_direction(动画框1, n, 180);
    host::start_sprite_movement(动画框1, n, 10, 82, 1, false);
    for (int64_t t : {0, 81, 82, 163, 164, 1000, 3526}) {
        now_us_ = 1'000'000 + t * 1000;
        box()->advance();
        EXPECT_EQ(box()->sprite(n)->position, QPoint(100, 5 + 10 * static_cast<int>(t / 82))) << t;
    }
}

TEST_F(AnimationBoxTest, StoppedSpritesStandStillAndRestartFromTheirPlace) {
    const int32_t n = balloon("a", 200, 5);
    host::set_sprite_direction(动画框1, n, 90);  // to the right
    host::start_sprite_movement(动画框1, n, 10, 100, 1, false);
    advance_ms(250);
    host::stop_sprite_movement(动画框1, n);
    advance_ms(1000);
    EXPECT_EQ(box()->sprite(n)->position, QPoint(220, 5));
    host::start_sprite_movement(动画框1, n, 10, 50, 1, false);
    advance_ms(149);
    EXPECT_EQ(box()->sprite(n)->position, QPoint(240, 5));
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
