#include "platform_setup.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <malloc.h>
#include <cctype>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_font.h"

namespace ui {

constexpr int kOwnMappingBytes = 128 * 1024;  // the C library's own initial bound

namespace {

// Where no session bus is set, the session bus address set to where the user's bus would be, so
// that nothing in the program starts one. Asked for the session bus, the D-Bus library takes
// DBUS_SESSION_BUS_ADDRESS, else the user's bus ($XDG_RUNTIME_DIR/bus, a socket of this user),
// else it "autolaunches" one: with DISPLAY set it forks and runs dbus-launch, which leaves
// dbus-launch and a dbus-daemon living until the X display ends. It forks on whichever thread
// asked, and the child runs the allocator before its exec, where it may hang on a lock that
// another thread held at the fork. Qt asks on its D-Bus thread at start-up (the platform theme
// looks for a global menu bar, the accessibility bridge for its bus; an input method of D-Bus
// when one is chosen), and SDL asks in its audio init, on the thread that first opens the output
// (SDL_InitSubSystem connects to the session bus whatever the subsystem, for RealtimeKit, which
// its audio thread asks for a high priority when the process may not raise its own, the screen
// saver and input methods; no hint turns that off). Neither needs a bus to play: both go on
// without one when the connection fails, as it does at once on a socket that is not there, and
// SDL then tries no more in the process. The address reaches them only through the
// environment, which is changed safely only here, while the program has one thread; the D-Bus
// library reads it at its first use.
void use_no_session_bus_where_none_is_set() {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return;
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) runtime = "/run/user/" + QByteArray::number(uint(getuid()));
    const QByteArray user_bus = runtime + "/bus";
    struct stat s {};
    if (lstat(user_bus.constData(), &s) == 0 && S_ISSOCK(s.st_mode) && s.st_uid == getuid()) return;  // used
    QByteArray address = "unix:path=";
    for (const char c : user_bus) {  // a D-Bus address escapes all but these
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_/.*", c))
            address += c;
        else
            address += '%' + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
}

}  // namespace

void prepare_platform() {
    use_no_session_bus_where_none_is_set();
    // Qt's own event dispatcher rather than GLib's: each wake-up of the field costs less, and
    // nothing in the program runs a GLib main loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
    // Window contents to the X server over the connection rather than through shared memory: with
    // shared memory Qt waits on the server (a round trip) after every paint, and the field's paints
    // are a few balloons' size.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    // The kernel may end a wait of the UI thread up to half a millisecond after its timeout, so
    // that its wake-up can go with another timer's interrupt rather than one of its own. The field
    // wakes a millisecond before a step is due (AnimationModel::kEarlyUs), so a step still runs
    // before or about its due time; at level 9, where every balloon keeps its own phase, the
    // wake-ups cost less this way. Threads started from this one later inherit the bound.
    prctl(PR_SET_TIMERSLACK, 500'000UL, 0UL, 0UL, 0UL);
    // Large blocks (a decoded picture) in mappings of their own, which go back to the system when
    // freed. Left to itself, the C library raises this bound after the first such block is freed
    // and keeps the later ones in the heap, where freed memory stays with the process.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    // Every thread (Qt's X event reader that the QApplication starts, the background's decode
    // at start-up, the sound effects' worker, the wave output's and SDL's audio threads, the
    // mixer's voices, Qt's pooled threads) shares the C library's one heap rather than getting a
    // heap of its own, whose freed memory would stay with it. They allocate little in their
    // steady work (the audio callback only when the device asks for a larger buffer than it
    // said), so they seldom meet on the heap's lock.
    mallopt(M_ARENA_MAX, 1);
}

void use_qt_texts_in_chinese() {
    // Qt's own texts (the message box's buttons, the edit box's context menu) in Chinese, as the
    // rest of the program, whatever the desktop's language. The main window shows none of them.
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    auto* translator = new QTranslator(qApp);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
}

void prepare_application(QApplication&) {
    // The desktop entry of the game: a Wayland desktop knows the windows by it (their app id) and
    // shows the entry's icon for them, the same mark as the window icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(KEYRAIN_APP_ID));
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
