// The built program as a desktop user meets it, each run a real process on an X server of its own
// (Xvfb, xcb platform, SDL's disk audio driver): the desktop's signals end it cleanly in every
// state, its music plays from a folder of any name, and under a window manager (openbox) its
// windows are of fixed size.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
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
const std::string kResultsTitle = "您的练习时间到！";
// Generous: each wait polls and ends as soon as its condition holds.
constexpr auto kDeadline = 20s;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run of the program, on an X server of its own.
class Program : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(false)); }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        client_.reset();
        x_.stop();
        if (!HasFailure()) fs::remove_all(scratch_);
    }

    void start_server(bool window_manager) {
        client_.reset();
        x_.stop();
        ASSERT_FALSE(x_.start().empty()) << "Xvfb did not start";
        if (window_manager) {
            ASSERT_TRUE(x_.start_window_manager()) << "openbox did not start";
        }
        client_ = std::make_unique<test::XClient>(x_.display());
        ASSERT_NE(client_->display(), nullptr);
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        scratch_ = fs::path(::testing::TempDir()) / ("keyrain_program_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "run");
        fs::permissions(scratch_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Starts the program of `folder` (its executable "keyrain").
    void start(const fs::path& folder = kProgramFolder) {
        const std::string program = (folder / "keyrain").string();
        const std::string log = (scratch_ / "program.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            // A test run as a background job inherits SIGINT ignored, which the program keeps.
            for (int signal : {SIGHUP, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
            setenv("DISPLAY", x_.display().c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", audio_file().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (scratch_ / "run").c_str(), 1);
            unsetenv("SESSION_MANAGER");
            if (chdir(scratch_.c_str()) != 0) _exit(126);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
    }

    fs::path audio_file() const { return scratch_ / "audio.raw"; }
    std::string log() const { return read_all(scratch_ / "program.log"); }

    // Whether the audio written by the disk driver holds anything but silence.
    bool audio_heard() const {
        const std::string raw = read_all(audio_file());
        for (size_t at = 0; at + sizeof(float) <= raw.size(); at += sizeof(float)) {
            float sample;
            std::memcpy(&sample, raw.data() + at, sizeof sample);
            if (std::fabs(sample) > 0.001f) return true;
        }
        return false;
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

    // Whether the program has ended (its status then in status_).
    bool ended() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }

    Window wait_for_window(const std::string& title, std::chrono::milliseconds deadline = kDeadline) {
        Window w = None;
        wait_for([&] { return (w = client_->window_titled(title, pid_)) != None; }, deadline);
        return w;
    }

    // The time from `signal` to the program's end; its status in status_.
    std::chrono::milliseconds end_with(int signal) {
        const auto sent = Clock::now();
        kill(pid_, signal);
        wait_for([] { return false; });  // until it ends (or the deadline passes)
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    }

    // The background music dialog confirmed with no box checked: tune 1 plays. Its OK button is
    // 72 x 32 at (80, 168) of the dialog's client area.
    void play_tune_one(Window main) {
        client_->strike(main, XK_F3);
        const Window dialog = wait_for_window(kMusicTitle);
        ASSERT_NE(dialog, None) << log();
        client_->click(dialog, 80 + 36, 168 + 16);
        ASSERT_TRUE(wait_for([&] { return client_->window_titled(kMusicTitle, pid_) == None; }))
            << "the dialog stayed open";
        ASSERT_TRUE(wait_for([&] { return audio_heard(); })) << "no tune was heard\n" << log();
    }

    test::XServer x_;
    std::unique_ptr<test::XClient> client_;
    fs::path scratch_;
    pid_t pid_ = -1;
    int status_ = -1;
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
    const Window main = wait_for_window(kMainTitle);
    ASSERT_NE(main, None) << log();
    switch (GetParam().state) {
        case State::no_sound: break;
        case State::tune_playing: ASSERT_NO_FATAL_FAILURE(play_tune_one(main)); break;
        case State::options_dialog:
            client_->strike(main, XK_F2);
            ASSERT_NE(wait_for_window(kOptionsTitle), None) << log();
            break;
        case State::music_dialog:
            client_->strike(main, XK_F3);
            ASSERT_NE(wait_for_window(kMusicTitle), None) << log();
            break;
        case State::about_box:
            client_->strike(main, XK_F1);
            ASSERT_NE(wait_for_window(kAboutTitle), None) << log();
            break;
        case State::results_box:  // a one-minute practice (Ctrl+A) runs to its end
            client_->strike(main, XK_a, ControlMask);
            ASSERT_NE(wait_for_window(kResultsTitle, 90s), None) << log();
            break;
    }
    const auto took = end_with(GetParam().signal);
    ASSERT_TRUE(WIFEXITED(status_)) << "still running or killed: " << status_ << "\n" << log();
    EXPECT_EQ(WEXITSTATUS(status_), 0) << log();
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
    const Window main = wait_for_window(kMainTitle);
    ASSERT_NE(main, None) << log();
    ASSERT_NO_FATAL_FAILURE(play_tune_one(main));
    end_with(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << status_ << "\n" << log();
}

// ---- sound at its first need ------------------------------------------------------------------

// The names of the sound libraries the program has mapped.
std::vector<std::string> sound_libraries(pid_t pid) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        for (const char* lib : {"/libkeyrain_waveout.so", "/libmixer.so", "/libSDL2"}) {
            if (line.find(lib) != std::string::npos && std::find(found.begin(), found.end(), lib) == found.end())
                found.push_back(lib);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Start-up loads nothing of sound; a practice start brings the wave output in for its pops, and a
// balloon hit as soon as it shows is heard; a pause lets it go, the practice's continuation brings
// it back; the mixer comes in with the first tune.
TEST_F(Program, LoadsSoundAtItsFirstNeedAndPopsTheFirstHitOfAPractice) {
    start();
    const Window main = wait_for_window(kMainTitle);
    ASSERT_NE(main, None) << log();
    // The about box opened and closed: the event loop has gone well past the first paint.
    client_->strike(main, XK_F1);
    ASSERT_NE(wait_for_window(kAboutTitle), None) << log();
    client_->request_close(client_->window_titled(kAboutTitle, pid_));
    ASSERT_TRUE(wait_for([&] { return client_->window_titled(kAboutTitle, pid_) == None; }));
    EXPECT_EQ(sound_libraries(pid_), std::vector<std::string>{}) << "sound loaded at start-up";

    client_->strike(main, XK_a, ControlMask);  // a practice of the middle row: a balloon a second
    // Every key of the row, a round every 50 ms: the first balloon is hit within a round of its launch.
    const KeySym row[] = {XK_a, XK_s, XK_d, XK_f, XK_g, XK_h, XK_j, XK_k, XK_l};
    EXPECT_TRUE(wait_for([&] {
        for (KeySym key : row) client_->strike(main, key);
        std::this_thread::sleep_for(30ms);
        return audio_heard();
    })) << "no pop was heard\n" << log();
    EXPECT_EQ(sound_libraries(pid_), (std::vector<std::string>{"/libSDL2", "/libkeyrain_waveout.so"}));

    client_->strike(main, XK_l, Mod1Mask);  // Alt+L: the pause button
    EXPECT_TRUE(wait_for([&] { return sound_libraries(pid_).empty(); })) << "sound kept through the pause";
    client_->strike(main, XK_l, Mod1Mask);  // and on again
    EXPECT_TRUE(wait_for([&] { return sound_libraries(pid_).size() == 2; })) << "no sound for the rest";

    ASSERT_NO_FATAL_FAILURE(play_tune_one(main));
    EXPECT_EQ(sound_libraries(pid_), (std::vector<std::string>{"/libSDL2", "/libkeyrain_waveout.so", "/libmixer.so"}));
    end_with(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << status_ << "\n" << log();
}

// ---- under a window manager -------------------------------------------------------------------

class UnderWindowManager : public Program {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_server(true)); }

    // The window manager offers neither maximising nor resizing, and the outer size is the layout's.
    void expect_fixed(Window w, int width, int height, const std::string& title) {
        // The frame extents come with the window's first placement.
        wait_for([&] { return !client_->property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty(); }, 5s);
        const std::vector<std::string> actions = client_->atom_names(w, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_FALSE(actions.empty()) << title;
        for (const std::string& action : actions) {
            EXPECT_NE(action, "_NET_WM_ACTION_MAXIMIZE_HORZ") << title;
            EXPECT_NE(action, "_NET_WM_ACTION_MAXIMIZE_VERT") << title;
            EXPECT_NE(action, "_NET_WM_ACTION_RESIZE") << title;
        }
        // The program fits its client size to the margins once it has been told them: a round
        // trip after the frame appears.
        wait_for([&] {
            const test::OuterBox outer = client_->outer(w);
            return outer.width == width && outer.height == height;
        }, 5s);
        const test::OuterBox box = client_->outer(w);
        EXPECT_EQ(box.width, width) << title;
        EXPECT_EQ(box.height, height) << title;
    }
};

TEST_F(UnderWindowManager, WindowsAreOfFixedSizeWithTheLayoutsOuterSizes) {
    start();
    const Window main = wait_for_window(kMainTitle);
    ASSERT_NE(main, None) << log();
    expect_fixed(main, 800, 600, kMainTitle);

    // Asked to maximise, then to move and grow to 1200 x 900: once it has moved, its size is the same.
    const long add = 1;
    client_->ask_window_manager(main, "_NET_WM_STATE",
                                {add, long(client_->atom("_NET_WM_STATE_MAXIMIZED_HORZ")),
                                 long(client_->atom("_NET_WM_STATE_MAXIMIZED_VERT")), 1});
    const test::OuterBox before = client_->outer(main);
    XMoveResizeWindow(client_->display(), main, before.x + 40, before.y + 30, 1200, 900);
    XFlush(client_->display());
    EXPECT_TRUE(wait_for([&] { return client_->outer(main).x != before.x; }, 10s)) << "the window never moved";
    const test::OuterBox after = client_->outer(main);
    EXPECT_EQ(after.width, 800);
    EXPECT_EQ(after.height, 600);

    const struct {
        KeySym key;
        const std::string& title;
        int width, height;
    } dialogs[] = {{XK_F2, kOptionsTitle, 453, 243}, {XK_F3, kMusicTitle, 398, 264}, {XK_F1, kAboutTitle, 447, 291}};
    for (const auto& d : dialogs) {
        client_->strike(main, d.key);
        const Window dialog = wait_for_window(d.title);
        ASSERT_NE(dialog, None) << d.title << "\n" << log();
        expect_fixed(dialog, d.width, d.height, d.title);
        client_->strike(dialog, XK_Escape);
        ASSERT_TRUE(wait_for([&] { return client_->window_titled(d.title, pid_) == None; })) << d.title;
    }
    end_with(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << status_ << "\n" << log();
}

}  // namespace
