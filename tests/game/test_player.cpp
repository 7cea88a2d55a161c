// The game as a player meets it, on either build: the Linux program, and the Windows program under
// Wine (test::DesktopProgram), each run a real process on an X server of its own, with real keys
// and clicks (XTest) and screenshots of the screen. Each case runs on both builds
// (".../linux", ".../windows"); the Windows cases are skipped, saying why, when the Linux build
// was configured without a Windows build (KEYRAIN_WINDOWS_BUILD). The Windows build's windows
// and controls are also checked in Win32's own terms with the window probe against the layouts
// that the program builds them from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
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

void save(const test::Pixels& image, const fs::path& file);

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
    Window popup() const { return client().shown_popup(program_->x().pid()); }

    // The window the window manager names active (_NET_ACTIVE_WINDOW); None when it names none.
    Window active_window() const {
        Display* d = client().display();
        const std::vector<long> active = client().longs(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? None : Window(active[0]);
    }

    // The main window's status line as shown: the top 70 rows of its X window, which hold the
    // menu bar and the status line above the playing field on both builds (the Linux client area
    // begins below Qt's menu bar, the Windows X window holds the menu bar Wine draws).
    test::Pixels status_band() const { return program_->pixels(main_, 0, 0, 760, 70); }
    // The part of it that shows the practice's name ("当前练习标签", 67 px wide at x 93).
    test::Pixels practice_name_band() const { return program_->pixels(main_, 93, 0, 67, 70); }
    // A band across the playing field, inside it on both builds from its top rows (where a new
    // balloon shows for its first second at level 0, and a hit on it bursts).
    test::Pixels field_band() const { return program_->pixels(main_, 24, 76, 740, 420); }

    // The probed text of the main window's control of layout name `name`, found by its place.
    std::string probed_text(const char* name) {
        const ui::WindowLayout& layout = ui::main_window_layout();
        const auto seen = program_->probe();
        const ProbedWindow* main = DesktopProgram::titled(seen, test::kMainTitle);
        if (!main) return "(no main window)";
        for (const ui::ControlLayout& c : layout.controls) {
            if (std::string(c.name) != name) continue;
            for (const ProbedWindow& child : main->children) {
                if (child.window.x - main->client.x == c.geometry.left && child.window.y - main->client.y == c.geometry.top)
                    return child.text;
            }
        }
        return "(no such control)";
    }

    // Whether, typing the keys of `row` in rounds wherever the focus is, a hit balloon's burst frame shows within
    // `deadline` (its yellow flash: a colour that neither the balloons' first frames nor the
    // field's picture hold, some 80 to 106 pixels of each burst frame), looked for for 60 ms after
    // each round.
    bool a_letter_hits(const std::vector<KeySym>& row, std::chrono::milliseconds deadline = 10s) {
        bool seen = false;
        program_->wait_for([&] {
            for (KeySym key : row) client().type(key);
            const auto until = std::chrono::steady_clock::now() + 60ms;
            do {
                int yellow = 0;
                // The whole field below the status line: a balloon hit as soon as it is out bursts
                // at the field's top.
                for (const auto& line : program_->pixels(main_, 24, 78, 740, 440))
                    for (uint32_t p : line)
                        yellow += (p >> 16 & 0xff) >= 240 && (p >> 8 & 0xff) >= 215 && (p & 0xff) <= 120;
                seen = yellow >= 40;
            } while (!seen && std::chrono::steady_clock::now() < until);
            return seen;
        }, deadline);
        return seen;
    }

    // Whether Ctrl+`key`, typed wherever the focus is, starts the practice whose name the status
    // line then shows as `name` (a practice other than the one shown).
    bool accelerator_starts_a_practice(KeySym key, const test::Pixels& name) {
        client().type(key, ControlMask);
        return program_->wait_for([&] { return practice_name_band() == name; }, 5s);
    }

    // The practice's name as the status line shows it once Ctrl+`key` has started it from
    // another practice (or none), the focus given to the main window.
    test::Pixels name_shown_by(KeySym key) {
        const test::Pixels before = practice_name_band();
        client().strike(main_, key, ControlMask);
        test::Pixels now;
        program_->wait_for([&] {
            const test::Pixels seen = practice_name_band();
            const bool held = seen == now;
            now = seen;
            return held && now != before;
        }, 5s);
        return now;
    }

    void keys_reach_the_game_after_each_dialog(bool window_manager);

    std::unique_ptr<DesktopProgram> program_;
    fs::path scratch_;
    Window main_ = None;
    std::chrono::steady_clock::duration shown_after_{};
};

// Whether Wine's log of the run (+loaddll) says mixer.dll was unloaded by FreeLibrary.
bool unloaded_mixer(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (line.find("unloaded module") != std::string::npos && line.find("mixer.dll") != std::string::npos) return true;
    }
    return false;
}

std::string build_case_name(const ::testing::TestParamInfo<Build>& info) { return test::build_name(info.param); }

// ---- windows and controls as the layouts say ---------------------------------------------------

struct WindowCase {
    const std::string& title;
    KeySym key;  // 0: the main window
    const ui::WindowLayout& layout;
};

// The layout's controls that are windows of their own, with their places in the client area.
std::map<std::string, ui::Rect> control_places(const ui::WindowLayout& layout) {
    std::map<std::string, ui::Rect> places;
    for (const ui::ControlLayout& c : layout.controls) {
        if (c.kind != ui::ControlKind::timer && c.kind != ui::ControlKind::animation_object)
            places[c.name] = ui::client_geometry(layout, c);
    }
    return places;
}

// The Win32 class (lower case) of a control of kind `kind`; empty for a class of the program's own.
std::string expected_class(ui::ControlKind kind) {
    switch (kind) {
        case ui::ControlKind::caption_label:
        case ui::ControlKind::value_label: return "static";
        case ui::ControlKind::push_button:
        case ui::ControlKind::group_box:
        case ui::ControlKind::radio_box: return "button";
        case ui::ControlKind::combo_box: return "combobox";
        case ui::ControlKind::edit_box: return "edit";
        default: return "";
    }
}

// Under a window manager each window's outer size on the screen is its layout's, the frame
// included (on the Linux build: under Wine the X window holds only what Wine draws, in a frame
// of the window manager's own); as Win32 sees the Windows build, the window rectangle is the layout's size
// (AdjustWindowRectEx's frame around the client area), the window has neither a sizing border nor
// a maximise box, and every control is a standard control of its kind (the animation box a class
// of the program's own) where the layout puts it.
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
        const int width = c.layout.frame_geometry.width, height = c.layout.frame_geometry.height;
        if (!program_->windows()) {  // under Wine the window manager's frame is not Win32's
            EXPECT_TRUE(program_->wait_for([&] {
                const test::OuterBox box = client().outer(w);
                return box.width == width && box.height == height;
            }, 5s)) << "outer size on the screen " << client().outer(w).width << " x " << client().outer(w).height;
        } else {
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
            std::string missing;
            const std::map<std::string, ui::Rect> places = control_places(c.layout);
            for (const ui::ControlLayout& control : c.layout.controls) {
                const auto at = places.find(control.name);
                if (at == places.end()) continue;
                const std::string name = control.name;
                const ui::Rect place = at->second;
                // The standard control of its kind; the animation box is a window class of the program's own.
                const std::string wanted = expected_class(control.kind);
                const bool found = std::any_of(all.begin(), all.end(), [&](const ProbedWindow* p) {
                    std::string cls = p->class_name;
                    std::transform(cls.begin(), cls.end(), cls.begin(), [](unsigned char ch) { return std::tolower(ch); });
                    const bool kind = wanted.empty() ? (cls != "static" && cls != "button" && cls != "edit" &&
                                                        cls != "combobox")
                                                     : cls == wanted;
                    return kind && p->window == test::Box{top->client.x + place.left, top->client.y + place.top,
                                                          place.width, place.height};
                });
                if (!found) {
                    missing += "\n  " + name + " (" + (wanted.empty() ? "own class" : wanted) + ") at " +
                               test::to_string({place.left, place.top, place.width, place.height});
                }
            }
            std::string seen_places;
            for (const ProbedWindow* p : all) {
                seen_places += "\n  " + p->class_name + " \"" + p->text + "\" at " +
                               test::to_string({p->window.x - top->client.x, p->window.y - top->client.y,
                                                p->window.width, p->window.height});
            }
            EXPECT_TRUE(missing.empty()) << "no control where the layout puts" << missing << "\nthe controls:"
                                         << seen_places;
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

// Runs of `marks` (indices where something is) closer than `gap` together: first and last of each.
std::vector<std::pair<int, int>> runs(const std::vector<int>& marks, int gap) {
    std::vector<std::pair<int, int>> out;
    for (int m : marks) {
        if (!out.empty() && m - out.back().second <= gap)
            out.back().second = m;
        else
            out.push_back({m, m});
    }
    return out;
}

// The menu bar's items by mouse: a click on a bar item opens its menu (a pop-up of the program's
// own), a click on one of its items acts as that item's accelerator does. Items are found by
// their text on the screen (the bar's and menus' widths are each build's own).
TEST_P(Player, MenusOpenByClicksAndTheirItemsAct) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    // The bar is the X window's top rows on both builds (Wine draws it in the X window).
    const auto bar_items = [&] {
        std::vector<int> columns;
        const test::Pixels bar = program_->pixels(main_, 0, 0, 400, 18);
        for (int c = 0; c < 400; ++c) {
            for (const auto& row : bar) {
                const uint32_t p = row[size_t(c)];
                if ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff) < 3 * 100) {
                    columns.push_back(c);
                    break;
                }
            }
        }
        return runs(columns, 6);  // a caption's characters lie closer together than the items
    };
    std::vector<std::pair<int, int>> items;
    ASSERT_TRUE(program_->wait_for([&] { return (items = bar_items()).size() == 3; }, 5s))
        << items.size() << " items on the menu bar";
    // The menu's items, top to bottom, by the rows of their text.
    const auto menu_rows = [&](Window menu) {
        XWindowAttributes a{};
        XGetWindowAttributes(client().display(), menu, &a);
        std::vector<int> rows;
        int r = 0;
        for (const auto& row : program_->pixels(menu, 0, 0, a.width, a.height)) {
            int inked = 0;
            for (uint32_t p : row) inked += (p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff) < 3 * 100;
            if (inked > 2) rows.push_back(r);
            ++r;
        }
        return runs(rows, 2);
    };
    const struct {
        int bar_item, menu_item;
        const std::string* title;  // the dialog it opens; nullptr: a practice starts
    } cases[] = {{2, 0, &test::kAboutTitle}, {1, 0, &test::kOptionsTitle}, {1, 1, &test::kMusicTitle}, {0, 2, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE("menu " + std::to_string(c.bar_item) + ", item " + std::to_string(c.menu_item));
        const test::Pixels name_before = practice_name_band();
        const auto [left, right] = items[size_t(c.bar_item)];
        client().click(main_, (left + right) / 2, 9);
        ASSERT_TRUE(program_->wait_for([&] { return popup() != None; }, 5s)) << "the click opened no menu";
        const Window menu = popup();
        // A pop-up just shown holds what lay beneath it until it has painted itself: its rows are
        // read once they are its items, as many as the layout gives the menu.
        const auto& menu_items = ui::main_window_layout().menus[size_t(c.bar_item)].items;
        const auto item_count = size_t(std::count_if(menu_items.begin(), menu_items.end(),
                                                     [](const ui::MenuItemLayout& i) { return i.caption != nullptr; }));
        std::vector<std::pair<int, int>> rows;
        ASSERT_TRUE(program_->wait_for([&] { return (rows = menu_rows(menu)).size() == item_count; }, 5s))
            << rows.size() << " rows of text drawn in the menu, not its " << item_count << " items";
        XWindowAttributes a{};
        XGetWindowAttributes(client().display(), menu, &a);
        const auto [top, bottom] = rows[size_t(c.menu_item)];
        client().click(menu, a.width / 3, (top + bottom) / 2);
        EXPECT_TRUE(program_->wait_for([&] { return popup() == None; }, 5s)) << "the menu stayed open";
        if (c.title) {
            const Window dialog = program_->wait_for_window(*c.title);
            ASSERT_NE(dialog, None) << *c.title << " did not open\n" << program_->report();
            client().strike(dialog, XK_Escape);
            ASSERT_TRUE(program_->wait_until_gone(*c.title, 5s));
            // The next click once the window manager has handed the main window the focus back:
            // a press sent while openbox still holds the focus after the dialog went (the focus on
            // a window of openbox's, _NET_ACTIVE_WINDOW still the dialog) reaches no menu bar, and
            // the menu never opens; a player sees the main window active before clicking on it.
            ASSERT_TRUE(program_->wait_for([&] { return active_window() == main_; }, 5s))
                << "the main window was not made active again after " << *c.title << " closed";
        } else {
            EXPECT_TRUE(program_->wait_for([&] { return practice_name_band() != name_before; }, 5s))
                << "no practice started";
            if (program_->windows()) {
                EXPECT_TRUE(program_->wait_for([&] { return probed_text("当前练习标签") == "下排键位"; }, 5s))
                    << "the label says \"" << probed_text("当前练习标签") << "\"";
            }
        }
    }
}

// Ctrl+A, Ctrl+Q, Ctrl+Z and Ctrl+X start their four practices: each shows a status line of its
// own (the practice's name); on the Windows build the label's text says which.
TEST_P(Player, PracticeAcceleratorsStartTheirPractices) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    program_->wait_for([&] { return !practice_name_band().empty(); });
    std::vector<test::Pixels> seen{practice_name_band()};
    const struct {
        KeySym key;
        const char* name;  // as the status line names it
    } practices[] = {{XK_a, "中排键位"}, {XK_q, "上排键位"}, {XK_z, "下排键位"}, {XK_x, "小写字母"}};
    for (const auto& p : practices) {
        client().strike(main_, p.key, ControlMask);
        // The practice's name differs from every one shown before.
        EXPECT_TRUE(program_->wait_for([&] {
            const test::Pixels now = practice_name_band();
            return std::none_of(seen.begin(), seen.end(), [&](const test::Pixels& s) { return s == now; });
        }, 5s)) << p.name << ": the practice's name did not change";
        if (program_->windows()) {
            EXPECT_TRUE(program_->wait_for([&] { return probed_text("当前练习标签") == p.name; }, 5s))
                << p.name << ": the label says \"" << probed_text("当前练习标签") << "\"";
        }
        seen.push_back(practice_name_band());
    }
}

// ---- a practice ----------------------------------------------------------------------------------

// A one-minute practice of the middle row typed with real keys: a hit is heard, shows the burst
// frame where the balloon was, and is counted in the
// statistics (red), the playing field moves; Alt+L pauses it (the field stands still, the button says so) and continues it; at the end
// the results box comes with its OK button, and Enter closes it.
TEST_P(Player, APracticeTypedWithRealKeysPausesContinuesAndEndsInTheResultsBox) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    client().strike(main_, XK_a, ControlMask);
    const auto begun = std::chrono::steady_clock::now();
    const KeySym row[] = {XK_a, XK_s, XK_d, XK_f, XK_g, XK_h, XK_j, XK_k, XK_l};
    // A hit balloon shows its burst frame for the frame's delay (80 ms): looked for in the field
    // for 60 ms after each round of keys. Its yellow flash is a colour that neither the balloons'
    // first frames nor the field's picture hold (none of their pixels), and some 80 to 106 pixels
    // of each burst frame.
    const auto burst_shown = [&] {
        int yellow = 0;
        for (const auto& line : field_band())
            for (uint32_t p : line) yellow += (p >> 16 & 0xff) >= 240 && (p >> 8 & 0xff) >= 215 && (p & 0xff) <= 120;
        return yellow >= 40;
    };
    bool burst_seen = false;
    program_->wait_for([&] {
        for (KeySym key : row) client().strike(main_, key);
        const auto until = std::chrono::steady_clock::now() + 60ms;
        do burst_seen = burst_seen || burst_shown();
        while (!burst_seen && std::chrono::steady_clock::now() < until);
        return burst_seen && program_->sound_heard();
    }, 30s);
    EXPECT_TRUE(program_->sound_heard()) << "no pop was heard\n" << program_->report();
    EXPECT_TRUE(burst_seen) << "no hit showed the burst frame";

    // The statistics show the hit ("击中个数:", its value 64 px wide at x 616 of the status line).
    const auto statistics_inked = [&] {
        for (const auto& row : program_->pixels(main_, 616 + 4, 0, 64 - 8, 70))
            for (uint32_t p : row)
                if ((p >> 16 & 0xff) > 200 && (p >> 8 & 0xff) < 60 && (p & 0xff) < 60) return true;  // red digits
        return false;
    };
    EXPECT_TRUE(program_->wait_for(statistics_inked, 5s)) << "the statistics show nothing";
    if (program_->windows()) {  // hits / launched, updated with the clock each second
        std::string statistics;
        EXPECT_TRUE(program_->wait_for([&] {
            statistics = probed_text("统计标签");
            return !statistics.empty() && statistics[0] >= '1' && statistics[0] <= '9';
        }, 5s)) << "the statistics say \"" << statistics << "\"";
    }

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
    {  // kept for a look: the message box is the system's own on each build
        std::this_thread::sleep_for(300ms);
        XWindowAttributes a{};
        XGetWindowAttributes(client().display(), results, &a);
        const fs::path shots = fs::current_path() / "both_builds_screenshots";
        fs::create_directories(shots);
        save(program_->pixels(results, 0, 0, a.width, a.height),
             shots / (std::string("results-") + test::build_name(GetParam()) + ".ppm"));
    }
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

// ---- the keys after a dialog ----------------------------------------------------------------------

const std::vector<KeySym> kMiddleRow = {XK_a, XK_s, XK_d, XK_f, XK_g, XK_h, XK_j, XK_k, XK_l};
const std::vector<KeySym> kUpperRow = {XK_q, XK_w, XK_e, XK_r, XK_t, XK_y, XK_u, XK_i, XK_o, XK_p};

// How a dialog is closed.
enum class Closing { close_box, escape, enter, click };

struct DialogClosing {
    const char* what;
    KeySym opener;
    const std::string& title;
    Closing way;
    const ui::WindowLayout* layout = nullptr;  // of the button clicked
    const char* button = nullptr;
    bool halts = false;  // it halts the practice (the options dialog's OK) or comes at its end
};

const DialogClosing kDialogClosings[] = {
    {"options dialog, close box", XK_F2, test::kOptionsTitle, Closing::close_box},
    {"options dialog, Escape", XK_F2, test::kOptionsTitle, Closing::escape},
    {"options dialog, 取消 clicked", XK_F2, test::kOptionsTitle, Closing::click, &ui::options_dialog_layout(), "按钮2"},
    {"options dialog, 确定 clicked", XK_F2, test::kOptionsTitle, Closing::click, &ui::options_dialog_layout(), "按钮1",
     true},
    {"options dialog, Enter", XK_F2, test::kOptionsTitle, Closing::enter, nullptr, nullptr, true},
    {"music dialog, close box", XK_F3, test::kMusicTitle, Closing::close_box},
    {"music dialog, 取消 clicked", XK_F3, test::kMusicTitle, Closing::click, &ui::music_dialog_layout(), "按钮2"},
    {"about box, close box", XK_F1, test::kAboutTitle, Closing::close_box},
    {"about box, Escape", XK_F1, test::kAboutTitle, Closing::escape},
    // The practice's one minute waited out (without a window manager only).
    {"results box, Enter", 0, test::kResultsTitle, Closing::enter, nullptr, nullptr, true},
};

// During a practice a dialog is opened with its key and closed in each way in turn, and at last
// the results box comes: then the next letter hits a balloon (where the practice still runs) and
// the next accelerator starts a practice (the middle and the upper row in turn), with a window
// manager or without one. These
// keys are typed wherever the keyboard's focus is: without a window manager nobody but the
// program moves it when the dialog goes.
void Player::keys_reach_the_game_after_each_dialog(bool window_manager) {
    ASSERT_NO_FATAL_FAILURE(start(window_manager));
    // The player clicks into the window first (without a window manager the program activates a
    // window clicked into; the keyboard's focus follows the pointer until one is).
    client().click(main_, 400, 300);
    const test::Pixels upper_name = name_shown_by(XK_q), middle_name = name_shown_by(XK_a);
    ASSERT_NE(upper_name, middle_name);
    bool upper = false;  // the practice of the upper row runs, else the middle row's
    for (const DialogClosing& c : kDialogClosings) {
        SCOPED_TRACE(c.what);
        if (!c.opener && window_manager) continue;
        const Window dialog = c.opener ? open_dialog(c.opener, c.title) : program_->wait_for_window(c.title, 100s);
        ASSERT_NE(dialog, None) << program_->report();
        switch (c.way) {
            case Closing::close_box: client().request_close(dialog); break;
            case Closing::escape: client().strike(dialog, XK_Escape); break;
            case Closing::enter: client().strike(dialog, XK_Return); break;
            case Closing::click:
                for (const ui::ControlLayout& control : c.layout->controls) {
                    if (std::string(control.name) != c.button) continue;
                    const ui::Rect r = ui::client_geometry(*c.layout, control);
                    click_in(dialog, c.title, r.left + r.width / 2, r.top + r.height / 2);
                }
                break;
        }
        ASSERT_TRUE(program_->wait_until_gone(c.title, 10s)) << "it stayed open";
        // The player types once the main window has the focus again: the window manager gives
        // it back, and without one the Linux program must take it back itself. (Wine without a
        // window manager leaves the X focus where the X server put it when the dialog went, on
        // the root window after a key closed it: the keys then go to the X window under the
        // pointer, the main window's, and Wine hands them to its active window.)
        const auto focus = [&] {
            Window w = None;
            int revert = 0;
            XGetInputFocus(client().display(), &w, &revert);
            return w;
        };
        EXPECT_TRUE(program_->wait_for([&] {
            return window_manager ? active_window() == main_ : program_->windows() || focus() == main_;
        }, 5s)) << "the main window did not get the focus back (it is on " << focus() << ", the main window " << main_
                << ")";
        if (!c.halts) {
            EXPECT_TRUE(a_letter_hits(upper ? kUpperRow : kMiddleRow)) << "no letter hit";
        }
        upper = !upper;
        const test::Pixels& name = upper ? upper_name : middle_name;
        if (!accelerator_starts_a_practice(upper ? XK_q : XK_a, name)) {
            ADD_FAILURE() << "the accelerator started nothing";
            client().click(main_, 400, 300);  // the next case starts where this one should have ended
            ASSERT_TRUE(accelerator_starts_a_practice(upper ? XK_q : XK_a, name)) << "not even after a click";
        }
        if (c.halts) {  // the letters of the practice just started
            EXPECT_TRUE(a_letter_hits(upper ? kUpperRow : kMiddleRow)) << "no letter hit";
        }
    }
}

// Without a window manager nobody gives the new main window the focus: the keyboard's focus
// follows the pointer, and the program makes its window active itself, so that the first
// accelerator typed with the pointer over it, before any click, starts its practice.
TEST_P(Player, TheFirstAcceleratorWorksWithoutAClickOrAWindowManager) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    program_->wait_for([&] { return !practice_name_band().empty(); });
    const test::Pixels before = practice_name_band();
    client().move_pointer(main_, 400, 300);
    client().type(XK_q, ControlMask);
    EXPECT_TRUE(program_->wait_for([&] { return practice_name_band() != before; }, 5s)) << "Ctrl+Q started nothing";
    EXPECT_TRUE(a_letter_hits(kUpperRow)) << "no letter hit";
}

TEST_P(Player, KeysReachTheGameAfterEachWayOfClosingADialogWithoutAWindowManager) {
    keys_reach_the_game_after_each_dialog(false);
}

TEST_P(Player, KeysReachTheGameAfterEachWayOfClosingADialogUnderOpenbox) {
    keys_reach_the_game_after_each_dialog(true);
}

// ---- the rain's pace ------------------------------------------------------------------------------

// At level 9, picked from the options dialog's list with a click, a balloon falls a step every
// 1000 - 102 x 9 = 82 ms, the first a step after its launch, and after a pause and continue
// (Alt+L) a step every 1000 - 100 x 9 = 100 ms, the first a period after the continue. Times are
// taken from screenshots as fast as the server gives them: the field's changes while the first
// balloon falls alone lie a step apart; a new balloon shows at its launch place (the top band of
// the field, which the balloon before has left by then) for a step before it falls; the field
// stands still from the continue (the button's caption shown again) until the period is over.
TEST_P(Player, AtLevelNineABalloonFallsAStepEvery82Ms) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    const Window dialog = open_dialog(XK_F2, test::kOptionsTitle);
    ASSERT_NE(dialog, None) << program_->report();
    click_in(dialog, test::kOptionsTitle, 40 + 73 + 12, 29 + 35 + 12);
    ASSERT_TRUE(program_->wait_for([&] { return popup() != None; }, 5s)) << "the click left the list closed";
    const Window list = popup();
    XWindowAttributes a{};
    XGetWindowAttributes(client().display(), list, &a);
    client().click(list, a.width / 2, a.height - a.height / 20);  // the last item, "9"
    ASSERT_TRUE(program_->wait_for([&] { return popup() == None; }, 5s));
    client().strike(dialog, XK_Return);
    ASSERT_TRUE(program_->wait_until_gone(test::kOptionsTitle, 5s));
    if (program_->windows()) {
        EXPECT_TRUE(program_->wait_for([&] { return probed_text("当前级数标签") == "9级"; }, 5s))
            << "the level label says \"" << probed_text("当前级数标签") << "\"";
    }

    // The playing field below the status line on both builds; its top band is the first 110 rows
    // (a balloon launched at top 5 stays in it for its first steps; the one before, launched a
    // second earlier, is 120 pixels lower).
    constexpr int kFieldTop = 72, kFieldRows = 430, kBandRows = 110;
    const auto field = [&] { return program_->raw(main_, 24, kFieldTop, 740, kFieldRows); };
    const auto ms = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const std::string before = field();
    client().strike(main_, XK_a, ControlMask);
    // The practice's picture shown, a second before the first launch.
    ASSERT_TRUE(program_->wait_for([&] { return field() != before; }, 5s)) << "the practice did not start";
    std::this_thread::sleep_for(200ms);
    const std::string background = field();
    ASSERT_FALSE(background.empty());
    const size_t stride = background.size() / kFieldRows;
    // The top row of the band that differs from the field without balloons; -1 for none.
    const auto band_top = [&](const std::string& now) {
        for (int r = 0; r < kBandRows; ++r)
            if (now.compare(size_t(r) * stride, stride, background, size_t(r) * stride, stride) != 0) return r;
        return -1;
    };
    struct Launch {
        std::chrono::steady_clock::time_point at;
        int top = -1;         // where it showed first
        double first_step_ms = -1;
    };
    std::vector<Launch> launches;
    std::string last = background;
    int last_top = -1;
    std::vector<std::chrono::steady_clock::time_point> changes;
    const auto begun = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begun < 6s &&
           !(launches.size() >= 3 && launches.back().first_step_ms >= 0)) {
        std::string now = field();
        const auto at = std::chrono::steady_clock::now();
        if (now != last) {
            // A step drawn in two parts shows as two changes a moment apart: one step.
            if (changes.empty() || at - changes.back() > 25ms) changes.push_back(at);
            const int top = band_top(now);
            if (top >= 0 && last_top < 0) {
                launches.push_back({at, top});
            } else if (top >= 0 && top != last_top && !launches.empty() && launches.back().first_step_ms < 0) {
                launches.back().first_step_ms = ms(at - launches.back().at);
            }
            last_top = top;
            last = std::move(now);
        }
    }
    // The first balloon alone: the changes within 900 ms of its launch.
    ASSERT_FALSE(changes.empty()) << "the field did not change";
    const auto first_change = changes.front();
    std::erase_if(changes, [&](const auto& t) { return t - first_change > 900ms; });
    ASSERT_GE(changes.size(), 6u) << "the field changed " << changes.size() << " times";
    // The first change is the balloon's launch; then a step every period.
    std::vector<double> steps;
    for (size_t i = 1; i < changes.size(); ++i) steps.push_back(ms(changes[i] - changes[i - 1]));
    std::string seen;
    for (double s : steps) seen += " " + std::to_string(int(s + 0.5));
    std::sort(steps.begin(), steps.end());
    const double median = steps[steps.size() / 2];
    const double mean = ms(changes.back() - changes[1]) / double(changes.size() - 2);
    std::cout << "level 9 steps (ms):" << seen << "; median " << median << ", mean " << mean << "\n";
    EXPECT_NEAR(median, 82, 8) << "steps (ms):" << seen;
    EXPECT_NEAR(mean, 82, 8) << "steps (ms):" << seen;

    // Each new balloon shows at the same place and takes its first step 82 ms after its launch
    // (the median of three: a balloon's steps keep the phase of its launch, which moves 1000 mod
    // 82 = 16 ms a balloon, so steps on one grid for all would give at most 66 ms).
    ASSERT_GE(launches.size(), 3u) << "balloons launched: " << launches.size();
    std::string firsts;
    std::vector<double> first_steps;
    for (const Launch& l : launches) {
        firsts += " " + std::to_string(int(l.first_step_ms + 0.5)) + " (at row " + std::to_string(l.top) + ")";
        first_steps.push_back(l.first_step_ms);
        EXPECT_NEAR(l.top, launches.front().top, 1) << "a balloon first shown elsewhere:" << firsts;
    }
    std::sort(first_steps.begin(), first_steps.end());
    std::cout << "level 9 first steps after the launch (ms):" << firsts << "\n";
    EXPECT_NEAR(first_steps[first_steps.size() / 2], 82, 8) << "first steps (ms):" << firsts;

    // Pause and continue: the button's look while the practice runs, learnt after one pause and
    // continue (Alt shows the access key's underline on Windows); then five continues, each
    // timed from the button's running look shown again to the field's first change: none comes
    // within 70 ms, and their median a period after the continue.
    const auto button = [&] { return program_->raw(main_, 698, 0, 67, 70); };
    // Each pause lasts 37 ms longer than the one before, so that the continues fall at every
    // phase against any grid of 100 ms.
    const auto pause = [&](const std::string& running, int i) {
        client().strike(main_, XK_l, Mod1Mask);
        const bool paused = program_->wait_for([&] { return button() != running; }, 5s);
        // A step that was under way when the key came is drawn meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 37 * i));
        return paused;
    };
    ASSERT_TRUE(pause(button(), 0)) << "Alt+L did not pause";
    client().strike(main_, XK_l, Mod1Mask);
    std::this_thread::sleep_for(500ms);
    const std::string running = button();
    std::vector<double> after_continue;
    std::string continued;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pause(running, i)) << "Alt+L did not pause";
        const std::string still = field();
        client().strike(main_, XK_l, Mod1Mask);
        // Looked at as fast as the server answers (a wait's pauses would blur the times).
        std::optional<std::chrono::steady_clock::time_point> shown, moved;
        const auto struck = std::chrono::steady_clock::now();
        while (!(shown && moved) && std::chrono::steady_clock::now() - struck < 5s) {
            const std::string now = button();
            const auto at = std::chrono::steady_clock::now();
            if (!shown && now == running) shown = at;
            if (!moved && field() != still) moved = std::chrono::steady_clock::now();
        }
        ASSERT_TRUE(shown && moved) << "after the continue the button " << (shown ? "shows" : "does not show")
                          << " its running look and the field " << (moved ? "moves" : "stands still");
        after_continue.push_back(ms(*moved - *shown));
        continued += " " + std::to_string(int(after_continue.back() + 0.5));
    }
    std::cout << "level 9 first steps after a continue (ms):" << continued << "\n";
    std::sort(after_continue.begin(), after_continue.end());
    EXPECT_GE(after_continue.front(), 70) << "first steps after a continue (ms):" << continued;
    EXPECT_NEAR(after_continue[after_continue.size() / 2], 100, 15) << "first steps after a continue (ms):" << continued;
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

// The level list is a list of items, not a text: a right click on its field opens no menu (nor
// does the key for one), and on the Linux build neither a double click, a drag across the field
// nor the keys that select text mark its digit (the field's inside holds only the white ground
// and the digit's grey ink, no selection colour); the Windows build's list has no edit box in it.
TEST_P(Player, TheLevelListsFieldOffersNoTextMenuNorSelection) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    const Window dialog = open_dialog(XK_F2, test::kOptionsTitle);
    ASSERT_NE(dialog, None) << program_->report();
    const int left = 40 + 73, top = 29 + 35;  // the list's field, 44 x 24, its arrow at the right
    int dx = 0, dy = 0;
    ASSERT_TRUE(program_->client_offset(dialog, test::kOptionsTitle, dx, dy));
    const auto no_popup_comes = [&] {
        const bool came = program_->wait_for([&] { return popup() != None; }, 1s);
        if (came) client().strike(popup(), XK_Escape);
        program_->wait_for([&] { return popup() == None; }, 5s);
        return !came;
    };
    client().right_click(dialog, dx + left + 12, dy + top + 12);
    EXPECT_TRUE(no_popup_comes()) << "a right click on the field opened a menu";
    client().strike(dialog, XK_Menu);
    EXPECT_TRUE(no_popup_comes()) << "the menu key opened a menu";
    if (program_->windows()) {
        const auto seen = program_->probe();
        const ProbedWindow* options = DesktopProgram::titled(seen, test::kOptionsTitle);
        ASSERT_NE(options, nullptr);
        std::string found;
        int lists = 0;
        const auto look = [&](auto&& self, const std::vector<ProbedWindow>& children, bool in_list) -> void {
            for (const ProbedWindow& c : children) {
                std::string cls = c.class_name;
                std::transform(cls.begin(), cls.end(), cls.begin(), [](unsigned char ch) { return std::tolower(ch); });
                lists += cls == "combobox";
                if (in_list && cls == "edit") found += " an edit box \"" + c.text + "\"";
                self(self, c.children, in_list || cls == "combobox");
            }
        };
        look(look, options->children, false);
        EXPECT_EQ(lists, 1);
        EXPECT_TRUE(found.empty()) << "the level list holds" << found;
        return;
    }
    // Pixels of a selection's colour inside the field (the frame and the focus mark around it
    // left out): neither white nor a grey.
    const auto marked = [&] {
        int coloured = 0;
        for (const auto& row : program_->pixels(dialog, dx + left + 4, dy + top + 4, 44 - 4 - 20, 24 - 8)) {
            for (uint32_t p : row) {
                const int r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff), b = int(p & 0xff);
                coloured += std::max({r, g, b}) - std::min({r, g, b}) > 40;
            }
        }
        return coloured;
    };
    const auto close_list = [&] {
        if (program_->wait_for([&] { return popup() != None; }, 300ms)) client().strike(popup(), XK_Escape);
        return program_->wait_for([&] { return popup() == None; }, 5s);
    };
    EXPECT_EQ(marked(), 0) << "after the right click";
    // A double click on the digit.
    client().click(dialog, dx + left + 10, dy + top + 12);
    client().click(dialog, dx + left + 10, dy + top + 12);
    ASSERT_TRUE(close_list());
    EXPECT_EQ(marked(), 0) << "after a double click";
    // A drag from the field's left across the digit.
    client().press(dialog, dx + left + 3, dy + top + 12);
    client().move_pointer(dialog, dx + left + 14, dy + top + 12);
    client().release(dialog, dx + left + 20, dy + top + 12);
    ASSERT_TRUE(close_list());
    EXPECT_EQ(marked(), 0) << "after a drag";
    // The keys that select a text, the field having the focus (the list opened by a click and
    // closed with Escape leaves it there).
    for (const auto& [key, modifiers] : {std::pair{XK_a, unsigned(ControlMask)}, std::pair{XK_Home, unsigned(ShiftMask)},
                                         std::pair{XK_End, unsigned(ShiftMask)}}) {
        client().strike(dialog, key, modifiers);
        EXPECT_FALSE(program_->wait_for([&] { return marked() > 0; }, 300ms))
            << marked() << " pixels marked after key " << key << " with modifiers " << modifiers;
    }
}

// ---- music, a program folder of any name, the close box ------------------------------------------

// From a copy of the program in a folder whose name GBK cannot write, the music dialog's OK plays
// tune 1 (heard through the build's own sound path: SDL on Linux, mixer.dll and winmm under
// Wine, where the probe sees mixer.dll come in with the tune and not before); the about box opens and closes; the close box then ends the program with status 0 at
// once.
TEST_P(Player, PlaysMusicFromAFolderOfAnyNameAndTheCloseBoxEndsIt) {
    const fs::path folder = scratch_ / "jörg 한국 键雨";
    fs::create_directories(folder / "music");
    for (const std::string& file : program_->program_files())
        fs::copy_file(program_->program_folder() / file, folder / file);
    ASSERT_NO_FATAL_FAILURE(start(true, folder));

    // The mixer comes in with the first tune (LoadLibrary of the program folder's mixer.dll).
    const auto mixer_loaded = [&] { return program_->loaded_modules().count("mixer.dll") == 1; };
    if (program_->windows()) {
        EXPECT_TRUE(program_->loaded_modules().count("keyrain.exe")) << "the probe sees no modules";
        EXPECT_FALSE(mixer_loaded()) << "the mixer was loaded before any music";
    }
    const Window music = open_dialog(XK_F3, test::kMusicTitle);
    ASSERT_NE(music, None) << program_->report();
    click_in(music, test::kMusicTitle, 80 + 36, 168 + 16);  // OK, no box checked: tune 1
    ASSERT_TRUE(program_->wait_until_gone(test::kMusicTitle, 5s)) << "the dialog stayed open";
    EXPECT_TRUE(program_->wait_for([&] { return program_->sound_heard(); })) << "no tune was heard\n"
                                                                           << program_->report();
    if (program_->windows()) {
        // (Wine's module list of another process can come back short while that process is
        // loading libraries, as it does when a tune starts: asked again until it holds the mixer.)
        EXPECT_TRUE(program_->wait_for(mixer_loaded, 5s)) << "a tune played without mixer.dll";
    }

    const Window about = open_dialog(XK_F1, test::kAboutTitle);
    ASSERT_NE(about, None) << program_->report();
    client().request_close(about);
    ASSERT_TRUE(program_->wait_until_gone(test::kAboutTitle, 5s)) << "the about box's close box left it open";

    const auto took = program_->close_and_wait(main_);
    ASSERT_GE(took.count(), 0) << "still running\n" << program_->report();
    EXPECT_TRUE(program_->exited_with_zero()) << program_->status() << "\n" << program_->log();
    EXPECT_LT(took, 2s);
    if (program_->windows()) {  // the program's end unloaded it (FreeLibrary), after the exit routine
        EXPECT_TRUE(unloaded_mixer(program_->log())) << program_->log();
    }
}

// The session ends while a tune plays and the about box is open: the program says yes and ends
// as from its close box, the box closed, the exit routine run, the mixer unloaded, status 0.
// Under Wine the probe asks as Windows asks before logging off (WM_QUERYENDSESSION, which ends
// nothing by itself); the Linux program is sent SIGTERM, as a session ending sends it.
TEST_P(Player, TheSessionsEndEndsItWithATunePlayingAndADialogOpen) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    const Window music = open_dialog(XK_F3, test::kMusicTitle);
    ASSERT_NE(music, None) << program_->report();
    click_in(music, test::kMusicTitle, 80 + 36, 168 + 16);  // OK: tune 1
    ASSERT_TRUE(program_->wait_until_gone(test::kMusicTitle, 5s)) << "the dialog stayed open";
    EXPECT_TRUE(program_->wait_for([&] { return program_->sound_heard(); })) << "no tune was heard\n"
                                                                           << program_->report();
    ASSERT_NE(open_dialog(XK_F1, test::kAboutTitle), None) << program_->report();

    const auto asked = std::chrono::steady_clock::now();
    if (program_->windows()) {
        const std::string answers = program_->probe_output("end-session");
        EXPECT_NE(answers.find("queryendsession KeyrainMainWindow 1"), std::string::npos) << answers;
        program_->wait_for([] { return false; }, 10s);  // until it ends
        EXPECT_TRUE(unloaded_mixer(program_->log())) << "the program's end did not run\n" << program_->log();
    } else {
        program_->x().end_with(SIGTERM, 10s);
    }
    ASSERT_TRUE(program_->x().ended()) << "still running\n" << program_->report();
    EXPECT_TRUE(program_->exited_with_zero()) << program_->status() << "\n" << program_->log();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
}

// ---- both builds side by side ------------------------------------------------------------------

// Both builds run at once, each on a server of its own under openbox.
class BothBuilds : public ::testing::Test {
protected:
    void SetUp() override {
        for (Build b : {Build::linux_qt, Build::windows_win32}) {
            auto& p = programs_[int(b)];
            p = std::make_unique<DesktopProgram>(b, KEYRAIN_RUNTIME_DIR, windows_build());
            const std::string why = p->unavailable();
            if (!why.empty()) GTEST_SKIP() << why;
            scratch_[int(b)] = fs::path(::testing::TempDir()) / ("keyrain_both_" + std::to_string(getpid()) + "_" +
                                                                 current_test_name() + "_" + test::build_name(b));
            fs::remove_all(scratch_[int(b)]);
            fs::create_directories(scratch_[int(b)] / "run");
            fs::permissions(scratch_[int(b)] / "run", fs::perms::owner_all, fs::perm_options::replace);
            std::string failed;
            ASSERT_TRUE(p->start_server(true, scratch_[int(b)], failed)) << failed;
            ASSERT_TRUE(p->start());
            mains_[int(b)] = p->wait_for_window(test::kMainTitle, 60s);
            ASSERT_NE(mains_[int(b)], None) << p->report();
        }
    }
    void TearDown() override {
        for (int b : {0, 1}) {
            programs_[b].reset();
            if (!HasFailure() && !scratch_[b].empty()) fs::remove_all(scratch_[b]);
        }
    }

    DesktopProgram& linux_program() { return *programs_[0]; }
    DesktopProgram& windows_program() { return *programs_[1]; }

    // The Windows build's client area of the window titled so, from the screen.
    test::Pixels windows_client(const std::string& title, test::Box* where = nullptr) {
        const auto seen = windows_program().probe();
        const ProbedWindow* w = DesktopProgram::titled(seen, title);
        if (!w) return {};
        if (where) *where = w->client;
        return windows_program().screen(w->client.x, w->client.y, w->client.width, w->client.height);
    }

    std::unique_ptr<DesktopProgram> programs_[2];
    fs::path scratch_[2];
    Window mains_[2] = {None, None};
};

// A rectangle of an image; empty where it reaches outside.
test::Pixels part(const test::Pixels& image, int x, int y, int width, int height) {
    test::Pixels out;
    if (x < 0 || y < 0 || image.empty() || y + height > int(image.size()) || x + width > int(image[0].size()))
        return out;
    for (int r = y; r < y + height; ++r) out.emplace_back(image[size_t(r)].begin() + x, image[size_t(r)].begin() + x + width);
    return out;
}

// Writes an image as a binary PPM, for a person to look at.
void save(const test::Pixels& image, const fs::path& file) {
    if (image.empty()) return;
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image[0].size() << " " << image.size() << "\n255\n";
    for (const auto& row : image)
        for (uint32_t p : row) out << char(p >> 16) << char(p >> 8 & 0xff) << char(p & 0xff);
}

// The most common colour of an image: a window's own colour.
uint32_t window_colour(const test::Pixels& image) {
    std::map<uint32_t, int> count;
    for (const auto& row : image)
        for (uint32_t p : row) ++count[p];
    uint32_t best = 0;
    for (const auto& [colour, n] : count)
        if (n > count[best]) best = colour;
    return best;
}

int channel_difference(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) most = std::max(most, std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)));
    return most;
}

// Ink: text's black, navy, blue and red, and a frame's dark lines; not the greys of frames.
bool dark(uint32_t p) { return (p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff) < 3 * 128; }

// The main window, the three dialogs and a running practice as both builds show them: where the Linux client area
// lies in its X window is found by matching the Windows build's (a dialog's X window is its
// client area; a main window's holds the menu bar above it). Every control is compared at its
// layout place:
// - the built-in pictures (the animation boxes' backgrounds and sprites) are the same pixel for
//   pixel, but for the window's own colour where a picture lets it through (the systems' window
//   colours differ: Qt's palette and Wine's button face) and for the JPEG decoders' rounding;
// - text in the program's Song face at its bitmap sizes (labels of 16 px and less) has the same
//   ink pixel for pixel (dark pixels in the same places with the same colours; where another
//   control's frame lies over a label's box, that part is left out);
// - every label shows text on both builds or on neither;
// - what else differs (system-drawn buttons, radio boxes, the list and edit frames, smooth
//   large text in another face) is counted and printed; the screenshots are kept.
TEST_F(BothBuilds, ShowTheSameArtAndTextInTheSamePlaces) {
    const fs::path shots = fs::current_path() / "both_builds_screenshots";  // kept for a look
    fs::create_directories(shots);
    const WindowCase windows[] = {{test::kMainTitle, 0, ui::main_window_layout()},
                                  {test::kOptionsTitle, XK_F2, ui::options_dialog_layout()},
                                  {test::kMusicTitle, XK_F3, ui::music_dialog_layout()},
                                  {test::kAboutTitle, XK_F1, ui::about_box_layout()},
                                  {test::kMainTitle, XK_a, ui::main_window_layout()}};  // a practice (Ctrl+A)
    std::string differences;
    for (const WindowCase& c : windows) {
        const bool main = &c.layout == &ui::main_window_layout(), practice = main && c.key;
        SCOPED_TRACE(practice ? "a practice" : c.title);
        Window on_linux = mains_[0];
        if (practice) {
            linux_program().client().strike(mains_[0], c.key, ControlMask);
            windows_program().client().strike(mains_[1], c.key, ControlMask);
            std::this_thread::sleep_for(1500ms);  // its first balloon is out
        } else if (c.key) {
            linux_program().client().strike(mains_[0], c.key);
            windows_program().client().strike(mains_[1], c.key);
            on_linux = linux_program().wait_for_window(c.title);
            ASSERT_NE(on_linux, None) << linux_program().report();
            ASSERT_NE(windows_program().wait_for_window(c.title), None) << windows_program().report();
        }
        std::this_thread::sleep_for(500ms);  // both have painted (a window shown is drawn at once)
        test::Box client;
        const test::Pixels win = windows_client(c.title, &client);
        ASSERT_FALSE(win.empty()) << "the probe does not see it";
        XWindowAttributes a{};
        XGetWindowAttributes(linux_program().client().display(), on_linux, &a);
        const test::Pixels lin = linux_program().pixels(on_linux, 0, 0, a.width, a.height);
        const std::string stem = std::to_string(&c - windows);
        save(win, shots / (stem + "-windows.ppm"));
        save(lin, shots / (stem + "-linux.ppm"));
        const int window_colours = channel_difference(window_colour(win), window_colour(lin));

        // The Linux client area's place: where the Windows build's ink matches best.
        const std::map<std::string, ui::Rect> places = control_places(c.layout);
        const ui::Rect inside{0, 0, client.width, client.height};
        int dy = 0, best = -1;
        for (int y = 0; y <= (main ? 60 : 0); ++y) {
            int same = 0;
            for (const auto& [name, place] : places) {
                const ui::Rect r = place.intersected(inside);
                const test::Pixels w = part(win, r.left, r.top, r.width, r.height);
                const test::Pixels l = part(lin, r.left, r.top + y, r.width, r.height);
                for (size_t i = 0; i < w.size() && i < l.size(); ++i)
                    for (size_t j = 0; j < w[i].size(); ++j) same += dark(w[i][j]) && w[i][j] == l[i][j];
            }
            if (same > best) best = same, dy = y;
        }
        for (const ui::ControlLayout& control : c.layout.controls) {
            const auto it = places.find(control.name);
            if (it == places.end()) continue;
            ui::Rect r = it->second.intersected(inside);
            const bool art = control.kind == ui::ControlKind::animation_box;
            const bool label = control.kind == ui::ControlKind::caption_label ||
                               control.kind == ui::ControlKind::value_label;
            // In a practice the clock and the statistics show each program's own moment.
            const bool of_the_moment =
                practice && (std::string(control.name) == "剩余时间标签" || std::string(control.name) == "统计标签");
            const bool song_bitmap_text = label && !of_the_moment && std::string(control.font_family) == "宋体" &&
                                          control.font_px <= 16;
            if (label) {  // a control beginning inside the label's box to its right covers the rest
                for (const ui::ControlLayout& other : c.layout.controls) {
                    const auto o = places.find(other.name);
                    if (o == places.end() || other.kind == ui::ControlKind::caption_label ||
                        other.kind == ui::ControlKind::value_label || other.kind == ui::ControlKind::group_box)
                        continue;
                    if (o->second.intersects(r) && o->second.left > r.left) r.width = o->second.left - r.left;
                }
            }
            const test::Pixels w = part(win, r.left, r.top, r.width, r.height);
            const test::Pixels l = part(lin, r.left, r.top + dy, r.width, r.height);
            ASSERT_FALSE(w.empty() || l.empty()) << control.name;
            int differ = 0, ink_differs = 0, beyond = 0, worst = 0, ink_windows = 0, ink_linux = 0;
            for (size_t i = 0; i < w.size(); ++i) {
                for (size_t j = 0; j < w[i].size(); ++j) {
                    const int d = channel_difference(w[i][j], l[i][j]);
                    ink_windows += dark(w[i][j]);
                    ink_linux += dark(l[i][j]);
                    differ += d != 0;
                    ink_differs += (dark(w[i][j]) || dark(l[i][j])) && d != 0;
                    beyond += d > window_colours + 1;
                    worst = std::max(worst, d);
                }
            }
            if (art && practice) {
                // Balloons fall at random places: the builds' fields are only saved and counted.
            } else if (art && main) {
                // The main window's picture is a JPEG, which the two decoders (libjpeg through Qt,
                // the Imaging Component under Wine) round apart at sharp colour edges: measured
                // 0.6 % of its pixels by up to 24 levels. A picture stretched or placed otherwise
                // differs in a tenth of its pixels by far more.
                EXPECT_LE(beyond, r.width * r.height / 100)
                    << control.name << ": " << beyond << " of " << r.width * r.height
                    << " picture pixels differ by more than the window colours do (screenshots in " << shots << ")";
                EXPECT_LE(worst, 32) << control.name << " (screenshots in " << shots << ")";
            } else if (art) {  // PNG and GIF: decoded alike
                EXPECT_EQ(beyond, 0) << control.name << ": " << beyond << " of " << r.width * r.height
                                     << " picture pixels differ by more than the window colours do (" << window_colours
                                     << "), by up to " << worst << " (screenshots in " << shots << ")";
            }
            if (label) {
                EXPECT_EQ(ink_windows > 0, ink_linux > 0)
                    << control.name << ": text shown on one build only (" << ink_windows << " ink pixels on Windows, "
                    << ink_linux << " on Linux)";
            }
            if (song_bitmap_text) {
                EXPECT_EQ(ink_differs, 0) << control.name << ": " << ink_differs << " ink pixels differ (screenshots in "
                                          << shots << ")";
            }
            if (differ != 0) {
                differences += "\n  " + c.title + " " + control.name + ": " + std::to_string(differ) + " of " +
                               std::to_string(r.width * r.height) + " pixels, " + std::to_string(ink_differs) +
                               " of them ink, by up to " + std::to_string(worst);
            }
        }
        if (c.key && !practice) {
            linux_program().client().strike(on_linux, XK_Escape);
            windows_program().client().strike(windows_program().window_titled(c.title), XK_Escape);
            ASSERT_TRUE(linux_program().wait_until_gone(c.title));
            ASSERT_TRUE(windows_program().wait_until_gone(c.title));
        } else if (!practice) {
            std::cout << "the Linux client area lies " << dy << " px below its X window's top\n";
        }
        std::cout << c.title << ": window colours " << std::hex << window_colour(win) << " (Windows), "
                  << window_colour(lin) << " (Linux)" << std::dec << "\n";
    }
    std::cout << "pixels differing between the builds, by control:" << (differences.empty() ? " none" : differences)
              << "\nscreenshots: " << shots << "\n";
}

INSTANTIATE_TEST_SUITE_P(, Player, ::testing::Values(Build::linux_qt, Build::windows_win32), build_case_name);

}  // namespace
