// Libraries by LoadLibraryExW, and the heap's freed memory.
#include <malloc.h>

#include "platform.h"
#include "win32.h"

namespace ui {

const char* const kMixerLibraryFile = "mixer.dll";

void* open_library(const std::filesystem::path& file) {
    // By its full path, with its own imports looked up beside it first.
    return LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* library_function(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void give_back_freed_memory_now() {
    _heapmin();                          // the C runtime's heap
    HeapCompact(GetProcessHeap(), 0);   // and the process heap's free blocks
}

}  // namespace ui
