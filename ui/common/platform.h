// The operating system's services that the shared part calls, each backend's own: the loading of
// a library, the memory given back, and a task run once the running handler has returned.
#pragma once

#include <filesystem>

namespace ui {

// ---- libraries (dlopen on Linux, LoadLibraryW on Windows) ---------------------------------------

// The file name of the mixer library in the program folder ("libmixer.so", "mixer.dll").
extern const char* const kMixerLibraryFile;

// Loads the library of that file; nullptr when it cannot be loaded.
void* open_library(const std::filesystem::path& file);
// The address of the library's function of that name; nullptr when it has none.
void* library_function(void* library, const char* name);
void close_library(void* library);

// ---- memory -----------------------------------------------------------------------------------

// Gives the memory freed in the middle of the heaps back to the system now, where the C library
// keeps it otherwise (malloc_trim on Linux; nothing to do where the heap gives it back itself).
void give_back_freed_memory_now();

// ---- the UI thread's event loop ---------------------------------------------------------------

// Runs `task` on the UI thread once the running handler has returned (on the next pass of the
// event loop). UI thread only.
void run_soon(void (*task)());

}  // namespace ui
