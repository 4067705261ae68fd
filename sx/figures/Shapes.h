#pragma once

// The shape figures of the shapefile geometry model: the type codes, the
// abstract shape base with the geometric questions two shapes are asked
// (distance, lies within, intersects, shape distance, centre), the non-point
// base with its cached bounds, and the conversion of a shape to any other
// shape type.
//
// Type codes: 1 point, 3 polyline, 5 polygon, 8 multipoint; 21, 23, 25, 28 the
// same with a measure per point; 11, 13, 15, 18 with a measure and a z value.

#include "sx/figures/Figures.h"

#include <memory>

// Failures of shapes: point and part indexes, counts, unsupported types.
TV_DECLARE_EXCEPTION(EShapeError, EFigureError);

// Index and count failures of the shape kinds.
[[noreturn]] void RaiseBadPointIndex();
[[noreturn]] void RaiseBadPointCount();

bool IsShapeTypeKnown(int code);
// True for 11, 13, 15, 18, 21, 23, 25, 28.
bool ShapeTypeHasMeasures(int code);
// True for 11, 13, 15, 18.
bool ShapeTypeHasZ(int code);
// 3, 5 or 8 for their kinds, 1 for every other code.
int BaseShapeType(int code);
// The display name of a type; an unknown code reads as code 18.
QString ShapeTypeCaption(int code);

class TShapeFigure : public TFigure
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    using TFigure::TFigure;

    virtual std::uint8_t GetShapeType() const = 0;
    int GetBaseShapeType() const { return BaseShapeType(GetShapeType()); }
    bool IsPolyline() const { return GetBaseShapeType() == 3; }
    bool IsPolygon() const { return GetBaseShapeType() == 5; }
    bool HasMeasures() const { return ShapeTypeHasMeasures(GetShapeType()); }
    bool HasZ() const { return ShapeTypeHasZ(GetShapeType()); }
    // The shape type the figure set holding the figure expects; 0 without a set or when it takes any.
    std::int32_t GetLayerShapeType() const;

    QString GetCaption() const override;
    // Copies from any shape kind, converting first when the kinds differ;
    // nothing for null or a figure that is no shape.
    void Assign(TFigure* source) override;
    // By base type: the point's distance; the least distance to a polyline's
    // parts; InsideValue inside a polygon, else the least distance to its
    // rings; the least distance to a multipoint's points.
    double Distance(const TModelPoint& point, double insideValue) const override;

    // The geometry in the multipart form every kind can give: a point as one
    // part of one point, a multipoint as one part of all its points. Measures
    // and z values are empty unless the kind carries them.
    virtual TMultipartRecord ShapeGeometry() const = 0;
    // All points in order, without copying parts.
    virtual int ShapePointCount() const = 0;
    virtual TModelPoint ShapePoint(int index) const = 0;

    bool LiesWithin(const TShapeFigure* other, double tolerance) const;
    bool Intersects(const TShapeFigure* other, double tolerance) const;

protected:
    // The twin of the point and multipoint kinds; the figure's twin for other kinds.
    ComPtr<IDispatch> CreateTwin() override;
    // Reads the class version and the figure part and returns the flag word;
    // the reader applies it (visibility) only once the whole record has read,
    // so that a damaged record changes nothing, also without a journal.
    static std::uint32_t readShapeHead(QIODevice& stream, const QString& name);
};

// The base of every shape except the point: bounds cached in cache 0.
class TShapeNonpoint : public TShapeFigure
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    using TShapeFigure::TShapeFigure;

    // The cached bounds, computed by CalcBounds when cache 0 is not valid.
    TModelRect GetBounds() const override;
    // The empty rectangle here.
    virtual TModelRect CalcBounds() const { return EmptyModelRect; }

private:
    mutable TModelRect m_bounds = EmptyModelRect;
};

// The segment A-B touches Shape: a point or multipoint point within
// Tolerance of it, or a proper crossing of a polyline's or polygon's segments.
bool SegmentTouches(const TShapeFigure* shape, const TModelPoint& a, const TModelPoint& b, double tolerance);
// The distance between two shapes; 1.7e308 when one of them has no point.
double ShapeDistance(const TShapeFigure* a, const TShapeFigure* b);
// A point's point, the average of the other kinds' points; (0, 0) without points.
TModelPoint ShapeCenter(const TShapeFigure* shape);

// A new figure without owner of TargetType made from Source; null for a null
// Source or an unknown target. EShapeError "Фигура имеет неподдерживаемый
// формат" for a source of an unknown type.
std::unique_ptr<TShapeFigure> ConvertShapeType(const TShapeFigure* source, int targetType);

// Makes a figure without owner of a shape type from the multipart form; the
// point and multipoint kinds have theirs, the polyline and polygon kinds
// register one when their unit is linked.
using TShapeMaker = TShapeFigure* (*)(int type, const TMultipartRecord& geometry);
void RegisterShapeMaker(int baseType, TShapeMaker maker);
// A new figure of the type, null for an unknown type or one without maker.
std::unique_ptr<TShapeFigure> MakeShape(int type, const TMultipartRecord& geometry);
