// The decoding of a still picture (the animation box's background) on Qt.
#pragma once

#include <QImage>
#include <vector>

namespace ui {

// Decodes a picture from its file's bytes; a null image when they hold none. A JPEG is decoded by
// Qt's JPEG plugin loaded for this decoding and let go after it (unless Qt's image reader holds it
// already), so that the JPEG library stays mapped only while a picture is decoded: the field decodes
// its background when it paints it after a change, and drops the decoded copy when it stands still.
// Other formats, or a JPEG where the plugin cannot be loaded so, go through QImage's own loading.
// Any thread.
QImage decode_still_picture(const std::vector<unsigned char>& bytes);

}  // namespace ui
