/*
 * Keeps the geometry of a multipart shape in one TMultipartRecord and answers the shape queries by
 * walking its parts. The type number is fixed at construction, while the record comes from the
 * constructor or from a stream. Helpers build plain polylines and polygons from point lists, and a
 * registration function gives the type conversion a maker for each of the two.
 */
#pragma once

// A polyline or polygon of the tests (types 3, 5 and their M and Z
// variants): parts with their measures and z values, enough for the shape
// queries and the type conversion to meet multipart shapes.

#include "FigureFixture.h"

#include "sx/figures/ShapeMultipoints.h"
#include "sx/figures/ShapePoints.h"
#include "sx/figures/Shapes.h"

class TTestMultipart final : public TShapeNonpoint
{
public:
    explicit TTestMultipart(int type, TMultipartRecord geometry = {})
        : TShapeNonpoint(nullptr)
        , m_type(std::uint8_t(type))
        , m_geometry(std::move(geometry))
    {
    }
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TTestMultipart(m_type); }
    std::uint8_t GetShapeType() const override { return m_type; }
    TModelRect CalcBounds() const override
    {
        // A shape without points returns this start value unchanged.
        TModelRect bounds = EmptyModelRect;
        for (const TModelPointDynArray& part : m_geometry.Parts) {
            for (const TModelPoint& p : part) {
                bounds = UnionBounds(bounds, PointRect(p));
            }
        }
        return bounds;
    }
    TMultipartRecord ShapeGeometry() const override { return m_geometry; }
    int ShapePointCount() const override
    {
        int count = 0;
        for (const TModelPointDynArray& part : m_geometry.Parts) {
            count += int(part.size());
        }
        return count;
    }
    // Turns a running index into a point by taking off the size of each part passed. With parts of
    // 3 and 1 points, index 3 becomes 0 in the second part; an index past the last point ends in
    // RaiseBadPointIndex.
    TModelPoint ShapePoint(int index) const override
    {
        for (const TModelPointDynArray& part : m_geometry.Parts) {
            if (index < part.size()) {
                return part[index];
            }
            index -= int(part.size());
        }
        RaiseBadPointIndex();
    }
    void SaveToStream(QIODevice& stream) const override
    {
        // LoadFromStream reads in this same order: version, base figure, body. HasMeasures and
        // HasZ must answer alike on both sides, because they select what the body holds.
        WriteStreamVersion(stream, ShapeStreamVersion);
        TFigure::SaveToStream(stream);
        WriteMultipartBody(stream, m_geometry, HasMeasures(), HasZ());
    }
    void LoadFromStream(QIODevice& stream) override
    {
        ReadStreamVersion(stream, ShapeStreamVersion, QStringLiteral("мультифигура"));
        TFigure::LoadFromStream(stream);
        m_geometry = ReadMultipartBody(stream, HasMeasures(), HasZ());
        // The geometry has just been replaced, so whatever was cached from the old one must go.
        InvalidateCache(0);
    }
    const TMultipartRecord& geometry() const { return m_geometry; }

    static TShapeFigure* make(int type, const TMultipartRecord& geometry) { return new TTestMultipart(type, geometry); }

private:
    std::uint8_t m_type;
    TMultipartRecord m_geometry;
};

// The test multipart kinds become the conversion's polylines and polygons.
inline void registerTestMultiparts()
{
    RegisterShapeMaker(3, &TTestMultipart::make);
    RegisterShapeMaker(5, &TTestMultipart::make);
}

// Measures and z values stay empty, as type 3 carries points only.
inline std::unique_ptr<TTestMultipart> polyline(TModelPointDynMatrix parts)
{
    return std::make_unique<TTestMultipart>(3, TMultipartRecord {std::move(parts), {}, {}});
}

inline std::unique_ptr<TTestMultipart> polygon(TModelPointDynMatrix rings)
{
    return std::make_unique<TTestMultipart>(5, TMultipartRecord {std::move(rings), {}, {}});
}

inline bool samePoints(const TModelPointDynArray& a, const TModelPointDynArray& b)
{
    // The loop indexes both arrays by the size of a, so unequal sizes must leave first.
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!SameModelPoint(a[i], b[i])) {
            return false;
        }
    }
    return true;
}
