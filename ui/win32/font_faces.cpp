#include "font_faces.h"

#include <map>
#include <utility>

#include "fonts.h"
#include "layout.h"
#include "program_folder.h"

namespace ui::win32 {
namespace {

constexpr int kDefaultPx = 12;
const std::wstring kSong = widen(kSongFamily);
const wchar_t kSongEnglish[] = L"SimSun";
const std::wstring kProgramFace = widen(kProgramFontFamilyName);

std::wstring g_song_face = kSong;

int CALLBACK found_face(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;  // one is enough
}

bool system_has_face(const wchar_t* face) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &query, found_face, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

}  // namespace

void prepare_fonts() {
    if (system_has_face(kSong.c_str()) || system_has_face(kSongEnglish)) {
        g_song_face = kSong;
        return;
    }
    const std::filesystem::path cut = program_folder() / kProgramFontFile;
    if (!program_folder().empty() && AddFontResourceExW(cut.c_str(), FR_PRIVATE, nullptr) > 0) {
        g_song_face = kProgramFace;
    }
    // Without either, the system's font mapper picks a face for "宋体" as best it can.
}

const std::wstring& song_face() { return g_song_face; }

HFONT layout_font(const char* family, int px) {
    static std::map<std::pair<std::string, int>, HFONT> made;  // by the family asked for
    auto [it, inserted] = made.try_emplace({family ? family : kSongFamily, px});
    if (inserted) {
        std::wstring face = widen(it->first.first);
        const bool song = face == kSong;
        if (song) face = g_song_face;
        LOGFONTW font{};
        font.lfHeight = -px;  // the character height (the em), as the layouts give it
        font.lfWeight = FW_NORMAL;
        font.lfCharSet = song ? GB2312_CHARSET : DEFAULT_CHARSET;
        font.lfOutPrecision = OUT_DEFAULT_PRECIS;
        font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
        // The Song face's bitmap strikes are drawn only without antialiasing; larger sizes and
        // other faces are drawn smooth.
        font.lfQuality = face == g_song_face && px <= kLargestBitmapPx ? NONANTIALIASED_QUALITY : CLEARTYPE_QUALITY;
        // Another face ("黑体") that the system lacks is left to its font mapper: a sans serif face
        // (the about box's title is Latin).
        font.lfPitchAndFamily = song ? DEFAULT_PITCH | FF_DONTCARE : VARIABLE_PITCH | FF_SWISS;
        lstrcpynW(font.lfFaceName, face.c_str(), LF_FACESIZE);
        it->second = CreateFontIndirectW(&font);
    }
    return it->second;
}

HFONT default_font() { return layout_font(kSongFamily, kDefaultPx); }

}  // namespace ui::win32
