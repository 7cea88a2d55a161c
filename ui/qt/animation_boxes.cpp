// The animation boxes of the live windows for the shared sprite operations.
#include "animation_boxes.h"

#include "animation_box.h"
#include "windows.h"

namespace ui {

AnimationModel* animation_model(host::Unit unit) {
    AnimationBox* box = animation_box(unit);
    return box ? &box->model() : nullptr;
}

std::shared_ptr<const SpriteFrames> template_picture(host::Unit unit) {
    auto* t = dynamic_cast<SpriteTemplate*>(control(unit));
    return t ? t->picture : nullptr;
}

std::shared_ptr<const SpriteFrames> decode_picture(const std::vector<unsigned char>& bytes) {
    return AnimationBox::decode(bytes);
}

}  // namespace ui
