// The built program on a desktop, each run a real process on an X server of its own (Xvfb, with
// openbox where a window manager matters), met with real pointer and key events (the server's
// test extension, through test::XClient): the level list opened by a click, the about box as drawn, a window of
// fixed size under openbox, and the desktop's signals that a shell left ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "../support/files.h"
#include "../support/window_titles.h"
#include "../support/x_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgramFolder = KEYRAIN_RUNTIME_DIR;
constexpr auto kDeadline = 20s;  // generous: each wait ends as soon as its condition holds

class Desktop : public ::testing::Test {
protected:
    void TearDown() override {
        x_.stop_all();
        if (!scratch_.empty() && !HasFailure()) fs::remove_all(scratch_);
    }

    void start_server(bool window_manager) {
        ASSERT_TRUE(x_.start_server(window_manager)) << (window_manager ? "Xvfb or openbox" : "Xvfb")
                                                     << " did not start";
        client_ = &x_.client();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        scratch_ = fs::path(::testing::TempDir()) / ("keyrain_desktop_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "run");
        fs::permissions(scratch_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Starts the program with the signals `ignored` set to be ignored, as a shell leaves them.
    void start(std::vector<int> ignored = {}) {
        x_.ignore_signals(std::move(ignored));
        ASSERT_TRUE(x_.start((kProgramFolder / "keyrain").string(), scratch_, scratch_ / "program.log",
                             {{"QT_QPA_PLATFORM", "xcb"},
                              {"SDL_AUDIODRIVER", "disk"},
                              {"SDL_DISKAUDIOFILE", (scratch_ / "audio.raw").string()},
                              {"XDG_RUNTIME_DIR", (scratch_ / "run").string()},
                              {"SESSION_MANAGER", ""}}));
        pid_ = x_.pid();
    }

    std::string log() const { return test::read_file(scratch_ / "program.log"); }

    template <class Condition>
    bool wait_for(Condition done, std::chrono::milliseconds deadline = kDeadline) {
        return x_.wait_for(done, deadline);
    }

    // Whether `done` stays false for the whole of `span`.
    template <class Condition>
    bool stays_false(Condition done, std::chrono::milliseconds span) {
        return !test::eventually(done, span, 20ms);
    }

    Window wait_for_window(const std::string& title) { return x_.wait_for_window(title, kDeadline); }

    // Opens a dialog from the main window with its key.
    Window open_dialog(KeySym key, const std::string& title) {
        const Window main = wait_for_window(test::kMainTitle);
        if (main == None) return None;
        client_->strike(main, key);
        return wait_for_window(title);
    }

    // The program's shown pop-up (a list's items): a viewable window of its own that the window
    // manager does not frame; None when there is none.
    Window popup() const { return client_->shown_popup(pid_); }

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

    test::XProgram x_;
    test::XClient* client_ = nullptr;  // x_'s
    fs::path scratch_;
    pid_t pid_ = -1;  // the program's, as started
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
    const Window dialog = open_dialog(XK_F2, test::kOptionsTitle);
    ASSERT_NE(dialog, None) << log();
    const int x = 113 + (GetParam().on_arrow ? 44 - 7 : 12), y = 64 + 12;
    const auto field = [&] { return pixels(dialog, 113 + 3, 64 + 3, 20, 18); };
    wait_for([&] { return !field().empty(); });
    const auto level_zero = field();

    client_->click(dialog, x, y, std::chrono::milliseconds(GetParam().hold_ms));
    ASSERT_TRUE(wait_for([&] { return popup() != None; }, 5s)) << "the click left the list closed";
    EXPECT_TRUE(stays_false([&] { return popup() == None; }, 1s)) << "the list closed by itself";

    // The last item, "9", at the list's bottom.
    const Window list = popup();
    ASSERT_NE(list, None);
    XWindowAttributes a{};
    XGetWindowAttributes(client_->display(), list, &a);
    client_->click(list, a.width / 2, a.height - a.height / 20);
    EXPECT_TRUE(wait_for([&] { return popup() == None; }, 5s)) << "picking an item left the list open";
    EXPECT_TRUE(wait_for([&] { return field() != level_zero; }, 5s)) << "the item picked is not shown";

    // Opened again and closed by a click on the dialog beside it (the label "练习时间：").
    client_->click(dialog, x, y, std::chrono::milliseconds(GetParam().hold_ms));
    ASSERT_TRUE(wait_for([&] { return popup() != None; }, 5s)) << "the second click left the list closed";
    EXPECT_TRUE(stays_false([&] { return popup() == None; }, 1s)) << "the list closed by itself";
    client_->click(dialog, 40 + 167 + 30, 29 + 35 + 12);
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
    const Window dialog = open_dialog(XK_F2, test::kOptionsTitle);
    ASSERT_NE(dialog, None) << log();
    const auto field = [&] { return pixels(dialog, 113 + 3, 64 + 3, 20, 18); };
    wait_for([&] { return !field().empty(); });
    const auto level_zero = field();
    client_->press(dialog, 113 + 12, 64 + 12);
    ASSERT_TRUE(wait_for([&] { return popup() != None; }, 5s)) << "the press did not open the list";
    const Window list = popup();
    XWindowAttributes a{};
    XGetWindowAttributes(client_->display(), list, &a);
    client_->move_pointer(list, a.width / 2, a.height - a.height / 20);
    std::this_thread::sleep_for(600ms);  // held on the item past the double-click time
    client_->release(list, a.width / 2, a.height - a.height / 20);
    EXPECT_TRUE(wait_for([&] { return popup() == None; }, 5s)) << "the release on an item left the list open";
    EXPECT_TRUE(wait_for([&] { return field() != level_zero; }, 5s)) << "the item is not shown";
}

// ---- the about box ----------------------------------------------------------------------------

// The introduction's two lines (16 px, in a label 344 x 58 at (56, 126)) stand apart, at least one
// blank pixel row between them, and both lie whole within the label.
TEST_F(OnXvfb, TheAboutBoxIntroductionLinesStandApart) {
    start();
    const Window about = open_dialog(XK_F1, test::kAboutTitle);
    ASSERT_NE(about, None) << log();
    // First and last row of each run of rows with ink in them.
    const auto bands = [&] {
        std::vector<std::pair<int, int>> runs;
        int row = 0;
        for (const auto& pixel_row : pixels(about, 56, 126, 344, 58)) {
            const bool inked = std::any_of(pixel_row.begin(), pixel_row.end(), [](unsigned long p) {
                return ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff)) < 3 * 128;
            });
            if (inked && (runs.empty() || runs.back().second != row - 1)) runs.push_back({row, row});
            if (inked) runs.back().second = row;
            ++row;
        }
        return runs;
    };
    // Until the box has painted itself, what lay beneath it shows through: its lines are waited for.
    std::vector<std::pair<int, int>> seen;
    const bool apart = wait_for([&] {
        seen = bands();
        return seen.size() == 2 && seen.front().first > 0 && seen.back().second < 57;
    }, 5s);
    std::string shown;
    for (const auto& [first, last] : seen) shown += " " + std::to_string(first) + "-" + std::to_string(last);
    EXPECT_TRUE(apart) << "not two lines whole within the label; inked rows:" << shown;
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
    const Window main = wait_for_window(test::kMainTitle);
    ASSERT_NE(main, None) << x_.report() << "\n" << log();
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
    expect_fixed(main, test::kMainTitle);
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
    } dialogs[] = {{XK_F2, test::kOptionsTitle}, {XK_F3, test::kMusicTitle}, {XK_F1, test::kAboutTitle}};
    for (const auto& d : dialogs) {
        client_->strike(main, d.key);
        const Window dialog = wait_for_window(d.title);
        ASSERT_NE(dialog, None) << d.title << "\n" << log();
        expect_fixed(dialog, d.title);
        client_->strike(dialog, XK_Escape);
        ASSERT_TRUE(wait_for([&] { return x_.window_titled(d.title) == None; })) << d.title;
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
        const Window main = wait_for_window(test::kMainTitle);
        ASSERT_NE(main, None) << log();
        EXPECT_TRUE(ignored_signals(pid_) & (uint64_t{1} << (signal - 1))) << name << " no longer ignored";
        kill(pid_, signal);
        // The about box opened after the signal: the program has answered its events since.
        client_->strike(main, XK_F1);
        EXPECT_NE(wait_for_window(test::kAboutTitle), None) << name << " ended the program\n" << log();
        ASSERT_FALSE(x_.ended()) << name << " ended the program\n" << log();
        x_.end_with(SIGTERM);
        ASSERT_TRUE(WIFEXITED(x_.status())) << name << ": " << x_.status() << "\n" << log();
        EXPECT_EQ(WEXITSTATUS(x_.status()), 0) << name;
    }
}

}  // namespace
