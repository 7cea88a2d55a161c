// The settings of the Qt platform that the program makes before its QApplication and when it has
// one: the event dispatcher, the way window contents reach the X server, the C library's memory
// bounds, the font substitutions and Qt's own texts in Chinese.
#pragma once

#include "fonts.h"  // kLargestBitmapPx

class QApplication;

namespace ui {

// The settings that take effect only when made before the QApplication.
void prepare_platform();

// Sets up what every window needs: the font substitutions for the layouts' font names.
void prepare_application(QApplication& app);

// Qt's own texts in Chinese (Debian's qt6-translations-l10n), loaded when the first dialog or
// message box opens (the main window shows none of them). UI thread; once the QApplication exists.
void use_qt_texts_in_chinese();

}  // namespace ui
