// The built-in pictures and the pop, read from the program's embedded resources: the byte-level
// structure of each file, and what Qt's readers make of it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A resource that cannot be opened gives an empty array, just as an empty file would;
// EveryAssetIsEmbedded reports either case by name.
QByteArray resource(const QString& name) {
    QFile f(QStringLiteral(":/keyrain/") + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// The cast to uint8_t matters where char is signed: byte 0x80 would otherwise widen to 0xFFFFFF80
// instead of 128. The index must lie inside the array.
unsigned u8(const QByteArray& b, qsizetype at) { return uint8_t(b.at(at)); }
unsigned u16(const QByteArray& b, qsizetype at) { return u8(b, at) | u8(b, at + 1) << 8; }
// Low half first, as WAV, ICO and GIF store their numbers: the bytes CA 15 00 00 give 0x15CA, or
// 5578.
uint32_t u32(const QByteArray& b, qsizetype at) { return u16(b, at) | uint32_t(u16(b, at + 2)) << 16; }
// High byte first, as JPEG and PNG store theirs: 02 58 gives 600.
unsigned be16(const QByteArray& b, qsizetype at) { return u8(b, at) << 8 | u8(b, at + 1); }
uint32_t be32(const QByteArray& b, qsizetype at) { return uint32_t(be16(b, at)) << 16 | be16(b, at + 2); }
// mid() cuts the range off at the end of the data, so a short file gives a short string that fails
// the comparison.
QByteArray text(const QByteArray& b, qsizetype at, qsizetype n) { return b.mid(at, n); }

// All three pairs are compared because two small differences can add up: (100, 116, 132) passes
// red-green and green-blue at 16 each but fails red-blue at 32.
bool grey(QRgb c, int tolerance = 16) {
    return std::abs(qRed(c) - qGreen(c)) <= tolerance && std::abs(qGreen(c) - qBlue(c)) <= tolerance &&
           std::abs(qRed(c) - qBlue(c)) <= tolerance;
}

TEST(EmbeddedArt, EveryAssetIsEmbedded) {
    std::vector<QString> names = {"startup.jpg", "practice.jpg", "pop.wav", "keyrain.ico", "about.png"};
    for (char c = 'a'; c <= 'z'; ++c) names.push_back(QStringLiteral("balloons/%1.gif").arg(QChar(c)));
    for (const QString& n : names) EXPECT_FALSE(resource(n).isEmpty()) << n.toStdString();
}

// ---- the pop ------------------------------------------------------------------------------

TEST(PopSound, CanonicalHeader) {
    const QByteArray w = resource("pop.wav");
    // A hard stop, since the reads below use fixed offsets. The size is a 44-byte header plus 5542
    // bytes of samples.
    ASSERT_EQ(w.size(), 5586);
    EXPECT_EQ(text(w, 0, 4), "RIFF");
    // The RIFF size leaves out its own tag and size field: 5586 - 8.
    EXPECT_EQ(u32(w, 4), 5578u);
    EXPECT_EQ(text(w, 8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(w, 16), 16u);
    EXPECT_EQ(u16(w, 20), 1u);       // PCM
    EXPECT_EQ(u16(w, 22), 2u);       // channels
    EXPECT_EQ(u32(w, 24), 24000u);   // samples per second
    // 24000 frames of two one-byte samples each.
    EXPECT_EQ(u32(w, 28), 48000u);   // bytes per second
    EXPECT_EQ(u16(w, 32), 2u);       // block align
    EXPECT_EQ(u16(w, 34), 8u);       // bits per sample
    EXPECT_EQ(text(w, 36, 4), "data");
    EXPECT_EQ(u32(w, 40), 5542u);
}

TEST(PopSound, UnsignedSamplesAroundSilenceAt128) {
    const QByteArray w = resource("pop.wav");
    ASSERT_EQ(w.size(), 5586);
    long sum = 0;
    unsigned lo = 255, hi = 0;
    // The samples start behind the 44-byte header; left and right are measured together.
    for (qsizetype i = 44; i < w.size(); ++i) {
        sum += long(u8(w, i));
        lo = std::min(lo, u8(w, i));
        hi = std::max(hi, u8(w, i));
    }
    // Centred on 128 (a signed reading would centre on 0 and wrap), loud, and ending in silence.
    EXPECT_NEAR(double(sum) / 5542, 128.0, 2.0);
    // Together the two bounds ask for a swing of at least 49 steps on each side of 128.
    EXPECT_LT(lo, 80u);
    EXPECT_GT(hi, 176u);
    // With two 8-bit channels the last two bytes are one frame, so both channels must end in
    // silence.
    EXPECT_EQ(u8(w, w.size() - 2), 128u);
    EXPECT_EQ(u8(w, w.size() - 1), 128u);
}

// ---- the window icon ----------------------------------------------------------------------

TEST(WindowIcon, OneSixteenPixelImageOfEightBitsWithMask) {
    const QByteArray ico = resource("keyrain.ico");
    ASSERT_EQ(ico.size(), 1406);
    EXPECT_EQ(u16(ico, 0), 0u);
    EXPECT_EQ(u16(ico, 2), 1u);  // icon
    EXPECT_EQ(u16(ico, 4), 1u);  // one image
    EXPECT_EQ(u8(ico, 6), 16u);
    EXPECT_EQ(u8(ico, 7), 16u);
    EXPECT_EQ(u8(ico, 8), 0u);   // 256 colours
    EXPECT_EQ(u16(ico, 12), 8u); // bits per pixel
    const uint32_t bytes = u32(ico, 14), offset = u32(ico, 18);
    // The picture follows a 6-byte directory header and a single 16-byte entry, and the next check
    // has it run exactly to the end of the file.
    EXPECT_EQ(offset, 22u);
    EXPECT_EQ(offset + bytes, 1406u);
    // The bitmap header: 16 x (16 colour rows + 16 mask rows), 8 bits, uncompressed.
    EXPECT_EQ(u32(ico, 22), 40u);
    EXPECT_EQ(u32(ico, 26), 16u);
    EXPECT_EQ(u32(ico, 30), 32u);
    EXPECT_EQ(u16(ico, 34), 1u);
    EXPECT_EQ(u16(ico, 36), 8u);
    EXPECT_EQ(u32(ico, 38), 0u);
    // 40 + 256 palette entries + 256 pixel bytes + 16 mask rows of 4 bytes.
    EXPECT_EQ(bytes, 40u + 1024 + 256 + 64);
}

// Qt's decoded picture is checked pixel by pixel against the palette, colour and mask bytes read
// straight from the file.
TEST(WindowIcon, DecodesToAGreyKeyboardTransparentWhereTheMaskSaysSo) {
    const QByteArray ico = resource("keyrain.ico");
    ASSERT_EQ(ico.size(), 1406);
    const QImage img = QImage::fromData(ico, "ICO").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(16, 16));
    // The offsets come to 62, 1086 and 1342; the mask's 64 bytes then end at 1406, the size
    // asserted above.
    const qsizetype palette = 22 + 40, pixels = palette + 1024, mask = pixels + 256;
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const int row = 15 - y;  // bottom-up rows
            // Mask rows are 4 bytes apart, 16 bits padded to 32, and the highest bit is the
            // leftmost pixel: x = 10 reads byte 1 of the row, shifted right by 5. A set bit means
            // transparent.
            const bool clear = (u8(ico, mask + row * 4 + x / 8) >> (7 - x % 8)) & 1;
            const QRgb px = img.pixel(x, y);
            if (clear) {
                EXPECT_EQ(qAlpha(px), 0) << x << "," << y;
                // Colour bytes under a set mask bit do not show, so they are not compared.
                continue;
            }
            ++opaque;
            const unsigned index = u8(ico, pixels + row * 16 + x);
            const qsizetype e = palette + qsizetype(index) * 4;
            EXPECT_EQ(qAlpha(px), 255);
            // Palette entries are stored blue, green, red and a fourth byte that is ignored here;
            // masking px drops its alpha for the comparison.
            EXPECT_EQ(px & 0xFFFFFF, (u8(ico, e + 2) << 16 | u8(ico, e + 1) << 8 | u8(ico, e)));
            EXPECT_TRUE(grey(px)) << x << "," << y;
        }
    // A keyboard is wider than tall: most of the square is drawn, the corners and bands are clear.
    EXPECT_GT(opaque, 150);
    EXPECT_LT(opaque, 256);
}

// ---- the balloons -------------------------------------------------------------------------

struct GifFrame {
    // The position is relative to the whole picture's top left corner, so a frame may cover only
    // part of it.
    unsigned left, top, width, height;
    // The delay counts hundredths of a second. The transparent index means something only when the
    // transparency flag is set.
    unsigned disposal, delay, transparent;
    bool transparency;
    // One palette index per pixel, row by row from the top, width * height in a sound frame.
    std::vector<uint8_t> indices;
};

struct Gif {
    QByteArray signature;
    unsigned width, height, background;
    std::vector<QRgb> palette;
    bool loops_forever = false;
    // Counts extension blocks of every label, including those whose content is skipped.
    int extension_blocks = 0;
    std::vector<GifFrame> frames;
};

// An independent LZW reader, so that the colour index of every pixel is known.
std::vector<uint8_t> lzw_decode(const QByteArray& data, int min_code_size) {
    // For a code size of 7, codes 0 to 127 are colours, 128 clears the table, 129 ends the data,
    // and new entries start at 130 with codes 8 bits wide.
    const unsigned clear = 1u << min_code_size, eoi = clear + 1;
    // Each entry is stored as the code of its string without the last byte, plus that byte. Codes
    // have at most 12 bits, hence 4096 places.
    std::vector<unsigned> prefix(4096), suffix(4096), first(4096);
    unsigned width = unsigned(min_code_size) + 1, next = eoi + 1;
    for (unsigned i = 0; i < clear; ++i) suffix[i] = first[i] = i;
    std::vector<uint8_t> out;
    size_t bit = 0;
    int prev = -1;
    // Follows the prefixes from the last byte back to a plain colour, so the bytes are collected
    // in reverse and turned round at the end. It ends because a prefix is always an older code
    // than its entry.
    auto string_of = [&](unsigned code) {
        std::vector<uint8_t> s;
        for (;;) {
            s.push_back(uint8_t(suffix[code]));
            if (code < clear) break;
            code = prefix[code];
        }
        return std::vector<uint8_t>(s.rbegin(), s.rend());
    };
    // Runs only while a whole code is left; fewer remaining bits than that cannot form one.
    while (bit + width <= size_t(data.size()) * 8) {
        unsigned code = 0;
        // Codes are packed from the lowest bit up and may straddle bytes, so they are gathered bit
        // by bit.
        for (unsigned k = 0; k < width; ++k, ++bit)
            code |= unsigned((uint8_t(data[qsizetype(bit / 8)]) >> (bit % 8)) & 1) << k;
        if (code == clear) {
            width = unsigned(min_code_size) + 1;
            // Old entries need no wiping: a code above next is refused, and the one equal to next
            // is built from the previous string.
            next = eoi + 1;
            prev = -1;
            continue;
        }
        if (code == eoi) return out;
        std::vector<uint8_t> s;
        if (prev < 0) {
            // Right after a clear the table holds colours only, and this code adds no entry
            // because it has no predecessor.
            if (code >= clear) throw std::runtime_error("first code is no colour");
            s = {uint8_t(code)};
        } else {
            if (code < next)
                s = string_of(code);
            else if (code == next) {
                // The code names the entry that this very step is about to add, so its string is
                // the previous one plus that string's own first byte. For colour 5 three times the
                // codes are 5, 130: 130 equals next and yields 5 5.
                s = string_of(unsigned(prev));
                s.push_back(s[0]);
            } else {
                throw std::runtime_error("code out of range");
            }
            // A full table stays as it is until the next clear code; reading goes on with 12-bit
            // codes.
            if (next < 4096) {
                prefix[next] = unsigned(prev);
                suffix[next] = s[0];
                first[next] = first[unsigned(prev)];
                ++next;
                // The width grows as soon as the next free code no longer fits: once entry 255 is
                // added, next is 256 and the following code is read with 9 bits.
                if (next == (1u << width) && width < 12) ++width;
            }
        }
        out.insert(out.end(), s.begin(), s.end());
        prev = int(code);
    }
    // Data that runs out without the end code is an error even if every pixel has been produced.
    throw std::runtime_error("no end code");
}

// Walks the blocks of a GIF file; any structural fault fails the test.
Gif walk_gif(const QByteArray& b) {
    Gif g;
    g.signature = text(b, 0, 6);
    g.width = u16(b, 6);
    g.height = u16(b, 8);
    const unsigned flags = u8(b, 10);
    g.background = u8(b, 11);
    // The 6-byte signature and the 7-byte screen descriptor; the global palette, if flagged, comes
    // next.
    qsizetype at = 13;
    if (flags & 0x80) {
        // The low three bits give the size as a power of two: 6 means 2 << 6 = 128 colours, or 384
        // bytes.
        const unsigned n = 2u << (flags & 7);
        for (unsigned i = 0; i < n; ++i, at += 3) g.palette.push_back(qRgb(int(u8(b, at)), int(u8(b, at + 1)), int(u8(b, at + 2))));
    }
    // A graphic control block comes before the image it describes, so its values wait here until
    // that image is met.
    GifFrame pending{};
    // Data comes in runs of a length byte and that many bytes, closed by a zero length. Leaves the
    // position behind that zero; a null target skips the data. A run reaching past the end is
    // caught at the next length byte.
    auto sub_blocks = [&](QByteArray* into) {
        for (;;) {
            if (at >= b.size()) throw std::runtime_error("truncated sub-blocks");
            const unsigned n = u8(b, at++);
            if (n == 0) return;
            if (into) into->append(b.mid(at, n));
            at += n;
        }
    };
    while (at < b.size()) {
        const unsigned tag = u8(b, at++);
        if (tag == 0x3B) return g;
        if (tag == 0x21) {
            ++g.extension_blocks;
            const unsigned label = u8(b, at++);
            if (label == 0xF9) {
                if (u8(b, at) != 4) throw std::runtime_error("graphic control block size");
                const unsigned packed = u8(b, at + 1);
                // Disposal sits in bits 2 to 4 and the transparency flag in bit 0: 0x09 means
                // disposal 2 with transparency.
                pending.disposal = (packed >> 2) & 7;
                pending.transparency = packed & 1;
                pending.delay = u16(b, at + 2);
                pending.transparent = u8(b, at + 4);
                at += 5;
                // Consumes the closing zero, which would otherwise be taken for a block tag.
                sub_blocks(nullptr);
            } else if (label == 0xFF) {
                const unsigned n = u8(b, at);
                const QByteArray id = text(b, at + 1, n);
                at += 1 + n;
                QByteArray data;
                sub_blocks(&data);
                // The looping block holds the byte 1 and a 16-bit repeat count, where 0 stands for
                // endless repetition.
                if (id == "NETSCAPE2.0" && data.size() == 3 && u8(data, 0) == 1 && u16(data, 1) == 0)
                    g.loops_forever = true;
            } else {
                sub_blocks(nullptr);
            }
        } else if (tag == 0x2C) {
            GifFrame f = pending;
            // Reset so that one control block applies to one image and never carries over to the
            // next.
            pending = GifFrame{};
            f.left = u16(b, at);
            f.top = u16(b, at + 2);
            f.width = u16(b, at + 4);
            f.height = u16(b, at + 6);
            // A local palette would sit between this byte and the code size and shift all that
            // follows, and interlaced rows would come out of order; both are refused.
            if (u8(b, at + 8) != 0) throw std::runtime_error("local palette or interlace");
            const int min_code = int(u8(b, at + 9));
            // Nine descriptor bytes and the code size byte.
            at += 10;
            QByteArray data;
            sub_blocks(&data);
            if (min_code != 7) throw std::runtime_error("LZW code size is not 7");
            f.indices = lzw_decode(data, min_code);
            g.frames.push_back(std::move(f));
        } else {
            throw std::runtime_error("unknown block " + std::to_string(tag));
        }
    }
    throw std::runtime_error("no trailer");
}

class Balloon : public ::testing::TestWithParam<char> {
protected:
    QString name() const { return QStringLiteral("balloons/%1.gif").arg(QChar(GetParam())); }
};

TEST_P(Balloon, BlockStructure) {
    const QByteArray bytes = resource(name());
    ASSERT_FALSE(bytes.isEmpty());
    Gif g;
    // The walker and the LZW reader report faults by throwing; here that becomes a test failure.
    ASSERT_NO_THROW(g = walk_gif(bytes));
    EXPECT_EQ(g.signature, "GIF87a");
    EXPECT_EQ(g.width, 40u);
    EXPECT_EQ(g.height, 50u);
    EXPECT_EQ(g.palette.size(), 128u);
    EXPECT_TRUE(g.loops_forever);
    EXPECT_EQ(g.extension_blocks, 3);  // the looping block and one control block per frame
    ASSERT_EQ(g.frames.size(), 2u);
    // Left, top, width, height. The second frame covers columns 1 to 38 and rows 1 to 49, leaving
    // the top row and the two outer columns bare.
    const unsigned rects[2][4] = {{0, 0, 40, 50}, {1, 1, 38, 49}};
    for (size_t i = 0; i < 2; ++i) {
        const GifFrame& f = g.frames[i];
        EXPECT_EQ(f.left, rects[i][0]);
        EXPECT_EQ(f.top, rects[i][1]);
        EXPECT_EQ(f.width, rects[i][2]);
        EXPECT_EQ(f.height, rects[i][3]);
        EXPECT_EQ(f.delay, 8u);
        EXPECT_EQ(f.disposal, 2u);
        EXPECT_TRUE(f.transparency);
        // The next test relies on this: it takes the background index as the mark of a clear
        // pixel.
        EXPECT_EQ(f.transparent, g.background);
        EXPECT_EQ(f.indices.size(), size_t(f.width) * f.height);
    }
}

// Qt's reader gives two frames of the logical screen; each pixel shows its palette colour, or
// nothing where the background index stands; around the smaller second frame all is clear.
TEST_P(Balloon, QtDecodesTwoFramesTransparentAtTheBackgroundIndex) {
    const QByteArray bytes = resource(name());
    Gif g;
    ASSERT_NO_THROW(g = walk_gif(bytes));
    ASSERT_EQ(g.frames.size(), 2u);
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "gif");
    EXPECT_EQ(reader.imageCount(), 2);
    EXPECT_EQ(reader.loopCount(), -1);  // for ever
    for (size_t i = 0; i < 2; ++i) {
        // Each read() moves on to the next frame, which keeps the reader in step with g.frames[i].
        const QImage img = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(img.isNull()) << "frame " << i << ": " << reader.errorString().toStdString();
        ASSERT_EQ(img.size(), QSize(40, 50));
        const GifFrame& f = g.frames[i];
        const QRect rect(int(f.left), int(f.top), int(f.width), int(f.height));
        // Mismatches are counted and checked once per frame, so a broken picture gives one message
        // instead of up to 2000.
        int clear = 0, mismatches = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 40; ++x) {
                const QRgb px = img.pixel(x, y);
                if (!rect.contains(x, y)) {
                    mismatches += qAlpha(px) != 0;
                    continue;
                }
                // Screen coordinates are turned into frame coordinates first: in the second frame,
                // pixel (5, 3) is index (3 - 1) * 38 + (5 - 1) = 80.
                const unsigned index = f.indices[size_t(y - rect.top()) * f.width + size_t(x - rect.left())];
                if (index == g.background) {
                    ++clear;
                    mismatches += qAlpha(px) != 0;
                } else {
                    mismatches += qAlpha(px) != 255 || (px & 0xFFFFFF) != (g.palette.at(index) & 0xFFFFFF);
                }
            }
        EXPECT_EQ(mismatches, 0) << "frame " << i;
        EXPECT_GT(clear, 200) << "frame " << i;  // the corners around the round shapes
    }
    // A third read must fail: the reader stops after the last frame although the file asks for
    // endless looping.
    EXPECT_TRUE(reader.read().isNull());
}

// What the frames show: a red balloon with blue (letter and string), then red and yellow.
TEST_P(Balloon, RedBalloonWithBlueThenARedAndYellowBurst) {
    QImageReader reader(QStringLiteral(":/keyrain/") + name());
    const QImage balloon = reader.read().convertToFormat(QImage::Format_ARGB32);
    const QImage burst = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(balloon.isNull());
    ASSERT_FALSE(burst.isNull());
    auto count = [](const QImage& img, auto pred) {
        int n = 0;
        // Only fully opaque pixels count, so colour values left under transparent ones cannot help
        // a picture pass.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) == 255 && pred(img.pixel(x, y))) ++n;
        return n;
    };
    // The ranges do not overlap, so no pixel counts as two colours: red needs green below 90,
    // yellow above 180, and blue needs red below 110.
    auto red = [](QRgb c) { return qRed(c) > 140 && qGreen(c) < 90 && qBlue(c) < 90; };
    auto blue = [](QRgb c) { return qBlue(c) > 150 && qRed(c) < 110 && qGreen(c) < 150; };
    auto yellow = [](QRgb c) { return qRed(c) > 220 && qGreen(c) > 180 && qBlue(c) < 140; };
    EXPECT_GT(count(balloon, red), 500);
    EXPECT_GT(count(balloon, blue), 40);
    EXPECT_GT(count(burst, red), 150);
    EXPECT_GT(count(burst, yellow), 100);
}

// The letter itself becomes the end of the test's name, so a failure shows which balloon it was.
std::string letter_name(const ::testing::TestParamInfo<char>& info) { return std::string(1, info.param); }

// Range leaves out its end, hence 'z' + 1; the cast is needed because the sum is an int and both
// ends must have the same type.
INSTANTIATE_TEST_SUITE_P(AToZ, Balloon, ::testing::Range('a', char('z' + 1)), letter_name);

// ---- the backgrounds and the about picture ------------------------------------------------

struct JpegInfo {
    bool jfif = false;
    // Stays -1 when no frame header comes before the scan.
    int sof = -1;  // marker of the frame header
    unsigned precision = 0, height = 0, width = 0, components = 0;
};

JpegInfo walk_jpeg(const QByteArray& b) {
    JpegInfo j;
    if (be16(b, 0) != 0xFFD8) throw std::runtime_error("no SOI");
    qsizetype at = 2;
    bool first = true;
    // Each step needs a two-byte marker and a two-byte length.
    while (at + 4 <= b.size()) {
        if (u8(b, at) != 0xFF) throw std::runtime_error("marker expected");
        const unsigned marker = u8(b, at + 1);
        const unsigned length = be16(b, at + 2);
        // JFIF counts only in the very first segment. The explicit length 5 keeps the closing zero
        // byte in the comparison.
        if (first && marker == 0xE0 && text(b, at + 4, 5) == QByteArray("JFIF\0", 5)) j.jfif = true;
        first = false;
        // C0 to CF are frame headers apart from C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding conditions). The header holds the height before the width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            j.sof = int(marker);
            j.precision = u8(b, at + 4);
            j.height = be16(b, at + 5);
            j.width = be16(b, at + 7);
            j.components = u8(b, at + 9);
        }
        // Compressed data after the scan header is not divided into segments, so the walk cannot
        // go on past it.
        if (marker == 0xDA) return j;  // the scan follows
        // The length includes its own two bytes but not the marker: a segment of length 16 moves
        // the position by 18.
        at += 2 + length;
    }
    throw std::runtime_error("no scan");
}

class Background : public ::testing::TestWithParam<const char*> {};

TEST_P(Background, BaselineJfifOfThreeComponents600By393) {
    const QByteArray b = resource(GetParam());
    ASSERT_FALSE(b.isEmpty());
    JpegInfo j;
    ASSERT_NO_THROW(j = walk_jpeg(b));
    EXPECT_TRUE(j.jfif);
    EXPECT_EQ(j.sof, 0xC0);  // baseline
    EXPECT_EQ(j.precision, 8u);
    EXPECT_EQ(j.width, 600u);
    EXPECT_EQ(j.height, 393u);
    EXPECT_EQ(j.components, 3u);
    const QImage img = QImage::fromData(b, "JPEG");
    ASSERT_EQ(img.size(), QSize(600, 393));
    // A blue sky at the top, clouds somewhere.
    const QRgb top = img.pixel(300, 2);
    EXPECT_GT(qBlue(top), qRed(top) + 60);
    int white = 0;
    // Every third pixel both ways gives 131 * 200 = 26200 samples, so the bound of 500 is about
    // two percent of them.
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) {
            const QRgb c = img.pixel(x, y);
            white += qRed(c) > 235 && qGreen(c) > 235 && qBlue(c) > 235;
        }
    EXPECT_GT(white, 500);
}

// The extension is cut off because test names may not contain a dot.
INSTANTIATE_TEST_SUITE_P(Pictures, Background, ::testing::Values("startup.jpg", "practice.jpg"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

TEST(StartupPicture, CarriesGreyLetteringThatThePracticeSkyLacks) {
    const QImage startup = QImage::fromData(resource("startup.jpg"), "JPEG");
    const QImage practice = QImage::fromData(resource("practice.jpg"), "JPEG");
    ASSERT_FALSE(startup.isNull());
    ASSERT_FALSE(practice.isNull());
    // Across the middle band the title turns sky into grey.
    auto grey_band = [](const QImage& img) {
        int n = 0;
        // The band is 190 rows of 600 pixels; the same one is measured in both pictures, so the
        // counts compare directly.
        for (int y = 110; y < 300; ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                // Neutral grey; the shaded cloud bases are a bluer grey.
                n += grey(c, 8) && qRed(c) > 120 && qRed(c) < 225;
            }
        return n;
    };
    const int lettering = grey_band(startup), sky = grey_band(practice);
    EXPECT_GT(lettering, 4000);
    // The bound scales with the title: with 5000 grey pixels in the startup picture, the practice
    // sky must have fewer than 500.
    EXPECT_LT(sky, lettering / 10);
}

TEST(AboutPicture, RgbaPngOf140By113WithAGreenLogo) {
    const QByteArray b = resource("about.png");
    // The signature takes 8 bytes and the IHDR chunk 25: length, type, 13 bytes of data and a
    // checksum.
    ASSERT_GT(b.size(), 33);
    EXPECT_EQ(text(b, 0, 8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(b, 8), 13u);
    EXPECT_EQ(text(b, 12, 4), "IHDR");
    EXPECT_EQ(be32(b, 16), 140u);
    EXPECT_EQ(be32(b, 20), 113u);
    EXPECT_EQ(u8(b, 24), 8u);  // bits per channel
    EXPECT_EQ(u8(b, 25), 6u);  // RGBA
    const QImage img = QImage::fromData(b, "PNG").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(140, 113));
    int clear = 0, green = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            // Each comparison adds 0 or 1. A pixel cannot count as both clear and green, since the
            // two need different alphas.
            clear += qAlpha(c) == 0;
            green += qAlpha(c) == 255 && qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40;
        }
    EXPECT_GT(clear, 2000);
    EXPECT_GT(green, 2000);
}

}  // namespace

int main(int argc, char** argv) {
    // QImage works without a GUI application, so these tests need no display.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
