// Waiting for a condition instead of sleeping for a fixed time. Plain C++20 with no Qt and no
// POSIX header: a Windows test host built with mingw-w64 uses it too.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace test {

// Waits until `condition` holds; false when it still does not after `limit` (a safety net for a
// broken build, far beyond what a passing run needs). The condition is asked at once, then after
// pauses that grow from a tenth of a millisecond to `longest_pause`, so that a quick condition is
// seen at once and a slow one is not asked thousands of times.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::microseconds longest_pause = std::chrono::milliseconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::chrono::microseconds pause(100);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longest_pause);
    }
    return true;
}

}  // namespace test
