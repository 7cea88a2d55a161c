// The program's own font: the Song face cut to the characters of the game's texts (built by
// tools/font into the program folder as keyrain-song.ttf). It needs a small part of the memory of
// the whole installed face, which is opened only for a character the cut lacks.
#pragma once

#include <QString>

#include "fonts.h"

namespace ui {

// The family name of the cut face.
inline const QString kProgramFontFamily = QString::fromUtf8(kProgramFontFamilyName);

// Loads the cut face from the program folder and puts it first among the substitutes of the
// layouts' font "宋体", ahead of the installed faces, which stay as the fallback. Without the file
// (a test binary outside the program folder) the installed faces serve as before. Call it on the
// UI thread once the QApplication exists; it may come before or after the other substitutions.
// Returns whether the cut face was loaded.
bool use_program_font();

}  // namespace ui
