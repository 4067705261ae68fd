/*
 * Turns host events into a readable log for tests. The overrides reduce their arguments to one
 * text, the event's name and for some of them a caption or a position, and pass it to one private
 * function, which stores it, runs the hook and picks the result. So a test can check order and
 * content by comparing one string list, and can make a chosen call fail by giving its exact text.
 * The caption helpers write a dash where no caption can be read.
 */
#pragma once

// A subscriber of every host event interface for the tests: it writes down
// what it hears ("ProjectNew:Caption", "OpenItem:Caption", ...), may fail a
// chosen event, and may run a hook inside an event.

#include "host/core/HostObject.h"
#include "host/core/Project.h"
#include "host/core/ProjectMap.h"

#include <QStringList>

#include <functional>

class RecordingSink : public HostObject<RecordingSink, IApplicationEvents, IProjectEvents, IMapEvents, IActionEvents>
{
public:
    // In the order heard. Nothing here empties the list, so a test that checks one step alone
    // clears it first.
    QStringList events;
    // Compared with the whole text, caption included: "ProjectNew:A" fails the event of that
    // project, "ProjectNew" alone fails none of them. While unset it matches nothing, as every
    // text begins with an event's name.
    QString failing;
    // Gets the same text as the list. It runs inside the sender's call, so it can act on the host
    // while the event is still being delivered.
    std::function<void(const QString& event)> hook;

    // Application events
    HRESULT Startup() override { return hear(QStringLiteral("Startup")); }
    HRESULT Shutdown() override { return hear(QStringLiteral("Shutdown")); }
    // The application and the map both have a KeyDown and a KeyUp, told apart here by their
    // parameters; the map's are written as MapKeyDown and MapKeyUp so that the log keeps them
    // apart too.
    HRESULT KeyDown(std::int32_t, std::int32_t, bool*) override { return hear(QStringLiteral("KeyDown")); }
    HRESULT Idle() override { return hear(QStringLiteral("Idle")); }
    HRESULT ActiveWindowChange(IDispatch* window) override
    {
        // The text carries the caption of the window's map item, not one of the window itself.
        return hear(QStringLiteral("ActiveWindowChange:") + windowCaption(window));
    }
    HRESULT KeyUp(std::int32_t, std::int32_t, bool*) override { return hear(QStringLiteral("KeyUp")); }
    HRESULT BeforeQuit() override { return hear(QStringLiteral("BeforeQuit")); }
    HRESULT WindowsChange() override { return hear(QStringLiteral("WindowsChange")); }
    HRESULT ShortCut(std::int32_t, std::int32_t, bool*) override { return hear(QStringLiteral("ShortCut")); }
    HRESULT ToolbarsChange() override { return hear(QStringLiteral("ToolbarsChange")); }
    HRESULT ActiveProjectChange(IProject* project) override
    {
        return hear(QStringLiteral("ActiveProjectChange:") + projectCaption(project));
    }
    HRESULT ProjectNew(IProject* project) override
    {
        return hear(QStringLiteral("ProjectNew:") + projectCaption(project));
    }
    HRESULT ProjectOpen(IProject* project) override
    {
        return hear(QStringLiteral("ProjectOpen:") + projectCaption(project));
    }
    HRESULT ProjectClose(IProject* project) override
    {
        return hear(QStringLiteral("ProjectClose:") + projectCaption(project));
    }

    // Project events
    HRESULT BeforeSave() override { return hear(QStringLiteral("BeforeSave")); }
    HRESULT AfterSave() override { return hear(QStringLiteral("AfterSave")); }
    HRESULT ProjectActivate() override { return hear(QStringLiteral("ProjectActivate")); }
    HRESULT ProjectDeactivate() override { return hear(QStringLiteral("ProjectDeactivate")); }
    // Neither the item nor the names are written down, and the bool pointer is left untouched, so
    // the sink does not influence the rename through it.
    HRESULT ItemRename(IDispatch*, const QString&, const QString&, bool*) override
    {
        return hear(QStringLiteral("ItemRename"));
    }
    HRESULT ItemAdd(IDispatch* item) override { return hear(QStringLiteral("ItemAdd:") + itemCaption(item)); }
    HRESULT OpenItem(IDispatch* item) override { return hear(QStringLiteral("OpenItem:") + itemCaption(item)); }
    HRESULT CloseItem(IDispatch* item) override { return hear(QStringLiteral("CloseItem:") + itemCaption(item)); }

    // Map events
    HRESULT Activate() override { return hear(QStringLiteral("Activate")); }
    HRESULT Deactivate() override { return hear(QStringLiteral("Deactivate")); }
    HRESULT AfterRefresh() override { return hear(QStringLiteral("AfterRefresh")); }
    HRESULT MouseDown(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return hear(QStringLiteral("MouseDown"));
    }
    HRESULT MouseMove(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return hear(QStringLiteral("MouseMove"));
    }
    HRESULT MouseUp(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return hear(QStringLiteral("MouseUp"));
    }
    HRESULT KeyDown(std::int32_t) override { return hear(QStringLiteral("MapKeyDown")); }
    HRESULT KeyUp(std::int32_t) override { return hear(QStringLiteral("MapKeyUp")); }
    HRESULT MouseWheel(std::int32_t, std::int32_t, std::int32_t, std::int32_t, bool*) override
    {
        return hear(QStringLiteral("MouseWheel"));
    }
    HRESULT LayerAdd(IDispatch*) override { return hear(QStringLiteral("LayerAdd")); }
    HRESULT LayerDelete(IDispatch*) override { return hear(QStringLiteral("LayerDelete")); }
    HRESULT SelectionChange() override { return hear(QStringLiteral("SelectionChange")); }
    HRESULT ExtentChange() override { return hear(QStringLiteral("ExtentChange")); }
    HRESULT ModesChange() override { return hear(QStringLiteral("ModesChange")); }
    HRESULT ModeMouseMove(IDispatch*, IDispatch*, std::int32_t, std::int32_t, std::int32_t, double, double) override
    {
        return hear(QStringLiteral("ModeMouseMove"));
    }
    HRESULT ModeMouseDown(
        IDispatch*, IDispatch*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, double x, double y) override
    {
        // The one mouse event written with its position: x 2.5 and y -4 give
        // "ModeMouseDown:2.5,-4".
        return hear(QStringLiteral("ModeMouseDown:%1,%2").arg(x).arg(y));
    }
    HRESULT ModeMouseUp(
        IDispatch*, IDispatch*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, double, double) override
    {
        return hear(QStringLiteral("ModeMouseUp"));
    }
    HRESULT ModeKeyDown(IDispatch*, std::int32_t) override { return hear(QStringLiteral("ModeKeyDown")); }
    HRESULT ModeActivate(IDispatch*) override { return hear(QStringLiteral("ModeActivate")); }
    HRESULT ModeDeactivate(IDispatch*) override { return hear(QStringLiteral("ModeDeactivate")); }
    HRESULT FeatureChange(IDispatch*, IDispatch*, std::int32_t) override
    {
        return hear(QStringLiteral("FeatureChange"));
    }
    HRESULT BeforeClose() override { return hear(QStringLiteral("BeforeClose")); }
    HRESULT AfterPaint() override { return hear(QStringLiteral("AfterPaint")); }

    // Action events
    HRESULT Execute(IAction*) override { return hear(QStringLiteral("Execute")); }
    HRESULT Update(IAction*) override { return hear(QStringLiteral("Update")); }

private:
    // Every handler ends here. The text is stored before the hook runs, so events that the hook
    // itself sets off follow their cause in the list, and a failing event is recorded like the
    // others.
    HRESULT hear(const QString& event)
    {
        events.append(event);
        if (hook) {
            hook(event);
        }
        // Compared after the hook, so a hook may set or clear failing for the very event it runs
        // in.
        return event == failing ? E_FAIL : S_OK;
    }

    static QString projectCaption(IProject* project)
    {
        // The cast is unchecked: a test must pass projects made from the host's own Project class.
        // Null is allowed and gives the dash.
        return project ? static_cast<Project*>(project)->caption() : QStringLiteral("-");
    }
    static QString itemCaption(IDispatch* item)
    {
        const ComPtr<IProjectMap> map = queryInterface<IProjectMap>(item);
        // The dash stays when the item does not offer IProjectMap.
        QString caption = QStringLiteral("-");
        if (map) {
            map->get_Caption(&caption);
        }
        return caption;
    }
    static QString windowCaption(IDispatch* window)
    {
        // Goes from window to map item to caption. A window that is no map window leaves item
        // null, and itemCaption then settles the text.
        const ComPtr<IMapWindow> mapWindow = queryInterface<IMapWindow>(window);
        ComPtr<IProjectMap> item;
        if (mapWindow) {
            mapWindow->get_MapItem(item.put());
        }
        return itemCaption(item.get());
    }
};
