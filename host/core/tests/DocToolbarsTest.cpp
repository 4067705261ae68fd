/*
 * Puts a toolbar collection and its toolbars through their COM-style calls, then reads the objects
 * behind the interfaces to see what was kept. Where a refusal matters, the method is called on the
 * object itself, so that its HRESULT can be compared; results that are to be used come through
 * hostCall. No test shares state with another, since each makes its own objects.
 */
#include "host/core/DocToolbars.h"

#include "host/api/HostCalls.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

TEST(DocToolbarsTest, AddedToolbarIsNamedPlacedFilledAndShown)
{
    const ComPtr<DocToolbars> toolbars = makeComObject<DocToolbars>();
    hostCall(toolbars, &IDocToolbars::BeginUpdate);
    const ComPtr<IDocToolbar> toolbar = hostCall(toolbars, &IDocToolbars::Add);
    hostCall(toolbar, &IDocToolbar::put_Name, QStringLiteral("Torrevane"));
    const ComPtr<IToolbarPlacement> placement = hostCall(toolbar, &IDocToolbar::get_Placement);
    hostCall(placement, &IToolbarPlacement::put_DockSite, QString());
    hostCall(placement, &IToolbarPlacement::put_Row, 25);
    hostCall(toolbar, &IDocToolbar::AddButton, 6, 0, QStringLiteral("Brennovik_Torrevane_Dictionaries"),
        QStringLiteral("Справочники..."), QStringLiteral("Справочники..."), 473);
    hostCall(toolbar, &IDocToolbar::Show);
    hostCall(toolbars, &IDocToolbars::EndUpdate);

    EXPECT_EQ(hostCall(toolbars, &IDocToolbars::get_Count), 1);
    const DocToolbar* kept = toolbars->toolbars().first().get();
    // The collection keeps DocToolbar objects but gives out the interface, so the kept pointer is
    // cast to the interface before the two addresses are compared.
    EXPECT_EQ(hostCall(toolbars, &IDocToolbars::get_Item, 0).get(), static_cast<const IDocToolbar*>(kept));
    EXPECT_EQ(kept->name(), QStringLiteral("Torrevane"));
    EXPECT_EQ(kept->placement()->row(), 25);
    EXPECT_TRUE(kept->isVisible());
    ASSERT_EQ(kept->buttons().size(), 1);
    EXPECT_EQ(kept->buttons().first().actionName, QStringLiteral("Brennovik_Torrevane_Dictionaries"));
    EXPECT_EQ(kept->buttons().first().imageIndex, 473);
    EXPECT_EQ(toolbars->updateDepth(), 0);
}

TEST(DocToolbarsTest, ButtonsAreDeletedByIndexWithinBounds)
{
    const ComPtr<DocToolbar> toolbar = makeComObject<DocToolbar>();
    for (int i = 0; i < 3; ++i) {
        toolbar->AddButton(i, 0, QStringLiteral("A%1").arg(i), QString(), QString(), 0);
    }
    // Three buttons have indexes 0 to 2, so 3 is the first index past the end.
    EXPECT_EQ(toolbar->DeleteButton(3), DISP_E_BADINDEX);
    EXPECT_EQ(toolbar->DeleteButton(-1), DISP_E_BADINDEX);
    EXPECT_EQ(toolbar->DeleteButton(1), S_OK);
    EXPECT_EQ(hostCall(toolbar, &IDocToolbar::get_ButtonCount), 2);
    // Taking index 1 out of A0, A1, A2 leaves A0 and A2: the button asked for went, not the last.
    EXPECT_EQ(toolbar->buttons().last().actionName, QStringLiteral("A2"));
}

TEST(DocToolbarsTest, ItemOutsideTheCollectionIsRefused)
{
    const ComPtr<DocToolbars> toolbars = makeComObject<DocToolbars>();
    ComPtr<IDocToolbar> toolbar;
    EXPECT_EQ(toolbars->get_Item(0, toolbar.put()), DISP_E_BADINDEX);
    // A refused call leaves the caller's pointer empty.
    EXPECT_FALSE(toolbar);
}

TEST(DocToolbarsTest, UpdatesNestAndAnUnmatchedEndIsRefused)
{
    const ComPtr<DocToolbars> toolbars = makeComObject<DocToolbars>();
    EXPECT_EQ(toolbars->EndUpdate(), E_UNEXPECTED);
    toolbars->BeginUpdate();
    toolbars->BeginUpdate();
    // Two here also shows that the refused EndUpdate left the depth at 0; had it dropped to -1,
    // this would be 1.
    EXPECT_EQ(toolbars->updateDepth(), 2);
    EXPECT_EQ(toolbars->EndUpdate(), S_OK);
    EXPECT_EQ(toolbars->EndUpdate(), S_OK);
    EXPECT_EQ(toolbars->updateDepth(), 0);
}
