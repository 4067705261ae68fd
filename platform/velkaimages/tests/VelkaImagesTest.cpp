/*
 * Tests the icon library through its C entry points, as a client sees it. One Binding, made by the
 * first binding() call, loads the library and looks up the functions for the whole process, so
 * reference counts and registered names carry over from test to test. The tests therefore balance
 * each get with a release and count registrations from the number already there. Pictures pass
 * through imageOf, whose copies outlive the handle they came from.
 */
#include "platform/velkaimages/VelkaImages.h"
#include "tests/main/PictureCompare.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// The library as a client binds it: loaded by file name, entry points by name.
struct Binding
{
    // A failed load leaves the function pointers null; EveryEntryPointIsExported is the test that
    // checks for this.
    Binding()
    {
        // RTLD_NOW resolves undefined functions here, so a missing dependency fails the load and
        // not a later call. RTLD_LOCAL keeps the symbols out of the global scope, leaving dlsym on
        // this handle as the way to them.
        module = dlopen(VELKA_IMAGES_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            return;
        }
        get = reinterpret_cast<TGetVelkaImageListHandle>(dlsym(module, "GetVelkaImageListHandle"));
        release = reinterpret_cast<TReleaseVelkaImageListHandle>(dlsym(module, "ReleaseVelkaImageListHandle"));
        registerCustom = reinterpret_cast<TRegisterCustomImageIndex>(dlsym(module, "RegisterCustomImageIndex"));
        customCount = reinterpret_cast<TGetVelkaCustomImageCount>(dlsym(module, "GetVelkaCustomImageCount"));
        customId = reinterpret_cast<TGetVelkaCustomImageId>(dlsym(module, "GetVelkaCustomImageId"));
        customIndex = reinterpret_cast<TGetVelkaCustomImageIndex>(dlsym(module, "GetVelkaCustomImageIndex"));
        findCustom = reinterpret_cast<TFindVelkaCustomImage>(dlsym(module, "FindVelkaCustomImage"));
        // VelkaImages.h has no alias for this entry point, so its signature is spelled out.
        references = reinterpret_cast<std::int32_t (*)()>(dlsym(module, "GetVelkaImageListReferenceCount"));
    }

    void* module = nullptr;
    TGetVelkaImageListHandle get = nullptr;
    TReleaseVelkaImageListHandle release = nullptr;
    TRegisterCustomImageIndex registerCustom = nullptr;
    TGetVelkaCustomImageCount customCount = nullptr;
    TGetVelkaCustomImageId customId = nullptr;
    TGetVelkaCustomImageIndex customIndex = nullptr;
    TFindVelkaCustomImage findCustom = nullptr;
    std::int32_t (*references)() = nullptr;
};

Binding& binding()
{
    static Binding b;
    return b;
}

// The index must lie in 0..count-1, as nothing checks it here. An index without a picture gives a
// null QImage.
QImage imageOf(VelkaImageListHandle list, int index)
{
    const std::uint32_t* pixels = list->images[index];
    if (pixels == nullptr) {
        return QImage();
    }
    // A QImage built over foreign pixels only refers to them; copy() takes its own, so the result
    // stays usable after release.
    return QImage(reinterpret_cast<const uchar*>(pixels), list->width, list->height, QImage::Format_ARGB32).copy();
}

// Counts alpha above 128: a pixel of 129 counts, one of 128 does not.
int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

// The order fixes the columns of the sheet in IconsMatchTheReferenceSheet, so moving or adding an
// entry calls for a new reference picture.
const int usedIndices[] = {VelkaImageIndex::Calculate, VelkaImageIndex::ExportSpreadsheet, VelkaImageIndex::PickPoint,
    VelkaImageIndex::ZoomIn, VelkaImageIndex::ZoomOut, VelkaImageIndex::Pan, VelkaImageIndex::MeasureDistance,
    VelkaImageIndex::MeasureArea, VelkaImageIndex::EditFigures, VelkaImageIndex::DrawFigures,
    VelkaImageIndex::EditParts, VelkaImageIndex::DefaultMode, VelkaImageIndex::DataInput, VelkaImageIndex::Flash,
    VelkaImageIndex::Dictionaries, VelkaImageIndex::Commutation, VelkaImageIndex::EqualValues,
    VelkaImageIndex::DifferentValues, VelkaImageIndex::NoMode, VelkaImageIndex::FlashConnected,
    VelkaImageIndex::FlashConnectedNoValves, VelkaImageIndex::Setup};

} // namespace

TEST(VelkaImages, EveryEntryPointIsExported)
{
    const Binding& b = binding();
    // The constructor returns straight after a failed dlopen, before a dlsym could replace the
    // message that dlerror gives.
    ASSERT_NE(b.module, nullptr) << dlerror();
    EXPECT_NE(b.get, nullptr);
    EXPECT_NE(b.release, nullptr);
    EXPECT_NE(b.registerCustom, nullptr);
    EXPECT_NE(b.customCount, nullptr);
    EXPECT_NE(b.customId, nullptr);
    EXPECT_NE(b.customIndex, nullptr);
    EXPECT_NE(b.findCustom, nullptr);
    // The mangled name of a function library() in an unnamed namespace; dlsym finds only exported
    // symbols, so null shows it stays inside.
    EXPECT_EQ(dlsym(b.module, "_ZN12_GLOBAL__N_17libraryEv"), nullptr) << "nothing else leaves the library";
}

TEST(VelkaImages, TheListIsSharedByReference)
{
    const Binding& b = binding();
    ASSERT_NE(b.references, nullptr);
    // Holds only if the tests run earlier in this process released what they took.
    ASSERT_EQ(b.references(), 0);
    VelkaImageListHandle first = b.get();
    VelkaImageListHandle second = b.get();
    EXPECT_EQ(first, second);
    EXPECT_EQ(b.references(), 2);
    b.release();
    EXPECT_EQ(b.references(), 1);
    EXPECT_FALSE(imageOf(second, VelkaImageIndex::Flash).isNull()) << "the other holder's images stay";
    b.release();
    EXPECT_EQ(b.references(), 0);
    b.release();
    // Were the count to fall to -1, the next get would bring it only to 0.
    EXPECT_EQ(b.references(), 0) << "an unbalanced release does no harm";
}

TEST(VelkaImages, TheImagesThePluginUsesHavePictures)
{
    const Binding& b = binding();
    VelkaImageListHandle list = b.get();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->structSize, sizeof(VelkaImageListData));
    EXPECT_EQ(list->width, 16);
    EXPECT_EQ(list->height, 16);
    // Setup, 2752, is the largest used index, so a count of at least 2753 covers them all.
    EXPECT_GT(list->count, VelkaImageIndex::Setup);
    for (int index : usedIndices) {
        SCOPED_TRACE(index);
        const QImage image = imageOf(list, index);
        ASSERT_FALSE(image.isNull());
        // Together the two bounds accept 21 to 255 of the 256 pixels.
        EXPECT_GT(opaquePixels(image), 20);
        EXPECT_LT(opaquePixels(image), 16 * 16) << "icons keep a transparent background";
    }
    // Unused indices hold null, not a blank picture, both at the start and between used ones.
    EXPECT_EQ(list->images[0], nullptr);
    EXPECT_EQ(list->images[VelkaImageIndex::Setup - 1], nullptr);
    b.release();
}

TEST(VelkaImages, IconsMatchTheReferenceSheet)
{
    const Binding& b = binding();
    VelkaImageListHandle list = b.get();
    const int columns = int(std::size(usedIndices));
    // Each icon has a 20-pixel cell with a 2-pixel margin: 22 icons make a sheet 440 wide, the
    // last drawn at x = 21 * 20 + 2 = 422.
    QImage sheet(columns * 20, 20, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and the icons' transparent parts let the background
    // through.
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        for (int i = 0; i < columns; ++i) {
            painter.drawImage(i * 20 + 2, 2, imageOf(list, usedIndices[i]));
        }
    }
    b.release();
    const QImage rendered = sheet.convertToFormat(QImage::Format_RGB32);

    // A pixel differs when a channel is more than 24 away; at most 12 may differ.
    expectMatchesReference(rendered, QStringLiteral("VelkaImagesIcons.png"), 24, 12);
}

TEST(VelkaImages, CustomImagesAreNamedIndices)
{
    const Binding& b = binding();
    // Names stay registered for the life of the process, so positions are counted from here.
    const int before = b.customCount();
    const int position = b.registerCustom(u"Torrevane.Pump", 98);
    EXPECT_EQ(position, before);
    EXPECT_EQ(b.customCount(), before + 1);
    EXPECT_EQ(b.findCustom(u"Torrevane.Pump"), 98);
    EXPECT_EQ(b.registerCustom(u"Torrevane.Pump", 99), position) << "a known name keeps its place";
    EXPECT_EQ(b.customCount(), before + 1);
    EXPECT_EQ(b.customIndex(position), 99);
    EXPECT_EQ(std::u16string(b.customId(position)), u"Torrevane.Pump");
    EXPECT_EQ(b.findCustom(u"Torrevane.Valve"), -1);
    // Positions start at 0, so the new name is at before and before + 1 is the first one past the
    // end.
    EXPECT_EQ(b.customId(before + 1), nullptr);
    EXPECT_EQ(b.customIndex(-1), -1);
}
