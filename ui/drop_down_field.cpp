/*
 * Turns an editable combo box into a pick list. One event filter watches both the combo box and
 * its line edit: a left press opens the list, and a printable key selects an item by its
 * beginning. Both events stop here, so neither edits the text.
 */
#include "drop_down_field.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace ui {
namespace {

class DropDownField : public QObject {
public:
    // The combo box must be editable already, or lineEdit() is null; as parent it also deletes the
    // filter.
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
            // Keys such as the arrows or Backspace go on to Qt.
            if (typed.isEmpty() || !typed.at(0).isPrint()) return false;
            const int item = combo_->findText(typed, Qt::MatchStartsWith);
            if (item >= 0) combo_->setCurrentIndex(item);
            // Swallowed even without a match.
            return true;
        }
        return false;
    }

private:
    QComboBox* combo_;
};

}  // namespace

void make_drop_down_field(QComboBox* combo) { new DropDownField(combo); }

}  // namespace ui
