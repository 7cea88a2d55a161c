// The game's own sounds leave headroom together: on a real PulseAudio server of the test's own,
// the loudest stretch of tune 1 plays through the mixer library (loaded with dlopen) while the
// balloon's pop sounds over it thirty times through the sound effects' path, as a quick player's
// hits would. The server's null sink is recorded from its monitor with parecord, and no sample
// of the recording reaches full scale; the loudest stays a decibel below it. Skipped, with a message, where no server can start.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mixer.h"
#include "mixer_library.h"
#include "pulse_server.h"
#include "sound_effect.h"
#include "sound_test_util.h"
#include "waveout.h"

using namespace sound_test;
using namespace std::chrono_literals;

namespace {

// The null sink's format, which the recording keeps: 16 bits at the rate the wave output opens
// its device at, so that the server resamples nothing and what the device summed is recorded as
// it is (a clipped sum at full scale).
constexpr int kSinkRate = 48000;
constexpr size_t kFrameBytes = 4;  // 2 channels of 16 bits

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t u32(const Bytes& b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

int16_t s16(const Bytes& b, size_t at) { return int16_t(uint16_t(b[at] | b[at + 1] << 8)); }

// The loudest `seconds` of a 16-bit stereo WAV image (by energy, in steps of a tenth of a second)
// as a WAV image of its own, with its peak of full scale.
Bytes loudest_stretch(const Bytes& wav, double seconds, double& peak) {
    const uint32_t rate = u32(wav, 24);
    const size_t frames = (wav.size() - 44) / kFrameBytes, span = size_t(seconds * rate), step = rate / 10;
    std::vector<double> energy(frames / step + 1, 0.0);
    for (size_t i = 0; i < frames * 2; ++i) {
        const double s = s16(wav, 44 + 2 * i) / 32768.0;
        energy[i / 2 / step] += s * s;
    }
    size_t best = 0;
    double best_energy = -1;
    for (size_t first = 0; first * step + span <= frames; ++first) {
        double e = 0;
        for (size_t k = first; k < first + span / step; ++k) e += energy[k];
        if (e > best_energy) best_energy = e, best = first * step;
    }
    const Bytes samples(wav.begin() + long(44 + best * kFrameBytes), wav.begin() + long(44 + (best + span) * kFrameBytes));
    peak = 0;
    for (size_t i = 0; i < samples.size(); i += 2) peak = std::max(peak, std::abs(s16(samples, i) / 32768.0));
    return wav_image(2, rate, 16, samples);
}

off_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// parecord on the null sink's monitor, writing the sink's raw samples to a file.
class Recorder {
public:
    explicit Recorder(const std::string& file) : file_(file) {
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execlp("parecord", "parecord", "--raw", "--device=keyrain.monitor", "--format=s16le", "--channels=2",
                   ("--rate=" + std::to_string(kSinkRate)).c_str(), file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Recorder() { stop(); }
    // The recording runs: samples reach the file.
    bool running() const {
        return eventually([&] { return file_size(file_) > 0; }, 10s);
    }
    // Waits until the recording has grown by `seconds` more, then ends it.
    void finish_after(double seconds) {
        const off_t now = file_size(file_), more = off_t(seconds * kSinkRate) * off_t(kFrameBytes);
        eventually([&] { return file_size(file_) >= now + more; }, 10s);
        stop();
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);  // parecord writes what it has and ends
        if (!eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 10s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    std::string file_;
    pid_t pid_ = -1;
};

TEST(PulseHeadroom, TuneOneWithPopsOverItNeverReachesFullScale) {
    const PulseFolder folder("keyrain_headroom");
    const std::string& dir = folder.path;
    PulseServer server(dir, "sink_name=keyrain format=s16le channels=2 rate=" + std::to_string(kSinkRate));
    if (!server.start()) GTEST_SKIP() << "no PulseAudio server could be started here";

    const Bytes tune = read_file(KEYRAIN_RUNTIME_DIR "/music/1.wav");
    const Bytes pop = read_file(KEYRAIN_POP_WAV);
    ASSERT_GT(tune.size(), 44u);
    ASSERT_GT(pop.size(), 44u);
    ASSERT_EQ(u32(tune, 24), 44100u);  // tune 1: 16-bit stereo
    double tune_peak = 0;
    const Bytes stretch = loudest_stretch(tune, 3.5, tune_peak);

    const std::string recording = dir + "/recording.raw";
    Recorder recorder(recording);
    ASSERT_TRUE(recorder.running()) << "parecord (Debian package pulseaudio-utils) records nothing";

    void* lib = dlopen(KEYRAIN_RUNTIME_DIR "/libmixer.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    const CommandEntry playbuffer = playbuffer_of(lib);
    ASSERT_NE(playbuffer, nullptr);
    ASSERT_EQ(waveOutGetNumDevs(), 1u) << "the server is up, but SDL does not reach it";
    ASSERT_EQ(play(playbuffer, &stretch), 1);
    const bool sounding = eventually([] {
        const auto s = waveout::mix_statistics();
        return s.callbacks > 2 && s.streams_in_last_buffer >= 1;
    });
    if (!sounding) GTEST_SKIP() << "the PulseAudio server here does not run a playback stream";

    // A pop every tenth of a second, over three seconds of the stretch: ten hits a second, each
    // on its own stream beside the tune's.
    auto at = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
        ui::play_sound_effect(pop);
        at += 100ms;
        std::this_thread::sleep_until(at);
    }
    EXPECT_TRUE(eventually([] { return waveout::mix_statistics().open_streams == 0; }, 10s));
    EXPECT_GE(waveout::mix_statistics().opened_streams, 31u);
    recorder.finish_after(0.5);  // what is still on its way through the server
    EXPECT_EQ(dlclose(lib), 0);
    server.kill_now();

    const Bytes raw = read_file(recording);
    ASSERT_GE(raw.size(), size_t(3 * kSinkRate) * kFrameBytes) << "the recording is short";
    size_t at_full_scale = 0;
    int loudest = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const int s = s16(raw, i);
        if (s >= INT16_MAX || s <= -INT16_MAX) ++at_full_scale;
        loudest = std::max(loudest, std::abs(s));
    }
    const double peak_db = 20 * std::log10(std::max(loudest, 1) / 32768.0);
    // The tune was recorded at its own level, and together with the pops it stays below full
    // scale, with a decibel to spare (what the device's own limit never has to touch).
    EXPECT_GT(loudest / 32768.0, 0.9 * tune_peak) << "the tune is missing from the recording";
    EXPECT_EQ(at_full_scale, 0u) << "recorded peak " << peak_db << " dBFS";
    EXPECT_LT(peak_db, -1.0);
    std::printf("recorded peak %.2f dBFS (tune alone %.2f dBFS), %zu samples at full scale\n", peak_db,
                20 * std::log10(tune_peak), at_full_scale);
}

}  // namespace
