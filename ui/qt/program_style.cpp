#include "program_style.h"

#include <QApplication>
#include <QIcon>
#include <QProxyStyle>

namespace ui {
namespace {

class ProgramStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) return {};
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

}  // namespace

void use_program_style(QApplication&) {
    QApplication::setStyle(new ProgramStyle);  // the application owns it
}

}  // namespace ui
