// The animation boxes of the live windows as the host's sprite operations (sprites.cpp) reach
// them; each backend implements these over its own box controls. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "animation_model.h"
#include "host.h"

namespace ui {

// The model of the animation box `box`; nullptr when the unit is no live animation box.
AnimationModel* animation_model(host::Unit box);

// The picture of the animation object (sprite template) `object`; nullptr when it is none or
// holds no picture.
std::shared_ptr<const SpriteFrames> template_picture(host::Unit object);

// The backend's decoding of a picture's bytes (JPEG, PNG, GIF with its frames and delays), shared
// by every sprite that shows the same bytes.
std::shared_ptr<const SpriteFrames> decode_picture(const std::vector<unsigned char>& bytes);

}  // namespace ui
