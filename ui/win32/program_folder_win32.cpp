// The program folder from the module's own file name (GetModuleFileNameW: any characters).
#include <vector>

#include "program_folder.h"
#include "win32.h"

namespace ui {

const std::filesystem::path& program_folder() {
    static const std::filesystem::path folder = [] {
        std::vector<wchar_t> name(MAX_PATH);
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
            if (n == 0) return std::filesystem::path();
            if (n < name.size()) return std::filesystem::path(std::wstring(name.data(), n)).parent_path();
            if (name.size() >= 32768) return std::filesystem::path();  // longer than any Windows path
            name.resize(name.size() * 2);
        }
    }();
    return folder;
}

}  // namespace ui
