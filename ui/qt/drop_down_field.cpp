#include "drop_down_field.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace ui {
namespace {

// Opens the list itself at a press on the field or the arrow. The list then grabs the pointer, so
// the release of that press reaches the list: left to it, that release would close the list (or
// pick the item under the pointer) at once. A release where the press was is the end of a plain
// click and is swallowed; a release after the pointer has been dragged away is the list's, which
// picks the item it ends on or closes the list. UI thread only.
class DropDownField : public QObject {
public:
    explicit DropDownField(QComboBox* combo) : QObject(combo), combo_(combo) {
        combo->installEventFilter(this);  // keys reach the field through the combo box
        QLineEdit* field = combo->lineEdit();
        field->installEventFilter(this);
        // A list, not a text: no text menu (the line edit's own, with copy and select all), and
        // nothing of the chosen item's text can be selected (by the keys that select text, which
        // the line edit takes before the combo box sees them).
        combo->setContextMenuPolicy(Qt::PreventContextMenu);
        field->setContextMenuPolicy(Qt::PreventContextMenu);
        QObject::connect(field, &QLineEdit::selectionChanged, field, [field] {
            if (field->hasSelectedText()) field->deselect();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
                if (watched == combo_ || watched == combo_->lineEdit()) {
                    auto* press = static_cast<QMouseEvent*>(event);
                    if (press->button() != Qt::LeftButton) return false;
                    open_at(press->globalPosition().toPoint());
                    return true;
                }
                return false;
            case QEvent::MouseButtonRelease:
                if (!opening_press_ || (watched != list() && watched != combo_->view()->viewport())) return false;
                opening_press_ = false;
                return (static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pressed_at_).manhattanLength() <
                       QApplication::startDragDistance();
            case QEvent::Hide:
                if (watched == list()) opening_press_ = false;
                return false;
            case QEvent::KeyPress: {
                if (watched != combo_ && watched != combo_->lineEdit()) return false;
                const QString typed = static_cast<QKeyEvent*>(event)->text();
                if (typed.isEmpty() || !typed.at(0).isPrint()) return false;
                const int item = combo_->findText(typed, Qt::MatchStartsWith);
                if (item >= 0) combo_->setCurrentIndex(item);
                return true;
            }
            default: return false;
        }
    }

private:
    // The list's own window (Qt makes it at the first opening).
    QWidget* list() const { return combo_->view()->window(); }

    void open_at(QPoint pressed_at) {
        combo_->showPopup();
        if (!watching_list_) {
            watching_list_ = true;
            list()->installEventFilter(this);
            combo_->view()->viewport()->installEventFilter(this);
        }
        pressed_at_ = pressed_at;
        opening_press_ = list()->isVisible();
    }

    QComboBox* combo_;
    bool watching_list_ = false;
    bool opening_press_ = false;  // the press that opened the list is not yet released
    QPoint pressed_at_;
};

}  // namespace

void make_drop_down_field(QComboBox* combo) { new DropDownField(combo); }

}  // namespace ui
