/*
 * Reports no mixer: binding and playing both return false.
 */
#include "mixer_binding.h"

namespace ui::mixer_binding {

bool bind() { return false; }
bool playbuffer(const std::vector<unsigned char>*) { return false; }
void unbind() {}

}  // namespace ui::mixer_binding
