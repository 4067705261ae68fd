/*
 * Answers automation calls on polylines and polygons by forwarding them to the attached figure. A
 * call arrives through a dispatch table or directly through the interface, passes through the
 * base's answer, edit or safeCall wrapper, and ends in a method of TShapeMultipart or of its
 * measured and z kinds. The tables are chained: the polyline and polygon tables extend the
 * multipart table, which extends the one of the base. Kinds without measures or z values accept
 * the calls about them, reading zero and ignoring what is written.
 */
#pragma once

// The automation twins of the polylines and polygons and the dual interfaces
// they serve: IShapeMultipart (parts, points, measures and z values),
// IShapePolyline (lengths) and IShapePolygon (perimeters, area, simplification).
// Counts from scripts go through the shape's own limits, so a script asking
// for two billion parts gets an error, not an allocation.

#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapeTwins.h"

// The methods stand in the order in which AddMultipartInterfaces lists the members, with the
// getter before the setter. A caller bound to the virtual table depends on that order, so
// inserting a method here shifts those after it and also the ones of both derived interfaces.
struct IShapeMultipart : IShapeFigure
{
    TV_INTERFACE_IID("{6010000D-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT get_PointCount(std::int32_t* value) = 0;
    virtual HRESULT get_PartCount(std::int32_t* value) = 0;
    virtual HRESULT put_PartCount(std::int32_t value) = 0;
    virtual HRESULT get_PartPointCount(std::int32_t part, std::int32_t* value) = 0;
    virtual HRESULT put_PartPointCount(std::int32_t part, std::int32_t value) = 0;
    virtual HRESULT SetPartCounts(const OleVariant& counts) = 0;
    virtual HRESULT SetPartPoints(std::int32_t part, const OleVariant& coordinates) = 0;
    virtual HRESULT SetPoints(const OleVariant& coordinates) = 0;
    virtual HRESULT get_Point(std::int32_t part, std::int32_t index, IModelPoint** value) = 0;
    virtual HRESULT put_Point(std::int32_t part, std::int32_t index, IModelPoint* value) = 0;
    virtual HRESULT get_PointZ(std::int32_t part, std::int32_t index, double* value) = 0;
    virtual HRESULT put_PointZ(std::int32_t part, std::int32_t index, double value) = 0;
    virtual HRESULT get_PointM(std::int32_t part, std::int32_t index, double* value) = 0;
    virtual HRESULT put_PointM(std::int32_t part, std::int32_t index, double value) = 0;
    virtual HRESULT AddPoint(double x, double y) = 0;
    virtual HRESULT AddPointM(double x, double y, double m) = 0;
    virtual HRESULT AddPointZM(double x, double y, double z, double m) = 0;
    virtual HRESULT InsertPoint(std::int32_t part, std::int32_t index, double x, double y) = 0;
    virtual HRESULT InsertPointM(std::int32_t part, std::int32_t index, double x, double y, double m) = 0;
    virtual HRESULT InsertPointZM(std::int32_t part, std::int32_t index, double x, double y, double z, double m) = 0;
};

struct IShapePolyline : IShapeMultipart
{
    TV_INTERFACE_IID("{6010000F-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT get_Length(double* value) = 0;
    virtual HRESULT get_Length3D(double* value) = 0;
};

struct IShapePolygon : IShapeMultipart
{
    TV_INTERFACE_IID("{60100013-170B-11D7-A13A-0050BF5A903A}")
    virtual HRESULT get_Perimeter(double* value) = 0;
    virtual HRESULT get_Perimeter3D(double* value) = 0;
    virtual HRESULT get_Area(double* value) = 0;
    virtual HRESULT Simplify(bool* result) = 0;
};

// The three interfaces in the figures' type library.
void AddMultipartInterfaces(TypeLibBuilder& lib);
// The factories of the six multipart twins.
void AddMultipartFactories(ComModule& module);
// The twin of a polyline or polygon kind, attached to it; null for other kinds.
ComPtr<IDispatch> CreateMultipartTwin(TShapeFigure* shape);

// Shared body of the six twins. Interface is the most derived interface a twin serves, so the
// polyline and polygon layers add only their own members. Readers use answer with a fallback
// value, writers use edit, and the range checks are left to the figure, which throws on a bad part
// or index.
template<class Derived, class Interface> class TCShapeMultipartImpl : public TCShapeFigureImpl<Derived, Interface>
{
    using Base = TCShapeFigureImpl<Derived, Interface>;

public:
    static const DispatchTable<Derived>& multipartTable()
    {
        using T = TCShapeMultipartImpl;
        // Built once for each twin class, because the table is typed by Derived. A readable and
        // writable property needs two entries with one id, as with 41 for the part count.
        static const DispatchTable<Derived> table(
            DispatchDetail::interfaceInfo(figuresTypeLib(), IShapeMultipart::iid()), Base::shapeTable(),
            {dispGet(40, &T::get_PointCount), dispGet(41, &T::get_PartCount), dispPut(41, &T::put_PartCount),
                dispGet(42, &T::get_PartPointCount), dispPut(42, &T::put_PartPointCount),
                dispMethod(43, &T::SetPartCounts), dispMethod(44, &T::SetPartPoints), dispMethod(45, &T::SetPoints),
                dispGet(46, &T::get_Point), dispPut(46, &T::put_Point), dispGet(47, &T::get_PointZ),
                dispPut(47, &T::put_PointZ), dispGet(48, &T::get_PointM), dispPut(48, &T::put_PointM),
                dispMethod(49, &T::AddPoint), dispMethod(50, &T::AddPointM), dispMethod(51, &T::AddPointZM),
                dispMethod(52, &T::InsertPoint), dispMethod(53, &T::InsertPointM), dispMethod(54, &T::InsertPointZM)});
        return table;
    }

    HRESULT get_PointCount(std::int32_t* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return s.ShapePointCount(); }, 0);
    }
    HRESULT get_PartCount(std::int32_t* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapeMultipart&>(s).GetPartCount(); }, 0);
    }
    HRESULT put_PartCount(std::int32_t value) override
    {
        return edit([&](TShapeMultipart& s) { s.SetPartCount(value); });
    }
    HRESULT get_PartPointCount(std::int32_t part, std::int32_t* value) override
    {
        return this->answer(
            value, [&](TShapeFigure& s) { return static_cast<TShapeMultipart&>(s).GetPartPointCount(part); }, 0);
    }
    HRESULT put_PartPointCount(std::int32_t part, std::int32_t value) override
    {
        return edit([&](TShapeMultipart& s) { s.SetPartPointCount(part, value); });
    }
    HRESULT SetPartCounts(const OleVariant& counts) override
    {
        return edit([&](TShapeMultipart& s) {
            TIntegerDynArray values;
            // An array that can't be converted, or an empty one, leaves the figure as it is.
            // Removing the parts is done by setting PartCount to 0 instead.
            if (SafeArrayToIntegers(counts, values) && !values.isEmpty()) {
                s.SetPartCounts(values);
            }
        });
    }
    HRESULT SetPartPoints(std::int32_t part, const OleVariant& coordinates) override
    {
        return edit([&](TShapeMultipart& s) {
            TModelPointDynArray points;
            if (SafeArrayToModelPoints(coordinates, points)) {
                s.SetPartPoints(part, points);
            }
        });
    }
    HRESULT SetPoints(const OleVariant& coordinates) override
    {
        return edit([&](TShapeMultipart& s) {
            TModelPointDynArray points;
            if (SafeArrayToModelPoints(coordinates, points)) {
                s.SetPoints(points);
            }
        });
    }
    // Hands out a proxy of the point rather than the point itself. The proxy carries the running
    // index over the whole figure: with parts of 4 and 3 points, part 1 and index 2 give 4 + 2 =
    // 6. Without a figure the proxy starts at the origin with index 0.
    HRESULT get_Point(std::int32_t part, std::int32_t index, IModelPoint** value) override
    {
        return this->safeCall([&] {
            if (!value) {
                return E_POINTER;
            }
            TShapeMultipart* figure = multipart();
            // Has to come before the running index is worked out: GetPartPoint throws on a bad
            // part or index, while PartPointToIndex only adds the numbers up.
            const TModelPoint point = figure ? figure->GetPartPoint(part, index) : TModelPoint {0, 0};
            const std::int32_t running = figure ? figure->PartPointToIndex(part, index) : 0;
            // The proxy's changes move the point it was read from, by its running index.
            *value = CreateAutoModelPoint(point, running,
                [twin = ComPtr<IShapeMultipart>(static_cast<IShapeMultipart*>(this))](
                    const TDoublePoint& p, std::int32_t at) {
                    // The captured pointer keeps the twin alive as long as the proxy's callback.
                    // The figure is looked up again at each change instead of being captured, and
                    // a change that finds no multipart figure is dropped.
                    if (auto* shape = dynamic_cast<TShapeMultipart*>(ShapeOfInterface(twin.get()))) {
                        shape->SetPointByIndex(at, p);
                    }
                }).detach();
            return S_OK;
        });
    }
    HRESULT put_Point(std::int32_t part, std::int32_t index, IModelPoint* value) override
    {
        // SetPartPoint checks the protection and opens its own Edit, so this setter needs only the
        // error wrapper.
        return this->safeCall([&] {
            const TModelPoint p = AutoModelPointToModelPoint(value);
            if (TShapeMultipart* figure = multipart()) {
                figure->SetPartPoint(part, index, p);
            }
        });
    }
    HRESULT get_PointZ(std::int32_t part, std::int32_t index, double* value) override
    {
        return this->answer(
            value,
            [&](TShapeFigure& s) {
                // A kind without z values answers 0 before the part and index are looked at; a z
                // kind checks both and throws when they are out of range.
                auto* z = dynamic_cast<TShapeMultipartZ*>(&s);
                return z ? z->GetPointZ(part, index) : 0.0;
            },
            0.0);
    }
    HRESULT put_PointZ(std::int32_t part, std::int32_t index, double value) override
    {
        return edit([&](TShapeMultipart& s) {
            // Writing z to a kind that has no z row is ignored and reports no error.
            if (auto* z = dynamic_cast<TShapeMultipartZ*>(&s)) {
                z->SetPointZ(part, index, value);
            }
        });
    }
    HRESULT get_PointM(std::int32_t part, std::int32_t index, double* value) override
    {
        return this->answer(
            value,
            [&](TShapeFigure& s) {
                auto* m = dynamic_cast<TShapeMultipartM*>(&s);
                return m ? m->GetPointM(part, index) : 0.0;
            },
            0.0);
    }
    HRESULT put_PointM(std::int32_t part, std::int32_t index, double value) override
    {
        return edit([&](TShapeMultipart& s) {
            if (auto* m = dynamic_cast<TShapeMultipartM*>(&s)) {
                m->SetPointM(part, index, value);
            }
        });
    }
    HRESULT AddPoint(double x, double y) override
    {
        return edit([&](TShapeMultipart& s) { s.AppendPoint({x, y}); });
    }
    HRESULT AddPointM(double x, double y, double m) override
    {
        return edit([&](TShapeMultipart& s) {
            // This cast also succeeds for the z kinds, which derive from the measured one. They
            // get the measure here, and no z is passed on.
            if (auto* measured = dynamic_cast<TShapeMultipartM*>(&s)) {
                measured->AppendPointWithMeasure({x, y}, m);
            } else {
                s.AppendPoint({x, y});
            }
        });
    }
    HRESULT AddPointZM(double x, double y, double z, double m) override
    {
        return edit([&](TShapeMultipart& s) {
            // The z kind is tried before the measured one because it is both; in the other order
            // its z would be lost. Values the figure can't hold are dropped and the point is still
            // added.
            if (auto* withZ = dynamic_cast<TShapeMultipartZ*>(&s)) {
                withZ->AppendPointWithZAndMeasure({x, y}, z, m);
            } else if (auto* measured = dynamic_cast<TShapeMultipartM*>(&s)) {
                measured->AppendPointWithMeasure({x, y}, m);
            } else {
                s.AppendPoint({x, y});
            }
        });
    }
    HRESULT InsertPoint(std::int32_t part, std::int32_t index, double x, double y) override
    {
        return edit([&](TShapeMultipart& s) { s.InsertPoint(part, index, {x, y}); });
    }
    HRESULT InsertPointM(std::int32_t part, std::int32_t index, double x, double y, double m) override
    {
        return edit([&](TShapeMultipart& s) {
            if (auto* measured = dynamic_cast<TShapeMultipartM*>(&s)) {
                measured->InsertPointWithMeasure(part, index, {x, y}, m);
            } else {
                s.InsertPoint(part, index, {x, y});
            }
        });
    }
    HRESULT InsertPointZM(std::int32_t part, std::int32_t index, double x, double y, double z, double m) override
    {
        return edit([&](TShapeMultipart& s) {
            // Same order of tests as in AddPointZM, for the same reason.
            if (auto* withZ = dynamic_cast<TShapeMultipartZ*>(&s)) {
                withZ->InsertPointWithZAndMeasure(part, index, {x, y}, z, m);
            } else if (auto* measured = dynamic_cast<TShapeMultipartM*>(&s)) {
                measured->InsertPointWithMeasure(part, index, {x, y}, m);
            } else {
                s.InsertPoint(part, index, {x, y});
            }
        });
    }

protected:
    using Base::Base;
    // An unchecked cast: it relies on twins of this class being attached to multipart figures
    // only. Without a figure it gives null, which the two point accessors test for.
    TShapeMultipart* multipart() const { return static_cast<TShapeMultipart*>(this->m_figure); }
    // Fixes the figure type for the base's edit, so the bodies above receive a TShapeMultipart and
    // need no cast.
    template<class Body> HRESULT edit(Body&& body) { return Base::template edit<TShapeMultipart>(body); }
};

template<class Derived> class TCShapePolylineImpl : public TCShapeMultipartImpl<Derived, IShapePolyline>
{
    using Base = TCShapeMultipartImpl<Derived, IShapePolyline>;

public:
    static const DispatchTable<Derived>& dispatchTable()
    {
        using T = TCShapePolylineImpl;
        // Extends the multipart table, so ids 40 to 54 are answered there and just the two lengths
        // are bound here.
        static const DispatchTable<Derived> table(
            DispatchDetail::interfaceInfo(figuresTypeLib(), IShapePolyline::iid()), Base::multipartTable(),
            {dispGet(55, &T::get_Length), dispGet(56, &T::get_Length3D)});
        return table;
    }
    HRESULT get_Length(double* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapeMultipart&>(s).GetLength(); }, 0.0);
    }
    HRESULT get_Length3D(double* value) override
    {
        return this->answer(
            value,
            [](TShapeFigure& s) {
                auto* z = dynamic_cast<TShapeMultipartZ*>(&s);
                // Both the z row and code 13 are required for the spatial length; the other
                // polyline kinds answer with the flat length, so a script can ask any polyline for
                // Length3D.
                return z && s.GetShapeType() == 13 ? z->GetLength3D() : static_cast<TShapeMultipart&>(s).GetLength();
            },
            0.0);
    }

protected:
    using Base::Base;
};

template<class Derived> class TCShapePolygonImpl : public TCShapeMultipartImpl<Derived, IShapePolygon>
{
    using Base = TCShapeMultipartImpl<Derived, IShapePolygon>;

public:
    static const DispatchTable<Derived>& dispatchTable()
    {
        using T = TCShapePolygonImpl;
        static const DispatchTable<Derived> table(DispatchDetail::interfaceInfo(figuresTypeLib(), IShapePolygon::iid()),
            Base::multipartTable(),
            {dispGet(55, &T::get_Perimeter), dispGet(56, &T::get_Perimeter3D), dispGet(57, &T::get_Area),
                dispMethod(58, &T::Simplify)});
        return table;
    }
    HRESULT get_Perimeter(double* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapeMultipart&>(s).GetPerimeter(); }, 0.0);
    }
    HRESULT get_Perimeter3D(double* value) override
    {
        return this->answer(
            value,
            [](TShapeFigure& s) {
                auto* z = dynamic_cast<TShapeMultipartZ*>(&s);
                // As with Length3D, only code 15 has a spatial perimeter and the other polygon
                // kinds give the flat one.
                return z && s.GetShapeType() == 15 ? z->GetPerimeter3D()
                                                   : static_cast<TShapeMultipart&>(s).GetPerimeter();
            },
            0.0);
    }
    HRESULT get_Area(double* value) override
    {
        return this->answer(
            value, [](TShapeFigure& s) { return static_cast<TShapeMultipart&>(s).GetArea(); }, 0.0);
    }
    HRESULT Simplify(bool* result) override
    {
        // The arguments are no force and removal of collinear nodes. The result is therefore
        // false, and the polygon is left alone, when the tracing found nothing to change.
        return this->answer(
            result, [](TShapeFigure& s) { return static_cast<TShapeMultipart&>(s).Simplify(false, true); }, false);
    }

protected:
    using Base::Base;
};

// The class, its layer and the figure type it wraps. The constructors are defined in the source
// file with the same pairs of class and layer, and the macro is removed below so that it doesn't
// reach the files that include this one.
TV_SHAPE_TWIN(TCShapePolyline, TCShapePolylineImpl, TShapePolyline);
TV_SHAPE_TWIN(TCShapePolylineM, TCShapePolylineImpl, TShapePolylineM);
TV_SHAPE_TWIN(TCShapePolylineZ, TCShapePolylineImpl, TShapePolylineZ);
TV_SHAPE_TWIN(TCShapePolygon, TCShapePolygonImpl, TShapePolygon);
TV_SHAPE_TWIN(TCShapePolygonM, TCShapePolygonImpl, TShapePolygonM);
TV_SHAPE_TWIN(TCShapePolygonZ, TCShapePolygonImpl, TShapePolygonZ);

#undef TV_SHAPE_TWIN
