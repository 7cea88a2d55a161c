#include "program.h"

#include <QApplication>

#include "display_needed.h"
#include "mixer_binding.h"
#include "platform_setup.h"
#include "program_style.h"
#include "quit_signals.h"
#include "windows.h"

namespace ui {

QWidget* start_program(QApplication& app, std::span<const host::Binding> table) {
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
        ui::watch_platform_start(argc, argv);
        QApplication app(argc, argv);
        ui::platform_started();
        ui::start_program(app, table);
        result = app.exec();
        if (exit_routine) exit_routine();
    }
    ui::mixer_binding::unbind();
    return result;
}

}  // namespace host
