// The sounded span of a sound against the image's length, per format: a 1000 Hz tone of 0.3 s
// and a 1 s one, played through the mixer library on SDL's disk driver; the span is measured in
// the device's output from the first to the last frame above a tenth of the tone's amplitude.
// Figures, not pass or fail. Usage: mixer_span [path of libmixer.so]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mixer.h"
#include "waveout.h"
#include "../tests/sound/mixer_library.h"
#include "../tests/support/disk_audio.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Path of the raw file that SDL's disk driver writes, with the process id in its name so that runs
// side by side don't mix. It has to be filled before the first call of output_floats.
std::string g_output;

using sound_test::put16;
using sound_test::wav_image;

// A WAV image of a 1000 Hz tone at half of full scale.
Bytes tone_image(uint16_t channels, uint32_t rate, uint16_t bits, size_t frames) {
    // One second of 16-bit stereo at 44100 Hz takes 44100 * 2 * 16 / 8 = 176400 bytes.
    Bytes samples(frames * channels * bits / 8);
    for (size_t i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(2 * M_PI * 1000.0 * double(i) / rate);
        for (size_t ch = 0; ch < channels; ++ch) {
            // Channels are interleaved: frame 10, second channel, 16-bit gives (10 * 2 + 1) * 2 =
            // byte 42.
            const size_t at = (i * channels + ch) * bits / 8;
            // 8-bit WAV samples are unsigned around 128, so the peaks of 0.5 land on 192 and 65;
            // 16-bit ones are signed around 0 and peak at 16384 and -16384.
            if (bits == 8)
                samples[at] = uint8_t(std::lround(128 + 127 * x));
            else
                put16(samples, at, uint16_t(int16_t(std::lround(32767 * x))));
        }
    }
    return wav_image(channels, rate, bits, samples);
}

// The output's length so far, in single floats rather than frames; main uses it as a position mark
// before and after a sound.
size_t output_floats() { return test::disk_audio_samples(g_output); }

}  // namespace

int main(int argc, char** argv) {
    g_output = "/tmp/keyrain_bench_span_" + std::to_string(getpid()) + ".raw";
    // Both variables must stand before the library brings SDL's audio up, and the 1 replaces a
    // driver already chosen in the caller's environment.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", g_output.c_str(), 1);
    const std::string library = argc > 1 ? argv[1] : std::string(KEYRAIN_RUNTIME_DIR) + "/libmixer.so";
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib || waveOutGetNumDevs() == 0) {
        std::fprintf(stderr, "cannot load %s or open SDL's disk driver\n", library.c_str());
        return 1;
    }
    const CommandEntry playbuffer = sound_test::playbuffer_of(lib);
    const uint32_t device_rate = waveout::mix_statistics().device_rate;

    std::printf("# sounded span of a 1000 Hz tone against the image's length\n\n"
                "Through the mixer library on SDL's disk driver (%u Hz): first to last device frame above a\n"
                "tenth of the tone's amplitude, against the image's length (less the 0.06 ms the tone takes\n"
                "to rise to a tenth at its start and to fall from it at its end).\n\n",
                device_rate);
    std::printf("| format | 0.3 s image | sounded | 1 s image | sounded | largest difference |\n|---|---|---|---|---|---|\n");
    double worst = 0;
    for (uint16_t bits : {uint16_t(8), uint16_t(16)})
        for (uint16_t channels : {uint16_t(1), uint16_t(2)})
            for (uint32_t rate : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
                double sounded[2], image[2];
                int k = 0;
                for (double seconds : {0.3, 1.0}) {
                    // The fraction is cut off: 0.3 s at 11025 Hz is 3307 frames, not 3307.5. The
                    // image's length below is therefore taken from the frames, not from the
                    // seconds.
                    const size_t frames = size_t(seconds * rate);
                    const Bytes tone = tone_image(channels, rate, bits, frames);
                    // Both marks are taken before the play call, so that no part of the tone can
                    // fall ahead of them.
                    const size_t from = output_floats();
                    const uint64_t opened = waveout::mix_statistics().opened_streams;
                    sound_test::play(playbuffer, &tone);
                    test::eventually(
                        [&] {
                            // No open stream alone would also hold before the sound has started;
                            // the risen count of opened streams shows that this sound had its
                            // stream and that it has closed again.
                            const auto s = waveout::mix_statistics();
                            return s.opened_streams > opened && s.open_streams == 0;
                        },
                        std::chrono::seconds(30));
                    // A further tenth of a second, in stereo floats (9600 at 48000 Hz), so that
                    // the tone's end has reached the file before it is read.
                    const size_t until = output_floats() + 2 * device_rate / 10;
                    test::eventually([&] { return output_floats() >= until; }, std::chrono::seconds(30));
                    std::vector<float> out = test::disk_audio(g_output, from);
                    // The file may have grown past the mark, or stayed short of it after a
                    // timeout: this cuts the surplus or fills up with zeros, which count as
                    // silence.
                    out.resize(until - from);
                    sounded[k] = 1000.0 * double(test::sounded_frames(out)) / device_rate;
                    image[k] = 1000.0 * double(frames) / rate - 0.064;
                    ++k;
                }
                // The worse of the two lengths stands for the format, and the worst format alone
                // decides the target.
                const double diff = std::max(std::fabs(sounded[0] - image[0]), std::fabs(sounded[1] - image[1]));
                worst = std::max(worst, diff);
                std::printf("| %u-bit %s %u | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %.3f ms |\n", bits,
                            channels == 1 ? "mono" : "stereo", rate, image[0], sounded[0], image[1], sounded[1], diff);
            }
    std::printf("\nTarget every sound sounded for its image's length within 1 ms: %s (largest difference %.3f ms)\n",
                worst <= 1.0 ? "met" : "**not met**", worst);
    dlclose(lib);
    std::remove(g_output.c_str());
    return 0;
}
