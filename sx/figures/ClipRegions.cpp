/*
 * Keeps a polygon as a clip border, turns it into a painter clip and exposes it to scripts. Change
 * reports from the border come back through FigureChanged, which drops the cached smoothed curve.
 * Drawing goes from GetSmoothedBorder through DevicePath to SelectClip, and RestoreClip takes the
 * value SelectClip returned. Copying and comparing share one binary image, while saving uses a
 * property stream. A region and its automation twins hold plain pointers to each other, so each
 * destructor clears the link on the other side.
 */
#include "sx/figures/ClipRegions.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/TypeInfo.h"
#include "sx/base/HandleTables.h"
#include "sx/base/PrpStrms.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/figures/FigureTwins.h"
#include "sx/figures/Surfaces.h"
#include "sx/geometry/Coords.h"
#include "sx/geometry/Curves.h"

#include <QBuffer>
#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygon>
#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

[[noreturn]] void raiseNegativePartLength()
{
    throw EShapeError(QStringLiteral("Отрицательное число точек в контуре недопустимо"));
}

[[noreturn]] void raiseReadError()
{
    throw EReadError(QStringLiteral("Ошибка чтения из потока"));
}

// A stored count, refused when negative or beyond what a border may hold with the points already counted.
int boundedCount(std::int32_t count, qint64 alreadyCounted)
{
    if (count < 0) {
        raiseNegativePartLength();
    }
    // Subtracting from the limit avoids forming a sum that could overflow: with a limit of 100 and
    // 90 counted, 10 more pass and 11 are refused.
    if (count > TClipRegion::MaxStoredPoints - alreadyCounted) {
        RaiseBadPointCount();
    }
    return count;
}

// Qt reads a clip path in the painter's current world coordinates. This path is already in device
// coordinates, so the transform is identity during the call and put back afterwards; otherwise a
// painter scaled by 2 would clip at twice the size.
void setDeviceClip(QPainter& painter, const QPainterPath& devicePath, Qt::ClipOperation operation)
{
    const QTransform transform = painter.worldTransform();
    painter.setWorldTransform(QTransform());
    painter.setClipPath(devicePath, operation);
    painter.setWorldTransform(transform);
}

// The table owns no region: Handle enters a region and the region's destructor takes it out.
THandleTable<TClipRegion*>& regionHandles()
{
    static THandleTable<TClipRegion*> handles;
    return handles;
}

// The clips SelectClip saved for scripts, until RestoreClip takes them back.
THandleTable<QPainterPath>& savedClips()
{
    static THandleTable<QPainterPath> table;
    return table;
}

// The painter drawing on a registered device at the moment; null when none is.
QPainter* activePainterOf(std::int32_t device)
{
    QPaintDevice* target = SurfaceDeviceFromHandle(device);
    if (!target || !target->paintingActive()) {
        return nullptr;
    }
    return target->paintEngine() ? target->paintEngine()->painter() : nullptr;
}

} // namespace

TClipRegion::TClipRegion(ComPtr<IObjectEvents> Owner)
    : TOwnedObject(std::move(Owner))
{
    // The new polygon's default part goes before the border is the region's: making a region is no edit of it.
    auto border = std::make_unique<TShapePolygon>(static_cast<IFigureEvents*>(this));
    border->SetPartCount(0);
    m_border = std::move(border);
}

// A null Source gives an empty region. The copy has no owner and takes only what the memory image
// carries, the border's points and part lengths, not the name or the smooth mode.
std::unique_ptr<TClipRegion> TClipRegion::CreateCopy(const TClipRegion* Source)
{
    auto region = std::make_unique<TClipRegion>(nullptr);
    region->Assign(Source);
    return region;
}

TClipRegion::~TClipRegion()
{
    // A twin can outlive its region while a script still holds a reference; with its pointer
    // nulled, later calls on it find no region.
    if (m_twin) {
        m_twin->m_region = nullptr;
    }
    if (m_borderTwin) {
        m_borderTwin->m_region = nullptr;
    }
    if (m_handle) {
        regionHandles().Remove(m_handle);
    }
    // The border dies while the region is still whole: it tells its twin and asks its owner for nothing more.
    m_smoothed.reset();
    // unique_ptr::reset empties m_border before deleting the polygon, so a callback from the dying
    // border meets a null m_border: FigureChanged returns at once and GetUndoJournal gives no
    // journal.
    m_border.reset();
}

// The cast matters because the result is a void pointer: it must carry the address of the
// IFigureEvents part, which can differ from this.
void* TClipRegion::findInterface(const IID& iid)
{
    if (iid == IFigureEvents::iid()) {
        return static_cast<IFigureEvents*>(this);
    }
    return TOwnedObject::findInterface(iid);
}

// Null while there is no border, so setting up the polygon in the constructor or destroying it in
// the destructor finds no journal to record in.
TCustomUndoJournal* TClipRegion::GetUndoJournal()
{
    return m_border ? TOwnedObject::GetUndoJournal() : nullptr;
}

// Ignores reports that arrive before the constructor has stored the border or that come from
// another figure. The smoothed curve is dropped before Changed, so a listener that redraws at once
// gets a curve built from the new points.
void TClipRegion::FigureChanged(TFigure* Sender, std::uint16_t Flags)
{
    if (!m_border || Sender != m_border.get()) {
        return;
    }
    m_smoothed.reset();
    Changed(1);
}

// Copies Figure into the existing polygon instead of replacing the object, because a border twin
// handed out earlier was made for that polygon.
void TClipRegion::SetBorder(TFigure* Figure)
{
    if (!Figure) {
        Clear();
        return;
    }
    m_border->Assign(Figure);
}

void TClipRegion::Clear()
{
    m_border->SetPartCount(0);
}

// Going from 0 to 2 records 0 in the journal before the value changes. Undo calls this same setter
// with 0, so undoing also drops the cached curve and reports a change. Setting the current value
// again records nothing.
void TClipRegion::SetSmoothMode(std::uint8_t Value)
{
    if (Value == m_smoothMode) {
        return;
    }
    BeginUpdate(QString(), smoothModeCaption());
    try {
        if (auto* journal = dynamic_cast<TUndoJournal*>(GetUndoJournal())) {
            UndoAddByte(journal, m_smoothMode, smoothModeCaption(), [this](std::uint8_t old) { SetSmoothMode(old); });
        }
        m_smoothMode = Value;
        m_smoothed.reset();
        Changed(1);
    } catch (...) {
        // The update opened by BeginUpdate has to be closed on the failing path too, or it would
        // stay open.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Modes 2 and 3 build a separate curve on first use and keep it. The other modes return the border
// itself, including 1, whose points DevicePath hands over as curve points without smoothing. In
// modes 2 and 3 the reference lasts only until the next border or mode change, which frees the
// curve.
TShapePolygon& TClipRegion::GetSmoothedBorder()
{
    if (m_smoothMode != 2 && m_smoothMode != 3) {
        return *m_border;
    }
    if (!m_smoothed) {
        TCurveShape shape;
        shape.Parts = m_border->Parts();
        shape.Polygon = true;
        const TCurveShape smoothed = SmoothShape(shape, m_smoothMode == 2 ? 1 : 8, /*ReflectEnds=*/false,
            /*Tension=*/1.0, /*EndMode=*/SplineEndsTripled);
        m_smoothed = std::make_unique<TShapePolygon>(smoothed.Parts);
    }
    return *m_smoothed;
}

// Registers on the first request, so a region nobody asks about stays out of the table; later
// calls return the same number.
std::int32_t TClipRegion::Handle()
{
    if (!m_handle) {
        m_handle = regionHandles().Add(this);
    }
    return m_handle;
}

// The caller does not own the result, which is valid only as long as the region lives.
TClipRegion* TClipRegion::FromHandle(std::int32_t Handle)
{
    return regionHandles().Value(Handle);
}

// ---------------------------------------------------------------------------
// Memory image

void TClipRegion::WriteClipRegionImage(const TClipRegion* Region, QIODevice& Stream)
{
    // The image holds point count, part count, all points, all part lengths and four bounds. A
    // border of one part with four points takes 4 + 4 + 64 + 4 + 32 = 108 bytes. A null region or
    // one without points is just a zero count, so empty parts are not kept.
    const int pointCount = Region ? Region->PointCount() : 0;
    WriteInteger(Stream, pointCount);
    if (pointCount == 0) {
        return;
    }
    const TModelPointDynMatrix& parts = Region->m_border->Parts();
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
    const TDoubleRect bounds = BoundsOfPointMatrix(parts);
    for (double edge : {bounds.Left, bounds.Top, bounds.Right, bounds.Bottom}) {
        WriteDouble(Stream, edge);
    }
}

// Everything is read before the border is touched, so a short or refused image leaves the region
// as it was. ReadClipRegionImage must mirror the field order of WriteClipRegionImage.
void TClipRegion::ReadClipRegionImage(QIODevice& Stream)
{
    const std::int32_t storedPoints = ReadInteger(Stream);
    if (storedPoints == 0) {
        Clear();
        return;
    }
    const std::int32_t storedParts = ReadInteger(Stream);
    const int pointCount = boundedCount(storedPoints, 0);
    const int partCount = boundedCount(storedParts, 0);
    // A random-access stream tells at once whether the counts fit what is left of it.
    if (!Stream.isSequential() && Stream.size() - Stream.pos() < qint64(pointCount) * 16 + qint64(partCount) * 4 + 32) {
        // Four points in one part need 64 + 4 + 32 = 100 bytes after the two counts.
        raiseReadError();
    }
    TModelPointDynArray points;
    // The reservation is capped because a sequential stream has not yet shown that it holds as
    // many points as it claims; longer runs grow through append.
    points.reserve(std::min(pointCount, 65536));
    for (int i = 0; i < pointCount; ++i) {
        const double x = ReadDouble(Stream);
        const double y = ReadDouble(Stream);
        points.append({x, y});
    }
    TIntegerDynArray lengths;
    lengths.reserve(std::min(partCount, 65536));
    for (int i = 0; i < partCount; ++i) {
        lengths.append(ReadInteger(Stream));
    }
    // The stored bounds are not needed: the points tell them.
    char bounds[32];
    // The 32 bytes are still consumed, so that the stream ends up just past the image.
    ReadStreamBuffer(Stream, bounds, sizeof bounds);
    // The setter refuses negative lengths and lengths that miss the point count before it changes anything.
    m_border->SetPointsAndPartCounts(points, lengths);
}

// The full image is written before the border changes, which lets Source be this region itself.
void TClipRegion::Assign(const TClipRegion* Source)
{
    if (!Source) {
        Clear();
        return;
    }
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WriteClipRegionImage(Source, buffer);
    // Writing left the position at the end of the buffer.
    buffer.seek(0);
    ReadClipRegionImage(buffer);
}

// Compares bytes, so the match is exact: coordinates that differ in the last bit differ, and so do
// the same six points split 3 + 3 and 2 + 4. A null region equals an empty one. Name and smooth
// mode do not count.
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
    // An empty border writes no shape, only the smooth mode.
    if (PointCount() > 0) {
        WriteShapeToPropertyStream(Stream, *m_border, WithShapeType, /*ownSection=*/true);
    }
    Stream.WriteInteger(QStringLiteral("SmoothMode"), m_smoothMode, 0);
}

namespace {

// The shapes take far more points than a clip border ever has: the stored counts are held to the border's
// limit before the shape's reader makes a point of them.
void checkStoredCounts(TPropertyStream& stream, const QString& section)
{
    if (!stream.OpenSection(section)) {
        return;
    }
    // boundedCount can throw between opening and closing, so guards close the part first and then
    // the shape's section on every way out.
    auto close = qScopeGuard([&stream] { stream.CloseSection(); });
    // Negative counts read as none, as the shape's reader takes them.
    const int partCount = boundedCount(std::max(stream.ReadInteger(QStringLiteral("PartNumber"), 0), 0), 0);
    qint64 total = 0;
    for (int i = 0; i < partCount; ++i) {
        if (stream.OpenSection(QStringLiteral("Part_%1").arg(i))) {
            auto closePart = qScopeGuard([&stream] { stream.CloseSection(); });
            // The total runs across parts: under a limit of 100, parts of 60 and 50 points fail at
            // the second, where only 40 were left.
            total += boundedCount(std::max(stream.ReadInteger(QStringLiteral("PointNumber"), 0), 0), total);
        }
    }
}

} // namespace

// The border is read before the smooth mode, so a shape that is refused raises while the mode is
// still the old one.
void TClipRegion::LoadFromStream(TPropertyStream& Stream, bool CheckType)
{
    const int type = m_border->GetShapeType();
    // A border of another type is the reader's to refuse, before any count.
    if (!CheckType || Stream.ReadInteger(QStringLiteral("ShapeType"), 0) == type) {
        checkStoredCounts(Stream, ShapeTypeStreamName(type));
    }
    ReadShapeFromPropertyStream(Stream, *m_border, CheckType, /*ownSection=*/true);
    SetSmoothMode(static_cast<std::uint8_t>(Stream.ReadInteger(QStringLiteral("SmoothMode"), 0)));
}

// ---------------------------------------------------------------------------
// Clipping a painter

QPainterPath TClipRegion::DevicePath(TCoordinateTransformator& Transformator)
{
    const TModelPointDynMatrix& parts = GetSmoothedBorder().Parts();
    // All parts go to the transformator in one call and counts cuts the result apart again: parts
    // of 3 and 4 points give 7 device points, the second part starting at offset 3.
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
    // Under the odd-even rule a part lying inside another cuts a hole: a square within a square
    // leaves a frame.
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
        // An empty part adds nothing to the path. For the others, addPolygon leaves the outline
        // open, hence the explicit close.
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
    // clipPath answers in the painter's current logical coordinates. Mapped to device coordinates,
    // the saved clip stays right even if the transform changes before RestoreClip.
    if (Painter.hasClipping()) {
        saved = Painter.worldTransform().map(Painter.clipPath());
    }
    try {
        // The painter's transform stands for the device context's viewport and window origins: it moves the
        // clip as it moves everything drawn.
        const QPainterPath path = DevicePath(Transformator);
        if (!path.isEmpty()) {
            // Intersecting keeps drawing inside the clip already set: an outer clip from 0 to 100
            // and a border from 50 to 150 leave 50 to 100.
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

// The saved path replaces the current clip because SelectClip only narrowed it, and intersecting
// could not widen it again. Without a saved path, clipping is switched off altogether.
void TClipRegion::RestoreClip(QPainter& Painter, const TSavedClip& Saved)
{
    if (Saved) {
        setDeviceClip(Painter, *Saved, Qt::ReplaceClip);
    } else {
        Painter.setClipping(false);
    }
}

// ---------------------------------------------------------------------------
// Automation twins

ComPtr<IClipRegion> TClipRegion::GetComObject()
{
    if (!m_twin) {
        // The twin links itself back when it initializes.
        return ComPtr<IClipRegion>(createAutoObject<TCClipRegion>(this).get());
    }
    // m_twin holds no reference of its own; the twin's destructor clears it, so a non-null pointer
    // means a living twin.
    return ComPtr<IClipRegion>(m_twin);
}

// The links in both directions are set here after creation, unlike those of the region twin. While
// the border twin lives, repeated calls return the same object.
ComPtr<IShapePolygon> TClipRegion::GetBorderComObject()
{
    if (!m_borderTwin) {
        ComPtr<TCClipRegionShape> twin = createAutoObject<TCClipRegionShape>(m_border.get());
        twin->m_region = this;
        m_borderTwin = twin.get();
        return ComPtr<IShapePolygon>(twin.get());
    }
    return ComPtr<IShapePolygon>(m_borderTwin);
}

TCClipRegionShape::~TCClipRegionShape()
{
    // Only the twin the region has on record may clear that record.
    if (m_region && m_region->m_borderTwin == this) {
        m_region->m_borderTwin = nullptr;
    }
}

// m_attached decides who deletes the region: a twin given one leaves it to its owner, while a twin
// made without one creates its own in AutoInitialize and deletes it in the destructor.
TCClipRegion::TCClipRegion(TClipRegion* region)
    : m_region(region)
    , m_attached(region != nullptr)
{
}

TCClipRegion::~TCClipRegion()
{
    if (!m_region) {
        return;
    }
    // The link has to go before the delete below, since the region's destructor would otherwise
    // write to this twin while it is being destroyed.
    if (m_region->m_twin == this) {
        m_region->m_twin = nullptr;
    }
    if (!m_attached) {
        delete m_region;
    }
}

void TCClipRegion::AutoInitialize()
{
    if (!m_region) {
        m_region = new TClipRegion(nullptr);
        m_attached = false;
    }
    m_region->m_twin = this;
}

// Built once, on the first call. The numbers and kinds of the entries must agree with those
// declared in AddClipRegionInterfaces.
const DispatchTable<TCClipRegion>& TCClipRegion::dispatchTable()
{
    using T = TCClipRegion;
    static const DispatchTable<T> table(figuresTypeLib(), IClipRegion::iid(),
        {dispGet(1, &T::get_Border), dispPut(1, &T::put_Border), dispGet(2, &T::get_Name), dispPut(2, &T::put_Name),
            dispMethod(3, &T::Assign),
            {4, InvokeKind::Method,
                [](T& self, DispArgs& args) {
                    // Bound by hand because the result travels back through an argument: the
                    // device is argument 0, the transformer 1, and the saved number is written to
                    // 2 only after OleCheck has passed.
                    std::int32_t saved = 0;
                    const ComPtr<ICoordinateTransformer> transformer = args.interfaceAt<ICoordinateTransformer>(1);
                    OleCheck(self.SelectClip(args[0].toInt(), transformer.get(), &saved));
                    args.setOut(2, saved);
                    return OleVariant();
                }},
            dispMethod(5, &T::RestoreClip), dispGet(6, &T::get_ObjectHandle), dispMethod(7, &T::Clear)});
    return table;
}

// Once the region's destructor has nulled m_region the body is skipped, so the methods built on
// this need no check of their own.
template<class Body> HRESULT TCClipRegion::with(Body&& body)
{
    return safeCall([&] {
        if (m_region) {
            body(*m_region);
        }
    });
}

namespace {

template<class T, class V> HRESULT putOut(T* out, V&& value)
{
    if (!out) {
        return E_POINTER;
    }
    *out = std::forward<V>(value);
    return S_OK;
}

} // namespace

// The result is nulled first, so a twin without a region, or a border twin that cannot be created,
// leaves null behind. detach hands the reference to the caller, who must release it.
HRESULT TCClipRegion::get_Border(IShapePolygon** value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = nullptr;
    return with([&](TClipRegion& region) { *value = region.GetBorderComObject().detach(); });
}

// A value that yields no figure clears the border, as SetBorder does for null.
HRESULT TCClipRegion::put_Border(IShapeFigure* value)
{
    return with([&](TClipRegion& region) { region.SetBorder(FigureOfInterface(value)); });
}

HRESULT TCClipRegion::get_Name(QString* value)
{
    return safeCall([&] { return putOut(value, m_region ? m_region->GetName() : QString()); });
}

HRESULT TCClipRegion::put_Name(const QString& value)
{
    return with([&](TClipRegion& region) { region.Name = value; });
}

// The other region is found through its handle rather than by casting the interface; asking for
// the handle registers that region if it had none.
HRESULT TCClipRegion::Assign(IClipRegion* other)
{
    return with([&](TClipRegion& region) {
        std::int32_t handle = 0;
        if (other) {
            OleCheck(other->get_ObjectHandle(&handle));
        }
        region.Assign(TClipRegion::FromHandle(handle));
    });
}

// A saved number of 0 means no earlier clip was stored, as when the painter had none or no painter
// is active on the device.
HRESULT TCClipRegion::SelectClip(std::int32_t device, ICoordinateTransformer* transformer, std::int32_t* saved)
{
    if (!saved) {
        return E_POINTER;
    }
    *saved = 0;
    return with([&](TClipRegion& region) {
        QPainter* painter = activePainterOf(device);
        TCoordinateTransformator* transformator = TransformatorFromInterface(transformer);
        // Without a painter or a transformator there is nothing to clip and nothing to map the border with.
        if (!painter || !transformator) {
            return;
        }
        const TSavedClip clip = region.SelectClip(*painter, *transformator);
        if (clip) {
            *saved = savedClips().Add(*clip);
        }
    });
}

HRESULT TCClipRegion::RestoreClip(std::int32_t device, std::int32_t saved)
{
    return with([&](TClipRegion&) {
        // A saved clip serves once; an unknown number stands for none.
        const std::optional<QPainterPath> clip = savedClips().Take(saved);
        // The saved path has already left the table, so its number is used up even when no painter
        // is active.
        if (QPainter* painter = activePainterOf(device)) {
            TClipRegion::RestoreClip(*painter, clip);
        }
    });
}

HRESULT TCClipRegion::get_ObjectHandle(std::int32_t* value)
{
    return putOut(value, m_region ? m_region->Handle() : 0);
}

HRESULT TCClipRegion::Clear()
{
    return with([](TClipRegion& region) { region.Clear(); });
}

// Counts the clips that scripts have received from SelectClip and not yet given back through
// RestoreClip.
int SavedClipCount()
{
    return int(savedClips().Size());
}

namespace {

QString clipText(const char16_t* text)
{
    return QString::fromUtf16(text);
}

ParamDesc clipParam(const char16_t* name, TypeDesc type)
{
    return {clipText(name), std::move(type)};
}

} // namespace

// Border is declared as two separate accessors because it is read as IShapePolygon but accepts any
// IShapeFigure.
void AddClipRegionInterfaces(TypeLibBuilder& lib)
{
    lib.addInterface(clipText(u"IClipRegion"), IClipRegion::iid(), clipText(u"Область отсечения"))
        .propertyGet(1, clipText(u"Border"), TypeDesc::interfaceType(clipText(u"IShapePolygon")))
        .propertyPut(1, clipText(u"Border"), TypeDesc::interfaceType(clipText(u"IShapeFigure")))
        .property(2, clipText(u"Name"), varOleStr)
        .method(3, clipText(u"Assign"), {clipParam(u"Other", TypeDesc::interfaceType(clipText(u"IClipRegion")))})
        .method(4, clipText(u"SelectClip"),
            {clipParam(u"DC", varInteger), clipParam(u"Transformer", TypeDesc(varUnknown)), {clipText(u"Saved"), varInteger, true}})
        .method(5, clipText(u"RestoreClip"), {clipParam(u"DC", varInteger), clipParam(u"Saved", varInteger)})
        .propertyGet(6, clipText(u"ObjectHandle"), varInteger)
        .method(7, clipText(u"Clear"));
}

// The factories are registered under autoClassName, the name TComAutoObject::factory looks up, so
// this must run before GetComObject or GetBorderComObject creates a twin.
void AddClipRegionFactories(ComModule& module)
{
    auto id = [](const char* text) { return QUuid(QString::fromLatin1(text)); };
    // A region twin a script creates makes a region of its own.
    module.addFactory(id("{3F1C6A96-8E04-4B9D-A7C2-5D19E0B4F611}"), TCClipRegion::autoClassName(),
        clipText(u"Область отсечения"), Instancing::MultiInstance,
        [] { return ComPtr<IUnknown>(makeComObject<TCClipRegion>()->unknown()); });
    module.addFactory(id("{3F1C6A97-8E04-4B9D-A7C2-5D19E0B4F611}"), TCClipRegionShape::autoClassName(),
        clipText(u"Граница области отсечения"), Instancing::Internal,
        [] { return ComPtr<IUnknown>(makeComObject<TCClipRegionShape>()->unknown()); });
}
