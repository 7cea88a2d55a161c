// The program folder: the folder of the running program's real executable (links resolved).
#pragma once

#include <filesystem>

namespace ui {

// As the file system names it, whatever characters it has; empty when it cannot be told.
const std::filesystem::path& program_folder();

}  // namespace ui
