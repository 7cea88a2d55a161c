#include <system_error>

#include "sync.h"

namespace mixer::sys {

namespace {
[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(int(GetLastError()), std::system_category(), what);
}
}  // namespace

Semaphore::Semaphore(int initial, int maximum) : handle_(CreateSemaphoreW(nullptr, initial, maximum, nullptr)) {
    if (!handle_) ThrowLastError("CreateSemaphore");
}

Semaphore::~Semaphore() { CloseHandle(handle_); }

bool Semaphore::Release(int count) { return ReleaseSemaphore(handle_, count, nullptr) != FALSE; }

ManualResetEvent::ManualResetEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!handle_) ThrowLastError("CreateEvent");
}

ManualResetEvent::~ManualResetEvent() { CloseHandle(handle_); }

void ManualResetEvent::Set() { SetEvent(handle_); }

int WaitForEither(Semaphore& first, ManualResetEvent& second) {
    // Not all of them: any one, the first in the list when several are signalled.
    const HANDLE both[2] = {first.handle_, second.handle_};
    const DWORD outcome = WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (outcome == WAIT_OBJECT_0) return 0;
    if (outcome == WAIT_OBJECT_0 + 1) return 1;
    return -1;
}

Thread::Thread(Body body, void* argument) : body_(body), argument_(argument) {
    // A reference of the thread's own to the DLL that holds this code, the engine.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Thread::Start),
                            &module_))
        ThrowLastError("GetModuleHandleEx");
    handle_ = CreateThread(nullptr, 0, &Thread::Start, this, CREATE_SUSPENDED, nullptr);
    if (!handle_) {
        const DWORD error = GetLastError();
        FreeLibrary(module_);
        throw std::system_error(int(error), std::system_category(), "CreateThread");
    }
}

Thread::~Thread() {
    if (!resumed_) {
        InterlockedExchange(&cancelled_, 1);
        ResumeThread(handle_);
        WaitForSingleObject(handle_, INFINITE);
    }
    CloseHandle(handle_);
}

void Thread::Resume() {
    // Once resumed the thread may run, end and destroy this object at any time: nothing of it is
    // touched after the call.
    resumed_ = true;
    ResumeThread(handle_);
}

DWORD WINAPI Thread::Start(void* self) {
    auto* thread = static_cast<Thread*>(self);
    const HMODULE module = thread->module_;  // the body may destroy the object
    if (InterlockedCompareExchange(&thread->cancelled_, 0, 0) == 0) thread->body_(thread->argument_);
    FreeLibraryAndExitThread(module, 0);
}

void* AllocZeroed(std::size_t bytes) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes); }

void FreeZeroed(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace mixer::sys
