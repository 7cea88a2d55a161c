#include "picture_stretch.h"

#include <algorithm>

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

}  // namespace

std::vector<uint32_t> stretch_picture(const std::vector<uint32_t>& source, Size from, Size to) {
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0 ||
        source.size() < size_t(from.width) * size_t(from.height))
        return {};
    const std::vector<Tap> columns = taps(from.width, to.width);
    const std::vector<Tap> rows = taps(from.height, to.height);
    std::vector<uint32_t> out(size_t(to.width) * size_t(to.height));
    for (int y = 0; y < to.height; ++y) {
        const Tap& row = rows[size_t(y)];
        const uint32_t* upper = source.data() + size_t(row.first) * size_t(from.width);
        const uint32_t* lower = source.data() + size_t(row.second) * size_t(from.width);
        uint32_t* target = out.data() + size_t(y) * size_t(to.width);
        for (int x = 0; x < to.width; ++x) {
            const Tap& column = columns[size_t(x)];
            uint32_t pixel = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const auto channel = [shift](uint32_t p) { return int64_t((p >> shift) & 0xFF); };
                const int64_t top = channel(upper[column.first]) * (kOne - column.weight) +
                                    channel(upper[column.second]) * column.weight;
                const int64_t bottom = channel(lower[column.first]) * (kOne - column.weight) +
                                       channel(lower[column.second]) * column.weight;
                const int64_t value = top * (kOne - row.weight) + bottom * row.weight;  // × kOne²
                const int64_t rounded = (value + (kOne * kOne) / 2) >> (2 * kFractionBits);
                pixel |= uint32_t(std::clamp<int64_t>(rounded, 0, 255)) << shift;
            }
            target[x] = pixel;
        }
    }
    return out;
}

}  // namespace ui
