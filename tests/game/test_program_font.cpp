// The program's font: the Song face cut to the game's texts. Every text the game's windows, menus,
// dialogs and message boxes show is in the cut; a character the cut lacks still comes from the
// installed faces. (How the cut looks on the screen: test_font_looks.)
#include <QAbstractButton>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRawFont>
#include <memory>
#include <vector>

#include "app_font.h"
#include "harness.h"

namespace {

struct Shown {
    QString text;
};

// Every text that a window and its menus show now.
void collect(QWidget* window, std::vector<Shown>& shown) {
    std::vector<QWidget*> widgets{window};
    for (QWidget* w : window->findChildren<QWidget*>()) widgets.push_back(w);
    auto add = [&](const QString& text) {
        if (!text.isEmpty()) shown.push_back({text});
    };
    for (QWidget* w : widgets) {
        if (w->isWindow()) add(w->windowTitle());
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            add(edit->text());
            // Its context menu, in Qt's own texts.
            std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
            for (QAction* action : menu->actions()) add(action->text());
        }
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            add(menu->title());
            for (QAction* action : menu->actions()) {
                add(action->text());
                add(action->shortcut().toString(QKeySequence::NativeText));
            }
        }
        if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            for (QAction* action : bar->actions()) add(action->text());
        }
    }
}

class ProgramFont : public test::Game {
protected:
    static void SetUpTestSuite() {
        cut_ = QRawFont(QStringLiteral(KEYRAIN_FONT), 16);
        ASSERT_TRUE(cut_.isValid()) << KEYRAIN_FONT;
    }

    // The texts of every window of the game in each of its states, and of every message box.
    std::vector<Shown> everything_shown() {
        std::vector<Shown> shown;
        collect(main_, shown);
        start_practice(texts::middle_row);
        toggle_pause();  // the button reads "continue"
        collect(main_, shown);
        toggle_pause();
        const std::pair<void (*)(), host::Window> dialogs[] = {
            {open_options_dialog, host::Window::options},
            {open_music_dialog, host::Window::music},
            {open_about_box, host::Window::about}};
        for (const auto& [open, which] : dialogs) {
            test::when_dialog_opens([&shown](QWidget* dialog) {
                collect(dialog, shown);
                dialog->close();
            });
            open();
            EXPECT_EQ(ui::window(which), nullptr) << "the dialog did not close";
        }
        for (int32_t score : {59, 60, 90}) {  // the three messages of the end of a practice
            start_practice(texts::middle_row);
            launched_count = 100;
            hit_count = score;
            seconds_left = 1;
            test::MessageBoxSeen seen;
            test::answer_next_message_box(seen);
            tick_clock();
            EXPECT_TRUE(seen.shown);
            for (const QString& text : {seen.title, seen.text, seen.ok_button}) shown.push_back({text});
        }
        return shown;
    }

    static inline QRawFont cut_;
};

TEST_F(ProgramFont, HoldsEveryCharacterOfEveryTextTheGameShows) {
    const std::vector<Shown> shown = everything_shown();
    ASSERT_GT(shown.size(), 50u);
    for (const Shown& s : shown) {
        for (char32_t c : s.text.toUcs4()) {
            if (c < 0x20) continue;  // line ends
            EXPECT_TRUE(cut_.supportsCharacter(c))
                << "U+" << std::hex << uint32_t(c) << " of \"" << s.text.toStdString() << "\"";
        }
    }
}

// A character the cut lacks is drawn from the installed faces, in a label of the game.
TEST_F(ProgramFont, TheInstalledFacesDrawWhatTheCutLacks) {
    const char32_t missing = U'龍';
    ASSERT_FALSE(cut_.supportsCharacter(missing));
    auto* label = qobject_cast<QLabel*>(ui::control(main_window::当前练习标签));
    ASSERT_NE(label, nullptr);
    ASSERT_EQ(QFontInfo(label->font()).family(), ui::kProgramFontFamily);
    label->setText(QString::fromUcs4(&missing, 1));
    const QImage drawn = label->grab().toImage();
    const QFont own = label->font();
    QFont installed = own;
    installed.setFamilies({QStringLiteral("AR PL UMing CN")});
    label->setFont(installed);
    // Not the box of the cut's missing glyph: the installed face's character.
    EXPECT_EQ(label->grab().toImage(), drawn);
    label->setFont(own);
}

}  // namespace
