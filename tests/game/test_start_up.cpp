// Start-up, the main window's layout and the start of a practice.
#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "harness.h"
#include "layout.h"

namespace {

using namespace main_window;

// Adds nothing to test::Game; it only groups these tests. They read program globals such as
// launched_count, level and letter_serial directly, so each test relies on finding them at their
// start values.
class StartUp : public test::Game {};

// The cast gives null when the unit's control is not a QWidget. Most callers dereference the
// result at once, so pass only units that are widgets.
QWidget* widget(host::Unit unit) { return qobject_cast<QWidget*>(ui::control(unit)); }

TEST_F(StartUp, ControlsStartAsTheLayoutSays) {
    EXPECT_EQ(main_->windowTitle().toStdString(), "Keyrain V1.0   　设计：Morvane");
    // frameGeometry counts the window frame, so 800 x 600 at (50, 50) is the outer size, not the
    // client area's.
    EXPECT_EQ(main_->frameGeometry(), QRect(50, 50, 800, 600));
    EXPECT_FALSE(main_->windowIcon().isNull());

    struct Expected { host::Unit unit; const char* caption; QRect geometry; QColor colour; };
    const Expected labels[] = {
        {{host::Window::main, "标签1"}, "当前练习：", {24, 16, 72, 24}, Qt::black},
        {当前练习标签, "", {93, 17, 67, 24}, QColor(0, 0, 128)},
        {{host::Window::main, "标签2"}, "当前级数：", {166, 16, 65, 24}, Qt::black},
        {当前级数标签, "0 级", {234, 16, 38, 24}, QColor(0, 0, 128)},
        {{host::Window::main, "标签3"}, "练习时间：", {287, 16, 72, 24}, Qt::black},
        {当前练习时间标签, "1分钟", {353, 16, 56, 24}, QColor(0, 0, 128)},
        {{host::Window::main, "标签9"}, "乘余时间：", {422, 16, 66, 24}, Qt::black},
        {剩余时间标签, "", {486, 16, 56, 24}, QColor(0, 0, 128)},
        {{host::Window::main, "标签6"}, "击中个数:", {550, 16, 67, 24}, Qt::black},
        {统计标签, "", {616, 16, 64, 24}, QColor(255, 0, 0)},
    };
    for (const Expected& e : labels) {
        // Null here means either no widget or one of another type; the assertion stops the test
        // before the label is dereferenced below.
        auto* label = qobject_cast<QLabel*>(widget(e.unit));
        ASSERT_NE(label, nullptr) << e.unit.name;
        EXPECT_EQ(caption_of(e.unit), e.caption) << e.unit.name;
        EXPECT_EQ(label->geometry(), e.geometry) << e.unit.name;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), e.colour) << e.unit.name;
        // pixelSize is -1 for a font sized in points, so this also holds the layout to pixel
        // sizes, whatever the screen's DPI.
        EXPECT_EQ(label->font().pixelSize(), 14) << e.unit.name;
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus) << e.unit.name;
        EXPECT_FALSE(label->wordWrap());
        // The Song-style face is there and has the Chinese characters.
        EXPECT_TRUE(QFontMetrics(label->font()).inFontUcs4(U'练')) << QFontInfo(label->font()).family().toStdString();
    }

    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
    EXPECT_TRUE(host::disabled(按钮1));
    EXPECT_EQ(widget(按钮1)->geometry(), QRect(698, 16, 67, 24));
    EXPECT_EQ(widget(按钮1)->font().pixelSize(), 16);
    // The ampersand makes L the button's access key, which is why Alt+L reaches it.
    EXPECT_EQ(qobject_cast<QPushButton*>(widget(按钮1))->text(), "&L暂　停");
    EXPECT_EQ(widget(动画框1)->geometry(), QRect(16, 56, 760, 448));
    EXPECT_EQ(host::width(动画框1), 760);
    EXPECT_EQ(widget(动画框1)->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(host::interval(时钟1), 0);
    EXPECT_EQ(host::interval(剩余时间时钟), 0);
    // An interval of 0 stands for a stopped timer in the host functions, whereas a running QTimer
    // with interval 0 fires on every pass of the event loop. The Qt timer behind it must therefore
    // be inactive as well.
    EXPECT_FALSE(ui::timer(时钟1)->qt_timer().isActive());
    EXPECT_TRUE(box()->sprite_numbers().empty());
    EXPECT_FALSE(box()->background().isNull());  // the start-up picture
    EXPECT_EQ(box()->layout_mode(), 1);

    EXPECT_EQ(launched_count, 0);
    EXPECT_EQ(practice_minutes, 1);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(music_choice, "1");
}

TEST_F(StartUp, MenuTreeWithItsShortcuts) {
    auto* window = qobject_cast<QMainWindow*>(main_);
    // The menu bar flattened in display order: a top menu in brackets, a separator as "-", an item
    // as its text, a space and its shortcut. One comparison then covers captions, order and
    // shortcuts together.
    std::vector<std::string> seen;
    for (QAction* top : window->menuBar()->actions()) {
        seen.push_back("[" + top->text().toStdString() + "]");
        for (QAction* item : top->menu()->actions()) {
            seen.push_back(item->isSeparator() ? "-" : item->text().toStdString() + " " +
                                                           item->shortcut().toString().toStdString());
            EXPECT_FALSE(item->isCheckable());
            EXPECT_TRUE(item->isEnabled());
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"[练习内容]", "中排键位 Ctrl+A", "上排键位 Ctrl+Q", "下排键位 Ctrl+Z", "-",
                                              "小字字母 Ctrl+X", "[设置]", "练习选项 F2", "背景音乐 F3", "[帮助]",
                                              "关于…… F1"}));
}

// A backend that shows the layout's shortcut texts (the Win32 menus) shows what the keys do here.
TEST_F(StartUp, TheLayoutsShortcutTextsNameTheKeysOfItsShortcuts) {
    auto* window = qobject_cast<QMainWindow*>(main_);
    const QList<QAction*> menus = window->menuBar()->actions();
    const ui::WindowLayout& layout = ui::main_window_layout();
    // Both sizes are asserted before the loops because the Qt actions and the layout's entries are
    // paired by index. A separator is an action too, so it needs its own entry in the layout for
    // the later items to line up.
    ASSERT_EQ(size_t(menus.size()), layout.menus.size());
    for (size_t m = 0; m < layout.menus.size(); ++m) {
        const QList<QAction*> items = menus[qsizetype(m)]->menu()->actions();
        ASSERT_EQ(size_t(items.size()), layout.menus[m].items.size());
        for (size_t i = 0; i < layout.menus[m].items.size(); ++i) {
            const ui::Shortcut& shortcut = layout.menus[m].items[i].shortcut;
            // An entry without a shortcut has a null text, which must not be made into a
            // std::string; it is compared as empty, which is what an empty QKeySequence gives.
            EXPECT_EQ(items[qsizetype(i)]->shortcut().toString().toStdString(), shortcut.text ? shortcut.text : "")
                << layout.menus[m].items[i].caption;
        }
    }
}

TEST_F(StartUp, OnlyTheFieldAndThePauseButtonTakeTheFocus) {
    for (QWidget* child : main_->findChildren<QWidget*>()) {
        if (child == widget(动画框1) || child == widget(按钮1)) continue;
        if (qobject_cast<QMenuBar*>(child) || child->inherits("QMenu")) continue;
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
    }
}

TEST_F(StartUp, ACaptionSetAndReadBackIsByteIdentical) {
    // The CR LF pair and the empty text are the edge cases: a line end must not be normalised on
    // the way through the label.
    for (const host::Text& text : {texts::continue_caption, texts::result_60_to_89, host::Text("a\r\nb"), host::Text()}) {
        host::set_caption(统计标签, text);
        EXPECT_EQ(host::caption(统计标签), text);
    }
}

// What a practice start leaves, from whatever state it comes.
void expect_fresh_practice(const test::Game&, ui::AnimationBox* box, const char* content) {
    EXPECT_TRUE(box->sprite_numbers().empty());
    EXPECT_EQ(launched_count, 0);
    EXPECT_EQ(hit_count, 0);
    // Derived from the minutes set at the time of the start: 1 gives 60 and "1:00", 2 gives 120
    // and "2:00".
    EXPECT_EQ(seconds_left, practice_minutes * 60);
    EXPECT_EQ(test::utf8(host::caption(当前练习标签)), content);
    EXPECT_EQ(test::utf8(host::caption(剩余时间标签)), std::to_string(practice_minutes) + ":00");
    EXPECT_EQ(host::interval(时钟1), 1000);
    EXPECT_EQ(host::interval(剩余时间时钟), 1000);
    EXPECT_TRUE(ui::timer(时钟1)->qt_timer().isActive());
    EXPECT_FALSE(host::disabled(按钮1));
    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
    EXPECT_EQ(QApplication::focusWidget(), box);
}

TEST_F(StartUp, StartingAPracticeFromEveryState) {
    // Without an active window QApplication::focusWidget() is null, and the focus check in
    // expect_fresh_practice would fail.
    QApplication::setActiveWindow(main_);
    // none yet
    start_practice(texts::middle_row);
    expect_fresh_practice(*this, box(), "中排键位");
    // Kept for the last check, which shows that the fourth start still gives the same background
    // as the first.
    const QImage practice_sky = box()->background().toImage();

    // running, with letters and hits
    for (int i = 0; i < 5; ++i) tick_spawn();
    // Set by hand, without a real hit; the clock tick then writes hits and launches, 3 and 5, to
    // the label as "3/5".
    hit_count = 3;
    tick_clock();
    start_practice(texts::upper_row);
    expect_fresh_practice(*this, box(), "上排键位");
    EXPECT_EQ(caption_of(统计标签), "3/5");  // until the new practice's first tick

    // paused
    tick_spawn();
    toggle_pause();
    ASSERT_EQ(host::caption(按钮1), texts::continue_caption);
    // Started while paused, so the button must go back from the continue caption to the pause
    // caption and both timers must run again.
    start_practice(texts::lower_row);
    expect_fresh_practice(*this, box(), "下排键位");

    // held by the options dialog, with a new practice time
    tick_spawn();
    // The dialog's hold is imitated by hand: the sprites go and both timers stop, while the launch
    // count of the last tick stays for the start to clear. The new time of 2 minutes shows in the
    // label as "2:00".
    practice_minutes = 2;
    host::destroy_all_sprites(动画框1);
    host::set_interval(时钟1, 0);
    host::set_interval(剩余时间时钟, 0);
    start_practice(texts::lowercase_letters);
    expect_fresh_practice(*this, box(), "小写字母");
    EXPECT_EQ(caption_of(剩余时间标签), "2:00");
    EXPECT_EQ(box()->background().toImage(), practice_sky);
}

TEST_F(StartUp, MenuShortcutsStartThePracticeTheyName) {
    QApplication::setActiveWindow(main_);
    const std::pair<Qt::Key, const char*> shortcuts[] = {
        {Qt::Key_A, "中排键位"}, {Qt::Key_Q, "上排键位"}, {Qt::Key_Z, "下排键位"}, {Qt::Key_X, "小写字母"}};
    for (const auto& [key, content] : shortcuts) {
        // From the second key on, a practice is already running, so each shortcut also has to
        // replace the one before it.
        QTest::keyClick(main_, key, Qt::ControlModifier);
        EXPECT_EQ(caption_of(当前练习标签), content);
        EXPECT_EQ(QApplication::focusWidget(), box());
    }
}

TEST_F(StartUp, ThePauseButtonDoesNothingBeforeAPractice) {
    QApplication::setActiveWindow(main_);
    auto* button = qobject_cast<QPushButton*>(widget(按钮1));
    QTest::keyClick(main_, Qt::Key_L, Qt::AltModifier);
    // An access key that reaches the button presses it at once and clicks it when it comes up again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->isDown(); }, 5000));
    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
    EXPECT_EQ(host::interval(时钟1), 0);
    // The same check without the keyboard. The button is disabled until a practice starts, and
    // click() does nothing on a disabled button.
    button->click();
    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
    EXPECT_EQ(host::interval(时钟1), 0);
}

TEST_F(StartUp, SpriteNumbersKeepStepWithTheSerialOverManyPractices) {
    for (int practice = 0; practice < 30; ++practice) {
        start_practice(texts::lowercase_letters);
        for (int i = 0; i < 7; ++i) tick_spawn();
        // The serial is not reset by a new practice: it reads 7 after the first round and 14 after
        // the second. The box's numbering has to run on with it, or a letter would be looked up
        // under another sprite's number.
        EXPECT_EQ(box()->last_number(), letter_serial);
        auto newest = box()->sprite(letter_serial);
        ASSERT_TRUE(newest.has_value());
        EXPECT_TRUE(newest->moving);
        EXPECT_EQ(newest->period_ms, 1000);
    }
    // 30 practices of 7 launches each, counted from 0.
    EXPECT_EQ(letter_serial, 210);
}

TEST_F(StartUp, ExitReleasesTheMusicChoice) {
    // Called directly, with the window still open. The choice is "1" after start-up, so an empty
    // one is the routine's doing.
    exit_routine();
    EXPECT_TRUE(music_choice.empty());
}

}  // namespace
