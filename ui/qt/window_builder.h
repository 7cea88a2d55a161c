// Windows built from their layout data (layout.h): the main window with its menus, the dialogs,
// and every control with its geometry, caption, font and colours, its events bound to the
// handlers in force (windows.h). Every window is of fixed size.
#pragma once

#include <QObject>
#include <QWidget>
#include <map>
#include <string>

#include "host.h"

namespace ui {

struct BuiltWindow {
    QWidget* top = nullptr;                    // hidden; the caller shows or runs it
    std::map<std::string, QObject*> controls;  // by layout name, owned by `top`
};

// Builds the window `which`; a dialog is a modal child of `owner`. UI thread only.
BuiltWindow build_window(host::Window which, QWidget* owner);

}  // namespace ui
