/*
 * Deforms flat coordinates by a grid of displacement vectors laid over the rectangle Area. The
 * core is moved, which blends the vectors at the corners of the cell around a point and adds the
 * result; Forward and ForwardRect call it, and Inverse solves it backwards by iteration. The grid
 * lives in m_offsets, m_countX and m_countY, whose sizes change together in resize. Nodes are
 * stored row by row at j * (m_countX + 1) + i, with row 0 at Area.Bottom.
 */
#include "sx/base/PrpStrms.h"
#include "sx/geometry/ProjctnsAzimuthals.h"

#include <algorithm>
#include <cmath>

TAnamorphousCalculateHook AnamorphousCalculateHook = nullptr;

namespace {

constexpr int MaxCount = 1000;

// The lower limit matters because moved and Inverse divide by the counts; the upper one holds the
// grid to 1001 x 1001 nodes.
int limitCount(int n)
{
    return std::clamp(n, 1, MaxCount);
}

// The smooth weight: 2t^2 up to one half, 1 - 2(1 - t)^2 above.
double smoothWeight(double t)
{
    // The weights of t and 1 - t add up to 1, so two neighbouring nodes still share the whole:
    // 0.25 gives 0.125 and 0.75 gives 0.875.
    return t <= 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

} // namespace

TAnamorphousProjection::TAnamorphousProjection()
{
    const TProjectionDefaults& d = ProjectionDefaults();
    Area = {d.AnamorphousLeft, d.AnamorphousTop, d.AnamorphousRight, d.AnamorphousBottom};
    LinearInterpolation = d.AnamorphousInterpolate;
    resize(limitCount(d.AnamorphousCellsAcross), limitCount(d.AnamorphousCellsDown));
}

TProjectionInfo TAnamorphousProjection::GetInfo()
{
    return {QStringLiteral("Анаморфическая"), QStringLiteral("Анаморфическая проекция."), 1500};
}

// Keeps vectors by node index, not by place: Area stays the same, so going from 64 to 32 columns
// moves node 32 from the middle to the right edge. Vectors beyond the new counts are dropped, and
// growing again gives zeros. The new grid is built aside, so a failed allocation leaves the old
// one intact.
void TAnamorphousProjection::resize(int countX, int countY)
{
    std::vector<TModelPoint> next(std::size_t(countX + 1) * std::size_t(countY + 1), TModelPoint {0, 0});
    if (!m_offsets.empty()) {
        const int keepX = std::min(countX, m_countX), keepY = std::min(countY, m_countY);
        for (int j = 0; j <= keepY; ++j) {
            for (int i = 0; i <= keepX; ++i) {
                next[std::size_t(j) * (countX + 1) + i] = m_offsets[std::size_t(j) * (m_countX + 1) + i];
            }
        }
    }
    m_offsets.swap(next);
    m_countX = countX;
    m_countY = countY;
}

void TAnamorphousProjection::SetCountX(int n)
{
    resize(limitCount(n), m_countY);
}

void TAnamorphousProjection::SetCountY(int n)
{
    resize(m_countX, limitCount(n));
}

TModelPoint TAnamorphousProjection::GetOffset(int i, int j) const
{
    if (i < 0 || i > m_countX || j < 0 || j > m_countY) {
        throw EAnamorphousIndexError(QStringLiteral("Индексы вектора смещения выходят за допустимые значения"));
    }
    return m_offsets[std::size_t(j) * (m_countX + 1) + i];
}

void TAnamorphousProjection::SetOffset(int i, int j, const TModelPoint& v)
{
    if (i < 0 || i > m_countX || j < 0 || j > m_countY) {
        throw EAnamorphousIndexError(QStringLiteral("Индексы вектора смещения выходят за допустимые значения"));
    }
    m_offsets[std::size_t(j) * (m_countX + 1) + i] = v;
}

void TAnamorphousProjection::ApplyProperty(int id, double value)
{
    KeepProjectionDefault(id, value);
    switch (id) {
    case ppAnamorphousInterpolate:
        LinearInterpolation = value != 0;
        break;
    case ppAnamorphousLeft:
        Area.Left = value;
        break;
    case ppAnamorphousRight:
        Area.Right = value;
        break;
    case ppAnamorphousBottom:
        Area.Bottom = value;
        break;
    case ppAnamorphousTop:
        Area.Top = value;
        break;
    case ppAnamorphousCellsAcross:
        // The clamp comes before the cast because converting a double outside the range of int is
        // undefined. SetCountX then narrows the result to 1..1000, so 2000 becomes 1000 and -1
        // becomes 1.
        SetCountX(int(std::clamp(value, -1.0, 2000.0)));
        break;
    case ppAnamorphousCellsDown:
        SetCountY(int(std::clamp(value, -1.0, 2000.0)));
        break;
    default:
        TWorldProjection::ApplyProperty(id, value);
    }
}

void TAnamorphousProjection::CalculateVectors(int value)
{
    if (AnamorphousCalculateHook) {
        AnamorphousCalculateHook(*this, value);
    }
}

TModelPoint TAnamorphousProjection::moved(const TModelPoint& p) const
{
    const double w = Area.Right - Area.Left, h = Area.Top - Area.Bottom;
    // An area without width or height, or with its sides swapped, has no usable cells and turns
    // the deformation off.
    if (w <= 1e-30 || h <= 1e-30) {
        return p;
    }
    const double cw = w / m_countX, ch = h / m_countY;
    // The zone of effect is the area plus one cell on each side. The negated form also returns NaN
    // coordinates unchanged, since comparisons with NaN are false.
    if (!(p.X >= Area.Left - cw && p.X <= Area.Right + cw && p.Y >= Area.Bottom - ch && p.Y <= Area.Top + ch)) {
        return p;
    }
    const double fx = m_countX * (p.X - Area.Left) / w, fy = m_countY * (p.Y - Area.Bottom) / h;
    const double ix = std::floor(fx), iy = std::floor(fy);
    // Weight of the lower node: fx = 2.25 gives 0.75 to node 2 and leaves 0.25 for node 3, or
    // 0.875 and 0.125 when smoothed.
    const double tx = 1 - fx + ix, ty = 1 - fy + iy;
    const double wx = LinearInterpolation ? tx : smoothWeight(tx);
    const double wy = LinearInterpolation ? ty : smoothWeight(ty);
    // Columns and rows with their weights; beyond the area the far node's
    // weight is 0, so the deformation fades across the ring of cells.
    auto pick = [](double index, int count, double weight, int& n0, int& n1, double& w0, double& w1) {
        // A quarter cell left of the area fx is -0.25, ix is -1 and tx is 0.25, so with linear
        // weights column 0 acts with 0.75 of its vector.
        if (index < 0) {
            n0 = n1 = 0;
            w0 = 0;
            w1 = 1 - weight;
        } else if (index < count) {
            n0 = int(index);
            n1 = n0 + 1;
            w0 = weight;
            w1 = 1 - weight;
        } else {
            // A point exactly on the right or top edge also lands here, with weight 1; using index
            // + 1 for it would read beyond the last node.
            n0 = n1 = count;
            w0 = weight;
            w1 = 0;
        }
    };
    int c0, c1, r0, r1;
    double wx0, wx1, wy0, wy1;
    pick(ix, m_countX, wx, c0, c1, wx0, wx1);
    pick(iy, m_countY, wy, r0, r1, wy0, wy1);
    const std::size_t row = std::size_t(m_countX) + 1;
    const TModelPoint& v00 = m_offsets[r0 * row + c0];
    const TModelPoint& v10 = m_offsets[r0 * row + c1];
    const TModelPoint& v01 = m_offsets[r1 * row + c0];
    const TModelPoint& v11 = m_offsets[r1 * row + c1];
    const double dx = wy0 * (wx0 * v00.X + wx1 * v10.X) + wy1 * (wx0 * v01.X + wx1 * v11.X);
    const double dy = wy0 * (wx0 * v00.Y + wx1 * v10.Y) + wy1 * (wx0 * v01.Y + wx1 * v11.Y);
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        return p;
    }
    return {p.X + dx, p.Y + dy};
}

void TAnamorphousProjection::Forward(int count, const TModelPoint* source, TFlatPoint* dest) const
{
    for (int i = 0; i < count; ++i) {
        dest[i] = moved(source[i]);
    }
}

void TAnamorphousProjection::Inverse(int count, const TFlatPoint* source, TModelPoint* dest) const
{
    // Solve moved(p) = t in the plane: Newton's method from the target with a
    // Jacobian by differences, halving steps that do not bring the image
    // closer. The grid map is smooth within cells and continuous across them.
    const double w = Area.Right - Area.Left, h = Area.Top - Area.Bottom;
    const double cell = std::max(std::abs(w) / m_countX, std::abs(h) / m_countY);
    for (int n = 0; n < count; ++n) {
        const TFlatPoint t = source[n];
        // Tolerances and the difference step grow with the coordinates, as the rounding of doubles
        // does: for a coordinate of 5,000,000 and smaller cells, settled is 5e-9 and accepted
        // 5e-5. The 1e-300 floor keeps the step above zero when the rest is 0.
        const double scale = std::max({std::abs(t.X), std::abs(t.Y), cell, 1e-300});
        const double settled = 1e-15 * scale, accepted = 1e-11 * scale;
        // Outside the area and its ring a target is its own image, so the loop is skipped.
        TModelPoint p = t;
        TModelPoint image = moved(p);
        double rx = image.X - t.X, ry = image.Y - t.Y;
        for (int k = 0; k < 100 && std::hypot(rx, ry) > settled; ++k) {
            const double step = std::max(1e-7 * cell, 1e-9 * scale);
            const TModelPoint ax = moved({p.X + step, p.Y}), bx = moved({p.X - step, p.Y});
            const TModelPoint ay = moved({p.X, p.Y + step}), by = moved({p.X, p.Y - step});
            const double j11 = (ax.X - bx.X) / (2 * step), j21 = (ax.Y - bx.Y) / (2 * step);
            const double j12 = (ay.X - by.X) / (2 * step), j22 = (ay.Y - by.Y) / (2 * step);
            const double det = j11 * j22 - j12 * j21;
            // A zero determinant means the map is locally flattened and gives no direction; the
            // residual reached so far decides the outcome below.
            if (det == 0 || !std::isfinite(det)) {
                break;
            }
            double dx = -(j22 * rx - j12 * ry) / det, dy = -(-j21 * rx + j11 * ry) / det;
            const double r0 = std::hypot(rx, ry);
            bool improved = false;
            for (int halving = 0; halving < 50 && !improved; ++halving) {
                const TModelPoint q {p.X + dx, p.Y + dy};
                const TModelPoint qi = moved(q);
                const double qx = qi.X - t.X, qy = qi.Y - t.Y;
                if (std::hypot(qx, qy) < r0) {
                    p = q;
                    rx = qx;
                    ry = qy;
                    improved = true;
                }
                dx /= 2;
                dy /= 2;
            }
            if (!improved) {
                break;
            }
        }
        // A NaN or infinite target makes the residual NaN, which fails this comparison too and
        // gives UndefinedPoint.
        dest[n] = std::hypot(rx, ry) <= accepted ? p : UndefinedPoint;
    }
}

TFlatRect TAnamorphousProjection::ForwardRect(const TModelRect& source) const
{
    const TModelRect r = IsDoubleRectEmpty(source) ? Area : source;
    // 64 steps a side and the closing corner: 65 points on each side.
    constexpr int Steps = 64;
    TFlatRect result = EmptyFlatRect;
    for (int i = 0; i <= Steps; ++i) {
        const double x = r.Left + (r.Right - r.Left) * i / Steps, y = r.Bottom + (r.Top - r.Bottom) * i / Steps;
        const TModelPoint points[4] = {{x, r.Bottom}, {x, r.Top}, {r.Left, y}, {r.Right, y}};
        for (const TModelPoint& p : points) {
            const TModelPoint q = moved(p);
            result.Left = std::min(result.Left, q.X);
            result.Right = std::max(result.Right, q.X);
            result.Bottom = std::min(result.Bottom, q.Y);
            result.Top = std::max(result.Top, q.Y);
        }
    }
    return result;
}

void TAnamorphousProjection::SaveToStream(TPropertyStream& ps) const
{
    TProjection::SaveToStream(ps);
    ps.WriteModelRect(QStringLiteral("Area"), Area);
    ps.WriteInteger(QStringLiteral("CountX"), m_countX, 64);
    ps.WriteInteger(QStringLiteral("CountY"), m_countY, 32);
    for (int j = 0; j <= m_countY; ++j) {
        for (int i = 0; i <= m_countX; ++i) {
            const TModelPoint& v = m_offsets[std::size_t(j) * (m_countX + 1) + i];
            // The row comes first in the name: the vector of GetOffset(3, 1) is stored as
            // Offset_1_3. LoadFromStream builds the same names.
            ps.WritePoint2D(QStringLiteral("Offset_%1_%2").arg(j).arg(i), v.X, v.Y);
        }
    }
}

void TAnamorphousProjection::LoadFromStream(TPropertyStream& ps)
{
    TProjection::LoadFromStream(ps);
    Area = ps.ReadModelRect(QStringLiteral("Area"));
    // The counts bound what is allocated: a stored count beyond 1..1000 is limited.
    m_offsets.clear();
    // With m_offsets cleared, resize carries no old vectors over. For a stored CountX of 5000,
    // columns 0 to 1000 are read and the rest ignored.
    resize(limitCount(ps.ReadInteger(QStringLiteral("CountX"), 64)),
        limitCount(ps.ReadInteger(QStringLiteral("CountY"), 32)));
    for (int j = 0; j <= m_countY; ++j) {
        for (int i = 0; i <= m_countX; ++i) {
            double x = 0, y = 0;
            if (!ps.ReadPoint2D(QStringLiteral("Offset_%1_%2").arg(j).arg(i), x, y)) {
                // Both coordinates are reset, whatever the failed read left in them, so the node
                // adds no displacement.
                x = y = 0;
            }
            m_offsets[std::size_t(j) * (m_countX + 1) + i] = {x, y};
        }
    }
}
