#pragma once

// The composition document: what a map view shows. A composition holds its
// descriptive texts, background colour, units, the admissible range of view
// scales, the orientation and rotation of its axes, standard scales, bookmarks,
// a depository of named values and the extenders other modules attach to it.
// Views register with it; it owns none of them.
//
// Change flags. Every composition object gathers the changes of an edit in a
// one-byte set and delivers it once, at the outermost EndUpdate (or at once
// outside an edit):
//
//     1   ccContent           properties or content; makes the document modified
//     2   ccLayerVisibility   a layer shown or hidden (sent with 1 and 64)
//     4   ccActivePage        the active page (sent with 128)
//     32  ccFileName          saved under a new name; does not make it modified
//     64  ccLayerProperties   a layer's or folder's properties; makes it modified
//     128 ccModified          the modified state was set; makes it modified
//
// Drawing runs in three phases (dpStarting, dpDrawing repeated until the
// drawer says it has finished, dpFinishing) with a tick deadline, so that an
// idle-time renderer can spread the work over several idle periods; what a
// drawer must remember between calls lives in its TUpdateData.
//
// Nothing here needs a widget: a composition is built, drawn into a QImage,
// printed and stored without one. Views are reached through ICompositionView,
// which the map view implements.

#include "sx/base/FileClients.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/Undos.h"
#include "sx/base/Unknowns.h"
#include "sx/geometry/Affines.h"
#include "sx/geometry/Coords.h"
#include "sx/geometry/LengthUnits.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;
class QPagedPaintDevice;
class QPainter;
class QRectF;
class QIODevice;
class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;
class TComposition;
class TCompositionLayer;
class TContainerBookmarks;
class TDepository;
class TPropertyStream;
class TStandardScale;

TV_DECLARE_EXCEPTION(ECompositionError, Exception);

// ---------------------------------------------------------------------------
// Change flags and drawing phases

using TCompositionChanges = std::uint8_t;
enum TCompositionChange : TCompositionChanges {
    ccContent = 1,
    ccLayerVisibility = 2,
    ccActivePage = 4,
    ccFileName = 32,
    ccLayerProperties = 64,
    ccModified = 128,
};

enum TDrawPhase : std::uint8_t { dpStarting, dpDrawing, dpFinishing };

// What a drawer keeps between the phases of one drawing: made at dpStarting,
// handed back at every later call, freed by whoever started the drawing.
class TUpdateData
{
public:
    virtual ~TUpdateData();
};

// The deadline of a drawing step: milliseconds of a monotonic clock, compared
// with TimeOverTick. NoTimeLimit never passes.
inline constexpr std::uint32_t NoTimeLimit = 0xFFFFFFFFu;
std::uint32_t GetTickCount();
// True when the clock has reached the deadline.
bool TickPassed(std::uint32_t timeOverTick);

// The process-wide set of compositions and pages being drawn: a drawing that
// starts from inside a drawing of the same object is skipped. The guard enters
// the object when it is not drawing yet and leaves it again when destroyed.
class TDrawingGuard
{
public:
    explicit TDrawingGuard(const void* object);
    ~TDrawingGuard();
    TDrawingGuard(const TDrawingGuard&) = delete;
    TDrawingGuard& operator=(const TDrawingGuard&) = delete;
    // False when the object was already being drawn.
    bool Entered() const { return m_object != nullptr; }

private:
    const void* m_object;
};

// A section of a property stream entered for a scope. Close leaves it on the
// normal path (and raises what the stream raises); when a writer inside raises
// instead, the destructor leaves it without raising again.
class TStreamSection
{
public:
    // Creates and enters a child section.
    static TStreamSection Begin(TPropertyStream& stream, const QString& name);
    // Enters an existing child section; not Opened when there is none.
    static TStreamSection Open(TPropertyStream& stream, const QString& name);
    TStreamSection(TStreamSection&& other) noexcept
        : m_stream(std::exchange(other.m_stream, nullptr))
    {
    }
    TStreamSection(const TStreamSection&) = delete;
    TStreamSection& operator=(const TStreamSection&) = delete;
    ~TStreamSection();

    bool Opened() const { return m_stream != nullptr; }
    void Close();

private:
    explicit TStreamSection(TPropertyStream* stream)
        : m_stream(stream)
    {
    }
    TPropertyStream* m_stream;
};

// ---------------------------------------------------------------------------
// Owner events

// How a composition object reports to its owner and finds its undo journal.
// The same GUID as IObjectEvents: a query for it yields this entry.
struct ICompositionObjectEvents : IUndoableObject
{
    TV_INTERFACE_IID("{7501AF1D-DDB3-482B-8A40-5A662AC3E651}")

    virtual void CompositionObjectChanged(TUnknownObject* sender, TCompositionChanges flags) = 0;
};

// The undoable base of composition objects that are not components (layers,
// bookmark lists, pages): the change set and both owner-events entries.
class TCompositionUpdatableObject : public TCustomUpdatableObject, public ICompositionObjectEvents, public IObjectEvents
{
public:
    TV_UNKNOWN_OBJECT_MEMBERS

    explicit TCompositionUpdatableObject(ICompositionObjectEvents* ownerEvents = nullptr);

    TCustomUndoJournal* GetUndoJournal() override = 0;
    void DoBeginUpdate() override;
    void DoNotifyChanges() override;

    // Both reports ignore what they are told and count as a content change.
    void ObjectChanged(TUnknownObject* sender, std::uint32_t flags) override;
    void CompositionObjectChanged(TUnknownObject* sender, TCompositionChanges flags) override;
    // May alter the pending set before it is delivered; empty here.
    virtual void DoChanged(TCompositionChanges& flags);

    // ORs the flags into the pending set; outside an edit they are delivered at
    // once and the set is cleared, also when delivering raises.
    void Changed(TCompositionChanges flags);
    TCompositionChanges PendingChanges() const { return m_pendingChanges; }
    ICompositionObjectEvents* OwnerEvents() const { return m_ownerEvents; }
    // The journal as the typed adders take it; null without one.
    TUndoJournal* UndoJournal() { return dynamic_cast<TUndoJournal*>(GetUndoJournal()); }

protected:
    void* findInterface(const IID& iid) override;
    TCompositionChanges& pendingChangesRef() { return m_pendingChanges; }

private:
    ICompositionObjectEvents* m_ownerEvents;
    TCompositionChanges m_pendingChanges = 0;
};

// A composition object whose owner is reached through the owner events: it
// passes what is left of its changes on and answers the owner's journal.
class TCompositionOwnedObject : public TCompositionUpdatableObject
{
public:
    using TCompositionUpdatableObject::TCompositionUpdatableObject;

    TCustomUndoJournal* GetUndoJournal() override;
    void DoNotifyChanges() override;
};

// The component form of the same scheme: compositions live in a QObject tree.
class TCompositionUpdatableComponent : public TCustomUpdatableComponent,
                                       public ICompositionObjectEvents,
                                       public IObjectEvents
{
    Q_OBJECT
public:
    explicit TCompositionUpdatableComponent(QObject* owner = nullptr);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

    void DoBeginUpdate() override;
    void DoNotifyChanges() override;
    // The owner's journal; null without owner events.
    TCustomUndoJournal* GetUndoJournal() override;

    void ObjectChanged(TUnknownObject* sender, std::uint32_t flags) override;
    void CompositionObjectChanged(TUnknownObject* sender, TCompositionChanges flags) override;
    virtual void DoChanged(TCompositionChanges& flags);

    void Changed(TCompositionChanges flags);
    TCompositionChanges PendingChanges() const { return m_pendingChanges; }
    TUndoJournal* UndoJournal() { return dynamic_cast<TUndoJournal*>(GetUndoJournal()); }

    // Whoever embeds the composition supplies its journal and hears its
    // changes through these events; nothing sets them by default.
    ICompositionObjectEvents* OwnerEvents() const { return m_ownerEvents; }
    void SetOwnerEvents(ICompositionObjectEvents* events) { m_ownerEvents = events; }

    // The events that owned objects (bookmarks, pages, layers) are given.
    ICompositionObjectEvents* CompositionEvents() { return this; }
    IObjectEvents* ObjectEvents() { return this; }

protected:
    void* findInterface(const IID& iid) override;

private:
    ICompositionObjectEvents* m_ownerEvents = nullptr;
    TCompositionChanges m_pendingChanges = 0;
};

// An owner of compositions that keeps their undo journal and records the
// change sets they deliver: what an application embedding a composition needs
// at least.
class TCompositionJournalOwner : public TUnknownObject, public ICompositionObjectEvents
{
public:
    TV_UNKNOWN_OBJECT_MEMBERS

    TUndoJournal Journal;
    std::vector<TCompositionChanges> Reports;

    TCustomUndoJournal* GetUndoJournal() override { return &Journal; }
    void CompositionObjectChanged(TUnknownObject*, TCompositionChanges flags) override { Reports.push_back(flags); }

protected:
    void* findInterface(const IID& iid) override;
};

// ---------------------------------------------------------------------------
// Views

// What a composition asks of a view that shows it (the map view implements it).
class ICompositionView
{
public:
    virtual ~ICompositionView() = default;
    virtual void SetColor(TColor color) = 0;
    virtual void RefreshSelectionFrame() = 0;
    virtual void InvalidateContent() = 0;
    virtual void Invalidate() = 0;
    // The view refreshed at once, after enhanced drawing.
    virtual void Refresh() = 0;
    virtual void Repaint() = 0;
    virtual TFlatRect GetVisibleRect() const = 0;
    virtual TFlatPoint GetVisibleCenter() const = 0;
    // Device pixels per flat unit.
    virtual double ViewScale() const = 0;
    // Animation 2 is the normal animated move.
    virtual void SetCenterAndScale(const TFlatPoint& center, int animation, double scale) = 0;
    // The view's background and the grid kinds beneath the content, or those
    // above it, drawn through the given transformator.
    virtual void FillBackground(QPainter& canvas, TCoordinateTransformator& transformator) = 0;
    virtual bool ShowsGrid() const = 0;
    virtual void DrawGrid(QPainter& canvas, TCoordinateTransformator& transformator, bool aboveContent) = 0;
};

// ---------------------------------------------------------------------------
// Extenders

// What another module attaches to every composition of a class; stored under
// its class's name in the composition's content.
class TCompositionExtender
{
public:
    virtual ~TCompositionExtender();
    virtual void Save(TPropertyStream& stream) = 0;
    virtual void Load(TPropertyStream& stream) = 0;
    // Called before a content stream is read, whether or not it holds the
    // extender's section.
    virtual void Reset(TPropertyStream& stream) = 0;
};

class TCompositionExtenderClass
{
public:
    virtual ~TCompositionExtenderClass();
    virtual QString Name() const = 0;
    // Null when the composition needs no extender of this class.
    virtual std::unique_ptr<TCompositionExtender> Create(TComposition& composition) const = 0;
};

// Appends a pair: compositions of that class and its descendants get an
// extender of the extender class. The class outlives its registration.
void RegisterCompositionExtender(const QMetaObject& compositionClass, const TCompositionExtenderClass& extenderClass);
void UnregisterCompositionExtender(const TCompositionExtenderClass& extenderClass);

// The process-wide list of compositions alive, in the order of creation.
const QList<TComposition*>& CompositionList();

// The enhancement factor that DrawEnhanced uses for factor 0; initially 4.
std::uint8_t DefaultEnhancementFactor();
void SetDefaultEnhancementFactor(std::uint8_t factor);

// One sheet of a print at a fixed scale: its place among the sheets, the part
// of the sheet the image covers and the flat point at the sheet's top-left.
struct TPrintPage
{
    int Column = 0;
    int Row = 0;
    TRect Clip {0, 0, 0, 0};
    TFlatPoint Origin {0, 0};
};

// The sheets of an image of Rect at Scale, column by column and row by row
// within a column; none for an empty rectangle or a scale that is not positive.
std::vector<TPrintPage> PrintScaledPages(const TFlatRect& rect, double scale, int pageWidth, int pageHeight);

// A PDF writer into device (a WholeFileOutput's, so that the document is
// put in place only once complete) with the resolution, page and margins of
// like, a printer set up to print to PDF.
std::unique_ptr<QPdfWriter> MakePdfWriter(QIODevice& device, const QPrinter& like);

// ---------------------------------------------------------------------------
// The composition

// The composition's axes step: the orientation of its axes, then its rotation.
class TCompositionTransformationStep : public TTransformationStep
{
public:
    explicit TCompositionTransformationStep(const TComposition& composition);

    void Forward(int Count, const TModelPoint* Src, TModelPoint* Dst) const override;
    void Inverse(int Count, const TModelPoint* Src, TModelPoint* Dst) const override;
    double ForwardAngle(const TModelPoint& Point, double Angle) const override;
    double InverseAngle(const TModelPoint& Point, double Angle) const override;
    bool IsMirrored() const override;

    // Kept by the rotation setter; both 0 until the rotation is first set.
    double Cos = 0;
    double Sin = 0;

private:
    const TComposition& m_composition;
};

class TComposition : public TCompositionUpdatableComponent, public TFileClientDocument, public IFileClientObject
{
    Q_OBJECT
    Q_PROPERTY(double MinScale READ MinScale WRITE SetMinScale)
    Q_PROPERTY(double MaxScale READ MaxScale WRITE SetMaxScale)
    Q_PROPERTY(int SystemAxes READ systemAxesOrdinal WRITE setSystemAxesOrdinal)
    Q_PROPERTY(double SystemAxesRotation READ SystemAxesRotation WRITE SetSystemAxesRotation)
    Q_PROPERTY(uint BackColor READ BackColor WRITE SetBackColor)
    Q_PROPERTY(bool ShowScrollBars READ ShowScrollBars WRITE SetShowScrollBars)
public:
    static constexpr TColor DefaultBackColor = 0xFFFFFF;
    static constexpr double DefaultMinScale = 1e-33;
    static constexpr double DefaultMaxScale = 1e33;

    using TUpdateContentEvent = std::function<void(TComposition* sender, QPainter& canvas,
        TCoordinateTransformator& flatTransformator, TDrawPhase drawPhase, std::uint32_t timeOverTick,
        std::unique_ptr<TUpdateData>& updateData, bool& updateFinished)>;
    using TDrawEvent
        = std::function<void(TComposition* sender, QPainter& canvas, TCoordinateTransformator& flatTransformator)>;
    using TGetFullExtentEvent = std::function<void(QObject* sender, TFlatRect& fullExtent)>;
    using TStreamEvent = std::function<void(TComposition* sender, TPropertyStream& stream)>;

    explicit TComposition(QObject* owner = nullptr);
    ~TComposition() override;

    // Events; descendants override the Do... operations instead.
    std::function<void(TComposition* sender)> OnModified;
    TUpdateContentEvent OnUpdateContent;
    TDrawEvent OnAfterContentDraw;
    TDrawEvent OnBeforeContentDraw;
    TGetFullExtentEvent OnGetFullExtent;
    // Writer and reader of the "CustomData" section.
    TStreamEvent OnSave;
    TStreamEvent OnLoad;

    // Fields.
    bool Modified() const { return m_modified; }
    const QString& DocumentType() const { return m_documentType; }
    const QString& Caption() const { return m_caption; }
    const QString& Description() const { return m_description; }
    const QString& Author() const { return m_author; }
    const QString& Company() const { return m_company; }
    TColor BackColor() const { return m_backColor; }
    bool ShowScrollBars() const { return m_showScrollBars; }
    // The preview made at the last save or UpdatePreview; null before.
    const QImage& Preview() const { return m_preview; }
    const QString& FileName() const { return m_fileName; }
    // The loader names a document after the file it was read from.
    void SetFileName(const QString& fileName);
    const QString& XMLExtension() const { return m_xmlExtension; }
    TSystemAxes SystemAxes() const { return m_systemAxes; }
    double SystemAxesRotation() const { return m_systemAxesRotation; }
    const TCompositionTransformationStep& AxesStep() const { return *m_axesStep; }
    TLengthUnit SourceUnit() const { return m_sourceUnit; }
    TLengthUnit DistanceUnit() const { return m_distanceUnit; }
    TLengthUnit SquareUnit() const { return m_squareUnit; }
    double MinScale() const { return m_minScale; }
    double MaxScale() const { return m_maxScale; }
    void SetMinScale(double value) { m_minScale = value; }
    void SetMaxScale(double value) { m_maxScale = value; }
    // The folder of the file being saved, while SaveToFile runs; else empty.
    const QString& SaveDirectory() const { return m_saveDirectory; }

    // Undoable setters: compare, record the old value in the journal, store,
    // Changed(ccContent). They raise what the journal raises.
    void SetCaption(const QString& value);
    void SetAuthor(const QString& value);
    void SetCompany(const QString& value);
    void SetDescription(const QString& value);
    // Also the colour of every view.
    void SetBackColor(TColor value);
    void SetSourceUnit(TLengthUnit value);
    void SetDistanceUnit(TLengthUnit value);
    void SetSquareUnit(TLengthUnit value);
    void SetSystemAxes(TSystemAxes value);
    // Exact comparison; keeps the cosine and sine in the axes step.
    void SetSystemAxesRotation(double value);
    // Not recorded.
    void SetShowScrollBars(bool value);
    // On a change ModifiedChanged; when it became true also
    // Changed(ccModified) and OnModified.
    void SetModified(bool value) override;

    // The caption, else the display name of the file, else "Безымянный".
    QString GetDisplayName() const;

    // Standard scales (Bookmarks.h): owned, in list order; no undo, no change.
    int StandardScaleCount() const { return int(m_standardScales.size()); }
    TStandardScale* StandardScale(int index) const;
    TStandardScale* AddStandardScale(int keyIndex, double scale);
    void DeleteStandardScale(int index);
    void ClearStandardScales();

    TContainerBookmarks& Bookmarks() const { return *m_bookmarks; }
    // Made empty on first request.
    TDepository& GetDepository();
    bool HasDepository() const { return m_depository != nullptr; }

    // Extenders in name order, made for this composition's class on first request.
    int ExtenderCount();
    TCompositionExtender* Extender(int index);
    QString ExtenderName(int index);
    TCompositionExtender* FindExtender(const QString& name);

    // Views: registered by the view when it shows the composition.
    int ViewCount() const { return int(m_views.size()); }
    ICompositionView* View(int index) const { return m_views.at(index); }
    void AddView(ICompositionView* view);
    void RemoveView(ICompositionView* view);
    ICompositionView* FirstView() const { return m_views.isEmpty() ? nullptr : m_views.first(); }
    void RefreshViews();
    void InvalidateViews();

    // Drawing.
    // The content of the whole paint rectangle in phases without time limit;
    // Enhanced draws supersampled by Factor.
    void DrawContent(QPainter& canvas, TCoordinateTransformator& flatTransformator, bool enhanced, int factor);
    void DrawContentRect(QPainter& canvas, const TRect& paintRect, TLengthUnit modelUnit, double sizeFactor,
        double scale, const TFlatPoint& origin, bool enhanced, int factor);
    // Supersampled drawing in tiles, resumable through TileIndex: Finished is
    // false when the deadline passed before the last tile.
    void DrawEnhanced(QPainter& canvas, TCoordinateTransformator& flatTransformator, std::uint32_t timeOverTick,
        int factor, int& tileIndex, bool& finished, bool showProgress, ICompositionView* view);
    // A 256 x 256 picture of the first view's visible area or of the full
    // extent; null when there is nothing to draw or drawing fails.
    QImage MakePreview();
    void UpdatePreview();
    // Draws the first view's picture of its visible area into target of a
    // preview; false leaves the preview to be drawn from the content. A
    // composition whose content takes seconds to draw scales what its view
    // already shows.
    virtual bool DrawViewPicture(QPainter& painter, const QRectF& target) { return false; }

    // Printing; nothing for an empty rectangle. Without a printer the
    // document goes to a PDF file named after the title in the user's
    // documents folder ("TITLE.pdf", "TITLE (2).pdf" where that name is
    // taken; the title's control characters and the characters no file
    // name takes made "_"), written whole before it gets its name. A print
    // that puts out nothing (a failed job, no documents folder, a name the
    // system refuses) ends its job and raises ECompositionError with why.
    void Print(const QString& title);
    void PrintRect(const QString& title, const TFlatRect& rect, TLengthUnit modelUnit);
    void PrintScaled(const QString& title, const TFlatRect& rect, TLengthUnit modelUnit, double scale);
    // The same on a printer the caller set up, or a PDF writer (MakePdfWriter);
    // a failure ends the job and answers false, not raised.
    bool PrintRect(QPagedPaintDevice& printer, const QString& title, const TFlatRect& rect, TLengthUnit modelUnit);
    bool PrintScaled(
        QPagedPaintDevice& printer, const QString& title, const TFlatRect& rect, TLengthUnit modelUnit, double scale);

    // IFileClientObject (the document format, CompositionDocs.cpp).
    void Save() override;
    // Writes; on success takes the name (Changed(ccFileName) when it differs)
    // and clears Modified. A failure leaves name and Modified as they were.
    void SaveAs(const QString& fileName) override;
    // Writes the document: XML for XMLExtension, a database depot for a ":"
    // name, a compound file otherwise. FileName and Modified stay.
    void SaveToFile(const QString& fileName) override;
    // The content items alone, into a property stream on the device.
    void SaveToStream(QIODevice& stream) override;
    int GetKindCode() override { return 45; }
    QString GetFileName() override { return m_fileName; }
    bool GetModified() override { return m_modified; }

    // The content items: SaveContent, "Extenders", "CustomData".
    void SaveContentItems(TPropertyStream& stream);

    // Virtual operations that descendants override.
    // The steps from a layer's model coordinates to flat ones that the
    // composition adds: its axes step, when the axes are not the standard ones
    // or are rotated. The layered composition adds the layer's own.
    virtual void CollectTransformationSteps(TCompositionLayer* layer, TTransformationStepList& steps);
    virtual void DoBeforeContentDraw(QPainter& canvas, TCoordinateTransformator& flatTransformator);
    virtual void DoAfterContentDraw(QPainter& canvas, TCoordinateTransformator& flatTransformator);
    virtual void ModifiedChanged();
    // A whole "Content" stream: LoadContent, extenders, "CustomData".
    virtual void LoadFromPropertyStream(TPropertyStream& stream);
    virtual void DrawPhase(QPainter& canvas, TCoordinateTransformator& flatTransformator, TDrawPhase drawPhase,
        std::uint32_t timeOverTick, std::unique_ptr<TUpdateData>& updateData, bool& updateFinished);
    // The empty rectangle, then OnGetFullExtent.
    virtual void GetFullExtent(TFlatRect& rect);
    // Before anything is written by either save path; empty here.
    virtual void BeforeSave();
    // The composition's own keys; descendants call it first and append theirs.
    virtual void SaveContent(TPropertyStream& stream);
    // Reads them back; ECompositionError "Недопустимые пределы масштаба (%g – %g)"
    // for scale limits no view can keep, EBookmarkError for standard scales
    // (LoadStandardScales).
    virtual void LoadContent(TPropertyStream& stream);

    void DoChanged(TCompositionChanges& flags) override;

protected:
    // For the layered composition, which chooses its own document type.
    void SetDocumentType(const QString& value) { m_documentType = value; }

private:
    void ensureExtenders();
    int systemAxesOrdinal() const { return m_systemAxes; }
    void setSystemAxesOrdinal(int value) { SetSystemAxes(TSystemAxes(value)); }

    bool m_modified = false;
    QString m_documentType;
    QString m_caption;
    QString m_description;
    QString m_author;
    QString m_company;
    TColor m_backColor = DefaultBackColor;
    bool m_showScrollBars = true;
    QImage m_preview;
    QString m_fileName;
    QString m_xmlExtension;
    TSystemAxes m_systemAxes = saXright_Yup;
    double m_systemAxesRotation = 0;
    std::unique_ptr<TCompositionTransformationStep> m_axesStep;
    TLengthUnit m_sourceUnit = luAbstract;
    TLengthUnit m_distanceUnit = luAbstract;
    TLengthUnit m_squareUnit = luAbstract;
    QList<ICompositionView*> m_views;
    std::vector<std::unique_ptr<TStandardScale>> m_standardScales;
    std::unique_ptr<TContainerBookmarks> m_bookmarks;
    double m_minScale = DefaultMinScale;
    double m_maxScale = DefaultMaxScale;
    bool m_extendersMade = false;
    std::map<QString, std::unique_ptr<TCompositionExtender>> m_extenders;
    std::unique_ptr<TDepository> m_depository;
    QString m_saveDirectory;
};

// The farthest from the origin a stored view may be centred: beyond it a double no longer resolves an eighth of
// a unit, and the edges of a view at the smallest scale would no longer be finite near the largest doubles.
inline constexpr double MaxViewCoordinate = 1e15;

// Whether a stored scale (device pixels per flat unit, or a standard scale) can be shown: finite, within
// DefaultMinScale .. DefaultMaxScale. Zero, negatives, infinities, NaN and denormals are not.
bool IsSoundScale(double Scale);
// Whether a stored view can be shown: a sound scale and a finite centre within MaxViewCoordinate of the origin.
// A reader replaces any other by its default view.
bool IsSoundView(const TFlatPoint& Center, double Scale);
