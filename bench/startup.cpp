// Start-up: from exec to the main window's first paint (painted and flushed), for the game's own
// start-up path (the steps of host::run_program: application, fonts, the mixer bound, the main
// window built and shown, its created event) and for a bare QWidget of the same size. Each run is
// a fresh process: this program execs itself with the time of the exec in its environment.
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handlers.h"
#include "mixer_binding.h"
#include "probe.h"
#include "windows.h"

namespace {

constexpr int kRuns = 10;
constexpr const char* kExecTime = "KEYRAIN_BENCH_EXEC_NS";

int child(int argc, char** argv, const std::string& mode) {
    const int64_t main_ns = bench::now_ns();
    const int64_t exec_ns = std::atoll(std::getenv(kExecTime));
    bench::choose_platform();
    bench::ProbeApplication app(argc, argv);
    QWidget* window = nullptr;
    int64_t painted_ns = -1;
    bool painted = false;
    app.after = [&](QObject* receiver, QEvent* event) {
        if (painted_ns >= 0 || !window) return;
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(receiver);
            if (widget && widget->window() == window) painted = true;
        }
        if (painted && app.depth() == 0) {
            painted_ns = bench::now_ns();
            QTimer::singleShot(0, &app, &QApplication::quit);
        }
    };
    if (mode == "game") {
        ui::prepare_application(app);
        ui::mixer_binding::bind_from(KEYRAIN_MIXER_FOLDER);
        ui::set_bindings(game_bindings());
        window = ui::open_main_window();
    } else {
        window = new QWidget;
        window->resize(800, 600);
        window->show();
    }
    QTimer::singleShot(5000, &app, &QApplication::quit);  // never painted: give up
    app.exec();
    std::printf("%.3f %.3f\n", double(main_ns - exec_ns) / 1e6,
                painted_ns < 0 ? -1.0 : double(painted_ns - exec_ns) / 1e6);
    std::fflush(stdout);
    delete window;
    if (mode == "game") ui::mixer_binding::unbind();
    return 0;
}

// One fresh process: the milliseconds from exec to main() and to the first paint.
bool one_run(const char* self, const char* mode, double& to_main, double& to_paint) {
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
    return std::sscanf(text.c_str(), "%lf %lf", &to_main, &to_paint) == 2 && to_paint >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv, argv[2]);
    bench::choose_platform();  // the children inherit it

    std::vector<double> game_main, game_paint, bare_main, bare_paint;
    double warm_main = 0, warm_paint = 0;
    one_run("/proc/self/exe", "game", warm_main, warm_paint);  // warms the file cache
    for (int i = 0; i < kRuns; ++i) {
        double m = 0, p = 0;
        if (one_run("/proc/self/exe", "game", m, p)) {
            game_main.push_back(m);
            game_paint.push_back(p);
        }
        if (one_run("/proc/self/exe", "bare", m, p)) {
            bare_main.push_back(m);
            bare_paint.push_back(p);
        }
    }
    std::printf("Platform: %s; %d fresh processes each.\n\n", qgetenv("QT_QPA_PLATFORM").constData(), kRuns);
    std::printf("| start-up | runs | median | 99th percentile | largest |\n|---|---|---|---|---|\n");
    const auto game = bench::figures_of(game_paint);
    bench::print_row("game: exec to the main window's first paint", game);
    bench::print_row("reference: bare 800 × 600 QWidget, exec to first paint", bench::figures_of(bare_paint));
    bench::print_row("game: exec to main() (loading and linking)", bench::figures_of(game_main));
    bench::print_row("reference: bare QWidget, exec to main()", bench::figures_of(bare_main));
    std::printf("\nTarget first paint within 300 ms: %s (median %.1f ms, largest %.1f ms).\n",
                bench::verdict(game.count > 0 && game.max < 300), game.median, game.max);
    return game.count > 0 ? 0 : 1;
}
