// The game's texts are GBK byte strings; the windows show UTF-8 (converted on to each backend's
// own strings). Every text crosses here, at the platform's boundary: captions set and read, the
// edit box's and the level list's contents, the message box, the program folder and file paths.
// The conversion itself is each backend's (iconv on Linux, code page 936 on Windows), by these
// rules:
// - gbk_to_utf8: a byte sequence that is no GBK character becomes U+FFFD (one per byte);
// - utf8_to_gbk: a character that GBK lacks becomes '?' (one per character).
#pragma once

#include <string>

namespace ui {

std::string gbk_to_utf8(const std::string& gbk);
std::string utf8_to_gbk(const std::string& utf8);

}  // namespace ui
