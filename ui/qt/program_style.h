// The program's widget style: the platform's own, less the menu bar's extension icon.
#pragma once

class QApplication;

namespace ui {

// Sets the application's style to the one Qt would choose, drawing the same, except that it gives
// no icon for the menu bar's extension button (shown only when a menu bar is too narrow for its
// menus, which the main window's never is). Qt's own decodes that icon from three PNG files for
// every menu bar it builds. The PNG pictures the style draws the main window with are read up front
// as the PNGs they are (see program_style.cpp). Call it once, on the UI thread, before the first
// window is built.
void use_program_style(QApplication& app);

}  // namespace ui
