#include "display_needed.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace ui {

namespace {

// A message as Qt gave it. The context's texts are Qt's own literals (file, function, the
// category's name), which outlive the holding.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

// The holding: set up on the UI thread while it builds the QApplication; Qt's other threads may
// log meanwhile, so the handler takes the lock.
std::mutex held_lock;
QList<HeldMessage> held;
bool holding = false;
QtMessageHandler previous = nullptr;

bool chosen_platform(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    }
    return false;
}

[[noreturn]] void end_without_display() {
    const QByteArray x11 = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY");
    QByteArray line = "keyrain: needs an X11 or Wayland display, ";
    if (x11.isEmpty() && wayland.isEmpty()) {
        line += "and neither DISPLAY nor WAYLAND_DISPLAY is set";
    } else {
        line += "and none answered (";
        if (!x11.isEmpty()) line += "DISPLAY=" + x11 + (wayland.isEmpty() ? "" : ", ");
        if (!wayland.isEmpty()) line += "WAYLAND_DISPLAY=" + wayland;
        line += ")";
    }
    line += '\n';
    // Nothing of the half-built application is run down: the process ends here.
    if (write(STDERR_FILENO, line.constData(), size_t(line.size())) < 0) {}
    _exit(1);
}

// The previous handler back, and what was held given to it in order.
void release(std::unique_lock<std::mutex>& lock) {
    if (!holding) return;
    holding = false;
    qInstallMessageHandler(previous);
    const QList<HeldMessage> earlier = std::exchange(held, {});
    lock.unlock();
    for (const HeldMessage& m : earlier) {
        qt_message_output(m.type, QMessageLogContext(m.file, m.line, m.function, m.category), m.text);
    }
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock lock(held_lock);
    if (holding && type != QtFatalMsg) {
        held.append({type, context.file, context.line, context.function, context.category, text});
        return;
    }
    // Qt's last word when no platform plugin could be started: "... no Qt platform plugin could
    // be initialized ..."; what it said before it is about the platforms it tried.
    if (holding && text.contains(QLatin1String("platform plugin"))) end_without_display();
    release(lock);  // any other fatal message (Qt aborts once it is out) after what came before it
    if (lock.owns_lock()) lock.unlock();
    qt_message_output(type, context, text);
}

}  // namespace

void watch_platform_start(int argc, char** argv) {
    if (chosen_platform(argc, argv)) return;  // Qt's own words on a platform asked for by name
    std::lock_guard lock(held_lock);
    holding = true;
    previous = qInstallMessageHandler(hold);
}

void platform_started() {
    std::unique_lock lock(held_lock);
    release(lock);
}

}  // namespace ui
