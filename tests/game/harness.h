// Runs the real game on the real widgets (offscreen), with the test deciding when timers tick
// (the real ticks of the game's timers are held back) and what time the animation box sees.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "animation_box.h"
#include "controls.h"
#include "gbk_qstring.h"
#include "handlers.h"
#include "state.h"
#include "windows.h"

namespace test {

// Keeps the timers it is installed on from ticking by themselves: the test ticks them.
class NoRealTicks : public QObject {
public:
    void block(QObject& timer) { timer.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Timer; }
};

// Counts the events of one type that reach the objects it is installed on (before they do).
class EventCount : public QObject {
public:
    explicit EventCount(QEvent::Type type) : type_(type) {}
    int seen = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        seen += event->type() == type_;
        return false;
    }

private:
    QEvent::Type type_;
};

// A fresh program: the globals as at load, a new main window and its created event.
class Game : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ui::AnimationBox* box() const { return ui::animation_box(main_window::动画框1); }
    // The game's timers tick only when the test ticks them, unless it lets them run.
    void let_timers_run() { no_real_ticks_.reset(); }
    void tick_spawn() { ui::timer(main_window::时钟1)->tick(); }
    void tick_clock() { ui::timer(main_window::剩余时间时钟)->tick(); }
    void advance_ms(int64_t ms) {
        now_us_ += ms * 1000;
        box()->advance();
    }
    std::string caption_of(host::Unit unit) const { return ui::from_gbk(host::caption(unit)).toStdString(); }

    int64_t now_us_ = 1'000'000;
    QWidget* main_ = nullptr;
    std::unique_ptr<NoRealTicks> no_real_ticks_;
};

// Answers the next modal message box with OK and hands back its title and text.
struct MessageBoxSeen {
    bool shown = false;
    QString title, text, ok_button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};
void answer_next_message_box(MessageBoxSeen& seen);

// Runs `act` on the next modal dialog once it is open (then the dialog must close itself).
void when_dialog_opens(std::function<void(QWidget* dialog)> act);

std::string utf8(const std::string& gbk);

}  // namespace test
