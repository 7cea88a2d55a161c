/*
 * Sends parts of a 32-bit image to an X window, packing each rectangle's rows into one buffer for
 * its request. The image, the scale, the rectangles and the window's pixel format are all checked
 * before the first rectangle goes out. target_for remembers one window with its graphics context
 * and the result of its checks, so the server is questioned again only when the window or
 * connection changes.
 */
#include "window_put.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdint>
#include <cstring>
#include <vector>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace ui {

#if QT_CONFIG(xcb)
namespace {

// The X window the rows go to, with its graphics context (no exposure events: nothing is copied).
struct Target {
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    bool usable = false;
};

Target& target_for(xcb_connection_t* connection, xcb_window_t window) {
    static Target target;
    if (target.connection == connection && target.window == window) return target;
    // A graphics context's id has meaning only on the connection that made it, so after a change
    // of connection the old one is just forgotten.
    if (target.gc && target.connection == connection) xcb_free_gc(connection, target.gc);
    target = Target{connection, window, 0, false};
    // Once a window: its depth, which the image's 32-bit pixels must fill as 24 bits of colour.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool little_endian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // A failed reply leaves the window unusable, and that result is remembered too. The byte order
    // must match the machine's because the pixels are sent as they lie in memory.
    if (geometry && geometry->depth == 24 &&
        setup->image_byte_order == (little_endian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST)) {
        for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
            if (f.data->depth == 24) target.usable = f.data->bits_per_pixel == 32;
        }
    }
    free(geometry);
    // And its visual: red, green and blue where the image has them (not the swapped order).
    if (target.usable) {
        // Withdrawn until the window's visual is found, so a failed reply or an unlisted visual
        // counts as unusable.
        target.usable = false;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
        for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); attributes && s.rem; xcb_screen_next(&s)) {
            for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
                for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                    if (v.data->visual_id == attributes->visual)
                        target.usable = d.data->depth == 24 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                                        v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                                        v.data->blue_mask == 0xff;
                }
            }
        }
        free(attributes);
    }
    if (target.usable) {
        target.gc = xcb_generate_id(connection);
        const uint32_t no_exposures[] = {0};
        xcb_create_gc(connection, target.gc, window, XCB_GC_GRAPHICS_EXPOSURES, no_exposures);
    }
    return target;
}

}  // namespace

bool put_on_window(QWindow* window, const QImage& image, const QRegion& region) {
    if (image.depth() != 32 || image.devicePixelRatio() != 1.0 || window->devicePixelRatio() != 1.0) return false;
    // Both formats keep red, green and blue in the low 24 bits; the top byte carries no colour at
    // depth 24.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied) return false;
    // Looked up once an application: the look-up is a cast through the platform integration.
    static const QGuiApplication* looked_up_for = nullptr;
    static QNativeInterface::QX11Application* x11 = nullptr;
    if (looked_up_for != qGuiApp) {
        looked_up_for = qGuiApp;
        x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    }
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    // The limit is counted in units of four bytes. With 65535 units, 262140 bytes less the 24 of
    // the request's header leave 262116: a rectangle of 256 by 255 (261120 bytes) fits, one of 256
    // by 256 (262144) does not.
    const uint64_t largest = uint64_t(xcb_get_maximum_request_length(connection)) * 4 - sizeof(xcb_put_image_request_t);
    for (const QRect& r : region) {
        // Containment also keeps the row copies below inside the image's scan lines.
        if (!image.rect().contains(r) || uint64_t(r.width()) * r.height() * 4 > largest) return false;
    }
    const Target& target = target_for(connection, xcb_window_t(window->winId()));
    if (!target.usable) return false;
    static std::vector<uint8_t> rows;  // kept at the largest size sent
    for (const QRect& r : region) {
        // Four bytes a pixel need no padding between rows. For left 10 and width 3, each row
        // copies 12 bytes from offset 40 of its scan line.
        const size_t row_bytes = size_t(r.width()) * 4;
        rows.resize(row_bytes * size_t(r.height()));
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(rows.data() + size_t(y) * row_bytes, image.constScanLine(r.top() + y) + size_t(r.left()) * 4, row_bytes);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, target.window, target.gc, uint16_t(r.width()),
                      uint16_t(r.height()), int16_t(r.left()), int16_t(r.top()), 0, 24, uint32_t(rows.size()),
                      rows.data());
    }
    // Without the flush the requests could wait in xcb's output buffer and the picture would
    // appear late.
    xcb_flush(connection);
    return true;
}
#else
bool put_on_window(QWindow*, const QImage&, const QRegion&) { return false; }
#endif

}  // namespace ui
