// Building windows from their layouts, the registry of live windows, and running the program.
#include "windows.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTranslator>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

#include "animation_box.h"
#include "app_font.h"
#include "captions.h"
#include "gbk.h"
#include "layout.h"
#include "mixer_binding.h"
#include "quit_signals.h"
#include "resources.h"
#include "sound_effect.h"

namespace ui {

// ---- timers -----------------------------------------------------------------------------------

GameTimer::GameTimer(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

namespace {
bool any_game_timer_runs();
void give_back_freed_memory_soon();
}  // namespace

void GameTimer::set_interval(int32_t milliseconds) {
    if (milliseconds > 0) {
        // A game timer that starts is a practice under way: a balloon may pop in its first second,
        // so the sound path comes up now, on the effects' own thread.
        prepare_sound_effects();
        timer_.start(milliseconds);
    } else if (timer_.isActive()) {
        timer_.stop();
        // A practice that ends, pauses or is held: no balloon can pop until a timer starts again.
        if (!any_game_timer_runs()) release_sound_effects();
        give_back_freed_memory_soon();
    }
}

// ---- memory ------------------------------------------------------------------------------------

namespace {

bool g_give_back_queued = false;

void give_back_freed_memory() {
    g_give_back_queued = false;
    // The C library keeps memory freed in the middle of its heaps (and in the heaps of threads
    // that have ended) for later use; what a practice or a dialog freed goes back to the system.
    malloc_trim(0);
}

// Gives the memory freed meanwhile back to the system once the running handler has returned (a
// practice stopped, a dialog or the results box closed). UI thread only.
void give_back_freed_memory_soon() {
    if (g_give_back_queued) return;
    g_give_back_queued = true;
    QTimer::singleShot(0, qApp, give_back_freed_memory);  // after the handler that freed it
}

}  // namespace

void GameTimer::tick() {
    if (handler_) handler_();
}

// ---- the registry -----------------------------------------------------------------------------

namespace {

struct LiveWindow {
    QPointer<QWidget> widget;
    std::map<std::string, QObject*> controls;
};

std::map<host::Window, LiveWindow>& live_windows() {
    static std::map<host::Window, LiveWindow> windows;
    return windows;
}

std::vector<host::Binding>& bindings() {
    static std::vector<host::Binding> table;
    return table;
}

const host::Binding* binding(host::Window window, const char* control, host::Event event) {
    for (const host::Binding& b : bindings()) {
        if (b.window == window && b.event == event && std::string_view(b.control) == control) return &b;
    }
    return nullptr;
}

void run_handler(host::Window window, const char* control, host::Event event) {
    if (const host::Binding* b = binding(window, control, event); b && b->on) b->on();
}

bool any_game_timer_runs() {
    auto it = live_windows().find(host::Window::main);
    if (it == live_windows().end() || !it->second.widget) return false;
    for (const auto& [name, object] : it->second.controls) {
        if (auto* t = dynamic_cast<GameTimer*>(object); t && t->qt_timer().isActive()) return true;
    }
    return false;
}

const WindowLayout& layout_of(host::Window which) {
    switch (which) {
        case host::Window::main: return main_window_layout();
        case host::Window::options: return options_dialog_layout();
        case host::Window::music: return music_dialog_layout();
        case host::Window::about: return about_box_layout();
    }
    return main_window_layout();
}

// The Song face at the small sizes of the layouts shows its own bitmap strikes, as it does on its
// native desktop; they are sharper there than outlines and need far less of the font file.
constexpr int kLargestBitmapPx = 16;

QFont layout_font(const ControlLayout& c) {
    QFont font(QString::fromUtf8(c.font_family));
    font.setPixelSize(c.font_px);
    font.setWeight(QFont::Normal);
    if (font.family() == QStringLiteral("宋体") && c.font_px <= kLargestBitmapPx) {
        font.setStyleStrategy(QFont::NoAntialias);
    }
    return font;
}

// The layouts are fixed, so every window is of fixed size: no maximise button and no resize handle
// under a window manager. Its client size is fixed so that its whole frame has the layout's size,
// once more whenever the window system tells other frame margins (they come with a move).
class FrameKeeper : public QObject {
public:
    FrameKeeper(QWidget* window, QRect frame) : QObject(window), window_(window), frame_(frame) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Move) fit();
        return false;
    }

private:
    void fit() {
        const QSize margins = window_->frameGeometry().size() - window_->geometry().size();
        const QSize client = frame_.size() - margins;
        if (client != window_->minimumSize() || client != window_->maximumSize()) window_->setFixedSize(client);
    }
    QWidget* window_;
    QRect frame_;
};

// Makes a combo box's read-only field act as a drop-down list's: a press opens the items, as a
// press on the arrow does, and a typed character chooses the first item it begins.
class DropDownField : public QObject {
public:
    explicit DropDownField(QComboBox* combo) : QObject(combo), combo_(combo) {
        combo->installEventFilter(this);  // keys reach the field through the combo box
        combo->lineEdit()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            combo_->showPopup();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const QString typed = static_cast<QKeyEvent*>(event)->text();
            if (typed.isEmpty() || !typed.at(0).isPrint()) return false;
            const int item = combo_->findText(typed, Qt::MatchStartsWith);
            if (item >= 0) combo_->setCurrentIndex(item);
            return true;
        }
        return false;
    }

private:
    QComboBox* combo_;
};

QWidget* build_control(const ControlLayout& c, QWidget* client, host::Window window, QObject*& object) {
    QWidget* widget = nullptr;
    const QString caption = QString::fromUtf8(c.caption);
    switch (c.kind) {
        case ControlKind::caption_label:
        case ControlKind::value_label: {
            auto* label = new QLabel(client);
            label->setWordWrap(c.word_wrap);
            if (c.kind == ControlKind::value_label) {
                label->setAlignment(Qt::AlignCenter);
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            } else {
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            }
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, c.colour);
            label->setPalette(palette);
            label->setFocusPolicy(Qt::NoFocus);
            widget = label;
            break;
        }
        case ControlKind::push_button: {
            auto* button = new QPushButton(client);
            button->setAutoDefault(false);
            button->setFocusPolicy(Qt::StrongFocus);
            const char* name = c.name;
            QObject::connect(button, &QPushButton::clicked, button,
                             [window, name] { run_handler(window, name, host::Event::clicked); });
            widget = button;
            break;
        }
        case ControlKind::group_box: {
            auto* box = new QGroupBox(client);
            box->setFocusPolicy(Qt::NoFocus);
            widget = box;
            break;
        }
        case ControlKind::animation_box: {
            auto* box = new AnimationBox(client);
            if (const host::Binding* b = binding(window, c.name, host::Event::key); b && b->on_key) {
                box->set_key_listener(b->on_key);
            }
            if (const host::Binding* b = binding(window, c.name, host::Event::sprite); b && b->on_sprite) {
                auto on_sprite = b->on_sprite;
                box->set_sprite_listener([on_sprite](int32_t sprite) { on_sprite(sprite, 0, 0, 0); });
            }
            widget = box;
            break;
        }
        case ControlKind::animation_object: {
            auto* holder = new SpriteTemplate(client);
            holder->picture = AnimationBox::decode(resource_bytes(c.picture));
            object = holder;
            return nullptr;
        }
        case ControlKind::timer: {
            auto* t = new GameTimer(client);
            if (const host::Binding* b = binding(window, c.name, host::Event::tick)) t->set_handler(b->on);
            object = t;
            return nullptr;
        }
        case ControlKind::combo_box: {
            auto* combo = new QComboBox(client);
            for (const char* item : c.items) combo->addItem(QString::fromUtf8(item));
            combo->setCurrentIndex(0);
            // A drop-down list: its chosen item in a white field that cannot be typed into, with the
            // arrow button beside it. (Styles draw a non-editable combo box as a grey button.)
            combo->setEditable(true);
            combo->lineEdit()->setReadOnly(true);
            new DropDownField(combo);
            widget = combo;
            break;
        }
        case ControlKind::edit_box: {
            auto* edit = new QLineEdit(client);
            edit->setText(caption);
            widget = edit;
            break;
        }
        case ControlKind::radio_box: {
            widget = new QRadioButton(client);
            break;
        }
    }
    if (c.kind == ControlKind::caption_label || c.kind == ControlKind::value_label ||
        c.kind == ControlKind::push_button || c.kind == ControlKind::radio_box) {
        set_widget_caption(widget, caption);
    }
    if (c.font_px > 0) widget->setFont(layout_font(c));
    if (c.kind == ControlKind::edit_box || c.kind == ControlKind::combo_box) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        widget->setPalette(palette);
    }
    widget->setEnabled(!c.disabled);
    object = widget;
    return widget;
}

QWidget* build_window(host::Window which) {
    const WindowLayout& layout = layout_of(which);
    QWidget* top = nullptr;
    QWidget* client = nullptr;
    if (which == host::Window::main) {
        auto* main = new QMainWindow;
        main->setAttribute(Qt::WA_DeleteOnClose);
        for (const MenuLayout& menu_layout : layout.menus) {
            QMenu* menu = main->menuBar()->addMenu(QString::fromUtf8(menu_layout.caption));
            for (const MenuItemLayout& item : menu_layout.items) {
                if (!item.caption) {
                    menu->addSeparator();
                    continue;
                }
                QAction* action = menu->addAction(QString::fromUtf8(item.caption));
                action->setShortcut(QKeySequence(QString::fromLatin1(item.shortcut)));
                action->setShortcutContext(Qt::WindowShortcut);
                const char* caption = item.caption;
                QObject::connect(action, &QAction::triggered, main,
                                 [caption] { run_handler(host::Window::main, caption, host::Event::chosen); });
            }
        }
        client = new QWidget(main);
        main->setCentralWidget(client);
        top = main;
    } else {
        auto* dialog = new QDialog(window(host::Window::main));
        dialog->setModal(true);
        dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        client = dialog;
        top = dialog;
    }
    top->setWindowTitle(QString::fromUtf8(layout.caption));
    if (layout.icon) top->setWindowIcon(QIcon(QString::fromUtf8(layout.icon)));
    top->move(layout.frame_geometry.topLeft());
    top->setFixedSize(layout.frame_geometry.size());
    new FrameKeeper(top, layout.frame_geometry);

    LiveWindow& live = live_windows()[which];
    live.widget = top;
    live.controls.clear();
    std::map<std::string, QButtonGroup*> radio_groups;
    for (const ControlLayout& c : layout.controls) {
        QObject* object = nullptr;
        QWidget* widget = build_control(c, client, which, object);
        live.controls[c.name] = object;
        if (!widget) continue;
        QPoint origin;
        if (c.parent) {
            if (auto* group = qobject_cast<QWidget*>(live.controls[c.parent])) origin = group->pos();
        }
        widget->setGeometry(c.geometry.translated(origin));
        widget->raise();
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            QButtonGroup*& group = radio_groups[c.parent ? c.parent : ""];
            if (!group) group = new QButtonGroup(client);
            group->addButton(radio);
        }
    }
    return top;
}

}  // namespace

void set_bindings(std::span<const host::Binding> table) { bindings().assign(table.begin(), table.end()); }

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

QWidget* start_program(QApplication& app, std::span<const host::Binding> table) {
    // The threads that come later (the sound effects' worker, the wave output's and SDL's audio
    // threads, the mixer's voices, Qt's pooled threads) share the C library's existing heaps
    // rather than each getting a heap of its own, whose freed memory would stay with it. They
    // allocate little in their steady work (the audio callback only when the device asks for a
    // larger buffer than it said), so they seldom meet on a heap's lock.
    mallopt(M_ARENA_MAX, 1);
    prepare_application(app);
    close_main_window_on_quit_signals(app);
    set_bindings(table);
    // Nothing of sound is loaded here: the effects' thread brings the wave output up when a
    // practice starts, and the mixer is bound when the first tune is asked for.
    return open_main_window();
}

QWidget* open_main_window() {
    QWidget* main = build_window(host::Window::main);
    main->show();
    run_handler(host::Window::main, "", host::Event::created);
    return main;
}

QWidget* window(host::Window which) {
    auto it = live_windows().find(which);
    return it == live_windows().end() ? nullptr : it->second.widget.data();
}

QObject* control(host::Unit unit) {
    auto it = live_windows().find(unit.window);
    if (it == live_windows().end() || !it->second.widget) return nullptr;
    auto c = it->second.controls.find(unit.name);
    return c == it->second.controls.end() ? nullptr : c->second;
}

AnimationBox* animation_box(host::Unit unit) { return dynamic_cast<AnimationBox*>(control(unit)); }

GameTimer* timer(host::Unit unit) { return dynamic_cast<GameTimer*>(control(unit)); }

}  // namespace ui

// ---- host operations on windows ---------------------------------------------------------------

namespace host {

int run_program(int argc, char** argv, Handler exit_routine, std::span<const Binding> table) {
    int result = 0;
    {
        ui::prepare_platform();
        QApplication app(argc, argv);
        ui::start_program(app, table);
        result = app.exec();
        if (exit_routine) exit_routine();
    }
    ui::mixer_binding::unbind();
    return result;
}

void load_window(Window dialog) {
    if (dialog == Window::main || ui::window(dialog)) return;
    // The dialog is a child of the main window: when the main window goes while the dialog is
    // open (the program is asked to end), the dialog goes with it, and exec() only returns.
    QPointer<QDialog> box = static_cast<QDialog*>(ui::build_window(dialog));
    ui::run_handler(dialog, "", Event::created);
    if (box) box->exec();
    ui::live_windows().erase(dialog);
    delete box.data();
    ui::give_back_freed_memory_soon();
}

void close_window(Window dialog) {
    if (auto* box = qobject_cast<QDialog*>(ui::window(dialog))) box->done(QDialog::Accepted);
}

void set_focus(Unit unit) {
    if (auto* widget = qobject_cast<QWidget*>(ui::control(unit))) widget->setFocus(Qt::OtherFocusReason);
}

void message_box(const Text& text, int32_t flags, const Text& caption) {
    const QMessageBox::Icon icon = (flags & 0x40) ? QMessageBox::Information : QMessageBox::NoIcon;
    // Guarded as a dialog is: it goes with the main window when that goes while it is open.
    QPointer<QMessageBox> box =
        new QMessageBox(icon, ui::from_gbk(caption), ui::from_gbk(text), QMessageBox::Ok, ui::window(Window::main));
    box->exec();
    delete box.data();
    ui::give_back_freed_memory_soon();  // the results box of a practice that has ended
}

}  // namespace host
