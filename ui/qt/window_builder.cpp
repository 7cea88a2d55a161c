/*
 * Builds a window from its layout data: first the top widget, a main window with menus or a modal
 * dialog, then each control in layout order. build_control makes one control and hands its object
 * back by reference; build_window files it under its layout name, then places and stacks it if it
 * is a widget. Clicks and menu choices pass names to run_handler when they happen, while key,
 * sprite and tick handlers are taken from the bindings during the build, so those must be in force
 * beforehand. The finished window is returned hidden.
 */
#include "window_builder.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

#include "animation_box.h"
#include "captions.h"
#include "drop_down_field.h"
#include "fixed_size_window.h"
#include "game_timer.h"
#include "layout.h"
#include "platform_setup.h"
#include "resources.h"
#include "windows.h"

namespace ui {
namespace {

// The layouts' plain geometry, colours and shortcuts as Qt's.
QRect to_qrect(const Rect& r) { return QRect(r.left, r.top, r.width, r.height); }

QColor to_qcolor(const Colour& c) { return QColor(c.r, c.g, c.b); }

// A function key wins over a letter: function_key 5 gives Key_F1 + 4, which is F5, while letter
// 'C' with ctrl gives Key_A + 2 joined with CTRL. The letter must be a capital, as it is counted
// from 'A'. Without a text the sequence is empty and the action gets no shortcut.
QKeySequence to_key_sequence(const Shortcut& shortcut) {
    if (!shortcut.text) return QKeySequence();
    int key = shortcut.function_key > 0 ? Qt::Key_F1 + (shortcut.function_key - 1)
                                        : Qt::Key_A + (shortcut.letter - 'A');
    if (shortcut.modifier == Modifier::ctrl) key |= Qt::CTRL;
    if (shortcut.modifier == Modifier::alt) key |= Qt::ALT;
    return QKeySequence(key);
}

QString resource_path(const char* name) { return QStringLiteral(":/keyrain/") + QString::fromUtf8(name); }

QFont layout_font(const ControlLayout& c) {
    QFont font(QString::fromUtf8(c.font_family));
    font.setPixelSize(c.font_px);
    font.setWeight(QFont::Normal);
    // QFont::family returns the name asked for, so this test holds even when a substitution
    // supplies another font. Sizes up to and including kLargestBitmapPx lose their smoothing.
    if (font.family() == QStringLiteral("宋体") && c.font_px <= kLargestBitmapPx) {
        font.setStyleStrategy(QFont::NoAntialias);
    }
    return font;
}

// Returns the widget for the caller to place, or null for the kinds that have no place in the
// window; `object` is set in both cases. The client owns whatever is made. A new kind of control
// needs its own case, because the code after the switch uses `widget` unchecked.
QWidget* build_control(const ControlLayout& c, QWidget* client, host::Window window, QObject*& object) {
    QWidget* widget = nullptr;
    const QString caption = QString::fromUtf8(c.caption);
    switch (c.kind) {
        case ControlKind::caption_label:
        case ControlKind::value_label: {
            auto* label = new QLabel(client);
            label->setWordWrap(c.word_wrap);
            if (c.line_px > 0) {
                label->setTextFormat(Qt::RichText);
                label->setProperty(kLinePxProperty, c.line_px);
            }
            if (c.kind == ControlKind::value_label) {
                label->setAlignment(Qt::AlignCenter);
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            } else {
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            }
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, to_qcolor(c.colour));
            label->setPalette(palette);
            label->setFocusPolicy(Qt::NoFocus);
            widget = label;
            break;
        }
        case ControlKind::push_button: {
            auto* button = new QPushButton(client);
            // In a dialog Enter presses the focused button, or else the dialog's default button.
            button->setAutoDefault(window != host::Window::main);
            button->setFocusPolicy(Qt::StrongFocus);
            // The lambda keeps this pointer and not a copy of the text, so the layout's strings
            // must outlive the button.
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
            // Looked up once, here: bindings changed later do not reach a box that is already
            // built.
            if (const host::Binding* b = binding(window, c.name, host::Event::key); b && b->on_key) {
                box->set_key_listener(b->on_key);
            }
            if (const host::Binding* b = binding(window, c.name, host::Event::sprite); b && b->on_sprite) {
                auto on_sprite = b->on_sprite;
                // The handler takes four numbers; only the sprite's is known here, the others are
                // passed as zero.
                box->set_sprite_listener([on_sprite](int32_t sprite) { on_sprite(sprite, 0, 0, 0); });
            }
            widget = box;
            break;
        }
        case ControlKind::animation_object: {
            // Only a holder for the decoded picture, so it skips the caption, font and geometry
            // steps by returning early, as the timer does.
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
            // The line edit exists only once the combo box has been made editable.
            combo->lineEdit()->setReadOnly(true);
            make_drop_down_field(combo);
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
    // A size of zero keeps the inherited font; QFont accepts only pixel sizes above zero.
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

}  // namespace

// The main window ignores `owner` and deletes itself when closed. A dialog survives its closing,
// so whoever runs it must delete it.
BuiltWindow build_window(host::Window which, QWidget* owner) {
    const WindowLayout& layout = layout_of(which);
    QWidget* top = nullptr;
    QWidget* client = nullptr;
    if (which == host::Window::main) {
        auto* main = new QMainWindow;
        // Closing destroys the controls too, so the pointers in BuiltWindow::controls may be used
        // only while `top` lives.
        main->setAttribute(Qt::WA_DeleteOnClose);
        for (const MenuLayout& menu_layout : layout.menus) {
            QMenu* menu = main->menuBar()->addMenu(QString::fromUtf8(menu_layout.caption));
            for (const MenuItemLayout& item : menu_layout.items) {
                if (!item.caption) {
                    menu->addSeparator();
                    continue;
                }
                QAction* action = menu->addAction(QString::fromUtf8(item.caption));
                action->setShortcut(to_key_sequence(item.shortcut));
                action->setShortcutContext(Qt::WindowShortcut);
                const char* caption = item.caption;
                QObject::connect(action, &QAction::triggered, main,
                                 [caption] { run_handler(host::Window::main, caption, host::Event::chosen); });
            }
        }
        // The controls sit in a central widget, so their coordinates start below the menu bar; in
        // a dialog they are children of the dialog itself.
        client = new QWidget(main);
        main->setCentralWidget(client);
        top = main;
    } else {
        auto* dialog = new QDialog(owner);
        dialog->setModal(true);
        dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        client = dialog;
        top = dialog;
    }
    top->setWindowTitle(QString::fromUtf8(layout.caption));
    if (layout.icon) top->setWindowIcon(QIcon(resource_path(layout.icon)));
    const QRect frame = to_qrect(layout.frame_geometry);
    top->move(frame.topLeft());
    keep_fixed_size(top, frame);

    BuiltWindow built;
    built.top = top;
    // Qt makes all radio buttons with the same parent widget exclude one another, and here they
    // all share the client. One group for each layout parent keeps the sets apart; buttons without
    // a parent share the group named "".
    std::map<std::string, QButtonGroup*> radio_groups;
    for (const ControlLayout& c : layout.controls) {
        QObject* object = nullptr;
        QWidget* widget = build_control(c, client, which, object);
        built.controls[c.name] = object;
        if (!widget) continue;
        widget->setGeometry(to_qrect(client_geometry(layout, c)));
        widget->raise();
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // A reference into the map, so the group made on the next line is found again by the
            // next button with that parent.
            QButtonGroup*& group = radio_groups[c.parent ? c.parent : ""];
            if (!group) group = new QButtonGroup(client);
            group->addButton(radio);
        }
    }
    if (layout.default_button) {
        if (auto* button = qobject_cast<QPushButton*>(built.controls[layout.default_button])) button->setDefault(true);
    }
    return built;
}


}  // namespace ui
