#include <algorithm>
#include <cstdlib>

#include "sync.h"

namespace mixer::sys {

namespace {
std::mutex g_lock;  // guards the state and the waiter lists of every semaphore and event
}

struct Waiter {
    std::condition_variable wake;
};

void Waitable::WakeWaitersLocked() {
    for (Waiter* w : waiters_) w->wake.notify_one();
}

bool Semaphore::Release(int count) {
    std::lock_guard lock(g_lock);
    if (count <= 0 || count > maximum_ - count_) return false;
    count_ += count;
    WakeWaitersLocked();
    return true;
}

bool Semaphore::TryTakeLocked() {
    if (count_ <= 0) return false;
    --count_;
    return true;
}

void ManualResetEvent::Set() {
    std::lock_guard lock(g_lock);
    set_ = true;
    WakeWaitersLocked();
}

int WaitForEither(Waitable& first, Waitable& second) {
    std::unique_lock lock(g_lock);
    if (first.TryTakeLocked()) return 0;
    if (second.TryTakeLocked()) return 1;
    Waiter me;
    first.waiters_.push_back(&me);
    second.waiters_.push_back(&me);
    int outcome;
    for (;;) {
        me.wake.wait(lock);
        if (first.TryTakeLocked()) {
            outcome = 0;
            break;
        }
        if (second.TryTakeLocked()) {
            outcome = 1;
            break;
        }
    }
    std::erase(first.waiters_, &me);
    std::erase(second.waiters_, &me);
    return outcome;
}

Thread::Thread(Body body, void* argument) {
    thread_ = std::thread([this, body, argument] {
        {
            std::unique_lock lock(gate_lock_);
            gate_.wait(lock, [this] { return resumed_; });
            if (cancelled_) return;
        }
        body(argument);
    });
}

Thread::~Thread() {
    {
        std::lock_guard lock(gate_lock_);
        if (!resumed_) cancelled_ = resumed_ = true;
        gate_.notify_one();
    }
    Join();
}

void Thread::Resume() {
    // Notified under the lock: once it is released the thread may run, end and be joined and
    // destroyed by another thread, so nothing of this object is touched after it.
    std::lock_guard lock(gate_lock_);
    resumed_ = true;
    gate_.notify_one();
}

void Thread::Join() {
    if (thread_.joinable()) thread_.join();
}

void* AllocZeroed(std::size_t bytes) { return std::calloc(1, bytes); }

void FreeZeroed(void* block) { std::free(block); }

}  // namespace mixer::sys
