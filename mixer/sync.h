// The threads and synchronisation objects of the voices, a small layer over the C++ standard
// library: a counting semaphore, a manual-reset event, a wait for either of two of them, a lock,
// and a thread that is created suspended and runs once it is resumed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mixer::sys {

struct Waiter;

// Something a thread can wait for. Every object of this layer shares one internal lock, which is
// held only for a moment by each operation and never while a thread sleeps.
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
    // False, and no change, when the count would pass the maximum.
    bool Release(int count = 1);

private:
    bool TryTakeLocked() override;
    int count_;
    const int maximum_;
};

// Once set it stays set (until Reset), and every wait on it returns.
class ManualResetEvent final : public Waitable {
public:
    void Set();
    void Reset();

private:
    bool TryTakeLocked() override { return set_; }
    bool set_ = false;
};

// Waits, with no time-out, until one of the two is signalled; when both are, the first wins.
// Gives 0 for `first` (having taken one count of a semaphore) or 1 for `second`.
int WaitForEither(Waitable& first, Waitable& second);

using CriticalSection = std::mutex;

// A thread created suspended: it starts at once but runs its body only after Resume. Join waits
// for the thread to be gone; Ended tells, without waiting, that its body has returned.
class Thread {
public:
    using Body = int (*)(void*);
    Thread(Body body, void* argument);  // throws std::system_error when no thread can be made
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();  // joins

    void Resume();
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    void Join();

private:
    std::mutex gate_lock_;
    std::condition_variable gate_;
    bool resumed_ = false;
    bool cancelled_ = false;  // destroyed before it was resumed: the body never runs
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace mixer::sys
