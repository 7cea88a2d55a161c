// The background music dialog: which tune is read from the music folder beside the program and
// handed to the real mixer, heard on the wave output's virtual device.
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "harness.h"
#include "mixer_binding.h"
#include "waveout_virtual.h"
#include "../support/files.h"
#include "../support/wait.h"
#include "../support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
namespace device = waveout::virtual_device;

// A WAV image of the plain 44-byte form: 8-bit mono at `rate`, `bytes` samples of `value`.
test::Bytes wav(uint32_t rate, uint32_t bytes, unsigned char value) {
    return test::wav_image(1, rate, 8, test::Bytes(bytes, value));
}

class Music : public test::Game {
protected:
    void SetUp() override {
        ASSERT_TRUE(device::select(1, device::Pace::on_command));
        ASSERT_TRUE(ui::mixer_binding::bind_from(KEYRAIN_RUNTIME_DIR));
        folder_ = fs::path(host::program_folder()) / "music";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (int tune = 1; tune <= 5; ++tune) put(tune, wav(8000 + 1000 * tune, 20000, (unsigned char)(100 + tune)));
        test::Game::SetUp();
    }
    void TearDown() override {
        test::Game::TearDown();
        ui::mixer_binding::unbind();
        fs::remove_all(folder_);
    }
    template <class Bytes>
    void put(int tune, const Bytes& bytes) {
        fs::remove_all(folder_ / (std::to_string(tune) + ".wav"));
        ASSERT_TRUE(test::write_file(folder_ / (std::to_string(tune) + ".wav"), bytes));
    }

    // Opens the music dialog, checks radio box `radio` (0: none) and ends with OK or cancel.
    void choose(int radio, bool ok = true) {
        test::when_dialog_opens([radio, ok](QWidget*) {
            if (radio > 0) {
                const std::string name = "单选框" + std::to_string(radio);
                qobject_cast<QRadioButton*>(ui::control({host::Window::music, name.c_str()}))->click();
            }
            const char* button = ok ? "按钮1" : "按钮2";
            qobject_cast<QPushButton*>(ui::control({host::Window::music, button}))->click();
        });
        open_music_dialog();
    }

    // Waits (bounded) until the virtual device's record satisfies `done`; the record then.
    template <typename Done>
    std::vector<device::StreamLog> wait_for(Done done) {
        std::vector<device::StreamLog> logs;
        test::eventually([&] { return done(logs = device::streams()); }, std::chrono::seconds(20));
        return logs;
    }
    static size_t open_count(const std::vector<device::StreamLog>& logs) {
        size_t n = 0;
        for (const auto& log : logs) n += log.open;
        return n;
    }
    // The tune a stream plays, told by its rate (8000 + 1000 × tune).
    static int tune_of(const device::StreamLog& log) { return int(log.format.nSamplesPerSec - 8000) / 1000; }

    fs::path folder_;
};

TEST_F(Music, StartingTheProgramPlaysNothing) {
    ui::mixer_binding::unbind();  // waits for every voice the mixer ever started
    EXPECT_TRUE(device::streams().empty());
    EXPECT_EQ(music_choice, "1");
}

TEST_F(Music, OkWithNoBoxCheckedPlaysTheKeptChoiceFromItsBeginning) {
    choose(0);
    auto logs = wait_for([](auto& l) { return l.size() == 1 && !l[0].writes.empty(); });
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(tune_of(logs[0]), 1);
    EXPECT_EQ(logs[0].written.front(), 101);
    EXPECT_EQ(music_choice, "1");
}

TEST_F(Music, CheckingATunePlaysItAndStopsWhatPlayedBefore) {
    choose(3);
    wait_for([](auto& l) { return l.size() == 1; });
    choose(5);
    auto logs = wait_for([](auto& l) { return l.size() == 2 && !l[0].open; });
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(tune_of(logs[0]), 3);
    EXPECT_FALSE(logs[0].open);
    EXPECT_GE(logs[0].resets, 1u);
    EXPECT_EQ(tune_of(logs[1]), 5);
    EXPECT_TRUE(logs[1].open);
    EXPECT_EQ(music_choice, "5");

    choose(5);  // the same tune again: restarted from its beginning
    logs = wait_for([](auto& l) { return l.size() == 3 && open_count(l) == 1; });
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(tune_of(logs[2]), 5);
    EXPECT_EQ(open_count(logs), 1u);
}

TEST_F(Music, EnterConfirmsAsOk) {
    test::when_dialog_opens([](QWidget* dialog) {
        auto* radio = qobject_cast<QRadioButton*>(ui::control({host::Window::music, "单选框4"}));
        radio->click();
        radio->setFocus();
        QTest::keyClick(radio, Qt::Key_Return);
        if (dialog->isVisible()) dialog->close();  // Enter did nothing
    });
    open_music_dialog();
    EXPECT_EQ(music_choice, "4");
    const auto logs = wait_for([](auto& l) { return l.size() == 1; });
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(tune_of(logs[0]), 4);
}

TEST_F(Music, MusicOffStopsEverySoundAndReadsNoFile) {
    choose(2);
    wait_for([](auto& l) { return l.size() == 1; });
    put(0, wav(8000, 1000, 1));  // a 0.wav would be played if it were read
    choose(6);
    EXPECT_EQ(music_choice, "0");
    ui::mixer_binding::unbind();  // waits for every voice the mixer ever started
    const auto logs = device::streams();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(tune_of(logs[0]), 2);
    EXPECT_GE(logs[0].resets, 1u);  // stopped before it had played out
}

TEST_F(Music, AnUnplayableTuneLeavesTheGameSilentWithoutAMessage) {
    fs::remove(folder_ / "2.wav");
    put(3, std::string("this is no sound at all, just some text in a file named 3.wav"));
    fs::remove(folder_ / "4.wav");
    fs::create_directory(folder_ / "4.wav");
    for (int radio : {2, 3, 4}) {
        choose(1);
        wait_for([](auto& l) { return open_count(l) == 1; });
        choose(radio);
        auto logs = wait_for([](auto& l) { return open_count(l) == 0; });
        EXPECT_EQ(open_count(logs), 0u) << radio;
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    ui::mixer_binding::unbind();  // waits for every voice the mixer ever started
    EXPECT_EQ(device::streams().size(), 3u);  // only the three tune 1 voices ever played
}

TEST_F(Music, TwoQuickConfirmationsLeaveOneTunePlaying) {
    choose(1);
    choose(4);
    auto logs = wait_for([](auto& l) { return l.size() == 2 && open_count(l) == 1; });
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(open_count(logs), 1u);
    EXPECT_TRUE(logs[1].open);
    EXPECT_EQ(tune_of(logs[1]), 4);
}

TEST_F(Music, CancelLeavesTheMusicPlaying) {
    choose(2);
    wait_for([](auto& l) { return l.size() == 1; });
    choose(4, false);
    EXPECT_EQ(music_choice, "2");
    // The tune plays on to its end: every byte of it played, never reset.
    auto logs = wait_for([](auto& l) {
        if (!l.empty() && l[0].open) device::play(0, 1);
        return !l.empty() && !l[0].open;
    });
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].played.size(), 20000u);
    EXPECT_EQ(logs[0].resets, 0u);
}

TEST_F(Music, ATuneThatPlayedToItsEndIsNotRestarted) {
    choose(1);
    wait_for([](auto& l) { return l.size() == 1 && l[0].written.size() == 20000; });
    while (device::play(0, 1) > 0) {
    }
    auto logs = wait_for([](auto& l) { return open_count(l) == 0; });
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].played.size(), 20000u);
    start_practice(texts::middle_row);  // nothing else in the game touches the music
    toggle_pause();
    ui::mixer_binding::unbind();  // waits for every voice the mixer ever started
    EXPECT_EQ(device::streams().size(), 1u);
}

// A practice on the real output (SDL's dummy driver), with no mixer bound: its start brings the
// output device up for the pops, before any balloon falls.
class PracticeSound : public test::Game {};

TEST_F(PracticeSound, APracticeStartOpensTheOutputDeviceBeforeAnyHit) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(waveout::mix_statistics().device_openings, 0u) << "the device opened at start-up";
    QApplication::setActiveWindow(main_);
    start_practice(texts::middle_row);
    test::eventually([] { return waveout::mix_statistics().device_openings > 0; }, std::chrono::seconds(20));
    EXPECT_EQ(waveout::mix_statistics().device_openings, 1u);
    EXPECT_EQ(waveout::mix_statistics().opened_streams, 0u);
}

TEST_F(Music, AHitBalloonPopsOnTheWaveOutputBesideTheTune) {
    choose(2);
    wait_for([](auto& l) { return l.size() == 1; });
    QApplication::setActiveWindow(main_);
    start_practice(texts::middle_row);
    tick_spawn();
    const char letter = box()->sprite(letter_serial)->tag[0];
    QTest::keyClick(box(), Qt::Key(Qt::Key_A + (letter - 'a')));
    EXPECT_EQ(hit_count, 1);
    auto logs = wait_for([](auto& l) { return l.size() == 2 && !l[1].written.empty(); });
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1].format.nChannels, 2);
    EXPECT_EQ(logs[1].format.nSamplesPerSec, 24000u);
    EXPECT_EQ(logs[1].format.wBitsPerSample, 8);
    EXPECT_EQ(logs[1].written.size(), 5542u);  // the whole pop, in one piece
    EXPECT_TRUE(logs[0].open);                 // the tune plays on
}

}  // namespace
