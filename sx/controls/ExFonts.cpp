/*
 * Keeps one lazily made TExFontsUnit behind a function-local static pointer. The first
 * InitializeExFontsUnit registers the linked-in resource, then reads the bitmap from it; later
 * calls return the same object. FinalizeExFontsUnit destroys that object, so a reference obtained
 * earlier must not be used afterwards.
 */
#include "sx/controls/ExFonts.h"

#include "sx/controls/GrpUtils.h"

#include <memory>

// Static libraries keep their resources only when someone asks for them.
static void initExFontsResources()
{
    static const bool registered = [] {
        // Qt requires this macro outside any namespace, which is why the function stands before
        // the anonymous one.
        Q_INIT_RESOURCE(ExFonts);
        return true;
    }();
    (void)registered;
}

namespace {

constexpr qsizetype ListCapacity = 8;
constexpr qsizetype LeastEntries = 10;

std::unique_ptr<TExFontsUnit>& unit()
{
    static std::unique_ptr<TExFontsUnit> s_unit;
    return s_unit;
}

} // namespace

const TExFontsUnit& InitializeExFontsUnit()
{
    std::unique_ptr<TExFontsUnit>& made = unit();
    if (!made) {
        initExFontsResources();
        made = std::make_unique<TExFontsUnit>();
        made->ClipboardFormats = {QStringLiteral("VelkaExFont Symbol"), QStringLiteral("VelkaExFont Line"),
            QStringLiteral("VelkaExFont Polygon"), QStringLiteral("VelkaExFont Figures Block")};
        made->SelectedBrushBitmap = ReadPngResource(QStringLiteral(":/exfonts/SELECTEDBRUSHBITMAP.png"));
        for (QList<QObject*>& list : made->Lists) {
            list.reserve(ListCapacity);
        }
        made->Entries.resize(LeastEntries);
    }
    return *made;
}

void FinalizeExFontsUnit()
{
    unit().reset();
}

bool ExFontsUnitInitialized()
{
    return unit() != nullptr;
}
