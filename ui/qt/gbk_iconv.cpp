// GBK conversion on Linux: iconv.
#include "gbk.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace ui {
namespace {

// Length of the invalid sequence to skip: a whole UTF-8 character, or one byte of GBK.
size_t skip_length(bool utf8_source, unsigned char lead) {
    if (!utf8_source) return 1;
    return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Runs iconv over the whole input; an invalid or unconvertible sequence becomes `bad`.
std::string convert(const char* to, const char* from, std::string in, const char* bad) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    const bool utf8_source = std::string_view(from) == "UTF-8";
    std::string out;
    char buffer[256];
    char* src = in.data();
    size_t src_left = in.size();
    while (src_left > 0) {
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buffer, sizeof buffer - dst_left);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            size_t n = std::min(skip_length(utf8_source, static_cast<unsigned char>(*src)), src_left);
            out += bad;
            src += n;
            src_left -= n;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string gbk_to_utf8(const std::string& gbk) { return convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD"); }

std::string utf8_to_gbk(const std::string& utf8) { return convert("GBK", "UTF-8", utf8, "?"); }

}  // namespace ui
