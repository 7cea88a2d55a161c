// The game's way to the mixer's play command.
#include "host.h"
#include "mixer_binding.h"

namespace host {

bool playbuffer(const Bytes* image) {
    ui::mixer_binding::bind_at_first_need();  // the mixer comes in with the first tune asked for
    return ui::mixer_binding::playbuffer(image);
}

}  // namespace host
