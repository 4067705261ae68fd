#include "plugin/PNMsgBox.h"

#include <gtest/gtest.h>

namespace {

// A box of 300 by 100 centred on a screen of 1280 by 1024, and a selection
// it must leave in sight.
TEST(PNMsgBox, ABoxMovesTheLeastWayClearOfTheSelection)
{
    const QRect screen(0, 0, 1280, 1024);
    const QRect box(490, 462, 300, 100);
    struct Case
    {
        const char* name;
        QRect area;
        QRect placed;
    };
    const Case cases[] = {
        {"apart from it stays", QRect(100, 100, 20, 20), box},
        // 16 pixels of room round the selection.
        {"a node at the middle sends it below", QRect(632, 500, 16, 16), QRect(490, 532, 300, 100)},
        {"a node near its foot sends it above", QRect(632, 540, 16, 16), QRect(490, 424, 300, 100)},
        {"a tall pipe through it sends it aside", QRect(560, 0, 10, 1024), QRect(586, 462, 300, 100)},
        {"what fills the screen leaves it where it is", QRect(0, 0, 1280, 1024), box},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = BoxClearOf(box, c.area, screen);
        EXPECT_EQ(placed, c.placed);
        if (placed != box) {
            EXPECT_FALSE(placed.intersects(c.area));
            EXPECT_TRUE(screen.contains(placed));
        }
    }
}

} // namespace
