/*
 * Turns two QImage frames into a looping GIF, a 16 x 16 icon into an ICO, and raw 8-bit samples
 * into a WAV, each returned as bytes in memory. Both image paths start alike: solid() makes a
 * pixel either transparent or fully opaque, a histogram of the opaque colours feeds median_cut(),
 * and nearest() maps pixels to the resulting palette, whose index 0 is reserved for transparent
 * pixels. GIF indices then pass through lzw() and put_sub_blocks(), while ICO indices are stored
 * uncompressed beside a transparency mask. No state survives between calls.
 */
#include "encoders.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace art {
namespace {

// ---- little helpers ---------------------------------------------------------------------------

void put16(QByteArray& out, unsigned v) {
    // Low byte first, whatever the host's byte order. Only the low 16 bits are kept, so 65537
    // would be stored as 1.
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A pixel as it will be stored: alpha thresholded, the colour blended onto the matte.
struct Solid {
    bool opaque;
    QRgb rgb;
};

// The matte's own alpha is ignored and qRgb sets alpha to 255, so equal blended colours share one
// histogram key.
Solid solid(QRgb px, QRgb matte) {
    const int a = qAlpha(px);
    if (a < 128) return {false, 0};
    // Adding 127 rounds to nearest: c = 200, a = 128 over a black matte gives (25600 + 127) / 255
    // = 100. At a = 255 the colour comes out unchanged.
    auto mix = [a](int c, int m) { return (c * a + m * (255 - a) + 127) / 255; };
    return {true, qRgb(mix(qRed(px), qRed(matte)), mix(qGreen(px), qGreen(matte)),
                       mix(qBlue(px), qBlue(matte)))};
}

// ---- palette reduction (median cut, weighted by pixel count) ----------------------------------

struct Entry {
    std::array<int, 3> c;
    int n;
};

// Boxes are ranges of e, and splitting one sorts only its own range, so the others stay valid. The
// result may be shorter than wanted; in that case each box holds a single colour and the palette
// is exact. An empty histogram gives an empty palette.
std::vector<QRgb> median_cut(const std::map<QRgb, int>& histogram, size_t wanted) {
    std::vector<Entry> e;
    for (auto [rgb, n] : histogram) e.push_back({{qRed(rgb), qGreen(rgb), qBlue(rgb)}, n});
    if (e.empty()) return {};
    struct Box {
        size_t begin, end;
    };
    std::vector<Box> boxes{{0, e.size()}};
    auto extent = [&](const Box& b, int axis) {
        int lo = 255, hi = 0;
        for (size_t i = b.begin; i < b.end; ++i) {
            lo = std::min(lo, e[i].c[axis]);
            hi = std::max(hi, e[i].c[axis]);
        }
        return hi - lo;
    };
    while (boxes.size() < wanted) {
        // Split the box whose spread, weighted by its pixels, is largest.
        long best_score = 0;
        size_t best = boxes.size();
        int best_axis = 0;
        for (size_t k = 0; k < boxes.size(); ++k) {
            const Box& b = boxes[k];
            // A box with one colour cannot be split. Histogram keys are distinct, so a box with
            // two or more has a positive extent on some axis and a score above zero.
            if (b.end - b.begin < 2) continue;
            long weight = 0;
            for (size_t i = b.begin; i < b.end; ++i) weight += e[i].n;
            for (int axis = 0; axis < 3; ++axis) {
                const long score = long(extent(b, axis)) * weight;
                if (score > best_score) {
                    best_score = score;
                    best = k;
                    best_axis = axis;
                }
            }
        }
        if (best == boxes.size()) break;
        Box b = boxes[best];
        std::sort(e.begin() + long(b.begin), e.begin() + long(b.end),
                  [best_axis](const Entry& x, const Entry& y) { return x.c[best_axis] < y.c[best_axis]; });
        long total = 0;
        for (size_t i = b.begin; i < b.end; ++i) total += e[i].n;
        long run = 0;
        // The cut falls where the running count reaches half the pixels, but stays between begin +
        // 1 and end - 1 so neither half is empty. Counts 5, 1, 1, 1 cut after the first entry;
        // counts 1, 1, 6 cut before the last.
        size_t cut = b.begin + 1;
        for (size_t i = b.begin; i < b.end - 1; ++i) {
            run += e[i].n;
            cut = i + 1;
            if (run * 2 >= total) break;
        }
        boxes[best] = {b.begin, cut};
        boxes.push_back({cut, b.end});
    }
    std::vector<QRgb> palette;
    for (const Box& b : boxes) {
        long s[3] = {0, 0, 0}, n = 0;
        for (size_t i = b.begin; i < b.end; ++i) {
            for (int a = 0; a < 3; ++a) s[a] += long(e[i].c[a]) * e[i].n;
            n += e[i].n;
        }
        // Average weighted by pixel count, rounded by n / 2. Since no box is empty and counts
        // start at 1, n is never zero here.
        palette.push_back(qRgb(int((s[0] + n / 2) / n), int((s[1] + n / 2) / n), int((s[2] + n / 2) / n)));
    }
    return palette;
}

// Nearest palette entry among [first, palette.size()).
uint8_t nearest(const std::vector<QRgb>& palette, size_t first, QRgb c) {
    long best = -1;
    // On equal distance the lowest index wins. The result is narrowed to a byte, so the palette
    // must not exceed 256 entries.
    size_t index = first;
    for (size_t i = first; i < palette.size(); ++i) {
        const long dr = qRed(palette[i]) - qRed(c), dg = qGreen(palette[i]) - qGreen(c),
                   db = qBlue(palette[i]) - qBlue(c);
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (best < 0 || d < best) {
            best = d;
            index = i;
        }
    }
    return uint8_t(index);
}

// ---- GIF LZW ----------------------------------------------------------------------------------

class CodeWriter {
public:
    void put(unsigned code, int width) {
        // Fewer than 8 bits are left over between calls, so a 12-bit code needs at most 19 bits of
        // the accumulator.
        acc_ |= uint32_t(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            bytes_.push_back(uint8_t(acc_ & 0xFF));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    std::vector<uint8_t> finish() {
        // The last partial byte is padded with zero bits at the top.
        if (bits_ > 0) bytes_.push_back(uint8_t(acc_ & 0xFF));
        acc_ = 0;
        bits_ = 0;
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

// Variable-width LZW as GIF uses it (codes up to 12 bits, least significant bit first).
std::vector<uint8_t> lzw(const std::vector<uint8_t>& pixels, int min_code_size) {
    // For a minimum code size of 7, clear is 128, eoi is 129, the first free code is 130 and codes
    // start 8 bits wide.
    const unsigned clear = 1u << min_code_size, eoi = clear + 1;
    const unsigned stride = 1u << min_code_size;
    // Indexed by prefix code * stride + next pixel; -1 means the string is unknown. Each pixel
    // must be below stride, or keys of different strings would collide.
    std::vector<int16_t> table(4096u * stride, -1);
    CodeWriter out;
    int width = min_code_size + 1;
    unsigned next = eoi + 1;
    auto reset = [&] {
        std::fill(table.begin(), table.end(), int16_t(-1));
        width = min_code_size + 1;
        next = eoi + 1;
    };
    // Adds the string just emitted plus one pixel; widens the codes exactly when the reader will.
    auto add = [&](size_t key) {
        if (next >= 4096) return;
        const unsigned code = next++;
        table[key] = int16_t(code);
        // The reader's table runs one entry behind, so widening waits until code 256 has been
        // assigned at width 8, not 255.
        if (code >= (1u << width) && width < 12) ++width;
        // The table is full. The clear code must go out before reset(), while width is still the
        // one the reader expects.
        if (code == 4095) {
            out.put(clear, width);
            reset();
        }
    };
    out.put(clear, width);
    // An empty pixel list throws std::out_of_range here, so a GIF frame needs at least one pixel.
    unsigned cur = pixels.at(0);
    for (size_t i = 1; i < pixels.size(); ++i) {
        const unsigned k = pixels[i];
        const size_t key = size_t(cur) * stride + k;
        if (table[key] >= 0) {
            cur = unsigned(table[key]);
            continue;
        }
        // The code is written before add(), which may widen the codes or emit a clear. The pixel
        // that broke the match then starts the next string.
        out.put(cur, width);
        add(key);
        cur = k;
    }
    out.put(cur, width);
    // The reader adds one more entry on reading the last code; follow its code width.
    if (next < 4096 && next >= (1u << width) && width < 12) ++width;
    // If next is 256 at width 8, the reader has just filled code 255 and reads this end code with
    // 9 bits.
    out.put(eoi, width);
    return out.finish();
}

// Each block is a length byte and up to 255 data bytes, closed by a zero length: 600 bytes become
// blocks of 255, 255 and 90.
void put_sub_blocks(QByteArray& out, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.append(char(n));
        out.append(reinterpret_cast<const char*>(data.data() + at), qsizetype(n));
    }
    out.append(char(0));
}

}  // namespace

QByteArray encode_balloon_gif(const QImage& frame1_in, const QImage& frame2_in, QPoint frame2_at,
                              QRgb matte) {
    const QImage f1 = frame1_in.convertToFormat(QImage::Format_ARGB32);
    const QImage f2 = frame2_in.convertToFormat(QImage::Format_ARGB32);
    constexpr size_t kColours = 128;
    constexpr uint8_t kTransparent = 0;

    // Both frames are counted together because they share one global palette.
    std::map<QRgb, int> histogram;
    for (const QImage* f : {&f1, &f2})
        for (int y = 0; y < f->height(); ++y)
            for (int x = 0; x < f->width(); ++x)
                if (Solid s = solid(f->pixel(x, y), matte); s.opaque) ++histogram[s.rgb];

    std::vector<QRgb> palette{matte};  // index 0: background and transparent colour
    // Padding to 128 entries happens only when every colour already has an exact entry, so
    // nearest() never picks a padding entry.
    for (QRgb c : median_cut(histogram, kColours - 1)) palette.push_back(c);
    while (palette.size() < kColours) palette.push_back(qRgb(0, 0, 0));

    // Remembers the palette search per colour across both frames; the palette must not change once
    // this is in use.
    std::map<QRgb, uint8_t> lookup;
    auto indices = [&](const QImage& f) {
        std::vector<uint8_t> idx;
        for (int y = 0; y < f.height(); ++y)
            for (int x = 0; x < f.width(); ++x) {
                const Solid s = solid(f.pixel(x, y), matte);
                if (!s.opaque) {
                    idx.push_back(kTransparent);
                    continue;
                }
                auto it = lookup.find(s.rgb);
                // The search starts at 1, so an opaque pixel in the matte colour does not turn
                // transparent.
                if (it == lookup.end()) it = lookup.emplace(s.rgb, nearest(palette, 1, s.rgb)).first;
                idx.push_back(it->second);
            }
        return idx;
    };

    QByteArray out("GIF87a");
    put16(out, unsigned(f1.width()));
    put16(out, unsigned(f1.height()));
    out.append(char(0x80 | (6 << 4) | 6));  // global palette, 7-bit colour, 2^(6+1) entries
    out.append(char(kTransparent));         // background colour index
    out.append(char(0));                    // no aspect ratio
    for (QRgb c : palette) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Application block: loop forever.
    out.append("\x21\xFF\x0B", 3);
    out.append("NETSCAPE2.0");
    // The explicit length keeps the zero bytes, which append() would otherwise take as the end of
    // the string. The zero loop count means endless.
    out.append("\x03\x01\x00\x00\x00", 5);

    auto frame = [&](const QImage& f, QPoint at) {
        out.append("\x21\xF9\x04", 3);
        out.append(char((2 << 2) | 1));  // disposal 2 (restore background), transparency on
        put16(out, 8);                   // delay in hundredths of a second
        out.append(char(kTransparent));
        out.append(char(0));
        out.append(char(0x2C));
        put16(out, unsigned(at.x()));
        put16(out, unsigned(at.y()));
        put16(out, unsigned(f.width()));
        put16(out, unsigned(f.height()));
        out.append(char(0));  // no local palette, not interlaced
        out.append(char(7));  // LZW minimum code size for 128 colours
        // The code size passed here must match the byte written just before it, since the reader
        // derives its clear and end codes from that byte.
        put_sub_blocks(out, lzw(indices(f), 7));
    };
    frame(f1, {0, 0});
    frame(f2, frame2_at);
    out.append(char(0x3B));
    return out;
}

namespace {

struct IcoData {
    std::vector<QRgb> palette;    // 256 entries, index 0 black for transparent pixels
    std::vector<uint8_t> index;   // 256 pixels, top row first
    std::vector<bool> clear;      // transparent pixels
};

// Throws unless the icon is exactly 16 x 16; the fixed sizes in encode_ico() and ico_pixels() rely
// on this.
IcoData ico_data(const QImage& icon_in) {
    const QImage icon = icon_in.convertToFormat(QImage::Format_ARGB32);
    if (icon.width() != 16 || icon.height() != 16) throw std::runtime_error("icon must be 16 x 16");
    IcoData d;
    std::map<QRgb, int> histogram;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (Solid s = solid(icon.pixel(x, y), qRgb(0, 0, 0)); s.opaque) ++histogram[s.rgb];
    d.palette.push_back(qRgb(0, 0, 0));
    for (QRgb c : median_cut(histogram, 255)) d.palette.push_back(c);
    while (d.palette.size() < 256) d.palette.push_back(qRgb(0, 0, 0));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const Solid s = solid(icon.pixel(x, y), qRgb(0, 0, 0));
            d.clear.push_back(!s.opaque);
            d.index.push_back(s.opaque ? nearest(d.palette, 1, s.rgb) : 0);
        }
    return d;
}

}  // namespace

// Shows the icon as encode_ico() stores it, after thresholding and palette reduction, because both
// take their data from ico_data().
QImage ico_pixels(const QImage& icon16) {
    const IcoData d = ico_data(icon16);
    QImage img(16, 16, QImage::Format_ARGB32);
    for (int i = 0; i < 256; ++i)
        img.setPixel(i % 16, i / 16, d.clear[size_t(i)] ? qRgba(0, 0, 0, 0) : d.palette[d.index[size_t(i)]]);
    return img;
}

QByteArray encode_ico(const QImage& icon16) {
    const IcoData d = ico_data(icon16);
    // The mask has one bit per pixel, but its rows are padded to 4 bytes, hence 16 * 4. The four
    // parts add up to 1384 bytes.
    constexpr uint32_t kHeader = 40, kPalette = 256 * 4, kXor = 16 * 16, kAnd = 16 * 4;
    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, 1);  // one image
    out.append(char(16));
    out.append(char(16));
    out.append(char(0));  // 256 colours
    out.append(char(0));
    put16(out, 1);   // planes
    put16(out, 8);   // bits per pixel
    put32(out, kHeader + kPalette + kXor + kAnd);
    // 6 bytes of file header plus one 16-byte directory entry.
    put32(out, 22);  // offset of the image
    // BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
    put32(out, kHeader);
    put32(out, 16);
    put32(out, 32);
    put16(out, 1);
    put16(out, 8);
    put32(out, 0);  // no compression
    put32(out, kXor + kAnd);
    put32(out, 0);
    put32(out, 0);
    put32(out, 256);
    put32(out, 0);
    for (QRgb c : d.palette) {
        // Palette entries are stored as blue, green, red and a zero byte.
        out.append(char(qBlue(c)));
        out.append(char(qGreen(c)));
        out.append(char(qRed(c)));
        out.append(char(0));
    }
    // Bitmap rows run from the bottom up, whereas d.index starts at the top row. The mask below
    // follows the same order.
    for (int y = 15; y >= 0; --y)
        for (int x = 0; x < 16; ++x) out.append(char(d.index[size_t(y * 16 + x)]));
    for (int y = 15; y >= 0; --y) {
        // A set bit marks a transparent pixel, with the leftmost in the top bit: x = 9 sets
        // 0x0040, which lands in the second byte. Two zero bytes then pad the row.
        unsigned bits = 0;
        for (int x = 0; x < 16; ++x)
            if (d.clear[size_t(y * 16 + x)]) bits |= 0x8000u >> x;
        out.append(char(bits >> 8));
        out.append(char(bits & 0xFF));
        out.append(char(0));
        out.append(char(0));
    }
    return out;
}

// Samples are written as given, so with several channels they must already be interleaved.
QByteArray encode_wav_u8(const std::vector<uint8_t>& samples, int channels, int rate) {
    QByteArray out("RIFF");
    // The size leaves out the first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data chunk's header make 36. With 1000 samples the field holds 1036 and the file is 1044
    // bytes long.
    put32(out, uint32_t(36 + samples.size()));
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, unsigned(channels));
    put32(out, uint32_t(rate));
    // Bytes per second; a sample is one byte, so no further factor is needed, and the block size
    // below is simply the channel count.
    put32(out, uint32_t(rate * channels));
    put16(out, unsigned(channels));
    put16(out, 8);
    out.append("data");
    put32(out, uint32_t(samples.size()));
    out.append(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size()));
    return out;
}

}  // namespace art
