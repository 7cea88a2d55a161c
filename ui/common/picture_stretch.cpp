#include "picture_stretch.h"

#include <algorithm>
#include <array>

namespace ui {
namespace {

constexpr int kFractionBits = 16;
constexpr int64_t kOne = int64_t{1} << kFractionBits;

// For each destination column (or row): the two source columns and the weight of the second,
// from the destination pixel's centre mapped into the source.
struct Tap {
    int first, second;
    int64_t weight;  // of `second`, in units of 1 / kOne
};

std::vector<Tap> taps(int from, int to) {
    std::vector<Tap> out(size_t(std::max(0, to)));
    for (int i = 0; i < to; ++i) {
        // centre of destination pixel i, in source pixels, less half a pixel: (i + ½)·from/to − ½
        const int64_t position = ((2 * int64_t(i) + 1) * from * kOne) / (2 * int64_t(to)) - kOne / 2;
        const int64_t clamped = std::clamp<int64_t>(position, 0, int64_t(from - 1) * kOne);
        const int first = int(clamped >> kFractionBits);
        out[size_t(i)] = Tap{first, std::min(first + 1, from - 1), clamped & (kOne - 1)};
    }
    return out;
}

// Two channels of a pixel, each in a 32-bit lane of its own: the pixel's bytes 0 and 2 (`odd`
// false) or 1 and 3.
uint64_t lanes(uint32_t pixel, bool odd) {
    const uint32_t p = odd ? pixel >> 8 : pixel;
    return uint64_t(p & 0xFFu) | (uint64_t(p & 0xFF0000u) << 16);
}

constexpr uint64_t kLowBytes = 0x000000FF000000FFull, kLowHalves = 0x0000FFFF0000FFFFull;

// One source row interpolated across to the destination's columns: per column two words of two
// lanes (bytes 0 and 2, bytes 1 and 3), each lane the channel × kOne, at most 255 × kOne. The
// weights of a tap add up to kOne, so no lane carries into the next.
void across(const uint32_t* source_row, const std::vector<Tap>& columns, std::vector<uint64_t>& out) {
    for (size_t x = 0; x < columns.size(); ++x) {
        const Tap& column = columns[x];
        const uint32_t left = source_row[column.first], right = source_row[column.second];
        const auto weight = uint64_t(column.weight), rest = uint64_t(kOne - column.weight);
        out[2 * x] = lanes(left, false) * rest + lanes(right, false) * weight;
        out[2 * x + 1] = lanes(left, true) * rest + lanes(right, true) * weight;
    }
}

// Two lanes of the row above and of the row below interpolated down and rounded: per lane
// (top × rest + bottom × weight + kOne² / 2) / kOne², the 40-bit sum taken in two 32-bit halves.
// With top = th·kOne + tl (and bottom alike), the sum is kOne·high + low, high = th·rest +
// bh·weight < 2^24 and low = tl·rest + bl·weight < 2^32, and its rounded quotient is
// (high + low / kOne + kOne / 2) / kOne, each division cut toward zero.
uint64_t down(uint64_t top, uint64_t bottom, uint64_t rest, uint64_t weight) {
    const uint64_t high = ((top >> 16) & kLowBytes) * rest + ((bottom >> 16) & kLowBytes) * weight;
    const uint64_t low = (top & kLowHalves) * rest + (bottom & kLowHalves) * weight;
    return ((high + ((low >> 16) & kLowHalves) + 0x0000800000008000ull) >> 16) & kLowBytes;
}

}  // namespace

// Row by row: the two source rows a destination row lies between are interpolated across once
// (and kept while the next destination rows lie between the same two), then down between each
// other: the same integer sums as interpolating each pixel from its four neighbours at once.
bool stretch_picture_into(std::span<const uint32_t> source, Size from, std::span<uint32_t> out, Size to) {
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0 ||
        source.size() < size_t(from.width) * size_t(from.height) || out.size() < size_t(to.width) * size_t(to.height))
        return false;
    const std::vector<Tap> columns = taps(from.width, to.width);
    const std::vector<Tap> rows = taps(from.height, to.height);
    const size_t words = size_t(to.width) * 2;
    std::array<std::vector<uint64_t>, 2> across_rows{std::vector<uint64_t>(words), std::vector<uint64_t>(words)};
    std::array<int, 2> held{-1, -1};  // the source row that each of across_rows holds
    // The row interpolated across, computed into the slot that does not hold `keep`.
    const auto row_across = [&](int row, int keep) -> const std::vector<uint64_t>& {
        for (size_t i = 0; i < 2; ++i)
            if (held[i] == row) return across_rows[i];
        const size_t slot = held[0] == keep ? 1 : 0;
        held[slot] = row;
        across(source.data() + size_t(row) * size_t(from.width), columns, across_rows[slot]);
        return across_rows[slot];
    };
    for (int y = 0; y < to.height; ++y) {
        const Tap& row = rows[size_t(y)];
        const uint64_t* upper = row_across(row.first, row.second).data();
        const uint64_t* lower = row_across(row.second, row.first).data();
        const auto weight = uint64_t(row.weight), rest = uint64_t(kOne - row.weight);
        uint32_t* target = out.data() + size_t(y) * size_t(to.width);
        for (size_t x = 0; x < size_t(to.width); ++x) {
            const uint64_t even = down(upper[2 * x], lower[2 * x], rest, weight);
            const uint64_t odd = down(upper[2 * x + 1], lower[2 * x + 1], rest, weight);
            target[x] = uint32_t(even | (even >> 16) | (odd << 8) | (odd >> 8));
        }
    }
    return true;
}

std::vector<uint32_t> stretch_picture(std::span<const uint32_t> source, Size from, Size to) {
    if (to.width <= 0 || to.height <= 0) return {};
    std::vector<uint32_t> out(size_t(to.width) * size_t(to.height));
    if (!stretch_picture_into(source, from, out, to)) return {};
    return out;
}

}  // namespace ui
