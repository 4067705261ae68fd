/*
 * Describes the host's scripting interfaces in a type library assembled in code. The small helpers
 * turn names into parameter and type descriptions, build() chains them into one interface after
 * another, and gisObjsTypeLib() keeps the finished library for the life of the process. The
 * dispatch tables of the host's classes refer to that library, so a member's number here and in
 * its class's table have to change together.
 */
#include "host/core/GisObjsLib.h"

#include "host/api/_GisObjs_TLB.h"

namespace {

ParamDesc param(const char* name, TypeDesc type)
{
    return {QString::fromLatin1(name), std::move(type)};
}

QString text(const char* name)
{
    return QString::fromLatin1(name);
}

// Refers to another interface by its name, so the text must match the name given to addInterface.
// The compiler does not check it.
TypeDesc object(const char* interfaceName)
{
    return TypeDesc::interfaceType(QString::fromLatin1(interfaceName));
}

// What the host does not describe (yet): a plain dispatch interface.
const TypeDesc anyObject(varDispatch);

// Interfaces are added from the simple to the composed: one named through object() is already in
// the library at that point, as ICustomMapMode is before IMapModes. Keep that order when adding
// more.
ComPtr<ITypeLib> build()
{
    TypeLibBuilder lib(text("GisObjs"), gisObjsLibId(), 1, 0, text("Geldarro GIS Objects 1.0"));

    // A type after the parameter list is the result, so Get returns a variant and Exists a
    // boolean; Set has none and returns nothing to the script.
    lib.addInterface(text("INamedValues"), INamedValues::iid(), text("Именованные значения"))
        .method(1, text("Get"), {param("Name", varOleStr)}, varVariant)
        .method(2, text("Set"), {param("Name", varOleStr), param("Value", varVariant)})
        .method(3, text("Exists"), {param("Name", varOleStr)}, varBoolean);

    // A plain property covers reading and writing under one number, while propertyGet and
    // propertyPut allow just the one direction.
    lib.addInterface(text("IPoint"), IPoint::iid(), text("Точка модели"))
        .property(1, text("X"), varDouble)
        .property(2, text("Y"), varDouble);

    // PickPoint has an empty parameter list only so that its result type can follow it.
    lib.addInterface(text("IMapContainer"), IMapContainer::iid(), text("Вид карты"))
        .method(1, text("ViewToModelDistance"), {param("ViewUnits", varDouble)}, varDouble)
        .propertyPut(2, text("ModesActive"), varBoolean)
        .method(3, text("Refresh"))
        .propertyGet(4, text("GraphService"), anyObject)
        .method(5, text("PickPoint"), {}, varVariant);

    lib.addInterface(text("ICustomMapMode"), ICustomMapMode::iid(), text("Режим карты"))
        .propertyPut(1, text("Caption"), varOleStr)
        .propertyPut(2, text("Hint"), varOleStr)
        .propertyPut(3, text("StatusHint"), varOleStr)
        .propertyPut(4, text("ImageIndex"), varInteger)
        .propertyPut(5, text("ShortcutKey"), varInteger)
        .propertyPut(6, text("CursorId"), varInteger)
        .property(7, text("Identifier"), varOleStr)
        .method(8, text("Delete"));

    // Item is a property with a parameter, so a script passes the index as it reads it.
    lib.addInterface(text("IMapModes"), IMapModes::iid(), text("Режимы карты"))
        .propertyGet(1, text("Item"), object("ICustomMapMode"), {param("Index", varInteger)})
        .propertyGet(2, text("Count"), varInteger)
        .method(3, text("New"), {}, object("ICustomMapMode"));

    // Both members are write-only, in line with ToolbarPlacement's table, which has just the two
    // put entries.
    lib.addInterface(text("IToolbarPlacement"), IToolbarPlacement::iid(), text("Размещение панели"))
        .propertyPut(1, text("DockSite"), varOleStr)
        .propertyPut(2, text("Row"), varInteger);

    // The parameters of AddButton follow the order of DocToolbar::AddButton. Scripts pass them by
    // position, so a different order here would describe the wrong meaning for each, above all for
    // the three strings in a row.
    lib.addInterface(text("IDocToolbar"), IDocToolbar::iid(), text("Панель инструментов"))
        .method(1, text("Show"))
        .propertyGet(2, text("Placement"), object("IToolbarPlacement"))
        .property(3, text("Name"), varOleStr)
        .method(4, text("AddButton"),
            {param("Position", varInteger), param("Style", varInteger), param("ActionName", varOleStr),
                param("Caption", varOleStr), param("Hint", varOleStr), param("ImageIndex", varInteger)})
        .method(5, text("DeleteButton"), {param("Index", varInteger)})
        .propertyGet(6, text("ButtonCount"), varInteger);

    // EndUpdate is number 1 and BeginUpdate number 2, the reverse of the order in which they are
    // called. The out pointer of DocToolbars::Add appears here as the method's result.
    lib.addInterface(text("IDocToolbars"), IDocToolbars::iid(), text("Панели инструментов"))
        .method(1, text("EndUpdate"))
        .method(2, text("BeginUpdate"))
        .propertyGet(3, text("Count"), varInteger)
        .propertyGet(4, text("Item"), object("IDocToolbar"), {param("Index", varInteger)})
        .method(5, text("Add"), {}, object("IDocToolbar"));

    // Subscribe takes the sink as a bare IUnknown and returns an integer, the cookie Unsubscribe
    // asks for. IProjectMap, IProject and IApplication describe the same pair but under other
    // numbers, 3 and 4 or 1 and 2, so the numbers cannot be carried over from one interface to
    // another.
    lib.addInterface(text("IAction"), IAction::iid(), text("Действие"))
        .propertyGet(1, text("Name"), varOleStr)
        .property(2, text("Caption"), varOleStr)
        .propertyPut(3, text("Hint"), varOleStr)
        .propertyPut(4, text("Category"), varOleStr)
        .propertyPut(5, text("ImageIndex"), varInteger)
        .method(6, text("Publish"))
        .method(7, text("Subscribe"), {param("Sink", varUnknown)}, varInteger)
        .method(8, text("Unsubscribe"), {param("Cookie", varInteger)});

    lib.addInterface(text("IActions"), IActions::iid(), text("Действия"))
        .method(1, text("Find"), {param("Name", varOleStr)}, object("IAction"))
        .method(2, text("Create"), {param("Name", varOleStr)}, object("IAction"));

    // Bind takes the name of an action, not the IAction object.
    lib.addInterface(text("IMenuItem"), IMenuItem::iid(), text("Пункт меню"))
        .propertyPut(1, text("Caption"), varOleStr)
        .method(2, text("Bind"), {param("ActionName", varOleStr)});

    // Item is looked up by name instead of by index, and Create is a required part of each read.
    // IMenus has the same form for its menus.
    lib.addInterface(text("IMenu"), IMenu::iid(), text("Меню"))
        .propertyPut(1, text("Caption"), varOleStr)
        .propertyGet(2, text("Item"), object("IMenuItem"), {param("Name", varOleStr), param("Create", varBoolean)});

    lib.addInterface(text("IMenus"), IMenus::iid(), text("Меню карты"))
        .propertyGet(1, text("Menu"), object("IMenu"), {param("Name", varOleStr), param("Create", varBoolean)});

    // The layer members are typed as plain dispatch, so the library tells a script only that it
    // gets an object; the members of that object have to be found at run time.
    lib.addInterface(text("IMap"), IMap::iid(), text("Карта"))
        .propertyGet(1, text("Modes"), object("IMapModes"))
        .propertyGet(2, text("View"), object("IMapContainer"))
        .method(3, text("EndModeUpdate"))
        .propertyGet(4, text("Menus"), object("IMenus"))
        .propertyGet(5, text("Actions"), object("IActions"))
        .propertyGet(6, text("LayerRoot"), anyObject)
        .propertyGet(7, text("LayerById"), anyObject, {param("Id", varInteger)})
        .method(8, text("Refresh"))
        .method(9, text("Update"))
        .propertyGet(10, text("ActiveLayer"), anyObject)
        .method(11, text("BeforeCommand"));

    // Toolbars belong to the project map and not to the IMap it wraps, so a script holding only an
    // IMap has no member here that leads to them.
    lib.addInterface(text("IProjectMap"), IProjectMap::iid(), text("Карта проекта"))
        .propertyGet(1, text("Caption"), varOleStr)
        .propertyGet(2, text("NamedValues"), object("INamedValues"))
        .method(3, text("Subscribe"), {param("Sink", varUnknown)}, varInteger)
        .method(4, text("Unsubscribe"), {param("Cookie", varInteger)})
        .propertyGet(5, text("Map"), object("IMap"))
        .propertyGet(6, text("Toolbars"), object("IDocToolbars"));

    // Map gives the map directly, and MapItem gives the project map, whose own Map property is of
    // the same type.
    lib.addInterface(text("IMapWindow"), IMapWindow::iid(), text("Окно карты"))
        .propertyGet(1, text("Map"), object("IMap"))
        .propertyGet(2, text("MapItem"), object("IProjectMap"))
        .propertyGet(3, text("Menus"), object("IMenus"))
        .method(4, text("CenterAt"), {param("X", varDouble), param("Y", varDouble)})
        .method(5, text("ClearSelection"))
        .method(6, text("ShowSelection"));

    lib.addInterface(text("IProject"), IProject::iid(), text("Проект"))
        .method(1, text("Subscribe"), {param("Sink", varUnknown)}, varInteger)
        .method(2, text("Unsubscribe"), {param("Cookie", varInteger)})
        .propertyGet(3, text("NamedValues"), object("INamedValues"));

    lib.addInterface(text("IApplication"), IApplication::iid(), text("Приложение"))
        .method(1, text("Subscribe"), {param("Sink", varUnknown)}, varInteger)
        .method(2, text("Unsubscribe"), {param("Cookie", varInteger)})
        .propertyGet(3, text("ActiveMap"), object("IMap"))
        .propertyGet(4, text("ActiveView"), object("IMapContainer"))
        .propertyGet(5, text("ActiveMapWindow"), anyObject)
        .propertyGet(6, text("NamedValues"), object("INamedValues"));

    return lib.build();
}

} // namespace

// Identifies the library to whoever looks it up by id, so the value has to stay the same for
// existing clients to find it. Being a local static, it is ready whenever build() first asks for
// it.
const GUID& gisObjsLibId()
{
    static const GUID id(QStringLiteral("{77711000-170B-11D7-A13A-0050BF5A903A}"));
    return id;
}

ComPtr<ITypeLib> gisObjsTypeLib()
{
    // Built at the first call and then shared: later calls return another reference to the same
    // library. If build() throws, nothing is kept and the next call tries again.
    static const ComPtr<ITypeLib> lib = build();
    return lib;
}
