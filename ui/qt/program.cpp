#include "program.h"

#include <QApplication>
#include <malloc.h>

#include "mixer_binding.h"
#include "platform_setup.h"
#include "program_style.h"
#include "quit_signals.h"
#include "windows.h"

namespace ui {

QWidget* start_program(QApplication& app, std::span<const host::Binding> table) {
    // The threads that come later (the sound effects' worker, the wave output's and SDL's audio
    // threads, the mixer's voices, Qt's pooled threads) share the C library's existing heaps
    // rather than each getting a heap of its own, whose freed memory would stay with it. They
    // allocate little in their steady work (the audio callback only when the device asks for a
    // larger buffer than it said), so they seldom meet on a heap's lock.
    mallopt(M_ARENA_MAX, 1);
    prepare_application(app);
    use_program_style(app);
    close_main_window_on_quit_signals(app);
    set_bindings(table);
    // Nothing of sound is loaded here: the effects' thread brings the wave output up when a
    // practice starts, and the mixer is bound when the first tune is asked for.
    return open_main_window();
}

}  // namespace ui

namespace host {

int run_program(int argc, char** argv, Handler exit_routine, std::span<const Binding> table) {
    int result = 0;
    {
        ui::prepare_platform();
        QApplication app(argc, argv);
        ui::start_program(app, table);
        result = app.exec();
        if (exit_routine) exit_routine();
    }
    ui::mixer_binding::unbind();
    return result;
}

}  // namespace host
