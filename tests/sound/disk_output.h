// SDL's disk driver for a test program: the device's output goes to a file of the program's own,
// which the tests read back as float samples (interleaved stereo at the device's rate).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/disk_audio.h"

namespace sound_test {

inline std::string& disk_output_path() {
    static std::string path;
    return path;
}

// Installs the disk driver before the first SDL call: `name` names the file, `delay_ms` (when
// given) is the time the device waits between its buffers instead of their length.
class DiskDriver : public ::testing::Environment {
public:
    explicit DiskDriver(std::string name, int delay_ms = -1) : name_(std::move(name)), delay_ms_(delay_ms) {}
    void SetUp() override {
        disk_output_path() = ::testing::TempDir() + "keyrain_" + name_ + "_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", disk_output_path().c_str(), 1);
        if (delay_ms_ >= 0) setenv("SDL_DISKAUDIODELAY", std::to_string(delay_ms_).c_str(), 1);
    }
    void TearDown() override { std::remove(disk_output_path().c_str()); }

private:
    std::string name_;
    int delay_ms_;
};

// Samples written so far.
inline size_t disk_output_floats() { return test::disk_audio_samples(disk_output_path()); }

// The device's output from sample `from` on.
inline std::vector<float> disk_output_from(size_t from = 0) { return test::disk_audio(disk_output_path(), from); }

using test::sounded_frames;

}  // namespace sound_test
