/*
 * Checks the collection of map modes through its COM interfaces: a mode is made by New, looked up
 * by index or identifier, and taken out by its own Delete. Where the result code itself is what
 * matters, the method is called directly and its HRESULT compared; elsewhere the call goes through
 * hostCall. Each test builds its own collection, so no state passes between them.
 */
#include "host/core/MapModes.h"

#include "host/api/HostCalls.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Lists the identifiers in collection order, so one comparison checks both which modes are left
// and their order.
QStringList identifiers(const MapModes& modes)
{
    QStringList result;
    for (const ComPtr<CustomMapMode>& mode : modes.modes()) {
        result.append(mode->identifier());
    }
    return result;
}

} // namespace

TEST(MapModesTest, NewModeKeepsWhatItIsGiven)
{
    const ComPtr<MapModes> modes = makeComObject<MapModes>();
    const ComPtr<ICustomMapMode> mode = hostCall(modes, &IMapModes::New);
    hostCall(mode, &ICustomMapMode::put_Caption, QStringLiteral("Расчёт"));
    hostCall(mode, &ICustomMapMode::put_Hint, QStringLiteral("Гидравлический расчёт сети"));
    hostCall(mode, &ICustomMapMode::put_StatusHint, QStringLiteral("Гидравлический расчёт сети"));
    hostCall(mode, &ICustomMapMode::put_Identifier, QStringLiteral("Tvane_Calculate"));
    hostCall(mode, &ICustomMapMode::put_CursorId, 166);
    hostCall(mode, &ICustomMapMode::put_ImageIndex, 264);
    hostCall(mode, &ICustomMapMode::put_ShortcutKey, 0);

    EXPECT_EQ(hostCall(modes, &IMapModes::get_Count), 1);
    // Raw pointers are compared because the collection must hand back the very object that New
    // returned, not a copy.
    EXPECT_EQ(hostCall(modes, &IMapModes::get_Item, 0).get(), mode.get());
    const CustomMapMode* kept = modes->find(QStringLiteral("Tvane_Calculate"));
    // An assertion rather than an expectation, as the lines below dereference the pointer.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->caption(), QStringLiteral("Расчёт"));
    EXPECT_EQ(kept->hint(), QStringLiteral("Гидравлический расчёт сети"));
    EXPECT_EQ(kept->statusHint(), QStringLiteral("Гидравлический расчёт сети"));
    EXPECT_EQ(kept->cursorId(), 166);
    EXPECT_EQ(kept->imageIndex(), 264);
    EXPECT_EQ(hostCall(mode, &ICustomMapMode::get_Identifier), QStringLiteral("Tvane_Calculate"));
}

TEST(MapModesTest, DeletingFromLastToFirstLeavesTheOthers)
{
    const ComPtr<MapModes> modes = makeComObject<MapModes>();
    for (const char* id : {"Tvane_Data", "UserMode", "Tvane_Calculate"}) {
        hostCall(hostCall(modes, &IMapModes::New), &ICustomMapMode::put_Identifier, QString::fromLatin1(id));
    }
    // Counts down because each Delete shortens the collection. Index 2 removes Tvane_Calculate, 1
    // keeps UserMode, 0 removes Tvane_Data. Counting up to the initial count of 3 would skip modes
    // and run past the end.
    for (std::int32_t i = hostCall(modes, &IMapModes::get_Count) - 1; i >= 0; --i) {
        const ComPtr<ICustomMapMode> mode = hostCall(modes, &IMapModes::get_Item, i);
        if (hostCall(mode, &ICustomMapMode::get_Identifier).startsWith(QStringLiteral("Tvane_"))) {
            hostCall(mode, &ICustomMapMode::Delete);
        }
    }
    EXPECT_EQ(identifiers(*modes), QStringList {QStringLiteral("UserMode")});
}

TEST(MapModesTest, DeletedModeStaysUsableButIsDeletedOnce)
{
    const ComPtr<MapModes> modes = makeComObject<MapModes>();
    const ComPtr<ICustomMapMode> mode = hostCall(modes, &IMapModes::New);
    EXPECT_EQ(mode->Delete(), S_OK);
    // The first Delete already took the mode out, so the second has no collection to leave. The
    // reference held here keeps the object alive, and its setters go on working.
    EXPECT_EQ(mode->Delete(), E_UNEXPECTED);
    EXPECT_EQ(mode->put_Caption(QStringLiteral("x")), S_OK);
    EXPECT_EQ(hostCall(modes, &IMapModes::get_Count), 0);
}

TEST(MapModesTest, ModeHeldPastItsCollectionCannotBeDeleted)
{
    // Declared outside the block so that it outlives the collection, whose last reference here
    // goes at the closing brace.
    ComPtr<ICustomMapMode> mode;
    {
        const ComPtr<MapModes> modes = makeComObject<MapModes>();
        mode = hostCall(modes, &IMapModes::New);
    }
    EXPECT_EQ(mode->Delete(), E_UNEXPECTED);
}

TEST(MapModesTest, ItemOutsideTheCollectionIsRefused)
{
    const ComPtr<MapModes> modes = makeComObject<MapModes>();
    ComPtr<ICustomMapMode> mode;
    // In an empty collection even index 0 is past the end; -1 covers the other side, since the
    // index is signed.
    EXPECT_EQ(modes->get_Item(0, mode.put()), DISP_E_BADINDEX);
    EXPECT_EQ(modes->get_Item(-1, mode.put()), DISP_E_BADINDEX);
}
