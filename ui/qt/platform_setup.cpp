#include "platform_setup.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <malloc.h>

#include "app_font.h"

namespace ui {

constexpr int kOwnMappingBytes = 128 * 1024;  // the C library's own initial bound

void prepare_platform() {
    // Qt's own event dispatcher rather than GLib's: each wake-up of the field costs less, and
    // nothing in the program runs a GLib main loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // Window contents to the X server over the connection rather than through shared memory: with
    // shared memory Qt waits on the server (a round trip) after every paint, and the field's paints
    // are a few balloons' size.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // Large blocks (a decoded picture) in mappings of their own, which go back to the system when
    // freed. Left to itself, the C library raises this bound after the first such block is freed
    // and keeps the later ones in the heap, where freed memory stays with the process.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

void prepare_application(QApplication& app) {
    // The desktop entry of the game: a Wayland desktop knows the windows by it (their app id) and
    // shows the entry's icon for them, the same mark as the window icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KEYRAIN_APP_ID));
    // Qt's own texts (the message box's buttons, the edit box's context menu) in Chinese, as the
    // rest of the program, whatever the desktop's language.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
    use_program_font();
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               {QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"),
                                QStringLiteral("WenQuanYi Zen Hei")});
    QFont::insertSubstitutions(QStringLiteral("黑体"),
                               {QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UMing CN")});
    // Menus, message boxes and dialogs in the Song face as well, at the platform's size: one CJK
    // font for the whole program rather than a second one found for their Chinese.
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("宋体")});
    if (QFontInfo(font).pixelSize() <= kLargestBitmapPx) font.setStyleStrategy(QFont::NoAntialias);
    QApplication::setFont(font);
}

}  // namespace ui
