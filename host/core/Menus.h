#pragma once

#include "host/api/_GisObjs_TLB.h"
#include "host/core/HostObject.h"

#include <QList>
#include <QString>

// An item of a menu: runs the action it is bound to.
class MenuItem : public HostObject<MenuItem, IMenuItem>
{
public:
    static const DispatchTable<MenuItem>& dispatchTable();

    explicit MenuItem(const QString& name);

    HRESULT put_Caption(const QString& caption) override;
    HRESULT Bind(const QString& actionName) override;

    QString name() const { return m_name; }
    QString caption() const { return m_caption; }
    QString actionName() const { return m_actionName; }

private:
    QString m_name;
    QString m_caption;
    QString m_actionName;
};

class Menu : public HostObject<Menu, IMenu>
{
public:
    static const DispatchTable<Menu>& dispatchTable();

    explicit Menu(const QString& name, const QString& caption = QString());

    HRESULT put_Caption(const QString& caption) override;
    HRESULT get_Item(const QString& name, bool create, IMenuItem** item) override;

    QString name() const { return m_name; }
    QString caption() const { return m_caption; }
    QList<ComPtr<MenuItem>> items() const { return m_items; }
    MenuItem* item(const QString& name) const;

private:
    QString m_name;
    QString m_caption;
    QList<ComPtr<MenuItem>> m_items;
};

// The menus of a map, in the order of the menu bar. Names compare exactly.
class Menus : public HostObject<Menus, IMenus>
{
public:
    static const DispatchTable<Menus>& dispatchTable();

    HRESULT get_Menu(const QString& name, bool create, IMenu** menu) override;

    // A menu of the host's own.
    Menu* addMenu(const QString& name, const QString& caption);
    Menu* menu(const QString& name) const;
    QList<ComPtr<Menu>> menus() const { return m_menus; }

private:
    QList<ComPtr<Menu>> m_menus;
};
