// The threads and synchronisation objects of the voices: a counting semaphore, a manual-reset
// event, a wait for either of the two, a lock, a thread that is created suspended and runs once it
// is resumed, and zero-filled blocks from the process heap. Two implementations with one set of
// names: on Windows the system's own objects (sync_win32.*), elsewhere the C++ standard library
// (sync_std.*).
//
// What both promise:
//  - Semaphore(initial, maximum); Release(1) adds one count and wakes a waiter; it gives false,
//    and changes nothing, when the count would pass the maximum.
//  - ManualResetEvent: Set once, and every wait on it returns from then on.
//  - WaitForEither(semaphore, event) waits with no time-out; when both are signalled the
//    semaphore wins. 0: through the semaphore (one count taken), 1: through the event, anything
//    else: neither (the caller waits again).
//  - CriticalSection: a plain lock (lock/unlock), for std::lock_guard.
//  - Thread(body, argument) makes a thread that runs body(argument) only after Resume, and
//    throws std::system_error when none can be made. Destroyed before Resume, its body never runs.
//  - AllocZeroed(bytes) gives a zero-filled block or null; FreeZeroed gives it back.
// How a thread ends and who waits for it differs; see the two headers.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include "sync_win32.h"
#else
#include "sync_std.h"
#endif
