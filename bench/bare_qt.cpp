// The references of the program benchmark: a bare QApplication ("app") or the bare window of
// bare_window.h ("window"), running their event loop until they are ended.
#include <QApplication>
#include <cstring>

#include "bare_window.h"

int main(int argc, char** argv) {
    const bool window = argc > 1 && std::strcmp(argv[1], "window") == 0;
    QApplication app(argc, argv);
    std::unique_ptr<QMainWindow> main;
    if (window) main = bench::bare_window();
    return app.exec();
}
