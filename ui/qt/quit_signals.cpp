#include "quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <cerrno>

#include "windows.h"

namespace ui {
namespace {

// The self-pipe. Threading: a signal may land on any thread (a voice's, SDL's); its handler only
// writes one byte into the pipe, and everything else happens on the UI thread, where the notifier
// reads it.
int g_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(g_pipe[1], &byte, 1);  // a full pipe already holds a request
    errno = saved;
}

void close_everything() {
    char bytes[64];
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    // The innermost modal window first; each one closed ends its own event loop.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (modal == QApplication::activeModalWidget()) break;  // it refused to close
    }
    if (QWidget* main = window(host::Window::main)) main->close();
}

}  // namespace

void close_main_window_on_quit_signals(QApplication& app) {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { close_everything(); });
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A shell that starts the program under nohup (SIGHUP) or as a background job (SIGINT) has
    // it ignore the signal; it stays ignored. SIGTERM is always answered.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited {};
        if (signal != SIGTERM && sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace ui
