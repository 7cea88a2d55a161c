// The synchronisation layer over the C++ standard library (see sync.h for what it promises).
// A thread here is joined: Join, or the destructor, waits for it to be gone.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mixer::sys {

struct Waiter;

// Something a thread can wait for. The semaphores and events share one internal lock, which each
// of their operations holds only for a moment and never while a thread sleeps (a Thread has a
// lock of its own).
class Waitable {
public:
    Waitable() = default;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable() = default;

protected:
    friend int WaitForEither(Waitable& first, Waitable& second);
    virtual bool TryTakeLocked() = 0;  // signalled? then take it (a semaphore's count)
    void WakeWaitersLocked();

private:
    std::vector<Waiter*> waiters_;
};

class Semaphore final : public Waitable {
public:
    Semaphore(int initial, int maximum) : count_(initial), maximum_(maximum) {}
    bool Release(int count = 1);

private:
    bool TryTakeLocked() override;
    int count_;
    const int maximum_;
};

class ManualResetEvent final : public Waitable {
public:
    void Set();

private:
    bool TryTakeLocked() override { return set_; }
    bool set_ = false;
};

int WaitForEither(Waitable& first, Waitable& second);

using CriticalSection = std::mutex;

class Thread {
public:
    using Body = int (*)(void*);
    Thread(Body body, void* argument);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();  // joins

    void Resume();
    void Join();

private:
    std::mutex gate_lock_;
    std::condition_variable gate_;
    bool resumed_ = false;
    bool cancelled_ = false;  // destroyed before it was resumed: the body never runs
    std::thread thread_;
};

void* AllocZeroed(std::size_t bytes);
void FreeZeroed(void* block);

}  // namespace mixer::sys
