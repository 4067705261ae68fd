/*
 * Holds a map's menus as two levels of named objects, menus and their items, kept in the order
 * they were added. Plug-ins look up an entry by name and can have it created in the same call;
 * host code can also add menus directly. Items only record the name of an action.
 */
#include "host/core/Menus.h"

#include "host/core/GisObjsLib.h"
// The name is fixed here, as lookups go by it; only the caption and action can change later.
MenuItem::MenuItem(const QString& name)
    : m_name(name)
{
}

HRESULT MenuItem::put_Caption(const QString& caption)
{
    m_caption = caption;
    return S_OK;
}

HRESULT MenuItem::Bind(const QString& actionName)
{
    // Only the name is stored, with no check that such an action exists; a later Bind replaces it.
    m_actionName = actionName;
    return S_OK;
}

Menu::Menu(const QString& name, const QString& caption)
    : m_name(name)
    , m_caption(caption)
{
}

HRESULT Menu::put_Caption(const QString& caption)
{
    m_caption = caption;
    return S_OK;
}

HRESULT Menu::get_Item(const QString& name, bool create, IMenuItem** item)
{
    if (!item) {
        return E_POINTER;
    }
    MenuItem* found = this->item(name);
    if (!found && create) {
        // An empty name is refused only when an item would have to be created.
        if (name.isEmpty()) {
            *item = nullptr;
            return E_INVALIDARG;
        }
        m_items.append(makeComObject<MenuItem>(name));
        found = m_items.last().get();
    }
    return handOut(found, item);
}

// Compares case and all, so "Open" and "open" are two items.
MenuItem* Menu::item(const QString& name) const
{
    for (const ComPtr<MenuItem>& item : m_items) {
        if (item->name() == name) {
            return item.get();
        }
    }
    return nullptr;
}

HRESULT Menus::get_Menu(const QString& name, bool create, IMenu** menu)
{
    if (!menu) {
        return E_POINTER;
    }
    Menu* found = this->menu(name);
    if (!found && create) {
        if (name.isEmpty()) {
            *menu = nullptr;
            return E_INVALIDARG;
        }
        // Created without a caption; the plug-in sets it through put_Caption.
        found = addMenu(name, QString());
    }
    return handOut(found, menu);
}

// Does not look for an existing menu: with a repeated name, menu() goes on finding the first. The
// list keeps the reference, and the returned pointer is borrowed.
Menu* Menus::addMenu(const QString& name, const QString& caption)
{
    m_menus.append(makeComObject<Menu>(name, caption));
    return m_menus.last().get();
}

Menu* Menus::menu(const QString& name) const
{
    for (const ComPtr<Menu>& menu : m_menus) {
        if (menu->name() == name) {
            return menu.get();
        }
    }
    return nullptr;
}

const DispatchTable<MenuItem>& MenuItem::dispatchTable()
{
    static const DispatchTable<MenuItem> table(gisObjsTypeLib(), IMenuItem::iid(),
        {
            dispPut(1, &MenuItem::put_Caption),
            dispMethod(2, &MenuItem::Bind),
        });
    return table;
}

const DispatchTable<Menu>& Menu::dispatchTable()
{
    static const DispatchTable<Menu> table(gisObjsTypeLib(), IMenu::iid(),
        {
            dispPut(1, &Menu::put_Caption),
            dispGet(2, &Menu::get_Item),
        });
    return table;
}

// addMenu is not in the table, so through it a plug-in adds menus only by get_Menu with create
// set.
const DispatchTable<Menus>& Menus::dispatchTable()
{
    static const DispatchTable<Menus> table(gisObjsTypeLib(), IMenus::iid(),
        {
            dispGet(1, &Menus::get_Menu),
        });
    return table;
}
