// Draws Keyrain's built-in art and writes it in the formats the game embeds:
//   art/startup.jpg, art/practice.jpg   600 x 393 baseline JFIF, the sky with and without the title
//   art/balloons/a.gif ... z.gif        40 x 50 two-frame GIFs: the balloon and its burst
//   art/pop.wav                         the pop of a hit balloon, unsigned 8-bit stereo, 24000 Hz
//   art/keyrain.ico                     the 16 x 16 window icon, 8 bits per pixel
//   art/about.png                       140 x 113 RGBA logo of the about box
//   icons/keyrain-16.png, -48, -128 and keyrain.svg   the desktop icons
//
// Usage: keyrain_art <resources folder>. Everything is drawn from code with fixed seeds, so a run
// gives the same pictures every time.
#include "encoders.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <tuple>
#include <algorithm>
#include <vector>

namespace {

// Paints each picture with QPainter into a QImage, computes the sound sample by sample, and writes
// the results below the folder given on the command line. The draw functions share no state with
// one another beyond the two font names; each random picture owns a seeded generator, so the
// number and order of its draws decide how it looks. main creates the application object, loads
// the fonts, then pairs each draw function with write_image or with an encoder and write_bytes.
// The two write functions record a failure in g_failed and let the run go on, and main turns that
// flag into the exit code.
constexpr int kFieldWidth = 600;
constexpr int kFieldHeight = 393;
// The sky colour that the balloons' soft edges are blended onto.
constexpr QRgb kSkyMatte = qRgb(120, 172, 230);

// These must match the family names inside the files that load_fonts registers, because QFont
// looks a font up by family and not by path. A name without a match gives a substitute font and no
// error here.
QString g_latin_family = QStringLiteral("DejaVu Sans");
QString g_cjk_family = QStringLiteral("WenQuanYi Zen Hei");

// Needs a live QGuiApplication, since the font database belongs to it. A font that does not load
// only prints a warning: g_failed stays as it is, so the run can still exit with 0 although the
// lettering looks different.
void load_fonts() {
    const char* files[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"};
    for (const char* f : files) {
        if (QFontDatabase::addApplicationFont(QString::fromUtf8(f)) < 0)
            std::fprintf(stderr, "keyrain_art: cannot load %s, using a fallback font\n", f);
    }
}

// Deterministic random numbers (the distributions of the standard library differ between
// implementations, so the conversion to double is our own).
class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    // Dividing the 32-bit output by 2^32 gives a fraction from 0 up to but not including 1; an
    // output of 2147483648 makes uniform(2, 4) return 3. Each call uses up exactly one engine
    // output, so an added or removed call changes each later value of the same generator.
    double uniform(double lo, double hi) { return lo + (hi - lo) * (double(engine_()) / 4294967296.0); }

private:
    std::mt19937 engine_;
};

// Three passes of a box blur on a premultiplied image approximate a gaussian.
void blur(QImage& img, int radius) {
    const int w = img.width(), h = img.height();
    // One line of pixels at four ints each. Sized for the longer side, so that rows and columns
    // can use the same buffer.
    std::vector<int> buf(size_t(std::max(w, h)) * 4);
    // Blurs each row or each column on its own. The line is first copied into buf, because the
    // output overwrites the pixels that the sliding window still has to subtract.
    auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w, len = horizontal ? w : h;
        for (int l = 0; l < lines; ++l) {
            // Reads and writes the pixel as a QRgb, so the image must have a 32-bit format.
            auto px = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(img.scanLine(l))[i]
                                  : reinterpret_cast<QRgb*>(img.scanLine(i))[l];
            };
            for (int i = 0; i < len; ++i) {
                const QRgb c = px(i);
                buf[size_t(i) * 4 + 0] = qAlpha(c);
                buf[size_t(i) * 4 + 1] = qRed(c);
                buf[size_t(i) * 4 + 2] = qGreen(c);
                buf[size_t(i) * 4 + 3] = qBlue(c);
            }
            int sum[4] = {0, 0, 0, 0};
            // Positions beyond either end repeat the edge pixel, so the window holds the same
            // number of samples everywhere and the borders do not fade.
            auto at = [&](int i, int ch) { return buf[size_t(std::clamp(i, 0, len - 1)) * 4 + size_t(ch)]; };
            for (int ch = 0; ch < 4; ++ch)
                for (int i = -radius; i <= radius; ++i) sum[ch] += at(i, ch);
            const int n = 2 * radius + 1;
            for (int i = 0; i < len; ++i) {
                // The averages are taken on premultiplied values, so a transparent neighbour adds
                // no colour of its own. All four channels are divided by the same n and rounded
                // down, so no colour can end up above its alpha, which the format demands.
                px(i) = qRgba(sum[1] / n, sum[2] / n, sum[3] / n, sum[0] / n);
                // Slides the window instead of summing it afresh. With radius 1 and i = 5 the sum
                // covers pixels 4 to 6; adding 7 and taking away 4 readies it for i = 6. The cost
                // per pixel thus does not grow with the radius.
                for (int ch = 0; ch < 4; ++ch) sum[ch] += at(i + radius + 1, ch) - at(i - radius, ch);
            }
        }
    };
    // Each round spreads a pixel by up to `radius` in both directions, so three rounds reach 3 *
    // radius. A layer needs at least that much empty margin, or the soft edge is cut off.
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// ---- the sky ----------------------------------------------------------------------------------

struct Cloud {
    // In sky pixels. cx is the middle, but cy is not: draw_cloud puts the base at cy + 0.45 * h
    // and the nominal top one h above it. For cy = 112 and h = 18 that is a base at 120.1 and a
    // top at 102.1.
    double cx, cy, w, h;
    double opacity;
};

// Eases from 0 at e0 to 1 at e1 with a level slope at both ends, and holds those values outside. A
// quarter of the way gives 0.156, halfway 0.5. e0 and e1 must differ, as their difference is the
// divisor.
double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A cumulus: many lit puffs heaped into a dome over a flat base, the lower ones in front. Each
// puff is a sphere lit from above left; the heap is softened, its base cut flat and shaded a cool
// grey, so the tops of the lobes shine.
void draw_cloud(QImage& sky, const Cloud& c, Random& rnd) {
    // Room for the puffs that bulge past the nominal box and for the spread of the blur. The
    // largest puff radius is 0.36 * 1.2 = 0.432 of h.
    const int pad = int(c.h * 0.5) + 8;
    const QRect area(int(c.cx - c.w / 2) - pad, int(c.cy - c.h) - pad, int(c.w) + 2 * pad,
                     int(c.h * 1.6) + 2 * pad);
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    // base and left are converted to layer coordinates here, and the puffs and the row loop below
    // work in those. Only sx and sy go back to sky coordinates.
    const double base = c.cy + c.h * 0.45 - area.top();
    const double left = c.cx - c.w / 2 - area.left();
    {
        struct Puff {
            double x, y, r;
        };
        std::vector<Puff> puffs;
        // One puff per 6 pixels of width, but at least 6: a cloud 200 wide gets 33, one 80 wide
        // gets 13.
        const int n = std::max(6, int(c.w / 6));
        // The body that holds the heap together.
        puffs.push_back({left + c.w * 0.5, base - c.h * 0.3, 0.0});
        // Takes three random numbers per puff, each in a statement of its own, so their order is
        // fixed. The generator is shared by the clouds, so a change here also reshapes those drawn
        // later.
        for (int i = 0; i < n; ++i) {
            const double u = rnd.uniform(0.08, 0.92);
            // The height of a half circle over the width: 1 in the middle and about 0.54 at u =
            // 0.08. It makes puffs near the ends smaller and keeps them low, which gives the heap
            // its outline.
            const double dome = std::sqrt(std::max(0.0, 1 - (2 * u - 1) * (2 * u - 1)));
            const double r = c.h * rnd.uniform(0.2, 0.36) * (0.6 + 0.6 * dome);
            const double y = base - r * 0.6 - rnd.uniform(0.0, 1.0) * dome * (c.h * 0.95 - r);
            puffs.push_back({left + u * c.w, y, r});
        }
        // Starts at the second element so that the body stays first and is painted behind the
        // puffs. Ascending y paints the lower puffs last.
        std::sort(puffs.begin() + 1, puffs.end(), [](const Puff& a, const Puff& b) { return a.y < b.y; });
        // Lives only in this block, so painting is finished before blur touches the pixels of the
        // layer.
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (const Puff& f : puffs) {
            // Radius 0 marks the body entry. A real puff cannot have it, since its radius is at
            // least 0.12 * c.h.
            if (f.r == 0.0) {
                // The body: a broad flat ellipse, shaded like the base.
                const QRectF body(left + c.w * 0.1, base - c.h * 0.55, c.w * 0.8, c.h * 0.55);
                // Defined on a unit circle and stretched to the ellipse by the painter's scale, so
                // the shading follows the flat shape. The save and restore around it keep that
                // scale away from the puffs.
                QRadialGradient g(QPointF(0, 0), 1.0, QPointF(0, -0.5));
                g.setColorAt(0.0, QColor(246, 249, 255, 255));
                g.setColorAt(0.8, QColor(228, 235, 248, 245));
                g.setColorAt(1.0, QColor(220, 229, 244, 0));
                p.save();
                p.translate(body.center());
                p.scale(body.width() / 2, body.height() / 2);
                p.setBrush(g);
                p.drawEllipse(QPointF(0, 0), 1.0, 1.0);
                p.restore();
                continue;
            }
            // The focal point sits up and to the left, about 0.54 of the radius from the centre.
            // It must stay inside the circle for the highlight to remain a smooth spot.
            QRadialGradient g(QPointF(f.x, f.y), f.r, QPointF(f.x - 0.2 * f.r, f.y - 0.5 * f.r));
            g.setColorAt(0.00, QColor(255, 255, 255, 255));
            g.setColorAt(0.55, QColor(250, 252, 255, 252));
            g.setColorAt(0.84, QColor(226, 233, 246, 240));
            g.setColorAt(1.00, QColor(218, 227, 243, 0));
            p.setBrush(g);
            p.drawEllipse(QPointF(f.x, f.y), f.r, f.r);
        }
    }
    // The softness grows with the cloud: a height of 62 gives radius 2. The lower limit of 1
    // serves small clouds, as 18 / 22 would be cut to 0.
    blur(layer, std::max(1, int(c.h / 22)));
    const double top = base - c.h;
    for (int y = 0; y < layer.height(); ++y) {
        const int sy = y + area.top();
        // Clouds may hang over the border of the sky, as the one centred at x = 22 does, so rows
        // and columns outside it are skipped.
        if (sy < 0 || sy >= sky.height()) continue;
        QRgb* row = reinterpret_cast<QRgb*>(sky.scanLine(sy));
        const QRgb* src = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        // 0 at the top of the heap, 1 at its base; the base is cut flat just below its line.
        const double v = smoothstep(top + c.h * 0.35, base, y);
        // Full strength until 4 % of the height above the base line, nothing from 16 % below it.
        // For a height of 60 the fade runs from 2.4 pixels above to 9.6 below, which trims the
        // round undersides of the puffs.
        const double cut = 1.0 - smoothstep(base - c.h * 0.04, base + c.h * 0.16, y);
        for (int x = 0; x < layer.width(); ++x) {
            const int sx = x + area.left();
            if (sx < 0 || sx >= sky.width()) continue;
            const QRgb s = src[x];
            const int sa = qAlpha(s);
            // Besides saving work, this keeps the division by sa below from dividing by zero.
            if (sa == 0) continue;
            // The factor 1.1 lifts nearly solid parts to fully solid: a layer alpha of 232 or more
            // counts as 1 before the cut and the cloud's opacity are applied.
            const double a = std::min(1.0, sa / 255.0 * 1.1) * cut * c.opacity;
            if (a <= 0.002) continue;
            const double shade = 1.0 - 0.13 * v;
            // Multiplying by 255 / sa undoes the premultiplication, then the colour is shaded.
            // White at the base (v = 1) goes to 255 * 0.87 = 221.85 and ends near 212, 216, 226:
            // darker and slightly blue.
            const double r = qRed(s) * 255.0 / sa * shade - 10 * v, g = qGreen(s) * 255.0 / sa * shade - 6 * v,
                         b = qBlue(s) * 255.0 / sa * shade + 4 * v;
            const QRgb bg = row[sx];
            auto mix = [a](double fg, int back) { return int(std::clamp(fg * a + back * (1 - a), 0.0, 255.0)); };
            row[sx] = qRgb(mix(r, qRed(bg)), mix(g, qGreen(bg)), mix(b, qBlue(bg)));
        }
    }
}

// Thin high streaks.
void draw_wisp(QImage& sky, QRectF r, double angle, double opacity) {
    // As large as the sky, so the streak can be painted in sky coordinates and laid on at (0, 0).
    QImage layer(sky.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(r.center());
        p.rotate(angle);
        QRadialGradient g(QPointF(0, 0), r.width() / 2);
        g.setColorAt(0.0, QColor(255, 255, 255, int(255 * opacity)));
        g.setColorAt(1.0, QColor(255, 255, 255, 0));
        // Squashes a circle into the streak. The scale comes after the rotation in the code and so
        // acts first on the shape: the circle is flattened along its own axis and then tilted. The
        // gradient is squashed with it, because the brush follows the painter's transform.
        p.scale(1.0, r.height() / r.width());
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QPointF(0, 0), r.width() / 2, r.width() / 2);
    }
    blur(layer, 2);
    QPainter p(&sky);
    p.drawImage(0, 0, layer);
}

// Runs once for the startup picture and once for the practice picture. The generator is created
// inside with a fixed seed, so both show the same sky and the title can appear over it without a
// shift.
QImage draw_sky() {
    QImage img(kFieldWidth, kFieldHeight, QImage::Format_RGB32);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, kFieldHeight);
        sky.setColorAt(0.00, QColor(38, 104, 200));
        sky.setColorAt(0.45, QColor(84, 150, 225));
        sky.setColorAt(0.85, QColor(150, 198, 242));
        sky.setColorAt(1.00, QColor(178, 216, 248));
        p.fillRect(img.rect(), sky);
        // A soft glow of the sun beyond the top right corner.
        QRadialGradient sun(QPointF(560, -30), 280);
        // The fill covers the whole picture, but beyond the radius of 280 the last stop continues.
        // Its alpha of 0 leaves the rest of the sky unchanged.
        sun.setColorAt(0.0, QColor(255, 255, 240, 120));
        sun.setColorAt(0.4, QColor(255, 255, 245, 45));
        sun.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.fillRect(img.rect(), sun);
    }
    draw_wisp(img, QRectF(200, 20, 230, 22), -4, 0.35);
    draw_wisp(img, QRectF(330, 120, 180, 16), 3, 0.28);
    // One generator serves the clouds in turn. Widening a cloud from 80 to 90 raises its puffs
    // from 13 to 15 and its draws from 39 to 45, so the clouds after it in the list change shape
    // too.
    Random rnd(1989);
    // Later entries are painted over earlier ones, so the order is also the depth.
    const Cloud clouds[] = {
        {300, 112, 80, 18, 0.55},  {430, 258, 90, 20, 0.6},  {160, 296, 70, 16, 0.55},
        {110, 62, 200, 62, 1.0},   {472, 48, 170, 52, 1.0},  {542, 190, 130, 42, 0.95},
        {72, 214, 130, 40, 0.95},  {305, 354, 260, 60, 1.0}, {578, 348, 110, 38, 1.0},
        {22, 374, 110, 34, 1.0},   {330, 196, 90, 26, 0.85},
    };
    for (const Cloud& cl : clouds) draw_cloud(img, cl, rnd);
    return img;
}

// Large grey lettering pressed out of the picture: a light edge above left, a dark edge below
// right, a brushed grey face and a soft shadow on the sky.
void draw_embossed(QImage& img, const QString& text, const QFont& font, double center_y, double spacing,
                   double thicken = 0) {
    QFont f = font;
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    QPainterPath path;
    path.addText(0, 0, f, text);
    if (thicken > 0) {
        // Fatten thin strokes by the outline of a round pen.
        QPainterPathStroker stroker;
        stroker.setWidth(thicken);
        stroker.setJoinStyle(Qt::RoundJoin);
        stroker.setCapStyle(Qt::RoundCap);
        // The stroke adds half its width on each side, 1.3 pixels for 2.6. Taking the union and
        // simplifying it leaves a single outline; otherwise the edge line drawn at the end would
        // also trace the contours inside the strokes.
        path = (path + stroker.createStroke(path)).simplified();
    }
    const QRectF box = path.boundingRect();
    // Centres the box of the visible outlines, measured after the thickening, so neither the
    // baseline nor the side bearings shift the text.
    path.translate(kFieldWidth / 2.0 - box.center().x(), center_y - box.center().y());
    const QRectF at = path.boundingRect();

    // On a layer of its own, because blurring the picture itself would soften the sky as well.
    QImage shadow(img.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter s(&shadow);
        s.setRenderHint(QPainter::Antialiasing);
        s.fillPath(path.translated(4, 5), QColor(20, 40, 80, 110));
    }
    blur(shadow, 3);

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(0, 0, shadow);
    // The order matters here: the dark copy, the light copy, then the face on top. Only the parts
    // of the copies that stick out past the face remain visible, as a dark rim below right and a
    // light one above left.
    p.fillPath(path.translated(2.2, 2.2), QColor(72, 75, 84));
    p.fillPath(path.translated(-1.6, -1.6), QColor(252, 252, 253));
    QLinearGradient face(0, at.top(), 0, at.bottom());
    face.setColorAt(0.0, QColor(214, 216, 221));
    // The next stop follows after only 0.02, so the grey drops almost at once and leaves a faint
    // crease across the middle of the letters.
    face.setColorAt(0.5, QColor(184, 187, 194));
    face.setColorAt(0.52, QColor(170, 173, 181));
    face.setColorAt(1.0, QColor(150, 153, 162));
    p.fillPath(path, face);
    p.setPen(QPen(QColor(125, 128, 138, 160), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

QImage draw_startup() {
    QImage img = draw_sky();
    QFont title(g_latin_family);
    title.setPixelSize(104);
    title.setBold(true);
    draw_embossed(img, QStringLiteral("Keyrain"), title, 148, 2);
    QFont slogan(g_cjk_family);
    slogan.setPixelSize(84);
    // The slogan font is not set to bold; the last argument thickens its strokes instead, so that
    // they hold their own beside the bold title.
    draw_embossed(img, QString::fromUtf8("快乐学习"), slogan, 264, 12, 2.6);
    return img;
}

// ---- balloons ---------------------------------------------------------------------------------

// Text centred on `centre`: first its outline in `outline`, then its face with a vertical gradient.
void draw_lettering(QPainter& p, const QFont& font, const QString& text, QPointF centre, QPen outline,
                    const QColor& top, const QColor& bottom) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF b = path.boundingRect();
    path.translate(centre.x() - b.center().x(), centre.y() - b.center().y());
    // The pen was passed by value, so rounding its caps and joins does not affect the caller.
    // Round joins avoid spikes at the sharp corners of letters.
    outline.setCapStyle(Qt::RoundCap);
    outline.setJoinStyle(Qt::RoundJoin);
    p.setPen(outline);
    p.setBrush(Qt::NoBrush);
    // The face painted afterwards covers the inner half of this line, so a pen of 2.4 shows as a
    // rim of 1.2. On return the painter is left with no pen and the face as its brush.
    p.drawPath(path);
    QLinearGradient face(0, path.boundingRect().top(), 0, path.boundingRect().bottom());
    face.setColorAt(0.0, top);
    face.setColorAt(1.0, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawPath(path);
}

// Expects the capital letter. The frame is painted back to front: string, knot, body, gloss, then
// letter, so the body hides the top of the knot. Its 40 x 50 size becomes the logical screen of
// the GIF.
QImage draw_balloon(QChar letter) {
    QImage img(40, 50, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The string, blue, swaying below the knot.
    QPainterPath string;
    string.moveTo(20, 40.5);
    string.cubicTo(23.5, 43.5, 16.5, 46, 20.5, 50);
    p.setPen(QPen(QColor(28, 64, 205), 1.3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(string);

    // The knot.
    QPainterPath knot;
    knot.moveTo(20, 37.5);
    knot.lineTo(23, 41.5);
    knot.lineTo(17, 41.5);
    knot.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 12, 18));
    p.drawPath(knot);

    // The body: an egg, broad above and narrowing to the knot.
    QPainterPath body;
    body.moveTo(20, 0.8);
    body.cubicTo(30.5, 0.8, 37.5, 8, 37.5, 17);
    body.cubicTo(37.5, 27, 27.5, 35.5, 20, 38.6);
    body.cubicTo(12.5, 35.5, 2.5, 27, 2.5, 17);
    body.cubicTo(2.5, 8, 9.5, 0.8, 20, 0.8);
    QRadialGradient fill(QPointF(19, 19), 23, QPointF(12, 9));
    fill.setColorAt(0.00, QColor(255, 190, 185));
    fill.setColorAt(0.18, QColor(252, 80, 70));
    fill.setColorAt(0.55, QColor(222, 22, 26));
    fill.setColorAt(0.85, QColor(170, 8, 16));
    fill.setColorAt(1.00, QColor(120, 0, 10));
    p.setBrush(fill);
    p.setPen(QPen(QColor(115, 0, 8), 0.9));
    p.drawPath(body);

    // Gloss: a bright window reflection above left and a faint rim light below right.
    p.save();
    p.translate(11.5, 9);
    p.rotate(-35);
    QRadialGradient gloss(QPointF(0, 0), 6);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 235));
    gloss.setColorAt(0.55, QColor(255, 255, 255, 150));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.scale(1.0, 0.55);
    p.drawEllipse(QPointF(0, 0), 6, 6);
    p.restore();
    QPainterPath rim;
    rim.moveTo(33.5, 23);
    rim.quadTo(31, 30, 24.5, 34.5);
    p.setPen(QPen(QColor(255, 140, 130, 120), 1.1, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rim);

    // The letter: a blue capital with a light edge so that it reads on the red.
    QFont font(g_latin_family);
    font.setBold(true);
    // W and M are the widest capitals, so they get a smaller size to stay within the body.
    font.setPixelSize(letter == QLatin1Char('W') || letter == QLatin1Char('M') ? 19 : 21);
    draw_lettering(p, font, QString(letter), QPointF(20, 18.5), QPen(QColor(255, 240, 236, 235), 2.4),
                   QColor(50, 110, 255), QColor(10, 40, 190));
    p.end();
    // The painter works on premultiplied pixels, but the GIF encoder expects plain ARGB32 and
    // tests alpha and blends by itself.
    return img.convertToFormat(QImage::Format_ARGB32);
}

// The burst of a hit balloon: a jagged red star around a yellow flash, with flying scraps.
QImage draw_burst(uint32_t seed) {
    // Smaller than the balloon frame because main places it at (1, 1): 1 + 38 = 39 and 1 + 49 = 50
    // still fit in 40 x 50. A larger size or offset has to respect that limit. The centre at (19,
    // 18.5) lands on (20, 19.5) of the screen.
    QImage img(38, 49, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    Random rnd(seed);
    const QPointF c(19, 18.5);

    // Walks round the centre in 2 * points corners, even ones far out and odd ones near, so 11
    // points give 22 corners about 16.4 degrees apart. Each corner uses one random number, so the
    // scraps and both stars depend on the order in which they are made.
    auto star = [&](int points, double outer_lo, double outer_hi, double inner, double turn) {
        QPainterPath s;
        for (int i = 0; i < points * 2; ++i) {
            const double a = turn + i * M_PI / points;
            const double r = (i % 2 == 0) ? rnd.uniform(outer_lo, outer_hi) : inner * rnd.uniform(0.85, 1.1);
            const QPointF q(c.x() + r * std::cos(a), c.y() + r * std::sin(a) * 1.08);
            if (i == 0)
                s.moveTo(q);
            else
                s.lineTo(q);
        }
        s.closeSubpath();
        return s;
    };

    // Scraps of rubber flung outwards.
    for (int i = 0; i < 7; ++i) {
        const double a = rnd.uniform(0, 2 * M_PI);
        const double r = rnd.uniform(15, 19);
        const QPointF q(c.x() + r * std::cos(a), c.y() + r * std::sin(a) * 1.2);
        p.setPen(Qt::NoPen);
        p.setBrush(i % 2 ? QColor(230, 30, 30) : QColor(255, 200, 40));
        p.drawEllipse(q, 1.5, 1.5);
    }
    const QPainterPath outer = star(11, 14.5, 18.0, 8.5, rnd.uniform(0, 1));
    QRadialGradient red(c, 18);
    red.setColorAt(0.0, QColor(255, 120, 40));
    red.setColorAt(0.5, QColor(238, 40, 28));
    red.setColorAt(1.0, QColor(185, 10, 20));
    p.setPen(QPen(QColor(140, 0, 10), 0.8));
    p.setBrush(red);
    p.drawPath(outer);
    const QPainterPath inner = star(9, 9.0, 11.5, 5.0, rnd.uniform(0, 1));
    QRadialGradient yellow(c, 11);
    yellow.setColorAt(0.0, QColor(255, 255, 225));
    yellow.setColorAt(0.35, QColor(255, 240, 90));
    yellow.setColorAt(1.0, QColor(255, 196, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(yellow);
    p.drawPath(inner);
    // The falling tail of the string.
    QPainterPath tail;
    tail.moveTo(19.5, 41);
    tail.cubicTo(22, 43.5, 17, 45.5, 19.5, 48.5);
    p.setPen(QPen(QColor(28, 64, 205), 1.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tail);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// ---- the pop --------------------------------------------------------------------------------

std::vector<uint8_t> render_pop() {
    // kRate must equal the rate that main hands to the WAV encoder, or pitch and length change.
    // 2771 frames at 24000 Hz last about 115 ms and give 5542 bytes, left and right in turn.
    constexpr int kRate = 24000, kFrames = 2771;
    std::vector<double> left(kFrames), right(kFrames);
    std::mt19937 noise(7);
    double lp_l = 0, lp_r = 0, hp_l = 0, hp_r = 0, phase = 0;
    for (int i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        // The snap: a band of noise that dies within a few milliseconds.
        const double snap_env = std::exp(-t / 0.007) * (1 - std::exp(-t / 0.0004));
        // Maps the 32-bit output to the range from -1 up to but not including 1. The left channel
        // draws before the right one, so the two hear different noise while the tone below is the
        // same in both.
        auto white = [&] { return double(noise()) / 2147483648.0 - 1.0; };
        const double nl = white(), nr = white();
        // A one-pole low-pass: the state moves 55 % of the way to each new sample, which takes the
        // harshest edge off the noise.
        lp_l += 0.55 * (nl - lp_l);
        lp_r += 0.55 * (nr - lp_r);
        // Feeding the previous output back with a minus sign favours fast changes: a steady input
        // is scaled by 1 / 1.8, one that flips sign at each sample by 1 / 0.2 = 5.
        hp_l = lp_l - 0.8 * hp_l;
        hp_r = lp_r - 0.8 * hp_r;
        // The body: a low tone sliding down, as the air rushes out.
        const double f = 110 + 380 * std::exp(-t / 0.012);
        // The phase is accumulated because the frequency falls from 490 Hz towards 110 Hz.
        // Computing the sine from f * t directly would bend the pitch wrongly as f changes.
        phase += 2 * M_PI * f / kRate;
        // The second factor is 0 at t = 0 and rises within a few milliseconds, so the sound starts
        // from silence without a click. The first factor is the decay.
        const double body_env = std::exp(-t / 0.028) * (1 - std::exp(-t / 0.0015));
        const double body = std::sin(phase) * body_env;
        left[size_t(i)] = 0.6 * body + 0.5 * snap_env * hp_l;
        right[size_t(i)] = 0.6 * body + 0.5 * snap_env * hp_r;
    }
    // One peak for both channels keeps their balance. It is the divisor below, so the signal must
    // not be entirely silent.
    double peak = 0;
    for (int i = 0; i < kFrames; ++i) peak = std::max({peak, std::abs(left[size_t(i)]), std::abs(right[size_t(i)])});
    std::vector<uint8_t> out;
    // The fade covers 0.015 * 24000 = 360 frames: frame 2410 still has factor 1 and the last
    // frame, 2770, has 0, which is written as 128.
    for (int i = 0; i < kFrames; ++i) {
        // Fade the last 15 ms to silence.
        const double fade = std::min(1.0, double(kFrames - 1 - i) / (0.015 * kRate));
        for (double v : {left[size_t(i)], right[size_t(i)]}) {
            // Peak 0.42 of full scale (-7.5 dBFS): the pop sounds over a background tune (at
            // most 0.45, tools/tunes) in the same device, and the two together stay below full
            // scale.
            const double s = 0.42 * v / peak * fade;
            // In unsigned 8-bit sound 128 is silence. A positive peak before the fade becomes 128
            // + 127 * 0.42 = 181 and a negative one 75. The lower limit is 1 so that the range is
            // even around 128.
            out.push_back(uint8_t(std::clamp(int(std::lround(128 + 127 * s)), 1, 255)));
        }
    }
    return out;
}

// ---- icons ----------------------------------------------------------------------------------

// The 16 x 16 window icon, drawn pixel by pixel: a grey keyboard.
QImage draw_icon16() {
    // One character per pixel, so each row needs exactly 16. The letters are looked up in the
    // switch below; a dot, like any other character without a case, stays transparent.
    static const char* rows[16] = {
        "................",
        "................",
        "................",
        ".oooooooooooooo.",
        "ohhhhhhhhhhhhhho",
        "obkbkbkbkbkbkbbo",
        "obsbsbsbsbsbsbbo",
        "obbkbkbkbkbkbkbo",
        "obbsbsbsbsbsbsbo",
        "obkbkbkbkbkbkbbo",
        "obsbsbsbsbsbsbbo",
        "obbbkkkkkkkkbbbo",
        "obbbssssssssbbbo",
        "oddddddddddddddo",
        ".oooooooooooooo.",
        "................",
    };
    // Not premultiplied, as the icon encoder works from plain alpha. The six colours used are far
    // below its limit of 255.
    QImage img(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            QRgb c = qRgba(0, 0, 0, 0);
            switch (rows[y][x]) {
            case 'o': c = qRgb(62, 64, 72); break;
            case 'h': c = qRgb(206, 208, 214); break;
            case 'b': c = qRgb(152, 155, 163); break;
            case 'k': c = qRgb(246, 247, 250); break;
            case 's': c = qRgb(98, 101, 110); break;
            case 'd': c = qRgb(118, 121, 130); break;
            default: break;
            }
            img.setPixel(x, y, c);
        }
    return img;
}

// The keyboard of the larger icons, on a 128-unit canvas, shared by the PNG and the SVG.
struct Key {
    // The top left corner and the size, in canvas units.
    double x, y, w, h;
};

// Rows start at y = 38, 53 and 68. The rows of eight run from x = 15 to 102.5 + 10.5 = 113; the
// middle row has seven keys and starts half a step (6.25) further in. The bottom row ends at 113
// too, so a change of step or width must keep both edges in line.
std::vector<Key> keyboard_keys() {
    std::vector<Key> keys;
    for (int row = 0; row < 3; ++row) {
        const int n = row == 1 ? 7 : 8;
        const double x0 = row == 1 ? 21.25 : 15;
        for (int i = 0; i < n; ++i) keys.push_back({x0 + i * 12.5, 38.0 + row * 15, 10.5, 11});
    }
    keys.push_back({15, 83, 17, 11});
    keys.push_back({35, 83, 58, 11});
    keys.push_back({96, 83, 17, 11});
    return keys;
}

QImage draw_icon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything after this is in units of the 128 canvas; at size 48 one unit is 0.375 pixels.
    p.scale(size / 128.0, size / 128.0);
    QLinearGradient body(0, 28, 0, 104);
    body.setColorAt(0.0, QColor(206, 208, 214));
    body.setColorAt(1.0, QColor(128, 131, 140));
    p.setPen(QPen(QColor(62, 64, 72), 3));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(5.5, 28.5, 117, 75), 10, 10);
    // Each key is a dark shape with the cap over it. The dark one lies 1.8 units lower and only
    // that strip shows, as the side of the key. The gradient is rebuilt per key because its ends
    // are canvas positions.
    for (const Key& k : keyboard_keys()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(88, 91, 100));
        p.drawRoundedRect(QRectF(k.x, k.y + 1.8, k.w, k.h), 2.2, 2.2);
        QLinearGradient cap(0, k.y, 0, k.y + k.h);
        cap.setColorAt(0.0, QColor(252, 252, 254));
        cap.setColorAt(1.0, QColor(212, 215, 222));
        p.setBrush(cap);
        p.drawRoundedRect(QRectF(k.x, k.y, k.w, k.h), 2.2, 2.2);
    }
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// Repeats by hand the body, colours and corner radii of draw_icon; only the key positions are
// shared. A change to one has to be made in the other, for example QColor(206, 208, 214) here is
// #ced0d6. The cap gradient has no gradientUnits, so its 0 to 1 spans each key by itself.
QByteArray icon_svg() {
    QString s;
    s += QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">\n"
        "  <defs>\n"
        "    <linearGradient id=\"body\" x1=\"0\" y1=\"28\" x2=\"0\" y2=\"104\" gradientUnits=\"userSpaceOnUse\">\n"
        "      <stop offset=\"0\" stop-color=\"#ced0d6\"/>\n"
        "      <stop offset=\"1\" stop-color=\"#80838c\"/>\n"
        "    </linearGradient>\n"
        "    <linearGradient id=\"cap\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">\n"
        "      <stop offset=\"0\" stop-color=\"#fcfcfe\"/>\n"
        "      <stop offset=\"1\" stop-color=\"#d4d7de\"/>\n"
        "    </linearGradient>\n"
        "  </defs>\n"
        "  <rect x=\"5.5\" y=\"28.5\" width=\"117\" height=\"75\" rx=\"10\" fill=\"url(#body)\" "
        "stroke=\"#3e4048\" stroke-width=\"3\"/>\n");
    for (const Key& k : keyboard_keys()) {
        // The dark shape must come before the cap, since SVG paints in document order. arg()
        // writes numbers with a decimal point whatever the locale, as SVG requires.
        s += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"2.2\" fill=\"#585b64\"/>\n")
                 .arg(k.x).arg(k.y + 1.8).arg(k.w).arg(k.h);
        s += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"2.2\" fill=\"url(#cap)\"/>\n")
                 .arg(k.x).arg(k.y).arg(k.w).arg(k.h);
    }
    s += QStringLiteral("</svg>\n");
    return s.toUtf8();
}

// ---- the about logo -------------------------------------------------------------------------

QImage draw_about() {
    QImage img(140, 113, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The about box shows the picture at (1, 1) in a 128 x 96 field: everything is drawn to fit
    // the 127 x 95 pixels that show there.
    p.translate(63, 0);
    // With the moves before and after it, a point goes to x = 63 + 0.84 * (x - 70) and y = 0.84 *
    // y. The middle line x = 70 lands on 63, and the name centred at y = 97 lands on about 81.5.
    p.scale(0.84, 0.84);
    p.translate(-70, 0);
    const QPointF c(70, 40);

    // A green glossy badge with a white ring.
    QRadialGradient green(c, 37, QPointF(58, 24));
    green.setColorAt(0.0, QColor(170, 240, 130));
    green.setColorAt(0.45, QColor(70, 185, 70));
    green.setColorAt(1.0, QColor(18, 112, 42));
    p.setPen(QPen(QColor(255, 255, 255), 3));
    p.setBrush(green);
    p.drawEllipse(c, 36, 36);
    // The white ring reaches from radius 34.5 to 37.5 and this thin one from 37.2 to 38.4, so they
    // overlap slightly and leave no gap.
    p.setPen(QPen(QColor(20, 100, 40), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 37.8, 37.8);

    // Rain drops falling onto a key.
    for (auto [x, y, s] : {std::tuple{52.0, 16.0, 1.0}, std::tuple{66.0, 11.0, 0.8}, std::tuple{86.0, 15.0, 0.9}}) {
        QPainterPath drop;
        drop.moveTo(x, y - 6 * s);
        drop.cubicTo(x + 4.5 * s, y, x + 4.5 * s, y + 4 * s, x, y + 4 * s);
        drop.cubicTo(x - 4.5 * s, y + 4 * s, x - 4.5 * s, y, x, y - 6 * s);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(235, 255, 235, 235));
        p.drawPath(drop);
    }
    const QRectF key(50, 27, 40, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(14, 80, 30, 140));
    p.drawRoundedRect(key.translated(1.5, 3), 7, 7);
    QLinearGradient side(0, key.top(), 0, key.bottom());
    side.setColorAt(0.0, QColor(232, 240, 232));
    side.setColorAt(1.0, QColor(182, 200, 184));
    p.setBrush(side);
    p.drawRoundedRect(key, 7, 7);
    QLinearGradient top(0, key.top() + 2, 0, key.bottom() - 6);
    top.setColorAt(0.0, QColor(255, 255, 255));
    top.setColorAt(1.0, QColor(236, 244, 236));
    p.setBrush(top);
    p.drawRoundedRect(key.adjusted(4, 2, -4, -7), 5, 5);
    QFont kf(g_latin_family);
    kf.setBold(true);
    kf.setPixelSize(24);
    QPainterPath k;
    k.addText(0, 0, kf, QStringLiteral("K"));
    const QRectF kb = k.boundingRect();
    // The same inset as the key top painted above, so the letter is centred on that face and not
    // on the whole key. The two must change together.
    const QRectF face = key.adjusted(4, 2, -4, -7);
    k.translate(face.center().x() - kb.center().x(), face.center().y() - kb.center().y());
    p.setBrush(QColor(28, 140, 52));
    p.drawPath(k);

    // The name below the badge.
    QFont nf(g_latin_family);
    nf.setBold(true);
    nf.setPixelSize(25);
    draw_lettering(p, nf, QStringLiteral("Keyrain"), QPointF(70, 97), QPen(QColor(255, 255, 255, 230), 3.5),
                   QColor(70, 180, 70), QColor(18, 112, 42));
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// ---- writing ----------------------------------------------------------------------------------

bool g_failed = false;

// Opening for writing empties an existing file. A write that stores fewer bytes than given counts
// as a failure just like a file that cannot be opened.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "keyrain_art: cannot write %s\n", qPrintable(path));
        g_failed = true;
    }
}

// A negative quality leaves the default of the format in place, which the PNG calls rely on.
void write_image(const QString& path, const QImage& img, const char* format, int quality = -1) {
    QImageWriter w(path, format);
    if (quality >= 0) w.setQuality(quality);
    w.setOptimizedWrite(false);
    // Keeps the JPEGs baseline rather than progressive.
    w.setProgressiveScanWrite(false);
    if (!w.write(img)) {
        std::fprintf(stderr, "keyrain_art: cannot write %s: %s\n", qPrintable(path), qPrintable(w.errorString()));
        g_failed = true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must happen before the application object is built, as that is when the platform plugin is
    // chosen. The offscreen plugin needs no display; a value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after QGuiApplication has taken its own options out of argv, so those do not count
    // as arguments.
    if (argc != 2) {
        std::fprintf(stderr, "usage: keyrain_art <resources folder>\n");
        return 2;
    }
    load_fonts();
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // Creates missing parents too, hence also `art` and the resources folder. The result is not
    // tested: if a folder cannot be made, the writes into it report the error.
    root.mkpath(QStringLiteral("art/balloons"));
    root.mkpath(QStringLiteral("icons"));
    auto path = [&](const char* name) { return root.filePath(QString::fromUtf8(name)); };

    write_image(path("art/startup.jpg"), draw_startup(), "jpeg", 92);
    write_image(path("art/practice.jpg"), draw_sky(), "jpeg", 92);
    // The lower-case letter names the file and seeds the burst (97 for a, 122 for z), so each
    // letter has its own burst that stays the same between runs. The balloon itself shows the
    // capital.
    for (char ch = 'a'; ch <= 'z'; ++ch) {
        const QImage balloon = draw_balloon(QChar(ch - 'a' + 'A'));
        const QImage burst = draw_burst(uint32_t(ch));
        write_bytes(root.filePath(QStringLiteral("art/balloons/%1.gif").arg(QChar(ch))),
                    art::encode_balloon_gif(balloon, burst, QPoint(1, 1), kSkyMatte));
    }
    // The channel count and rate must agree with the interleaving and kRate in render_pop, since
    // the samples carry neither.
    write_bytes(path("art/pop.wav"), art::encode_wav_u8(render_pop(), 2, 24000));
    const QImage icon16 = draw_icon16();
    write_bytes(path("art/keyrain.ico"), art::encode_ico(icon16));
    write_image(path("art/about.png"), draw_about(), "png");

    write_image(path("icons/keyrain-16.png"), art::ico_pixels(icon16), "png");
    write_image(path("icons/keyrain-48.png"), draw_icon(48), "png");
    write_image(path("icons/keyrain-128.png"), draw_icon(128), "png");
    write_bytes(path("icons/keyrain.svg"), icon_svg());
    // 1 means that at least one file could not be written, though the others were still attempted;
    // wrong usage returned 2 earlier.
    return g_failed ? 1 : 0;
}
