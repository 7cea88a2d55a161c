// The program's fonts, as every backend uses them: the layouts name "宋体" (the Song face) and
// "黑体"; the program's own cut of the Song face (made by tools/font from the installed face, cut to
// the characters of the game's texts) lies in the program folder and comes first for "宋体", the
// installed faces staying the fallback for a character the cut lacks.
#pragma once

namespace ui {

inline constexpr char kSongFamily[] = "宋体";                // UTF-8
inline constexpr char kProgramFontFile[] = "keyrain-song.ttf";  // in the program folder
inline constexpr char kProgramFontFamilyName[] = "Keyrain Song";  // the cut's family name

// The Song face at the layouts' small sizes, up to this many pixels, is drawn with its own bitmap
// strikes (no antialiasing), as on its native desktop: sharper than outlines, and far less of the
// font file is needed.
inline constexpr int kLargestBitmapPx = 16;

}  // namespace ui
