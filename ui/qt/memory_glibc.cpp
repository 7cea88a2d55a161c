// Freed memory given back on Linux: the C library keeps memory freed in the middle of its heaps
// (and in the heaps of threads that have ended) for later use until it is trimmed.
#include <malloc.h>

#include "platform.h"

namespace ui {

void give_back_freed_memory_now() { malloc_trim(0); }

}  // namespace ui
