// A hundred one-minute practices in one run of the real main window: random levels set through the
// options dialog, random keys, random pauses, options confirmations and tune changes through the
// real dialogs in between, with the real mixer library playing on the wave output's virtual
// device. The test decides when the game's timers tick and what time the playing field sees.
//
// Afterwards: no sprite ever stays below the field, every practice ends with an empty field and
// with `letter_serial` equal to the field's last sprite number, every tune and pop the practice
// started has played out or been stopped and its stream closed (the mixer's voices are gone), and
// the heap in use after the hundredth practice is within kHeapSlack of the heap after the tenth.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "animation_box.h"
#include "controls.h"
#include "handlers.h"
#include "harness.h"
#include "mixer_binding.h"
#include "state.h"
#include "waveout_virtual.h"
#include "windows.h"
#include "../support/files.h"
#include "../support/process_threads.h"
#include "../support/wait.h"
#include "../support/wav_writer.h"

namespace {

using namespace main_window;
namespace vd = waveout::virtual_device;

constexpr int kPractices = 100;
constexpr int kFirstMeasured = 10;       // the heap is compared from this practice on
// Allowed growth of the heap in use from the tenth practice to the hundredth. Qt's caches still
// grow by some 20 to 250 KB over those ninety practices; one leaked pop image per hit, one sprite
// per balloon, one dialog per opening or one tune copy per confirmation would pass it many times.
constexpr size_t kHeapSlack = 1024 * 1024;
constexpr uint32_t kPopRate = 24000;     // the pop sound's rate; no tune below uses it

// The tunes 1.wav to 5.wav, each in a format of its own; the third is long enough (about 130
// buffers) to be still playing when the next confirmation stops it.
struct TuneForm {
    uint32_t rate;
    uint16_t channels, bits;
    double seconds;
};
constexpr TuneForm kTunes[5] = {
    {11025, 1, 8, 0.5}, {22050, 2, 16, 0.6}, {44100, 2, 16, 6.0}, {16000, 2, 8, 0.4}, {8000, 1, 16, 1.0}};

// A 440 Hz tone of a quarter of full scale in the tune's form.
test::Bytes tune_image(const TuneForm& t) {
    const uint32_t frames = uint32_t(t.rate * t.seconds);
    const size_t bytes_per_sample = t.bits / 8;
    test::Bytes samples(size_t(frames) * t.channels * bytes_per_sample);
    size_t at = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = 0.25 * std::sin(2 * M_PI * 440.0 * i / t.rate);
        for (int c = 0; c < t.channels; ++c, at += bytes_per_sample) {
            if (t.bits == 8) {
                samples[at] = uint8_t(128 + v * 127);
            } else {
                test::put16(samples, at, uint16_t(int16_t(v * 32767)));
            }
        }
    }
    return test::wav_image(t.channels, t.rate, t.bits, samples);
}

// Bytes the program holds from the allocator, in every arena. Under AddressSanitizer, which has an
// allocator of its own, this reads 0 and the comparison holds trivially; LeakSanitizer checks then.
size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Answers every modal window as it comes up, from inside whichever event loop is waiting on it:
// a message box with OK, a dialog with the action armed for it.
class Modals : public QObject {
public:
    Modals() {
        poll_.setInterval(1);
        connect(&poll_, &QTimer::timeout, this, [this] { answer(); });
        poll_.start();
    }
    std::function<void(QWidget*)> next_dialog;
    int message_boxes = 0;
    int unexpected_dialogs = 0;

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++message_boxes;
            box->accept();
        } else if (next_dialog) {
            auto act = std::move(next_dialog);
            next_dialog = nullptr;
            act(modal);
        } else {
            ++unexpected_dialogs;
            modal->close();
        }
    }
    QTimer poll_;
};

template <typename T>
T* in(host::Unit unit) {
    return qobject_cast<T*>(ui::control(unit));
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vd::select(1, vd::Pace::fast));
        const std::filesystem::path music =
            std::filesystem::canonical("/proc/self/exe").parent_path() / "music";
        std::filesystem::create_directories(music);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(test::write_file(music / (std::to_string(i + 1) + ".wav"), tune_image(kTunes[i])));
        ASSERT_TRUE(ui::mixer_binding::bind_from(KEYRAIN_MIXER_FOLDER));

        launched_count = level = hit_count = seconds_left = practice_minutes = 0;
        letter_serial = spawn_x = letter_draw = 0;
        main_ = ui::open_main_window();
        QApplication::setActiveWindow(main_);
        box()->set_clock([this] { return now_us_; });
        for (host::Unit unit : {时钟1, 剩余时间时钟}) {
            no_real_ticks_.block(ui::timer(unit)->qt_timer());
        }
        auto* main_window = qobject_cast<QMainWindow*>(main_);
        ASSERT_NE(main_window, nullptr);
        for (QAction* action : main_window->menuBar()->actions().at(0)->menu()->actions()) {
            if (!action->isSeparator()) contents_.push_back(action);
        }
        ASSERT_EQ(contents_.size(), 4u);
    }

    void TearDown() override {
        delete main_;
        QApplication::processEvents();
        ui::mixer_binding::unbind();
    }

    ui::AnimationBox* box() const { return ui::animation_box(动画框1); }
    QPushButton* pause_button() const { return in<QPushButton>(按钮1); }
    bool judging() const { return host::caption(按钮1) == texts::pause_caption; }
    int random(int lo, int hi) { return std::uniform_int_distribution<int>{lo, hi}(rng_); }
    bool chance(double p) { return std::bernoulli_distribution{p}(rng_); }

    // Lets `ms` pass on the field's clock in steps of at most a quarter second.
    void pass(int64_t ms) {
        while (ms > 0) {
            const int64_t step = std::min<int64_t>(ms, 250);
            now_us_ += step * 1000;
            ms -= step;
            box()->advance();
            for (int32_t n : box()->sprite_numbers()) {
                if (box()->sprite(n)->position.y() >= box()->height()) ++sprites_below_;
            }
        }
    }

    // One key, plain, with Shift or as Caps Lock sends it; a letter of the field most of the time.
    void press_random_key() {
        std::vector<char> in_field;
        for (int32_t n : box()->sprite_numbers()) {
            auto view = box()->sprite(n);
            if (!view->bursting && view->tag.size() == 1) in_field.push_back(view->tag[0]);
        }
        static const std::string others = "abcdefghijklmnopqrstuvwxyz0123456789 ";
        const char c = !in_field.empty() && chance(0.7) ? in_field[random(0, int(in_field.size()) - 1)]
                                                        : others[random(0, int(others.size()) - 1)];
        const bool hits = judging() && std::find(in_field.begin(), in_field.end(), c) != in_field.end();
        const Qt::Key key = c == ' '               ? Qt::Key_Space
                            : (c >= '0' && c <= '9') ? Qt::Key(Qt::Key_0 + (c - '0'))
                                                     : Qt::Key(Qt::Key_A + (c - 'a'));
        const int32_t before = hit_count;
        switch (random(0, 2)) {
            case 0: QTest::keyClick(box(), key); break;
            case 1: QTest::keyClick(box(), key, Qt::ShiftModifier); break;
            default: {
                QKeyEvent caps(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(c)).toUpper());
                QApplication::sendEvent(box(), &caps);
            }
        }
        EXPECT_EQ(hit_count, before + (hits ? 1 : 0)) << "key " << c;
        if (hits) {
            ++pops_;
            ++total_hits_;
        }
    }

    // The options dialog, filled in with a random level and one minute, ended with OK or Cancel.
    void options_dialog(bool ok) {
        const int wanted = random(0, 9);
        const int32_t before = level;
        modals_.next_dialog = [&](QWidget*) {
            in<QComboBox>(options_dialog::级数组合框)->setCurrentIndex(wanted);
            in<QLineEdit>(options_dialog::练习时间编辑框)->setText(QStringLiteral("1"));
            in<QPushButton>({host::Window::options, ok ? "按钮1" : "按钮2"})->click();
        };
        open_options_dialog();
        EXPECT_EQ(level, ok ? wanted : before);
        EXPECT_EQ(practice_minutes, 1);
    }

    // The music dialog: a random radio box (or none) checked, ended with OK, Cancel or the close box.
    void music_dialog() {
        const int radio = random(0, 6);  // 0: none checked
        const int end = random(0, 5);    // 0: Cancel, 1: the close box, else OK
        const host::Text before = music_choice;
        modals_.next_dialog = [&](QWidget* dialog) {
            if (radio > 0) {
                const std::string name = "单选框" + std::to_string(radio);
                in<QRadioButton>({host::Window::music, name.c_str()})->click();
            }
            if (end == 0) {
                in<QPushButton>({host::Window::music, "按钮2"})->click();
            } else if (end == 1) {
                dialog->close();
            } else {
                in<QPushButton>({host::Window::music, "按钮1"})->click();
            }
        };
        open_music_dialog();
        if (end < 2) {
            EXPECT_EQ(music_choice, before);
            return;
        }
        const host::Text expected = radio == 0 ? before : radio == 6 ? host::Text("0") : host::Text(1, char('0' + radio));
        EXPECT_EQ(music_choice, expected);
        if (music_choice != "0") {
            ++tunes_;
            ++total_tunes_;
        }
    }

    // From held (the options confirmed mid-practice) or paused back to running.
    void resume() {
        for (int i = 0; i < 2 && !(judging() && host::interval(时钟1) == 1000); ++i) pause_button()->click();
        EXPECT_TRUE(judging());
        EXPECT_EQ(host::interval(剩余时间时钟), 1000);
    }

    void one_practice() {
        options_dialog(!chance(0.2));
        while (chance(0.3)) music_dialog();
        const int32_t practice_level = level;
        const int messages_before = modals_.message_boxes;
        contents_[random(0, 3)]->trigger();
        ASSERT_FALSE(host::disabled(按钮1));
        ASSERT_EQ(seconds_left, 60);

        int spawned = 0;
        for (int second = 0; second < 200 && !host::disabled(按钮1); ++second) {
            if (host::interval(时钟1) == 1000) {
                ui::timer(时钟1)->tick();
                ++spawned;
                if (spawned == 1) {
                    EXPECT_EQ(box()->sprite(letter_serial)->period_ms, 1000 - 102 * practice_level);
                }
            }
            for (int quarter = 0; quarter < 4; ++quarter) {
                pass(250);
                for (int k = random(0, 2); k > 0; --k) press_random_key();
            }
            if (chance(0.04)) {  // a pause of up to three seconds, with keys that must do nothing
                ++total_pauses_;
                pause_button()->click();
                EXPECT_FALSE(judging());
                pass(random(0, 3000));
                for (int k = random(0, 2); k > 0; --k) press_random_key();
                pause_button()->click();
                EXPECT_TRUE(judging());
            }
            if (chance(0.01)) {  // the options confirmed mid-practice hold it with an empty field
                ++total_holds_;
                options_dialog(true);
                EXPECT_TRUE(box()->sprite_numbers().empty());
                EXPECT_EQ(host::interval(时钟1), 0);
                resume();
            }
            if (chance(0.01)) music_dialog();
            if (host::interval(剩余时间时钟) == 1000) ui::timer(剩余时间时钟)->tick();
            QApplication::processEvents();  // paints, and the wake-ups of the field
        }

        ASSERT_TRUE(host::disabled(按钮1)) << "the practice did not end";
        EXPECT_EQ(modals_.message_boxes, messages_before + 1);
        EXPECT_EQ(spawned, 60);
        EXPECT_EQ(launched_count, 60);
        EXPECT_TRUE(box()->sprite_numbers().empty());
        EXPECT_EQ(letter_serial, box()->last_number());
    }

    // Waits (up to ten seconds) until every tune and pop started since the last check has played
    // out or been stopped and closed its stream, then clears the device's record.
    void expect_sound_drained(int practice) {
        int tunes = 0, pops = 0, open = 0;
        test::eventually([&] {
            tunes = pops = open = 0;
            for (const vd::StreamLog& s : vd::streams()) {
                (s.format.nSamplesPerSec == kPopRate ? pops : tunes) += 1;
                open += s.open ? 1 : 0;
            }
            return open == 0 && tunes == tunes_ && pops == pops_;
        });
        EXPECT_EQ(open, 0) << "streams still open after practice " << practice;
        EXPECT_EQ(tunes, tunes_) << "tune streams of practice " << practice;
        EXPECT_EQ(pops, pops_) << "pop streams of practice " << practice;
        EXPECT_TRUE(vd::select(1, vd::Pace::fast));
        tunes_ = pops_ = 0;
    }

    int64_t now_us_ = 1'000'000;
    QWidget* main_ = nullptr;
    std::vector<QAction*> contents_;
    test::NoRealTicks no_real_ticks_;
    Modals modals_;
    std::mt19937 rng_{20240601};
    int tunes_ = 0;  // tunes started since the last check
    int pops_ = 0;   // hits since the last check
    int sprites_below_ = 0;
    int total_hits_ = 0, total_tunes_ = 0, total_pauses_ = 0, total_holds_ = 0;
};

TEST_F(Soak, AHundredPracticesLeaveNothingBehind) {
    size_t heap_at_first = 0;
    long rss_at_first = 0;
    for (int practice = 1; practice <= kPractices; ++practice) {
        ASSERT_NO_FATAL_FAILURE(one_practice()) << "practice " << practice;
        expect_sound_drained(practice);
        ASSERT_EQ(sprites_below_, 0) << "a sprite stayed below the field in practice " << practice;
        if (practice == kFirstMeasured) {
            heap_at_first = heap_in_use();
            rss_at_first = test::resident_kb();
        }
    }
    EXPECT_EQ(modals_.unexpected_dialogs, 0);
    const size_t heap_at_last = heap_in_use();
    const long rss_at_last = test::resident_kb();
    RecordProperty("heap_growth_bytes", std::to_string(int64_t(heap_at_last) - int64_t(heap_at_first)));
    RecordProperty("rss_growth_kb", std::to_string(rss_at_last - rss_at_first));
    std::printf("%d hits, %d tunes started, %d pauses, %d practices held by the options\n", total_hits_,
                total_tunes_, total_pauses_, total_holds_);
    std::printf("heap in use after practice %d: %zu bytes, after %d: %zu bytes; VmRSS %ld kB -> %ld kB\n",
                kFirstMeasured, heap_at_first, kPractices, heap_at_last, rss_at_first, rss_at_last);
    EXPECT_LE(heap_at_last, heap_at_first + kHeapSlack);

    // Unloading the mixer leaves no stream open either.
    ui::mixer_binding::unbind();
    for (const vd::StreamLog& s : vd::streams()) EXPECT_FALSE(s.open);
}

}  // namespace
