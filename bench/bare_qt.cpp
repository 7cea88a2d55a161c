// The references of the program benchmarks: a bare QApplication ("app"), the bare window of
// bare_window.h ("window"), or that window with a field the size of the game's in which four
// 40 × 50 balloons fall 10 pixels every 82 ms, two by two half a period apart ("rain"): the least
// a Qt widget does for level 9's letter rain (four balloons in the field, whose steps fall due in
// pairs), repainting two balloons' changed rectangles 24.4 times a second. Each runs its event
// loop until it is ended.
#include <QApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <functional>

#include "bare_window.h"

namespace {

class Rain : public QWidget {
public:
    explicit Rain(QWidget* parent) : QWidget(parent), background_(760, 448, QImage::Format_RGB32) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(16, 56, 760, 448);
        background_.fill(QColor(0, 96, 160));
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { fall(); });
        timer_.start(41);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        for (const QRect& area : event->region()) {
            painter.drawImage(area, background_, area);
            for (const QRect& balloon : balloons_) {
                if (!balloon.intersects(area)) continue;
                painter.setClipRect(area);
                painter.setBrush(Qt::red);
                painter.drawEllipse(balloon);
                painter.setClipping(false);
            }
        }
    }

private:
    void fall() {
        QRegion changed;
        for (QRect& balloon : {std::ref(balloons_[2 * turn_]), std::ref(balloons_[2 * turn_ + 1])}) {
            const QRect old = balloon;
            balloon.translate(0, 10);
            if (balloon.top() >= height()) balloon.moveTop(-balloon.height());
            changed += old.united(balloon);
        }
        turn_ = 1 - turn_;
        repaint(changed);
    }

    QImage background_;
    QRect balloons_[4] = {QRect(100, 0, 40, 50), QRect(250, 110, 40, 50), QRect(400, 220, 40, 50),
                          QRect(550, 330, 40, 50)};
    int turn_ = 0;
    QTimer timer_;
};

}  // namespace

int main(int argc, char** argv) {
    const bool window = argc > 1 && std::strcmp(argv[1], "window") == 0;
    const bool rain = argc > 1 && std::strcmp(argv[1], "rain") == 0;
    QApplication app(argc, argv);
    std::unique_ptr<QMainWindow> main;
    if (window || rain) main = bench::bare_window();
    if (rain) (new Rain(main->centralWidget()))->show();
    return app.exec();
}
