// The game's program of either build on an X server of the test's own: the Linux build's
// `keyrain` as a process of its own (xcb platform, SDL's disk audio driver), or the Windows
// build's `keyrain.exe` under Wine (tests/game/wine-desktop.sh: the build folder's prefix, a
// wineserver of the test's own with its desktop on the test's server, a private recorded
// PulseAudio server, every run under a time-out, every Wine process ended with the test). The
// same test drives both: windows are found by title, keys and clicks go in through XTest,
// screenshots are taken from the screen; the Windows build's windows and controls are also seen
// in Win32's own terms through the window probe (tests/windows/window_probe.cpp).
// Include it last (it includes x_server.h).
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "disk_audio.h"
#include "files.h"
#include "x_server.h"

namespace test {

// The Linux program on Qt, and the Windows program on Win32 under Wine.
enum class Build { linux_qt, windows_win32 };

inline const char* build_name(Build build) { return build == Build::linux_qt ? "linux" : "windows"; }
inline void PrintTo(Build build, std::ostream* out) { *out << build_name(build); }

// The Windows build's folders; empty when the Linux build was configured without one.
struct WindowsBuild {
    std::filesystem::path program_folder;  // keyrain.exe, mixer.dll, music/, the font
    std::filesystem::path wine_script;     // wine-desktop.sh of this build
};

// A rectangle on the screen or in a client area.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

inline std::string to_string(const Box& b) {
    return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
           std::to_string(b.height);
}

// One line of the window probe: a window or control as Win32 sees it.
struct ProbedWindow {
    int depth = 0;  // 0 for a top-level window
    std::string class_name;
    long id = 0;
    unsigned long style = 0, exstyle = 0;
    Box window;        // GetWindowRect, on the screen
    Box client;        // the client area's origin on the screen and its size
    Box frame;         // what AdjustWindowRectEx adds: left, top, right, bottom as x, y, width, height
    bool menu = false;
    std::string text;  // UTF-8
    std::vector<ProbedWindow> children;
};

inline std::vector<ProbedWindow> parse_probe(const std::string& out) {
    std::vector<ProbedWindow> top;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the C runtime's text mode
        ProbedWindow w;
        char cls[256] = {}, rest[4096] = {};
        int menu = 0;
        if (std::sscanf(line.c_str(),
                        "%d class=%255s id=%ld style=%lx exstyle=%lx window=%d,%d,%d,%d client=%d,%d,%d,%d "
                        "frame=%d,%d,%d,%d menu=%d text=%4095[^\n]",
                        &w.depth, cls, &w.id, &w.style, &w.exstyle, &w.window.x, &w.window.y, &w.window.width,
                        &w.window.height, &w.client.x, &w.client.y, &w.client.width, &w.client.height, &w.frame.x,
                        &w.frame.y, &w.frame.width, &w.frame.height, &menu, rest) < 18) {
            continue;
        }
        w.class_name = cls;
        w.menu = menu != 0;
        std::string text = rest;  // quoted, with \r \n \" \\ escapes
        if (text.size() >= 2) text = text.substr(1, text.size() - 2);
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\' || i + 1 == text.size()) {
                w.text += text[i];
                continue;
            }
            const char c = text[++i];
            w.text += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
        }
        if (w.depth == 0) {
            top.push_back(std::move(w));
        } else if (!top.empty()) {
            std::vector<ProbedWindow>* level = &top.back().children;  // children in order, nested by depth
            for (int d = 1; d < w.depth && !level->empty(); ++d) level = &level->back().children;
            level->push_back(std::move(w));
        }
    }
    return top;
}

// Pixels of the screen as 0xRRGGBB, row by row.
using Pixels = std::vector<std::vector<uint32_t>>;

class DesktopProgram {
public:
    DesktopProgram(Build build, std::filesystem::path linux_folder, WindowsBuild windows)
        : build_(build), linux_folder_(std::move(linux_folder)), windows_(std::move(windows)) {}
    ~DesktopProgram() { stop_all(); }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    Build build() const { return build_; }
    bool windows() const { return build_ == Build::windows_win32; }
    // Why the build cannot run here (the test is skipped then); empty when it can.
    std::string unavailable() const {
        if (!windows()) return {};
        if (windows_.program_folder.empty())
            return "no Windows build: configure with -DKEYRAIN_WINDOWS_BUILD=<build-windows folder>";
        if (!std::filesystem::exists(windows_.program_folder / "keyrain.exe"))
            return "no keyrain.exe in " + windows_.program_folder.string();
        return {};
    }
    const std::filesystem::path& program_folder() const {
        return windows() ? windows_.program_folder : linux_folder_;
    }
    // The program's file names in its folder, for a copy of it elsewhere.
    std::vector<std::string> program_files() const {
        if (windows()) return {"keyrain.exe", "mixer.dll", "mixer_engine.dll", "keyrain-song.ttf", "music/1.wav"};
        return {"keyrain", "libmixer.so", "libkeyrain_waveout.so", "music/1.wav"};
    }

    // Xvfb (with openbox when asked), and for the Windows build a wineserver with its desktop on
    // it; `scratch` holds the run's files. False with what failed in `why`.
    bool start_server(bool window_manager, const std::filesystem::path& scratch, std::string& why) {
        scratch_ = scratch;
        if (!x_.start_server(window_manager)) {
            why = window_manager ? "Xvfb or openbox did not start" : "Xvfb did not start";
            return false;
        }
        if (windows()) {
            const auto begun = std::chrono::steady_clock::now();
            if (!wine("up", {(scratch_ / "wine-up.log").string()})) {
                why = "Wine's desktop did not come up: " + read_file(scratch_ / "wine-up.log");
                return false;
            }
            wine_up_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
        }
        return true;
    }
    std::chrono::milliseconds wine_up_time() const { return wine_up_; }

    // Starts the program of `folder` (the build's own when empty), its output in the run's log.
    bool start(std::filesystem::path folder = {}) {
        if (folder.empty()) folder = program_folder();
        started_ = std::chrono::steady_clock::now();
        if (windows()) {
            return x_.start(windows_.wine_script.string(), scratch_, log_file(), {},
                            {"run", scratch_.string(), (folder / "keyrain.exe").string()});
        }
        return x_.start((folder / "keyrain").string(), scratch_, log_file(),
                        {{"QT_QPA_PLATFORM", "xcb"},
                         {"SDL_AUDIODRIVER", "disk"},
                         {"SDL_DISKAUDIOFILE", (scratch_ / "audio.raw").string()},
                         {"XDG_RUNTIME_DIR", (scratch_ / "run").string()},
                         {"SESSION_MANAGER", ""}});
    }
    std::chrono::steady_clock::time_point started() const { return started_; }

    XProgram& x() { return x_; }
    XClient& client() const { return x_.client(); }
    std::filesystem::path log_file() const { return scratch_ / "program.log"; }
    std::string log() const { return read_file(log_file()); }
    std::string report() { return x_.report() + "\n" + log(); }

    template <class Condition>
    bool wait_for(Condition done, std::chrono::milliseconds deadline = ChildProcess::kDeadline) {
        return x_.wait_for(done, deadline);
    }
    Window window_titled(const std::string& title) const { return x_.window_titled(title); }
    Window wait_for_window(const std::string& title,
                           std::chrono::milliseconds deadline = ChildProcess::kDeadline) {
        return x_.wait_for_window(title, deadline);
    }
    bool wait_until_gone(const std::string& title, std::chrono::milliseconds deadline = ChildProcess::kDeadline) {
        return x_.wait_for([&] { return x_.window_titled(title) == None; }, deadline);
    }

    // The window probe's output (the Windows build only).
    std::string probe_output() {
        ChildProcess p;
        const std::filesystem::path out = scratch_ / "probe.txt";
        if (!p.start(windows_.wine_script.string(), scratch_, out, {{"DISPLAY", x_.display()}}, {"probe"}))
            return {};
        p.wait_for([] { return false; }, std::chrono::seconds(60));
        return read_file(out);
    }
    // The windows and controls as Win32 sees them.
    std::vector<ProbedWindow> probe() { return parse_probe(probe_output()); }
    // The modules (DLLs, lower case) loaded by the processes that own windows.
    std::set<std::string> loaded_modules() {
        std::set<std::string> names;
        std::istringstream lines(probe_output());
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("module ", 0) != 0) continue;
            const size_t name = line.find(' ', 7);
            if (name != std::string::npos) names.insert(line.substr(name + 1));
        }
        return names;
    }
    // The probed top-level window titled so; nullptr when there is none.
    static const ProbedWindow* titled(const std::vector<ProbedWindow>& windows, const std::string& title) {
        for (const ProbedWindow& w : windows)
            if (w.text == title) return &w;
        return nullptr;
    }

    // Where the client area of top-level window `w` (titled `title`) lies relative to its X
    // window: on the Linux build the X window is a dialog's client area (a main window's holds
    // the menu bar above it as well: `menu_bar` is its height then, found by the caller); under
    // Wine the probe tells.
    bool client_offset(Window w, const std::string& title, int& dx, int& dy) {
        dx = dy = 0;
        if (!windows()) return true;
        const std::vector<ProbedWindow> seen = probe();
        const ProbedWindow* p = titled(seen, title);
        if (!p) return false;
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(client().display(), w, DefaultRootWindow(client().display()), 0, 0, &x, &y, &child);
        dx = p->client.x - x;
        dy = p->client.y - y;
        return true;
    }

    // A rectangle of the screen.
    Pixels screen(int x, int y, int width, int height) const {
        Pixels rows;
        Display* d = client().display();
        XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return rows;
        for (int r = 0; r < height; ++r) {
            std::vector<uint32_t> row;
            for (int c = 0; c < width; ++c) row.push_back(uint32_t(XGetPixel(image, c, r) & 0xffffff));
            rows.push_back(std::move(row));
        }
        XDestroyImage(image);
        return rows;
    }
    // A rectangle of window `w`, (x, y) relative to its X window.
    Pixels pixels(Window w, int x, int y, int width, int height) const {
        Window child;
        int rx = 0, ry = 0;
        XTranslateCoordinates(client().display(), w, DefaultRootWindow(client().display()), x, y, &rx, &ry, &child);
        return screen(rx, ry, width, height);
    }

    // A rectangle of window `w` as the server holds it, raw: quick to take and to compare.
    std::string raw(Window w, int x, int y, int width, int height) const {
        XImage* image = XGetImage(client().display(), w, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return {};
        std::string bytes(image->data, size_t(image->bytes_per_line) * size_t(image->height));
        XDestroyImage(image);
        return bytes;
    }

    // Whether the program has played anything but silence so far.
    bool sound_heard() const {
        if (!windows()) return audio_heard(scratch_ / "audio.raw");
        std::ifstream in(scratch_ / "recording.raw", std::ios::binary);
        int16_t s[2048];
        while (in.read(reinterpret_cast<char*>(s), sizeof s) || in.gcount() > 0) {
            for (std::streamsize i = 0; i < in.gcount() / 2; ++i)
                if (std::abs(int(s[i])) > 32) return true;
        }
        return false;
    }

    // The close box of window `w`, and the program's end awaited: the time it took, or -1 ms
    // when it did not end in time.
    std::chrono::milliseconds close_and_wait(Window w, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const auto asked = std::chrono::steady_clock::now();
        client().request_close(w);
        if (!x_.wait_for([] { return false; }, deadline) && !x_.ended()) return std::chrono::milliseconds(-1);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    }
    bool exited_with_zero() const { return x_.exited_with_zero(); }
    int status() const { return x_.status(); }

    // Ends what runs: under Wine every process of the prefix and its wineserver first (the
    // launcher then ends by itself), then the program or launcher, then the X server.
    void stop_all() {
        if (windows() && !scratch_.empty() && !x_.display().empty()) {
            wine("down", {scratch_.string()});
            x_.wait_for([] { return false; }, std::chrono::seconds(10));
        }
        x_.stop_all();
    }

private:
    // wine-desktop.sh with `args` on this server; whether it succeeded.
    bool wine(const std::string& what, std::vector<std::string> args) {
        ChildProcess p;
        args.insert(args.begin(), what);
        if (!p.start(windows_.wine_script.string(), scratch_, scratch_ / ("wine-" + what + ".out"),
                     {{"DISPLAY", x_.display()}}, args))
            return false;
        p.wait_for([] { return false; }, std::chrono::seconds(150));
        return p.exited_with_zero();
    }

    Build build_;
    std::filesystem::path linux_folder_;
    WindowsBuild windows_;
    std::filesystem::path scratch_;
    std::chrono::milliseconds wine_up_{0};
    std::chrono::steady_clock::time_point started_;
    XProgram x_;
};

}  // namespace test
