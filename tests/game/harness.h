// Runs the real game on the real widgets (offscreen), with the test deciding when timers tick
// and what time the animation box sees.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>

#include "animation_box.h"
#include "controls.h"
#include "gbk.h"
#include "handlers.h"
#include "state.h"
#include "windows.h"

namespace test {

// A fresh program: the globals as at load, a new main window and its created event.
class Game : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ui::AnimationBox* box() const { return ui::animation_box(main_window::动画框1); }
    void tick_spawn() { ui::timer(main_window::时钟1)->tick(); }
    void tick_clock() { ui::timer(main_window::剩余时间时钟)->tick(); }
    void advance_ms(int64_t ms) {
        now_us_ += ms * 1000;
        box()->advance();
    }
    std::string caption_of(host::Unit unit) const { return ui::from_gbk(host::caption(unit)).toStdString(); }

    int64_t now_us_ = 1'000'000;
    QWidget* main_ = nullptr;
};

// Answers the next modal message box with OK and hands back its title and text.
struct MessageBoxSeen {
    bool shown = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};
void answer_next_message_box(MessageBoxSeen& seen);

// Runs `act` on the next modal dialog once it is open (then the dialog must close itself).
void when_dialog_opens(std::function<void(QWidget* dialog)> act);

std::string utf8(const std::string& gbk);

}  // namespace test
