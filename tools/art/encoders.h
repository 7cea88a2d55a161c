// Byte writers for the formats that Qt's image writers do not cover: the balloon GIFs (palette
// reduction and LZW), the 8-bit window icon and the 8-bit pop sound.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

namespace art {

// A two-frame balloon GIF: signature "GIF87a", logical screen of frame1's size, a global palette
// of 128 colours whose index 0 is both the background and the transparent index, a looping
// "NETSCAPE2.0" block (count 0), and each frame behind a graphic control block (delay 8,
// disposal 2, transparency on). Both frames are ARGB32 (not premultiplied); pixels with an alpha
// below 50 % become transparent, the others are blended onto `matte` so that no dark fringe shows.
QByteArray encode_balloon_gif(const QImage& frame1, const QImage& frame2, QPoint frame2_at,
                              QRgb matte);

// The pixel values (palette applied, transparent pixels with alpha 0) that encode_ico produces,
// so that the PNG exported beside the icon is exactly the same picture.
QImage ico_pixels(const QImage& icon16);

// A one-image ICO: 16 x 16, 8 bits per pixel with a 256-colour palette and an AND mask
// (1406 bytes). Alpha below 50 % is transparent. At most 255 distinct opaque colours.
QByteArray encode_ico(const QImage& icon16);

// A WAV of the canonical 44-byte form around unsigned 8-bit interleaved samples.
QByteArray encode_wav_u8(const std::vector<uint8_t>& samples, int channels, int rate);

}  // namespace art
