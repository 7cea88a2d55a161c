// What SDL's disk audio driver wrote: the device's output as float samples (interleaved stereo at
// the device's rate), read from its file. Plain C++20 with no Qt and no POSIX header.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <vector>

namespace test {

// The number of samples the disk driver has written so far.
inline size_t disk_audio_samples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    return in ? size_t(in.tellg()) / sizeof(float) : 0;
}

// The samples of the disk driver's file from sample `from` on.
inline std::vector<float> disk_audio(const std::filesystem::path& file, size_t from = 0) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const std::streamoff end = in ? std::streamoff(in.tellg()) : 0, start = std::streamoff(from * sizeof(float));
    std::vector<float> f(end > start ? size_t(end - start) / sizeof(float) : 0);
    in.seekg(start);
    in.read(reinterpret_cast<char*>(f.data()), std::streamsize(f.size() * sizeof(float)));
    return f;
}

// Whether the disk driver's file holds anything but silence.
inline bool audio_heard(const std::filesystem::path& file) {
    for (float sample : disk_audio(file))
        if (std::fabs(sample) > 0.001f) return true;
    return false;
}

// First to last stereo frame where either channel is above `level`, in frames.
inline size_t sounded_frames(const std::vector<float>& out, float level = 0.05f) {
    size_t first = SIZE_MAX, last = 0;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        if (std::fabs(out[i]) > level || std::fabs(out[i + 1]) > level) {
            first = std::min(first, i / 2);
            last = i / 2;
        }
    }
    return first == SIZE_MAX ? 0 : last - first + 1;
}

}  // namespace test
