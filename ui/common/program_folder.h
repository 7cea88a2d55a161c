// The program folder: the folder of the running program's real executable (links resolved). The
// lookup is each backend's (/proc/self/exe on Linux, GetModuleFileNameW on Windows); the rules of
// the game's folder text and paths over it are shared (files.cpp).
#pragma once

#include <filesystem>

namespace ui {

// As the file system names it, whatever characters it has; empty when it cannot be told. Found
// once.
const std::filesystem::path& program_folder();

}  // namespace ui
