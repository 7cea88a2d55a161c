// The program's font on a real X server: the main window's labels, buttons, menu bar and menus
// look in the cut face pixel for pixel as in the installed face it was cut from.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QAbstractButton>
#include <cstdlib>

#include "app_font.h"
#include "handlers.h"
#include "platform_setup.h"
#include "windows.h"
#include "../support/x_server.h"

namespace {


const QString kInstalled = QStringLiteral("AR PL UMing CN");

// The widget drawn in its own font, and again in the installed face at the same size and style.
std::pair<QImage, QImage> both_ways(QWidget* widget) {
    const QFont own = widget->font();
    const QImage cut = widget->grab().toImage();
    QFont installed = own;
    installed.setFamilies({kInstalled});
    widget->setFont(installed);
    EXPECT_EQ(QFontInfo(widget->font()).family(), kInstalled);
    const QImage whole = widget->grab().toImage();
    widget->setFont(own);
    return {cut, whole};
}

// Pixels that differ; -1 for pictures of different sizes.
int64_t differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int64_t n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    }
    return n;
}

TEST(FontLooks, TheMainWindowAndItsMenusLookAsInTheInstalledFace) {
    ASSERT_TRUE(QFontDatabase::hasFamily(kInstalled));
    QWidget* main = ui::open_main_window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    int compared = 0;
    for (QWidget* w : main->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<QLabel*>(w);
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const bool bar = qobject_cast<QMenuBar*>(w) != nullptr;
        if (!bar && !(label && !label->text().isEmpty()) && !(button && !button->text().isEmpty())) continue;
        const QString what = bar ? QStringLiteral("menu bar") : label ? label->text() : button->text();
        EXPECT_EQ(QFontInfo(w->font()).family(), ui::kProgramFontFamily) << what.toStdString();
        const auto [cut, whole] = both_ways(w);
        EXPECT_EQ(differing(cut, whole), 0) << what.toStdString();
        ++compared;
    }
    for (QMenu* menu : main->findChildren<QMenu*>()) {
        menu->popup(main->mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        EXPECT_EQ(QFontInfo(menu->font()).family(), ui::kProgramFontFamily) << menu->title().toStdString();
        const auto [cut, whole] = both_ways(menu);
        EXPECT_EQ(differing(cut, whole), 0) << menu->title().toStdString();
        menu->hide();
        ++compared;
    }
    EXPECT_GE(compared, 12);  // the labels, the pause button, the menu bar and its three menus
    delete main;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    test::XServer server;
    if (!server.start_for_this_process()) return 1;
    int result;
    {
        QApplication app(argc, argv);
        ui::prepare_application(app);
        ui::set_bindings(game_bindings());
        result = RUN_ALL_TESTS();
    }
    return result;
}
