// The background music dialog and the playing of the chosen tune.
#include <array>
#include <utility>

#include "controls.h"
#include "handlers.h"
#include "state.h"

using namespace music_dialog;

void open_music_dialog() { host::load_window(host::Window::music); }

void confirm_music() {
    const std::array<std::pair<host::Unit, const host::Text*>, 6> choices{{
        {单选框1, &texts::music_1},
        {单选框2, &texts::music_2},
        {单选框3, &texts::music_3},
        {单选框4, &texts::music_4},
        {单选框5, &texts::music_5},
        {单选框6, &texts::music_off},
    }};
    for (const auto& [radio_box, choice] : choices) {
        if (host::checked(radio_box) == 1) {
            music_choice = *choice;
            break;
        }
    }
    host::playbuffer(nullptr);  // stop every sound, whatever comes next
    if (music_choice != texts::music_off) {
        host::Bytes image = host::read_file(host::program_folder() + texts::music_folder + music_choice + texts::wav_suffix);
        host::playbuffer(&image);  // an empty image is refused, never taken for a stop
    }
    host::close_window(host::Window::music);
}

void cancel_music() { host::close_window(host::Window::music); }
