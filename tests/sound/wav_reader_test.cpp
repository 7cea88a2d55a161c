// ReadWavImage: what it accepts, what it refuses, and the copy it makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "sound_test_util.h"
#include "wav_image.h"

using namespace sound_test;

namespace {

// Runs ReadWavImage over a table of byte images and compares its result, format fields and copied
// samples with each row, then checks separately that the copy outlives its source. The images come
// from a well-formed one whose samples begin at byte 44, with fields patched at fixed offsets. A
// refusal must leave the size and the pointer untouched, while an accepted image yields a block
// that the test releases with std::free.
Bytes canonical(size_t samples = 16) { return wav_image(2, 44100, 16, pattern(samples, 7)); }

Bytes changed(Bytes b, const std::function<void(Bytes&)>& change) {
    change(b);
    return b;
}

// A LIST chunk at offset 36, then the "data" chunk, with a right RIFF size.
Bytes with_list_chunk() {
    Bytes b = canonical(0);
    b.resize(36);
    Bytes list = {'L', 'I', 'S', 'T', 12, 0, 0, 0, 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 0, 0, 0, 0};
    b.insert(b.end(), list.begin(), list.end());
    Bytes data = {'d', 'a', 't', 'a', 8, 0, 0, 0};
    b.insert(b.end(), data.begin(), data.end());
    Bytes s = pattern(8, 3);
    b.insert(b.end(), s.begin(), s.end());
    // Set last, once the length is final: 36 + 20 + 8 + 8 = 72 bytes, so the field holds 64. The
    // expected copy still starts at 44, inside the LIST chunk, and is 72 - 44 = 28 bytes long.
    put32(b, 4, uint32_t(b.size() - 8));
    return b;
}

struct Case {
    std::string name;
    Bytes image;
    bool accepted;
    uint32_t sample_bytes;  // when accepted; the copy is then image[44 .. 44 + sample_bytes)
};

std::vector<Case> cases() {
    return {
        {"empty", {}, false, 0},
        {"43 bytes", changed(canonical(0), [](Bytes& b) { b.pop_back(); }), false, 0},
        {"44 bytes, data of 0", canonical(0), true, 0},
        {"RIFX", changed(canonical(), [](Bytes& b) { b[3] = 'X'; }), false, 0},
        {"riff", changed(canonical(), [](Bytes& b) { std::memcpy(&b[0], "riff", 4); }), false, 0},
        {"WAVEfmt without blank", changed(canonical(), [](Bytes& b) { b[15] = '_'; }), false, 0},
        {"fmt size 18", changed(canonical(), [](Bytes& b) { put32(b, 16, 18); }), false, 0},
        {"fmt size 40", changed(canonical(), [](Bytes& b) { put32(b, 16, 40); }), false, 0},
        {"float tag 3", changed(canonical(), [](Bytes& b) { put16(b, 20, 3); }), false, 0},
        {"extensible tag", changed(canonical(), [](Bytes& b) { put16(b, 20, 0xFFFE); }), false, 0},
        {"8-bit mono 11025", wav_image(1, 11025, 8, pattern(300, 1)), true, 300},
        {"16-bit stereo 44100", wav_image(2, 44100, 16, pattern(400, 2)), true, 400},
        {"impossible values accepted", wav_image(0, 0, 0, pattern(10, 4)), true, 10},
        {"wrong RIFF size ignored", changed(canonical(), [](Bytes& b) { put32(b, 4, 5); }), true, 16},
        // The second rule: RIFF size + 16 is more than the image holds; it ends at the image's end.
        {"LIST chunk at 36", with_list_chunk(), true, uint32_t(with_list_chunk().size() - 44)},
        {"data size past the end", changed(canonical(20), [](Bytes& b) { put32(b, 40, 1000); }), true, 20},
        // A 60-byte file that claims 4 GiB is read as the 16 bytes it holds.
        {"claims 4 GiB", changed(canonical(16), [](Bytes& b) { put32(b, 40, 0xFFFFFFFFu); }), true, 16},
        {"no data chunk, RIFF size 4 GiB",
         changed(canonical(16), [](Bytes& b) {
             // Without the data tag the RIFF size decides: adding 16 to 0xFFFFFFFF in 32 bits
             // would wrap to 15, one short of the 16 bytes expected.
             std::memcpy(&b[36], "junk", 4);
             put32(b, 4, 0xFFFFFFFFu);
         }),
         true, 16},
    };
}

class WavReader : public ::testing::TestWithParam<Case> {};

TEST_P(WavReader, ReadsTheImage) {
    const Case& c = GetParam();
    mixer::PcmFormat format{};
    uint32_t sample_bytes = 12345;
    // The address of a live local, which no allocation can return, so a replaced pointer would
    // show. It must not reach std::free; the refusal branch returns before that.
    unsigned char* samples = reinterpret_cast<unsigned char*>(&sample_bytes);  // must stay as is on refusal
    const bool ok = mixer::ReadWavImage(c.image.data(), uint32_t(c.image.size()), format, sample_bytes, samples);
    ASSERT_EQ(ok, c.accepted);
    if (!ok) {
        EXPECT_EQ(sample_bytes, 12345u);
        EXPECT_EQ(samples, reinterpret_cast<unsigned char*>(&sample_bytes));
        return;
    }
    EXPECT_EQ(sample_bytes, c.sample_bytes);
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, c.image[22] | c.image[23] << 8);
    // Little-endian, and the shifts bind tighter than the ors: 0x44 and 0xAC give 0x44 | 0xAC00 =
    // 44100.
    EXPECT_EQ(format.nSamplesPerSec, uint32_t(c.image[24] | c.image[25] << 8 | c.image[26] << 16 | c.image[27] << 24));
    EXPECT_EQ(format.nAvgBytesPerSec, uint32_t(c.image[28] | c.image[29] << 8 | c.image[30] << 16 | c.image[31] << 24));
    EXPECT_EQ(format.nBlockAlign, c.image[32] | c.image[33] << 8);
    EXPECT_EQ(format.wBitsPerSample, c.image[34] | c.image[35] << 8);
    EXPECT_EQ(format.cbSize, 0);
    // With no sample bytes the pointer is not checked, but it still goes to std::free, so it must
    // be null or an allocated block.
    if (sample_bytes) {
        ASSERT_NE(samples, nullptr);
        EXPECT_EQ(Bytes(samples, samples + sample_bytes), Bytes(c.image.begin() + 44, c.image.begin() + 44 + sample_bytes));
    }
    std::free(samples);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavReader, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string n = info.param.name;
    // Test names may hold only letters, digits and underscores and must be unique: "8-bit mono
    // 11025" becomes 8_bit_mono_11025, so two rows differing only in punctuation would clash.
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(WavReaderCopy, OutlivesTheCallersImage) {
    Bytes image = wav_image(1, 8000, 8, pattern(1000, 9));
    const Bytes original(image.begin() + 44, image.end());
    mixer::PcmFormat format{};
    uint32_t sample_bytes = 0;
    unsigned char* samples = nullptr;
    ASSERT_TRUE(mixer::ReadWavImage(image.data(), uint32_t(image.size()), format, sample_bytes, samples));
    // Overwritten before it is released, because shrink_to_fit is only a request: samples still
    // pointing into the image would read 0xEE even if the storage stayed.
    std::fill(image.begin(), image.end(), 0xEE);
    image.clear();
    image.shrink_to_fit();
    EXPECT_EQ(Bytes(samples, samples + sample_bytes), original);
    std::free(samples);
}

}  // namespace
