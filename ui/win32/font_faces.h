// The fonts of the windows. The layouts ask for "宋体" (the Song face) at 14 and 16 px: the
// system's own where it has one (every Chinese Windows), otherwise the program's own cut of the
// face, keyrain-song.ttf in the program folder, loaded for this process alone
// (AddFontResourceExW with FR_PRIVATE). Either is drawn without antialiasing at the sizes of its
// bitmap strikes (up to kLargestBitmapPx), so that the strikes show. Other faces ("黑体") come
// from the system, or where it lacks them the sans serif face its font mapper picks.
// UI thread only; the fonts live until the program ends.
#pragma once

#include <string>

#include "win32.h"

namespace ui::win32 {

// Loads the program's cut where the system lacks the Song face; call once at start-up.
void prepare_fonts();

// The face drawn for "宋体" (the system's, or "Keyrain Song"), once prepare_fonts has run.
const std::wstring& song_face();

// A font of the layouts: `family` (UTF-8) at a character height of `px` pixels, normal weight.
HFONT layout_font(const char* family, int px);

// The font of the push buttons and the menus, where the layouts name none: the Song face at the
// size of Windows' Chinese dialog font (9 points, 12 px).
HFONT default_font();

}  // namespace ui::win32
