// The program folder on Linux: found once from /proc/self/exe. Standard library only: the mixer
// binding's tests build it without Qt.
#include "program_folder.h"

#include <system_error>

namespace ui {

const std::filesystem::path& program_folder() {
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", error);
        return error ? std::filesystem::path() : exe.parent_path();
    }();
    return folder;
}

}  // namespace ui
