#include "fixed_size_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstdint>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace ui {
namespace {

#if QT_CONFIG(xcb)
// The Motif window manager hints: flags, functions, decorations, input mode, status.
constexpr uint32_t kHintFunctions = 1, kHintDecorations = 2;
constexpr uint32_t kFunctionMove = 4, kFunctionMinimise = 8, kFunctionClose = 32;
constexpr uint32_t kDecorationBorder = 2, kDecorationTitle = 8, kDecorationMenu = 16, kDecorationMinimise = 32;

// Qt writes these hints from the window flags, always with resizing and a resize handle; they
// are written again here, without, each time the window is shown (after Qt wrote its own).
// Threading: UI thread; the connection is Qt's own, which its event reader thread shares (xcb
// connections may be used from any thread).
void announce_fixed_size(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    static const char kName[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
    if (!atom) return;
    const bool minimises = window->windowType() == Qt::Window;  // the main window; dialogs go with it
    const uint32_t hints[5] = {
        kHintFunctions | kHintDecorations,
        kFunctionMove | kFunctionClose | (minimises ? kFunctionMinimise : 0),
        kDecorationBorder | kDecorationTitle | kDecorationMenu | (minimises ? kDecorationMinimise : 0),
        0,
        0,
    };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom->atom, atom->atom, 32,
                        5, hints);
    xcb_flush(connection);
    free(atom);
}
#else
void announce_fixed_size(QWidget*) {}
#endif

class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget* window, QRect frame) : QObject(window), window_(window), frame_(frame) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:  // before the window is mapped, and after Qt set its hints
                if (QGuiApplication::platformName() == QLatin1String("xcb")) announce_fixed_size(window_);
                fit();
                break;
            case QEvent::Move: fit(); break;
            case QEvent::WindowStateChange:
                if (window_->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)) {
                    window_->setWindowState(window_->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
                }
                break;
            default: break;
        }
        return false;
    }

private:
    void fit() {
        const QSize margins = window_->frameGeometry().size() - window_->geometry().size();
        // A window manager that puts the window full screen takes its frame away until the window
        // has left that state again: those are no margins to keep (and a resize then would
        // place the window where full screen had put it).
        if (window_->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)) return;
        if (margins.isNull() && framed_) return;
        framed_ = framed_ || !margins.isNull();
        const QSize client = frame_.size() - margins;
        if (client != window_->minimumSize() || client != window_->maximumSize()) window_->setFixedSize(client);
    }
    QWidget* window_;
    QRect frame_;
    bool framed_ = false;  // the window system has told frame margins
};

}  // namespace

void keep_fixed_size(QWidget* window, QRect frame) {
    window->setFixedSize(frame.size());
    new FrameKeeper(window, frame);
}

}  // namespace ui
