// The pictures and sounds built into the program, by their names: their paths under
// resources/art ("startup.jpg", "balloons/a.gif", "pop.wav", "keyrain.ico"). Which resource each
// host operation gives is shared (resources.cpp); the store they are built into is each backend's
// (Qt's resource system, the executable's resources on Windows).
#pragma once

#include <vector>

namespace ui {

// The bytes of the built-in resource of that name; empty when there is none. Loaded once, kept
// until the program ends. UI thread only.
const std::vector<unsigned char>& resource_bytes(const char* name);

// Whether `bytes` are those that resource_bytes gave for one of the resources (so a reference to
// them stays good until the program ends). Qt backend.
bool is_resource(const std::vector<unsigned char>& bytes);

}  // namespace ui
