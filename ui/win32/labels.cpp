// Labels drawn by the program: a caption label's text left aligned, a value label's centred in a
// sunken frame, both centred vertically as a block of lines, in the layout's font and colour on
// the window's colour. A word-wrapping label breaks its lines where the next character would not
// fit (between any two Chinese characters, at a blank between Latin words); CR LF breaks a line.
// The lines stand the font's height apart. Where the layout gives a line distance (at least the
// font's height), each line takes that much, its text at the bottom of it, the extra above. Where
// the block sits is first_line_offset's rule, the Qt labels' own.
#include <algorithm>
#include <vector>

#include "font_faces.h"
#include "live_windows.h"

namespace ui::win32 {
namespace {

bool is_latin_word_char(wchar_t c) { return c > L' ' && c < 0x3000 && c != 0xFF1A && c != 0xFF0C; }

// The lines of `text` as drawn in `width` pixels with the selected font.
std::vector<std::wstring> lines_of(HDC dc, const std::wstring& text, int width, bool wrap) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(L"\r\n", start);
        const std::wstring paragraph = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!wrap) {
            lines.push_back(paragraph);
        } else {
            size_t at = 0;
            do {
                INT fit = 0;
                SIZE extent;
                const std::wstring rest = paragraph.substr(at);
                GetTextExtentExPointW(dc, rest.c_str(), int(rest.size()), width, &fit, nullptr, &extent);
                size_t take = std::max<size_t>(1, size_t(fit));
                if (take < rest.size() && is_latin_word_char(rest[take]) && is_latin_word_char(rest[take - 1])) {
                    // Not inside a Latin word: back to its start, where there is one on the line.
                    size_t back = take;
                    while (back > 0 && is_latin_word_char(rest[back - 1])) --back;
                    if (back > 0) take = back;
                }
                lines.push_back(rest.substr(0, take));
                at += take;
                while (at < paragraph.size() && paragraph[at] == L' ') ++at;  // a blank at a break goes
            } while (at < paragraph.size());
        }
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    // The empty line after a closing line break takes its place too, as on Linux.
    return lines;
}

// The first line's top below the label's top, for a label `height` pixels high holding `count`
// lines `line_height` apart. Spaced lines (a layout's line distance) all count and a taller block
// starts at the top; otherwise only the lines up to the first reaching the label's bottom count,
// and their block is centred, reaching above the top where taller. Halves round toward zero.
int first_line_offset(int height, int count, int line_height, bool spaced) {
    int block = 0;
    for (int i = 0; i < count; ++i) {
        block += line_height;
        if (!spaced && block >= height) break;
    }
    const int spare = height - block;
    return spaced && spare < 0 ? 0 : spare / 2;
}

}  // namespace

void draw_label(const LiveControl& c, const DRAWITEMSTRUCT& item) {
    const ControlLayout& layout = *c.layout;
    HDC dc = item.hDC;
    RECT area = item.rcItem;
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    const bool value = layout.kind == ControlKind::value_label;
    if (value) {
        DrawEdge(dc, &area, BDR_SUNKENOUTER, BF_RECT);
        InflateRect(&area, -1, -1);
    }
    HFONT font = layout.font_px > 0 ? layout_font(layout.font_family, layout.font_px) : default_font();
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    const bool spaced = layout.line_px > 0;
    const int line_height = spaced ? std::max<int>(layout.line_px, metrics.tmHeight) : metrics.tmHeight;
    const std::vector<std::wstring> lines = lines_of(dc, widen(c.caption), area.right - area.left, layout.word_wrap);
    int y = area.top + first_line_offset(int(area.bottom - area.top), int(lines.size()), line_height, spaced) +
            (line_height - metrics.tmHeight);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, to_colorref(layout.colour));
    // Clipped to the label, as a label's text is.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    for (const std::wstring& line : lines) {
        SIZE extent{};
        GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &extent);
        const int x = value ? area.left + (area.right - area.left - extent.cx) / 2 : area.left;
        TextOutW(dc, x, y, line.c_str(), int(line.size()));
        y += line_height;
    }
    RestoreDC(dc, saved);
    SelectObject(dc, old);
}

}  // namespace ui::win32
