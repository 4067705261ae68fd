/*
 * Checks menus and their items, which share one lookup rule: a name is searched for, and a last
 * flag decides whether a missing one is created or answered with null. Changes are made through
 * the COM interfaces and read back from the implementing objects, which shows that both sides work
 * on the same data.
 */
#include "host/core/Menus.h"

#include "host/api/HostCalls.h"
#include "host/core/Map.h"
#include "tests/main/QtPrinters.h"

#include <gtest/gtest.h>

TEST(MenusTest, MapHasItsOwnMenuToBeLookedUp)
{
    const ComPtr<Map> map = makeComObject<Map>();
    const ComPtr<IMenus> menus = hostCall(map, &IMap::get_Menus);
    // The flag is false, so a menu found here was made by the map itself and not by this lookup.
    const ComPtr<IMenu> menu = hostCall(menus, &IMenus::get_Menu, QStringLiteral("MenuMap"), false);
    ASSERT_TRUE(menu);
    EXPECT_EQ(map->menus()->menu(QStringLiteral("MenuMap"))->caption(), QStringLiteral("Карта"));
}

TEST(MenusTest, MissingMenuIsNullUnlessCreated)
{
    const ComPtr<Menus> menus = makeComObject<Menus>();
    EXPECT_FALSE(hostCall(menus, &IMenus::get_Menu, QStringLiteral("MenuTorrevane"), false));
    const ComPtr<IMenu> created = hostCall(menus, &IMenus::get_Menu, QStringLiteral("MenuTorrevane"), true);
    ASSERT_TRUE(created);
    hostCall(created, &IMenu::put_Caption, QStringLiteral("Torrevane"));
    // Asking with the create flag for a name that exists must return the same object. The size of
    // 1 below also shows that the earlier lookup with false added nothing.
    EXPECT_EQ(hostCall(menus, &IMenus::get_Menu, QStringLiteral("MenuTorrevane"), true).get(), created.get());
    EXPECT_EQ(menus->menus().size(), 1);
    EXPECT_EQ(menus->menu(QStringLiteral("MenuTorrevane"))->caption(), QStringLiteral("Torrevane"));
}

TEST(MenusTest, ItemsAreFoundOrCreatedAndBoundToActions)
{
    // A menu can be built by itself, without a collection around it.
    const ComPtr<Menu> menu = makeComObject<Menu>(QStringLiteral("MenuTorrevane"));
    EXPECT_FALSE(hostCall(menu, &IMenu::get_Item, QStringLiteral("SetupTorrevane"), false));
    const ComPtr<IMenuItem> item = hostCall(menu, &IMenu::get_Item, QStringLiteral("SetupTorrevane"), true);
    hostCall(item, &IMenuItem::Bind, QStringLiteral("Brennovik_Torrevane_Setup"));
    hostCall(item, &IMenuItem::put_Caption, QStringLiteral("Настройка Torrevane..."));
    EXPECT_EQ(hostCall(menu, &IMenu::get_Item, QStringLiteral("SetupTorrevane"), true).get(), item.get());
    // Stops the test on a wrong count, because first() must not be called on an empty list.
    ASSERT_EQ(menu->items().size(), 1);
    EXPECT_EQ(menu->items().first()->actionName(), QStringLiteral("Brennovik_Torrevane_Setup"));
    EXPECT_EQ(menu->items().first()->caption(), QStringLiteral("Настройка Torrevane..."));
}

TEST(MenusTest, EmptyNamesAreRefused)
{
    const ComPtr<Menus> menus = makeComObject<Menus>();
    ComPtr<IMenu> menu;
    // The create flag is true, so the refusal can only come from the empty name, not from the menu
    // being absent.
    EXPECT_EQ(menus->get_Menu(QString(), true, menu.put()), E_INVALIDARG);
    const ComPtr<Menu> some = makeComObject<Menu>(QStringLiteral("M"));
    ComPtr<IMenuItem> item;
    EXPECT_EQ(some->get_Item(QString(), true, item.put()), E_INVALIDARG);
}
