#pragma once

// The figure's automation twin. TCFigureImpl serves IFigure (and interfaces
// that extend it) for any figure kind; TCFigure is the twin of figures whose
// kind brings none of its own. A twin made by a figure is attached to it and
// never frees it; a twin a script creates makes its own figure of
// FigureClass through Derived::CreateOwnFigure and frees it.
//
// A figure a script receives that nobody else holds (a copy outside any set,
// a figure made like another) belongs to its twin.
//
// Scripts never see addresses: ObjectHandle is the figure's handle, SaveState
// a handle in the process-wide table of saved states, which RestoreState
// takes back (a handle serves once).

#include "sx/figures/AutoObjs.h"
#include "sx/figures/Figures.h"
#include "sx/figures/FiguresTLB.h"
#include "sx/geometry/Coords.h"

#include <QBuffer>

class TFigureTwinBase : public TFigureTwinLink
{
public:
    TFigure* Figure() const { return m_figure; }
    // The twin stops owning its figure (a figure set took it over).
    void ReleaseOwnership() { m_attached = true; }

protected:
    explicit TFigureTwinBase(TFigure* figure)
        : m_figure(figure)
        , m_attached(figure != nullptr)
    {
    }
    ~TFigureTwinBase();

    // The set-up after construction: attaches, or makes an own figure.
    void attachOrCreate(TFigure* ownFigure);
    void ForgetFigure() override { m_figure = nullptr; }

    // The members' bodies, shared by every twin class.
    std::int32_t objectHandle() const;
    ComPtr<IDispatch> parent() const;
    ComPtr<IModelRect> bounds() const;
    ComPtr<IModelPoint> adjustPoint(std::int32_t index) const;
    ComPtr<IModelPoint> endPoint(std::int32_t index) const;
    void assign(IFigure* source);
    ComPtr<IDispatch> clone(bool addToOwner);
    // The twin of a new figure that only the script holds; the twin owns the figure.
    static ComPtr<IDispatch> adoptByTwin(std::unique_ptr<TFigure> figure);
    ComPtr<IDispatch> createLike(IDispatch* figureSet);
    void deleteFigure();
    std::int32_t saveState() const;
    void restoreState(std::int32_t state);

    TFigure* m_figure;
    bool m_attached;
};

// The figure behind an interface of a twin (its ObjectHandle); null for null
// or a twin without figure.
TFigure* FigureOfInterface(IDispatch* figure);
// The figure set behind an IFigureSet (its ObjectHandle); null for null.
TCustomFigureSet* FigureSetOfInterface(IDispatch* figureSet);
// Saved states alive in the table; a handle names one until it is restored.
int SavedFigureStateCount();

template<class Derived, class Interface = IFigure>
class TCFigureImpl : public TComAutoObject<Derived, Interface>, public TFigureTwinBase
{
public:
    static const DispatchTable<Derived>& dispatchTable()
    {
        using T = TCFigureImpl;
        static const DispatchTable<Derived> table(figuresTypeLib(), IFigure::iid(),
            {dispGet(1, &T::get_ObjectHandle), dispGet(2, &T::get_Parent), dispGet(3, &T::get_Index),
                dispGet(4, &T::get_Selected), dispPut(4, &T::put_Selected), dispGet(5, &T::get_Protected),
                dispPut(5, &T::put_Protected), dispGet(6, &T::get_Visible), dispPut(6, &T::put_Visible),
                dispGet(7, &T::get_Tag), dispPut(7, &T::put_Tag), dispGet(8, &T::get_Caption),
                dispGet(9, &T::get_Bounds), dispMethod(10, &T::Distance), dispMethod(11, &T::TransformByConverter),
                dispMethod(12, &T::AffineTransform), dispMethod(13, &T::MoveBy), dispGet(14, &T::get_AdjustPointCount),
                {15, InvokeKind::Method,
                    [](Derived& self, DispArgs& args) {
                        std::int32_t cursor1 = 0;
                        std::int32_t cursor2 = 0;
                        OleCheck(self.AdjustPointCursor(args[0].toInt(), &cursor1, &cursor2));
                        args.setOut(1, cursor1);
                        args.setOut(2, cursor2);
                        return OleVariant();
                    }},
                dispMethod(16, &T::AdjustPointKind), dispMethod(17, &T::AdjustPoint),
                dispMethod(18, &T::MoveAdjustPoint), dispGet(19, &T::get_EndPointCount), dispMethod(20, &T::EndPoint),
                dispMethod(21, &T::Assign), dispMethod(22, &T::Clone), dispMethod(23, &T::CreateLike),
                dispMethod(24, &T::Delete), dispGet(25, &T::get_SaveState), dispMethod(26, &T::RestoreState),
                dispMethod(27, &T::BeginUpdate), dispMethod(28, &T::CancelUpdate), dispMethod(29, &T::EndUpdate),
                dispGet(30, &T::get_Updating)});
        return table;
    }

    IDispatch* TwinDispatch() override { return static_cast<Interface*>(this); }

    HRESULT get_ObjectHandle(std::int32_t* value) override { return put(value, objectHandle()); }
    HRESULT get_Parent(IDispatch** value) override
    {
        return this->safeCall([&] { return put(value, parent().detach()); });
    }
    HRESULT get_Index(std::int32_t* value) override { return put(value, m_figure ? m_figure->Index() : -1); }
    HRESULT get_Selected(bool* value) override { return put(value, m_figure && m_figure->GetSelected()); }
    HRESULT put_Selected(bool value) override
    {
        return with([&](TFigure& figure) { figure.SetSelected(value); });
    }
    HRESULT get_Protected(bool* value) override { return put(value, m_figure && m_figure->GetProtected()); }
    HRESULT put_Protected(bool value) override
    {
        return with([&](TFigure& figure) { figure.SetProtected(value); });
    }
    HRESULT get_Visible(bool* value) override { return put(value, m_figure && m_figure->GetVisible()); }
    HRESULT put_Visible(bool value) override
    {
        return with([&](TFigure& figure) { figure.SetVisible(value); });
    }
    HRESULT get_Tag(std::int32_t* value) override { return put(value, m_figure ? m_figure->Tag() : 0); }
    HRESULT put_Tag(std::int32_t value) override
    {
        return with([&](TFigure& figure) { figure.SetTag(value); });
    }
    HRESULT get_Caption(QString* value) override
    {
        return this->safeCall([&] { return put(value, m_figure ? m_figure->GetCaption() : QString()); });
    }
    HRESULT get_Bounds(IModelRect** value) override
    {
        return this->safeCall([&] { return put(value, bounds().detach()); });
    }
    HRESULT Distance(double x, double y, double insideValue, double* value) override
    {
        return this->safeCall([&] {
            return put(value, m_figure ? m_figure->Distance({x, y}, insideValue) : UndefinedValue);
        });
    }
    HRESULT TransformByConverter(ICoordinateTransformer* transformer) override
    {
        return with([&](TFigure& figure) { figure.TransformByConverter(transformer); });
    }
    HRESULT AffineTransform(double a, double b, double c, double d, double e, double f) override
    {
        return with([&](TFigure& figure) { figure.AffineTransform(a, b, c, d, e, f); });
    }
    HRESULT MoveBy(double dx, double dy) override
    {
        return with([&](TFigure& figure) { figure.MoveBy(dx, dy); });
    }
    HRESULT get_AdjustPointCount(std::int32_t* value) override
    {
        return this->safeCall([&] { return put(value, m_figure ? m_figure->GetAdjustPointCount() : 0); });
    }
    HRESULT AdjustPointCursor(std::int32_t index, std::int32_t* cursor1, std::int32_t* cursor2) override
    {
        return this->safeCall([&] {
            const std::int32_t cursor = m_figure ? m_figure->GetAdjustPointCursor(index, 0) : 0;
            put(cursor1, cursor);
            return put(cursor2, cursor);
        });
    }
    HRESULT AdjustPointKind(std::int32_t index, std::int32_t* value) override
    {
        return this->safeCall([&] { return put(value, m_figure ? m_figure->GetAdjustPoint(index).Kind : 0); });
    }
    HRESULT AdjustPoint(std::int32_t index, IModelPoint** value) override
    {
        return this->safeCall([&] { return put(value, adjustPoint(index).detach()); });
    }
    HRESULT MoveAdjustPoint(std::int32_t index, double x, double y) override
    {
        return with([&](TFigure& figure) { figure.MoveAdjustPointTo(index, {x, y}); });
    }
    HRESULT get_EndPointCount(std::int32_t* value) override
    {
        return this->safeCall([&] { return put(value, m_figure ? m_figure->GetEndPointCount() : 0); });
    }
    HRESULT EndPoint(std::int32_t index, IModelPoint** value) override
    {
        return this->safeCall([&] { return put(value, endPoint(index).detach()); });
    }
    HRESULT Assign(IFigure* source) override
    {
        return this->safeCall([&] { assign(source); });
    }
    HRESULT Clone(bool addToOwner, IDispatch** value) override
    {
        return this->safeCall([&] { return put(value, clone(addToOwner).detach()); });
    }
    HRESULT CreateLike(IDispatch* figureSet, IDispatch** value) override
    {
        return this->safeCall([&] { return put(value, createLike(figureSet).detach()); });
    }
    HRESULT Delete() override
    {
        return this->safeCall([&] { deleteFigure(); });
    }
    HRESULT get_SaveState(std::int32_t* value) override
    {
        return this->safeCall([&] { return put(value, saveState()); });
    }
    HRESULT RestoreState(std::int32_t state) override
    {
        return this->safeCall([&] { restoreState(state); });
    }
    HRESULT BeginUpdate(const QString& caption) override
    {
        return with([&](TFigure& figure) { figure.BeginUpdateRes(caption); });
    }
    HRESULT CancelUpdate() override
    {
        return with([&](TFigure& figure) { figure.CancelUpdate(); });
    }
    HRESULT EndUpdate() override
    {
        return with([&](TFigure& figure) { figure.EndUpdate(); });
    }
    HRESULT get_Updating(bool* value) override { return put(value, m_figure && m_figure->IsUpdating()); }

protected:
    explicit TCFigureImpl(TFigure* figure = nullptr)
        : TFigureTwinBase(figure)
    {
    }
    void AutoInitialize() override { attachOrCreate(m_attached ? nullptr : Derived::CreateOwnFigure()); }

private:
    template<class T, class V> static HRESULT put(T* out, V&& value)
    {
        if (!out) {
            return E_POINTER;
        }
        *out = std::forward<V>(value);
        return S_OK;
    }
    // Runs body on the figure; nothing without one.
    template<class Body> HRESULT with(Body&& body)
    {
        return this->safeCall([&] {
            if (m_figure) {
                body(*m_figure);
            }
        });
    }
};

// The twin of figure kinds without a twin of their own; it cannot make a figure.
class TCFigure final : public TCFigureImpl<TCFigure>
{
public:
    static QString autoClassName() { return QStringLiteral("TCFigure"); }
    static TFigure* CreateOwnFigure();

    explicit TCFigure(TFigure* figure = nullptr)
        : TCFigureImpl(figure)
    {
    }
};

// A TCFigure attached to figure, with the caller's reference. EOleError
// without a registered factory.
ComPtr<IDispatch> createFigureTwin(TFigure* figure);
