// The live animation boxes and sprite templates as the shared sprite operations reach them, and
// the pictures decoded by WIC for them.
#include "animation_boxes.h"

#include "live_windows.h"

namespace ui {

AnimationModel* animation_model(host::Unit box) {
    win32::LiveControl* c = win32::control(box);
    return c && c->box ? &c->box->model() : nullptr;
}

std::shared_ptr<const SpriteFrames> template_picture(host::Unit object) {
    win32::LiveControl* c = win32::control(object);
    return c ? c->template_picture : nullptr;
}

std::shared_ptr<const SpriteFrames> decode_picture(const std::vector<unsigned char>& bytes) {
    return win32::decode_wic_picture(bytes);
}

}  // namespace ui
