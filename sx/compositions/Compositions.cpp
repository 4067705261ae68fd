/*
 * Implements the common core of a composition document: change reporting, undoable properties,
 * extenders, drawing, preview and printing. A property setter journals the old value, stores the
 * new one and calls Changed, which gathers flags while an update is open and otherwise passes them
 * through DoChanged to the owner. Printing, and the preview when no view supplies a picture, go
 * through DrawContent; it either runs DrawPhase from start to finish or hands over to
 * DrawEnhanced, whose tiles come back to the plain path at a larger scale. The composition list,
 * the extender registry, the set of objects being drawn and the default enhancement factor are
 * shared by the whole process, while the reason of a failed print job is kept per thread.
 */
#include "sx/compositions/Compositions.h"

#include "platform/core/FileNameSeries.h"
#include "platform/core/WholeFile.h"
#include "sx/base/NameDicts.h"
#include "sx/base/PrgrAbrt.h"
#include "sx/base/PrpStrms.h"
#include "sx/compositions/Bookmarks.h"
#include "sx/compositions/CompositionDocs.h"
#include "sx/controls/ColUtils.h"
#include "sx/figures/Deposits.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

namespace {

// Both pointers are borrowed, so an extender class has to stay alive until
// UnregisterCompositionExtender takes its entries out.
struct ExtenderEntry
{
    const QMetaObject* compositionClass;
    const TCompositionExtenderClass* extenderClass;
};

// A function-local static is built on the first call, so a registration made while other static
// objects are being initialised finds the vector ready.
std::vector<ExtenderEntry>& extenderRegistry()
{
    static std::vector<ExtenderEntry> registry;
    return registry;
}

// Holds raw pointers that the TComposition constructor appends and the destructor removes; a local
// static for the same initialisation order reason as the registry.
QList<TComposition*>& compositions()
{
    static QList<TComposition*> list;
    return list;
}

// Keyed by bare address, so any kind of object can be guarded and a nested drawing of it is
// recognised whichever painter it uses.
QSet<const void*>& objectsBeingDrawn()
{
    static QSet<const void*> set;
    return set;
}

std::uint8_t s_defaultEnhancementFactor = 4;

QColor toQColor(TColor color)
{
    const TColor rgb = ColorToRGB(color);
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

// The tile side of an enhancement factor; 0 for a factor that is not drawn.
int enhancedTileSide(int factor)
{
    // Side times factor is the edge of the oversized bitmap: 512 for factor 2 and 1024 for 4, 8
    // and 16. The tile shrinks as the factor grows, so the bitmap stays within 1024 x 1024 pixels.
    switch (factor) {
    case 2:
    case 4:
        return 256;
    case 8:
        return 128;
    case 16:
        return 64;
    default:
        return 0;
    }
}

// Every Factor x Factor block of Big (24 bits) averaged into a pixel of Small. Each line of Big is added in
// one pass of plain pointers: every preview of a document goes through here a million bytes at a time.
// Pixel arithmetic without a branch worth a fuzzer's attention, so left out of coverage tracing, which made
// the preview every saved document draws the bulk of a fuzz input's time.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void averageBlocks(const QImage& big, QImage& small, int factor)
{
    // The largest factor drawn is 16, so a channel sum reaches at most 256 * 255 = 65280 and fits
    // an int. The division by this count truncates.
    const int divisor = factor * factor;
    // Counts only the bytes of real pixels, three to a pixel, without the padding a QImage scan
    // line may end with.
    const std::size_t lineBytes = std::size_t(small.width()) * 3;
    std::vector<int> sums(lineBytes);
    int* const sumsEnd = sums.data() + lineBytes;
    for (int y = 0; y < small.height(); ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int dy = 0; dy < factor; ++dy) {
            const uchar* pixel = big.constScanLine(y * factor + dy);
            // The pixel pointer is not reset between blocks: each sum triple takes the next factor
            // pixels, and the following triple goes on where it stopped.
            for (int* sum = sums.data(); sum != sumsEnd; sum += 3) {
                for (const uchar* blockEnd = pixel + std::size_t(factor) * 3; pixel != blockEnd; pixel += 3) {
                    sum[0] += pixel[0];
                    sum[1] += pixel[1];
                    sum[2] += pixel[2];
                }
            }
        }
        uchar* out = small.scanLine(y);
        for (const int* sum = sums.data(); sum != sumsEnd; ++sum) {
            *out++ = uchar(*sum / divisor);
        }
    }
}

// The horizontal size of a printer's pixel against the screen's 96 per inch,
// by which line widths and symbols grow on paper.
double printSizeFactor(const QPagedPaintDevice& printer)
{
    // A 600 dpi printer gives 6.25. The fixed 10.0 serves a device that reports no resolution,
    // where the quotient would be zero or negative and lines would vanish.
    const int resolution = printer.logicalDpiX();
    return resolution > 0 ? resolution / 96.0 : 10.0;
}

// Why the last print job of this thread failed, for the print that has
// to tell it; the jobs themselves answer only whether they printed.
thread_local QString t_printFailure;

// A title as the document's name on the printer or in the PDF: a control
// character would end or break it there, as in a file name.
QString printTitle(const QString& title)
{
    QString cleaned = title;
    for (QChar& c : cleaned) {
        if (c.category() == QChar::Other_Control) {
            c = u'_';
        }
    }
    return cleaned;
}

// One print job: the document named Title, the drawing on the open painter
// given the page's size; a failed job (a drawing that raises) is aborted and
// reports false, the document itself unharmed.
bool runPrintJob(QPagedPaintDevice& device, const QString& title, const std::function<void(QPainter&, int, int)>& draw)
{
    // The document name is set through a different method on each device class, hence the casts; a
    // paged device of another class prints without a title. It is set before the painter begins
    // the job.
    QPrinter* printer = dynamic_cast<QPrinter*>(&device);
    if (printer) {
        printer->setDocName(printTitle(title));
    } else if (auto* writer = dynamic_cast<QPdfWriter*>(&device)) {
        writer->setTitle(printTitle(title));
    }
    // Drops the reason of an earlier job on this thread, which would otherwise be reported for
    // this one.
    t_printFailure.clear();
    QPainter painter;
    // Common exit of the failure paths: it keeps the reason, gives up the job on a real printer
    // and only then ends the painter, so that the painter does not outlive the device's use. Its
    // false becomes the job's result.
    const auto failed = [&](const QString& why) {
        t_printFailure = why;
        if (printer) {
            printer->abort();
        }
        if (painter.isActive()) {
            painter.end();
        }
        return false;
    };
    // Nothing thrown by the drawing leaves this function. The painter is declared outside the try
    // block so that the handlers can still end it.
    try {
        if (!painter.begin(&device)) {
            return failed(QStringLiteral("печать не начата"));
        }
        draw(painter, device.width(), device.height());
        // The job counts as printed only when the painter also ends successfully, since the last
        // output may be written at that point.
        return painter.end() || failed(QStringLiteral("печать не завершена"));
    } catch (const Exception& e) {
        return failed(e.message());
    } catch (...) {
        return failed(QStringLiteral("неизвестная ошибка"));
    }
}

// Completes the message with a full stop unless the reason brings its own, and puts a general text
// in place of an empty reason.
[[noreturn]] void raiseNotPrinted(const QString& title, const QString& where, const QString& why)
{
    QString reason = why.isEmpty() ? QStringLiteral("неизвестная ошибка") : why;
    if (!reason.endsWith(u'.')) {
        reason += u'.';
    }
    throw ECompositionError(QStringLiteral("Документ «%1» не напечатан %2: %3").arg(printTitle(title), where, reason));
}

// Prints through print on the default printer or, where there is none, into
// a PDF file named after the title in the user's documents folder:
// "TITLE.pdf", or "TITLE (2).pdf" and so on where the name is taken, never
// over anything of the user's, and written whole before it gets its name.
// ECompositionError when nothing is printed, with the reason.
void printOnDefaultPrinter(const QString& title, const std::function<bool(QPagedPaintDevice&)>& print)
{
    // The print callback may return false before runPrintJob clears the reason, as it does for an
    // empty rectangle, so an old text is dropped here as well.
    t_printFailure.clear();
    // Made even when there is no default printer, because its resolution, page layout and creator
    // are then copied to the PDF writer.
    QPrinter printer(QPrinter::HighResolution);
    if (const QPrinterInfo info = QPrinterInfo::defaultPrinter(); !info.isNull()) {
        if (!print(printer)) {
            raiseNotPrinted(title, QStringLiteral("на принтере «%1»").arg(info.printerName()), t_printFailure);
        }
        return;
    }
    const FileNameSeries series
        = FileNameSeries::titled(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), title,
            QStringLiteral("Безымянный"), QStringLiteral(".pdf"));
    const auto notPrinted = [&](const QString& path, const QString& why) {
        raiseNotPrinted(title, QStringLiteral("в «%1»").arg(QDir::toNativeSeparators(path)), why);
    };
    // Zero means that the series has no free number left; the message then names the first path of
    // the series.
    const int number = series.firstFree();
    if (number == 0) {
        notPrinted(series.path(1), series.noFreeName());
    }
    WholeFileOutput output(series.path(number));
    if (!output.isOpen()) {
        notPrinted(series.path(number), output.failure().reason);
    }
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The writer draws into the device that output owns. Being declared after output, it is
    // destroyed first.
    const std::unique_ptr<QPdfWriter> writer = MakePdfWriter(output.device(), printer);
    if (!print(*writer)) {
        notPrinted(series.path(number), t_printFailure);
    }
    // Naming is the last step and is reached only after a successful print, since notPrinted
    // throws. An empty path means the finished file could not get a name.
    if (const FileNamedInSeries named = NameInSeries(output, series, number); named.path.isEmpty()) {
        notPrinted(series.path(number), named.failure);
    }
}

// Compares, records the old value in the journal under the caption and stores
// the new one; false when the value is already there, so that nothing is
// recorded or reported.
template<class T, class Back>
bool storeUndoable(TUndoJournal* journal, T& field, const T& value, const QString& caption, Back back)
{
    // Doubles are compared exactly too, so the smallest difference counts as a change.
    if (value == field) {
        return false;
    }
    // An enumeration travels through the journal as one byte, so its values have to lie within 0
    // to 255 to come back unchanged.
    if constexpr (std::is_enum_v<T>) {
        UndoAddByte(journal, std::uint8_t(field), caption, [back](std::uint8_t old) { back(T(old)); });
    } else if constexpr (std::is_same_v<T, QString>) {
        UndoAddString(journal, field, caption, back);
    } else if constexpr (std::is_same_v<T, double>) {
        UndoAddDouble(journal, field, caption, back);
    } else {
        // A property of a new type stops the build here until it gets its own journal branch.
        static_assert(std::is_same_v<T, TColor>);
        UndoAddColor(journal, field, caption, back);
    }
    // Stored only after the journal entry is made, because the entry is built from the value the
    // field still holds.
    field = value;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

TUpdateData::~TUpdateData() = default;

std::uint32_t GetTickCount()
{
    // The count starts at zero on the first call rather than at system start, so deadlines
    // compared with it must be computed from this same clock.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return std::uint32_t(timer.elapsed());
}

bool TickPassed(std::uint32_t timeOverTick)
{
    // The argument is a point in time, not a duration: 1050 has passed once the clock reads 1050.
    // NoTimeLimit is tested first and so never passes.
    return timeOverTick != NoTimeLimit && GetTickCount() >= timeOverTick;
}

TDrawingGuard::TDrawingGuard(const void* object)
    : m_object(nullptr)
{
    QSet<const void*>& set = objectsBeingDrawn();
    // When the object is already in the set, m_object stays null and the guard reports that it was
    // not entered.
    if (!set.contains(object)) {
        set.insert(object);
        m_object = object;
    }
}

TDrawingGuard::~TDrawingGuard()
{
    // Only the guard that made the entry removes it. A nested guard leaves it in place, otherwise
    // the outer drawing would lose its protection halfway.
    if (m_object) {
        objectsBeingDrawn().remove(m_object);
    }
}

TStreamSection TStreamSection::Begin(TPropertyStream& stream, const QString& name)
{
    // The section is begun before the guard exists, so if this throws, no close follows for a
    // section that was not begun.
    stream.BeginSection(name);
    return TStreamSection(&stream);
}

TStreamSection TStreamSection::Open(TPropertyStream& stream, const QString& name)
{
    // A missing section yields a guard without a stream, on which both Close and the destructor do
    // nothing.
    return TStreamSection(stream.OpenSection(name) ? &stream : nullptr);
}

TStreamSection::~TStreamSection()
{
    // A destructor must not throw, so an error from closing is swallowed here. Call Close on the
    // normal path to have such an error reported.
    if (m_stream) {
        try {
            m_stream->CloseSection();
        } catch (...) {
            // Only reached while the writer's own exception unwinds, which is the one to report.
            (void)0;
        }
    }
}

void TStreamSection::Close()
{
    // The pointer is cleared before the call, so that if CloseSection throws, the destructor does
    // not close a section a second time.
    if (TPropertyStream* stream = std::exchange(m_stream, nullptr)) {
        stream->CloseSection();
    }
}

// ---------------------------------------------------------------------------
// TCompositionUpdatableObject

TCompositionUpdatableObject::TCompositionUpdatableObject(ICompositionObjectEvents* ownerEvents)
    : m_ownerEvents(ownerEvents)
{
}

void* TCompositionUpdatableObject::findInterface(const IID& iid)
{
    // Both entries carry the same GUID; a query finds the composition one.
    if (iid == ICompositionObjectEvents::iid()) {
        // The result travels as a void pointer, so it must be cast to the interface first; a bare
        // this could point at a different base subobject.
        return static_cast<ICompositionObjectEvents*>(this);
    }
    return TCustomUpdatableObject::findInterface(iid);
}

void TCompositionUpdatableObject::DoBeginUpdate()
{
    // Opening an update discards flags left from before, so what is reported later stems from this
    // update alone.
    m_pendingChanges = 0;
    TCustomUpdatableObject::DoBeginUpdate();
}

void TCompositionUpdatableObject::DoNotifyChanges()
{
    // Only the object itself is told here; passing the flags on to the owner is added by
    // TCompositionOwnedObject.
    if (m_pendingChanges != 0) {
        DoChanged(m_pendingChanges);
    }
}

void TCompositionUpdatableObject::ObjectChanged(TUnknownObject*, std::uint32_t)
{
    // Sender and flags are dropped: by default a change in a subordinate object counts as a
    // content change. Classes that need the finer flags override this, as TCompositionPage does
    // with the composition variant below.
    Changed(ccContent);
}

void TCompositionUpdatableObject::CompositionObjectChanged(TUnknownObject*, TCompositionChanges)
{
    Changed(ccContent);
}

void TCompositionUpdatableObject::DoChanged(TCompositionChanges&)
{
}

void TCompositionUpdatableObject::Changed(TCompositionChanges flags)
{
    // The flags are merged before the update check, so several changes within an update add up to
    // one set and none is lost.
    m_pendingChanges |= flags;
    if (IsUpdating()) {
        return;
    }
    // Clears the flags even when a handler throws; otherwise they would be reported again together
    // with the next change.
    auto clear = qScopeGuard([this] { m_pendingChanges = 0; });
    DoNotifyChanges();
}

TCustomUndoJournal* TCompositionOwnedObject::GetUndoJournal()
{
    // Each owned object asks its owner in turn, so the search climbs until some owner answers with
    // a journal. Without an owner there is none and nothing can be undone.
    return OwnerEvents() ? OwnerEvents()->GetUndoJournal() : nullptr;
}

void TCompositionOwnedObject::DoNotifyChanges()
{
    // A reference rather than a copy: DoChanged may add or clear flags, and what it leaves is what
    // goes up. Clearing them all there keeps the owner from being told.
    TCompositionChanges& pending = pendingChangesRef();
    if (pending == 0) {
        return;
    }
    DoChanged(pending);
    if (pending != 0 && OwnerEvents()) {
        OwnerEvents()->CompositionObjectChanged(this, pending);
    }
}

// ---------------------------------------------------------------------------
// TCompositionUpdatableComponent

TCompositionUpdatableComponent::TCompositionUpdatableComponent(QObject* owner)
    : TCustomUpdatableComponent(owner)
{
}

HRESULT TCompositionUpdatableComponent::QueryInterface(const IID& iid, void** object)
{
    return TCustomUpdatableComponent::QueryInterface(iid, object);
}

void* TCompositionUpdatableComponent::findInterface(const IID& iid)
{
    if (iid == ICompositionObjectEvents::iid()) {
        return static_cast<ICompositionObjectEvents*>(this);
    }
    return TCustomUpdatableComponent::findInterface(iid);
}

void TCompositionUpdatableComponent::DoBeginUpdate()
{
    m_pendingChanges = 0;
}

void TCompositionUpdatableComponent::DoNotifyChanges()
{
    if (m_pendingChanges == 0) {
        return;
    }
    DoChanged(m_pendingChanges);
    // Tested again after DoChanged, which can empty the set, either directly or through a nested
    // Changed call that has already reported and cleared it.
    if (m_pendingChanges != 0 && m_ownerEvents) {
        // The sender goes up as null, so an owner's handler must not rely on it to tell which
        // component changed.
        m_ownerEvents->CompositionObjectChanged(nullptr, m_pendingChanges);
    }
}

TCustomUndoJournal* TCompositionUpdatableComponent::GetUndoJournal()
{
    return m_ownerEvents ? m_ownerEvents->GetUndoJournal() : nullptr;
}

void TCompositionUpdatableComponent::ObjectChanged(TUnknownObject*, std::uint32_t)
{
    Changed(ccContent);
}

void TCompositionUpdatableComponent::CompositionObjectChanged(TUnknownObject*, TCompositionChanges)
{
    Changed(ccContent);
}

void TCompositionUpdatableComponent::DoChanged(TCompositionChanges&)
{
}

void TCompositionUpdatableComponent::Changed(TCompositionChanges flags)
{
    m_pendingChanges |= flags;
    if (GetUpdateCount() != 0) {
        return;
    }
    // The guard works on nested calls too: an inner Changed reports everything gathered so far and
    // clears it, and the outer one then finds nothing left to send.
    auto clear = qScopeGuard([this] { m_pendingChanges = 0; });
    DoNotifyChanges();
}

void* TCompositionJournalOwner::findInterface(const IID& iid)
{
    // Both identifiers get the same pointer, so the events interface has to serve as the undoable
    // interface as well.
    if (iid == ICompositionObjectEvents::iid() || iid == IUndoableObject::iid()) {
        return static_cast<ICompositionObjectEvents*>(this);
    }
    return TUnknownObject::findInterface(iid);
}

// ---------------------------------------------------------------------------
// Extenders and process-wide state

TCompositionExtender::~TCompositionExtender() = default;
TCompositionExtenderClass::~TCompositionExtenderClass() = default;

void RegisterCompositionExtender(const QMetaObject& compositionClass, const TCompositionExtenderClass& extenderClass)
{
    // Duplicates are not filtered. Where two classes share a name, the one registered later wins
    // in ensureExtenders, and compositions that have already made their extenders do not notice a
    // new entry.
    extenderRegistry().push_back({&compositionClass, &extenderClass});
}

void UnregisterCompositionExtender(const TCompositionExtenderClass& extenderClass)
{
    // Takes out all entries of the class, whichever composition classes they were registered for.
    // Extenders it has already created stay with their compositions.
    auto& registry = extenderRegistry();
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                       [&](const ExtenderEntry& entry) { return entry.extenderClass == &extenderClass; }),
        registry.end());
}

// This is the live list, not a snapshot: it changes while compositions are created or destroyed,
// so a loop over it must do neither.
const QList<TComposition*>& CompositionList()
{
    return compositions();
}

std::uint8_t DefaultEnhancementFactor()
{
    return s_defaultEnhancementFactor;
}

void SetDefaultEnhancementFactor(std::uint8_t factor)
{
    // Stored unchecked. It applies where DrawEnhanced is given factor 0, and a value other than 2,
    // 4, 8 or 16 then makes it return without drawing.
    s_defaultEnhancementFactor = factor;
}

// ---------------------------------------------------------------------------
// TCompositionTransformationStep

TCompositionTransformationStep::TCompositionTransformationStep(const TComposition& composition)
    : m_composition(composition)
{
}

// Converts from the chosen axes first and then turns by the rotation angle. For a quarter turn,
// Cos 0 and Sin 1, the point (1, 0) becomes (0, 1).
void TCompositionTransformationStep::Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    PointsFromSystemAxes(m_composition.SystemAxes(), Count, Src, Dst);
    if (IsZero(m_composition.SystemAxesRotation())) {
        return;
    }
    for (int i = 0; i < Count; ++i) {
        // Both coordinates are copied first, because X is overwritten before Y is computed from
        // the old X.
        const double x = Dst[i].X;
        const double y = Dst[i].Y;
        Dst[i].X = x * Cos - y * Sin;
        Dst[i].Y = x * Sin + y * Cos;
    }
}

// Undoes Forward in the opposite order: the rotation is taken back first, then the axes. In the
// quarter turn example (0, 1) returns to (1, 0).
void TCompositionTransformationStep::Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const
{
    if (IsZero(m_composition.SystemAxesRotation())) {
        PointsToSystemAxes(m_composition.SystemAxes(), Count, Src, Dst);
        return;
    }
    for (int i = 0; i < Count; ++i) {
        const double x = Src[i].X;
        const double y = Src[i].Y;
        Dst[i].X = x * Cos + y * Sin;
        Dst[i].Y = -x * Sin + y * Cos;
    }
    // The turned points are already in Dst, so source and destination are the same array here and
    // PointsToSystemAxes has to work in place.
    PointsToSystemAxes(m_composition.SystemAxes(), Count, Dst, Dst);
}

double TCompositionTransformationStep::ForwardAngle(const TModelPoint&, double Angle) const
{
    // The point is ignored because axes and rotation treat directions alike everywhere on the
    // plane. The rotation is in radians, as it is also passed to std::cos, so the angle has to be
    // in radians too.
    return SystemAxesAngle(m_composition.SystemAxes(), Angle) + m_composition.SystemAxesRotation();
}

double TCompositionTransformationStep::InverseAngle(const TModelPoint&, double Angle) const
{
    // SystemAxesAngle is linear in the angle: a + b*Angle with b = +-1, so it
    // is inverted by measuring where it sends 0.
    const TSystemAxes axes = m_composition.SystemAxes();
    // Takes the parts off in reverse: first the rotation, then the offset, then the sign. With
    // mirrored axes whose offset is 90 degrees, an angle of 30 goes to 60, and (60 - 90) * -1
    // gives 30 again.
    const double flat = Angle - m_composition.SystemAxesRotation();
    const double offset = SystemAxesAngle(axes, 0);
    const double sign = IsMirrorSystemAxes(axes) ? -1.0 : 1.0;
    return (flat - offset) * sign;
}

bool TCompositionTransformationStep::IsMirrored() const
{
    return IsMirrorSystemAxes(m_composition.SystemAxes());
}

// ---------------------------------------------------------------------------
// TComposition

TComposition::TComposition(QObject* owner)
    : TCompositionUpdatableComponent(owner)
    , m_documentType(QStringLiteral("Brennovik-Composition"))
    , m_xmlExtension(QStringLiteral(".XML"))
    , m_axesStep(std::make_unique<TCompositionTransformationStep>(*this))
    , m_bookmarks(std::make_unique<TContainerBookmarks>(CompositionEvents()))
{
    // A new composition starts with a single scale of 1.0 under key 1.
    m_standardScales.push_back(std::make_unique<TStandardScale>(1, 1.0));
    // Runs in the base constructor, and the removal in the base destructor, so code walking the
    // list can meet an object whose derived part is not built yet or is already gone.
    compositions().append(this);
}

TComposition::~TComposition()
{
    compositions().removeOne(this);
}

void TComposition::SetCaption(const QString& value)
{
    // The undo action is the setter itself, so undoing compares, stores and reports just as an
    // edit does. The other undoable setters below follow the same pattern.
    if (storeUndoable(UndoJournal(), m_caption, value, QStringLiteral("Изменение названия документа"),
            [this](const QString& old) { SetCaption(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetAuthor(const QString& value)
{
    if (storeUndoable(UndoJournal(), m_author, value, QStringLiteral("Изменение автора документа"),
            [this](const QString& old) { SetAuthor(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetCompany(const QString& value)
{
    if (storeUndoable(UndoJournal(), m_company, value, QStringLiteral("Изменение названия компании автора документа"),
            [this](const QString& old) { SetCompany(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetDescription(const QString& value)
{
    if (storeUndoable(UndoJournal(), m_description, value, QStringLiteral("Изменение описания документа"),
            [this](const QString& old) { SetDescription(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetBackColor(TColor value)
{
    if (!storeUndoable(UndoJournal(), m_backColor, value, QStringLiteral("Изменение цвета фона"),
            [this](TColor old) { SetBackColor(old); })) {
        return;
    }
    // Views are given the colour directly, before the change is reported. The std::as_const keeps
    // the loop from detaching the Qt container.
    for (ICompositionView* view : std::as_const(m_views)) {
        view->SetColor(value);
    }
    Changed(ccContent);
}

void TComposition::SetSourceUnit(TLengthUnit value)
{
    if (storeUndoable(UndoJournal(), m_sourceUnit, value, QStringLiteral("Изменение единиц задания координат"),
            [this](TLengthUnit old) { SetSourceUnit(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetDistanceUnit(TLengthUnit value)
{
    if (storeUndoable(UndoJournal(), m_distanceUnit, value, QStringLiteral("Изменение единиц измерения расстояний"),
            [this](TLengthUnit old) { SetDistanceUnit(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetSquareUnit(TLengthUnit value)
{
    if (storeUndoable(UndoJournal(), m_squareUnit, value, QStringLiteral("Изменение единиц измерения площадей"),
            [this](TLengthUnit old) { SetSquareUnit(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetSystemAxes(TSystemAxes value)
{
    if (storeUndoable(UndoJournal(), m_systemAxes, value, QStringLiteral("Изменения ориентации осей координат"),
            [this](TSystemAxes old) { SetSystemAxes(old); })) {
        Changed(ccContent);
    }
}

void TComposition::SetSystemAxesRotation(double value)
{
    if (!storeUndoable(UndoJournal(), m_systemAxesRotation, value, QStringLiteral("Изменения поворота осей координат"),
            [this](double old) { SetSystemAxesRotation(old); })) {
        return;
    }
    // Forward and Inverse use these stored values for every point instead of computing them, so
    // they must follow the angle. Undo comes through this setter as well and keeps them in step.
    m_axesStep->Cos = std::cos(value);
    m_axesStep->Sin = std::sin(value);
    Changed(ccContent);
}

void TComposition::SetShowScrollBars(bool value)
{
    // Not journaled, unlike the properties above, yet reported as content, so switching the scroll
    // bars marks the document as modified.
    if (value == m_showScrollBars) {
        return;
    }
    m_showScrollBars = value;
    Changed(ccContent);
}

void TComposition::SetModified(bool value)
{
    if (value == m_modified) {
        return;
    }
    // Must be stored before Changed is called: DoChanged calls SetModified(true) again for
    // ccModified, and the comparison above is what ends that recursion.
    m_modified = value;
    ModifiedChanged();
    // Clearing the mark reports no change, because a report of ccModified would pass through
    // DoChanged and set the mark again at once.
    if (value) {
        Changed(ccModified);
        if (OnModified) {
            OnModified(this);
        }
    }
}

void TComposition::DoChanged(TCompositionChanges& flags)
{
    TCompositionUpdatableComponent::DoChanged(flags);
    // On the first change SetModified calls Changed from inside the running notification. That
    // inner call sends the content flag and ccModified to the owner together and clears them, so
    // the outer call has nothing to add. Later changes find the mark set and are reported by the
    // outer call.
    if (flags & (ccContent | ccLayerProperties | ccModified)) {
        SetModified(true);
    }
}

QString TComposition::GetDisplayName() const
{
    // The caption wins over the file name, and the fixed word is used only when both are empty, so
    // the name is never blank while a caption exists.
    if (!m_caption.isEmpty()) {
        return m_caption;
    }
    if (!m_fileName.isEmpty()) {
        return MakeDisplayName(m_fileName);
    }
    return QStringLiteral("Безымянный");
}

bool IsSoundScale(double Scale)
{
    // Written so that NaN fails.
    return Scale >= TComposition::DefaultMinScale && Scale <= TComposition::DefaultMaxScale;
}

bool IsSoundView(const TFlatPoint& Center, double Scale)
{
    // A NaN coordinate fails as well, because its comparison is false; an infinite one exceeds the
    // limit.
    return IsSoundScale(Scale) && std::abs(Center.X) <= MaxViewCoordinate && std::abs(Center.Y) <= MaxViewCoordinate;
}

TStandardScale* TComposition::StandardScale(int index) const
{
    if (index < 0 || index >= StandardScaleCount()) {
        throw EBookmarkError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
    }
    return m_standardScales[std::size_t(index)].get();
}

TStandardScale* TComposition::AddStandardScale(int keyIndex, double scale)
{
    m_standardScales.push_back(std::make_unique<TStandardScale>(keyIndex, scale));
    // The vector holds pointers, so the returned object keeps its address when more scales are
    // added and lives until it is deleted or the list is cleared.
    return m_standardScales.back().get();
}

void TComposition::DeleteStandardScale(int index)
{
    // Called only for its range check, which throws before erase could get an invalid iterator.
    StandardScale(index);
    m_standardScales.erase(m_standardScales.begin() + index);
}

void TComposition::ClearStandardScales()
{
    m_standardScales.clear();
}

TDepository& TComposition::GetDepository()
{
    // Made on first request, so a composition that never needs a depository carries none.
    if (!m_depository) {
        m_depository = std::make_unique<TDepository>();
    }
    return *m_depository;
}

void TComposition::ensureExtenders()
{
    if (m_extendersMade) {
        return;
    }
    // Made on first use rather than in the constructor, where the object does
    // not yet know its final class.
    m_extendersMade = true;
    // The flag is already set at this point, so an extender whose Create asks the composition for
    // its extenders sees those made so far instead of starting this loop again.
    for (const ExtenderEntry& entry : extenderRegistry()) {
        // An entry also applies to classes derived from the registered one. The meta object gives
        // the real class only once construction is over.
        if (!metaObject()->inherits(entry.compositionClass)) {
            continue;
        }
        // Create may return null to decline a composition; no entry is made then.
        if (std::unique_ptr<TCompositionExtender> extender = entry.extenderClass->Create(*this)) {
            m_extenders[entry.extenderClass->Name()] = std::move(extender);
        }
    }
}

int TComposition::ExtenderCount()
{
    ensureExtenders();
    return int(m_extenders.size());
}

TCompositionExtender* TComposition::Extender(int index)
{
    ensureExtenders();
    if (index < 0 || index >= int(m_extenders.size())) {
        throw EBookmarkError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
    }
    // The index counts along the map, so it need not match the order of registration; use
    // FindExtender where a particular one is wanted.
    return std::next(m_extenders.begin(), index)->second.get();
}

QString TComposition::ExtenderName(int index)
{
    ensureExtenders();
    if (index < 0 || index >= int(m_extenders.size())) {
        throw EBookmarkError(QStringLiteral("Индекс списка слишком велик (%1)").arg(index));
    }
    return std::next(m_extenders.begin(), index)->first;
}

TCompositionExtender* TComposition::FindExtender(const QString& name)
{
    ensureExtenders();
    const auto found = m_extenders.find(name);
    return found == m_extenders.end() ? nullptr : found->second.get();
}

void TComposition::AddView(ICompositionView* view)
{
    // Null and repeated views are ignored, so one RemoveView is enough however often a view was
    // added. The pointer is borrowed, and a view has to remove itself before it dies.
    if (view && !m_views.contains(view)) {
        m_views.append(view);
    }
}

void TComposition::RemoveView(ICompositionView* view)
{
    m_views.removeOne(view);
}

void TComposition::RefreshViews()
{
    // The loop runs over the member list itself, so a view must not add or remove views from
    // within these calls.
    for (ICompositionView* view : std::as_const(m_views)) {
        view->RefreshSelectionFrame();
        view->InvalidateContent();
    }
}

void TComposition::InvalidateViews()
{
    for (ICompositionView* view : std::as_const(m_views)) {
        view->Invalidate();
    }
}

void TComposition::GetFullExtent(TFlatRect& rect)
{
    // Emptied first, so without a handler the extent stays empty, and then Print and DrawEnhanced
    // do nothing.
    rect = EmptyFlatRect;
    if (OnGetFullExtent) {
        OnGetFullExtent(this, rect);
    }
}

void TComposition::CollectTransformationSteps(TCompositionLayer*, TTransformationStepList& steps)
{
    // With standard axes and no rotation the step would change nothing and is left out. The
    // pointer stays owned by the composition, so the list must not outlive it.
    if (m_systemAxes != saXright_Yup || m_systemAxesRotation != 0) {
        steps.append(m_axesStep.get());
    }
}

void TComposition::DoBeforeContentDraw(QPainter& canvas, TCoordinateTransformator& flatTransformator)
{
    if (OnBeforeContentDraw) {
        OnBeforeContentDraw(this, canvas, flatTransformator);
    }
}

void TComposition::DoAfterContentDraw(QPainter& canvas, TCoordinateTransformator& flatTransformator)
{
    if (OnAfterContentDraw) {
        OnAfterContentDraw(this, canvas, flatTransformator);
    }
}

void TComposition::ModifiedChanged()
{
}

void TComposition::BeforeSave()
{
}

// ---------------------------------------------------------------------------
// Drawing

void TComposition::DrawPhase(QPainter& canvas, TCoordinateTransformator& flatTransformator, TDrawPhase drawPhase,
    std::uint32_t timeOverTick, std::unique_ptr<TUpdateData>& updateData, bool& updateFinished)
{
    // Set before the early return below and for the case without a content handler; otherwise the
    // loop in DrawContent would go on forever.
    updateFinished = true;
    // A composition reached again while it is being drawn, for instance through its own content,
    // draws nothing the second time instead of recursing without end.
    const TDrawingGuard guard(this);
    if (!guard.Entered()) {
        return;
    }
    // In the starting and the finishing phase alike, the hook runs before the content handler is
    // called for that phase.
    if (drawPhase == dpStarting) {
        DoBeforeContentDraw(canvas, flatTransformator);
    } else if (drawPhase == dpFinishing) {
        DoAfterContentDraw(canvas, flatTransformator);
    }
    if (OnUpdateContent) {
        OnUpdateContent(this, canvas, flatTransformator, drawPhase, timeOverTick, updateData, updateFinished);
    }
}

void TComposition::DrawContent(QPainter& canvas, TCoordinateTransformator& flatTransformator, bool enhanced, int factor)
{
    if (enhanced) {
        // The largest int stands for all tiles: DrawEnhanced cuts it to the last index and,
        // without a time limit, works down to the first.
        int tileIndex = std::numeric_limits<int>::max();
        bool finished = true;
        DrawEnhanced(canvas, flatTransformator, NoTimeLimit, factor, tileIndex, finished, false, nullptr);
        return;
    }
    // Carries the handler's state from one phase to the next, so the same pointer has to go into
    // every call of this run.
    std::unique_ptr<TUpdateData> updateData;
    bool finished = true;
    DrawPhase(canvas, flatTransformator, dpStarting, NoTimeLimit, updateData, finished);
    // Even without a deadline a handler may do its work in portions, so the drawing phase is
    // repeated until it reports the end.
    do {
        DrawPhase(canvas, flatTransformator, dpDrawing, NoTimeLimit, updateData, finished);
    } while (!finished);
    DrawPhase(canvas, flatTransformator, dpFinishing, NoTimeLimit, updateData, finished);
}

void TComposition::DrawContentRect(QPainter& canvas, const TRect& paintRect, TLengthUnit modelUnit, double sizeFactor,
    double scale, const TFlatPoint& origin, bool enhanced, int factor)
{
    TPaintFlatTransformator transformator(paintRect, origin, scale, sizeFactor, modelUnit);
    DrawContent(canvas, transformator, enhanced, factor);
}

void TComposition::DrawEnhanced(QPainter& canvas, TCoordinateTransformator& flatTransformator,
    std::uint32_t timeOverTick, int factor, int& tileIndex, bool& finished, bool showProgress, ICompositionView* view)
{
    // The early exits below leave this set, so a caller that repeats until finished stops when
    // there is nothing to draw. A negative index means that no tiles are left.
    finished = true;
    TFlatRect extent;
    GetFullExtent(extent);
    if (IsDoubleRectEmpty(extent) || tileIndex < 0) {
        return;
    }
    if (factor == 0) {
        factor = DefaultEnhancementFactor();
    }
    const int side = enhancedTileSide(factor);
    if (side == 0) {
        return;
    }
    // Rounded up, so a partly covered edge still gets a tile: a width of 600 with side 256 gives
    // 855 / 256 = 3 columns.
    const int columns = (flatTransformator.GetPaintWidth() + side - 1) / side;
    const int rows = (flatTransformator.GetPaintHeight() + side - 1) / side;
    const int last = columns * rows - 1;
    if (last < 0) {
        return;
    }
    // Cuts the caller's index to the grid as it is now, be it the all-tiles value or an index kept
    // from a larger paint area.
    tileIndex = std::min(tileIndex, last);
    const int total = tileIndex + 1;
    if (showProgress) {
        BeginProgress(total, QStringLiteral("Улучшение изображения методом %1x%2...").arg(factor).arg(factor), 150);
    }
    // Closes the progress also when a tile's drawing throws.
    auto endProgress = qScopeGuard([showProgress] {
        if (showProgress) {
            EndProgress();
        }
    });

    const QColor back = toQColor(m_backColor);
    // Both images need three bytes per pixel, which is the layout averageBlocks walks through.
    QImage big(side * factor, side * factor, QImage::Format_RGB888);
    QImage small(side, side, QImage::Format_RGB888);
    const TFlatPoint origin = flatTransformator.GetOrigin();
    const double scale = flatTransformator.GetScale();
    const double sizeFactor = flatTransformator.GetSizeFactor();
    const TLengthUnit modelUnit = flatTransformator.GetModelUnit();
    bool drawn = false;
    while (tileIndex >= 0) {
        tileIndex = std::min(tileIndex, last);
        if (showProgress) {
            SetProgress(total - tileIndex);
        }
        // The index counts down while the tiles run from the top left, row by row. With 3 columns
        // and 2 rows, index 5 is column 0, row 0, and index 0 is column 2, row 1.
        const int column = columns - (tileIndex % columns) - 1;
        const int row = rows - (tileIndex / columns) - 1;
        // Tile offsets are pixels and are divided by the scale to become model units: with side
        // 256 and scale 2, column 1 starts 128 units to the right. Y is subtracted because model Y
        // grows upwards while rows go down.
        const TFlatPoint tileOrigin {origin.X + side * column / scale, origin.Y - side * row / scale};
        // The bitmap is reused for each tile, so the previous picture has to be wiped first.
        big.fill(back);
        // The view's background and lower grid are drawn at normal size and then enlarged, so the
        // averaging brings them back at their normal width. Drawn straight into the big image,
        // their lines would come out thinner.
        if (view) {
            small.fill(back);
            TPaintFlatTransformator tileTransformator(
                TRect {0, 0, side, side}, tileOrigin, scale, sizeFactor, modelUnit);
            QPainter smallPainter(&small);
            view->FillBackground(smallPainter, tileTransformator);
            if (view->ShowsGrid()) {
                view->DrawGrid(smallPainter, tileTransformator, /*aboveContent=*/false);
            }
            // The painter has to let go of the small image before it is read here and later
            // overwritten by averageBlocks.
            smallPainter.end();
            QPainter bigPainter(&big);
            bigPainter.drawImage(QRect(0, 0, big.width(), big.height()), small);
        }
        {
            // The painter lives in its own block so that it is finished before averageBlocks reads
            // the image.
            QPainter bigPainter(&big);
            // Scale and size factor both grow by the factor, so after averaging positions and line
            // widths match the plain drawing. Passing false for enhanced is what keeps this from
            // ending up in DrawEnhanced again.
            DrawContentRect(bigPainter, TRect {0, 0, side * factor, side * factor}, luAbstract, sizeFactor * factor,
                scale * factor, tileOrigin, /*enhanced=*/false, 0);
        }
        averageBlocks(big, small, factor);
        // Lowered before the deadline check, so the index handed back already names the next tile
        // and the caller can resume by passing it in again.
        --tileIndex;
        drawn = true;
        canvas.drawImage(side * column, side * row, small);
        if (view) {
            TPaintFlatTransformator cellTransformator(
                TRect {side * column, side * row, side * (column + 1), side * (row + 1)}, tileOrigin, scale, sizeFactor,
                modelUnit);
            // The upper grid goes onto the canvas after the averaging, at normal resolution. The
            // clip keeps its lines from running over neighbouring tiles that are already done.
            if (view->ShowsGrid()) {
                canvas.save();
                canvas.setClipRect(side * column, side * row, side, side);
                canvas.translate(side * column, side * row);
                view->DrawGrid(canvas, cellTransformator, /*aboveContent=*/true);
                canvas.restore();
            }
            view->Repaint();
        }
        // Tested only after a tile is complete, so a call with a late deadline still makes
        // progress by one tile, and the last tile is not followed by an unfinished report.
        if (tileIndex >= 0 && TickPassed(timeOverTick)) {
            finished = false;
            break;
        }
    }
    if (drawn && view) {
        view->Refresh();
    }
}

QImage TComposition::MakePreview()
{
    TFlatRect area;
    // With a view the preview shows what is visible in it; otherwise it shows the whole extent.
    ICompositionView* view = FirstView();
    if (view) {
        area = view->GetVisibleRect();
    } else {
        GetFullExtent(area);
    }
    if (IsDoubleRectEmpty(area)) {
        return QImage();
    }
    constexpr int Side = 256;
    try {
        QImage preview(Side, Side, QImage::Format_ARGB32);
        preview.fill(toQColor(m_backColor));
        const double width = area.Right - area.Left;
        const double height = area.Top - area.Bottom;
        double scale;
        TFlatPoint origin;
        // Fits the longer side into the square and centres the shorter one. An area 100 wide and
        // 200 high with Left 0 gets scale 1.28 and an origin X of 50 - 100 = -50, which leaves
        // equal margins left and right.
        if (height * Side >= width * Side) {
            scale = Side / height;
            origin = {(area.Left + area.Right) / 2 - height / 2, area.Top};
        } else {
            scale = Side / width;
            origin = {area.Left, (area.Top + area.Bottom) / 2 + width / 2};
        }
        // Extreme areas can make the quotient overflow or vanish; such a scale cannot be drawn
        // with.
        if (!std::isfinite(scale) || scale <= 0) {
            return QImage();
        }
        QPainter painter(&preview);
        const QSizeF shown(width * scale, height * scale);
        // The same area as a centred rectangle in pixels: 100 by 200 units become 128 by 256,
        // starting at x = 64.
        const QRectF target(QPointF((Side - shown.width()) / 2, (Side - shown.height()) / 2), shown);
        // The view's picture is tried first; without a view, or when it declines, the composition
        // draws its own content. At factor 4 the 256-pixel square is exactly one tile. If the full
        // extent is empty, DrawEnhanced adds nothing and only the background remains.
        if (!view || !DrawViewPicture(painter, target)) {
            TPaintFlatTransformator transformator(TRect {0, 0, Side, Side}, origin, scale, 0.2, luAbstract);
            DrawContent(painter, transformator, /*enhanced=*/true, 4);
        }
        painter.end();
        return preview;
    } catch (...) {
        // A preview that cannot be drawn is left out of the document.
        return QImage();
    }
}

void TComposition::UpdatePreview()
{
    // Replaces the old preview even when the new one is a null image, so an outdated picture is
    // not kept.
    m_preview = MakePreview();
}

// ---------------------------------------------------------------------------
// Printing

void TComposition::Print(const QString& title)
{
    TFlatRect extent;
    GetFullExtent(extent);
    PrintRect(title, extent, luAbstract);
}

void TComposition::PrintRect(const QString& title, const TFlatRect& rect, TLengthUnit modelUnit)
{
    // Returns quietly, because the overload taking a device answers false for an empty rectangle
    // and that would be raised as a print error.
    if (IsDoubleRectEmpty(rect)) {
        return;
    }
    printOnDefaultPrinter(title, [&](QPagedPaintDevice& device) { return PrintRect(device, title, rect, modelUnit); });
}

void TComposition::PrintScaled(const QString& title, const TFlatRect& rect, TLengthUnit modelUnit, double scale)
{
    if (IsDoubleRectEmpty(rect)) {
        return;
    }
    printOnDefaultPrinter(
        title, [&](QPagedPaintDevice& device) { return PrintScaled(device, title, rect, modelUnit, scale); });
}

bool TComposition::PrintRect(
    QPagedPaintDevice& printer, const QString& title, const TFlatRect& rect, TLengthUnit modelUnit)
{
    if (IsDoubleRectEmpty(rect)) {
        return false;
    }
    return runPrintJob(printer, title, [&](QPainter& painter, int pageWidth, int pageHeight) {
        const double rectWidth = rect.Right - rect.Left;
        const double rectHeight = rect.Top - rect.Bottom;
        TRect page {0, 0, pageWidth, pageHeight};
        double scale;
        // Keeps the proportions by filling the page in one direction and shortening the other. A
        // square of 100 by 100 on a page of 2000 by 3000 gets scale 20 and a Bottom of 2000; the
        // picture stays at the top left.
        if (double(pageWidth) / pageHeight >= rectWidth / rectHeight) {
            page.Right = int(std::lround(pageHeight / rectHeight * rectWidth));
            scale = pageHeight / rectHeight;
        } else {
            page.Bottom = int(std::lround(rectHeight * pageWidth / rectWidth));
            scale = pageWidth / rectWidth;
        }
        // Keeps content that lies outside the requested rectangle off the unused part of the page.
        painter.setClipRect(page.Left, page.Top, page.Right - page.Left, page.Bottom - page.Top);
        TPaintFlatTransformator transformator(
            page, TFlatPoint {rect.Left, rect.Top}, scale, printSizeFactor(printer), modelUnit);
        transformator.Printing = true;
        DrawContent(painter, transformator, /*enhanced=*/false, 0);
    });
}

bool TComposition::PrintScaled(
    QPagedPaintDevice& printer, const QString& title, const TFlatRect& rect, TLengthUnit modelUnit, double scale)
{
    if (IsDoubleRectEmpty(rect)) {
        return false;
    }
    // The negated form also rejects NaN. The reason is set here because runPrintJob, which
    // normally records it, is not reached.
    if (!(scale > 0)) {
        t_printFailure = QStringLiteral("масштаб печати должен быть больше нуля");
        return false;
    }
    return runPrintJob(printer, title, [&](QPainter& painter, int pageWidth, int pageHeight) {
        // Divided into pages inside the job, because the page size in pixels is passed in once the
        // painter is open.
        const std::vector<TPrintPage> pages = PrintScaledPages(rect, scale, pageWidth, pageHeight);
        const double sizeFactor = printSizeFactor(printer);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // The painter's start already opened the first page, so a new one is requested only
            // from the second on.
            if (i > 0) {
                printer.newPage();
            }
            const TPrintPage& page = pages[i];
            // Replaces the clip of the previous page, since edge pages may use less of the paper
            // than the others.
            painter.setClipRect(
                page.Clip.Left, page.Clip.Top, page.Clip.Right - page.Clip.Left, page.Clip.Bottom - page.Clip.Top);
            TPaintFlatTransformator transformator(
                TRect {0, 0, pageWidth, pageHeight}, page.Origin, scale, sizeFactor, modelUnit);
            transformator.Printing = true;
            DrawContent(painter, transformator, /*enhanced=*/false, 0);
        }
    });
}

std::unique_ptr<QPdfWriter> MakePdfWriter(QIODevice& device, const QPrinter& like)
{
    // The writer only borrows the device, which must stay open until the writer is gone.
    // Resolution and layout are taken from the printer so that the page has the same size in
    // pixels.
    auto writer = std::make_unique<QPdfWriter>(&device);
    writer->setResolution(like.resolution());
    writer->setPageLayout(like.pageLayout());
    writer->setCreator(like.creator());
    return writer;
}

std::vector<TPrintPage> PrintScaledPages(const TFlatRect& rect, double scale, int pageWidth, int pageHeight)
{
    std::vector<TPrintPage> pages;
    // Refuses values that would lead to a division by zero or a meaningless page count; the caller
    // gets an empty list.
    if (IsDoubleRectEmpty(rect) || !(scale > 0) || pageWidth <= 0 || pageHeight <= 0) {
        return pages;
    }
    const double imageWidth = std::round(scale * (rect.Right - rect.Left));
    const double imageHeight = std::round(scale * (rect.Top - rect.Bottom));
    // A started page counts as a whole one: 250 units at scale 10 are 2500 pixels, which need 3
    // columns of 1000. An image that rounds to zero pixels still gets one page.
    const int columns = std::max(1, int(std::ceil(imageWidth / pageWidth)));
    const int rows = std::max(1, int(std::ceil(imageHeight / pageHeight)));
    pages.reserve(std::size_t(columns) * std::size_t(rows));
    // Pages run down the first column before the next column starts, which sets the order in which
    // they are printed.
    for (int column = 0; column < columns; ++column) {
        for (int row = 0; row < rows; ++row) {
            TPrintPage page;
            page.Column = column;
            page.Row = row;
            page.Clip = TRect {0, 0, pageWidth, pageHeight};
            // Only a page reaching past the right edge is cut. In the example above, column 2
            // would end at 300 units, beyond 250, so its clip ends at 2500 - 2000 = 500 pixels.
            if (double(pageWidth) * (column + 1) / scale + rect.Left > rect.Right) {
                page.Clip.Right = int(imageWidth) - pageWidth * column;
            }
            // The same test downwards, where model Y falls as the rows advance.
            if (rect.Top - double(pageHeight) * (row + 1) / scale < rect.Bottom) {
                page.Clip.Bottom = int(imageHeight) - pageHeight * row;
            }
            // The model point at the page's top left corner. Column 2 of the example starts 2000 /
            // 10 = 200 units right of the rectangle's left edge, so neighbouring pages join
            // without a gap or overlap.
            page.Origin = {rect.Left + double(pageWidth) * column / scale, rect.Top - double(pageHeight) * row / scale};
            pages.push_back(page);
        }
    }
    return pages;
}
