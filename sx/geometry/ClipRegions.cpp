/*
 * Holds a polygon border and turns it into a painter clip, a memory image or a property-stream
 * section. A border from a caller, an image or a stream enters through SetBorder, so one place
 * drops the cached curve and reports the change. Both readers build the whole border first, so a
 * failure while the parts are read leaves the old one standing. For drawing, DevicePath maps the
 * smoothed border to pixels and builds a path, SelectClip applies it, and the clip SelectClip
 * returned goes to RestoreClip once drawing is done.
 */
#include "sx/geometry/ClipRegions.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/geometry/Coords.h"
#include "sx/geometry/Curves.h"

#include <QBuffer>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <vector>

namespace {

// The shape type code of a polygon and its name in property streams.
constexpr int PolygonShapeType = 5;

[[noreturn]] void raiseNegativePartLength()
{
    throw EClipRegionError(QStringLiteral("Отрицательное число точек в контуре недопустимо"));
}

[[noreturn]] void raisePartLengthsMismatch()
{
    throw EClipRegionError(QStringLiteral("Суммарное число точек в Points и сумма длин контуров в PartCounts разные"));
}

[[noreturn]] void raiseTooManyPoints()
{
    throw EClipRegionError(QStringLiteral("Недопустимое число точек"));
}

[[noreturn]] void raiseReadError()
{
    throw EReadError(QStringLiteral("Ошибка чтения из потока"));
}

// A stored count, refused when negative or beyond what a border may hold with the points already read.
int boundedCount(std::int32_t count, qint64 alreadyRead)
{
    if (count < 0) {
        raiseNegativePartLength();
    }
    // The limit covers the points of all parts together, so what is already read is taken off
    // first. With 1048000 points read, a further 576 pass and 577 are refused, since the limit is
    // 1048576.
    if (count > TClipRegion::MaxStoredPoints - alreadyRead) {
        raiseTooManyPoints();
    }
    return count;
}

// QPainter reads a clip path through its world transform, while this path is already in device
// pixels. The transform is therefore identity during the call and put back after it; otherwise the
// path would be moved a second time.
void setDeviceClip(QPainter& painter, const QPainterPath& devicePath, Qt::ClipOperation operation)
{
    const QTransform transform = painter.worldTransform();
    painter.setWorldTransform(QTransform());
    painter.setClipPath(devicePath, operation);
    painter.setWorldTransform(transform);
}

} // namespace

TClipRegion::TClipRegion(ComPtr<IObjectEvents> Owner)
    : TOwnedObject(std::move(Owner))
{
}

std::unique_ptr<TClipRegion> TClipRegion::CreateCopy(const TClipRegion* Source)
{
    auto region = std::make_unique<TClipRegion>(nullptr);
    region->Assign(Source);
    return region;
}

TClipRegion::~TClipRegion() = default;

void TClipRegion::borderChanged()
{
    // The cached curve goes before the report, because a listener may ask for GetSmoothedBorder at
    // once and would be given the curve of the old border.
    m_smoothed.reset();
    Changed(1);
}

void TClipRegion::SetBorder(const TModelPointDynMatrix& Parts)
{
    m_border = Parts;
    borderChanged();
}

void TClipRegion::Clear()
{
    SetBorder({});
}

// Counts points, not parts: a border made of empty parts gives 0 here while IsEmpty is false. The
// writers and SelectClip go by this count.
int TClipRegion::PointCount() const
{
    qsizetype count = 0;
    for (const TModelPointDynArray& part : m_border) {
        count += part.size();
    }
    return static_cast<int>(count);
}

void TClipRegion::SetSmoothMode(std::uint8_t Value)
{
    if (Value == m_smoothMode) {
        return;
    }
    BeginUpdate(QString(), smoothModeCaption());
    try {
        if (auto* journal = dynamic_cast<TUndoJournal*>(GetUndoJournal())) {
            // The entry is made before the member changes, so going from 0 to 2 stores 0. Undoing
            // calls the setter again, which drops the cache and reports the change. The callback
            // holds this region's address and must not run after the region is gone.
            UndoAddByte(journal, m_smoothMode, smoothModeCaption(), [this](std::uint8_t old) { SetSmoothMode(old); });
        }
        m_smoothMode = Value;
        m_smoothed.reset();
        Changed(1);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

const TModelPointDynMatrix& TClipRegion::GetSmoothedBorder()
{
    // The reference returned for modes 2 and 3 points into the cache, so it must not be kept
    // across a change of border or mode.
    if (m_smoothMode != 2 && m_smoothMode != 3) {
        return m_border;
    }
    if (!m_smoothed) {
        TCurveShape shape;
        shape.Parts = m_border;
        shape.Polygon = true;
        m_smoothed = SmoothShape(shape, m_smoothMode == 2 ? 1 : 8, /*ReflectEnds=*/false, /*Tension=*/1.0,
            /*EndMode=*/SplineEndsTripled)
                         .Parts;
    }
    return *m_smoothed;
}

// ---------------------------------------------------------------------------
// Memory image

void TClipRegion::WriteClipRegionImage(const TClipRegion* Region, QIODevice& Stream)
{
    const int pointCount = Region ? Region->PointCount() : 0;
    WriteInteger(Stream, pointCount);
    if (pointCount == 0) {
        return;
    }
    const TModelPointDynMatrix& parts = Region->m_border;
    WriteInteger(Stream, static_cast<std::int32_t>(parts.size()));
    for (const TModelPointDynArray& part : parts) {
        for (const TModelPoint& p : part) {
            WriteDouble(Stream, p.X);
            WriteDouble(Stream, p.Y);
        }
    }
    for (const TModelPointDynArray& part : parts) {
        WriteInteger(Stream, static_cast<std::int32_t>(part.size()));
    }
    // The bounds follow from the points alone, so equal borders still give equal bytes. The image
    // of one triangle takes 4 + 4 + 3 * 16 + 4 + 32 = 92 bytes.
    const TDoubleRect bounds = BoundsOfPointMatrix(parts);
    for (double edge : {bounds.Left, bounds.Top, bounds.Right, bounds.Bottom}) {
        WriteDouble(Stream, edge);
    }
}

void TClipRegion::ReadClipRegionImage(QIODevice& Stream)
{
    const std::int32_t storedPoints = ReadInteger(Stream);
    // An empty image ends after this integer, so asking for a part count here would eat bytes of
    // whatever follows.
    if (storedPoints == 0) {
        Clear();
        return;
    }
    const std::int32_t storedParts = ReadInteger(Stream);
    const int pointCount = boundedCount(storedPoints, 0);
    const int partCount = boundedCount(storedParts, 0);
    // A random-access stream tells at once whether the counts fit what is left of it.
    if (!Stream.isSequential() && Stream.size() - Stream.pos() < qint64(pointCount) * 16 + qint64(partCount) * 4 + 32) {
        raiseReadError();
    }
    TModelPointDynArray points;
    // A sequential stream cannot be measured beforehand, so the stored count reserves no more than
    // 65536 points; beyond that the array grows as points really arrive.
    points.reserve(std::min(pointCount, 65536));
    for (int i = 0; i < pointCount; ++i) {
        const double x = ReadDouble(Stream);
        const double y = ReadDouble(Stream);
        points.append({x, y});
    }
    std::vector<int> lengths;
    lengths.reserve(static_cast<std::size_t>(std::min(partCount, 65536)));
    // The sum is 64-bit because the lengths are checked only for their sign: two of 2147483647
    // would already overflow an int.
    qint64 sum = 0;
    for (int i = 0; i < partCount; ++i) {
        const std::int32_t length = ReadInteger(Stream);
        if (length < 0) {
            raiseNegativePartLength();
        }
        sum += length;
        lengths.push_back(length);
    }
    // The stored bounds are not needed: the points tell them.
    char bounds[32];
    ReadStreamBuffer(Stream, bounds, sizeof bounds);
    // Checked before the points are cut up: mid silently shortens a range that runs past the end,
    // and a sum that is too small would drop points unseen.
    if (sum != pointCount) {
        raisePartLengthsMismatch();
    }
    TModelPointDynMatrix parts;
    parts.reserve(partCount);
    qsizetype offset = 0;
    for (int length : lengths) {
        parts.append(points.mid(offset, length));
        offset += length;
    }
    SetBorder(parts);
}

// The copy is a write and a read of the image, so the reader's limits apply to it too. The image
// is complete before the border is replaced, so Source may be this region.
void TClipRegion::Assign(const TClipRegion* Source)
{
    if (!Source) {
        Clear();
        return;
    }
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteClipRegionImage(Source, buffer);
    buffer.seek(0);
    ReadClipRegionImage(buffer);
}

// Equality is by bytes, without tolerance: parts in another order or a ring begun at another
// vertex count as different.
bool TClipRegion::SameClipRegion(const TClipRegion* A, const TClipRegion* B)
{
    QBuffer a;
    QBuffer b;
    a.open(QIODevice::WriteOnly);
    b.open(QIODevice::WriteOnly);
    WriteClipRegionImage(A, a);
    WriteClipRegionImage(B, b);
    return a.data() == b.data();
}

// ---------------------------------------------------------------------------
// Property-stream form

void TClipRegion::SaveToStream(TPropertyStream& Stream, bool WithShapeType) const
{
    if (PointCount() > 0) {
        if (WithShapeType) {
            Stream.WriteInteger(QStringLiteral("ShapeType"), PolygonShapeType, 0);
        }
        Stream.BeginSection(QStringLiteral("Polygon"));
        Stream.WriteInteger(QStringLiteral("PartNumber"), static_cast<std::int32_t>(m_border.size()), 0);
        for (qsizetype i = 0; i < m_border.size(); ++i) {
            const TModelPointDynArray& part = m_border.at(i);
            Stream.BeginSection(QStringLiteral("Part_%1").arg(i));
            Stream.WriteInteger(QStringLiteral("PointNumber"), static_cast<std::int32_t>(part.size()), 0);
            for (qsizetype j = 0; j < part.size(); ++j) {
                Stream.WritePoint2D(QStringLiteral("Points_%1").arg(j), part.at(j).X, part.at(j).Y);
            }
            Stream.CloseSection();
        }
        Stream.CloseSection();
    }
    Stream.WriteInteger(QStringLiteral("SmoothMode"), m_smoothMode, 0);
}

void TClipRegion::LoadFromStream(TPropertyStream& Stream, bool CheckType)
{
    if (CheckType && Stream.ReadInteger(QStringLiteral("ShapeType"), 0) != PolygonShapeType) {
        throw EClipRegionError(QStringLiteral("Несовместимые типы шейп-фигур"));
    }
    TModelPointDynMatrix parts;
    if (Stream.OpenSection(QStringLiteral("Polygon"))) {
        // Negative counts read as none, as the shape's setters take them.
        const int partCount
            = boundedCount(std::max(Stream.ReadInteger(QStringLiteral("PartNumber"), 0), std::int32_t {0}), 0);
        qint64 total = 0;
        parts.reserve(std::min(partCount, 65536));
        for (int i = 0; i < partCount; ++i) {
            TModelPointDynArray part;
            // A missing section still yields an empty part, which keeps the number of parts equal
            // to PartNumber. In the same way a missing point stays at 0, 0 and the part keeps its
            // declared length.
            if (Stream.OpenSection(QStringLiteral("Part_%1").arg(i))) {
                const int count = boundedCount(
                    std::max(Stream.ReadInteger(QStringLiteral("PointNumber"), 0), std::int32_t {0}), total);
                total += count;
                part.resize(count, TModelPoint {0, 0});
                for (int j = 0; j < count; ++j) {
                    double x = 0;
                    double y = 0;
                    if (Stream.ReadPoint2D(QStringLiteral("Points_%1").arg(j), x, y)) {
                        part[j] = {x, y};
                    }
                }
                Stream.CloseSection();
            }
            parts.append(part);
        }
        Stream.CloseSection();
    }
    // The border is set only once it has been read whole. The mode follows through its own setter,
    // which records undo and does nothing when the value is the same.
    SetBorder(parts);
    SetSmoothMode(static_cast<std::uint8_t>(Stream.ReadInteger(QStringLiteral("SmoothMode"), 0)));
}

// ---------------------------------------------------------------------------
// Clipping a painter

QPainterPath TClipRegion::DevicePath(TCoordinateTransformator& Transformator)
{
    // Smoothing comes before mapping, in model coordinates, so the curve does not depend on the
    // view. The parts are joined to be mapped in a single call, and counts tells where to cut them
    // again.
    const TModelPointDynMatrix& parts = GetSmoothedBorder();
    std::vector<TModelPoint> model;
    std::vector<std::int32_t> counts;
    for (const TModelPointDynArray& part : parts) {
        model.insert(model.end(), part.cbegin(), part.cend());
        counts.push_back(static_cast<std::int32_t>(part.size()));
    }
    std::vector<TPoint> device(model.size());
    Transformator.ModelToDevice(static_cast<int>(model.size()), model.data(), device.data());
    if (m_smoothMode >= 1 && m_smoothMode <= 3) {
        return BezierPartsPath(device.data(), counts.data(), static_cast<int>(counts.size()));
    }
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    std::size_t offset = 0;
    for (std::int32_t count : counts) {
        QPolygon polygon;
        polygon.reserve(count);
        for (std::int32_t i = 0; i < count; ++i) {
            const TPoint& p = device[offset + static_cast<std::size_t>(i)];
            polygon.append(QPoint(p.X, p.Y));
        }
        offset += static_cast<std::size_t>(count);
        if (count > 0) {
            path.addPolygon(QPolygonF(polygon));
            path.closeSubpath();
        }
    }
    return path;
}

TSavedClip TClipRegion::SelectClip(QPainter& Painter, TCoordinateTransformator& Transformator)
{
    if (PointCount() == 0) {
        return std::nullopt;
    }
    TSavedClip saved;
    // clipPath answers in the painter's logical coordinates. Mapped to device pixels, the saved
    // clip stays right even if the transform is changed before RestoreClip.
    if (Painter.hasClipping()) {
        saved = Painter.worldTransform().map(Painter.clipPath());
    }
    try {
        // The painter's transform stands for the device context's viewport and window origins: it moves the
        // clip as it moves everything drawn.
        const QPainterPath path = DevicePath(Transformator);
        if (!path.isEmpty()) {
            Painter.setClipPath(path, saved ? Qt::IntersectClip : Qt::ReplaceClip);
        }
    } catch (...) {
        // Drawing goes on unclipped by this region. The saved clip goes back to the caller, so that RestoreClip
        // keeps the clipping of the owners outside.
        if (saved) {
            setDeviceClip(Painter, *saved, Qt::ReplaceClip);
        }
    }
    return saved;
}

void TClipRegion::RestoreClip(QPainter& Painter, const TSavedClip& Saved)
{
    if (Saved) {
        // Replaced, not intersected: an intersection with the region's clip still in force could
        // never grow back to the saved area.
        setDeviceClip(Painter, *Saved, Qt::ReplaceClip);
    } else {
        Painter.setClipping(false);
    }
}
