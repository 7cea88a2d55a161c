// The game as a player meets it, on either build: the Linux program, and the Windows program under
// Wine (test::DesktopProgram), each run a real process on an X server of its own, with real keys
// and clicks (XTest) and screenshots of the screen. Each case runs on both builds
// (".../linux", ".../windows"); the Windows cases are skipped, saying why, when the Linux build
// was configured without a Windows build (KEYRAIN_WINDOWS_BUILD). The Windows build's windows
// and controls are also checked in Win32's own terms with the window probe against the layouts
// that the program builds them from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "layout.h"

#include <X11/keysym.h>

#include "../support/window_titles.h"
#include "../support/desktop_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Build;
using test::DesktopProgram;
using test::ProbedWindow;

// Window styles, as Win32 defines them.
constexpr unsigned long WS_THICKFRAME = 0x00040000, WS_MAXIMIZEBOX = 0x00010000;

test::WindowsBuild windows_build() {
    const fs::path build = KEYRAIN_WINDOWS_BUILD;
    if (build.empty()) return {};
    return {build / "keyrain", KEYRAIN_WINE_DESKTOP};
}

std::string current_test_name() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

class Player : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override {
        program_ = std::make_unique<DesktopProgram>(GetParam(), KEYRAIN_RUNTIME_DIR, windows_build());
        const std::string why = program_->unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        scratch_ = fs::path(::testing::TempDir()) /
                   ("keyrain_player_" + std::to_string(getpid()) + "_" + current_test_name());
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "run");
        fs::permissions(scratch_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    void TearDown() override {
        program_.reset();  // everything it started ends here
        if (!HasFailure() && !scratch_.empty()) fs::remove_all(scratch_);
    }

    // The server (openbox on it when `window_manager`), the program of `folder` on it and its
    // main window shown.
    void start(bool window_manager, const fs::path& folder = {}) {
        std::string why;
        ASSERT_TRUE(program_->start_server(window_manager, scratch_, why)) << why;
        ASSERT_TRUE(program_->start(folder));
        main_ = program_->wait_for_window(test::kMainTitle, 60s);
        ASSERT_NE(main_, None) << program_->report();
        shown_after_ = std::chrono::steady_clock::now() - program_->started();
    }

    test::XClient& client() const { return program_->client(); }

    // Opens a dialog from the main window with its key; None when it did not come.
    Window open_dialog(KeySym key, const std::string& title) {
        client().strike(main_, key);
        return program_->wait_for_window(title);
    }

    // A click at (x, y) of the client area of dialog `w` titled `title`.
    void click_in(Window w, const std::string& title, int x, int y) {
        int dx = 0, dy = 0;
        ASSERT_TRUE(program_->client_offset(w, title, dx, dy)) << "the probe does not see " << title;
        client().click(w, x + dx, y + dy);
    }

    // The program's shown pop-up (a list's items): a viewable window of its own that no window
    // manager frames; None when there is none.
    Window popup() const {
        Display* d = client().display();
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = None;
        if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return None;
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
            const std::vector<long> owner = client().longs(children[i], "_NET_WM_PID", XA_CARDINAL);
            if (!owner.empty() && test::XClient::descends_from(pid_t(owner[0]), program_->x().pid()))
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    // The main window's status line and a band of the playing field below it, as shown: the
    // top 100 rows of its X window, which hold the menu bar and the status line on both builds.
    test::Pixels status_band() const { return program_->pixels(main_, 0, 0, 760, 100); }
    // A band across the playing field, well inside it on both builds.
    test::Pixels field_band() const { return program_->pixels(main_, 24, 100, 740, 420); }

    // The probed text of the main window's control of layout name `name`, found by its place.
    std::string probed_text(const char* name) {
        const ui::WindowLayout& layout = ui::main_window_layout();
        const auto seen = program_->probe();
        const ProbedWindow* main = DesktopProgram::titled(seen, test::kMainTitle);
        if (!main) return "(no main window)";
        for (const ui::ControlLayout& c : layout.controls) {
            if (std::string(c.name) != name) continue;
            for (const ProbedWindow& child : main->children) {
                if (child.window.x - main->client.x == c.geometry.x() && child.window.y - main->client.y == c.geometry.y())
                    return child.text;
            }
        }
        return "(no such control)";
    }

    std::unique_ptr<DesktopProgram> program_;
    fs::path scratch_;
    Window main_ = None;
    std::chrono::steady_clock::duration shown_after_{};
};

std::string build_case_name(const ::testing::TestParamInfo<Build>& info) { return test::build_name(info.param); }

// ---- windows and controls as the layouts say ---------------------------------------------------

struct WindowCase {
    const std::string& title;
    KeySym key;  // 0: the main window
    const ui::WindowLayout& layout;
};

// The layout's controls that are windows of their own, with their places in the client area.
std::map<std::string, QRect> control_places(const ui::WindowLayout& layout) {
    std::map<std::string, QRect> places;
    for (const ui::ControlLayout& c : layout.controls) {
        QRect r = c.geometry;
        if (c.parent) r.translate(places[c.parent].topLeft());
        places[c.name] = r;
    }
    for (const ui::ControlLayout& c : layout.controls) {
        if (c.kind == ui::ControlKind::timer || c.kind == ui::ControlKind::animation_object) places.erase(c.name);
    }
    return places;
}

// Under a window manager each window's outer size is its layout's, the frame included, and it
// offers no resizing; as Win32 sees the Windows build, the window rectangle is the layout's size
// (AdjustWindowRectEx's frame around the client area), the window has neither a sizing border nor
// a maximise box, and every control lies where the layout puts it.
TEST_P(Player, WindowsAndControlsAreWhereTheLayoutsPutThem) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    const WindowCase windows[] = {{test::kMainTitle, 0, ui::main_window_layout()},
                                  {test::kOptionsTitle, XK_F2, ui::options_dialog_layout()},
                                  {test::kMusicTitle, XK_F3, ui::music_dialog_layout()},
                                  {test::kAboutTitle, XK_F1, ui::about_box_layout()}};
    for (const WindowCase& c : windows) {
        SCOPED_TRACE(c.title);
        const Window w = c.key ? open_dialog(c.key, c.title) : main_;
        ASSERT_NE(w, None) << program_->report();
        const int width = c.layout.frame_geometry.width(), height = c.layout.frame_geometry.height();
        EXPECT_TRUE(program_->wait_for([&] {
            const test::OuterBox box = client().outer(w);
            return box.width == width && box.height == height;
        }, 5s)) << "outer size on the screen " << client().outer(w).width << " x " << client().outer(w).height;

        if (program_->windows()) {
            const auto seen = program_->probe();
            const ProbedWindow* top = DesktopProgram::titled(seen, c.title);
            ASSERT_NE(top, nullptr) << "the probe does not see the window";
            EXPECT_EQ(top->window.width, width);
            EXPECT_EQ(top->window.height, height);
            EXPECT_EQ(top->client.width, width - top->frame.x - top->frame.width);
            EXPECT_EQ(top->client.height, height - top->frame.y - top->frame.height);
            EXPECT_EQ(top->style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u) << std::hex << top->style;
            EXPECT_EQ(top->menu, !c.layout.menus.empty());
            // Every control at its place, whichever window holds it.
            std::vector<const ProbedWindow*> all;
            const auto collect = [&](auto&& self, const std::vector<ProbedWindow>& children) -> void {
                for (const ProbedWindow& child : children) {
                    all.push_back(&child);
                    self(self, child.children);
                }
            };
            collect(collect, top->children);
            for (const auto& [name, place] : control_places(c.layout)) {
                const bool found = std::any_of(all.begin(), all.end(), [&](const ProbedWindow* p) {
                    return p->window == test::Box{top->client.x + place.x(), top->client.y + place.y(), place.width(),
                                                  place.height()};
                });
                std::string seen_places;
                for (const ProbedWindow* p : all) {
                    seen_places += "\n  " + p->class_name + " \"" + p->text + "\" at " +
                                   test::to_string({p->window.x - top->client.x, p->window.y - top->client.y,
                                                    p->window.width, p->window.height});
                }
                EXPECT_TRUE(found) << name << " is not at " << place.x() << "," << place.y() << " " << place.width()
                                   << "x" << place.height() << "; the controls:" << seen_places;
            }
        }
        if (c.key) {
            client().strike(w, XK_Escape);
            ASSERT_TRUE(program_->wait_until_gone(c.title)) << "Escape left it open";
        }
    }
}

// ---- menus and accelerators --------------------------------------------------------------------

// F1, F2 and F3 open the about box, the options dialog and the music dialog; Escape closes each,
// and Enter (OK) closes the two with an OK button. Under openbox: without a window manager Wine
// takes seconds to close a modal dialog.
TEST_P(Player, FunctionKeysOpenTheDialogsAndEscapeAndEnterCloseThem) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    for (KeySym closer : {XK_Escape, XK_Return}) {
        for (const auto& [key, title] : {std::pair{XK_F1, test::kAboutTitle}, std::pair{XK_F2, test::kOptionsTitle},
                                         std::pair{XK_F3, test::kMusicTitle}}) {
            if (closer == XK_Return && key == XK_F1) continue;  // the about box has no buttons
            const Window dialog = open_dialog(key, title);
            ASSERT_NE(dialog, None) << title << " did not open\n" << program_->report();
            const auto pressed = std::chrono::steady_clock::now();
            client().strike(dialog, closer);
            EXPECT_TRUE(program_->wait_until_gone(title, 5s))
                << title << " stayed open after " << (closer == XK_Escape ? "Escape" : "Enter");
            EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1500ms) << title;
        }
    }
}

// Ctrl+A, Ctrl+Q, Ctrl+Z and Ctrl+X start their four practices: each shows a status line of its
// own (the practice's name); on the Windows build the label says which.
TEST_P(Player, PracticeAcceleratorsStartTheirPractices) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    program_->wait_for([&] { return !status_band().empty(); });
    std::vector<test::Pixels> seen{status_band()};
    const struct {
        KeySym key;
        const char* name;
    } practices[] = {{XK_a, "中排键位"}, {XK_q, "上排键位"}, {XK_z, "下排键位"}, {XK_x, "小字字母"}};
    for (const auto& p : practices) {
        client().strike(main_, p.key, ControlMask);
        // The status line differs from every one seen before (the remaining time counts down
        // on its own, so only its difference from the others is asked for).
        EXPECT_TRUE(program_->wait_for([&] {
            const test::Pixels now = status_band();
            return std::none_of(seen.begin(), seen.end(), [&](const test::Pixels& s) { return s == now; });
        }, 5s)) << p.name << ": the status line did not change";
        if (program_->windows()) {
            EXPECT_TRUE(program_->wait_for([&] { return probed_text("当前练习标签") == p.name; }, 5s))
                << p.name << ": the label says \"" << probed_text("当前练习标签") << "\"";
        }
        seen.push_back(status_band());
    }
}

// ---- a practice ----------------------------------------------------------------------------------

// A one-minute practice of the middle row typed with real keys: a hit is heard, the playing field
// moves; Alt+L pauses it (the field stands still, the button says so) and continues it; at the end
// the results box comes with its OK button, and Enter closes it.
TEST_P(Player, APracticeTypedWithRealKeysPausesContinuesAndEndsInTheResultsBox) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    client().strike(main_, XK_a, ControlMask);
    const auto begun = std::chrono::steady_clock::now();
    const KeySym row[] = {XK_a, XK_s, XK_d, XK_f, XK_g, XK_h, XK_j, XK_k, XK_l};
    EXPECT_TRUE(program_->wait_for([&] {
        for (KeySym key : row) client().strike(main_, key);
        std::this_thread::sleep_for(30ms);
        return program_->sound_heard();
    }, 30s)) << "no pop was heard\n" << program_->report();

    // Moving: the field changes within a second (a balloon falls 10 px a step).
    const auto moves = [&] {
        const test::Pixels before = field_band();
        return program_->wait_for([&] { return field_band() != before; }, 2500ms);
    };
    EXPECT_TRUE(moves()) << "the practice does not move";
    client().strike(main_, XK_l, Mod1Mask);
    if (program_->windows()) {
        EXPECT_TRUE(program_->wait_for([&] { return probed_text("按钮1").find("继") != std::string::npos; }, 5s))
            << "the button says \"" << probed_text("按钮1") << "\"";
    }
    std::this_thread::sleep_for(300ms);  // a step that was under way when the key came is drawn
    EXPECT_FALSE(moves()) << "the field moves while paused";
    client().strike(main_, XK_l, Mod1Mask);
    EXPECT_TRUE(moves()) << "the practice did not continue";

    const Window results = program_->wait_for_window(test::kResultsTitle, 100s);
    ASSERT_NE(results, None) << program_->report();
    const auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_GT(took, 55s);  // a minute with a short pause
    if (program_->windows()) {
        const auto seen = program_->probe();
        const ProbedWindow* box = DesktopProgram::titled(seen, test::kResultsTitle);
        ASSERT_NE(box, nullptr);
        std::string texts;
        bool ok = false;
        for (const ProbedWindow& c : box->children) {
            texts += " \"" + c.text + "\"";
            ok = ok || (c.class_name == "Button" && c.text == "确定");
        }
        EXPECT_TRUE(ok) << "no button \"确定\" among" << texts;
    }
    client().strike(results, XK_Return);
    EXPECT_TRUE(program_->wait_until_gone(test::kResultsTitle, 5s));
}

// ---- the options dialog --------------------------------------------------------------------------

// In the options dialog a click opens the level list and Escape closes it; a practice time typed
// into the edit box and confirmed with Enter shows on the main window, and one typed and
// cancelled with Escape does not.
TEST_P(Player, TheOptionsDialogTakesTypedTextsAndItsLevelListOpensByAClick) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    Window dialog = open_dialog(XK_F2, test::kOptionsTitle);
    ASSERT_NE(dialog, None) << program_->report();
    click_in(dialog, test::kOptionsTitle, 40 + 73 + 12, 29 + 35 + 12);
    ASSERT_TRUE(program_->wait_for([&] { return popup() != None; }, 5s)) << "the click left the list closed";
    client().strike(popup(), XK_Escape);
    ASSERT_TRUE(program_->wait_for([&] { return popup() == None; }, 5s)) << "Escape left the list open";
    ASSERT_NE(program_->window_titled(test::kOptionsTitle), None) << "Escape on the list closed the dialog";
    client().strike(dialog, XK_Escape);
    ASSERT_TRUE(program_->wait_until_gone(test::kOptionsTitle, 5s));
    dialog = None;

    std::this_thread::sleep_for(300ms);  // the main window repainted where the dialog lay
    const test::Pixels before = status_band();
    for (const auto& [typed, closer] : {std::pair{XK_7, XK_Escape}, std::pair{XK_3, XK_Return}}) {
        if (dialog == None) dialog = open_dialog(XK_F2, test::kOptionsTitle);
        ASSERT_NE(dialog, None);
        click_in(dialog, test::kOptionsTitle, 40 + 247 + 40, 29 + 36 + 12);  // the practice time's edit box
        client().strike(dialog, XK_End);
        client().strike(dialog, XK_BackSpace);
        client().strike(dialog, XK_BackSpace);
        client().strike(dialog, typed);
        client().strike(dialog, closer);
        ASSERT_TRUE(program_->wait_until_gone(test::kOptionsTitle, 5s));
        dialog = None;
        if (closer == XK_Escape) {
            std::this_thread::sleep_for(300ms);  // what it would have shown has had its time
            EXPECT_TRUE(status_band() == before) << "a cancelled time shows";
            if (program_->windows()) {
                EXPECT_EQ(probed_text("当前练习时间标签"), "1分钟");
            }
        } else {
            EXPECT_TRUE(program_->wait_for([&] { return status_band() != before; }, 5s)) << "the time typed does not show";
            if (program_->windows()) {
                EXPECT_EQ(probed_text("当前练习时间标签"), "3分钟");
            }
        }
    }
}

// ---- music, a program folder of any name, the close box ------------------------------------------

// From a copy of the program in a folder whose name GBK cannot write, the music dialog's OK plays
// tune 1 (heard through the build's own sound path: SDL on Linux, mixer.dll and winmm under
// Wine); the about box opens and closes; the close box then ends the program with status 0 at
// once.
TEST_P(Player, PlaysMusicFromAFolderOfAnyNameAndTheCloseBoxEndsIt) {
    const fs::path folder = scratch_ / "jörg 한국 键雨";
    fs::create_directories(folder / "music");
    for (const std::string& file : program_->program_files())
        fs::copy_file(program_->program_folder() / file, folder / file);
    ASSERT_NO_FATAL_FAILURE(start(true, folder));

    const Window music = open_dialog(XK_F3, test::kMusicTitle);
    ASSERT_NE(music, None) << program_->report();
    click_in(music, test::kMusicTitle, 80 + 36, 168 + 16);  // OK, no box checked: tune 1
    ASSERT_TRUE(program_->wait_until_gone(test::kMusicTitle, 5s)) << "the dialog stayed open";
    EXPECT_TRUE(program_->wait_for([&] { return program_->sound_heard(); })) << "no tune was heard\n"
                                                                           << program_->report();

    const Window about = open_dialog(XK_F1, test::kAboutTitle);
    ASSERT_NE(about, None) << program_->report();
    client().request_close(about);
    ASSERT_TRUE(program_->wait_until_gone(test::kAboutTitle, 5s)) << "the about box's close box left it open";

    const auto took = program_->close_and_wait(main_);
    ASSERT_GE(took.count(), 0) << "still running\n" << program_->report();
    EXPECT_TRUE(program_->exited_with_zero()) << program_->status() << "\n" << program_->log();
    EXPECT_LT(took, 2s);
}

INSTANTIATE_TEST_SUITE_P(, Player, ::testing::Values(Build::linux_qt, Build::windows_win32), build_case_name);

}  // namespace
