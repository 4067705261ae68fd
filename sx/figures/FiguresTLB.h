#pragma once

// The type library "Figures" of the figure automation objects: the figure
// twin's and the figure set's dual interfaces in their virtual-table order,
// the point and rectangle proxies and the depository, and the description
// that scripts' dispatch calls are resolved by.

#include "platform/com/OleAuto.h"
#include "platform/com/TypeInfo.h"

#include <cstdint>

struct IModelPoint;
struct ICoordinateTransformer;
struct IModelRect;

const GUID& LIBID_Figures();
ComPtr<ITypeLib> figuresTypeLib();

// A model point's value copy; changing it moves nothing.
struct IModelPoint : IDispatch
{
    TV_INTERFACE_IID("{600A000A-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_X(double* value) = 0;
    virtual HRESULT put_X(double value) = 0;
    virtual HRESULT get_Y(double* value) = 0;
    virtual HRESULT put_Y(double value) = 0;
    virtual HRESULT Distance(double x, double y, double* value) = 0;
};

struct IFlatPoint : IDispatch
{
    TV_INTERFACE_IID("{600A0008-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_X(double* value) = 0;
    virtual HRESULT put_X(double value) = 0;
    virtual HRESULT get_Y(double* value) = 0;
    virtual HRESULT put_Y(double value) = 0;
    virtual HRESULT Distance(double x, double y, double* value) = 0;
};

// A device point's value copy (integers).
struct IIntPoint : IDispatch
{
    TV_INTERFACE_IID("{600A0004-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_X(std::int32_t* value) = 0;
    virtual HRESULT put_X(std::int32_t value) = 0;
    virtual HRESULT get_Y(std::int32_t* value) = 0;
    virtual HRESULT put_Y(std::int32_t value) = 0;
    virtual HRESULT Distance(double x, double y, double* value) = 0;
};

struct IModelRect : IDispatch
{
    TV_INTERFACE_IID("{600A0010-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Left(double* value) = 0;
    virtual HRESULT put_Left(double value) = 0;
    virtual HRESULT get_Right(double* value) = 0;
    virtual HRESULT put_Right(double value) = 0;
    virtual HRESULT get_Bottom(double* value) = 0;
    virtual HRESULT put_Bottom(double value) = 0;
    virtual HRESULT get_Top(double* value) = 0;
    virtual HRESULT put_Top(double value) = 0;
    virtual HRESULT get_Width(double* value) = 0;
    virtual HRESULT get_Height(double* value) = 0;
    virtual HRESULT Distance(double x, double y, double insideValue, double* value) = 0;
    virtual HRESULT Contains(double x, double y, bool* value) = 0;
};

// The same members as IModelRect, for flat rectangles.
struct IFlatRect : IModelRect
{
    TV_INTERFACE_IID("{600A000E-170B-11D7-A13A-0050BF5A903A}")
};

struct IFigure : IDispatch
{
    TV_INTERFACE_IID("{60090002-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_ObjectHandle(std::int32_t* value) = 0;
    virtual HRESULT get_Parent(IDispatch** value) = 0;
    virtual HRESULT get_Index(std::int32_t* value) = 0;
    virtual HRESULT get_Selected(bool* value) = 0;
    virtual HRESULT put_Selected(bool value) = 0;
    virtual HRESULT get_Protected(bool* value) = 0;
    virtual HRESULT put_Protected(bool value) = 0;
    virtual HRESULT get_Visible(bool* value) = 0;
    virtual HRESULT put_Visible(bool value) = 0;
    virtual HRESULT get_Tag(std::int32_t* value) = 0;
    virtual HRESULT put_Tag(std::int32_t value) = 0;
    virtual HRESULT get_Caption(QString* value) = 0;
    virtual HRESULT get_Bounds(IModelRect** value) = 0;
    virtual HRESULT Distance(double x, double y, double insideValue, double* value) = 0;
    virtual HRESULT TransformByConverter(ICoordinateTransformer* transformer) = 0;
    virtual HRESULT AffineTransform(double a, double b, double c, double d, double e, double f) = 0;
    virtual HRESULT MoveBy(double dx, double dy) = 0;
    virtual HRESULT get_AdjustPointCount(std::int32_t* value) = 0;
    virtual HRESULT AdjustPointCursor(std::int32_t index, std::int32_t* cursor1, std::int32_t* cursor2) = 0;
    virtual HRESULT AdjustPointKind(std::int32_t index, std::int32_t* value) = 0;
    virtual HRESULT AdjustPoint(std::int32_t index, IModelPoint** value) = 0;
    virtual HRESULT MoveAdjustPoint(std::int32_t index, double x, double y) = 0;
    virtual HRESULT get_EndPointCount(std::int32_t* value) = 0;
    virtual HRESULT EndPoint(std::int32_t index, IModelPoint** value) = 0;
    virtual HRESULT Assign(IFigure* source) = 0;
    virtual HRESULT Clone(bool addToOwner, IDispatch** value) = 0;
    virtual HRESULT CreateLike(IDispatch* figureSet, IDispatch** value) = 0;
    virtual HRESULT Delete() = 0;
    // A handle of the saved state in the state table; never an address.
    virtual HRESULT get_SaveState(std::int32_t* value) = 0;
    virtual HRESULT RestoreState(std::int32_t state) = 0;
    virtual HRESULT BeginUpdate(const QString& caption) = 0;
    virtual HRESULT CancelUpdate() = 0;
    virtual HRESULT EndUpdate() = 0;
    virtual HRESULT get_Updating(bool* value) = 0;
};

// The figure set of scripts: its figures, adding, and the undo of its journal.
struct IFigureSet : IDispatch
{
    TV_INTERFACE_IID("{3F1C6A52-8E04-4B9D-A7C2-5D19E0B4F611}")

    virtual HRESULT get_ObjectHandle(std::int32_t* value) = 0;
    virtual HRESULT get_Count(std::int32_t* value) = 0;
    virtual HRESULT get_Item(std::int32_t index, IDispatch** value) = 0;
    virtual HRESULT Add(IFigure* figure) = 0;
    virtual HRESULT get_ReadOnly(bool* value) = 0;
    virtual HRESULT put_ReadOnly(bool value) = 0;
    virtual HRESULT Undo(bool* value) = 0;
    virtual HRESULT Redo(bool* value) = 0;
    virtual HRESULT get_UndoCount(std::int32_t* value) = 0;
    virtual HRESULT get_UndoName(QString* value) = 0;
};

struct IDepository : IDispatch
{
    TV_INTERFACE_IID("{60020001-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Count(std::int32_t* value) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT get_Value(const OleVariant& key, OleVariant* value) = 0;
    virtual HRESULT put_Value(const OleVariant& key, const OleVariant& value) = 0;
    virtual HRESULT get_Name(std::int32_t index, QString* value) = 0;
    virtual HRESULT Delete(const OleVariant& key) = 0;
    virtual HRESULT IndexOf(const QString& name, std::int32_t* value) = 0;
    virtual HRESULT Exists(const QString& name, bool* value) = 0;
};

// A map projection's twin; members answer the projection's class and object,
// and answer empty (success) once the projection is gone.
struct IProjection : IDispatch
{
    TV_INTERFACE_IID("{60040028-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT GetName(QString* value) = 0;
    virtual HRESULT GetDescription(QString* value) = 0;
    virtual HRESULT GetNumber(std::int32_t* value) = 0;
    virtual HRESULT GetIsAvailable(bool* value) = 0;
    virtual HRESULT GetEnabled(bool* value) = 0;
    virtual HRESULT GetGroupCaption(QString* value) = 0;
    virtual HRESULT GetTypeCaption(QString* value) = 0;
    virtual HRESULT GetCharacterCaption(QString* value) = 0;
    virtual HRESULT DrawPreview(std::int32_t device, IModelRect* rect) = 0;
    virtual HRESULT ForwardPoint(IModelPoint* source, IModelPoint** value) = 0;
    virtual HRESULT InversePoint(IModelPoint* source, IModelPoint** value) = 0;
    virtual HRESULT GetIsGeographic(std::int32_t* value) = 0;
    virtual HRESULT FilterOptions(std::int32_t options, std::int32_t* value) = 0;
    virtual HRESULT GetNominalScale(double* value) = 0;
    virtual HRESULT GetLocalDistortion(IModelPoint* point, double* value) = 0;
    virtual HRESULT GetLocalScaleX(IModelPoint* point, double* value) = 0;
    virtual HRESULT GetLocalScaleY(IModelPoint* point, double* value) = 0;
    virtual HRESULT GetLocalMeanScale(IModelPoint* point, double* value) = 0;
    virtual HRESULT GetOffsetX(double* value) = 0;
    virtual HRESULT SetOffsetX(double value) = 0;
    virtual HRESULT GetOffsetY(double* value) = 0;
    virtual HRESULT SetOffsetY(double value) = 0;
    virtual HRESULT GetProjectionObject(void** value) = 0;
};

class ComModule;

// Adds to a hosting program's module the factories of the library's twins and
// proxies, which the library itself never registers: the figure set and the
// drawing surface creatable by scripts ("<library>.TCFigureSet",
// "<library>.TCModelSurface"), the others made only on a model object's request
// (a projection's twin by GetComObject).
void AddFiguresFactories(ComModule& module);
