// The caption order by radix passes over each caption's key.

#include "host/map/CaptionOrder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// The key as an unsigned number of the same order.
std::uint64_t unsignedKey(const WrittenCaption& caption)
{
    return static_cast<std::uint64_t>(caption.key) ^ (std::uint64_t(1) << 63);
}

// Sorts [from, from + size) by key, stably, least significant byte first;
// through is as large. Where the sorted list ends up: from or through.
// Bytes that every key shares (the high bytes of owners' ids, the high
// bytes of small indexes) cost no pass.
WrittenCaption* radixSort(WrittenCaption* from, WrittenCaption* through, std::size_t size)
{
    static constexpr int Bytes = 8;
    std::array<std::array<std::size_t, 256>, Bytes> counts {};
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t key = unsignedKey(from[i]);
        for (int b = 0; b < Bytes; ++b) {
            ++counts[b][(key >> (8 * b)) & 0xff];
        }
    }
    for (int b = 0; b < Bytes; ++b) {
        std::array<std::size_t, 256>& count = counts[b];
        if (std::find(count.begin(), count.end(), size) != count.end()) {
            continue;
        }
        std::size_t start = 0;
        for (std::size_t& n : count) {
            start += std::exchange(n, start);
        }
        for (std::size_t i = 0; i < size; ++i) {
            through[count[(unsignedKey(from[i]) >> (8 * b)) & 0xff]++] = from[i];
        }
        std::swap(from, through);
    }
    return from;
}

} // namespace

void sortCaptions(std::vector<WrittenCaption>& captions)
{
    // A calculation leaves the captions read with the map in order, and then
    // those it made: the first run is kept, the rest sorted beside it and
    // merged in, so that the second array is only as large as the rest.
    const auto unordered = std::adjacent_find(captions.begin(), captions.end(),
        [](const WrittenCaption& a, const WrittenCaption& b) { return a.key > b.key; });
    if (unordered == captions.end()) {
        return;
    }
    const auto ordered = static_cast<std::size_t>(unordered - captions.begin()) + 1;
    const std::size_t rest = captions.size() - ordered;
    std::vector<WrittenCaption> other(rest);
    const WrittenCaption* sorted = radixSort(captions.data() + ordered, other.data(), rest);
    if (sorted != other.data()) {
        std::memcpy(other.data(), sorted, rest * sizeof(WrittenCaption));
    }
    // Merged from the end: of equal keys the first run's, of lower rows, stay first.
    std::size_t first = ordered;
    std::size_t second = rest;
    std::size_t out = captions.size();
    while (second > 0) {
        if (first > 0 && captions[first - 1].key > other[second - 1].key) {
            captions[--out] = captions[--first];
        } else {
            captions[--out] = other[--second];
        }
    }
}
