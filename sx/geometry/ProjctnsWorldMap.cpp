// The world outline of the projection previews and its drawing.

#include "sx/geometry/Projctns.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygon>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

static void initWorldMapResource()
{
    Q_INIT_RESOURCE(Projctns);
}

namespace {

[[noreturn]] void raiseBadWorldMap()
{
    throw EProjectionError(QStringLiteral("Карта мира повреждена"));
}

// Far beyond the outline the library carries (a few megabytes): a damaged
// resource that would inflate without end is refused instead.
constexpr qsizetype MostInflatedBytes = qsizetype(64) << 20;

QByteArray inflateAll(const QByteArray& packed)
{
    z_stream z {};
    if (inflateInit(&z) != Z_OK) {
        raiseBadWorldMap();
    }
    QByteArray out;
    char chunk[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    z.avail_in = uInt(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
        if (out.size() > MostInflatedBytes) {
            inflateEnd(&z);
            raiseBadWorldMap();
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        raiseBadWorldMap();
    }
    return out;
}

// Reads the layout of the header comment, checking every count against
// what is left before it allocates.
class TMapReader
{
public:
    explicit TMapReader(const QByteArray& data)
        : m_data(data)
    {
    }

    std::int32_t int32()
    {
        std::int32_t v;
        take(&v, 4);
        return v;
    }

    double float64()
    {
        double v;
        take(&v, 8);
        return v;
    }

    // A count of items of at least MinSize bytes each.
    std::int32_t count(qsizetype minSize)
    {
        const std::int32_t n = int32();
        if (n < 0 || n > (m_data.size() - m_pos) / minSize) {
            raiseBadWorldMap();
        }
        return n;
    }

    TWorldShape shape()
    {
        std::uint8_t type;
        take(&type, 1);
        if (type != 3 && type != 5) {
            raiseBadWorldMap();
        }
        const std::int32_t points = int32();
        const std::int32_t parts = int32();
        if (points < 0 || parts < 0 || parts > points) {
            raiseBadWorldMap();
        }
        skip(32);
        if (points > (m_data.size() - m_pos) / 16) {
            raiseBadWorldMap();
        }
        TWorldShape s;
        s.Points.resize(points);
        for (TModelPoint& p : s.Points) {
            p.X = float64();
            p.Y = float64();
        }
        if (parts > (m_data.size() - m_pos) / 4) {
            raiseBadWorldMap();
        }
        s.Parts.resize(parts);
        qint64 sum = 0;
        for (std::int32_t& n : s.Parts) {
            n = int32();
            if (n < 0) {
                raiseBadWorldMap();
            }
            sum += n;
        }
        if (sum != points) {
            raiseBadWorldMap();
        }
        return s;
    }

    bool atEnd() const { return m_pos == m_data.size(); }

private:
    void take(void* dest, qsizetype n)
    {
        if (m_data.size() - m_pos < n) {
            raiseBadWorldMap();
        }
        std::memcpy(dest, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
    }

    void skip(qsizetype n)
    {
        if (m_data.size() - m_pos < n) {
            raiseBadWorldMap();
        }
        m_pos += n;
    }

    const QByteArray& m_data;
    qsizetype m_pos = 0;
};

constexpr qsizetype MinShapeSize = 1 + 4 + 4 + 32;

QByteArray worldMapResource()
{
    initWorldMapResource();
    QFile file(QStringLiteral(":/sx/geometry/WorldMap"));
    if (!file.open(QIODevice::ReadOnly)) {
        raiseBadWorldMap();
    }
    return inflateAll(file.readAll());
}

} // namespace

TWorldMap::TWorldMap()
    : TWorldMap(worldMapResource())
{
}

TWorldMap::TWorldMap(const QByteArray& data)
{
    TMapReader r(data);
    const std::int32_t polygons = r.count(MinShapeSize + 4);
    for (std::int32_t i = 0; i < polygons; ++i) {
        Polygons.append(r.shape());
        const std::int32_t color = r.int32();
        if (color < 0 || color > 5) {
            raiseBadWorldMap();
        }
        Colors.append(color);
    }
    for (QList<TWorldShape>* grid : {&MainGrid, &SecondaryGrid}) {
        const std::int32_t n = r.count(MinShapeSize);
        for (std::int32_t i = 0; i < n; ++i) {
            grid->append(r.shape());
        }
    }
}

const TWorldMap& GetWorldMap()
{
    // Created on the first preview; a failed read is tried again next time.
    static std::unique_ptr<TWorldMap> map;
    if (!map) {
        map = std::make_unique<TWorldMap>();
    }
    return *map;
}

QRgb WorldMapColor(int index)
{
    static const QRgb colors[6] = {qRgb(0x40, 0x40, 0x40), qRgb(0xFF, 0, 0), qRgb(0xFF, 0xFF, 0), qRgb(0, 0x80, 0),
        qRgb(0, 0, 0xFF), qRgb(0xFF, 0, 0xFF)};
    return colors[std::clamp(index, 0, 5)];
}

namespace {

// The shape's points through the projection into device points, part by
// part; a point without an image ends its run, so a line breaks there and
// a ring closes over it.
// The shape with points put into its long edges (a ring's closing edge
// too), no step longer than MaxStep degrees: a projection bends a parallel or
// the pole's edge of a continent, and an edge drawn from its ends alone would
// cut across the picture as a chord.
void densify(const TWorldShape& shape, bool ring, TWorldShape& dense)
{
    constexpr double MaxStep = 2.0;
    dense.Points.clear();
    dense.Parts.clear();
    qsizetype at = 0;
    for (const std::int32_t n : shape.Parts) {
        const qsizetype start = dense.Points.size();
        for (qsizetype i = at; i < at + n; ++i) {
            const TModelPoint& a = shape.Points[i];
            dense.Points.append(a);
            const bool last = i + 1 == at + n;
            if (last && !ring) {
                break;
            }
            const TModelPoint& b = shape.Points[last ? at : i + 1];
            // A span longer than 360 steps (or not a number) is no edge of the world's outline: left as it is.
            const double span = std::ceil(std::max(std::fabs(b.X - a.X), std::fabs(b.Y - a.Y)) / MaxStep);
            const int steps = span <= 360 ? int(span) : 0;
            for (int k = 1; k < steps; ++k) {
                const double t = double(k) / steps;
                dense.Points.append(TModelPoint {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t});
            }
        }
        dense.Parts.append(std::int32_t(dense.Points.size() - start));
        at += n;
    }
}

// A point's offset in the picture, rounded; one beyond what an int holds is
// drawn at a distance where it is just as far out of sight.
int deviceOffset(double offset)
{
    constexpr double Far = 1e9;
    return int(std::nearbyint(std::clamp(offset, -Far, Far)));
}

bool deviceParts(const TWorldShape& source, bool ring, const TProjection& projection, const TFlatRect& e,
    const QRect& rect, TWorldShape& shape, QList<TFlatPoint>& scratch, QList<QPolygon>& parts)
{
    densify(source, ring, shape);
    scratch.resize(shape.Points.size());
    projection.Forward(int(shape.Points.size()), shape.Points.constData(), scratch.data());
    const double w = rect.width(), h = rect.height();
    const double ew = e.Right - e.Left, eh = e.Top - e.Bottom;
    if (!(ew > 0) || !(eh > 0)) {
        return false;
    }
    parts.clear();
    qsizetype at = 0;
    for (std::int32_t n : shape.Parts) {
        QPolygon run;
        for (qsizetype i = at; i < at + n; ++i) {
            const TFlatPoint& p = scratch[i];
            const double x = (p.X - e.Left) / ew * w;
            const double y = (p.Y - e.Bottom) / eh * h;
            if (p.X == UndefinedValue || p.Y == UndefinedValue || !std::isfinite(x) || !std::isfinite(y)) {
                if (run.size() > 1) {
                    parts.append(run);
                }
                run.clear();
                continue;
            }
            run.append(QPoint(deviceOffset(x) + rect.left(), rect.top() + rect.height() - deviceOffset(y)));
        }
        if (run.size() > 1) {
            parts.append(run);
        }
        at += n;
    }
    return true;
}

} // namespace

void DrawWorldMap(const TWorldMap& map, QPainter& painter, const QRect& rect, const TProjection* projection)
{
    painter.save();
    // The picture is the rectangle's: a matrix projection's world reaches beyond it.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.fillRect(rect, QPalette().color(QPalette::Window));
    if (!projection) {
        painter.restore();
        return;
    }
    TFlatRect e;
    try {
        e = projection->ForwardRect(EmptyModelRect);
    } catch (const Exception&) {
        painter.restore();
        return;
    }
    TWorldShape dense;
    QList<TFlatPoint> scratch;
    QList<QPolygon> parts;
    auto drawLines = [&](const QList<TWorldShape>& shapes, QRgb color) {
        painter.setPen(QPen(QColor(color), 0));
        for (const TWorldShape& s : shapes) {
            try {
                if (deviceParts(s, false, *projection, e, rect, dense, scratch, parts)) {
                    for (const QPolygon& part : parts) {
                        painter.drawPolyline(part);
                    }
                }
            } catch (const Exception&) {
                // A shape the projection refuses is left out of the picture.
            }
        }
    };
    drawLines(map.SecondaryGrid, qRgb(0xC0, 0xC0, 0xC0));
    drawLines(map.MainGrid, qRgb(0x80, 0x80, 0x80));
    painter.setPen(QPen(QColor(qRgb(0x80, 0x80, 0x80)), 0));
    for (qsizetype i = 0; i < map.Polygons.size(); ++i) {
        try {
            if (deviceParts(map.Polygons[i], true, *projection, e, rect, dense, scratch, parts)) {
                painter.setBrush(QColor(WorldMapColor(map.Colors[i])));
                QPainterPath path;
                path.setFillRule(Qt::OddEvenFill);
                for (const QPolygon& part : parts) {
                    path.addPolygon(part);
                    path.closeSubpath();
                }
                painter.drawPath(path);
            }
        } catch (const Exception&) {
            // As above.
        }
    }
    painter.restore();
}
