// The main window's first paint on a real X server, on the program's own start-up path: the field
// shows the start-up picture laid out exactly as every later paint lays it out, though the first
// one is laid out ahead, while the window comes up on the screen; and the JPEG library that decoded
// it is not mapped any more once it has.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <string>

#include "animation_box.h"
#include "handlers.h"
#include "host.h"
#include "platform_setup.h"
#include "program.h"
#include "windows.h"
#include "../support/x_server.h"

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

TEST(FirstPaint, ShowsTheStartPictureLaidOutAsLaterPaintsDo) {
    QWidget* main = ui::start_program(*static_cast<QApplication*>(QCoreApplication::instance()), game_bindings());
    ui::AnimationBox* box = ui::animation_box({host::Window::main, "动画框1"});
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    const QRect field(box->mapTo(main, QPoint()), box->size());
    // What the X server shows of the field, until it shows the picture (the first paint stays
    // until something changes or the window is exposed again).
    QImage expected, shown;
    QElapsedTimer waited;
    waited.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        shown = main->screen()->grabWindow(main->winId()).toImage().copy(field).convertToFormat(QImage::Format_RGB32);
        // Laid out again here, the way any later paint does (a still field keeps no decoded copy).
        expected = box->background().toImage().convertToFormat(QImage::Format_RGB32);
    } while (shown != expected && waited.elapsed() < 5000);
    EXPECT_EQ(expected.size(), box->size());
    EXPECT_TRUE(shown == expected) << "the field's first paint differs from the picture laid out";
    EXPECT_FALSE(mapped("libjpeg")) << "the JPEG library stays mapped after the start-up picture's decode";
    delete main;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    test::XServer server;
    if (!server.start_for_this_process()) return 1;
    int result;
    {
        ui::prepare_platform();
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
