/*
 * Turns polylines and polygons into chains of cubic Bezier segments, and paints such chains as
 * well as dashed polylines. SmoothShape sends a shape either through the tangent code, which keeps
 * the vertices and puts two control points between neighbours, or on to the spline code, which
 * moves a window of four points along a part. Both write one start point and then three points a
 * segment, and both raise the caller's deviation by how far control points leave the box around
 * their segment's ends. The drawing functions take device points and keep nothing between calls.
 */
#include "sx/geometry/Curves.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPoint>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

struct Vec
{
    double X;
    double Y;
};

Vec operator+(Vec a, Vec b)
{
    return {a.X + b.X, a.Y + b.Y};
}
Vec operator-(Vec a, Vec b)
{
    return {a.X - b.X, a.Y - b.Y};
}
Vec operator*(Vec a, double f)
{
    return {a.X * f, a.Y * f};
}
// Division by zero is not tested here: it gives infinite or NaN parts, which segmentControls looks
// for once at its end.
Vec operator/(Vec a, double f)
{
    return {a.X / f, a.Y / f};
}
double dot(Vec a, Vec b)
{
    return a.X * b.X + a.Y * b.Y;
}
double length(Vec a)
{
    return std::hypot(a.X, a.Y);
}
Vec vec(const TModelPoint& p)
{
    return {p.X, p.Y};
}
TModelPoint point(Vec v)
{
    return {v.X, v.Y};
}
bool finite(Vec v)
{
    return std::isfinite(v.X) && std::isfinite(v.Y);
}

// The tangent at the joint of chords a (arriving, length la) and b (leaving, length lb).
Vec jointTangent(int method, Vec a, double la, Vec b, double lb)
{
    // Methods 5 to 7 take the directions of 2 to 4; segmentControls then replaces their lengths.
    // Any other number gives a zero tangent, which leaves the segments on their chord lines.
    switch (method) {
    case 1:
        return (a + b) / 2;
    case 2:
    case 5:
        return (a + b) / (la + lb);
    case 3:
    case 6:
        // Equals the two unit directions weighted by the length of the opposite chord, so the
        // shorter chord dominates: with la = 1 and lb = 3 the direction of a counts 3/4 and that
        // of b 1/4.
        return (b / (lb * lb) + a / (la * la)) * (la * lb / (la + lb));
    case 4:
    case 7:
        return (a / la + b / lb) / 2;
    default:
        return {0, 0};
    }
}

// The mirror image of t about the chord c of length l.
Vec reflect(Vec t, Vec c, double l)
{
    // With c = (2, 0), l = 2 and t = (1, 1) this gives (1, -1): the part along the chord stays,
    // the part across it changes sign.
    return Vec {
               (c.X * c.X - c.Y * c.Y) * t.X + 2 * c.X * c.Y * t.Y, (c.Y * c.Y - c.X * c.X) * t.Y + 2 * c.X * c.Y * t.X}
    / (l * l);
}

struct SegmentControls
{
    Vec b1;
    Vec b2;
};

struct TangentSettings
{
    int method;
    bool reflectEnds;
    double tension;
};

// The control points of one segment A-B of a part; straight ones when a tangent has no finite value (coinciding
// vertices).
SegmentControls segmentControls(const TangentSettings& s, Vec a, Vec b, Vec cp, Vec cn, bool first, bool last)
{
    const Vec c = b - a;
    const double l = length(c);
    const double lp = length(cp);
    const double ln = length(cn);
    // Method 1 yields tangents in the length of the chords, the others roughly of unit length. The
    // factor i brings the latter back to the scale of this chord, both in the end formula and in
    // m0 and m1.
    const double i = s.method == 1 ? 1 : l;
    Vec t0 {0, 0};
    Vec t1 {0, 0};
    if (!last) {
        t1 = jointTangent(s.method, c, l, cn, ln);
    }
    if (!first) {
        t0 = jointTangent(s.method, cp, lp, c, l);
    }
    // An open end has no neighbouring chord, so its tangent comes from the other end of the same
    // segment, which must be computed before. Mirroring makes the segment symmetric; the other
    // formula makes the curvature vanish at the open end when the tension is 1. At most one of
    // first and last may be set, or both tangents would start from zero.
    if (first) {
        t0 = s.reflectEnds ? reflect(t1, c, l) : (c * 3 / i - t1) / 2;
    }
    if (last) {
        t1 = s.reflectEnds ? reflect(t0, c, l) : (c * 3 / i - t0) / 2;
    }
    // Keeps only the directions and sets the lengths from the angles to the chord. Tangents along
    // the chord give da = db = l and the factor 9l / 9l = 1; tangents square to it give da = db =
    // 0 and 1.5.
    if (s.method >= 5 && s.method <= 7) {
        const Vec u0 = t0 / length(t0);
        const Vec u1 = t1 / length(t1);
        const double da = dot(u0, c);
        const double db = dot(u1, c);
        t1 = u1 * (9 * l / (6 * l + da + 2 * db));
        t0 = u0 * (9 * l / (6 * l + 2 * da + db));
    }
    // A third of the end derivative leads to each control point. Tension 0 puts the controls on
    // the vertices, which draws a straight segment; on a straight, evenly spaced run tension 1
    // puts them at the thirds of the chord.
    const Vec m0 = t0 * (s.tension * i);
    const Vec m1 = t1 * (s.tension * i);
    const SegmentControls controls {a + m0 / 3, b - m1 / 3};
    if (!finite(controls.b1) || !finite(controls.b2)) {
        return {a, b};
    }
    return controls;
}

void raiseDeviation(
    double* deviation, const TModelPoint& a, const TModelPoint& b, const TModelPoint& c, const TModelPoint& d)
{
    if (deviation) {
        *deviation = std::max(*deviation, BoxExcess(a, b, c, d));
    }
}

// Smooths one part into out. The arrays outM and outZ are filled in step with the points and may
// be null; when given, measures and zs must hold a value for every vertex.
void smoothPart(const TangentSettings& s, const TModelPointDynArray& p, const TDoubleDynArray* measures,
    const TDoubleDynArray* zs, bool closed, double* deviation, TModelPointDynArray& out, TDoubleDynArray* outM,
    TDoubleDynArray* outZ)
{
    const auto n = static_cast<int>(p.size());
    // A part without points has nothing to smooth: it stays empty, as on the spline path.
    if (n == 0) {
        return;
    }
    // Four vertices give 3 segments and 10 points when open, 4 segments and 13 points when closed;
    // the closed form repeats the first vertex at its end.
    const int size = closed ? 3 * n + 1 : 3 * n - 2;
    out.resize(size);
    out[0] = p[0];
    if (outM) {
        outM->resize(size);
        (*outM)[0] = measures->at(0);
    }
    if (outZ) {
        outZ->resize(size);
        (*outZ)[0] = zs->at(0);
    }
    // Wraps the index both ways: the first segment of a closed part asks for vertex -1 and gets n
    // - 1.
    const auto at = [&](int k) { return vec(p[((k % n) + n) % n]); };
    const int segments = closed ? n : n - 1;
    for (int k = 1; k <= segments; ++k) {
        const int ia = k - 1;
        const int ib = k % n;
        const Vec a = at(ia);
        const Vec b = at(ib);
        const bool first = !closed && k == 1;
        const bool last = !closed && k == n - 1;
        SegmentControls controls {a, b};
        // With fewer than three vertices there is no joint to take a tangent from, so the controls
        // stay on the vertices and the segment is straight.
        if (n >= 3) {
            const Vec cp = first ? Vec {0, 0} : a - at(k - 2);
            const Vec cn = last ? Vec {0, 0} : at(k + 1) - b;
            controls = segmentControls(s, a, b, cp, cn, first, last);
        }
        out[3 * k - 2] = point(controls.b1);
        out[3 * k - 1] = point(controls.b2);
        out[3 * k] = point(b);
        // A control point takes the value of the vertex it belongs to, the first that of the
        // segment's start and the second that of its end; nothing is interpolated.
        const auto carry = [&](TDoubleDynArray* target, const TDoubleDynArray* source) {
            if (target) {
                (*target)[3 * k - 2] = source->at(ia);
                (*target)[3 * k - 1] = source->at(ib);
                (*target)[3 * k] = source->at(ib);
            }
        };
        carry(outM, measures);
        carry(outZ, zs);
        raiseDeviation(deviation, point(a), point(b), out[3 * k - 2], out[3 * k - 1]);
    }
}

// Null when the matrix has no row for the part or the row is shorter than the part, so that
// smoothPart can index by vertex without a test. The result's row then stays empty.
const TDoubleDynArray* rowOf(const TDoubleDynMatrix& matrix, qsizetype part, qsizetype count)
{
    if (part >= matrix.size() || matrix.at(part).size() < count) {
        return nullptr;
    }
    return &matrix.at(part);
}

QPoint qpoint(const TPoint& p)
{
    return {p.X, p.Y};
}

} // namespace

// ---------------------------------------------------------------------------
// Smoothing

TCurveShape SmoothShape(const TCurveShape& Shape, std::uint8_t Method, bool ReflectEnds, double Tension,
    std::uint8_t EndMode, double* Deviation, bool ForceClosed)
{
    // Method 8 gives the cubic B-spline, which is only drawn towards the vertices, and 9 the
    // interpolating spline. The call also resets Deviation.
    if (Method == 8 || Method == 9) {
        return SplineShapeToBezier(Shape, EndMode, Deviation, Method == 9);
    }
    if (Deviation) {
        *Deviation = 0;
    }
    const bool closed = ForceClosed || Shape.Polygon;
    const TangentSettings settings {Method, ReflectEnds, Tension};
    TCurveShape result;
    // A shape closed only by ForceClosed gets closing segments but keeps its own Polygon flag.
    result.Polygon = Shape.Polygon;
    const qsizetype partCount = Shape.Parts.size();
    result.Parts.resize(partCount);
    if (Shape.HasMeasures()) {
        result.Measures.resize(partCount);
    }
    if (Shape.HasZs()) {
        result.Zs.resize(partCount);
    }
    for (qsizetype i = 0; i < partCount; ++i) {
        const TModelPointDynArray& part = Shape.Parts.at(i);
        const TDoubleDynArray* measures = rowOf(Shape.Measures, i, part.size());
        const TDoubleDynArray* zs = rowOf(Shape.Zs, i, part.size());
        smoothPart(settings, part, measures, zs, closed, Deviation, result.Parts[i],
            measures ? &result.Measures[i] : nullptr, zs ? &result.Zs[i] : nullptr);
    }
    return result;
}

// Deviation is reset once here and then grows over all parts, since SplinePointsToBezier only
// raises it. Measures and Zs are not carried over.
TCurveShape SplineShapeToBezier(const TCurveShape& Shape, std::uint8_t EndMode, double* Deviation, bool Interpolating)
{
    if (Deviation) {
        *Deviation = 0;
    }
    TCurveShape result;
    result.Polygon = Shape.Polygon;
    result.Parts.resize(Shape.Parts.size());
    for (qsizetype i = 0; i < Shape.Parts.size(); ++i) {
        SplinePointsToBezier(Shape.Parts.at(i), EndMode, Deviation, result.Parts[i], Shape.Polygon, Interpolating);
    }
    return result;
}

// Writes the segment of the window Q[0..3] as the points 3 * Index + 1 to 3 * Index + 3 of Bezier.
// The curve runs between Q[1] and Q[2], through them if Interpolating, near them otherwise. For X
// values 0, 0, 6, 6 the four Bezier values are 0, 1, 5, 6 when interpolating and 1, 2, 4, 5 when
// not.
void SplineSegmentToBezier(int Index, const TModelPoint* Q, TModelPoint* Bezier, bool Interpolating)
{
    const Vec q0 = vec(Q[0]);
    const Vec q1 = vec(Q[1]);
    const Vec q2 = vec(Q[2]);
    const Vec q3 = vec(Q[3]);
    // Coefficients of the cubic a0 + a1 t + a2 t^2 + a3 t^3 for t from 0 to 1; the lines at the
    // end convert them to Bezier form.
    Vec a0;
    Vec a1;
    Vec a2;
    Vec a3;
    if (Interpolating) {
        a0 = q1;
        a1 = (q2 - q0) / 2;
        a2 = (q0 * 2 - q1 * 5 + q2 * 4 - q3) / 2;
        a3 = (q3 - q2 * 3 + q1 * 3 - q0) / 2;
    } else {
        a0 = (q0 + q1 * 4 + q2) / 6;
        a1 = (q2 - q0) / 2;
        a2 = (q0 - q1 * 2 + q2) / 2;
        a3 = (q1 * 3 - q2 * 3 + q3 - q0) / 6;
    }
    const int base = 3 * Index;
    // Only the first segment writes its start. Later ones begin where the previous window ended,
    // which holds as long as consecutive windows are shifted by one point.
    if (Index == 0) {
        Bezier[0] = point(a0);
    }
    Bezier[base + 1] = point(a0 + a1 / 3);
    Bezier[base + 2] = point((a0 * 3 + a1 * 2 + a2) / 3);
    Bezier[base + 3] = point(a0 + a1 + a2 + a3);
}

void SplinePointsToBezier(const TModelPointDynArray& Points, std::uint8_t EndMode, double* Deviation,
    TModelPointDynArray& Bezier, bool Closed, bool Interpolating)
{
    const auto n = static_cast<int>(Points.size());
    Bezier.clear();
    if (n == 0) {
        return;
    }
    if (n == 1 && !Closed) {
        Bezier.append(Points[0]);
        return;
    }
    // The windows as indexes into Points.
    QList<std::array<int, 4>> windows;
    // One window for each point, wrapping at the end. Since a window draws between its middle
    // points, the curve starts at or near Points[1], not Points[0].
    if (Closed) {
        for (int i = 0; i < n; ++i) {
            windows.append({i, (i + 1) % n, (i + 2) % n, (i + 3) % n});
        }
    } else if (n == 2) {
        if (EndMode == SplineEndsDoubled) {
            windows.append({0, 0, 1, 1});
        } else if (EndMode >= SplineEndsTripled) {
            windows.append({0, 0, 0, 1});
            windows.append({0, 0, 1, 1});
            windows.append({0, 1, 1, 1});
        }
    } else {
        // Repeating an end point adds windows that carry the curve further out. Doubled ends let
        // the interpolating spline reach the end points, while the B-spline needs tripled ones:
        // for the window 0, 0, 0, 1 its start is exactly Points[0].
        if (EndMode >= SplineEndsTripled) {
            windows.append({0, 0, 0, 1});
        }
        if (EndMode >= SplineEndsDoubled) {
            windows.append({0, 0, 1, 2});
        }
        for (int i = 0; i + 3 < n; ++i) {
            windows.append({i, i + 1, i + 2, i + 3});
        }
        if (EndMode >= SplineEndsDoubled) {
            windows.append({n - 3, n - 2, n - 1, n - 1});
        }
        if (EndMode >= SplineEndsTripled) {
            windows.append({n - 2, n - 1, n - 1, n - 1});
        }
    }
    // Happens for two or three open points without repeated ends: no window fits, and Bezier stays
    // empty.
    if (windows.isEmpty()) {
        return;
    }
    Bezier.resize(3 * windows.size() + 1);
    for (int j = 0; j < windows.size(); ++j) {
        const std::array<int, 4>& w = windows.at(j);
        const TModelPoint q[4] = {Points[w[0]], Points[w[1]], Points[w[2]], Points[w[3]]};
        SplineSegmentToBezier(j, q, Bezier.data(), Interpolating);
        raiseDeviation(Deviation, Bezier[3 * j], Bezier[3 * j + 3], Bezier[3 * j + 1], Bezier[3 * j + 2]);
    }
}

// The largest distance by which C or D lies outside the box of A and B along one axis, 0 when both
// are inside. For A = (0, 0), B = (10, 5), C = (3, 7) and D = (13, 1) it is 3. A Bezier curve
// stays within the hull of its four points, so it leaves the box by no more than this.
double BoxExcess(const TModelPoint& A, const TModelPoint& B, const TModelPoint& C, const TModelPoint& D)
{
    const double left = std::min(A.X, B.X);
    const double right = std::max(A.X, B.X);
    const double bottom = std::min(A.Y, B.Y);
    const double top = std::max(A.Y, B.Y);
    double excess = 0;
    for (const TModelPoint& p : {C, D}) {
        excess = std::max({excess, left - p.X, p.X - right, bottom - p.Y, p.Y - top});
    }
    return excess;
}

// ---------------------------------------------------------------------------
// Drawing

QPainterPath BezierPartsPath(const TPoint* Points, const std::int32_t* Counts, int PartCount)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    int offset = 0;
    for (int part = 0; part < PartCount; ++part) {
        const int c = Counts[part];
        if (c <= 0) {
            continue;
        }
        const TPoint* p = Points + offset;
        offset += c;
        path.moveTo(qpoint(p[0]));
        const int curves = c / 3;
        // The part's points with its first appended: the last curve may end on it.
        const auto at = [&](int i) { return qpoint(i == c ? p[0] : p[i]); };
        for (int k = 0; k < curves; ++k) {
            path.cubicTo(at(3 * k + 1), at(3 * k + 2), at(3 * k + 3));
        }
        // Points left over after the full triples are joined by lines, up to the first point
        // again. With c = 7 two curves use points 1 to 6 and one line closes the part; with c = 6
        // the second curve itself ends on point 0 and no line is added.
        for (int i = 3 * curves + 1; i <= c; ++i) {
            path.lineTo(at(i));
        }
        path.closeSubpath();
    }
    return path;
}

bool DrawBezierParts(QPainter& Painter, const TPoint* Points, const std::int32_t* Counts, std::uint8_t Mode,
    int PartCount, QPainterPath* Path)
{
    const QPainterPath path = BezierPartsPath(Points, Counts, PartCount);
    switch (Mode) {
    case 0:
        Painter.drawPath(path);
        break;
    case 1:
        Painter.strokePath(path, Painter.pen());
        break;
    case 2:
        Painter.fillPath(path, Painter.brush());
        break;
    // Any other mode paints nothing and hands the path to the caller instead.
    default:
        if (Path) {
            *Path = path;
        }
        return true;
    }
    return Painter.isActive();
}

namespace {

// Dash pieces as pairs of device points, drawn 64 at a time from a fixed buffer.
class DashEmitter
{
public:
    explicit DashEmitter(QPainter& painter)
        : m_painter(painter)
    {
    }

    void add(double x, double y)
    {
        if (m_count == static_cast<int>(m_points.size())) {
            flush();
        }
        m_points[static_cast<std::size_t>(m_count++)]
            = QPoint(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)));
    }

    void finish()
    {
        if (m_count % 2 == 1) {
            m_points[static_cast<std::size_t>(m_count)] = m_points[static_cast<std::size_t>(m_count - 1)];
            ++m_count;
        }
        flush();
    }

private:
    void flush()
    {
        if (m_count >= 2) {
            m_painter.drawLines(m_points.data(), m_count / 2);
        }
        m_count = 0;
    }

    QPainter& m_painter;
    // One spare slot for the doubled last point.
    std::array<QPoint, 129> m_points {};
    int m_count = 0;
};

} // namespace

// Paints a polyline with a pattern of Dashes[0..DashHigh], dashes at even indexes and gaps at odd
// ones, in units of Scale pixels. The pattern runs on around the vertices instead of starting anew
// at each edge.
void DrawDashedPolyline(QPainter& Painter, const TPoint* Points, int Count, const double* Dashes, int DashHigh,
    bool VertexDots, double Scale, bool Closed)
{
    if (Count < 2) {
        return;
    }
    const QPen savedPen = Painter.pen();
    QPen solid = savedPen;
    // The dashes are cut here, so the pen must be solid or Qt would apply its own style to every
    // piece.
    solid.setStyle(Qt::SolidLine);
    Painter.setPen(solid);
    // Puts the caller's pen back on every way out. It refers to savedPen, which must therefore be
    // declared before it.
    struct Restore
    {
        QPainter& painter;
        const QPen& pen;
        ~Restore() { painter.setPen(pen); }
    } restore {Painter, savedPen};

    // One element of at most 1.99 pixels, such as 0.5 at Scale 3, is enough to draw the line
    // solid. This also means that each element used in the loop below has a positive length, so
    // the loop advances.
    bool plain = DashHigh < 0;
    for (int i = 0; i <= DashHigh && !plain; ++i) {
        plain = Dashes[i] * Scale <= 1.99;
    }
    if (plain) {
        QList<QPoint> polygon;
        polygon.reserve(Count);
        for (int i = 0; i < Count; ++i) {
            polygon.append(qpoint(Points[i]));
        }
        if (Closed) {
            Painter.save();
            // Without this drawPolygon would fill the closed outline with the painter's brush.
            Painter.setBrush(Qt::NoBrush);
            Painter.drawPolygon(polygon.constData(), Count);
            Painter.restore();
        } else {
            Painter.drawPolyline(polygon.constData(), Count);
        }
        return;
    }
    if (Scale <= 0) {
        Scale = 1.0;
    }

    DashEmitter emitter(Painter);
    // The first step raises this to 0. Until then -1 % 2 is -1, so no dash counts as running.
    int dashIndex = -1;
    // Pixels left of the current pattern element; 0 when the next element is due.
    double left = 0;
    emitter.add(Points[0].X, Points[0].Y);
    const int edges = Closed ? Count : Count - 1;
    for (int i = 1; i <= edges; ++i) {
        const TPoint& from = Points[i - 1];
        const TPoint& to = Points[i == Count ? 0 : i];
        const double dx = to.X - from.X;
        const double dy = to.Y - from.Y;
        const double edgeLength = std::hypot(dx, dy);
        // A repeated point would divide by zero below; skipping it leaves the state of the pattern
        // as it was.
        if (edgeLength == 0) {
            continue;
        }
        const bool inDash = dashIndex % 2 == 0;
        if (left > 0 && inDash) {
            // The dash runs on past the vertex.
            emitter.add(from.X, from.Y);
        }
        double along = 0;
        // Each pass ends either an element or the edge. With dashes 6 and 4 at Scale 1, an edge
        // from 0 to 20 emits 0, 6, 10, 16 and 20: the pieces 0-6 and 10-16, with 20 as the start
        // of the next dash.
        for (;;) {
            if (left == 0) {
                dashIndex = dashIndex >= DashHigh ? 0 : dashIndex + 1;
                left = Dashes[dashIndex] * Scale;
            }
            if (along + left <= edgeLength) {
                along += left;
                // Set to exactly 0, not computed, because the test at the top of the loop compares
                // for equality.
                left = 0;
                // Axis-parallel edges keep their other coordinate exactly.
                const double f = along / edgeLength;
                emitter.add(dx == 0 ? from.X : from.X + dx * f, dy == 0 ? from.Y : from.Y + dy * f);
                if (along == edgeLength) {
                    break;
                }
                continue;
            }
            // What the edge cannot hold passes to the next one: a dash of 10 with 4 pixels of edge
            // left goes on for 6 after the vertex.
            left -= edgeLength - along;
            // The piece ends at the vertex, and the next edge opens a new one there, so a bent
            // dash becomes two straight pieces.
            if (dashIndex % 2 == 0) {
                emitter.add(to.X, to.Y);
            } else if (VertexDots) {
                // The point is added twice to form a piece of zero length, which marks the vertex
                // inside a gap and keeps starts and ends in turn.
                emitter.add(to.X, to.Y);
                emitter.add(to.X, to.Y);
            }
            break;
        }
    }
    emitter.finish();
}
