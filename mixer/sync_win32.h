// The synchronisation layer on the Windows objects themselves (see sync.h for what it promises):
// CreateSemaphore, CreateEvent (manual reset), WaitForMultipleObjects on two, CRITICAL_SECTION,
// CreateThread suspended and ResumeThread, HeapAlloc with HEAP_ZERO_MEMORY.
//
// A thread here is never waited for once it runs. It holds a reference to the DLL that holds
// this code (the voices' engine, mixer_engine.dll) from before it is made until its very end,
// and leaves through FreeLibraryAndExitThread, which drops that reference without returning into
// the DLL. So the engine is never unmapped under a running thread, and it leaves after its last
// thread. Waiting for a thread instead would hang: an unload notice runs under the loader lock,
// and a thread cannot end while another holds it.
#pragma once

#include <windows.h>

namespace mixer::sys {

class Semaphore {
public:
    Semaphore(int initial, int maximum);  // throws std::system_error when it cannot be made
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore();
    bool Release(int count = 1);

private:
    friend int WaitForEither(Semaphore& first, class ManualResetEvent& second);
    HANDLE handle_;
};

class ManualResetEvent {
public:
    ManualResetEvent();  // clear; throws std::system_error when it cannot be made
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;
    ~ManualResetEvent();
    void Set();

private:
    friend int WaitForEither(Semaphore& first, ManualResetEvent& second);
    HANDLE handle_;
};

int WaitForEither(Semaphore& first, ManualResetEvent& second);

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class Thread {
public:
    using Body = int (*)(void*);
    // Takes the engine reference that the thread drops at its end.
    Thread(Body body, void* argument);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Closes the handle; may run on the thread itself. A thread never resumed is let go without
    // running its body, and waited for (that is on the thread that made it, never at an unload).
    ~Thread();

    void Resume();

private:
    static DWORD WINAPI Start(void* self);
    Body body_;
    void* argument_;
    HMODULE module_ = nullptr;
    HANDLE handle_ = nullptr;
    bool resumed_ = false;
    volatile LONG cancelled_ = 0;
};

void* AllocZeroed(std::size_t bytes);
void FreeZeroed(void* block);

}  // namespace mixer::sys
