// The host operations outside the windows: texts, numbers, random numbers, files.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "gbk_qstring.h"
#include "host.h"
#include "picture_stretch.h"

namespace {

// Calls the host functions directly and compares each result with fixed values, so no test here
// needs a window or a running practice. Texts travel as GBK bytes in std::string and become
// QString only through from_gbk and to_gbk, which is why many expectations are hex escapes. The
// two limits are what parsing and whole-part cutting must give for numbers outside int32_t.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(GbkTexts, PauseCaptionIsItsEightGbkBytes) {
    // & and L take one byte each, the two characters and the full-width space between them two
    // each: 2 + 3 × 2 = 8.
    const std::string expected{"\x26\x4C\xD4\xDD\xA1\xA1\xCD\xA3", 8};
    EXPECT_EQ(texts::pause_caption, expected);
    EXPECT_EQ(ui::from_gbk(texts::pause_caption).toStdString(), "&L暂　停");
}

TEST(GbkTexts, ConversionRoundTripsEveryTextOfTheGame) {
    for (const std::string* text : {&texts::pause_caption, &texts::continue_caption, &texts::result_90_up,
                                    &texts::music_folder, &texts::lowercase_letters}) {
        EXPECT_EQ(ui::to_gbk(ui::from_gbk(*text)), *text);
    }
    // The literal is in two pieces because a hex escape takes in every hex digit after it: \x80B
    // would be read as one escape.
    EXPECT_EQ(ui::to_gbk(QStringLiteral("A€B")), "A\x80" "B");           // GBK's euro sign
    EXPECT_EQ(ui::to_gbk(QStringLiteral("a😀b")), "a?b");                 // no GBK form
    EXPECT_EQ(ui::from_gbk(std::string("x\xFFy")).toStdString(), "x\xEF\xBF\xBDy");  // broken byte
}

// The background's stretch that both backends share: between the centres of the source pixels,
// each channel alone, the edges held, a picture of the same size unchanged.
TEST(PictureStretch, InterpolatesBetweenPixelCentresAndHoldsTheEdges) {
    // Two pixels, 0 and 200 in every channel, to four: 0, 50, 150, 200.
    const std::vector<uint32_t> two{0x00000000u, 0xC8C8C8C8u};
    EXPECT_EQ(ui::stretch_picture(two, {2, 1}, {4, 1}),
              (std::vector<uint32_t>{0x00000000u, 0x32323232u, 0x96969696u, 0xC8C8C8C8u}));
    // Full and empty channels side by side go each their own way: 255 to 0 is 255, 191, 64, 0.
    const std::vector<uint32_t> stripes{0xFF00FF00u, 0x00FF00FFu};
    EXPECT_EQ(ui::stretch_picture(stripes, {2, 1}, {4, 1}),
              (std::vector<uint32_t>{0xFF00FF00u, 0xBF40BF40u, 0x40BF40BFu, 0x00FF00FFu}));
    // Down the rows the same, each channel on its own.
    const std::vector<uint32_t> column{0xFF000010u, 0xFF0000D0u};
    EXPECT_EQ(ui::stretch_picture(column, {1, 2}, {1, 4}),
              (std::vector<uint32_t>{0xFF000010u, 0xFF000040u, 0xFF0000A0u, 0xFF0000D0u}));
    // A picture of one colour stays that colour; one of its own size stays itself.
    const std::vector<uint32_t> sky(600 * 393, 0xFF4A8BDAu);
    const std::vector<uint32_t> stretched = ui::stretch_picture(sky, {600, 393}, {760, 448});
    ASSERT_EQ(stretched.size(), size_t(760 * 448));
    EXPECT_TRUE(std::all_of(stretched.begin(), stretched.end(), [](uint32_t p) { return p == 0xFF4A8BDAu; }));
    const std::vector<uint32_t> odd{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ui::stretch_picture(odd, {3, 2}, {3, 2}), odd);
    EXPECT_TRUE(ui::stretch_picture(odd, {3, 3}, {6, 6}).empty());  // too few pixels for the size
}

TEST(NumberFromText, ReadsBlanksSignAndDigitsAndClamps) {
    // Reading stops at the first character that doesn't fit: "3.9" gives 3, and "- 4" gives 0
    // because a blank follows the sign. Numbers too long for int32_t stop at the limit instead of
    // wrapping round.
    const std::vector<std::pair<std::string, int32_t>> cases{
        {"", 0},          {"abc", 0},        {"-5", -5},          {" 7x", 7},
        {"99999999999", kMax}, {"-99999999999", kMin}, {"2147483647", kMax}, {"-2147483648", kMin},
        {"+12", 12},      {"  -0", 0},       {"3.9", 3},          {"- 4", 0},
        {"\xC8\xFD", 0},  {"0009", 9},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(host::number_from_text(text), value) << '"' << text << '"';
}

TEST(Arithmetic, CutsTowardZeroAndSaturates) {
    // 59 / 60 is cut to 0, and -61 / 60 = -1.02 to -1, where rounding down would give -2. The
    // remainder keeps the dividend's sign: -61 - (-1 × 60) = -1.
    EXPECT_EQ(host::quotient(59, 60.0), 0);
    EXPECT_EQ(host::quotient(-61, 60.0), -1);
    EXPECT_EQ(host::remainder(-61, 60.0), -1.0);
    EXPECT_EQ(host::remainder(119, 60.0), 59.0);
    EXPECT_EQ(host::whole_part(98.999), 98);
    EXPECT_EQ(host::whole_part(-2.5), -2);
    EXPECT_EQ(host::whole_part(1e300), kMax);
    EXPECT_EQ(host::whole_part(-1e300), kMin);
    EXPECT_EQ(host::whole_part(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(host::quotient(1, 0.0), 0);
}

TEST(Random, CoversTheInclusiveRangeAndReseedsDifferently) {
    host::seed_random();
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        int32_t v = host::random_integer(10, 20);
        ASSERT_GE(v, 10);
        ASSERT_LE(v, 20);
        seen.insert(v);
    }
    // 10 to 20 are eleven values, so both ends must have been drawn.
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_EQ(host::random_integer(5, 5), 5);

    auto sequence = [] {
        host::seed_random();
        std::vector<int32_t> v;
        for (int i = 0; i < 8; ++i) v.push_back(host::random_integer(0, 1'000'000));
        return v;
    };
    EXPECT_NE(sequence(), sequence());  // two seedings right after another
}

TEST(Texts, CharacterTextAndLowerCase) {
    EXPECT_EQ(host::character_text('K'), "K");
    EXPECT_EQ(host::character_text(0x01000000), "");  // a key without a character
    EXPECT_EQ(host::lower_case("AbZ9 "), "abz9 ");
    // 丂 is 81 41 in GBK: its trail byte looks like 'A' and must stay as it is.
    EXPECT_EQ(host::lower_case("\x81\x41Q"), "\x81\x41q");
    EXPECT_EQ(host::decimal_text(-42), "-42");
    EXPECT_EQ(host::decimal_text(0), "0");
}

TEST(Files, ProgramFolderAndReadFile) {
    const std::string folder = host::program_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(std::filesystem::path(folder), std::filesystem::canonical("/proc/self/exe").parent_path());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    std::filesystem::create_directories(base + "/music/3.wav");  // a folder, not a file
    { std::ofstream(base + "/music/1.wav", std::ios::binary) << std::string("RI\0FF", 5); }

    // Backslashes must work as folder separators here, and the zero byte in the middle must not
    // cut the contents short.
    EXPECT_EQ(host::read_file(base + "\\music\\1.wav"), (host::Bytes{'R', 'I', 0, 'F', 'F'}));
    // A missing file, a folder and an empty path all give empty bytes without an exception, so a
    // caller can't tell them apart.
    EXPECT_TRUE(host::read_file(base + "\\music\\2.wav").empty());
    EXPECT_TRUE(host::read_file(base + "\\music\\3.wav").empty());
    EXPECT_TRUE(host::read_file("").empty());
}

}  // namespace
