#pragma once

// Curve smoothing and drawing: the parts of a polyline or polygon turned into chains of cubic Bezier control
// points, such chains drawn as a path, and device polylines drawn with a dash pattern of their own.
//
// A Bezier chain holds one part: point 0 lies on the curve, then each segment adds two control points and the
// point where it ends, so k segments take 3k + 1 points. A closed chain ends on its first point again.
//
// Smoothing methods: 0 straight (zero tangents); 1 tangents of a curve through the vertices ((c + cn) / 2);
// 2, 3, 4 the same scaled by the chords' lengths three ways; 5, 6, 7 the directions of 2, 3, 4 with lengths
// chosen for a round arc; 8 a uniform cubic B-spline near the vertices; 9 a Catmull-Rom spline through them.

#include "sx/base/GeomDefs.h"

#include <QList>

#include <cstdint>

class QPainter;
class QPainterPath;

// The geometry of a multipart shape as smoothing reads and writes it: the parts' points and, when the shape
// type has them, per-point measures and heights in the same shape (empty otherwise).
struct TCurveShape
{
    TModelPointDynMatrix Parts;
    TDoubleDynMatrix Measures;
    TDoubleDynMatrix Zs;
    // A polygon's parts are closed, a polyline's open.
    bool Polygon = false;

    bool HasMeasures() const { return !Measures.isEmpty(); }
    bool HasZs() const { return !Zs.isEmpty(); }
};

// The end extension of the spline path's open parts.
enum : std::uint8_t {
    SplineEndsOpen = 0, // no extension: the curve starts and ends inside the outer segments
    SplineEndsDoubled = 1, // end points doubled
    SplineEndsTripled = 2, // end points tripled: the curve reaches them
};

// A new shape whose parts are Bezier chains. Methods 8 and 9 take the spline path (ReflectEnds, Tension and
// ForceClosed do not apply there; measures and heights are not carried); every other method a tangent path in
// which ForceClosed or a polygon closes each part, ReflectEnds mirrors an open part's end tangents about the
// end chords, and Tension scales every tangent. A part without points stays empty. With Deviation, the
// largest BoxExcess of any segment's control points.
TCurveShape SmoothShape(const TCurveShape& Shape, std::uint8_t Method, bool ReflectEnds, double Tension,
    std::uint8_t EndMode, double* Deviation = nullptr, bool ForceClosed = false);
// The spline path over every part: Catmull-Rom when Interpolating, else the uniform B-spline.
TCurveShape SplineShapeToBezier(const TCurveShape& Shape, std::uint8_t EndMode, double* Deviation, bool Interpolating);
// One part's chain: 3n + 1 points when Closed; an open part by its point count and EndMode (3n - 8, 3n - 2 or
// 3n + 4 points from 4 points on; see the source for fewer). With Deviation, raised to the largest BoxExcess of
// the chain's segments.
void SplinePointsToBezier(const TModelPointDynArray& Points, std::uint8_t EndMode, double* Deviation,
    TModelPointDynArray& Bezier, bool Closed, bool Interpolating);
// The Bezier segment Index of the spline window Q[0..3] into Bezier[3 Index + 1 .. 3 Index + 3], and into
// Bezier[0] for Index 0. Bezier must hold 3 Index + 4 points.
void SplineSegmentToBezier(int Index, const TModelPoint* Q, TModelPoint* Bezier, bool Interpolating);
// The largest distance along X or Y by which C or D lies outside the box spanned by A and B; 0 inside.
double BoxExcess(const TModelPoint& A, const TModelPoint& B, const TModelPoint& C, const TModelPoint& D);

// The closed path of the device Bezier chains: each part of c points closes back to its point 0, with 3 (c div 3)
// curve points and the one or two left over joined by straight lines. Alternate (even-odd) fill.
QPainterPath BezierPartsPath(const TPoint* Points, const std::int32_t* Counts, int PartCount);
// Draws the chains: Mode 0 strokes and fills, 1 strokes, 2 fills; any other mode draws nothing and leaves the
// path to Path for a clip region. False when the painter is not active.
bool DrawBezierParts(QPainter& Painter, const TPoint* Points, const std::int32_t* Counts, std::uint8_t Mode,
    int PartCount, QPainterPath* Path = nullptr);

// Draws a device polyline with a dash pattern in pixels (dash, gap, dash, ... up to Dashes[DashHigh], repeated)
// scaled by Scale, in the painter's pen made solid. A dash runs on over a vertex; a gap over a vertex draws a
// dot there with VertexDots. No pattern, or a dash of at most 1.99 pixels, draws the plain line. Nothing for
// fewer than 2 points.
void DrawDashedPolyline(QPainter& Painter, const TPoint* Points, int Count, const double* Dashes, int DashHigh,
    bool VertexDots, double Scale, bool Closed);
