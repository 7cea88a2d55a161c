// The stretching of a picture over the animation box (its picture layout mode 1), shared so that
// both backends show the same pixels: bilinear interpolation between the centres of the source
// pixels, edges clamped, in exact integer arithmetic.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geometry.h"

namespace ui {

// `source` holds `from.width` × `from.height` 32-bit pixels, rows top down, four 8-bit channels
// in any order (each channel is interpolated alone); the result holds `to` likewise. Empty when
// either size is empty or `source` is short.
std::vector<uint32_t> stretch_picture(std::span<const uint32_t> source, Size from, Size to);

// The same into `out`, which holds `to.width` × `to.height` pixels; false (and `out` untouched)
// where the other would give an empty result or `out` is short.
bool stretch_picture_into(std::span<const uint32_t> source, Size from, std::span<uint32_t> out, Size to);

}  // namespace ui
