// The built program as a desktop user meets it, each run a real process on an X server of its own
// (Xvfb, xcb platform, SDL's disk audio driver): the desktop's signals end it cleanly in every
// state, its music plays from a folder of any name, and under a window manager (openbox) its
// windows are of fixed size; with no display to reach, it says so in one line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "../support/disk_audio.h"
#include "../support/files.h"
#include "../support/process_threads.h"
#include "../support/window_titles.h"
#include "../support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgramFolder = KEYRAIN_RUNTIME_DIR;

std::string current_test_name() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// One run of the program, on an X server of its own.
class Program : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(false)); }

    void TearDown() override {
        x_.stop_all();
        if (!HasFailure()) fs::remove_all(scratch_);
    }

    void start_server(bool window_manager) {
        ASSERT_TRUE(x_.start_server(window_manager)) << (window_manager ? "Xvfb or openbox" : "Xvfb")
                                                     << " did not start";
        scratch_ = fs::path(::testing::TempDir()) /
                   ("keyrain_program_" + std::to_string(getpid()) + "_" + current_test_name());
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "run");
        fs::permissions(scratch_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Starts the program of `folder` (its executable "keyrain"), with `more` set (or unset) in
    // its environment as well.
    void start(const fs::path& folder = kProgramFolder,
               const std::vector<std::pair<std::string, std::string>>& more = {}) {
        std::vector<std::pair<std::string, std::string>> environment{
            {"QT_QPA_PLATFORM", "xcb"},
            {"SDL_AUDIODRIVER", "disk"},
            {"SDL_DISKAUDIOFILE", audio_file().string()},
            {"XDG_RUNTIME_DIR", (scratch_ / "run").string()},
            {"SESSION_MANAGER", ""}};
        environment.insert(environment.end(), more.begin(), more.end());
        ASSERT_TRUE(x_.start((folder / "keyrain").string(), scratch_, scratch_ / "program.log", environment));
        pid_ = x_.pid();
    }

    fs::path audio_file() const { return scratch_ / "audio.raw"; }
    std::string log() const { return test::read_file(scratch_ / "program.log"); }
    bool audio_heard() const { return test::audio_heard(audio_file()); }

    test::XClient& client() const { return x_.client(); }
    // The sound libraries the program has mapped.
    std::set<std::string> sound_libraries() const {
        return test::mapped_libraries({"libkeyrain_waveout.so", "libmixer.so", "libSDL2"}, pid_);
    }

    // The background music dialog confirmed with no box checked: tune 1 plays. Its OK button is
    // 72 x 32 at (80, 168) of the dialog's client area.
    void play_tune_one(Window main) {
        client().strike(main, XK_F3);
        const Window dialog = x_.wait_for_window(test::kMusicTitle);
        ASSERT_NE(dialog, None) << log();
        client().click(dialog, 80 + 36, 168 + 16);
        ASSERT_TRUE(x_.wait_for([&] { return x_.window_titled(test::kMusicTitle) == None; }))
            << "the dialog stayed open";
        ASSERT_TRUE(x_.wait_for([&] { return audio_heard(); })) << "no tune was heard\n" << log();
    }

    // Every key of the practice's row (the middle one, Ctrl+A), a round every 50 ms, until a pop
    // is heard: the first balloon is hit within a round of its launch.
    void hit_until_heard(Window main) {
        const KeySym row[] = {XK_a, XK_s, XK_d, XK_f, XK_g, XK_h, XK_j, XK_k, XK_l};
        EXPECT_TRUE(x_.wait_for([&] {
            for (KeySym key : row) client().strike(main, key);
            std::this_thread::sleep_for(30ms);
            return audio_heard();
        })) << "no pop was heard\n" << log();
    }

    test::XProgram x_;
    fs::path scratch_;
    pid_t pid_ = -1;  // the program's, as started
};

// ---- the desktop's signals --------------------------------------------------------------------

enum class State { no_sound, tune_playing, options_dialog, music_dialog, about_box, results_box };

struct SignalCase {
    int signal;
    State state;
};

std::string case_name(const SignalCase& c) {
    const char* signal = c.signal == SIGTERM ? "TERM" : c.signal == SIGINT ? "INT" : "HUP";
    const char* states[] = {"NoSound", "TunePlaying", "OptionsDialog", "MusicDialog", "AboutBox", "ResultsBox"};
    return std::string(signal) + "_" + states[int(c.state)];
}
void PrintTo(const SignalCase& c, std::ostream* out) { *out << case_name(c); }

class Signals : public Program, public ::testing::WithParamInterface<SignalCase> {};

// The signal closes the main window as its close box does: the exit routine runs and the mixer
// is unbound, which stops and waits for every voice, and the program ends with status 0 at once.
TEST_P(Signals, EndTheProgramWithStatusZeroWithinASecond) {
    start();
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << log();
    switch (GetParam().state) {
        case State::no_sound: break;
        case State::tune_playing: ASSERT_NO_FATAL_FAILURE(play_tune_one(main)); break;
        case State::options_dialog:
            client().strike(main, XK_F2);
            ASSERT_NE(x_.wait_for_window(test::kOptionsTitle), None) << log();
            break;
        case State::music_dialog:
            client().strike(main, XK_F3);
            ASSERT_NE(x_.wait_for_window(test::kMusicTitle), None) << log();
            break;
        case State::about_box:
            client().strike(main, XK_F1);
            ASSERT_NE(x_.wait_for_window(test::kAboutTitle), None) << log();
            break;
        case State::results_box:  // a one-minute practice (Ctrl+A) runs to its end
            client().strike(main, XK_a, ControlMask);
            ASSERT_NE(x_.wait_for_window(test::kResultsTitle, 90s), None) << x_.report() << "\n" << log();
            break;
    }
    const auto took = x_.end_with(GetParam().signal);
    ASSERT_TRUE(WIFEXITED(x_.status())) << "still running or killed: " << x_.status() << "\n" << log();
    EXPECT_EQ(WEXITSTATUS(x_.status()), 0) << log();
    EXPECT_LT(took, 1s) << log();
}

std::vector<SignalCase> signal_cases() {
    std::vector<SignalCase> cases;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (State state : {State::no_sound, State::tune_playing, State::options_dialog, State::music_dialog,
                            State::about_box, State::results_box}) {
            cases.push_back({signal, state});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(, Signals, ::testing::ValuesIn(signal_cases()),
                         [](const auto& info) { return case_name(info.param); });

// ---- the program folder -----------------------------------------------------------------------

// A copy of the program in a folder whose name GBK cannot write finds its music all the same.
TEST_F(Program, PlaysItsMusicFromAFolderNamedOutsideGbk) {
    const fs::path folder = scratch_ / "jörg 한국";
    fs::create_directories(folder / "music");
    for (const char* file : {"keyrain", "libmixer.so", "libkeyrain_waveout.so", "music/1.wav"}) {
        fs::copy_file(kProgramFolder / file, folder / file);
    }
    start(folder);
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << log();
    ASSERT_NO_FATAL_FAILURE(play_tune_one(main));
    x_.end_with(SIGTERM);
    EXPECT_TRUE(x_.exited_with_zero()) << x_.status() << "\n" << log();
}

// ---- sound at its first need ------------------------------------------------------------------

// Start-up loads nothing of sound; a practice start brings the wave output in for its pops, and a
// balloon hit as soon as it shows is heard; a pause lets it go, the practice's continuation brings
// it back; the mixer comes in with the first tune.
TEST_F(Program, LoadsSoundAtItsFirstNeedAndPopsTheFirstHitOfAPractice) {
    start();
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << log();
    // The about box opened and closed: the event loop has gone well past the first paint.
    client().strike(main, XK_F1);
    ASSERT_NE(x_.wait_for_window(test::kAboutTitle), None) << log();
    client().request_close(x_.window_titled(test::kAboutTitle));
    ASSERT_TRUE(x_.wait_for([&] { return x_.window_titled(test::kAboutTitle) == None; }));
    EXPECT_EQ(sound_libraries(), std::set<std::string>{}) << "sound loaded at start-up";

    client().strike(main, XK_a, ControlMask);  // a practice of the middle row: a balloon a second
    hit_until_heard(main);
    EXPECT_EQ(sound_libraries(), (std::set<std::string>{"libSDL2", "libkeyrain_waveout.so"}));

    client().strike(main, XK_l, Mod1Mask);  // Alt+L: the pause button
    EXPECT_TRUE(x_.wait_for([&] { return sound_libraries().empty(); })) << "sound kept through the pause";
    client().strike(main, XK_l, Mod1Mask);  // and on again
    EXPECT_TRUE(x_.wait_for([&] { return sound_libraries().size() == 2; })) << "no sound for the rest";

    ASSERT_NO_FATAL_FAILURE(play_tune_one(main));
    EXPECT_EQ(sound_libraries(), (std::set<std::string>{"libSDL2", "libkeyrain_waveout.so", "libmixer.so"}));
    x_.end_with(SIGTERM);
    EXPECT_TRUE(x_.exited_with_zero()) << x_.status() << "\n" << log();
}

// ---- no session bus ---------------------------------------------------------------------------

// With no session bus in its environment (the X display set), a run that pops balloons and plays a
// tune starts none, and nothing it started outlives it: no dbus-daemon, no child of its own. This
// test process takes in the orphans of its descendants (a child subreaper), so that whatever the
// program left running is found among its own children once the program has ended.
TEST_F(Program, LeavesNoProcessBehindWithoutASessionBus) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::map<pid_t, std::string> before = test::child_processes();  // the X server
    start(kProgramFolder, {{"DBUS_SESSION_BUS_ADDRESS", ""}});
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << log();
    client().strike(main, XK_a, ControlMask);
    hit_until_heard(main);
    ASSERT_NO_FATAL_FAILURE(play_tune_one(main));
    EXPECT_EQ(sound_libraries().count("libmixer.so"), 1u) << "no tune was asked for";
    x_.end_with(SIGTERM);
    EXPECT_TRUE(x_.exited_with_zero()) << x_.status() << "\n" << log();

    std::string left;
    for (const auto& [pid, name] : test::child_processes()) {
        if (before.count(pid) || waitpid(pid, nullptr, WNOHANG) == pid) continue;  // ended ones reaped
        left += " " + name + " (" + std::to_string(pid) + ")";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(left, "") << "left running after the program's end";
}

// ---- without a display ------------------------------------------------------------------------

// A display number no server listens at.
std::string unanswered_display() {
    for (int n = 600;; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) return ":" + number;
    }
}

struct DisplayCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;  // beside DISPLAY and the rest unset
};
void PrintTo(const DisplayCase& c, std::ostream* out) { *out << c.name; }

class WithoutDisplay : public ::testing::TestWithParam<DisplayCase> {};

// With no display to reach, the program says in one line what it needs and ends with status 1.
TEST_P(WithoutDisplay, SaysItNeedsADisplayInOneLineAndEndsWithStatusOne) {
    // A short path: a Wayland socket's path is at most 107 bytes.
    const fs::path scratch = fs::path(::testing::TempDir()) / ("keyrain_" + std::to_string(getpid()) + GetParam().name);
    fs::remove_all(scratch);
    fs::create_directories(scratch / "run");  // holds no Wayland socket
    fs::permissions(scratch / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::pair<std::string, std::string>> environment{
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", ""},
        {"XDG_RUNTIME_DIR", (scratch / "run").string()}, {"SDL_AUDIODRIVER", "dummy"}};
    for (const auto& [name, value] : GetParam().environment) environment.push_back({name, value});
    test::ChildProcess program;
    ASSERT_TRUE(program.start((kProgramFolder / "keyrain").string(), scratch, scratch / "program.log", environment));
    ASSERT_TRUE(program.wait_for([&] { return program.ended(); }, 20s)) << "still running";
    const std::string log = test::read_file(scratch / "program.log");
    ASSERT_TRUE(WIFEXITED(program.status())) << "killed or still running: " << program.status() << "\n" << log;
    EXPECT_EQ(WEXITSTATUS(program.status()), 1) << log;
    EXPECT_NE(log.find("needs an X11 or Wayland display"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    if (!HasFailure()) fs::remove_all(scratch);
}

INSTANTIATE_TEST_SUITE_P(
    , WithoutDisplay,
    ::testing::Values(DisplayCase{"NoneSet", {}},
                      DisplayCase{"AnUnansweredX11Display", {{"DISPLAY", unanswered_display()}}},
                      DisplayCase{"AnUnansweredWaylandDisplay", {{"WAYLAND_DISPLAY", "wayland-none"}}},
                      DisplayCase{"AWaylandSessionWithoutCompositor", {{"XDG_SESSION_TYPE", "wayland"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no platform named, on the X display of its environment, the program starts as ever, and
// what Qt says while it starts its platform reaches its output.
TEST_F(Program, StartsOnItsDisplayWithNoPlatformNamedAndKeepsQtsWordsOfTheStart) {
    start(kProgramFolder, {{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", ""},
                           {"QT_LOGGING_RULES", "qt.qpa.plugin.debug=true"}});
    ASSERT_NE(x_.wait_for_window(test::kMainTitle), None) << log();
    x_.end_with(SIGTERM);
    EXPECT_TRUE(x_.exited_with_zero()) << x_.status() << "\n" << log();
    EXPECT_NE(log().find("Successfully loaded Qt platform plugin \"xcb\""), std::string::npos) << log();
}

// ---- under a window manager -------------------------------------------------------------------

class UnderWindowManager : public Program {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(true)); }

    // The window manager offers neither maximising nor resizing, and the outer size is the layout's.
    void expect_fixed(Window w, int width, int height, const std::string& title) {
        // The frame extents come with the window's first placement.
        x_.wait_for([&] { return !client().property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty(); }, 5s);
        const std::vector<std::string> actions = client().atom_names(w, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_FALSE(actions.empty()) << title;
        for (const std::string& action : actions) {
            EXPECT_NE(action, "_NET_WM_ACTION_MAXIMIZE_HORZ") << title;
            EXPECT_NE(action, "_NET_WM_ACTION_MAXIMIZE_VERT") << title;
            EXPECT_NE(action, "_NET_WM_ACTION_RESIZE") << title;
        }
        // The program fits its client size to the margins once it has been told them: a round
        // trip after the frame appears.
        x_.wait_for([&] {
            const test::OuterBox outer = client().outer(w);
            return outer.width == width && outer.height == height;
        }, 5s);
        const test::OuterBox box = client().outer(w);
        EXPECT_EQ(box.width, width) << title;
        EXPECT_EQ(box.height, height) << title;
    }
};

TEST_F(UnderWindowManager, WindowsAreOfFixedSizeWithTheLayoutsOuterSizes) {
    start();
    const Window main = x_.wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << x_.report() << "\n" << log();
    expect_fixed(main, 800, 600, test::kMainTitle);

    // Asked to maximise, then to move and grow to 1200 x 900: once it has moved, its size is the same.
    const long add = 1;
    client().ask_window_manager(main, "_NET_WM_STATE",
                                {add, long(client().atom("_NET_WM_STATE_MAXIMIZED_HORZ")),
                                 long(client().atom("_NET_WM_STATE_MAXIMIZED_VERT")), 1});
    const test::OuterBox before = client().outer(main);
    XMoveResizeWindow(client().display(), main, before.x + 40, before.y + 30, 1200, 900);
    XFlush(client().display());
    EXPECT_TRUE(x_.wait_for([&] { return client().outer(main).x != before.x; }, 10s)) << "the window never moved";
    const test::OuterBox after = client().outer(main);
    EXPECT_EQ(after.width, 800);
    EXPECT_EQ(after.height, 600);

    const struct {
        KeySym key;
        const std::string& title;
        int width, height;
    } dialogs[] = {{XK_F2, test::kOptionsTitle, 453, 243}, {XK_F3, test::kMusicTitle, 398, 264}, {XK_F1, test::kAboutTitle, 447, 291}};
    for (const auto& d : dialogs) {
        client().strike(main, d.key);
        const Window dialog = x_.wait_for_window(d.title);
        ASSERT_NE(dialog, None) << d.title << "\n" << log();
        expect_fixed(dialog, d.width, d.height, d.title);
        client().strike(dialog, XK_Escape);
        ASSERT_TRUE(x_.wait_for([&] { return x_.window_titled(d.title) == None; })) << d.title;
    }
    x_.end_with(SIGTERM);
    EXPECT_TRUE(x_.exited_with_zero()) << x_.status() << "\n" << log();
}

}  // namespace
