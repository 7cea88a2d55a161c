// The main program of the tests that run the game: a QApplication on the offscreen platform (unless
// told otherwise) with the game's bindings in force.
#include <gtest/gtest.h>

#include <QApplication>

#include "handlers.h"
#include "platform_setup.h"
#include "windows.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The offscreen platform says so at every window it shows.
    static const QtMessageHandler standard = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.contains(QLatin1String("propagateSizeHints"))) standard(type, context, text);
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    ui::prepare_application(app);
    ui::set_bindings(game_bindings());
    return RUN_ALL_TESTS();
}

// SDL keeps the text of its last error per thread and frees it only for threads it made itself;
// the sound-effect thread leaves one behind. Known and harmless: not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }
