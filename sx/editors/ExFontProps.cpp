/*
 * Draws the whole block of ids once, inside a static initialiser, so later calls return the same
 * array.
 */
#include "sx/editors/ExFontProps.h"

#include "sx/editors/PrpTrees.h"

const std::array<int, ExFontPropertyIdCount>& InitializeExFontPropsUnit()
{
    static const std::array<int, ExFontPropertyIdCount> ids = [] {
        std::array<int, ExFontPropertyIdCount> taken {};
        for (int& id : taken) {
            id = NewPropertyId();
        }
        return taken;
    }();
    return ids;
}
