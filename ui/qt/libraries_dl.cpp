// Libraries on Linux: dlopen.
#include <dlfcn.h>

#include "platform.h"

namespace ui {

const char* const kMixerLibraryFile = "libmixer.so";

// RTLD_NOW binds every function at loading, so an unresolved one gives null here rather than
// failing at a later call.
void* open_library(const std::filesystem::path& file) { return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* library_function(void* library, const char* name) { return dlsym(library, name); }

void close_library(void* library) { dlclose(library); }

}  // namespace ui
