// The built-in art from the program's RCDATA resources (keyrain.rc), named by their path under
// resources/art with "_" for "/" and "." ("balloons/a.gif" is balloons_a_gif).
#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "resources.h"
#include "win32.h"

namespace ui {

const std::vector<unsigned char>& resource_bytes(const char* path) {
    // Read once each; UI thread only.
    static std::map<std::string, std::vector<unsigned char>> loaded;
    auto [it, inserted] = loaded.try_emplace(path);
    if (inserted) {
        std::string_view name(path);
        if (name.starts_with(":/keyrain/")) name.remove_prefix(10);
        std::wstring wide = win32::widen(name);
        std::replace(wide.begin(), wide.end(), L'/', L'_');
        std::replace(wide.begin(), wide.end(), L'.', L'_');
        if (HRSRC found = FindResourceW(nullptr, wide.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */)) {
            const DWORD size = SizeofResource(nullptr, found);
            if (HGLOBAL handle = LoadResource(nullptr, found)) {
                const auto* bytes = static_cast<const unsigned char*>(LockResource(handle));
                if (bytes) it->second.assign(bytes, bytes + size);
            }
        }
    }
    return it->second;
}

}  // namespace ui
