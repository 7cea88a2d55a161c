// Texts, numbers and random numbers of the host (files: files.cpp).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "host.h"

namespace host {
namespace {

// Converting an out-of-range double to int32_t is undefined, so NaN and values beyond the limits,
// infinities included, are settled before the cast. The fraction is cut toward zero: -2.7 gives
// -2.
int32_t saturate(double value) {
    if (std::isnan(value)) return 0;
    value = std::trunc(value);
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// One engine for all draws, seeded at first use and reseeded by seed_random. It has no lock, so
// calls must not overlap.
std::mt19937_64& generator() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

}  // namespace

Text decimal_text(int32_t value) { return std::to_string(value); }

// Reads blanks, one optional sign, then digits up to the first other character: "12ab" gives 12,
// and text without digits gives 0.
int32_t number_from_text(const Text& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    const int64_t limit = int64_t{1} << 31;  // enough to know the result is clamped
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Capping at 2^31 on each digit keeps the product within int64_t however long the text is,
        // yet still lets "-2147483648" through exactly.
        value = std::min(value * 10 + (text[i] - '0'), limit);
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t quotient(double a, double b) { return b == 0.0 ? 0 : saturate(a / b); }

// The result takes the sign of `a`: -7 and 2 give -1.
double remainder(double a, double b) { return b == 0.0 ? 0.0 : std::fmod(a, b); }

int32_t whole_part(double value) { return saturate(value); }

void seed_random() {
    static uint64_t seedings = 0;
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    // seed_seq keeps 32 bits of each value, hence the ticks in two halves; the counter tells apart
    // seedings within one tick.
    std::seed_seq seed{static_cast<uint64_t>(ticks), static_cast<uint64_t>(ticks) >> 32, ++seedings};
    generator().seed(seed);
}

int32_t random_integer(int32_t lo, int32_t hi) {
    // Both ends can be drawn; the distribution requires lo <= hi.
    if (hi < lo) return lo;
    return std::uniform_int_distribution<int32_t>{lo, hi}(generator());
}

Text character_text(int32_t code) {
    if (code <= 0 || code > 255) return {};
    return Text(1, static_cast<char>(code));
}

Text lower_case(const Text& text) {
    Text out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        // A lead byte at the very end just ends the loop.
        if (c >= 0x81 && c <= 0xFE) {
            ++i;  // a GBK double-byte character: its trail byte may look like a capital
        } else if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace host
