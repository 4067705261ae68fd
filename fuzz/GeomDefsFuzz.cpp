// Geometry routines on arbitrary numbers: the packed parts, Bezier chains and
// flattening, distances, crossings, snapping and integration must end, stay
// within their arrays and never crash, whatever the coordinates (NaN,
// infinities, huge or tiny values) and counts.

#include "sx/base/GeomDefs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Hands out the input front to back as typed values. Bytes past the end read as zero, so an input
// of any length, even an empty one, drives the whole target without a length check at each call.
class Reader
{
public:
    Reader(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    // Copies bytes instead of casting the pointer, since the position need not be aligned for T; T
    // must be trivially copyable. m_at never passes m_size, so the subtraction cannot wrap. With 3
    // bytes left, a double gets those 3 and its other 5 stay zero.
    template<class T> T take()
    {
        T value {};
        const std::size_t n = std::min(sizeof(T), m_size - m_at);
        std::memcpy(&value, m_data + m_at, n);
        m_at += n;
        return value;
    }
    bool empty() const { return m_at >= m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

constexpr int MaxPoints = 512;
constexpr int MaxParts = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    // Each of the eight bits switches one option or optional call below.
    const auto flags = in.take<std::uint8_t>();
    // Counts are bounded before anything is sized by them.
    const int partCount = 1 + in.take<std::uint8_t>() % MaxParts;
    std::vector<std::int32_t> counts(std::size_t(partCount), 0);
    int total = 0;
    for (int& count : counts) {
        // A part may be empty. Eight parts of at most 63 points make 504, so the cap at MaxPoints
        // takes effect only if these limits change.
        count = std::min<int>(in.take<std::uint8_t>() % 64, MaxPoints - total);
        total += count;
    }
    TModelPointDynArray points;
    std::vector<double> heights;
    for (int i = 0; i < total; ++i) {
        // Small integers most of the time, so that figures have area; raw doubles otherwise.
        const auto kind = in.take<std::uint8_t>();
        // The byte also becomes the point's height, so heights stay within 0 to 255 even where the
        // coordinates are NaN or infinite.
        if (kind % 4 == 0) {
            points.append({in.take<double>(), in.take<double>()});
        } else {
            points.append({double(in.take<std::int8_t>()), double(in.take<std::int8_t>())});
        }
        heights.push_back(double(kind));
    }
    // Quarter steps from -32 to 31.75 let the point fall on the small integer vertices or between
    // them: a byte of 6 gives 1.5.
    const TDoublePoint p {double(in.take<std::int8_t>()) / 4, double(in.take<std::int8_t>()) / 4};

    PointInRingArraysCount(p, points.constData(), counts.data(), partCount);
    RingsSignedArea(points.constData(), counts.data(), partCount, true);
    PolylinesLength3D(points.constData(), heights.data(), counts.data(), partCount);
    RingsPerimeter3D(points.constData(), heights.data(), counts.data(), partCount);
    SegmentCrossesPolylines(p, {p.X + 3, p.Y - 2}, points.constData(), flags & 1, partCount, counts.data());
    // The set is tested against itself, so shared vertices and overlapping edges come up whenever
    // there are points.
    PolylineSetsCross(points.constData(), counts.data(), partCount, flags & 2, points.constData(), counts.data(),
        partCount, flags & 4);

    // The same parts again, one array each, for the routines that take a matrix instead of packed
    // points and counts.
    TModelPointDynMatrix parts;
    const TDoublePoint* at = points.constData();
    for (const std::int32_t count : counts) {
        parts.append(TModelPointDynArray(at, at + count));
        at += count;
    }
    int partIndex = 0;
    int element = 0;
    bool isVertex = false;
    PointToPolylinesDistance(p, parts, &partIndex, &element, &isVertex, flags & 8);
    PointToPolygonsDistance(p, parts, &partIndex, &element, &isVertex, -1);
    BezierPolylinesLength(parts);
    BezierRingsLength(parts);
    BezierRingsArea(parts, flags & 16);
    RingsArea(parts, false);

    // The library's own callers flatten without a limit only at the default tolerance.
    const auto maxPoints = int(in.take<std::uint16_t>() % 2000);
    // With maxPoints at 0 no double is taken, so the later values start 8 bytes earlier.
    const double tolerance = maxPoints > 0 ? in.take<double>() : 0.0;
    TModelPointDynArray flat;
    TIntegerDynArray newCounts;
    FlattenBezierPoints(
        points.constData(), counts.data(), partCount, flags & 32, maxPoints, tolerance, flat, newCounts);
    // The new counts must add up to the points returned, or a caller stepping through the parts
    // would leave the array.
    int flatTotal = 0;
    for (const int count : newCounts) {
        flatTotal += count;
    }
    if (flatTotal != flat.size()) {
        __builtin_trap();
    }
    if (flags & 64) {
        PointInBezierPoints(p, points.constData(), counts.data(), partCount);
    }

    // The first and last points are used below, so there must be at least one.
    if (!points.isEmpty()) {
        TDoublePoint snapped = points[0];
        SnapToAngleStep(p, snapped, in.take<double>());
        // Starts from the first point again, whatever the previous snap left.
        snapped = points[0];
        SnapToRelativeAngleStep(points.back(), p, snapped, flags & 128, in.take<double>());
        TDoubleRect rect = BoundsOfPointArray(points);
        // The remainder keeps its sign, so this argument runs from -9 to 7.
        FitRectToAspect(rect, in.take<std::int8_t>() % 9 - 1, in.take<double>(), in.take<double>());
        TRect device {
            in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::int32_t>(), in.take<std::int32_t>()};
        HandleAtPoint(device, {in.take<std::int32_t>(), in.take<std::int32_t>()}, in.take<std::uint16_t>());
    }

    const TCubicCoefficients c {in.take<double>(), in.take<double>(), in.take<double>(), in.take<double>()};
    double value = 0;
    // The integrand itself may yield NaN or infinity, as its coefficients are raw doubles.
    AdaptiveGaussKronrod([&](double t) { return EvalCubic(c, t); }, value, in.take<std::uint8_t>(), in.take<double>(),
        in.take<double>(), in.take<double>());
    return 0;
}
