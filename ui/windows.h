// The live windows of the host: built from their layouts, with their controls by layout name.
// Besides the host operations, tests and benchmarks reach the real widgets through here.
#pragma once

#include <QObject>
#include <QTimer>
#include <QWidget>
#include <span>

#include "host.h"

class QApplication;

namespace ui {

class AnimationBox;

// A timer control: interval 0 is stopped; every tick runs the bound handler.
class GameTimer : public QObject {
public:
    explicit GameTimer(QObject* parent);
    int32_t interval() const { return timer_.isActive() ? timer_.interval() : 0; }
    void set_interval(int32_t milliseconds);
    void set_handler(host::Handler handler) { handler_ = handler; }
    void tick();  // what a tick does; tests call it to decide when a tick happens
    const QTimer& qt_timer() const { return timer_; }
    QTimer& qt_timer() { return timer_; }

private:
    QTimer timer_;
    host::Handler handler_ = nullptr;
};

// The event bindings in force (the game's table).
void set_bindings(std::span<const host::Binding> bindings);

// The settings of the Qt platform; they take effect only when made before the QApplication.
void prepare_platform();

// Sets up what every window needs: the font substitutions for the layouts' font names and Qt's own
// texts in Chinese (Debian's qt6-translations-l10n).
void prepare_application(QApplication& app);

// The program's start-up inside its QApplication, up to its event loop: the application set up,
// the quit signals answered, the bindings in force, the main window opened. Only what the first
// paint needs: sound comes in at its first need. Returns the main window.
QWidget* start_program(QApplication& app, std::span<const host::Binding> bindings);

// Builds the main window from its layout, shows it and raises its created event.
QWidget* open_main_window();

QWidget* window(host::Window which);            // nullptr when it is not open
QObject* control(host::Unit unit);              // nullptr when there is none
AnimationBox* animation_box(host::Unit unit);
GameTimer* timer(host::Unit unit);

}  // namespace ui
