#include "host/map/TextAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// A text of size bytes handed out as a file is read, counting the fills.
struct TextSource
{
    std::string text;
    std::size_t taken = 0;
    int fills = 0;

    explicit TextSource(std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            text += char('a' + i % 23);
        }
    }
    TextAhead::Fill fill()
    {
        return [this](char* block, std::size_t room) {
            ++fills;
            const std::size_t count = std::min(room, text.size() - taken);
            std::memcpy(block, text.data() + taken, count);
            taken += count;
            return count;
        };
    }
};

// The blocks taken in turn, the reader writing in front of each and past it
// as the map's scanner does, give the text back whole and in order.
TEST(TextAheadTest, TheBlocksGiveTheWholeTextInOrder)
{
    constexpr std::size_t Block = 4096;
    for (const std::size_t size :
        {std::size_t(0), std::size_t(1), Block - 1, Block, Block + 1, 10 * Block, 37 * Block + 5}) {
        SCOPED_TRACE(size);
        TextSource source(size);
        std::string read;
        {
            TextAhead ahead(source.fill(), Block, Block / 2, 17);
            TextAhead::Block held;
            for (;;) {
                const TextAhead::Block block = ahead.take();
                ASSERT_NE(block.text, nullptr);
                ASSERT_LE(block.size, Block);
                // The room in front and past the text is the reader's.
                std::memset(block.text - Block / 2, '<', Block / 2);
                std::memset(block.text + block.size, 0, 17);
                read.append(block.text, block.size);
                if (held.text) {
                    ahead.give(held);
                }
                held = block;
                if (block.last) {
                    break;
                }
            }
            EXPECT_EQ(ahead.take().text, nullptr);
        }
        EXPECT_EQ(read, source.text);
    }
}

TEST(TextAheadTest, AFaultOfTheFillIsRaisedAfterTheBlocksBeforeIt)
{
    int fills = 0;
    TextAhead ahead(
        [&](char* block, std::size_t room) -> std::size_t {
            if (++fills == 3) {
                throw std::runtime_error("read");
            }
            std::memset(block, 'x', room);
            return room;
        },
        64, 32, 1);
    for (int k = 0; k < 2; ++k) {
        const TextAhead::Block block = ahead.take();
        EXPECT_EQ(block.size, 64u);
        EXPECT_FALSE(block.last);
        ahead.give(block);
    }
    EXPECT_THROW(ahead.take(), std::runtime_error);
}

// The reader may stop at any block, the filling thread in the middle of a fill.
TEST(TextAheadTest, GoingAtAnyBlockStopsTheFilling)
{
    for (int stopAt = 0; stopAt < 6; ++stopAt) {
        TextSource source(1 << 20);
        {
            TextAhead ahead(source.fill(), 1024, 512, 16);
            for (int k = 0; k < stopAt; ++k) {
                ahead.give(ahead.take());
            }
        }
        // No more than the blocks taken and the few filled ahead of them.
        EXPECT_LE(source.fills, stopAt + 3);
    }
}

} // namespace
