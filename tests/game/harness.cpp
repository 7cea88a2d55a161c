/*
 * Builds and removes the game's main window around a test, and reaches modal windows by polling
 * from timers. A test must call the modal helpers before the step that opens the window, since
 * that step may block until it closes.
 */
#include "harness.h"

#include <QAbstractButton>
#include <QDialog>

namespace test {

void Game::SetUp() {
    launched_count = level = hit_count = seconds_left = practice_minutes = 0;
    letter_serial = spawn_x = letter_draw = 0;
    music_choice.clear();
    main_ = ui::open_main_window();
    box()->set_clock([this] { return now_us_; });
    no_real_ticks_ = std::make_unique<NoRealTicks>();
    for (host::Unit unit : {main_window::时钟1, main_window::剩余时间时钟}) {
        no_real_ticks_->block(ui::timer(unit)->qt_timer());
    }
}

void Game::TearDown() {
    delete main_;
    // Does nothing if let_timers_run has already dropped the filter.
    no_real_ticks_.reset();
    QApplication::processEvents();
}

namespace {

// Polls until a modal widget is up; each poll goes through the event loop of whoever is waiting.
void when_modal(std::function<void(QWidget*)> act, int tries = 200) {
    QTimer::singleShot(5, [act = std::move(act), tries] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            act(modal);
        } else if (tries > 0) {
            // Polls 5 ms apart, 201 at most, so it gives up silently after about a second and act
            // never runs.
            when_modal(act, tries - 1);
        }
    });
}

}  // namespace

// `seen` is held by reference and must outlive the polling.
void answer_next_message_box(MessageBoxSeen& seen) {
    when_modal([&seen](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // Another kind of modal ends the polling too: it stays open and seen.shown stays false.
        if (!box) return;
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) seen.ok_button = ok->text();
        box->accept();
    });
}

void when_dialog_opens(std::function<void(QWidget*)> act) { when_modal(std::move(act)); }

std::string utf8(const std::string& gbk) { return ui::from_gbk(gbk).toStdString(); }

}  // namespace test
