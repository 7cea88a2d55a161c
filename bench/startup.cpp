// Start-up: from exec to the main window's first paint (painted and flushed to the X server), on
// the program's own start-up path (ui::prepare_platform, then ui::start_program: application,
// fonts, bindings, the main window built and shown with its created event), beside the bare
// window of bare_window.h; and the first tune asked for right after that paint: the play call,
// which binds the mixer, loads the wave output with SDL behind it and opens the output device.
// Each run is a fresh process: this program execs itself with the time of the exec in its
// environment. The mixer and the wave output are found beside this program, as beside the game.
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
#include "host.h"
#include "mixer_binding.h"
#include "probe.h"
#include "platform_setup.h"
#include "program.h"
#include "windows.h"
#include "../tests/support/wav_writer.h"

namespace {

constexpr int kRuns = 11;
constexpr const char* kExecTime = "KEYRAIN_BENCH_EXEC_NS";

struct Times {
    double to_main = -1, to_paint = -1, first_tune = -1;
};

// A tune of a tenth of a second: the plain WAV image, 8-bit mono at 22050 per second.
host::Bytes short_tune() {
    host::Bytes samples(22050 / 10);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (unsigned char)(128 + ((i / 25) % 2 ? 40 : -40));
    return test::wav_image(1, 22050, 8, samples);
}

int child(int argc, char** argv, const std::string& mode) {
    const int64_t main_ns = bench::now_ns();
    const int64_t exec_ns = std::atoll(std::getenv(kExecTime));
    bench::choose_platform();
    if (mode == "game") ui::prepare_platform();
    bench::ProbeApplication app(argc, argv);
    QWidget* window = nullptr;
    std::unique_ptr<QMainWindow> bare;
    int64_t painted_ns = -1, tune_ns = -1;
    const host::Bytes tune = short_tune();
    bool painted = false;
    app.after = [&](QObject* receiver, QEvent* event) {
        if (painted_ns >= 0 || !window) return;
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(receiver);
            if (widget && widget->window() == window) painted = true;
        }
        if (painted && app.depth() == 0) {
            painted_ns = bench::now_ns();
            if (mode != "game") {
                QApplication::quit();
                return;
            }
            // The first tune, asked for as soon as the window is on the screen.
            QTimer::singleShot(0, &app, [&] {
                const int64_t asked = bench::now_ns();
                host::playbuffer(&tune);
                tune_ns = bench::now_ns() - asked;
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
    std::printf("%.3f %.3f %.3f\n", ms(main_ns), ms(painted_ns), tune_ns < 0 ? -1.0 : double(tune_ns) / 1e6);
    std::fflush(stdout);
    if (mode == "game") delete window;
    ui::mixer_binding::unbind();
    return 0;
}

// One fresh process: the milliseconds from exec to main() and to the first paint, and those of
// the first tune's play call.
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
    return std::sscanf(text.c_str(), "%lf %lf %lf", &t.to_main, &t.to_paint, &t.first_tune) == 3 &&
           t.to_paint >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv, argv[2]);
    bench::choose_platform();  // the children inherit it

    std::vector<double> game_main, game_paint, game_tune, bare_main, bare_paint;
    Times warm;
    one_run("/proc/self/exe", "game", warm);  // warms the file cache
    one_run("/proc/self/exe", "bare", warm);
    for (int i = 0; i < kRuns; ++i) {  // alternating, so that both see the same machine
        Times t;
        if (one_run("/proc/self/exe", "game", t)) {
            game_main.push_back(t.to_main);
            game_paint.push_back(t.to_paint);
            if (t.first_tune >= 0) game_tune.push_back(t.first_tune);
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
    bench::print_row("game: the first tune's play call right after the first paint (the mixer bound, the wave "
                     "output and SDL loaded, the device opened)",
                     bench::figures_of(game_tune));
    bench::print_row("game: exec to main() (loading and linking)", bench::figures_of(game_main));
    bench::print_row("floor: exec to main()", bench::figures_of(bare_main));
    std::printf("\nMedian first paint: game %.1f ms, floor %.1f ms, ratio %.2f.\n", game.median, bare.median, ratio);
    std::printf("\nTarget first paint within 1.1 × the floor's: %s (ratio of the medians %.2f).\n",
                bench::verdict(game.count > 0 && ratio <= 1.1), ratio);
    return game.count > 0 ? 0 : 1;
}
