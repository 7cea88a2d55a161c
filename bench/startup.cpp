// Start-up: from exec to the main window's first paint (painted and flushed to the X server), on
// the program's own start-up path (ui::prepare_platform, then ui::start_program: application,
// fonts, bindings, the main window built and shown with its created event), beside the bare
// window of bare_window.h; and from exec to the end of the start-up that follows the first paint
// (the mixer bound). Each run is a fresh process: this program execs itself with the time of the
// exec in its environment. The mixer is found beside this program, as beside the game.
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bare_window.h"
#include "handlers.h"
#include "probe.h"
#include "windows.h"

namespace {

constexpr int kRuns = 11;
constexpr const char* kExecTime = "KEYRAIN_BENCH_EXEC_NS";

struct Times {
    double to_main = -1, to_paint = -1, to_finished = -1;
};

int child(int argc, char** argv, const std::string& mode) {
    const int64_t main_ns = bench::now_ns();
    const int64_t exec_ns = std::atoll(std::getenv(kExecTime));
    bench::choose_platform();
    if (mode == "game") ui::prepare_platform();
    bench::ProbeApplication app(argc, argv);
    QWidget* window = nullptr;
    std::unique_ptr<QMainWindow> bare;
    int64_t painted_ns = -1, finished_ns = -1;
    bool painted = false;
    app.after = [&](QObject* receiver, QEvent* event) {
        if (painted_ns >= 0 || !window) return;
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(receiver);
            if (widget && widget->window() == window) painted = true;
        }
        if (painted && app.depth() == 0) {
            painted_ns = bench::now_ns();
            // Queued behind what the first paint left to do.
            QTimer::singleShot(0, &app, [&] {
                finished_ns = bench::now_ns();
                QApplication::quit();
            });
        }
    };
    if (mode == "game") {
        window = ui::start_program(app, game_bindings());
    } else {
        bare = bench::bare_window();
        window = bare.get();
    }
    QTimer::singleShot(5000, &app, &QApplication::quit);  // never painted: give up
    app.exec();
    auto ms = [exec_ns](int64_t ns) { return ns < 0 ? -1.0 : double(ns - exec_ns) / 1e6; };
    std::printf("%.3f %.3f %.3f\n", ms(main_ns), ms(painted_ns), ms(finished_ns));
    std::fflush(stdout);
    if (mode == "game") delete window;
    return 0;
}

// One fresh process: the milliseconds from exec to main(), to the first paint and to the end of
// start-up.
bool one_run(const char* self, const char* mode, Times& t) {
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv(kExecTime, std::to_string(bench::now_ns()).c_str(), 1);
        execl(self, self, "--child", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return std::sscanf(text.c_str(), "%lf %lf %lf", &t.to_main, &t.to_paint, &t.to_finished) == 3 &&
           t.to_paint >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv, argv[2]);
    bench::choose_platform();  // the children inherit it

    std::vector<double> game_main, game_paint, game_finished, bare_main, bare_paint;
    Times warm;
    one_run("/proc/self/exe", "game", warm);  // warms the file cache
    one_run("/proc/self/exe", "bare", warm);
    for (int i = 0; i < kRuns; ++i) {  // alternating, so that both see the same machine
        Times t;
        if (one_run("/proc/self/exe", "game", t)) {
            game_main.push_back(t.to_main);
            game_paint.push_back(t.to_paint);
            game_finished.push_back(t.to_finished);
        }
        if (one_run("/proc/self/exe", "bare", t)) {
            bare_main.push_back(t.to_main);
            bare_paint.push_back(t.to_paint);
        }
    }
    const auto game = bench::figures_of(game_paint), bare = bench::figures_of(bare_paint);
    const double ratio = bare.median > 0 ? game.median / bare.median : 0;
    std::printf("Platform: %s; %d fresh processes each, taken in turn.\n\n", qgetenv("QT_QPA_PLATFORM").constData(), kRuns);
    std::printf("| start-up | runs | median | 99th percentile | largest |\n|---|---|---|---|---|\n");
    bench::print_row("game: exec to the main window's first paint, on screen", game);
    bench::print_row("floor: bare Qt window with a Chinese label, exec to first paint", bare);
    bench::print_row("game: exec to the end of start-up (the mixer bound after the first paint)",
                     bench::figures_of(game_finished));
    bench::print_row("game: exec to main() (loading and linking)", bench::figures_of(game_main));
    bench::print_row("floor: exec to main()", bench::figures_of(bare_main));
    std::printf("\nMedian first paint: game %.1f ms, floor %.1f ms, ratio %.2f.\n", game.median, bare.median, ratio);
    std::printf("\nTarget first paint within 1.2 × the floor's: %s (ratio of the medians %.2f).\n",
                bench::verdict(game.count > 0 && ratio <= 1.2), ratio);
    return game.count > 0 ? 0 : 1;
}
