// Animation figures of the real main window, on the real timers and the monotonic clock:
//  - the error of every balloon step against its due time (the first a period after the launch,
//    each later one a period after the one before), at level 9 and at level 0, the delay of each
//    balloon's first step after its launch, and the box's wake-ups a second, beside plain QTimers
//    re-armed to wake at start + n × period;
//  - key press to the burst frame painted and flushed to the window, in a field of 45 balloons,
//    beside a bare widget that repaints on a key.
#include <QEventLoop>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "animation_box.h"
#include "controls.h"
#include "handlers.h"
#include "probe.h"
#include "state.h"
#include "platform_setup.h"
#include "windows.h"

namespace {

using namespace main_window;

bench::ProbeApplication* g_app = nullptr;

void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void unhook() {
    g_app->before = nullptr;
    g_app->after = nullptr;
}

// The box's clock: the monotonic clock; the first reading inside each timer event is kept, which
// is the box's "now" of a wake-up and the start of the movement of a newly launched balloon.
struct ClockProbe {
    bool capturing = false;
    int64_t captured_us = -1;
    int64_t read() {
        const int64_t us = bench::now_ns() / 1000;
        if (capturing && captured_us < 0) captured_us = us;
        return us;
    }
};

struct StepRun {
    std::vector<double> errors_ms;
    std::vector<double> first_step_ms;  // launch to the wake-up that took its first step
    int32_t period_ms = 0;
    double mean_balloons = 0;
    size_t most_balloons = 0;
    double wake_ups_per_s = 0;
};

// A practice at `at_level` for `seconds`, untouched: every step's time against its due time.
StepRun measure_steps(int32_t at_level, int seconds) {
    ui::AnimationBox* box = ui::animation_box(动画框1);
    const QObject* spawn_timer = &ui::timer(时钟1)->qt_timer();
    ClockProbe clock;
    box->set_clock([&clock] { return clock.read(); });
    size_t wake_ups = 0;
    std::map<int32_t, int64_t> start_us, steps_before;
    StepRun run;

    g_app->before = [&](QObject*, QEvent* e) {
        if (e->type() != QEvent::Timer || g_app->depth() != 0) return;
        clock.capturing = true;
        clock.captured_us = -1;
        steps_before.clear();
        for (int32_t n : box->sprite_numbers()) steps_before[n] = box->sprite(n)->steps_taken;
    };
    g_app->after = [&](QObject* receiver, QEvent* e) {
        if (e->type() != QEvent::Timer || g_app->depth() != 0 || !clock.capturing) return;
        clock.capturing = false;
        if (clock.captured_us < 0) return;
        // A launch takes the steps of the others due within a frame as well.
        if (receiver == spawn_timer) {
            start_us[letter_serial] = clock.captured_us;
        } else {
            ++wake_ups;
        }
        for (int32_t n : box->sprite_numbers()) {
            const auto view = box->sprite(n);
            const auto start = start_us.find(n);
            const auto before = steps_before.find(n);
            if (!view->moving || start == start_us.end() || before == steps_before.end()) continue;
            const int64_t period_us = int64_t{1000} * view->period_ms;
            const int64_t first_us = start->second + period_us;
            run.period_ms = view->period_ms;
            for (int64_t k = before->second + 1; k <= view->steps_taken; ++k) {
                const int64_t due = first_us + (k - 1) * period_us;
                run.errors_ms.push_back(double(clock.captured_us - due) / 1000.0);
                if (k == 1) run.first_step_ms.push_back(double(clock.captured_us - start->second) / 1000.0);
            }
        }
    };

    size_t samples = 0, total = 0;
    QTimer count;
    QObject::connect(&count, &QTimer::timeout, [&] {
        const size_t n = box->sprite_numbers().size();
        run.most_balloons = std::max(run.most_balloons, n);
        total += n;
        ++samples;
    });
    count.start(1000);

    level = at_level;
    practice_minutes = 2;
    start_practice(texts::middle_row);
    run_for(seconds * 1000);
    toggle_pause();
    unhook();
    run.mean_balloons = samples ? double(total) / double(samples) : 0;
    run.wake_ups_per_s = double(wake_ups) / seconds;
    return run;
}

// Plain precise QTimers, staggered like balloons, each re-armed to wake at start + n × period
// with the wait rounded up to the millisecond, as the box does.
std::vector<double> measure_plain_timers(int period_ms, int count, int seconds) {
    struct Plain {
        QTimer timer;
        int64_t start_ns = 0;
        int64_t n = 1;
    };
    std::vector<double> errors;
    std::vector<std::unique_ptr<Plain>> timers;
    const int64_t base = bench::now_ns();
    const int64_t period_ns = int64_t{period_ms} * 1'000'000;
    auto arm = [period_ns](Plain& p) {
        const int64_t wait = p.start_ns + p.n * period_ns - bench::now_ns();
        p.timer.start(int(std::max<int64_t>(0, (wait + 999'999) / 1'000'000)));
    };
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<Plain>();
        p->start_ns = base + i * period_ns / count;
        p->timer.setSingleShot(true);
        p->timer.setTimerType(Qt::PreciseTimer);
        Plain* raw = p.get();
        QObject::connect(&p->timer, &QTimer::timeout, [raw, &errors, period_ns, arm] {
            const int64_t now = bench::now_ns();
            while (raw->start_ns + raw->n * period_ns <= now) {  // every deadline passed, like a step
                errors.push_back(double(now - (raw->start_ns + raw->n * period_ns)) / 1e6);
                ++raw->n;
            }
            arm(*raw);
        });
        arm(*p);
        timers.push_back(std::move(p));
    }
    run_for(seconds * 1000);
    return errors;
}

struct KeyRun {
    std::vector<double> latency_ms;
    int missed = 0;
};

// Watches for the paint of the awaited picture; the latency ends when the event that painted it
// (and flushed the window) returns to the event loop.
struct PaintWait {
    std::optional<int64_t> t0;
    bool painted = false;
};

// A level-0 practice with 45 balloons in the field: presses the letter of one balloon at a time
// and times the key to the paint of its burst frame; a new balloon replaces each one hit.
KeyRun measure_keys(int presses, int every_ms) {
    ui::AnimationBox* box = ui::animation_box(动画框1);
    box->set_clock([] { return bench::now_ns() / 1000; });
    level = 0;
    practice_minutes = 2;
    start_practice(texts::middle_row);
    for (int i = 0; i < 45; ++i) spawn_tick();

    KeyRun run;
    PaintWait wait;
    int32_t target = -1;
    g_app->after = [&](QObject* receiver, QEvent* e) {
        if (!wait.t0) return;
        // The box shows a change made by a handler on its own queued call (a paint event only where
        // it falls back to an update).
        if (receiver == box && (e->type() == QEvent::Paint || e->type() == QEvent::MetaCall)) {
            const auto view = box->sprite(target);
            if (view && view->bursting && view->frame >= 1) wait.painted = true;
        }
        if (g_app->depth() != 0) return;
        if (wait.painted) {
            run.latency_ms.push_back(double(bench::now_ns() - *wait.t0) / 1e6);
            wait = {};
            spawn_tick();
        } else if (!box->sprite(target) && receiver != box) {
            ++run.missed;
            wait = {};
        }
    };
    int pressed = 0;
    QEventLoop loop;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (wait.t0) return;
        if (pressed == presses) {
            loop.quit();
            return;
        }
        for (int32_t n : box->sprite_numbers()) {
            const auto view = box->sprite(n);
            if (view->bursting || view->tag.size() != 1) continue;
            target = box->find_by_tag(view->tag);  // the balloon the key will burst
            const char c = view->tag[0];
            ++pressed;
            wait.t0 = bench::now_ns();
            QCoreApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, Qt::Key_A + (c - 'a'),
                                                           Qt::NoModifier, QString(QChar(c))));
            return;
        }
    });
    presser.start(every_ms);
    loop.exec();
    unhook();
    toggle_pause();
    return run;
}

// The reference: a bare widget of the field's size that repaints itself on a key.
class BareField : public QWidget {
public:
    bool dirty = false;

protected:
    void keyPressEvent(QKeyEvent*) override {
        dirty = true;
        update(QRect(300, 200, 40, 60));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), dirty ? Qt::red : Qt::white);
    }
};

KeyRun measure_bare_keys(int presses, int every_ms) {
    BareField field;
    field.resize(760, 448);
    field.show();
    run_for(300);
    KeyRun run;
    PaintWait wait;
    g_app->after = [&](QObject* receiver, QEvent* e) {
        if (!wait.t0) return;
        if (receiver == &field && e->type() == QEvent::Paint && field.dirty) wait.painted = true;
        if (g_app->depth() == 0 && wait.painted) {
            run.latency_ms.push_back(double(bench::now_ns() - *wait.t0) / 1e6);
            wait = {};
            field.dirty = false;
        }
    };
    int pressed = 0;
    QEventLoop loop;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (wait.t0) return;
        if (pressed++ == presses) {
            loop.quit();
            return;
        }
        wait.t0 = bench::now_ns();
        QCoreApplication::postEvent(&field, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    });
    presser.start(every_ms);
    loop.exec();
    unhook();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    bench::choose_platform();
    bench::ProbeApplication app(argc, argv);
    g_app = &app;
    ui::prepare_application(app);
    ui::set_bindings(game_bindings());
    QWidget* main = ui::open_main_window();
    main->activateWindow();
    run_for(500);

    const StepRun level9 = measure_steps(9, 15);
    const StepRun level0 = measure_steps(0, 30);
    const std::vector<double> plain9 = measure_plain_timers(82, 4, 10);
    const std::vector<double> plain0 = measure_plain_timers(1000, 30, 10);
    const KeyRun keys = measure_keys(60, 150);
    const KeyRun bare = measure_bare_keys(60, 100);

    const auto f9 = bench::figures_of(level9.errors_ms), f0 = bench::figures_of(level0.errors_ms);
    const auto p9 = bench::figures_of(plain9), p0 = bench::figures_of(plain0);
    std::printf("Platform: %s. Error = the time the box ran a step minus its due time (early is\n"
                "negative); a balloon's first step is due a period after its launch on the box's clock,\n"
                "every later one a period after the one before. The box wakes a millisecond before a\n"
                "step is due and takes with it the steps due within %d ms after that one.\n\n",
                qgetenv("QT_QPA_PLATFORM").constData(), int(ui::AnimationModel::kShareUs / 1000));
    std::printf("| step time error | samples | earliest | median | 99th percentile | latest | wake-ups a second |\n"
                "|---|---|---|---|---|---|---|\n");
    auto row = [](const std::string& what, const std::vector<double>& errors, const bench::Figures& f, double wakes) {
        const double earliest = errors.empty() ? 0 : *std::min_element(errors.begin(), errors.end());
        std::printf("| %s | %zu | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.1f |\n", what.c_str(), f.count,
                    earliest, f.median, f.p99, f.max, wakes);
    };
    row("game, level 9 (82 ms period, 15 s, up to " + std::to_string(level9.most_balloons) + " balloons)",
        level9.errors_ms, f9, level9.wake_ups_per_s);
    row("reference: 4 plain QTimers woken at start + n × 82 ms", plain9, p9, double(plain9.size()) / 10);
    row("game, level 0 (1000 ms period, 30 s, up to " + std::to_string(level0.most_balloons) + " balloons)",
        level0.errors_ms, f0, level0.wake_ups_per_s);
    row("reference: 30 plain QTimers woken at start + n × 1000 ms", plain0, p0, double(plain0.size()) / 10);
    std::printf("\n| launch to its first step | balloons | smallest | median | 99th percentile | largest | period |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const StepRun* run : {&level9, &level0}) {
        const auto f = bench::figures_of(run->first_step_ms);
        const double smallest =
            run->first_step_ms.empty() ? 0 : *std::min_element(run->first_step_ms.begin(), run->first_step_ms.end());
        std::printf("| level %d | %zu | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %d ms |\n", run == &level9 ? 9 : 0,
                    f.count, smallest, f.median, f.p99, f.max, run->period_ms);
    }
    // Within 1 ms of the due time at the median and 5 ms at the 99th percentile, either way; the
    // first step a period after the launch (within those 5 ms).
    auto within_rule = [](const StepRun& run) {
        std::vector<double> off;
        for (double e : run.errors_ms) off.push_back(std::fabs(e));
        const auto f = bench::figures_of(off);
        const auto first = bench::figures_of(run.first_step_ms);
        const double first_min =
            run.first_step_ms.empty() ? 0 : *std::min_element(run.first_step_ms.begin(), run.first_step_ms.end());
        return f.count > 0 && f.median <= 1 && f.p99 <= 5 && first.count > 0 && first_min >= run.period_ms - 5 &&
               first.max <= run.period_ms + 5;
    };
    std::printf("\nTarget every step within 1 ms of its due time at the median and 5 ms at the 99th percentile, "
                "the first a period after the launch: level 9 %s, level 0 %s.\n\n",
                bench::verdict(within_rule(level9)), bench::verdict(within_rule(level0)));

    const auto fk = bench::figures_of(keys.latency_ms);
    std::printf("| key press (posted to the field) to burst frame painted and flushed | samples | median | 99th percentile | largest |\n|---|---|---|---|---|\n");
    bench::print_row("game, level 0, 45 balloons in the field", fk);
    bench::print_row("reference: bare 760 × 448 widget repainting a balloon's area on a key", bench::figures_of(bare.latency_ms));
    if (keys.missed) std::printf("\n%d hit balloons left before their burst frame was painted.\n", keys.missed);
    std::printf("\nTarget within 16 ms of the key: %s (largest %.3f ms).\n", bench::verdict(fk.max < 16), fk.max);
    delete main;
    return 0;
}
