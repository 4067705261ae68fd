#pragma once

// The order of the caption list of a calculation: by the owner's id, then by
// the caption's index, captions of the same owner and index in the order of
// their rows. A million-node network lists about two million captions, so
// they are ordered by a key beside each row without reaching into the map,
// and by counting rather than by comparing. And a caption's text as its line
// of the list shows it.

#include "host/map/FeatureStore.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Packed to 12 bytes: the list of a million-node network's captions is held
// while the map is still being saved.
struct [[gnu::packed, gnu::aligned(4)]] WrittenCaption
{
    // captionOrderKey of the caption.
    std::int64_t key;
    FeatureStore::Row row;
};

// A key that orders as (ownerId, index) do, both signed.
constexpr std::int64_t captionOrderKey(std::int32_t ownerId, std::int32_t index)
{
    return std::int64_t(ownerId) * (std::int64_t(1) << 32) + std::int64_t(std::uint32_t(index) ^ 0x80000000u);
}

// Sorts captions given in increasing rows by their keys; those of one key
// keep their order. A list already in order is only checked.
void sortCaptions(std::vector<WrittenCaption>& captions);

static_assert(sizeof(WrittenCaption) == 12);

// A caption's text on one line: its final line breaks dropped and each other
// ("\r\n", "\r" or "\n") made "; ". Written at out, which has room for twice
// the text's bytes; returns the end.
char* captionLineText(char* out, std::string_view text);
