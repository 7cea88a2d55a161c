// The built-in resources that the game asks for.
#include "resources.h"

#include <string>

#include "host.h"

namespace host {

const Bytes& picture(Picture which) {
    return ui::resource_bytes(which == Picture::startup ? "startup.jpg" : "practice.jpg");
}

const Bytes& balloon_picture(char letter) {
    if (letter < 'a' || letter > 'z') letter = 'a';
    const std::string name = std::string("balloons/") + letter + ".gif";
    return ui::resource_bytes(name.c_str());
}

const Bytes& pop_sound() { return ui::resource_bytes("pop.wav"); }

}  // namespace host
