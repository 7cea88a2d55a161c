// Pictures decoded by the Windows Imaging Component (windowscodecs): the built-in JPEG, PNG and GIF
// images, as 32-bit premultiplied BGRA pixels (the layout of a DIB section's 32-bit pixels). A GIF
// gives each of its frames on its whole logical screen, composed as its disposal methods say, with
// its delay from the frame's metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "animation_model.h"
#include "geometry.h"

namespace ui::win32 {

struct Pixels {
    Size size;
    std::vector<uint32_t> bgra;  // premultiplied, rows top down
    bool empty() const { return bgra.empty(); }
};

struct WicPicture : SpriteFrames {
    std::vector<Pixels> frames;  // sizes[i] is frames[i].size
};

// Every frame of the image; nullptr when it cannot be decoded. COM is initialised on the calling
// thread (the UI thread: run_program).
std::shared_ptr<const WicPicture> decode_wic_picture(const std::vector<unsigned char>& bytes);

// The image's first frame as it is; empty pixels when it cannot be decoded.
Pixels decode_still(const std::vector<unsigned char>& bytes);

}  // namespace ui::win32
