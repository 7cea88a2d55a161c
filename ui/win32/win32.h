// The Windows headers as the backend uses them (the W functions, no min/max macros), and the
// conversions between the UTF-8 of the layouts and Windows' UTF-16.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "geometry.h"

namespace ui::win32 {

std::wstring widen(std::string_view utf8);   // invalid UTF-8 becomes U+FFFD
std::string narrow(std::wstring_view utf16);  // lone surrogates become U+FFFD

inline COLORREF to_colorref(const Colour& c) { return RGB(c.r, c.g, c.b); }

// Window messages of the backend's own.
enum : UINT {
    kWakeUpMessage = WM_APP + 1,  // a precise wake-up is due (precise_timer.h)
    kRunSoonMessage,              // run the queued tasks (event_loop.cpp)
};

}  // namespace ui::win32
