// A real PulseAudio server, started by the test in a private runtime folder, while sound plays:
//  - killed: the voice ends as if it had played out, stop-all and the unload return at once, and
//    once a server is there again a later playbuffer opens the output again;
//  - frozen (stopped, then continued): the hosts never wait for it; playbuffer returns at once
//    whenever it is called, and the unload and the process's exit within a second;
//  - recording what it plays: many loud streams together never stick at full scale.
// Skipped, with a message, where no server can start.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "mixer.h"
#include "mixer_library.h"
#include "pulse_server.h"
#include "sound_test_util.h"
#include "waveout.h"
#include "../support/process_threads.h"

using namespace sound_test;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The tune is heard: the device mixes, and the voice's stream sounds in it.
bool sounding() {
    const uint64_t before = waveout::mix_statistics().callbacks;
    return eventually([&] {
        const auto s = waveout::mix_statistics();
        return s.callbacks > before + 2 && s.streams_in_last_buffer >= 1 && s.open_streams == 1;
    }, std::chrono::seconds(10));
}

TEST(PulseLoss, KilledServerEndsTheVoiceAndALaterPlayOpensTheOutputAgain) {
    const PulseFolder folder("keyrain_pulse");
    const std::string& dir = folder.path;

    PulseServer server(dir);
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started here";
    void* lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const CommandEntry playbuffer = playbuffer_of(lib);
    ASSERT_NE(playbuffer, nullptr);
    // An earlier test's server may have gone with the device on it: the output is tried again
    // at a need from a couple of seconds after that loss on.
    ASSERT_TRUE(eventually([] { return waveOutGetNumDevs() == 1; }, std::chrono::seconds(5)))
        << "the server is up, but SDL does not reach it";

    const Bytes tune = wav_image(2, 44100, 16, pattern(44100 * 4 * 10, 5));  // 10 s
    ASSERT_EQ(play(playbuffer, &tune), 1);
    if (!sounding()) {
        const auto s = waveout::mix_statistics();
        GTEST_SKIP() << "the PulseAudio server here does not run a playback stream (" << s.callbacks
                     << " device buffers mixed, " << s.open_streams << " streams open, " << s.device_losses
                     << " losses)";
    }

    server.kill_now();
    const auto lost_at = Clock::now();
    // The voice ends as if it had played out: its stream closes without a stop.
    EXPECT_TRUE(eventually([] { return waveout::mix_statistics().open_streams == 0; }, std::chrono::seconds(3)));
    const double ended_ms = ms_since(lost_at);
    EXPECT_LT(ended_ms, 1000.0);
    EXPECT_GE(waveout::mix_statistics().device_losses, 1u);
    auto t = Clock::now();
    EXPECT_EQ(play(playbuffer, nullptr), 1);
    EXPECT_LT(ms_since(t), 1000.0);

    // A server again: a later playbuffer opens the output again, and the tune sounds.
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(eventually([] { return waveOutGetNumDevs() == 1; }, std::chrono::seconds(10)));
    ASSERT_EQ(play(playbuffer, &tune), 1);
    EXPECT_TRUE(sounding()) << waveout::mix_statistics().callbacks << " device buffers mixed";
    t = Clock::now();
    EXPECT_EQ(dlclose(lib), 0);
    EXPECT_LT(ms_since(t), 1000.0);
    server.kill_now();
}

// A private runtime folder with a server of its own, which this process and its children reach;
// the device of an earlier test's server let go first, so that this one is reached afresh.
class PulseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(eventually([] { return !waveout::mix_statistics().device_open; }));
        mkdir(dir.c_str(), 0700);
        use_private_pulse(dir);
        if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started here";
    }
    void TearDown() override {
        server.kill_now();
        std::filesystem::remove_all(dir);
    }
    const std::string dir = ::testing::TempDir() + "keyrain_pulse_" + std::to_string(getpid());
    // Recorded as it is: the null sink at the device's own rate and format.
    PulseServer server{dir, "sink_name=null rate=48000 format=float32le channels=2"};
};

// A host program (pulse_host.cpp) on a pipe of its own.
class Host {
public:
    Host() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(PULSE_HOST, PULSE_HOST, nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Host() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_);
        close(from_);
    }
    // The host's answer to `command`; empty when none comes within `limit`.
    std::string ask(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const std::string line = command + "\n";
        if (write(to_, line.data(), line.size()) != ssize_t(line.size())) return {};
        const auto end = Clock::now() + limit;
        std::string answer;
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            char c = 0;
            if (left <= 0 || poll(&p, 1, int(left)) <= 0 || read(from_, &c, 1) != 1) return {};
            if (c == '\n') return answer;
            answer += c;
        }
    }
    double ask_ms(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const std::string answer = ask(command, limit);
        return answer.empty() ? 1e9 : std::stod(answer);
    }
    // Asks it to exit; the milliseconds until it has.
    double exit_ms(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto t = Clock::now();
        if (write(to_, "exit\n", 5) != 5) return 1e9;
        int status = 0;
        const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended) return 1e9;
        pid_ = -1;
        return ms_since(t);
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// What a process holds: its threads, open descriptors and mapped regions.
struct Holdings {
    size_t threads = 0, descriptors = 0, maps = 0;
    bool operator==(const Holdings&) const = default;
};
Holdings holdings_of(pid_t pid) {
    Holdings h;
    h.threads = test::thread_count({}, pid);
    const std::string proc = test::proc_folder(pid);
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(proc + "/fd")) ++h.descriptors;
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) ++h.maps;
    return h;
}
std::ostream& operator<<(std::ostream& o, const Holdings& h) {
    return o << h.threads << " threads, " << h.descriptors << " descriptors, " << h.maps << " maps";
}

// Two hosts play while the server is stopped for 10 s: the first plays again 1, 4 and 8 s into
// the freeze (by then the device has stalled, its voices have ended and it has gone unused) and
// unloads the mixer; the second exits. Once the server runs again, the first plays again.
TEST_F(PulseServerTest, FrozenServerNeverHoldsTheHostsUp) {
    Host host, leaver;
    ASSERT_LT(host.ask_ms("play"), 1000.0);
    ASSERT_LT(leaver.ask_ms("play"), 1000.0);
    if (host.ask("sounding") != "1" || leaver.ask("sounding") != "1")
        GTEST_SKIP() << "the PulseAudio server here does not run a playback stream";
    server.stop();
    const auto frozen_at = Clock::now();
    for (int at : {1000, 4000, 8000}) {
        std::this_thread::sleep_until(frozen_at + std::chrono::milliseconds(at));
        EXPECT_LT(host.ask_ms("play"), 250.0) << "playbuffer " << at << " ms into the freeze";
    }
    const double unload_ms = host.ask_ms("unload", std::chrono::seconds(1));
    const double exit_ms = leaver.exit_ms(std::chrono::seconds(1));
    EXPECT_LT(ms_since(frozen_at), 10000.0) << "the test took too long to see the freeze";
    std::this_thread::sleep_until(frozen_at + std::chrono::seconds(10));
    server.resume();
    EXPECT_LT(unload_ms, 1000.0);
    EXPECT_LT(exit_ms, 1000.0);
    if (unload_ms >= 1000.0) return;  // its answer has not come yet
    ASSERT_EQ(host.ask("load"), "1");
    EXPECT_LT(host.ask_ms("play"), 1000.0);
    EXPECT_EQ(host.ask("sounding"), "1");
    EXPECT_LT(host.exit_ms(), 1000.0);
}

// The server stops answering after the device has been closed for want of use: playbuffer
// answers at once (the device is opened again on the voice's thread, only when the server answers
// a probe), the voice stays silent while the device cannot open, and stop-all and the unload
// return at once. Once the server runs again, a sound plays.
TEST_F(PulseServerTest, AServerStoppedAfterAnIdleCloseHoldsNoHostUp) {
    void* lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    CommandEntry playbuffer = playbuffer_of(lib);
    ASSERT_NE(playbuffer, nullptr);
    const Bytes blip = wav_image(2, 44100, 16, pattern(44100 * 4 / 5, 2));  // 0.2 s
    const Bytes tune = wav_image(2, 44100, 16, pattern(44100 * 4 * 10, 5));  // 10 s
    // An earlier test's server may have gone with the device on it: the output is tried again
    // at a need from a couple of seconds after that loss on.
    ASSERT_TRUE(eventually([] { return waveOutGetNumDevs() == 1; }, std::chrono::seconds(5)));
    const uint64_t closes = waveout::mix_statistics().idle_closes;
    ASSERT_EQ(play(playbuffer, &blip), 1);
    ASSERT_TRUE(eventually([&] { return waveout::mix_statistics().idle_closes == closes + 1; }, std::chrono::seconds(15)))
        << "the unused device was not closed";

    server.stop();
    const auto frozen_at = Clock::now();
    std::thread resumer([&] {
        std::this_thread::sleep_until(frozen_at + std::chrono::seconds(4));
        server.resume();
    });
    auto t = Clock::now();
    EXPECT_EQ(play(playbuffer, &tune), 1);
    const double play_ms = ms_since(t);
    // A wait for the server would last the whole freeze (4 s); what playbuffer does of its own
    // (the copy of a 10 s image and the voice's ring, its thread) took up to 51 ms under
    // AddressSanitizer beside two other test runs, hence the bound of the neighbouring test.
    EXPECT_LT(play_ms, 250.0);
    // The voice cannot open the device: it is silent, and waits for its stop.
    EXPECT_TRUE(eventually([] { return waveout::mix_statistics().opened_streams > 0; }, std::chrono::milliseconds(500)));
    t = Clock::now();
    EXPECT_EQ(play(playbuffer, nullptr), 1);
    EXPECT_LT(ms_since(t), 50.0);
    t = Clock::now();
    EXPECT_EQ(dlclose(lib), 0);
    const double unload_ms = ms_since(t);
    EXPECT_LT(unload_ms, 1000.0);
    EXPECT_LT(ms_since(frozen_at), 4000.0) << "the test took too long to see the freeze";
    std::cout << "playbuffer " << play_ms << " ms, unload " << unload_ms << " ms into the freeze" << std::endl;
    resumer.join();

    // Running again: the device opens at a need once the retry delay of the refused open is over.
    ASSERT_TRUE(eventually([] { return waveOutGetNumDevs() == 1; }, std::chrono::seconds(5)));
    lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    playbuffer = playbuffer_of(lib);
    ASSERT_EQ(play(playbuffer, &tune), 1);
    EXPECT_TRUE(sounding()) << waveout::mix_statistics().callbacks << " device buffers mixed";
    EXPECT_EQ(dlclose(lib), 0);
}

// The server stops answering before a host's first sound: the first playbuffer (which starts
// SDL's audio on its caller's thread) answers at once, with the output refused for now, and the
// unload too; once the server runs again, a sound plays.
TEST_F(PulseServerTest, AServerStoppedBeforeTheFirstSoundHoldsNoHostUp) {
    Host host;
    server.stop();
    const auto frozen_at = Clock::now();
    std::thread resumer([&] {
        std::this_thread::sleep_until(frozen_at + std::chrono::seconds(4));
        server.resume();
    });
    const double play_ms = host.ask_ms("play");
    EXPECT_LT(play_ms, 1000.0);
    const double unload_ms = host.ask_ms("unload");
    EXPECT_LT(unload_ms, 1000.0);
    std::cout << "first playbuffer " << play_ms << " ms, unload " << unload_ms << " ms into the freeze" << std::endl;
    resumer.join();
    ASSERT_EQ(host.ask("load"), "1");
    // (The refused output is tried again at a need from two seconds on: well before the resume.)
    EXPECT_LT(host.ask_ms("play"), 1000.0);
    EXPECT_EQ(host.ask("sounding"), "1");
    EXPECT_LT(host.exit_ms(), 1000.0);
}

// Load, play and unload cycles on a living server whose null sink asks for no sound for up to two
// seconds after a stream starts: the unloads fall into that pause at different points, and
// each closes the device as it should, within a second, leaving no thread, descriptor or mapping
// of SDL's behind (the first cycle maps what stays for good: libsoxr and the sound libraries).
TEST_F(PulseServerTest, LoadPlayUnloadCyclesOnALivingServerLeaveNothingBehind) {
    Host host;
    ASSERT_LT(host.ask_ms("unload"), 1000.0);
    Holdings first;
    double slowest = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
        ASSERT_EQ(host.ask("load"), "1") << cycle;
        ASSERT_LT(host.ask_ms("play"), 1000.0) << cycle;
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * (cycle % 4)));
        const double unload_ms = host.ask_ms("unload", std::chrono::seconds(10));
        EXPECT_LT(unload_ms, 1000.0) << "cycle " << cycle;
        slowest = std::max(slowest, unload_ms);
        Holdings now = holdings_of(host.pid());
#if defined(KEYRAIN_SANITIZED)
        now.maps = 0;  // the sanitizers' allocators map regions of their own as they go
#endif
        if (cycle == 0)
            first = now;
        else
            EXPECT_EQ(now, first) << "cycle " << cycle;
    }
    RecordProperty("slowest_unload_ms", std::to_string(slowest));
    std::cout << "slowest unload " << slowest << " ms; after each cycle " << first << std::endl;
    EXPECT_LT(host.exit_ms(), 1000.0);
}

// Eight streams of loud tones at once (each at 0.6 of full scale, their sum up to 4.8), recorded
// from the server's sink: the sum is bent below full scale, never cut flat at it, and the
// waveform moves no faster than the tones themselves do.
TEST_F(PulseServerTest, ManyLoudStreamsTogetherNeverStickAtFullScale) {
    ASSERT_TRUE(eventually([] { return waveOutGetNumDevs() == 1; })) << "the server is up, but SDL does not reach it";
    const std::string recording = dir + "/recording.raw";
    const pid_t recorder = fork();
    if (recorder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int file = open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, 1);
        execlp("parec", "parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "-d", "null.monitor",
               nullptr);
        _exit(127);
    }
    auto recorded = [&] {
        struct stat st {};
        return stat(recording.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
    };
    if (!eventually([&] { return recorded() > 48000 * 8 / 10; }))
        GTEST_SKIP() << "parec records nothing from the server here";

    const size_t frames = 48000;
    const int kStreams = 8;
    double fastest = 0;  // the largest step between two samples the tones together can make
    struct Stream {
        HWAVEOUT h = nullptr;
        Bytes samples;
        WAVEHDR header{};
    } streams[kStreams];
    std::atomic<int> done{0};
    auto proc = +[](HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t, uintptr_t) {
        if (msg == WOM_DONE) ++*reinterpret_cast<std::atomic<int>*>(instance);
    };
    const WAVEFORMATEX f = {WAVE_FORMAT_PCM, 2, 48000, 48000 * 4, 4, 16, 0};
    for (int k = 0; k < kStreams; ++k) {
        // A whole number of periods from a zero crossing: each tone starts and ends without a step.
        const double hz = 121.0 * (k + 2);
        fastest += 0.6 * 2 * M_PI * hz / 48000;
        Stream& s = streams[k];
        s.samples.resize(frames * 4);
        for (size_t i = 0; i < frames; ++i) {
            const auto v = uint16_t(int16_t(std::lround(0.6 * 32767 * std::sin(2 * M_PI * hz * double(i) / 48000))));
            put16(s.samples, 4 * i, v);
            put16(s.samples, 4 * i + 2, v);
        }
        ASSERT_EQ(waveOutOpen(&s.h, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(proc), reinterpret_cast<uintptr_t>(&done),
                              CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        s.header.lpData = reinterpret_cast<char*>(s.samples.data());
        s.header.dwBufferLength = uint32_t(s.samples.size());
        ASSERT_EQ(waveOutPrepareHeader(s.h, &s.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(s.h, &s.header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_TRUE(eventually([&] { return done == kStreams; }));
    const size_t enough = recorded() + 48000 * 8 / 2;  // a half second more: the server's latency
    EXPECT_TRUE(eventually([&] { return recorded() >= enough; }));
    kill(recorder, SIGTERM);
    waitpid(recorder, nullptr, 0);
    for (Stream& s : streams) {
        waveOutUnprepareHeader(s.h, &s.header, sizeof(WAVEHDR));
        EXPECT_EQ(waveOutClose(s.h), MMSYSERR_NOERROR);
    }

    std::ifstream in(recording, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(raw.size() / sizeof(float));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
    float peak = 0;
    size_t at_full_scale = 0;
    size_t jumps = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        peak = std::max(peak, std::fabs(out[i]));
        if (std::fabs(out[i]) >= 0.999f) ++at_full_scale;
        // A stream the server ran short of (on a loaded machine) breaks off into silence and
        // starts again: the steps into and out of such a gap are the server's, not the sum's.
        const bool at_gap = i < 2 || out[i] == 0.0f || out[i - 2] == 0.0f;
        if (!at_gap && std::fabs(out[i] - out[i - 2]) > fastest * 1.05) ++jumps;
    }
    EXPECT_GT(peak, 0.9f) << "the tones were not heard loud";
    EXPECT_EQ(at_full_scale, 0u) << "of " << out.size() << " samples recorded";
    EXPECT_EQ(jumps, 0u) << "jumps in the waveform";
}

}  // namespace
