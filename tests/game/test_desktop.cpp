// The built program on a desktop, each run a real process on an X server of its own (Xvfb, with
// openbox where a window manager matters), met with real pointer events (xdotool, through the
// server's test extension): the level list opened by a click, the about box as drawn, a window of
// fixed size under openbox, and the desktop's signals that a shell left ignored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "../support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kProgramFolder = KEYRAIN_RUNTIME_DIR;
const std::string kMainTitle = "Keyrain V1.0   \u3000设计：Morvane";
const std::string kOptionsTitle = "练习选项";
const std::string kMusicTitle = "背景音乐";
const std::string kAboutTitle = "关于";
constexpr auto kDeadline = 20s;  // generous: each wait ends as soon as its condition holds

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Point {
    int x = 0, y = 0;
};

class Desktop : public ::testing::Test {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        client_.reset();
        x_.stop();
        if (!scratch_.empty() && !HasFailure()) {
            fs::remove_all(scratch_);
        }
    }

    void start_server(bool window_manager) {
        ASSERT_FALSE(x_.start().empty()) << "Xvfb did not start";
        if (window_manager) {
            ASSERT_TRUE(x_.start_window_manager()) << "openbox did not start";
        }
        client_ = std::make_unique<test::XClient>(x_.display());
        ASSERT_NE(client_->display(), nullptr);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        scratch_ = fs::path(::testing::TempDir()) / ("keyrain_desktop_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "run");
        fs::permissions(scratch_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Starts the program with the signals `ignored` set to be ignored, as a shell leaves them.
    void start(std::vector<int> ignored = {}) {
        const std::string program = (kProgramFolder / "keyrain").string();
        const std::string log = (scratch_ / "program.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            // Whatever this test's own shell left ignored, only `ignored` is.
            for (int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
            for (int signal : ignored) ::signal(signal, SIG_IGN);
            setenv("DISPLAY", x_.display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", (scratch_ / "audio.raw").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (scratch_ / "run").c_str(), 1);
            unsetenv("SESSION_MANAGER");
            if (chdir(scratch_.c_str()) != 0) _exit(126);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
    }

    std::string log() const { return read_all(scratch_ / "program.log"); }

    bool ended() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }

    // Polls until `done` holds or `deadline` passes; false also when the program has ended.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline) {
        const auto until = Clock::now() + deadline;
        while (Clock::now() < until) {
            if (done()) return true;
            if (ended()) return done();
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Whether `done` stays false for the whole of `span`.
    bool stays_false(const std::function<bool()>& done, std::chrono::milliseconds span) {
        const auto until = Clock::now() + span;
        while (Clock::now() < until) {
            if (done()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return !done();
    }

    Window wait_for_window(const std::string& title) {
        Window w = None;
        wait_for([&] { return (w = client_->window_titled(title, pid_)) != None; });
        return w;
    }

    // Opens a dialog from the main window with its key.
    Window open_dialog(KeySym key, const std::string& title) {
        const Window main = wait_for_window(kMainTitle);
        if (main == None) return None;
        client_->strike(main, key);
        return wait_for_window(title);
    }

    // A point of a window's client area on the screen.
    Point on_screen(Window w, int x, int y) const {
        Point p;
        Window child;
        XTranslateCoordinates(client_->display(), w, DefaultRootWindow(client_->display()), x, y, &p.x, &p.y, &child);
        return p;
    }

    // The real pointer: moved to `at`, the left button pressed for `hold` and released.
    void click(Point at, std::chrono::milliseconds hold = 0ms) {
        char hold_text[32];
        std::snprintf(hold_text, sizeof hold_text, "%.3f", double(hold.count()) / 1000.0);
        const std::string command = "DISPLAY=" + x_.display() + " xdotool mousemove --sync " + std::to_string(at.x) +
                                    " " + std::to_string(at.y) + " mousedown 1 sleep " + hold_text + " mouseup 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The program's shown pop-up (a list's items): a viewable window of its own that the window
    // manager does not frame; None when there is none.
    Window popup() const {
        Display* d = client_->display();
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = None;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return None;
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
            const std::vector<long> owner = client_->longs(children[i], "_NET_WM_PID", XA_CARDINAL);
            if (!owner.empty() && owner[0] == pid_) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    // The pixels of a rectangle of a window's client area, as 0xRRGGBB.
    std::vector<std::vector<unsigned long>> pixels(Window w, int x, int y, int width, int height) const {
        std::vector<std::vector<unsigned long>> rows;
        XImage* image = XGetImage(client_->display(), w, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (!image) return rows;
        for (int row = 0; row < height; ++row) {
            rows.emplace_back();
            for (int column = 0; column < width; ++column) rows.back().push_back(XGetPixel(image, column, row) & 0xffffff);
        }
        XDestroyImage(image);
        return rows;
    }

    test::XServer x_;
    std::unique_ptr<test::XClient> client_;
    fs::path scratch_;
    pid_t pid_ = -1;
    int status_ = -1;
};

class OnXvfb : public Desktop {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(false)); }
};

// ---- the level list ---------------------------------------------------------------------------

struct ClickCase {
    bool on_arrow;  // else on the field
    int hold_ms;
    bool window_manager;
};

std::string case_name(const ClickCase& c) {
    return std::string(c.on_arrow ? "Arrow" : "Field") + "_" + std::to_string(c.hold_ms) + "ms" +
           (c.window_manager ? "_Openbox" : "_NoWindowManager");
}
void PrintTo(const ClickCase& c, std::ostream* out) { *out << case_name(c); }

class LevelList : public Desktop, public ::testing::WithParamInterface<ClickCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(GetParam().window_manager)); }
};

// A plain click opens the list, which stays open until an item is picked or the player clicks
// elsewhere. The level list is 44 x 24 at (40 + 73, 29 + 35) of the dialog's client area.
TEST_P(LevelList, AClickOpensItUntilAnItemIsPickedOrTheClickGoesElsewhere) {
    start();
    const Window dialog = open_dialog(XK_F2, kOptionsTitle);
    ASSERT_NE(dialog, None) << log();
    const int x = 113 + (GetParam().on_arrow ? 44 - 7 : 12), y = 64 + 12;
    const auto field = [&] { return pixels(dialog, 113 + 3, 64 + 3, 20, 18); };
    wait_for([&] { return !field().empty(); });
    const auto level_zero = field();

    ASSERT_NO_FATAL_FAILURE(click(on_screen(dialog, x, y), std::chrono::milliseconds(GetParam().hold_ms)));
    ASSERT_TRUE(wait_for([&] { return popup() != None; }, 5s)) << "the click left the list closed";
    EXPECT_TRUE(stays_false([&] { return popup() == None; }, 1s)) << "the list closed by itself";

    // The last item, "9", at the list's bottom.
    const Window list = popup();
    ASSERT_NE(list, None);
    XWindowAttributes a{};
    XGetWindowAttributes(client_->display(), list, &a);
    ASSERT_NO_FATAL_FAILURE(click(on_screen(list, a.width / 2, a.height - a.height / 20)));
    EXPECT_TRUE(wait_for([&] { return popup() == None; }, 5s)) << "picking an item left the list open";
    EXPECT_TRUE(wait_for([&] { return field() != level_zero; }, 5s)) << "the item picked is not shown";

    // Opened again and closed by a click on the dialog beside it (the label "练习时间：").
    ASSERT_NO_FATAL_FAILURE(click(on_screen(dialog, x, y), std::chrono::milliseconds(GetParam().hold_ms)));
    ASSERT_TRUE(wait_for([&] { return popup() != None; }, 5s)) << "the second click left the list closed";
    EXPECT_TRUE(stays_false([&] { return popup() == None; }, 1s)) << "the list closed by itself";
    ASSERT_NO_FATAL_FAILURE(click(on_screen(dialog, 40 + 167 + 30, 29 + 35 + 12)));
    EXPECT_TRUE(wait_for([&] { return popup() == None; }, 5s)) << "a click elsewhere left the list open";
}

std::vector<ClickCase> click_cases() {
    std::vector<ClickCase> cases;
    for (bool window_manager : {false, true}) {
        for (bool on_arrow : {false, true}) {
            for (int hold_ms : {0, 300}) cases.push_back({on_arrow, hold_ms, window_manager});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(, LevelList, ::testing::ValuesIn(click_cases()),
                         [](const auto& info) { return case_name(info.param); });

// Pressed on the field, dragged to an item and released there a moment later (a release within
// the double-click time of the opening is the list's own to ignore): that item is picked.
TEST_F(OnXvfb, APressDraggedToAnItemPicksIt) {
    start();
    const Window dialog = open_dialog(XK_F2, kOptionsTitle);
    ASSERT_NE(dialog, None) << log();
    const auto field = [&] { return pixels(dialog, 113 + 3, 64 + 3, 20, 18); };
    wait_for([&] { return !field().empty(); });
    const auto level_zero = field();
    const Point press = on_screen(dialog, 113 + 12, 64 + 12);
    const std::string display = "DISPLAY=" + x_.display() + " xdotool ";
    ASSERT_EQ(std::system((display + "mousemove --sync " + std::to_string(press.x) + " " + std::to_string(press.y) +
                           " mousedown 1").c_str()),
              0);
    ASSERT_TRUE(wait_for([&] { return popup() != None; }, 5s)) << "the press did not open the list";
    XWindowAttributes a{};
    XGetWindowAttributes(client_->display(), popup(), &a);
    const Point item = on_screen(popup(), a.width / 2, a.height - a.height / 20);
    ASSERT_EQ(std::system((display + "mousemove --sync " + std::to_string(item.x) + " " + std::to_string(item.y) +
                           " sleep 0.6 mouseup 1").c_str()),
              0);
    EXPECT_TRUE(wait_for([&] { return popup() == None; }, 5s)) << "the release on an item left the list open";
    EXPECT_TRUE(wait_for([&] { return field() != level_zero; }, 5s)) << "the item is not shown";
}

// ---- the about box ----------------------------------------------------------------------------

// The introduction's two lines (16 px, in a label 344 x 58 at (56, 126)) stand apart, at least one
// blank pixel row between them, and both lie whole within the label.
TEST_F(OnXvfb, TheAboutBoxIntroductionLinesStandApart) {
    start();
    const Window about = open_dialog(XK_F1, kAboutTitle);
    ASSERT_NE(about, None) << log();
    const auto inked_rows = [&] {
        std::vector<bool> inked;
        for (const auto& row : pixels(about, 56, 126, 344, 58)) {
            inked.push_back(std::any_of(row.begin(), row.end(), [](unsigned long p) {
                return ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) < 3 * 128;
            }));
        }
        return inked;
    };
    ASSERT_TRUE(wait_for([&] {
        const auto inked = inked_rows();
        return std::count(inked.begin(), inked.end(), true) > 16;
    })) << "the introduction was never drawn";
    const std::vector<bool> inked = inked_rows();
    std::vector<std::pair<int, int>> bands;  // first and last row of each run of inked rows
    for (int row = 0; row < int(inked.size()); ++row) {
        if (!inked[size_t(row)]) continue;
        if (bands.empty() || bands.back().second != row - 1) bands.push_back({row, row});
        bands.back().second = row;
    }
    std::string shown;
    for (const auto& [first, last] : bands) shown += " " + std::to_string(first) + "-" + std::to_string(last);
    ASSERT_EQ(bands.size(), 2u) << "inked rows:" << shown;
    EXPECT_GT(bands.front().first, 0) << "the first line is cut at the top:" << shown;
    EXPECT_LT(bands.back().second, 57) << "the second line is cut at the bottom:" << shown;
}

// ---- a window of fixed size -------------------------------------------------------------------

class UnderOpenbox : public Desktop {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(true)); }
};

// The main window and the dialogs offer no maximise button and no resize handle, and a
// full-screen request leaves the main window as it was. (Openbox offers full screen to every
// normal window and dialog whatever its hints; the window leaves it at once.)
TEST_F(UnderOpenbox, FixedSizeWindowsOfferNoMaximiseNorResizeAndLeaveFullScreen) {
    start();
    const Window main = wait_for_window(kMainTitle);
    ASSERT_NE(main, None) << log();
    const auto expect_fixed = [&](Window w, const std::string& title) {
        ASSERT_TRUE(wait_for([&] { return !client_->atom_names(w, "_NET_WM_ALLOWED_ACTIONS").empty(); }, 5s))
            << title;
        for (const std::string& action : client_->atom_names(w, "_NET_WM_ALLOWED_ACTIONS")) {
            EXPECT_NE(action, "_NET_WM_ACTION_MAXIMIZE_HORZ") << title;
            EXPECT_NE(action, "_NET_WM_ACTION_MAXIMIZE_VERT") << title;
            EXPECT_NE(action, "_NET_WM_ACTION_RESIZE") << title;
        }
        // flags, functions, decorations: no "all" (bit 0, which turns the rest into exclusions),
        // no resizing (2) nor maximising (16); no resize handle (4) nor maximise button (64).
        const std::vector<long> motif = client_->longs(w, "_MOTIF_WM_HINTS", AnyPropertyType);
        ASSERT_GE(motif.size(), 3u) << title;
        if (motif[0] & 1) {
            EXPECT_EQ(motif[1] & (1 | 2 | 16), 0) << title << std::hex << " functions 0x" << motif[1];
        }
        if (motif[0] & 2) {
            EXPECT_EQ(motif[2] & (1 | 4 | 64), 0) << title << std::hex << " decorations 0x" << motif[2];
        }
        EXPECT_TRUE(motif[0] & 1) << title << ": all functions offered";
        EXPECT_TRUE(motif[0] & 2) << title << ": all decorations drawn";
    };
    expect_fixed(main, kMainTitle);
    ASSERT_TRUE(wait_for([&] {
        const test::OuterBox box = client_->outer(main);
        return box.width == 800 && box.height == 600;
    }, 5s));
    const test::OuterBox before = client_->outer(main);

    const long add = 1;
    client_->ask_window_manager(main, "_NET_WM_STATE", {add, long(client_->atom("_NET_WM_STATE_FULLSCREEN")), 0, 1});
    // Then a request to keep it above: once that shows, the window manager has handled the first.
    client_->ask_window_manager(main, "_NET_WM_STATE", {add, long(client_->atom("_NET_WM_STATE_ABOVE")), 0, 1});
    const auto state_has = [&](const char* state) {
        const std::vector<std::string> states = client_->atom_names(main, "_NET_WM_STATE");
        return std::find(states.begin(), states.end(), state) != states.end();
    };
    ASSERT_TRUE(wait_for([&] { return state_has("_NET_WM_STATE_ABOVE"); }, 10s));
    EXPECT_TRUE(wait_for([&] {
        const test::OuterBox now = client_->outer(main);
        return !state_has("_NET_WM_STATE_FULLSCREEN") && now.x == before.x && now.y == before.y &&
               now.width == 800 && now.height == 600;
    }, 10s)) << "full screen: " << state_has("_NET_WM_STATE_FULLSCREEN") << ", at " << client_->outer(main).x << ","
             << client_->outer(main).y << " " << client_->outer(main).width << " x " << client_->outer(main).height;

    const struct {
        KeySym key;
        const std::string& title;
    } dialogs[] = {{XK_F2, kOptionsTitle}, {XK_F3, kMusicTitle}, {XK_F1, kAboutTitle}};
    for (const auto& d : dialogs) {
        client_->strike(main, d.key);
        const Window dialog = wait_for_window(d.title);
        ASSERT_NE(dialog, None) << d.title << "\n" << log();
        expect_fixed(dialog, d.title);
        client_->strike(dialog, XK_Escape);
        ASSERT_TRUE(wait_for([&] { return client_->window_titled(d.title, pid_) == None; })) << d.title;
    }
}

// ---- signals a shell left ignored -------------------------------------------------------------

// The signals the process ignores, from the kernel's own account of it.
uint64_t ignored_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

// Started under nohup (SIGHUP ignored) or as a background job (SIGINT ignored), the program keeps
// the signal ignored and lives on through it; SIGTERM still ends it as its close box does.
TEST_F(OnXvfb, SignalsInheritedAsIgnoredStayIgnored) {
    for (int signal : {SIGHUP, SIGINT}) {
        const std::string name = signal == SIGHUP ? "SIGHUP" : "SIGINT";
        start({signal});
        const Window main = wait_for_window(kMainTitle);
        ASSERT_NE(main, None) << log();
        EXPECT_TRUE(ignored_signals(pid_) & (uint64_t{1} << (signal - 1))) << name << " no longer ignored";
        kill(pid_, signal);
        // The about box opened after the signal: the program has answered its events since.
        client_->strike(main, XK_F1);
        EXPECT_NE(wait_for_window(kAboutTitle), None) << name << " ended the program\n" << log();
        ASSERT_FALSE(ended()) << name << " ended the program\n" << log();
        kill(pid_, SIGTERM);
        wait_for([] { return false; });
        ASSERT_TRUE(WIFEXITED(status_)) << name << ": " << status_ << "\n" << log();
        EXPECT_EQ(WEXITSTATUS(status_), 0) << name;
    }
}

}  // namespace
