// The game's way to the mixer's play command.
#include "host.h"
#include "mixer_binding.h"
#include "windows.h"

namespace host {

bool playbuffer(const Bytes* image) {
    ui::finish_start_up();  // the mixer is bound after the first paint; a tune asked sooner waits for it
    return ui::mixer_binding::playbuffer(image);
}

}  // namespace host
