// The game's way to the mixer's play command.
#include "host.h"
#include "mixer_binding.h"

namespace host {

bool playbuffer(const Bytes* image) { return ui::mixer_binding::playbuffer(image); }

}  // namespace host
