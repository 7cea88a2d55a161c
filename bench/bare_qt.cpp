// The references of the program benchmark: a bare QApplication ("app") or an idle Qt main window
// of the game's size ("window"), running their event loop until they are ended.
#include <QApplication>
#include <QMainWindow>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    const bool window = argc > 1 && std::strcmp(argv[1], "window") == 0;
    QApplication app(argc, argv);
    std::unique_ptr<QMainWindow> main;
    if (window) {
        main = std::make_unique<QMainWindow>();
        main->setWindowTitle(QStringLiteral("bare window"));
        main->setCentralWidget(new QWidget);
        main->resize(800, 600);
        main->show();
    }
    return app.exec();
}
