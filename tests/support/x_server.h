// An X server of a test's own: Xvfb on a free display (it picks the number itself, so that tests
// and helpers running side by side never meet), optionally with the openbox window manager on it;
// a client of it that finds a program's windows and acts as the window manager and the user; and
// a program run on such a server.
// Include it last: Xlib defines None, Bool and Status as macros.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "child_process.h"
#include "wait.h"

namespace test {

class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // Starts Xvfb; its display name (":N"), or empty when it did not start within `deadline`.
    std::string start(std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        int fds[2];
        if (pipe(fds) != 0) return {};
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            quiet();  // it reports each display it finds taken
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, int(deadline.count())) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        display_ = number.empty() ? std::string() : ":" + number;
        return display_;
    }

    // Starts Xvfb for a test program whose own widgets run on it: this process's Qt goes to it
    // on the xcb platform, and SDL to its dummy driver unless a driver is named. False, with a
    // word on stderr, when it did not start.
    bool start_for_this_process() {
        if (start().empty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return false;
        }
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
        return true;
    }

    // Starts openbox on the server and waits until it manages windows: it has set
    // _NET_SUPPORTING_WM_CHECK on the root window, and a window of ours has been put into a
    // frame and shown. Openbox sets the check early in its start, and a program's window mapped
    // between that and the end of its start is never shown. False when it did not manage
    // windows within `deadline`.
    bool start_window_manager(std::chrono::milliseconds deadline = std::chrono::seconds(15)) {
        if (display_.empty()) return false;
        char home[] = "/tmp/keyrain_openbox_XXXXXX";  // its cache and settings, apart from the user's
        if (!mkdtemp(home)) return false;
        manager_home_ = home;
        manager_ = fork();
        if (manager_ == 0) {
            quiet();
            setenv("DISPLAY", display_.c_str(), 1);
            setenv("XDG_CACHE_HOME", home, 1);
            setenv("XDG_CONFIG_HOME", home, 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        Display* display = XOpenDisplay(display_.c_str());
        if (!display) return false;
        const Window root = DefaultRootWindow(display);
        const auto has = [&](Window w, const char* name, Atom type) {
            Atom actual;
            int format;
            unsigned long items = 0, after;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1, False, type, &actual, &format,
                               &items, &after, &data);
            const bool set = data && items == 1;
            if (data) XFree(data);
            return set;
        };
        bool managed = eventually([&] { return has(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW); }, deadline,
                                  std::chrono::milliseconds(20));
        if (managed) {
            // Mapped again each quarter second: the request of a window mapped while openbox
            // still starts is dropped, and the window stays unmapped for good.
            const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
            const auto framed = [&] {
                XWindowAttributes a;
                return XGetWindowAttributes(display, probe, &a) && a.map_state == IsViewable &&
                       has(probe, "_NET_FRAME_EXTENTS", XA_CARDINAL);
            };
            const auto end = std::chrono::steady_clock::now() + deadline;
            do {
                XUnmapWindow(display, probe);
                XMapWindow(display, probe);
                XFlush(display);
                managed = eventually(framed, std::chrono::milliseconds(250), std::chrono::milliseconds(20));
            } while (!managed && std::chrono::steady_clock::now() < end);
            XDestroyWindow(display, probe);
            XSync(display, False);
        }
        XCloseDisplay(display);
        return managed;
    }

    const std::string& display() const { return display_; }
    // Whether the window manager started by start_window_manager still runs.
    bool window_manager_started() const { return manager_ > 0; }
    bool window_manager_runs() const { return manager_ > 0 && waitpid(manager_, nullptr, WNOHANG) == 0; }

    void stop() {
        for (pid_t* pid : {&manager_, &server_}) {
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
        }
        display_.clear();
        if (!manager_home_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(manager_home_, ignored);
            manager_home_.clear();
        }
    }

private:
    // In a child just forked: silent, and gone with the test should the test itself be killed.
    static void quiet() {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
    }

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string manager_home_;
    std::string display_;
};

// A window's outer rectangle on the screen: its client area with the frame around it.
struct OuterBox {
    int x = 0, y = 0, width = 0, height = 0;
};

// One connection to the server, used from the test's own thread only (Xlib is not set up for
// threads here).
class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window may vanish under a query
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    ~XClient() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }
    // Whether the server takes the device events that strike and click send (its XTest extension).
    bool has_device_input() const {
        int event, error, major, minor;
        return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }

    // Whether process `process` is `ancestor` or one of its descendants (a program under Wine
    // runs as a child of the launcher and time-out that the test starts).
    static bool descends_from(pid_t process, pid_t ancestor) {
        for (int depth = 0; process > 1 && depth < 8; ++depth) {
            if (process == ancestor) return true;
            std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t name_end = line.rfind(')');  // pid (name) state ppid ...
            if (name_end == std::string::npos) return false;
            std::istringstream rest(line.substr(name_end + 2));
            char state;
            long parent = 0;
            rest >> state >> parent;
            process = pid_t(parent);
        }
        return process == ancestor;
    }

    // The viewable window of process `pid` (or of a descendant of it) titled `title`, at any
    // depth (a window manager puts each one into a frame of its own); None when there is none.
    Window window_titled(const std::string& title, pid_t pid) const {
        return find(DefaultRootWindow(display_), title, pid);
    }
    // Every window of process `pid` that has a title, at any depth: its title and map state.
    std::string windows_of(pid_t pid, Window parent = None) const {
        if (parent == None) parent = DefaultRootWindow(display_);
        Window root_return, parent_return, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, parent, &root_return, &parent_return, &children, &count)) return {};
        std::string seen;
        for (unsigned i = 0; i < count; ++i) {
            const std::vector<long> owner = longs(children[i], "_NET_WM_PID", XA_CARDINAL);
            const std::string title = property(children[i], "_NET_WM_NAME", atom("UTF8_STRING"));
            XWindowAttributes a;
            if (!owner.empty() && descends_from(pid_t(owner[0]), pid) && !title.empty() &&
                XGetWindowAttributes(display_, children[i], &a)) {
                const char* states[] = {"unmapped", "unviewable", "viewable"};
                seen += " \"" + title + "\" " + states[a.map_state] + ";";
            }
            seen += windows_of(pid, children[i]);
        }
        if (children) XFree(children);
        return seen;
    }

    // A property's raw value (32-bit items as longs, as Xlib hands them over).
    std::string property(Window w, const char* name, Atom type) const {
        Atom actual;
        int format;
        unsigned long items = 0, after;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(display_, w, atom(name), 0, 1024, False, type, &actual, &format, &items, &after,
                               &data) == Success &&
            data) {
            value.assign(reinterpret_cast<char*>(data), items * (format == 32 ? sizeof(long) : size_t(format / 8)));
        }
        if (data) XFree(data);
        return value;
    }
    // A pop-up of `program` (or of a process below it) shown on the screen: a viewable window
    // that no window manager frames (a menu, a list's items); None when there is none.
    Window shown_popup(pid_t program) const {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = None;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return None;
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable || !a.override_redirect)
                continue;
            const std::vector<long> owner = longs(children[i], "_NET_WM_PID", XA_CARDINAL);
            if (!owner.empty() && descends_from(pid_t(owner[0]), program)) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    std::vector<long> longs(Window w, const char* name, Atom type) const {
        const std::string raw = property(w, name, type);
        std::vector<long> out(raw.size() / sizeof(long));
        if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * sizeof(long));
        return out;
    }
    std::vector<std::string> atom_names(Window w, const char* name) const {
        std::vector<std::string> names;
        for (long a : longs(w, name, XA_ATOM)) {
            char* text = XGetAtomName(display_, Atom(a));
            if (text) names.emplace_back(text);
            if (text) XFree(text);
        }
        return names;
    }

    // The client area's place on the screen grown by the frame extents the window manager set.
    OuterBox outer(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, w, &a);
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        std::vector<long> e = longs(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
        e.resize(4, 0);
        return {x - int(e[0]), y - int(e[2]), a.width + int(e[0] + e[1]), a.height + int(e[2] + e[3])};
    }

    // Waits until the window's place on the screen has held for `still` (false when it has not
    // within `deadline`). A window that a window manager has just framed may still move: the
    // program places it again once it learns the frame's size, and a click aimed before that
    // lands beside its mark.
    bool wait_until_still(Window w, std::chrono::milliseconds still = std::chrono::milliseconds(300),
                          std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
        OuterBox last = outer(w);
        auto since = std::chrono::steady_clock::now();
        return eventually(
            [&] {
                const OuterBox now = outer(w);
                if (now.x != last.x || now.y != last.y) {
                    last = now;
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since >= still;
            },
            deadline, std::chrono::milliseconds(20));
    }

    // Input goes in as the server's own device events (the XTest extension), as from a user's
    // keyboard and mouse: grabs, focus and the keyboard's modifier state follow them. Each call
    // returns once the server has taken its events in (XSync).

    // A key stroke into window `w`: the window manager gives it the focus, then the keys of
    // `modifiers` (ShiftMask, ControlMask, Mod1Mask, ...) go down, the key goes down and up, and
    // the modifier keys come up again.
    void strike(Window w, KeySym key, unsigned modifiers = 0) const {
        if (XKeysymToKeycode(display_, key) == 0) return;  // not on the keyboard
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        type(key, modifiers);
    }

    // The same stroke wherever the keyboard's focus is (nobody moves it first): as a user types
    // with no window manager, or once the window manager has given the focus to a window.
    void type(KeySym key, unsigned modifiers = 0) const {
        const KeyCode code = XKeysymToKeycode(display_, key);
        if (code == 0) return;  // not on the keyboard
        const std::vector<KeyCode> held = modifier_keys(modifiers);
        for (KeyCode k : held) XTestFakeKeyEvent(display_, k, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        for (auto k = held.rbegin(); k != held.rend(); ++k) XTestFakeKeyEvent(display_, *k, False, CurrentTime);
        XSync(display_, False);
    }

    // The pointer moved to (x, y) of the window's client area.
    void move_pointer(Window w, int x, int y) const {
        int root_x = 0, root_y = 0;
        Window child;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), x, y, &root_x, &root_y, &child);
        XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
        XSync(display_, False);
    }

    // The left mouse button pressed, or released, with the pointer at (x, y) of the window's
    // client area: a press held while the pointer moves on and released elsewhere is a drag.
    void press(Window w, int x, int y) const { button(w, x, y, true); }
    void release(Window w, int x, int y) const { button(w, x, y, false); }

    // A click of the left mouse button at (x, y) of the window's client area, held down for `hold`.
    void click(Window w, int x, int y, std::chrono::milliseconds hold = std::chrono::milliseconds(0)) const {
        press(w, x, y);
        if (hold.count() > 0) std::this_thread::sleep_for(hold);  // the hold is what is acted out
        release(w, x, y);
    }

    // A click of the right mouse button at (x, y) of the window's client area.
    void right_click(Window w, int x, int y) const {
        button(w, x, y, true, Button3);
        button(w, x, y, false, Button3);
    }

    // A request to the window manager about a client window (_NET_WM_STATE, _NET_MOVERESIZE_WINDOW).
    void ask_window_manager(Window w, const char* message, std::vector<long> data) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(message);
        e.xclient.format = 32;
        data.resize(5, 0);
        for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = data[size_t(i)];
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &e);
        XFlush(display_);
    }

    // The close box: the window manager's WM_DELETE_WINDOW request.
    void request_close(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(atom("WM_DELETE_WINDOW"));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
    }

private:
    void button(Window w, int x, int y, bool down, unsigned number = Button1) const {
        move_pointer(w, x, y);
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    // A key of each modifier in `modifiers`, as the server's modifier map has them.
    std::vector<KeyCode> modifier_keys(unsigned modifiers) const {
        std::vector<KeyCode> keys;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return keys;
        for (int modifier = 0; modifier < 8; ++modifier) {
            if (!(modifiers & (1u << modifier))) continue;
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode k = map->modifiermap[modifier * map->max_keypermod + i];
                if (k != 0) {
                    keys.push_back(k);
                    break;
                }
            }
        }
        XFreeModifiermap(map);
        return keys;
    }

    Window find(Window parent, const std::string& title, pid_t pid) const {
        Window root_return, parent_return, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, parent, &root_return, &parent_return, &children, &count)) return None;
        Window found = None;
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
            const std::vector<long> owner = longs(children[i], "_NET_WM_PID", XA_CARDINAL);
            if (property(children[i], "_NET_WM_NAME", atom("UTF8_STRING")) == title && !owner.empty() &&
                descends_from(pid_t(owner[0]), pid)) {
                found = children[i];
            } else {
                found = find(children[i], title, pid);
            }
        }
        if (children) XFree(children);
        return found;
    }

    Display* display_;
};

// A program run on an X server of the test's own. Everything it started ends with it: the
// program is killed if it still runs, then the server stops.
class XProgram : public ChildProcess {
public:
    XProgram() = default;
    ~XProgram() { stop_all(); }

    // Starts Xvfb (after stopping what ran before), openbox on it when asked, and a client on it;
    // false when any of them did not start or the server takes no device input.
    bool start_server(bool window_manager = false) {
        stop_all();
        if (server_.start().empty()) return false;
        if (window_manager && !server_.start_window_manager()) return false;
        client_ = std::make_unique<XClient>(server_.display());
        return client_->display() != nullptr && client_->has_device_input();
    }
    const std::string& display() const { return server_.display(); }
    XClient& client() const { return *client_; }

    // ChildProcess::start on this server (DISPLAY set).
    bool start(const std::string& command, const std::filesystem::path& folder, const std::filesystem::path& log,
               std::vector<std::pair<std::string, std::string>> environment = {},
               const std::vector<std::string>& args = {}) {
        environment.insert(environment.begin(), {"DISPLAY", display()});
        return ChildProcess::start(command, folder, log, environment, args);
    }

    // The program's viewable window titled so; None when there is none (or not in time).
    Window window_titled(const std::string& title) const { return client_->window_titled(title, pid()); }
    // The same, waited for, and once it is there, until it stands still (wait_until_still): keys
    // and clicks sent to it then reach it where they are aimed.
    Window wait_for_window(const std::string& title, std::chrono::milliseconds deadline = kDeadline) {
        Window w = None;
        if (wait_for([&] { return (w = window_titled(title)) != None; }, deadline)) client_->wait_until_still(w);
        return w;
    }

    // What there is to see when an awaited window did not come: whether the program and the
    // window manager run, and the program's titled windows with their map states.
    std::string report() {
        const pid_t program = pid();
        std::string seen = ended() ? "the program has ended (status " + std::to_string(status()) + ")"
                                   : "the program runs";
        if (server_.window_manager_started())
            seen += server_.window_manager_runs() ? ", openbox runs" : ", openbox has ended";
        if (client_) seen += "; its windows:" + client_->windows_of(program);
        return seen;
    }

    void stop_all() {
        stop();
        client_.reset();
        server_.stop();
    }

private:
    XServer server_;
    std::unique_ptr<XClient> client_;
};

}  // namespace test
