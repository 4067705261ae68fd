/*
 * Implements the behaviour that concrete figures share: reporting changes, edits that can roll
 * back, the binary records and the lookup of interface companions. Setters collect change flags in
 * Changed, which tells the owner at once or, inside an edit, leaves them for its end.
 * DoBeginUpdate opens a private journal when the owner supplies none, and EndUpdate applies a
 * loaded visibility and then lets that journal go. Assign, Clone and the state functions all copy
 * through SaveToStream and LoadFromStream, so a value missing from the stream is missing from the
 * copy too. Handles, companion registrations and the hook are process-wide state.
 */
#include "sx/figures/Figures.h"

#include "sx/base/HandleTables.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/controls/ContainerModes.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/FigureTwins.h"
#include "sx/figures/ProjctnsRows.h"
#include "sx/geometry/Affines.h"
#include "sx/geometry/Coords.h"

#include <QBuffer>
#include <QHash>
#include <QObject>
#include <QScopeGuard>
#include <QtEndian>

#include <limits>
#include <vector>

namespace {

[[noreturn]] void RaiseProtected()
{
    throw EFigureError(QStringLiteral("Фигура защищена от изменений"));
}

// Scripts name figures by handle; a handle never names a freed figure.
THandleTable<TFigure*>& figureHandles()
{
    static THandleTable<TFigure*> handles;
    return handles;
}

struct GuiRegistration
{
    const TFigureClass* figureClass;
    TFigureGuiClass guiClass;
};

std::vector<GuiRegistration>& guiRegistry()
{
    // Built on the first call, so a registration made during static initialization finds a
    // constructed vector.
    static std::vector<GuiRegistration> registry;
    return registry;
}

TFigureGuiHook s_globalHook = nullptr;

// The number of items of itemSize bytes the rest of the stream can hold.
std::int64_t boundCount(QIODevice& stream, std::int32_t count, std::int64_t itemSize)
{
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 40 bytes
    // left and 16-byte items the limit is 2, so a count of 3 raises before anything is allocated.
    if (count < 0 || count > (stream.size() - stream.pos()) / itemSize) {
        throw EReadError(QStringLiteral("Ошибка чтения из потока"));
    }
    return count;
}

// readPoints copies stream bytes straight over the array, so padding or an added field would shift
// the coordinates; the build stops here instead.
static_assert(sizeof(TModelPoint) == 16, "points are two doubles, X then Y, as the stream has them");

TModelPointDynArray readPoints(QIODevice& stream, std::int64_t count)
{
    // The body readers pass a count that boundCount has accepted, which keeps this allocation in
    // proportion to the bytes left in the stream.
    TModelPointDynArray points(count);
    if (count == 0) {
        return points;
    }
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        // The stream's layout is the array's: one read for all of them.
        ReadStreamBuffer(stream, points.data(), count * 16);
    } else {
        for (TModelPoint& point : points) {
            point.X = ReadDouble(stream);
            point.Y = ReadDouble(stream);
        }
    }
    return points;
}

TDoubleDynArray readDoubles(QIODevice& stream, std::int64_t count)
{
    TDoubleDynArray values(count);
    if (count == 0) {
        return values;
    }
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        ReadStreamBuffer(stream, values.data(), count * 8);
    } else {
        for (double& value : values) {
            value = ReadDouble(stream);
        }
    }
    return values;
}

void writePoints(QIODevice& stream, const TModelPointDynArray& points)
{
    // Goes value by value through WriteDouble, so the record does not depend on the host's byte
    // order; readPoints is the inverse.
    for (const TModelPoint& point : points) {
        WriteDouble(stream, point.X);
        WriteDouble(stream, point.Y);
    }
}

// A missing array stands for zeros of the points' count.
void writeDoubles(QIODevice& stream, const TDoubleDynArray& values, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        // A short array is padded and a long one cut, because the reader expects exactly count
        // values: for 3 points and measures {5} the stream gets 5, 0, 0.
        WriteDouble(stream, i < values.size() ? values[i] : 0.0);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The view and the shapes' row ids

IFigureContainer* FigureContainerOf(TContainerModeHost* container)
{
    // A cross-cast between two unrelated bases: it succeeds when the object behind the pointer
    // derives from both.
    return dynamic_cast<IFigureContainer*>(container);
}

TCoordinateTransformator& LayerTransformatorOf(
    TContainerModeHost* container, std::unique_ptr<TCoordinateTransformator>& fallback)
{
    if (IFigureContainer* view = FigureContainerOf(container)) {
        if (TCoordinateTransformator* transformator = view->GetLayerTransformator()) {
            return *transformator;
        }
    }
    // The caller's pointer owns the plain transformator, so the returned reference is good only
    // while the caller keeps it. When the view supplies one, fallback stays untouched.
    fallback = std::make_unique<TPaintFlatTransformator>(TFlatPoint {0, 0}, 1.0, 1.0, luAbstract);
    return *fallback;
}

int ShapePropertyId(TShapePropertyId which)
{
    static const std::vector<int> ids = NewPropertyIdBlock(ShapePropertyIdCount);
    // The enum value is an offset into the block, so it must stay below ShapePropertyIdCount;
    // spiZ, 9, is the last of the ten.
    return ids[size_t(which)];
}

// ---------------------------------------------------------------------------
// TFigure

const TFigureClass* TFigure::StaticClass()
{
    // The record's address is the class's identity: the registry compares pointers, not names, so
    // there must be just one per class.
    static const TFigureClass figureClass {"TFigure", nullptr};
    return &figureClass;
}

TFigure::TFigure(IFigureEvents* owner)
    : m_owner(owner)
{
    if (m_owner) {
        m_owner->AddRef();
    }
}

void TCustomFigureSet::KeepOrphan(TFigure* figure)
{
    delete figure;
}

TFigure::~TFigure()
{
    // The twin may outlive the figure in a client's hands, so it is cut off before anything else
    // is torn down.
    if (m_twin) {
        m_twin->ForgetFigure();
        m_twin = nullptr;
    }
    if (m_handle) {
        figureHandles().Remove(m_handle);
    }
    TCustomFigureSet* set = GetOwnerObject();
    // The set is told only if it really holds this figure at m_index. A figure that was never
    // added has index -1, and a stale index fails the identity test. A set that is being destroyed
    // is left alone.
    if (set && !set->IsDestroying() && m_index >= 0 && m_index < set->FigureCount() && set->FigureAt(m_index) == this) {
        set->ForgetFigure(this);
    }
    if (m_flags & OwnsAttachmentBit) {
        delete m_attachment;
    }
    // The companion keeps a plain pointer to the figure, so it goes explicitly here, while the
    // owner is still held.
    m_gui.reset();
    // Released last, because the set used above is reached through the owner.
    if (m_owner) {
        m_owner->Release();
    }
}

void* TFigure::findInterface(const IID& iid)
{
    if (iid == IFigureEvents::iid()) {
        // The cast matters: with two bases, the IFigureEvents part lies at another address than
        // the object, and a void pointer cannot be adjusted later.
        return static_cast<IFigureEvents*>(this);
    }
    return TCustomUpdatableObject::findInterface(iid);
}

void TFigure::DoBeginUpdate()
{
    m_pendingChanges = 0;
    // Refusing here stops the edit before a journal is opened or a value changed.
    if (TCustomFigureSet* set = GetOwnerObject(); set && set->IsReadOnly()) {
        throw EFigureError(QStringLiteral("Набор фигур не может быть изменён"));
    }
    // Without a journal a failed edit could not take back what it had changed.
    if (!m_editJournalOpen && !(m_owner && m_owner->GetUndoJournal())) {
        // The journal object is kept and reused from edit to edit; m_editJournalOpen, not the
        // pointer, tells whether it is in use.
        if (!m_editJournal) {
            m_editJournal = std::make_unique<TUndoJournal>();
        }
        m_editJournalOpen = true;
    }
}

TCustomUndoJournal* TFigure::GetUndoJournal()
{
    // The owner is asked on each call and comes first, even while the figure's own journal is
    // open.
    if (TCustomUndoJournal* journal = m_owner ? m_owner->GetUndoJournal() : nullptr) {
        return journal;
    }
    return m_editJournalOpen ? m_editJournal.get() : nullptr;
}

TUndoJournal* TFigure::UndoJournal()
{
    // Also null when the journal is of a class other than TUndoJournal.
    return dynamic_cast<TUndoJournal*>(GetUndoJournal());
}

void TFigure::DoChanged(std::uint16_t& flags)
{
    // Cache N is bit 7 - N, so new coordinates clear bits 7 and 5, and new z values clear bit 6.
    if (flags & fcCoordinates) {
        InvalidateCache(0);
        InvalidateCache(2);
    }
    if (flags & fcZValues) {
        InvalidateCache(1);
    }
}

void TFigure::Changed(std::uint16_t flags)
{
    // Flags add up until they are delivered: hiding and selecting a figure in one edit gives 1 | 2
    // = 3 in a single report.
    m_pendingChanges |= flags;
    if (!IsUpdating()) {
        NotifyChanges();
    }
}

void TFigure::NotifyChanges()
{
    if (!m_pendingChanges) {
        return;
    }
    // Clears the flags even when DoChanged or the owner raises, so they cannot leak into the next
    // report.
    auto clear = qScopeGuard([this] { m_pendingChanges = 0; });
    DoChanged(m_pendingChanges);
    // Tested again because DoChanged received the member itself by reference: an override that
    // zeroes it keeps the owner from being told.
    if (m_pendingChanges && m_owner) {
        m_owner->FigureChanged(this, m_pendingChanges);
    }
}

QString TFigure::GetCaption() const
{
    return QStringLiteral("Фигура");
}

void TFigure::CheckNotProtected() const
{
    if (GetProtected()) {
        RaiseProtected();
    }
}

void TFigure::SetVisible(bool visible)
{
    if (visible == GetVisible()) {
        return;
    }
    // Flipping the bit is right only because the test above has shown that it differs from the
    // wanted state.
    m_flags ^= HiddenBit;
    Changed(fcVisibility);
}

void TFigure::SetSelected(bool selected)
{
    if (selected == GetSelected()) {
        return;
    }
    m_flags ^= SelectedBit;
    Changed(fcSelection);
}

void TFigure::SetProtected(bool isProtected)
{
    // There is no CheckNotProtected here, since otherwise protection could not be switched off
    // again.
    if (isProtected == GetProtected()) {
        return;
    }
    m_flags ^= ProtectedBit;
    Changed(fcProtection);
}

void TFigure::SetAttachment(QObject* attachment, bool owned)
{
    m_attachment = attachment;
    m_flags = owned ? m_flags | OwnsAttachmentBit : m_flags & ~OwnsAttachmentBit;
}

TCustomFigureSet* TFigure::GetOwnerObject() const
{
    return m_owner ? m_owner->GetFigureSet() : nullptr;
}

void TFigure::Assign(TFigure* source)
{
    if (!source) {
        return;
    }
    CheckNotProtected();
    // The classes must match exactly, a descendant being refused too, because the record's layout
    // depends on the class.
    if (typeid(*source) != typeid(*this)) {
        throw EFigureError(QStringLiteral("Нельзя скопировать параметры из фигуры другого типа"));
    }
    // A failed copy must not keep half of the source: the edit rolls back.
    Edit(QStringLiteral("Копирование параметров фигуры"), [&] {
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        source->SaveToStream(buffer);
        // Writing left the position at the end; without the rewind the load would find no bytes.
        buffer.seek(0);
        // Runs inside the edit, so the visibility read here waits for EndUpdate.
        LoadFromStream(buffer);
    });
}

TFigure* TFigure::Clone(bool addToOwner)
{
    TCustomFigureSet* set = addToOwner ? GetOwnerObject() : nullptr;
    if (set) {
        set->BeginUpdateRes(QStringLiteral("Создание копии фигуры"));
    }
    // Ends the set's edit on every way out, including after the CancelUpdate in the handler below.
    auto end = qScopeGuard([set] {
        if (set) {
            set->EndUpdate();
        }
    });
    // A copy that joins a set records its edits in the set's journal.
    std::unique_ptr<TFigure> copy(CreateInstance(set ? set->FigureEvents() : nullptr));
    TFigure* result = copy.get();
    if (set) {
        // Ownership passes to the set here and copy becomes empty; result is what the rest of the
        // method works with.
        set->AddFigure(copy.release());
    }
    try {
        result->Assign(this);
    } catch (...) {
        // With a set, cancelling its edit takes back the addition. Without one, copy still owns
        // the figure and frees it as the exception leaves.
        if (set) {
            set->CancelUpdate();
        }
        throw;
    }
    // Hands an ownerless copy to the caller; does nothing when the set already has it.
    copy.release();
    return result;
}

void TFigure::SaveToStream(QIODevice& stream) const
{
    WriteStreamVersion(stream, 1);
    // The whole word is written, cache and ownership bits included. Loading takes back only
    // HiddenBit, so a record cannot mark a cache valid or claim an attachment.
    WriteLongWord(stream, m_flags);
}

std::uint32_t TFigure::ReadFigurePart(QIODevice& stream)
{
    ReadStreamVersion(stream, 1, QStringLiteral("фигура"));
    return ReadLongWord(stream);
}

void TFigure::LoadFromStream(QIODevice& stream)
{
    CheckNotProtected();
    const std::uint32_t flags = ReadFigurePart(stream);
    if (!IsUpdating()) {
        ApplyFigurePart(flags);
        return;
    }
    // The rest of the record is still to be read: nothing applies before it has.
    m_loadedFlags = flags;
    // A separate marker is needed because 0 is a valid flag word, that of a visible, unselected
    // figure.
    m_hasLoadedFlags = true;
}

void TFigure::EndUpdate()
{
    // A count of 1 means the outermost edit is about to end; inner ones leave the flags waiting.
    if (GetUpdateCount() == 1 && m_hasLoadedFlags) {
        // Cleared whether or not the edit rolls back, so a dropped record cannot surface at the
        // end of a later edit.
        m_hasLoadedFlags = false;
        // Inside the edit still, so the owner hears of it with the rest.
        if (!(updateWord() & TUpdateWord::RollBackBit)) {
            ApplyFigurePart(m_loadedFlags);
        }
    }
    // The edit's own journal is let go once the edit has ended, which is not
    // while a roll-back replays it (the replayed setters end edits of their own).
    auto closeJournal = qScopeGuard([this] {
        // Evaluated after the base EndUpdate has returned or raised, so the count is the one left
        // once this level has closed.
        if (m_editJournalOpen && GetUpdateCount() == 0 && m_editJournal->Depth() == 0) {
            m_editJournalOpen = false;
            m_editJournal->Clear();
        }
    });
    TCustomUpdatableObject::EndUpdate();
}

double TFigure::Distance(const TModelPoint& point, double insideValue) const
{
    return UndefinedValue;
}

TAdjustPoint TFigure::GetAdjustPoint(int index) const
{
    return {0, 0, akHidden, 0};
}

TAdjustPointDynArray TFigure::GetAdjustPoints() const
{
    TAdjustPointDynArray points(GetAdjustPointCount());
    for (qsizetype i = 0; i < points.size(); ++i) {
        points[i] = GetAdjustPoint(int(i));
    }
    return points;
}

// Both branches free the object, so the caller must not touch the figure afterwards, and one
// without a set must have been made with new.
void TFigure::Delete()
{
    if (TCustomFigureSet* set = GetOwnerObject()) {
        set->RemoveFigure(this);
    } else {
        delete this;
    }
}

void TFigure::AffineTransform(double a, double b, double c, double d, double e, double f)
{
    CheckNotProtected();
    // MoveBy(5, -2) arrives as 1, 0, 5, 0, 1, -2 and takes the point (10, 10) to (15, 8).
    ComPtr<TAffineConvertor> convertor = makeComObject<TAffineConvertor>(a, b, c, d, e, f);
    Transform(convertor.get());
}

void TFigure::TransformByConverter(ICoordinateTransformer* transformer)
{
    CheckNotProtected();
    ComPtr<TTransformerConvertor> convertor = makeComObject<TTransformerConvertor>(transformer);
    Transform(convertor.get());
}

void TFigure::TransformByLayer(TCoordinateTransformator* layerTransformator)
{
    if (!layerTransformator) {
        return;
    }
    TTransformationStepList steps;
    layerTransformator->GetSteps(steps);
    if (steps.isEmpty()) {
        return;
    }
    ComPtr<TFlatToModelConvertor> convertor = makeComObject<TFlatToModelConvertor>(layerTransformator);
    Transform(convertor.get());
}

void TFigure::MoveAdjustPointTo(int index, const TModelPoint& newPoint)
{
    CheckNotProtected();
    // The present position is passed as the old point, so an override of MoveAdjustPoint gets both
    // ends of the move.
    const TAdjustPoint current = GetAdjustPoint(index);
    MoveAdjustPoint(index, {current.X, current.Y}, newPoint, 0);
}

TFigureGui* TFigure::GetGui()
{
    if (!m_gui) {
        // Made once and kept: a companion class registered later does not replace one that already
        // exists.
        m_gui = FindFigureGuiClass(FigureClass())(this);
    }
    return m_gui.get();
}

ComPtr<IDispatch> TFigure::CreateTwin()
{
    return createFigureTwin(this);
}

ComPtr<IDispatch> TFigure::GetAutomationObject()
{
    // The figure keeps a plain reference: the twin lives as long as its clients hold it.
    if (!m_twin) {
        // The result is not stored here, because the twin attaches itself through SetTwin.
        return CreateTwin();
    }
    return ComPtr<IDispatch>(m_twin->TwinDispatch());
}

std::int32_t TFigure::Handle()
{
    // The table gets an entry only when a handle is first asked for; later calls return the same
    // number.
    if (!m_handle) {
        m_handle = figureHandles().Add(this);
    }
    return m_handle;
}

TFigure* TFigure::FromHandle(std::int32_t handle)
{
    return figureHandles().Value(handle);
}

TFigure* CreateFigureLike(const TFigure& figure, TCustomFigureSet* figureSet)
{
    return figure.CreateInstance(figureSet ? figureSet->FigureEvents() : nullptr);
}

std::unique_ptr<QBuffer> SaveFigureState(const TFigure& figure)
{
    auto stream = std::make_unique<QBuffer>();
    stream->open(QIODevice::ReadWrite);
    figure.SaveToStream(*stream);
    return stream;
}

void RestoreFigureState(TFigure& figure, std::unique_ptr<QIODevice> stream)
{
    const QIODevice* device = stream.get();
    // Null is tested first, since typeid on a null pointer's target would raise an exception of
    // its own. A class derived from QBuffer is refused as well.
    if (!device || typeid(*device) != typeid(QBuffer)) {
        throw EFigureError(QStringLiteral("Вызов RestoreState невозможно выполнить"));
    }
    // SaveFigureState leaves the position behind the last byte written, so the buffer has to be
    // rewound.
    stream->seek(0);
    figure.LoadFromStream(*stream);
}

// ---------------------------------------------------------------------------
// Shape bodies

void WritePointBody(QIODevice& stream, const TPointRecord& record, bool hasMeasure, bool hasZ)
{
    // Nothing in the body tells which values follow, so the reader must be given the same two
    // switches. With both on it takes 16 + 8 + 8 = 32 bytes, M before Z.
    WriteDouble(stream, record.Point.X);
    WriteDouble(stream, record.Point.Y);
    if (hasMeasure) {
        WriteDouble(stream, record.M);
    }
    if (hasZ) {
        WriteDouble(stream, record.Z);
    }
}

TPointRecord ReadPointBody(QIODevice& stream, bool hasMeasure, bool hasZ)
{
    // Values the record does not carry keep the zeros of TPointRecord.
    TPointRecord record;
    record.Point.X = ReadDouble(stream);
    record.Point.Y = ReadDouble(stream);
    if (hasMeasure) {
        record.M = ReadDouble(stream);
    }
    if (hasZ) {
        record.Z = ReadDouble(stream);
    }
    return record;
}

void WriteMultipointBody(QIODevice& stream, const TMultipointRecord& record, bool hasMeasures, bool hasZ)
{
    WriteInteger(stream, std::int32_t(record.Points.size()));
    writePoints(stream, record.Points);
    if (hasMeasures) {
        writeDoubles(stream, record.Measures, record.Points.size());
    }
    if (hasZ) {
        writeDoubles(stream, record.Zs, record.Points.size());
    }
}

TMultipointRecord ReadMultipointBody(QIODevice& stream, bool hasMeasures, bool hasZ)
{
    // Counts everything one point takes although the values lie in separate runs. With measures
    // and z that is 32 bytes, so 64 remaining bytes allow at most 2 points.
    const std::int64_t itemSize = 16 + (hasMeasures ? 8 : 0) + (hasZ ? 8 : 0);
    const std::int64_t count = boundCount(stream, ReadInteger(stream), itemSize);
    TMultipointRecord record;
    record.Points = readPoints(stream, count);
    if (hasMeasures) {
        record.Measures = readDoubles(stream, count);
    }
    if (hasZ) {
        record.Zs = readDoubles(stream, count);
    }
    return record;
}

void WriteMultipartBody(QIODevice& stream, const TMultipartRecord& record, bool hasMeasures, bool hasZ)
{
    WriteInteger(stream, std::int32_t(record.Parts.size()));
    for (qsizetype part = 0; part < record.Parts.size(); ++part) {
        const TModelPointDynArray& points = record.Parts[part];
        WriteInteger(stream, std::int32_t(points.size()));
        writePoints(stream, points);
        if (hasMeasures) {
            // A part without a row of measures passes an empty array, which writeDoubles turns
            // into zeros for its points.
            writeDoubles(
                stream, part < record.Measures.size() ? record.Measures[part] : TDoubleDynArray(), points.size());
        }
        if (hasZ) {
            writeDoubles(stream, part < record.Zs.size() ? record.Zs[part] : TDoubleDynArray(), points.size());
        }
    }
}

TMultipartRecord ReadMultipartBody(QIODevice& stream, bool hasMeasures, bool hasZ)
{
    const std::int64_t itemSize = 16 + (hasMeasures ? 8 : 0) + (hasZ ? 8 : 0);
    // Every part takes at least its count.
    const std::int64_t partCount = boundCount(stream, ReadInteger(stream), 4);
    TMultipartRecord record;
    record.Parts.reserve(partCount);
    for (std::int64_t part = 0; part < partCount; ++part) {
        // Checked anew for each part, as the earlier parts have used up bytes. A part with no
        // points is valid and takes just its 4-byte count.
        const std::int64_t count = boundCount(stream, ReadInteger(stream), itemSize);
        record.Parts.append(readPoints(stream, count));
        if (hasMeasures) {
            // Adds a row for empty parts too, so that row and part indexes stay aligned.
            record.Measures.append(readDoubles(stream, count));
        }
        if (hasZ) {
            record.Zs.append(readDoubles(stream, count));
        }
    }
    return record;
}

// ---------------------------------------------------------------------------
// Companions

TFigureGui::TFigureGui(TFigure* figure)
    : m_figure(figure)
{
}

TFigureGui::~TFigureGui() = default;

void TFigureGui::CallGlobalHook(std::int32_t value)
{
    if (s_globalHook) {
        s_globalHook(value);
    }
}

void SetFigureGuiGlobalHook(TFigureGuiHook hook)
{
    // Replaces any earlier hook; null switches the calls off.
    s_globalHook = hook;
}

std::unique_ptr<TFigureGui> MakePlainFigureGui(TFigure* figure)
{
    return std::make_unique<TFigureGui>(figure);
}

void RegisterFigureGui(const TFigureClass* figureClass, TFigureGuiClass guiClass)
{
    if (figureClass && guiClass) {
        guiRegistry().push_back({figureClass, guiClass});
    }
}

TFigureGuiClass FindFigureGuiClass(const TFigureClass* figureClass)
{
    // Ancestry is the outer loop, so the nearest class wins whatever the order of registration:
    // TFigure, though registered early, does not hide a descendant's own companion.
    for (const TFigureClass* current = figureClass; current; current = current->Parent) {
        for (const GuiRegistration& registration : guiRegistry()) {
            if (registration.figureClass == current) {
                return registration.guiClass;
            }
        }
    }
    // The result is never null, which lets GetGui call it directly, even after the registry has
    // been cleared.
    return &MakePlainFigureGui;
}

void ClearFigureGuiRegistry()
{
    // Companions already made stay with their figures; only later lookups are affected.
    guiRegistry().clear();
}

int InitializeFiguresUnit()
{
    // The initializer of a local static runs once, so repeated calls return the same id and take
    // no further ones.
    static const int firstId = [] {
        // The projections' rows are this library's: installed before the
        // projection unit's step, which takes their ids right after it
        // registers the classes.
        InitializeProjctnsRows();
        constexpr int FiguresPropertyIds = 112;
        const int first = NewPropertyId();
        // Starts at 1 because the first id is already taken: 1 + 111 makes 112. Though unread,
        // these ids advance the counter for the steps that follow.
        for (int i = 1; i < FiguresPropertyIds; ++i) {
            NewPropertyId();
        }
        // TFigure ends every parent chain, so its entry serves the classes with no nearer
        // registration.
        RegisterFigureGui(TFigure::StaticClass(), &MakePlainFigureGui);
        return first;
    }();
    return firstId;
}

void FinalizeFiguresUnit()
{
    // InitializeFiguresUnit does not register TFigure again after this, but lookups still reach
    // the plain companion through their fallback.
    ClearFigureGuiRegistry();
}

// ---------------------------------------------------------------------------
// TFigurePack

namespace {
void deleteFigure(void* figure)
{
    // The pointer must have been stored as a TFigure pointer: with several bases, the address of
    // another base would not convert back from void.
    delete static_cast<TFigure*>(figure);
}
} // namespace

TFigurePack::TFigurePack(bool ownsFigures)
    : TObjectPack(ownsFigures ? &deleteFigure : nullptr)
{
}
