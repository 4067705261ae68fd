/*
 * Exercises the binding to VelkaImages.so and the image lists drawn from it, against the real
 * library loaded at run time. The lists share one library handle, so the tests watch the library's
 * own reference count as lists come and go. They also cover out-of-range indices and the
 * rebuilding of the shared form after deletion.
 */
#include "sx/controls/VelkaResRegs.h"
#include "sx/controls/VelkaRes.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

// Gives -1 when the symbol can't be resolved, so the count checks then fail: before + 2 would be
// 1, compared with -1.
int references()
{
    using Count = std::int32_t (*)();
    const auto count = reinterpret_cast<Count>(dlsym(VelkaBinding().module, "GetVelkaImageListReferenceCount"));
    return count ? count() : -1;
}

TEST(VelkaResRegsTest, LibraryBesideTheProgramIsBoundWithEveryEntryPoint)
{
    const TVelkaBinding& binding = VelkaBinding();
    ASSERT_TRUE(binding.module) << "VelkaImages.so is built beside the tests";
    EXPECT_EQ(binding.path, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VelkaImages.so")));
    EXPECT_TRUE(binding.GetVelkaImageListHandle && binding.ReleaseVelkaImageListHandle
        && binding.RegisterCustomImageIndex && binding.GetVelkaCustomImageCount && binding.GetVelkaCustomImageId
        && binding.GetVelkaCustomImageIndex && binding.FindVelkaCustomImage);
    EXPECT_TRUE(VelkaImagesMakerPath().endsWith(QStringLiteral("/Brennovik/7.0/Bin/VelkaImages.so")));
}

TEST(VelkaResRegsTest, ListsShareOneHandleAndReleaseOnlyTheirOwnReference)
{
    // Counts are relative to this baseline, so references already held in the process don't
    // matter.
    const int before = references();
    auto first = std::make_unique<TVelkaImageList>();
    TVelkaImageList second;
    ASSERT_TRUE(first->Handle());
    EXPECT_EQ(first->Handle(), second.Handle());
    EXPECT_EQ(references(), before + 2);

    const QImage flash = second.image(410);
    // Two null images compare equal, so without this the later comparison could pass with nothing
    // drawn.
    ASSERT_FALSE(flash.isNull());
    EXPECT_EQ(flash.size(), QSize(second.Width(), second.Height()));
    first.reset();
    EXPECT_EQ(references(), before + 1);
    // The survivor still draws from the list.
    EXPECT_EQ(second.image(410), flash);
    EXPECT_FALSE(second.icon(264).isNull());
}

TEST(VelkaResRegsTest, IndicesOutsideTheListGiveNothing)
{
    TVelkaImageList list;
    EXPECT_TRUE(list.image(-1).isNull());
    // Indices start at zero, making Count() the first one past the end.
    EXPECT_TRUE(list.image(list.Count()).isNull());
    EXPECT_TRUE(list.icon(list.Count() + 5).isNull());
}

TEST(VelkaResRegsTest, SharedListIsOneFormMadeAgainAfterItGoes)
{
    TVelkaImageResources* form = SharedImageResources();
    EXPECT_EQ(SharedImageResources(), form);
    EXPECT_EQ(SharedImageList()->objectName(), QStringLiteral("ImageList"));
    EXPECT_FALSE(form->isVisible());
    delete form;
    // Compared with null, not with form, because the new object may reuse the freed address.
    EXPECT_NE(SharedImageResources(), nullptr);
    EXPECT_TRUE(SharedImageList()->Handle());
}

} // namespace
