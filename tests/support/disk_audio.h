// What SDL's disk audio driver wrote: the device's output as float samples (interleaved stereo at
// the device's rate), read from its file. Plain C++20 with no Qt and no POSIX header.
#pragma once

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <vector>

namespace test {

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

}  // namespace test
