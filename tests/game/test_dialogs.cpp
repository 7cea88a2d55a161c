// The practice options dialog, the background music dialog's layout, and the about box.
#include <QComboBox>
#include <QAbstractItemView>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QtTest/QTest>
#include <limits>

#include "harness.h"

namespace {

using namespace main_window;

// Finds a control by its unit and casts it to the Qt class the test expects. qobject_cast gives
// null when the control is of another class, so T must match what the dialog built. Calls that
// name a dialog's control belong inside the handler that runs while that dialog is open.
template <typename T>
T* in(host::Unit unit) {
    return qobject_cast<T*>(ui::control(unit));
}

const host::Unit kCombo = options_dialog::级数组合框;
const host::Unit kEdit = options_dialog::练习时间编辑框;
const host::Unit kOptionsOk{host::Window::options, "按钮1"};
const host::Unit kOptionsCancel{host::Window::options, "按钮2"};

// Each test registers a handler with test::when_dialog_opens, then calls the function that opens
// the dialog. That call returns only after the dialog has closed, so the handler does all the work
// on the open dialog and the lines after the call check what it left behind.
class Dialogs : public test::Game {
protected:
    // Opens the options dialog, lets `act` fill it in, and ends it with OK, cancel or the close box.
    enum class End { ok, cancel, close_box };
    // With no `act` the dialog is ended as it opened, which is how a test confirms or cancels
    // untouched values.
    void options(End end, const std::function<void()>& act = [] {}) {
        test::when_dialog_opens([&](QWidget* dialog) {
            act();
            if (end == End::ok) in<QPushButton>(kOptionsOk)->click();
            if (end == End::cancel) in<QPushButton>(kOptionsCancel)->click();
            if (end == End::close_box) dialog->close();
        });
        // The handler must be in place before this call, which blocks until the dialog closes. The
        // handler captures `act` and `end` by reference, and both are still alive because this
        // function has not returned.
        open_options_dialog();
        EXPECT_EQ(ui::window(host::Window::options), nullptr);  // discarded when closed
    }
    // Works only while the options dialog is open, so it is called from a handler. The list's
    // items run from "0" to "9", so the index is also the level. The minutes go in as raw text,
    // which lets tests type values that are not numbers.
    void set_options(int level_item, const QString& minutes) {
        in<QComboBox>(kCombo)->setCurrentIndex(level_item);
        in<QLineEdit>(kEdit)->setText(minutes);
    }
};

TEST_F(Dialogs, OptionsDialogOpensInItsDesignStateEveryTime) {
    // The first pass ends by setting level 7 and 5 minutes before cancelling. The second pass
    // would find those values if the dialog were kept or its fields remembered.
    for (int opening = 0; opening < 2; ++opening) {
        options(End::cancel, [&] {
            QWidget* dialog = ui::window(host::Window::options);
            EXPECT_EQ(dialog->windowTitle(), "练习选项");
            EXPECT_TRUE(qobject_cast<QDialog*>(dialog)->isModal());
            EXPECT_EQ(dialog->frameGeometry(), QRect(50, 50, 453, 243));
            auto* combo = in<QComboBox>(kCombo);
            EXPECT_EQ(combo->count(), 10);
            // It offers its items only: a key chooses the item it begins, nothing else can be typed.
            QTest::keyClicks(combo, "7x");
            // The "7" picks the item beginning with it; no item begins with "x", so that key
            // leaves the choice alone.
            EXPECT_EQ(combo->currentText(), "7");
            combo->setCurrentIndex(0);
            QTest::mouseClick(combo->lineEdit(), Qt::LeftButton);  // a press on the field opens the list
            EXPECT_TRUE(combo->view()->isVisible());
            combo->hidePopup();
            EXPECT_EQ(combo->itemText(9), "9");
            EXPECT_EQ(host::content_text(kCombo), "0");
            EXPECT_EQ(host::content_text(kEdit), "1");
            // Controls inside the group box are placed relative to it.
            EXPECT_EQ(combo->geometry(), QRect(40 + 73, 29 + 35, 44, 24));
            // The expected place is the group box's origin (40, 29) plus the label's own offset
            // (11, -3), which gives (51, 26) in the dialog.
            EXPECT_EQ(in<QLabel>({host::Window::options, "标签1"})->geometry(), QRect(40 + 11, 29 - 3, 162, 24));
            EXPECT_EQ(in<QLabel>({host::Window::options, "标签2"})->text(), "级　数：");
            EXPECT_EQ(in<QLabel>({host::Window::options, "标签5"})->text(), "分钟");
            EXPECT_EQ(in<QLineEdit>(kEdit)->font().pixelSize(), 16);
            EXPECT_EQ(in<QPushButton>(kOptionsOk)->text(), "确　定");
            EXPECT_EQ(in<QPushButton>(kOptionsCancel)->geometry(), QRect(256, 137, 72, 32));
            set_options(7, "5");  // thrown away with the dialog
        });
    }
}

TEST_F(Dialogs, ConfirmingSetsLevelAndTimeAndTheNextPracticeTakesThem) {
    options(End::ok, [&] { set_options(9, "3"); });
    EXPECT_EQ(level, 9);
    EXPECT_EQ(practice_minutes, 3);
    EXPECT_EQ(caption_of(当前级数标签), "9级");
    EXPECT_EQ(caption_of(当前练习时间标签), "3分钟");
    start_practice(texts::middle_row);
    EXPECT_EQ(caption_of(剩余时间标签), "3:00");
    // 3 minutes of 60 seconds.
    EXPECT_EQ(seconds_left, 180);
    tick_spawn();
    // The letter's period shrinks by 102 ms a level from 1000 ms: at level 9 it is 1000 - 102 * 9
    // = 82.
    EXPECT_EQ(box()->sprite(letter_serial)->period_ms, 82);
}

TEST_F(Dialogs, ConfirmingUntouchedGivesLevelZeroAndOneMinute) {
    // Values unlike the dialog's opening 0 and 1. The dialog does not load the current settings,
    // so confirming it untouched overwrites 4 and 7.
    level = 4;
    practice_minutes = 7;
    options(End::ok);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(practice_minutes, 1);
    EXPECT_EQ(caption_of(当前级数标签), "0级");
    EXPECT_EQ(caption_of(当前练习时间标签), "1分钟");
}

TEST_F(Dialogs, AnyTypedTimeGivesADefinedPracticeTime) {
    // Text that does not start with a number counts as 0, leading blanks and trailing words are
    // ignored, a negative number is kept as it is, and a number too large for 32 bits becomes the
    // largest one. That largest entry must stay last, because the practice started after the loop
    // uses it.
    const std::pair<QString, int32_t> typed[] = {
        {"", 0}, {"abc", 0}, {"-3", -3}, {"0", 0}, {" 12 min", 12}, {"99999999999", std::numeric_limits<int32_t>::max()}};
    for (const auto& [text, minutes] : typed) {
        const QString typed_text = text;  // a lambda may not capture a structured binding (Clang 14)
        options(End::ok, [&] { set_options(0, typed_text); });
        EXPECT_EQ(practice_minutes, minutes) << text.toStdString();
        EXPECT_EQ(caption_of(当前练习时间标签), std::to_string(minutes) + "分钟");
    }
    // The longest practice: its seconds saturate and the clock just counts on.
    start_practice(texts::middle_row);
    // 2147483647 minutes times 60 does not fit in 32 bits, so the seconds stop at the same maximum
    // instead of wrapping to a wrong or negative time.
    EXPECT_EQ(seconds_left, std::numeric_limits<int32_t>::max());
    tick_clock();
    EXPECT_EQ(seconds_left, std::numeric_limits<int32_t>::max() - 1);
    // The pause button is still enabled: the tick counted down one second and did not end the
    // practice.
    EXPECT_FALSE(host::disabled(按钮1));
}

TEST_F(Dialogs, ConfirmingHaltsAPracticeAndLeavesItHeld) {
    // Confirming must halt a running practice and a paused one alike, so both go through the same
    // checks.
    for (bool paused : {false, true}) {
        start_practice(texts::middle_row);
        for (int i = 0; i < 3; ++i) tick_spawn();
        hit_count = 2;
        // One tick takes the one-minute clock from 60 to 59, so a clock reloaded by the dialog
        // would show up as 60 below.
        tick_clock();
        if (paused) toggle_pause();
        // Taken after the optional pause, so the expected caption differs between the two passes.
        // Confirming must not change it in either.
        const host::Text button = host::caption(按钮1);

        options(End::ok, [&] { set_options(5, "1"); });
        // The letters in flight are removed and both timers stop (interval 0), but the counts and
        // the remaining time stay, so the practice can be continued.
        EXPECT_TRUE(box()->sprite_numbers().empty());
        EXPECT_EQ(host::interval(时钟1), 0);
        EXPECT_EQ(host::interval(剩余时间时钟), 0);
        EXPECT_EQ(host::caption(按钮1), button);
        EXPECT_FALSE(host::disabled(按钮1));
        EXPECT_EQ(launched_count, 3);
        EXPECT_EQ(hit_count, 2);
        EXPECT_EQ(seconds_left, 59);
        EXPECT_EQ(caption_of(统计标签), "2/3");
        EXPECT_EQ(caption_of(剩余时间标签), "0:59");

        // From held, pause then continue (or just continue) resumes with the new level.
        if (!paused) toggle_pause();
        // Continues in both passes: the running one was paused just before, the paused one needs
        // only this call.
        toggle_pause();
        EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
        tick_spawn();
        // The new level reaches the next letter without a new practice: 1000 - 510 = 490 ms.
        EXPECT_EQ(box()->sprite(letter_serial)->period_ms, 1000 - 102 * 5);
        tick_clock();
        EXPECT_EQ(caption_of(剩余时间标签), "0:58");
        // Puts the level back so that the second pass starts from the same settings as the first.
        level = 0;
    }
}

TEST_F(Dialogs, ConfirmingBeforeAnyPracticeOnlySetsTheValues) {
    options(End::ok, [&] { set_options(2, "2"); });
    EXPECT_EQ(caption_of(当前级数标签), "2级");
    EXPECT_TRUE(host::disabled(按钮1));
    // The remaining time stays blank although 2 minutes were chosen; it is filled in when a
    // practice starts.
    EXPECT_EQ(caption_of(剩余时间标签), "");
}

TEST_F(Dialogs, CancelAndTheCloseBoxChangeNothing) {
    for (End end : {End::cancel, End::close_box}) {
        // Starting again also clears the letter left by the first pass, or the count of one below
        // would fail in the second.
        start_practice(texts::upper_row);
        tick_spawn();
        options(end, [&] { set_options(8, "9"); });
        EXPECT_EQ(level, 0);
        EXPECT_EQ(practice_minutes, 1);
        // The space matters: confirming writes the caption without one, as "0级", so this form
        // shows that the caption was not rewritten.
        EXPECT_EQ(caption_of(当前级数标签), "0 级");
        // The spawn timer still runs, whereas confirming would have set it to 0.
        EXPECT_EQ(host::interval(时钟1), 1000);
        EXPECT_EQ(box()->sprite_numbers().size(), 1u);
    }
}

TEST_F(Dialogs, MusicDialogOpensWithNoTuneChecked) {
    for (int opening = 0; opening < 2; ++opening) {
        test::when_dialog_opens([&](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "背景音乐");
            EXPECT_EQ(dialog->frameGeometry(), QRect(50, 50, 398, 264));
            const char* captions[] = {"背景音乐一", "背景音乐二", "背景音乐三", "背景音乐四", "背景音乐五", "关闭音乐"};
            for (int i = 0; i < 6; ++i) {
                const std::string name = "单选框" + std::to_string(i + 1);
                auto* radio = in<QRadioButton>({host::Window::music, name.c_str()});
                ASSERT_NE(radio, nullptr);
                EXPECT_EQ(radio->text(), captions[i]);
                // On the second opening this also shows that the fifth button, checked during the
                // first, was not remembered.
                EXPECT_FALSE(radio->isChecked());
            }
            EXPECT_EQ(in<QRadioButton>(music_dialog::单选框6)->geometry(), QRect(42 + 159, 19 + 88, 104, 24));
            // One group: checking one clears the others.
            in<QRadioButton>(music_dialog::单选框2)->click();
            in<QRadioButton>(music_dialog::单选框5)->click();
            EXPECT_EQ(host::checked(music_dialog::单选框2), 0);
            EXPECT_EQ(host::checked(music_dialog::单选框5), 1);
            in<QPushButton>({host::Window::music, "按钮2"})->click();
        });
        open_music_dialog();
        // The fifth tune was checked, but leaving by this button does not take it over, so the
        // choice keeps its starting value.
        EXPECT_EQ(music_choice, "1");
    }
}

TEST_F(Dialogs, AboutBoxShowsOnePictureEveryTimeAndChangesNothing) {
    start_practice(texts::middle_row);
    tick_spawn();
    for (int opening = 0; opening < 3; ++opening) {
        test::when_dialog_opens([&](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "关于");
            EXPECT_EQ(dialog->frameGeometry(), QRect(50, 50, 447, 291));
            ui::AnimationBox* picture_box = ui::animation_box(about_box::动画框1);
            ASSERT_NE(picture_box, nullptr);
            EXPECT_EQ(picture_box->geometry(), QRect(32, 8, 128, 96));
            const auto numbers = picture_box->sprite_numbers();
            // Exactly one on each of the three openings: the picture is not added again to one
            // left from before.
            ASSERT_EQ(numbers.size(), 1u);
            EXPECT_EQ(picture_box->sprite(numbers[0])->position, QPoint(1, 1));
            EXPECT_TRUE(picture_box->sprite(numbers[0])->tag.empty());

            auto* title = in<QLabel>({host::Window::about, "标签3"});
            EXPECT_EQ(title->text(), "Keyrain V1.0\n　\n");
            EXPECT_EQ(title->font().pixelSize(), 29);
            EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0, 0, 255));
            // The introduction is shown as rich text (for the distance between its lines), indent kept.
            QTextDocument introduction;
            // The label holds markup, so its text is parsed and read back as plain text before the
            // comparison. host::caption, checked below, still returns the text as it was set.
            introduction.setHtml(in<QLabel>({host::Window::about, "标签1"})->text());
            EXPECT_TRUE(introduction.toPlainText().startsWith("　　本程序是一个指法练习游戏"))
                << introduction.toPlainText().toStdString();
            EXPECT_EQ(host::caption({host::Window::about, "标签1"}).substr(0, 4), "\xA1\xA1\xA1\xA1");  // as set
            EXPECT_TRUE(in<QLabel>({host::Window::about, "标签2"})->text().startsWith("制作：Morvane  QQ："));
            dialog->close();
        });
        open_about_box();
    }
    // The practice started before the loop goes on untouched: same timer, same single letter, same
    // button caption.
    EXPECT_EQ(host::interval(时钟1), 1000);
    EXPECT_EQ(box()->sprite_numbers().size(), 1u);
    EXPECT_EQ(host::caption(按钮1), texts::pause_caption);
}

TEST_F(Dialogs, EditAndComboBoxesAreBlackTextOnWhite) {
    options(End::cancel, [&] {
        const QImage shown = ui::window(host::Window::options)->grab().toImage();
        // The sample point is counted from the field's corner in the dialog's grabbed image. For
        // the list at (113, 64), 24 high, it is (113 + 18, 64 + 12) = (131, 76).
        for (QWidget* field : {static_cast<QWidget*>(in<QComboBox>(kCombo)), static_cast<QWidget*>(in<QLineEdit>(kEdit))}) {
            // Between the item's text (at the left) and the end of the field: the field's own colour.
            const QPoint inside = field->geometry().topLeft() + QPoint(18, field->height() / 2);
            EXPECT_EQ(shown.pixelColor(inside), QColor(Qt::white)) << field->metaObject()->className();
            // The background is checked as painted, the text colour only through the palette.
            EXPECT_EQ(field->palette().color(QPalette::Text), QColor(Qt::black));
        }
    });
}

TEST_F(Dialogs, EscapeClosesEachDialogWhereverTheFocusIs) {
    const struct {
        void (*open)();
        host::Unit focus;
    } cases[] = {
        {open_options_dialog, options_dialog::级数组合框},
        {open_options_dialog, options_dialog::练习时间编辑框},
        {open_music_dialog, music_dialog::单选框1},
        {open_about_box, about_box::动画框1},  // the picture field
    };
    for (const auto& c : cases) {
        bool closed_by_escape = false;
        test::when_dialog_opens([&](QWidget* dialog) {
            auto* focus = qobject_cast<QWidget*>(ui::control(c.focus));
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_Escape);
            // keyClick delivers the key before it returns, so the dialog's visibility already
            // tells whether Escape closed it.
            closed_by_escape = !dialog->isVisible();
            // Without this a dialog that ignored the key would stay open, and the opening call
            // below would not return; the test fails on the flag instead of hanging.
            if (!closed_by_escape) dialog->close();
        });
        c.open();
        EXPECT_TRUE(closed_by_escape) << c.focus.name;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Escape counts as a cancel, so the settings keep their starting values after all the cases.
    EXPECT_EQ(level, 0);
    EXPECT_EQ(music_choice, "1");
}

// Enter confirms as OK wherever the focus is, but on the cancel button, which it presses.
TEST_F(Dialogs, EnterConfirmsTheOptionsDialogAsOk) {
    const struct {
        host::Unit focus;
        Qt::Key key;
        bool confirms;
    } cases[] = {
        {kEdit, Qt::Key_Return, true},
        {kEdit, Qt::Key_Enter, true},
        {kCombo, Qt::Key_Return, true},
        {kOptionsOk, Qt::Key_Return, true},
        {kOptionsCancel, Qt::Key_Return, false},
    };
    for (const auto& c : cases) {
        // Rows that confirm leave level 6 and 4 minutes behind. Resetting both lets the cancel row
        // show that nothing was taken over.
        level = 0;
        practice_minutes = 1;
        bool closed_by_key = false;
        test::when_dialog_opens([&](QWidget* dialog) {
            set_options(6, "4");
            auto* focus = qobject_cast<QWidget*>(ui::control(c.focus));
            focus->setFocus();
            QTest::keyClick(focus, c.key);
            closed_by_key = !dialog->isVisible();
            if (!closed_by_key) dialog->close();
        });
        open_options_dialog();
        // The edit field appears with both keys, so the key is part of the name shown on failure.
        const std::string name = std::string(c.focus.name) + (c.key == Qt::Key_Enter ? " Enter" : " Return");
        EXPECT_TRUE(closed_by_key) << name;
        EXPECT_EQ(level, c.confirms ? 6 : 0) << name;
        EXPECT_EQ(practice_minutes, c.confirms ? 4 : 1) << name;
    }
}

// The program asked to end while a dialog or the results box is open: the main window, and the
// dialog with it, may go before the dialog's event loop returns.
TEST_F(Dialogs, TheMainWindowMayGoWhileADialogIsOpen) {
    const std::function<void()> openings[] = {
        open_options_dialog, open_music_dialog, open_about_box,
        [] { host::message_box(texts::result_caption, 0x40, texts::result_caption); },
    };
    for (const auto& open : openings) {
        // Each pass needs a main window of its own because the handler deletes it. The QPointer
        // turns null when the window is destroyed, whoever destroys it.
        QPointer<QWidget> main = ui::open_main_window();
        bool shown = false;
        test::when_dialog_opens([&](QWidget*) {
            shown = true;
            // Runs inside the dialog's event loop, so the opening function must return without
            // touching the main window or a dialog destroyed along with it.
            delete main.data();
        });
        open();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(main.isNull());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        // The lookup must forget the deleted window too, not hand out a dangling pointer.
        EXPECT_EQ(ui::window(host::Window::main), nullptr);
    }
}

}  // namespace
