// Properties of controls, read and written by the game.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "animation_box.h"
#include "captions.h"
#include "gbk_qstring.h"
#include "windows.h"

namespace ui {

void set_widget_caption(QWidget* widget, const QString& caption) {
    // Kept apart from the shown text, which may lose its CRs or gain markup; widget_caption reads
    // this property back.
    widget->setProperty("caption", caption);
    QString shown = caption;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // Only rich text sets the distance between lines: the caption, escaped, in a block of it.
        if (const int line_px = label->property(kLinePxProperty).toInt(); line_px > 0) {
            // Escaping comes before the break tags go in, or they would be escaped too and show as
            // text. With line_px 16, two lines become one block of line-height 16px with a break
            // between them. The number is filled in first, so a "%1" within the caption stays as
            // it is.
            shown = QStringLiteral("<div style=\"line-height:%1px; white-space:pre-wrap\">%2</div>")
                        .arg(line_px)
                        .arg(shown.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
        }
        label->setText(shown);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->setText(shown);
}

QString widget_caption(const QWidget* widget) { return widget->property("caption").toString(); }

}  // namespace ui

namespace host {

// A unit without a widget gives a null cast, hence an empty text.
Text caption(Unit unit) {
    auto* widget = qobject_cast<QWidget*>(ui::control(unit));
    return widget ? ui::to_gbk(ui::widget_caption(widget)) : Text();
}

void set_caption(Unit unit, const Text& text) {
    if (auto* widget = qobject_cast<QWidget*>(ui::control(unit))) ui::set_widget_caption(widget, ui::from_gbk(text));
}

// Also true for a widget within a disabled parent, as isEnabled takes in its ancestors; a unit
// that is no widget counts as enabled.
bool disabled(Unit unit) {
    auto* widget = qobject_cast<QWidget*>(ui::control(unit));
    return widget && !widget->isEnabled();
}

void set_disabled(Unit unit, bool value) {
    if (auto* widget = qobject_cast<QWidget*>(ui::control(unit))) widget->setEnabled(!value);
}

// 0 means either a stopped timer or no timer at all.
int32_t interval(Unit unit) {
    ui::GameTimer* t = ui::timer(unit);
    return t ? t->interval() : 0;
}

void set_interval(Unit unit, int32_t milliseconds) {
    if (ui::GameTimer* t = ui::timer(unit)) t->set_interval(milliseconds);
}

// An editable combo box gives the text in its field, which need not be one of its items; other
// controls give an empty text.
Text content_text(Unit unit) {
    QObject* object = ui::control(unit);
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return ui::to_gbk(edit->text());
    if (auto* combo = qobject_cast<QComboBox*>(object)) return ui::to_gbk(combo->currentText());
    return {};
}

// Only radio buttons are asked: a check box gives 0 even when ticked.
int32_t checked(Unit unit) {
    auto* radio = qobject_cast<QRadioButton*>(ui::control(unit));
    return radio && radio->isChecked() ? 1 : 0;
}

int32_t width(Unit unit) {
    auto* widget = qobject_cast<QWidget*>(ui::control(unit));
    return widget ? widget->width() : 0;
}

void set_background_picture(Unit unit, const Bytes& picture) {
    if (ui::AnimationBox* box = ui::animation_box(unit)) box->set_background(picture);
}

void set_picture_layout(Unit unit, int32_t mode) {
    if (ui::AnimationBox* box = ui::animation_box(unit)) box->set_layout_mode(mode);
}

}  // namespace host
