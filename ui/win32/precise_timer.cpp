#include "precise_timer.h"

#include <mmsystem.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <utility>

namespace ui::win32 {
namespace {

// Not in mingw-w64's headers: a waitable timer of the system's high resolution (Windows 10 1803
// and later; older systems refuse the flag).
constexpr DWORD kCreateWaitableTimerHighResolution = 0x00000002;
// A wake-up is posted when it is due within this much: the message still has to reach the UI
// thread, and the receivers take what is due within their own margin.
constexpr int64_t kPostEarlyUs = 200;

// timeBeginPeriod and timeEndPeriod from winmm.dll, loaded only on a system without the high
// resolution timer (the program does not link winmm: its load brings in the audio drivers).
using TimePeriod = MMRESULT(WINAPI*)(UINT);
TimePeriod time_period(const char* name) {
    static HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return winmm ? reinterpret_cast<TimePeriod>(reinterpret_cast<void*>(GetProcAddress(winmm, name))) : nullptr;
}

class Waker {
public:
    void arm(HWND window, WPARAM id, LPARAM stamp, int64_t due_us) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        start_locked();
        armed_[{window, id}] = Armed{due_us, stamp};
        SetEvent(changed_);
    }

    void cancel(HWND window, WPARAM id) {
        std::lock_guard lock(mutex_);
        armed_.erase({window, id});
        // The thread finds out at its next wake-up that nothing is due then.
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
            armed_.clear();
            if (changed_) SetEvent(changed_);
        }
        if (thread_.joinable()) thread_.join();
        if (timer_) CloseHandle(timer_);
        if (changed_) CloseHandle(changed_);
        if (raised_resolution_) time_period("timeEndPeriod")(1);
        timer_ = changed_ = nullptr;
    }

    bool high_resolution() {
        std::lock_guard lock(mutex_);
        start_locked();
        return high_resolution_;
    }

    ~Waker() { stop(); }

private:
    struct Armed {
        int64_t due_us;
        LPARAM stamp;
    };

    void start_locked() {
        if (thread_.joinable() || stopped_) return;
        timer_ = CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution, TIMER_ALL_ACCESS);
        high_resolution_ = timer_ != nullptr;
        if (!timer_) {
            timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
            // A plain waitable timer keeps the system's timer resolution: raised to 1 ms.
            const TimePeriod begin = time_period("timeBeginPeriod");
            raised_resolution_ = begin && time_period("timeEndPeriod") && begin(1) == TIMERR_NOERROR;
        }
        changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread_ = std::thread([this] { run(); });
    }

    void run() {
        const HANDLE handles[] = {changed_, timer_};
        for (;;) {
            std::optional<int64_t> next;
            {
                std::unique_lock lock(mutex_);
                if (stopped_) return;
                const int64_t now = now_us();
                for (auto it = armed_.begin(); it != armed_.end();) {
                    if (it->second.due_us <= now + kPostEarlyUs) {
                        PostMessageW(it->first.first, kWakeUpMessage, it->first.second, it->second.stamp);
                        it = armed_.erase(it);
                    } else {
                        next = next ? std::min(*next, it->second.due_us) : it->second.due_us;
                        ++it;
                    }
                }
                if (next) {
                    // Relative, in 100 ns units (negative).
                    LARGE_INTEGER relative;
                    relative.QuadPart = -std::max<int64_t>(1, (*next - kPostEarlyUs - now) * 10);
                    SetWaitableTimer(timer_, &relative, 0, nullptr, nullptr, FALSE);
                } else {
                    CancelWaitableTimer(timer_);
                }
            }
            WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        }
    }

    std::mutex mutex_;
    std::map<std::pair<HWND, WPARAM>, Armed> armed_;
    bool stopped_ = false;
    std::thread thread_;
    HANDLE timer_ = nullptr;
    HANDLE changed_ = nullptr;
    bool high_resolution_ = false;
    bool raised_resolution_ = false;
};

Waker& waker() {
    static Waker w;
    return w;
}

}  // namespace

int64_t now_us() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart / frequency * 1'000'000 + count.QuadPart % frequency * 1'000'000 / frequency;
}

void arm_wake_up(HWND window, WPARAM id, LPARAM stamp, int64_t due_us) { waker().arm(window, id, stamp, due_us); }
void cancel_wake_up(HWND window, WPARAM id) { waker().cancel(window, id); }
void stop_wake_ups() { waker().stop(); }
bool wake_ups_high_resolution() { return waker().high_resolution(); }

}  // namespace ui::win32
