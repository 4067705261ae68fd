/*
 * Builds the automation objects from layered templates: TCShapeFigureImpl answers what shapes have
 * in common, and the point and multipoint templates add their own members over the same m_figure.
 * A call arrives through the virtual functions or, by dispatch id, through static tables chained
 * to those of the base. Most members then pass through answer for reading or edit for writing, so
 * a twin without a figure gives a default value or does nothing. The point objects from get_Point
 * write their changes back through the twin that made them.
 */
#pragma once

// The automation twins of the point and multipoint shapes and the dual
// interfaces they serve: IShapeFigure (every shape: its type, centre and the
// queries between two shapes), IShapePoint (the coordinates, measure and z of
// a point shape) and IShapeMultipoint (the points of a multipoint with their
// measures and z values).
//
// The type library gives a name one dispatch id along an interface's chain,
// so the shape's copy and its distance to another shape, which IFigure's
// Clone and Distance already name, are CloneShape and ShapeDistance here.

#include "sx/figures/FigureTwins.h"
#include "sx/figures/GeomAuto.h"
#include "sx/figures/ShapeMultipoints.h"
#include "sx/figures/ShapePoints.h"

// Declaring these is enough here, since the header takes them by reference alone.
class TypeLibBuilder;
class ComModule;

// Early-bound callers find a function by its position, so inserting, removing or reordering
// functions breaks callers built against this interface id. The order matches dispatch ids 31 to
// 39.
struct IShapeFigure : IFigure
{
    TV_INTERFACE_IID("{60100003-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT get_ShapeType(std::int32_t* value) = 0;
    virtual HRESULT get_Center(IModelPoint** value) = 0;
    virtual HRESULT get_Centroid(IModelPoint** value) = 0;
    virtual HRESULT get_HasZ(bool* value) = 0;
    virtual HRESULT get_HasMeasures(bool* value) = 0;
    virtual HRESULT get_CloneShape(IShapeFigure** value) = 0;
    virtual HRESULT LiesWithin(IShapeFigure* other, double tolerance, bool* value) = 0;
    virtual HRESULT Intersects(IShapeFigure* other, double tolerance, bool* value) = 0;
    virtual HRESULT ShapeDistance(IShapeFigure* other, double* value) = 0;
};

// The get and put of a property share one dispatch id, from 40 for Point to 44 for M. Z comes
// before M here and in the ids.
struct IShapePoint : IShapeFigure
{
    TV_INTERFACE_IID("{60100005-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT get_Point(IModelPoint** value) = 0;
    virtual HRESULT put_Point(IModelPoint* value) = 0;
    virtual HRESULT get_X(double* value) = 0;
    virtual HRESULT put_X(double value) = 0;
    virtual HRESULT get_Y(double* value) = 0;
    virtual HRESULT put_Y(double value) = 0;
    virtual HRESULT get_Z(double* value) = 0;
    virtual HRESULT put_Z(double value) = 0;
    virtual HRESULT get_M(double* value) = 0;
    virtual HRESULT put_M(double value) = 0;
};

// Indexes of existing points start at 0. The dispatch ids run from 40 to 50 and overlap those of
// IShapePoint with other meanings, so an id makes sense only together with its interface.
struct IShapeMultipoint : IShapeFigure
{
    TV_INTERFACE_IID("{60100009-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT get_PointCount(std::int32_t* value) = 0;
    virtual HRESULT put_PointCount(std::int32_t value) = 0;
    virtual HRESULT put_Points(const OleVariant& value) = 0;
    virtual HRESULT get_Point(std::int32_t index, IModelPoint** value) = 0;
    virtual HRESULT put_Point(std::int32_t index, IModelPoint* value) = 0;
    virtual HRESULT get_Z(std::int32_t index, double* value) = 0;
    virtual HRESULT put_Z(std::int32_t index, double value) = 0;
    virtual HRESULT get_M(std::int32_t index, double* value) = 0;
    virtual HRESULT put_M(std::int32_t index, double value) = 0;
    virtual HRESULT AddPoint(double x, double y) = 0;
    virtual HRESULT AddPointM(double x, double y, double m) = 0;
    virtual HRESULT AddPointZ(double x, double y, double z, double m) = 0;
    virtual HRESULT InsertPoint(std::int32_t index, double x, double y) = 0;
    virtual HRESULT InsertPointM(std::int32_t index, double x, double y, double m) = 0;
    virtual HRESULT InsertPointZ(std::int32_t index, double x, double y, double z, double m) = 0;
};

// The three interfaces in the figures' type library.
void AddShapeInterfaces(TypeLibBuilder& lib);
// The factories of the six shape twins.
void AddShapeFactories(ComModule& module);

// The shape behind an interface of a shape twin; null for null or a twin without figure.
TShapeFigure* ShapeOfInterface(IShapeFigure* shape);

// The members every shape twin serves.
template<class Derived, class Interface> class TCShapeFigureImpl : public TCFigureImpl<Derived, Interface>
{
    using Base = TCFigureImpl<Derived, Interface>;

public:
    // Has a name of its own so that the derived templates can chain to it while they define
    // dispatchTable themselves. Interface is the most derived one, such as IShapePoint, whose
    // description includes the inherited ids 31 to 39. The table is a function static, built once
    // for a twin class on first use.
    static const DispatchTable<Derived>& shapeTable()
    {
        using T = TCShapeFigureImpl;
        static const DispatchTable<Derived> table(DispatchDetail::interfaceInfo(figuresTypeLib(), Interface::iid()),
            Base::dispatchTable(),
            {dispGet(31, &T::get_ShapeType), dispGet(32, &T::get_Center), dispGet(33, &T::get_Centroid),
                dispGet(34, &T::get_HasZ), dispGet(35, &T::get_HasMeasures), dispGet(36, &T::get_CloneShape),
                dispMethod(37, &T::LiesWithin), dispMethod(38, &T::Intersects), dispMethod(39, &T::ShapeDistance)});
        return table;
    }

    HRESULT get_ShapeType(std::int32_t* value) override
    {
        // The mask keeps the low seven bits. The point and multipoint types 1, 8, 11, 18, 21 and
        // 28 pass unchanged, while 156 (128 + 28) would be reported as 28.
        return answer(
            value, [](TShapeFigure& shape) { return std::int32_t(shape.GetShapeType() & 0x7F); }, 0);
    }
    HRESULT get_Center(IModelPoint** value) override
    {
        // Without a figure the caller still receives a point object, at (0, 0), rather than null.
        // No callback is passed, unlike in get_Point, so changes to the returned point are not
        // written back to the shape. The detached reference belongs to the caller.
        return this->safeCall([&] {
            if (!value) {
                return E_POINTER;
            }
            *value = CreateAutoModelPoint(shape() ? ShapeCenter(shape()) : TModelPoint {0, 0}).detach();
            return S_OK;
        });
    }
    // Both names give the result of ShapeCenter; no separate centroid is calculated.
    HRESULT get_Centroid(IModelPoint** value) override { return get_Center(value); }
    HRESULT get_HasZ(bool* value) override
    {
        return answer(
            value, [](TShapeFigure& shape) { return shape.HasZ(); }, false);
    }
    HRESULT get_HasMeasures(bool* value) override
    {
        return answer(
            value, [](TShapeFigure& shape) { return shape.HasMeasures(); }, false);
    }
    HRESULT get_CloneShape(IShapeFigure** value) override
    {
        return this->safeCall([&] {
            if (!value) {
                return E_POINTER;
            }
            *value = nullptr;
            if (shape()) {
                // The result was set to null first, so it stays null if cloning throws or the copy
                // lacks the shape interface. The local pointer releases its own reference on
                // leaving the block, and the detached one passes to the caller.
                ComPtr<IDispatch> copy = this->clone(false);
                *value = queryInterface<IShapeFigure>(copy.get()).detach();
            }
            return S_OK;
        });
    }
    HRESULT LiesWithin(IShapeFigure* other, double tolerance, bool* value) override
    {
        // ShapeOfInterface gives null for a null interface, for a twin without a figure and for a
        // figure that is not a shape, so the shape's query can receive a null pointer. The test
        // has a direction: this shape within the other.
        return answer(
            value, [&](TShapeFigure& shape) { return shape.LiesWithin(ShapeOfInterface(other), tolerance); }, false);
    }
    HRESULT Intersects(IShapeFigure* other, double tolerance, bool* value) override
    {
        return answer(
            value, [&](TShapeFigure& shape) { return shape.Intersects(ShapeOfInterface(other), tolerance); }, false);
    }
    HRESULT ShapeDistance(IShapeFigure* other, double* value) override
    {
        // The leading :: selects the free function; without it the name would find this member. A
        // twin without a figure answers UndefinedValue, because 0 would read as two shapes that
        // touch.
        return answer(
            value, [&](TShapeFigure& shape) { return ::ShapeDistance(&shape, ShapeOfInterface(other)); },
            UndefinedValue);
    }

protected:
    using Base::Base;

    // The cast is unchecked and relies on the twin having been given a shape. Null stays null,
    // which is what answer and edit test for.
    TShapeFigure* shape() const { return static_cast<TShapeFigure*>(this->m_figure); }

    // The member's value from the shape, Otherwise without one.
    template<class V, class F, class D> HRESULT answer(V* out, F&& read, D otherwise)
    {
        // The reader runs only with a figure and a place for the result, so the lambdas passed in
        // need no null tests. Both branches convert to V, which gives the conditional one type
        // when the reader and the default differ, such as a bool field with a false default or a
        // count with 0.
        return this->safeCall([&] {
            if (!out) {
                return E_POINTER;
            }
            *out = shape() ? V(read(*shape())) : V(otherwise);
            return S_OK;
        });
    }
    // Runs the body on the shape; nothing without one.
    template<class S, class Body> HRESULT edit(Body&& body)
    {
        // S must be a class the figure really has, since the cast is unchecked. The body returns
        // nothing, so the result code is left to safeCall, and a twin without a figure skips the
        // body without an error.
        return this->safeCall([&] {
            if (shape()) {
                body(static_cast<S&>(*shape()));
            }
        });
    }
};

template<class Derived> class TCShapePointImpl : public TCShapeFigureImpl<Derived, IShapePoint>
{
    using Base = TCShapeFigureImpl<Derived, IShapePoint>;

public:
    // Own ids start at 40; lower ones are found through the chained shapeTable. The get and put
    // entries of a property carry the same id, and the kind of the call tells them apart.
    static const DispatchTable<Derived>& dispatchTable()
    {
        using T = TCShapePointImpl;
        static const DispatchTable<Derived> table(DispatchDetail::interfaceInfo(figuresTypeLib(), IShapePoint::iid()),
            Base::shapeTable(),
            {dispGet(40, &T::get_Point), dispPut(40, &T::put_Point), dispGet(41, &T::get_X), dispPut(41, &T::put_X),
                dispGet(42, &T::get_Y), dispPut(42, &T::put_Y), dispGet(43, &T::get_Z), dispPut(43, &T::put_Z),
                dispGet(44, &T::get_M), dispPut(44, &T::put_M)});
        return table;
    }

    HRESULT get_Point(IModelPoint** value) override
    {
        return this->safeCall([&] {
            if (!value) {
                return E_POINTER;
            }
            // The proxy's changes move the point.
            TShapePoint* figure = point();
            *value = CreateAutoModelPoint(figure ? figure->GetPoint() : TModelPoint {0, 0}, 0,
                [twin = ComPtr<IShapePoint>(static_cast<IShapePoint*>(this))](const TDoublePoint& p, std::int32_t) {
                    // The callback holds a counted reference, so a point object that a script
                    // keeps also keeps the twin alive. The coordinates are written one after the
                    // other: a move from (1, 2) to (3, 4) passes through (3, 2) and makes two
                    // edits. OleCheck throws on a failed result, so a refused X stops the move
                    // before Y is tried.
                    OleCheck(twin->put_X(p.X));
                    OleCheck(twin->put_Y(p.Y));
                }).detach();
            return S_OK;
        });
    }
    HRESULT put_Point(IModelPoint* value) override
    {
        return this->safeCall([&] {
            // Both coordinates go into one SetPoint, so this is a single edit, unlike put_X
            // followed by put_Y.
            const TModelPoint p = AutoModelPointToModelPoint(value);
            if (TShapePoint* figure = point()) {
                figure->SetPoint(p);
            }
        });
    }
    HRESULT get_X(double* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapePoint&>(s).GetPoint().X; }, 0.0);
    }
    HRESULT put_X(double value) override
    {
        // SetX keeps the stored Y and calls SetPoint, so a step within the comparison tolerance
        // changes nothing.
        return this->template edit<TShapePoint>([&](TShapePoint& s) { s.SetX(value); });
    }
    HRESULT get_Y(double* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapePoint&>(s).GetPoint().Y; }, 0.0);
    }
    HRESULT put_Y(double value) override
    {
        return this->template edit<TShapePoint>([&](TShapePoint& s) { s.SetY(value); });
    }
    HRESULT get_Z(double* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapePoint&>(s).GetZ(); }, 0.0);
    }
    HRESULT put_Z(double value) override
    {
        // A kind without z drops the value in SetZ without an error, and get_Z goes on answering
        // 0. put_M behaves the same way for a kind without measures.
        return this->template edit<TShapePoint>([&](TShapePoint& s) { s.SetZ(value); });
    }
    HRESULT get_M(double* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapePoint&>(s).GetM(); }, 0.0);
    }
    HRESULT put_M(double value) override
    {
        return this->template edit<TShapePoint>([&](TShapePoint& s) { s.SetM(value); });
    }

protected:
    using Base::Base;
    // Unchecked like shape(): the three point twins create figures derived from TShapePoint, and
    // createTwin picks them by the point types.
    TShapePoint* point() const { return static_cast<TShapePoint*>(this->m_figure); }
};

template<class Derived> class TCShapeMultipointImpl : public TCShapeFigureImpl<Derived, IShapeMultipoint>
{
    using Base = TCShapeFigureImpl<Derived, IShapeMultipoint>;

public:
    // Follows IShapeMultipoint: 41 has a put entry alone because Points cannot be read, and the
    // members from 45 on are methods. The ids are the ones AddShapeInterfaces publishes.
    static const DispatchTable<Derived>& dispatchTable()
    {
        using T = TCShapeMultipointImpl;
        static const DispatchTable<Derived> table(
            DispatchDetail::interfaceInfo(figuresTypeLib(), IShapeMultipoint::iid()), Base::shapeTable(),
            {dispGet(40, &T::get_PointCount), dispPut(40, &T::put_PointCount), dispPut(41, &T::put_Points),
                dispGet(42, &T::get_Point), dispPut(42, &T::put_Point), dispGet(43, &T::get_Z), dispPut(43, &T::put_Z),
                dispGet(44, &T::get_M), dispPut(44, &T::put_M), dispMethod(45, &T::AddPoint),
                dispMethod(46, &T::AddPointM), dispMethod(47, &T::AddPointZ), dispMethod(48, &T::InsertPoint),
                dispMethod(49, &T::InsertPointM), dispMethod(50, &T::InsertPointZ)});
        return table;
    }

    HRESULT get_PointCount(std::int32_t* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return s.ShapePointCount(); }, 0);
    }
    HRESULT put_PointCount(std::int32_t value) override
    {
        return edit([&](TShapeMultipoint& s) {
            // Counts below 1 are raised to 1, so 0 or -5 leaves one point. The comparison uses the
            // raised value, so asking for 0 when one point is left makes no edit.
            const int count = std::max(value, 1);
            if (count != s.GetPointCount()) {
                s.SetPointCount(count);
            }
        });
    }
    HRESULT put_Points(const OleVariant& value) override
    {
        return edit([&](TShapeMultipoint& s) {
            TModelPointDynArray points;
            // The points are replaced only when the conversion succeeds; otherwise the shape keeps
            // its old ones.
            if (SafeArrayToModelPoints(value, points)) {
                s.SetPoints(points);
            }
        });
    }
    HRESULT get_Point(std::int32_t index, IModelPoint** value) override
    {
        return this->safeCall([&] {
            if (!value) {
                return E_POINTER;
            }
            TShapeMultipoint* figure = multipoint();
            // Checked before the point object is created, so a bad index leaves no object behind.
            // A twin without a figure passes the check and answers (0, 0). The index goes along to
            // the point object, whose callback needs it to write back.
            checkListIndex(figure, index);
            *value = CreateAutoModelPoint(figure ? figure->GetPoint(index) : TModelPoint {0, 0}, index,
                [twin = ComPtr<IShapeMultipoint>(static_cast<IShapeMultipoint*>(this))](
                    const TDoublePoint& p, std::int32_t at) {
                    // The new position travels in a temporary point object, so both coordinates
                    // reach the figure in one put_Point, where the single point's callback needs
                    // two calls. The target is named by its index, and put_Point checks that index
                    // again in case the list has become shorter.
                    ComPtr<IModelPoint> moved = CreateAutoModelPoint(p);
                    OleCheck(twin->put_Point(at, moved.get()));
                }).detach();
            return S_OK;
        });
    }
    HRESULT put_Point(std::int32_t index, IModelPoint* value) override
    {
        return this->safeCall([&] {
            const TModelPoint p = AutoModelPointToModelPoint(value);
            TShapeMultipoint* figure = multipoint();
            // The check comes before SetPoint, so reading and writing a point give scripts the
            // same list error.
            checkListIndex(figure, index);
            if (figure) {
                figure->SetPoint(index, p);
            }
        });
    }
    HRESULT get_Z(std::int32_t index, double* value) override
    {
        // The index is passed on as given, here and in the other z and measure members;
        // checkListIndex serves the Point property alone.
        return this->answer(
            value, [&](TShapeFigure& s) { return static_cast<TShapeMultipoint&>(s).GetPointZ(index); }, 0.0);
    }
    HRESULT put_Z(std::int32_t index, double value) override
    {
        return edit([&](TShapeMultipoint& s) { s.SetPointZ(index, value); });
    }
    HRESULT get_M(std::int32_t index, double* value) override
    {
        return this->answer(
            value, [&](TShapeFigure& s) { return static_cast<TShapeMultipoint&>(s).GetPointM(index); }, 0.0);
    }
    HRESULT put_M(std::int32_t index, double value) override
    {
        return edit([&](TShapeMultipoint& s) { s.SetPointM(index, value); });
    }
    HRESULT AddPoint(double x, double y) override
    {
        return edit([&](TShapeMultipoint& s) { s.AddPoint({x, y}); });
    }
    // Adding is inserting at index -1, so the choice by kind of multipoint stays in one place, the
    // insert method.
    HRESULT AddPointM(double x, double y, double m) override { return InsertPointM(-1, x, y, m); }
    HRESULT AddPointZ(double x, double y, double z, double m) override { return InsertPointZ(-1, x, y, z, m); }
    HRESULT InsertPoint(std::int32_t index, double x, double y) override
    {
        return edit([&](TShapeMultipoint& s) { s.InsertPoint(index, {x, y}); });
    }
    HRESULT InsertPointM(std::int32_t index, double x, double y, double m) override
    {
        return edit([&](TShapeMultipoint& s) {
            // A multipoint without measures still gains the point and drops m, so a script can use
            // one call for all kinds.
            if (auto* measured = dynamic_cast<TShapeMultipointM*>(&s)) {
                measured->InsertPointM(index, {x, y}, m);
            } else {
                s.InsertPoint(index, {x, y});
            }
        });
    }
    HRESULT InsertPointZ(std::int32_t index, double x, double y, double z, double m) override
    {
        return edit([&](TShapeMultipoint& s) {
            // The kind with z is tried first, because one that also passed the measured cast would
            // lose its z there. For x 1, y 2, z 5, m 7 the z kind receives all four values, the
            // measured kind (1, 2) with 7, and the plain kind (1, 2).
            if (auto* withZ = dynamic_cast<TShapeMultipointZ*>(&s)) {
                withZ->InsertPointZM(index, {x, y}, z, m);
            } else if (auto* measured = dynamic_cast<TShapeMultipointM*>(&s)) {
                measured->InsertPointM(index, {x, y}, m);
            } else {
                s.InsertPoint(index, {x, y});
            }
        });
    }

protected:
    using Base::Base;
    TShapeMultipoint* multipoint() const { return static_cast<TShapeMultipoint*>(this->m_figure); }
    // Hides the base's edit and fixes its figure class, which spares the members above the longer
    // call with a template argument.
    template<class Body> HRESULT edit(Body&& body) { return Base::template edit<TShapeMultipoint>(body); }

private:
    // The list error scripts know from indexed members.
    static void checkListIndex(TShapeMultipoint* figure, std::int32_t index)
    {
        // Valid indexes run from 0 to the count less one: with three points, -1 and 3 throw. A
        // null figure passes, since the callers then read a default or write nothing. It throws
        // instead of returning a code, so the callers run it inside safeCall.
        if (figure && (index < 0 || index >= figure->GetPointCount())) {
            throw EShapeError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
        }
    }
};

// The constructor is defined in the source: defined here, it made every unit
// that includes this header emit the twin's table of virtual functions and
// instantiate all of its base templates, about half of such a unit's compile.
// ShapeMultipartTwins.h declares its twins with it too, and ends it.
#define TV_SHAPE_TWIN(Name, ImplBase, ShapeClass)                                                                      \
    class Name final : public ImplBase<Name>                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        static QString autoClassName() { return QStringLiteral(#Name); }                                               \
        static TFigure* CreateOwnFigure() { return new ShapeClass; }                                                   \
        explicit Name(TFigure* figure = nullptr);                                                                      \
    }

// The last argument is the figure a new twin creates. It must derive from TShapePoint, to which
// the template casts unchecked, and its shape type must be the one in the twin's row of
// shapeTwins, or created and attached twins would differ in class.
TV_SHAPE_TWIN(TCShapePoint, TCShapePointImpl, TShapePoint);
TV_SHAPE_TWIN(TCShapePointM, TCShapePointImpl, TShapePointM);
TV_SHAPE_TWIN(TCShapePointZ, TCShapePointImpl, TShapePointZ);
// The same rule holds here with TShapeMultipoint as the required base. The insert methods find the
// measured and z kinds by a checked cast, so the three twins can share one template.
TV_SHAPE_TWIN(TCShapeMultipoint, TCShapeMultipointImpl, TShapeMultipoint);
TV_SHAPE_TWIN(TCShapeMultipointM, TCShapeMultipointImpl, TShapeMultipointM);
TV_SHAPE_TWIN(TCShapeMultipointZ, TCShapeMultipointImpl, TShapeMultipointZ);
