// What the in-process benchmarks share: an application that reports every event it delivers, a
// monotonic clock, the figures of a sample and their printing as Markdown table rows.
#pragma once

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Calls `before` and `after` around the delivery of every event; `depth()` is 0 in `after` when
// the event was delivered from the event loop itself (not from inside another event).
class ProbeApplication : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(QObject*, QEvent*)> before;
    std::function<void(QObject*, QEvent*)> after;
    int depth() const { return depth_; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (before) before(receiver, event);
        ++depth_;
        const bool done = QApplication::notify(receiver, event);
        --depth_;
        if (after) after(receiver, event);
        return done;
    }

private:
    int depth_ = 0;
};

// Median, 99th percentile and largest of a sample (nearest rank).
struct Figures {
    size_t count = 0;
    double median = 0, p99 = 0, max = 0;
};

inline Figures figures_of(std::vector<double> values) {
    Figures f;
    f.count = values.size();
    if (values.empty()) return f;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        size_t i = size_t(p * double(values.size()) + 0.999999);
        return values[std::clamp<size_t>(i, 1, values.size()) - 1];
    };
    f.median = rank(0.5);
    f.p99 = rank(0.99);
    f.max = values.back();
    return f;
}

// | what | samples | median | 99th percentile | largest |, in milliseconds
inline void print_row(const std::string& what, const Figures& f) {
    std::printf("| %s | %zu | %.3f ms | %.3f ms | %.3f ms |\n", what.c_str(), f.count, f.median, f.p99, f.max);
}

inline const char* verdict(bool met) { return met ? "met" : "**not met**"; }

// The platform: the one given, else the X display when there is one, else offscreen.
inline void choose_platform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    }
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER")) qputenv("SDL_AUDIODRIVER", "dummy");
}

}  // namespace bench
