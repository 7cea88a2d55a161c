// The main window's first paint on a real X server: the field shows the start-up picture laid out
// exactly as every later paint lays it out, though the first one is laid out ahead, while the
// window comes up on the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <cstdlib>

#include "animation_box.h"
#include "handlers.h"
#include "host.h"
#include "platform_setup.h"
#include "windows.h"
#include "../support/x_server.h"

namespace {

TEST(FirstPaint, ShowsTheStartPictureLaidOutAsLaterPaintsDo) {
    QWidget* main = ui::open_main_window();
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
    delete main;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    test::XServer server;
    const std::string display = server.start();
    if (display.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    int result;
    {
        QApplication app(argc, argv);
        ui::prepare_application(app);
        ui::set_bindings(game_bindings());
        result = RUN_ALL_TESTS();
    }
    return result;
}
