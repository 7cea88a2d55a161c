// The pictures and sounds built into the program.
#pragma once

#include <vector>

namespace ui {

// The bytes of a built-in resource (":/keyrain/..."); empty when there is none.
const std::vector<unsigned char>& resource_bytes(const char* path);

}  // namespace ui
