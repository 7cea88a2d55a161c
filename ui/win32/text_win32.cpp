// UTF-8 and UTF-16, and the game's GBK texts (code page 936) by the rules of gbk.h.
#include <algorithm>
#include <cstdint>

#include "gbk.h"
#include "win32.h"

namespace ui {
namespace {

constexpr UINT kGbk = 936;

// Code page 936 gives GBK's user-defined areas (and the codes GB2312 leaves free) characters of the
// Private Use Area; GBK as the Linux build converts it has none there. They count as no character.
bool private_use(int32_t code) { return code >= 0xE000 && code <= 0xF8FF; }

// One character of UTF-8 at `at`: its code point, or -1 for an invalid sequence (of `length`
// bytes: a whole character as its lead byte announces it, or one byte).
int32_t decode_utf8(std::string_view s, size_t at, size_t& length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80) return lead;
    const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (want == 1 || lead > 0xF4) return -1;
    length = std::min(want, s.size() - at);
    if (length < want) return -1;
    int32_t code = lead & (0xFF >> (want + 1));
    for (size_t i = 1; i < want; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return -1;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[want] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    return code;
}

void append_utf16(std::wstring& out, int32_t code) {
    if (code >= 0x10000) {
        code -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (code >> 10));
        out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
        out += static_cast<wchar_t>(code);
    }
}

void append_utf8(std::string& out, int32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

namespace win32 {

std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const int32_t code = decode_utf8(utf8, at, length);
        append_utf16(out, code < 0 ? 0xFFFD : code);
    }
    return out;
}

std::string narrow(std::wstring_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        int32_t code = utf16[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        append_utf8(out, code);
    }
    return out;
}

}  // namespace win32

std::string gbk_to_utf8(const std::string& gbk) {
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    for (size_t i = 0; i < gbk.size();) {
        const unsigned char lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // A double-byte character (a lead byte 0x81 … 0xFE and the trail byte the code page
        // takes), or the one single byte above ASCII that is a character, 0x80 (the euro sign).
        wchar_t wide[2];
        int n = 0;
        size_t length = 1;
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < gbk.size()) {
            length = 2;
            n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data() + i, 2, wide, 2);
        } else if (lead == 0x80) {
            n = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, gbk.data() + i, 1, wide, 2);
        }
        if (n == 1 && wide[0] != 0xFFFD && !private_use(wide[0])) {
            append_utf8(out, wide[0]);
            i += length;
        } else {
            append_utf8(out, 0xFFFD);  // one per byte that starts no character
            ++i;
        }
    }
    return out;
}

std::string utf8_to_gbk(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t at = 0, length = 0; at < utf8.size(); at += length) {
        const int32_t code = decode_utf8(utf8, at, length);
        if (code >= 0 && code < 0x80) {
            out += static_cast<char>(code);
            continue;
        }
        std::wstring wide;
        if (code >= 0 && !private_use(code)) append_utf16(wide, code);
        char bytes[4];
        BOOL defaulted = FALSE;
        const int n = wide.empty() ? 0
                                   : WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(),
                                                         int(wide.size()), bytes, sizeof bytes, nullptr, &defaulted);
        if (n > 0 && !defaulted) {
            out.append(bytes, size_t(n));
        } else {
            out += '?';  // one per character that GBK lacks
        }
    }
    return out;
}

}  // namespace ui
