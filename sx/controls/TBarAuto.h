#pragma once

// Automation twins of the toolbar set, its toolbars and the items of user
// toolbars: scripts reach a window's toolbars through them. Each twin holds a
// plain back reference to its model object; the model creates its twin on the
// first request and keeps a plain reference to it. When the model goes, the
// twin forgets it and answers every call with success and empty values
// (0, false, an empty text, no interface, -1 for an image index); when the
// last reference to the twin goes, the model forgets the twin.
//
// Failures inside a member become the failure status with error information,
// Apply included.

#include "sx/controls/DocTBars.h"

#include "platform/com/DispatchImpl.h"

#include <QPoint>

// An automation point: X and Y of an integer point; a change calls OnChange.
struct IAutoPoint : IDispatch
{
    TV_INTERFACE_IID("{600A0004-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_X(std::int32_t* value) = 0;
    virtual HRESULT put_X(std::int32_t value) = 0;
    virtual HRESULT get_Y(std::int32_t* value) = 0;
    virtual HRESULT put_Y(std::int32_t value) = 0;
};

struct IDocToolbars;

struct IDocToolbar : IDispatch
{
    TV_INTERFACE_IID("{600D0017-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Visible(bool* value) = 0;
    virtual HRESULT put_Visible(bool value) = 0;
    virtual HRESULT get_Position(IAutoPoint** value) = 0;
    virtual HRESULT put_Position(IAutoPoint* value) = 0;
    virtual HRESULT putref_Position(IAutoPoint* value) = 0;
    virtual HRESULT get_Floating(bool* value) = 0;
    virtual HRESULT put_Floating(bool value) = 0;
    virtual HRESULT get_Caption(QString* value) = 0;
    virtual HRESULT put_Caption(const QString& value) = 0;
    virtual HRESULT get_Toolbars(IDocToolbars** value) = 0;
    virtual HRESULT get_IsUserToolbar(bool* value) = 0;
};

struct IUserItem : IDispatch
{
    TV_INTERFACE_IID("{600D001B-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Kind(std::int32_t* value) = 0;
    virtual HRESULT put_Kind(std::int32_t value) = 0;
    virtual HRESULT get_Command(QString* value) = 0;
    virtual HRESULT put_Command(const QString& value) = 0;
    virtual HRESULT get_Hint(QString* value) = 0;
    virtual HRESULT put_Hint(const QString& value) = 0;
    virtual HRESULT get_Caption(QString* value) = 0;
    virtual HRESULT put_Caption(const QString& value) = 0;
    virtual HRESULT get_ImageIndex(std::int32_t* value) = 0;
    virtual HRESULT put_ImageIndex(std::int32_t value) = 0;
    virtual HRESULT get_Sticky(bool* value) = 0;
    virtual HRESULT put_Sticky(bool value) = 0;
    virtual HRESULT get_Grouped(bool* value) = 0;
    virtual HRESULT put_Grouped(bool value) = 0;
};

struct IUserToolbar : IDocToolbar
{
    TV_INTERFACE_IID("{600D0019-170B-11D7-A13A-0050BF5A903A}")
    using Base = IDocToolbar;

    virtual HRESULT AddItem(std::int32_t index, std::int32_t kind, const QString& command, const QString& caption,
        const QString& hint, std::int32_t imageIndex, IUserItem** item)
        = 0;
    virtual HRESULT MoveItem(std::int32_t curIndex, std::int32_t newIndex) = 0;
    virtual HRESULT DeleteItem(std::int32_t index) = 0;
    virtual HRESULT EditItem(std::int32_t index, bool* confirmed) = 0;
    virtual HRESULT get_ItemCount(std::int32_t* value) = 0;
    virtual HRESULT get_Item(std::int32_t index, IUserItem** item) = 0;
    virtual HRESULT get_Id(std::int32_t* value) = 0;
    virtual HRESULT get_CaptionMode(std::int32_t* value) = 0;
    virtual HRESULT put_CaptionMode(std::int32_t value) = 0;
    virtual HRESULT get_PluginName(QString* value) = 0;
    virtual HRESULT put_PluginName(const QString& value) = 0;
    virtual HRESULT Delete() = 0;
};

struct IDocToolbars : IDispatch
{
    TV_INTERFACE_IID("{600D001D-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT Apply() = 0;
    virtual HRESULT Update() = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Load(bool* loaded) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT ShowAll(bool visible) = 0;
    virtual HRESULT get_Count(std::int32_t* value) = 0;
    virtual HRESULT get_Item(std::int32_t index, IDocToolbar** item) = 0;
    virtual HRESULT AddUserToolbar(IUserToolbar** toolbar) = 0;
};

// The type library of the toolbar twins.
ComPtr<ITypeLib> toolbarTypeLib();

// The twins, created on the first request (a new reference each time).
ComPtr<IDocToolbars> GetAutomationObject(TDocToolbars* set);
ComPtr<IDocToolbar> GetAutomationObject(TDocToolbar* toolbar);
ComPtr<IUserItem> GetAutomationObject(TUserItem* item);

// A new automation point over point; a script's change of X or Y calls onChange with the new point.
ComPtr<IAutoPoint> CreateAutoPoint(const QPoint& point, std::function<void(const QPoint&)> onChange);
// X and Y of any automation point; "COM-объект недоступен" for none.
QPoint AutoPointToPoint(IAutoPoint* point);
