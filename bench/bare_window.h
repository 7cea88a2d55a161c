// The floor of the program benchmarks: a bare Qt main window of the game's size showing one
// Chinese label, so that it brings up Qt, the X connection and a CJK font as the game does.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <memory>

namespace bench {

inline std::unique_ptr<QMainWindow> bare_window() {
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("bare window"));
    window->setCentralWidget(new QLabel(QStringLiteral("指法练习")));
    window->resize(800, 600);
    window->show();
    return window;
}

}  // namespace bench
