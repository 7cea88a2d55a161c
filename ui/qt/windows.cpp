#include "windows.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <map>
#include <string>

#include "animation_box.h"
#include "gbk_qstring.h"
#include "platform_setup.h"
#include "practice_resources.h"
#include "window_builder.h"

namespace ui {
namespace {

// UI thread only, as everything here.
struct LiveWindow {
    QPointer<QWidget> widget;
    std::map<std::string, QObject*> controls;
};

std::map<host::Window, LiveWindow>& live_windows() {
    static std::map<host::Window, LiveWindow> windows;
    return windows;
}

// The main window made active again once a dialog or a message box over it has gone. A window
// manager does so by itself; without one nobody does: the X focus falls back to the root window,
// the keys go to whichever window lies under the pointer, and the main window takes letters but
// not its menu's shortcuts (which need it active).
void activate_main_window() {
    if (QWidget* main = window(host::Window::main)) main->activateWindow();
}

QWidget* open_window(host::Window which) {
    BuiltWindow built = build_window(which, which == host::Window::main ? nullptr : window(host::Window::main));
    LiveWindow& live = live_windows()[which];
    live.widget = built.top;
    live.controls = std::move(built.controls);
    return built.top;
}

}  // namespace

QWidget* open_main_window() {
    QWidget* main = open_window(host::Window::main);
    main->show();
    // A window manager activates a new window by itself; without one the main window is made
    // active here, or its menu's shortcuts stay dead until it is clicked.
    main->activateWindow();
    run_handler(host::Window::main, "", host::Event::created);
    return main;
}

QWidget* window(host::Window which) {
    auto it = live_windows().find(which);
    return it == live_windows().end() ? nullptr : it->second.widget.data();
}

QObject* control(host::Unit unit) {
    auto it = live_windows().find(unit.window);
    if (it == live_windows().end() || !it->second.widget) return nullptr;
    auto c = it->second.controls.find(unit.name);
    return c == it->second.controls.end() ? nullptr : c->second;
}

AnimationBox* animation_box(host::Unit unit) { return dynamic_cast<AnimationBox*>(control(unit)); }

GameTimer* timer(host::Unit unit) { return dynamic_cast<GameTimer*>(control(unit)); }

bool any_game_timer_runs() {
    auto it = live_windows().find(host::Window::main);
    if (it == live_windows().end() || !it->second.widget) return false;
    for (const auto& [name, object] : it->second.controls) {
        if (auto* t = dynamic_cast<GameTimer*>(object); t && t->qt_timer().isActive()) return true;
    }
    return false;
}

}  // namespace ui

// ---- host operations on windows ---------------------------------------------------------------

namespace host {

void load_window(Window dialog) {
    if (dialog == Window::main || ui::window(dialog)) return;
    ui::use_qt_texts_in_chinese();
    // The dialog is a child of the main window: when the main window goes while the dialog is
    // open (the program is asked to end), the dialog goes with it, and exec() only returns.
    QPointer<QDialog> box = static_cast<QDialog*>(ui::open_window(dialog));
    ui::run_handler(dialog, "", Event::created);
    if (box) box->exec();
    ui::activate_main_window();
    ui::live_windows().erase(dialog);
    delete box.data();
    ui::give_back_freed_memory_soon();
}

void close_window(Window dialog) {
    if (auto* box = qobject_cast<QDialog*>(ui::window(dialog))) box->done(QDialog::Accepted);
}

void set_focus(Unit unit) {
    if (auto* widget = qobject_cast<QWidget*>(ui::control(unit))) widget->setFocus(Qt::OtherFocusReason);
}

void message_box(const Text& text, int32_t flags, const Text& caption) {
    ui::use_qt_texts_in_chinese();
    const QMessageBox::Icon icon = (flags & 0x40) ? QMessageBox::Information : QMessageBox::NoIcon;
    // Guarded as a dialog is: it goes with the main window when that goes while it is open.
    QPointer<QMessageBox> box =
        new QMessageBox(icon, ui::from_gbk(caption), ui::from_gbk(text), QMessageBox::Ok, ui::window(Window::main));
    box->exec();
    ui::activate_main_window();
    delete box.data();
    ui::give_back_freed_memory_soon();  // the results box of a practice that has ended
}

}  // namespace host
