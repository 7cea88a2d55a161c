// The five background tunes that the build renders into the program's music folder: WAV images
// of the one form the mixer accepts, of a practice's length, in differing PCM formats, unclipped,
// and with room left for the balloon's pop over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::vector<uint8_t> bytes(size_t(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

unsigned u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | unsigned(b[at + 1]) << 8; }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | uint32_t(u16(b, at + 2)) << 16; }
std::string text(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::string(b.begin() + long(at), b.begin() + long(at + n));
}

struct Tune {
    unsigned channels, rate, bits;
    double seconds;
    double peak;     // of full scale
    double offset;   // mean sample, of full scale
    bool clipped;
};

Tune examine(const std::vector<uint8_t>& w) {
    Tune t{};
    t.channels = u16(w, 22);
    t.rate = u32(w, 24);
    t.bits = u16(w, 34);
    const uint32_t data = u32(w, 40);
    t.seconds = double(data) / u32(w, 28);
    // Walk the samples through a plain pointer: this runs over some 30 MB in all.
    const uint8_t* p = w.data() + 44;
    const size_t count = (w.size() - 44) / (t.bits / 8);
    double sum = 0;
    int lo = 0, hi = 0;
    for (size_t i = 0; i < count; ++i) {
        const int s = t.bits == 8 ? (int(p[i]) - 128) * 256 : int(int16_t(uint16_t(p[2 * i] | p[2 * i + 1] << 8)));
        sum += s;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // The extremes of each format: 0 and 255 unsigned (silence at 128), -32768 and 32767 signed.
    t.clipped = t.bits == 8 ? (lo == -128 * 256 || hi == 127 * 256) : (lo == INT16_MIN || hi == INT16_MAX);
    const double peak = std::max(-lo, hi) / 32768.0;
    const size_t n = count;
    t.peak = peak;
    t.offset = n ? sum / double(n) / 32768.0 : 0;
    return t;
}

class TuneFile : public ::testing::TestWithParam<int> {
protected:
    std::string path() const { return std::string(KEYRAIN_MUSIC_DIR) + "/" + std::to_string(GetParam()) + ".wav"; }
};

// The header the mixer's reader checks, with data directly behind it at offset 36.
TEST_P(TuneFile, PlainPcmWaveWithTheDataChunkAt36) {
    const std::vector<uint8_t> w = read_file(path());
    ASSERT_GE(w.size(), 44u) << path();
    EXPECT_EQ(text(w, 0, 4), "RIFF");
    EXPECT_EQ(u32(w, 4), w.size() - 8);
    EXPECT_EQ(text(w, 8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(w, 16), 16u);
    EXPECT_EQ(u16(w, 20), 1u);
    const unsigned channels = u16(w, 22), rate = u32(w, 24), bits = u16(w, 34);
    EXPECT_TRUE(channels == 1 || channels == 2);
    EXPECT_TRUE(bits == 8 || bits == 16);
    EXPECT_EQ(u16(w, 32), channels * bits / 8);
    EXPECT_EQ(u32(w, 28), rate * channels * bits / 8);
    EXPECT_EQ(text(w, 36, 4), "data");
    EXPECT_EQ(u32(w, 40), w.size() - 44);
    EXPECT_EQ(u32(w, 40) % u16(w, 32), 0u);
}

TEST_P(TuneFile, LastsAPracticeAndIsHeardButNeverClipped) {
    const std::vector<uint8_t> w = read_file(path());
    ASSERT_GE(w.size(), 44u) << path();
    const Tune t = examine(w);
    EXPECT_GE(t.seconds, 45.0);
    EXPECT_LE(t.seconds, 75.0);
    EXPECT_FALSE(t.clipped);
    EXPECT_GT(t.peak, 0.35);
    EXPECT_LT(t.peak, 0.99);
    EXPECT_NEAR(t.offset, 0.0, 0.01);  // centred: 8-bit samples are read as unsigned
}

// The device sums the tune and the pops of hit balloons: the peaks of a tune and of the pop
// together stay a decibel below full scale, which leaves room for the overshoot of converting
// either to the device's rate.
TEST_P(TuneFile, LeavesHeadroomForThePopOverIt) {
    const std::vector<uint8_t> w = read_file(path()), pop = read_file(KEYRAIN_POP_WAV);
    ASSERT_GE(w.size(), 44u) << path();
    ASSERT_GE(pop.size(), 44u) << KEYRAIN_POP_WAV;
    const double together = examine(w).peak + examine(pop).peak;
    EXPECT_LE(together, 0.89) << "tune " << examine(w).peak << " + pop " << examine(pop).peak;
}

INSTANTIATE_TEST_SUITE_P(Music, TuneFile, ::testing::Range(1, 6));

// Together the tunes exercise the output's conversions: both sample sizes, both channel counts,
// and no two tunes in the same format.
TEST(TuneFormats, DifferFromTuneToTune) {
    std::set<std::tuple<unsigned, unsigned, unsigned>> formats;
    std::set<unsigned> bits, channels, rates;
    for (int n = 1; n <= 5; ++n) {
        const std::vector<uint8_t> w = read_file(std::string(KEYRAIN_MUSIC_DIR) + "/" + std::to_string(n) + ".wav");
        ASSERT_GE(w.size(), 44u) << n;
        formats.insert({u16(w, 22), u32(w, 24), u16(w, 34)});
        channels.insert(u16(w, 22));
        rates.insert(u32(w, 24));
        bits.insert(u16(w, 34));
    }
    EXPECT_EQ(formats.size(), 5u);
    EXPECT_EQ(bits, (std::set<unsigned>{8, 16}));
    EXPECT_EQ(channels, (std::set<unsigned>{1, 2}));
    EXPECT_GE(rates.size(), 3u);
}

}  // namespace
