#pragma once

// The figure base: the abstract drawable, undoable vector figure of the
// library, its owner interface, the figure-set contract, the binary stream of
// its figure part and of the shape bodies, the registry of user-interface
// companions and the ordered figure pack.
//
// Figure binary stream (little-endian, no padding; versions through
// WriteStreamVersion/ReadStreamVersion):
//
//   figure part      int32 version = 1 | uint32 flag word
//   point shape      int32 class version = 1 | figure part | X, Y doubles
//                    | M (types 21 and 11) | Z (type 11)
//   multipoint       int32 class version = 1 | figure part | int32 N
//                    | N points (X, Y) | N measures (28, 18) | N z values (18)
//   multipart        int32 class version = 1 | figure part | int32 P
//                    | per part: int32 n | n points | n measures | n z values
//
// A point of type 1 at (1, 2), visible and unselected, is 28 bytes:
//   01 00 00 00 | 01 00 00 00 | 00 00 00 00 00 00 F0 3F | 00 00 00 00 00 00 00 40
// (the flag word being 0). Readers bound every count by the bytes the stream
// still holds before they allocate, and a record that ends early raises
// EReadError: no value is ever made up.
//
// Flag word: bit 31 selected, 30 hidden, 29 protected, 26 the figure owns its
// attachment, 25 and 24 ownership of per-point and per-part object lists,
// bit 7 - N cache N valid.

#include "platform/com/OleAuto.h"
#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/Packs.h"
#include "sx/base/Unknowns.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <typeinfo>

class QBuffer;
class QObject;
class QIODevice;
class TFigure;
class TFigureGui;
class TSnapRegistry;
class TUndoJournal;
class TCoordinateTransformator;
struct ICoordinateTransformer;

// The general failures of figures ("Фигура защищена от изменений", ...).
TV_DECLARE_EXCEPTION(EFigureError, Exception);

// Change flags that figures report to their owners.
enum TFigureChange : std::uint16_t {
    fcVisibility = 1,
    fcSelection = 2,
    fcPointSelection = 4,
    fcProtection = 8,
    fcCoordinates = 128,
    fcZValues = 256,
    fcMeasures = 512,
};

// Kinds of adjust points.
enum TAdjustPointKind : std::uint8_t {
    akShapePoint = 0,
    akPartEnd = 2,
    akInsertion = 4,
    akHidden = 5,
};

class TCustomFigureSet;
class TContainerModeHost;
class TProperties;
class TProperty;

// What figures ask of the map view that shows them: a view (a
// TCustomContainer, a mode host) offers it by deriving from this too.
class IFigureContainer
{
public:
    // The transformator between the current layer's model coordinates and the
    // view's pixels; null when the view has none.
    virtual TCoordinateTransformator* GetLayerTransformator() = 0;
    // Makes the figure's adjust points at Indexes blink.
    virtual void FlashFigurePoints(TFigure* figure, const TIntegerDynArray& indexes) = 0;

protected:
    ~IFigureContainer() = default;
};

// The figure side of a view; null for null or a view that offers none.
IFigureContainer* FigureContainerOf(TContainerModeHost* container);

// The view's layer transformator, or, when there is none, Fallback made a
// plain one: plane axes and one model unit a pixel.
TCoordinateTransformator& LayerTransformatorOf(
    TContainerModeHost* container, std::unique_ptr<TCoordinateTransformator>& fallback);

// The row ids of the shapes' property pages: ten ids in a row taken from the
// process-wide counter on first use (the shape unit's start-up takes its ten
// through this). Named by their place in the block.
enum TShapePropertyId : int {
    spiGeometry = 0, // the group "Геометрия"
    spiPart = 1, // a part of a shape (its second id names the part)
    spiPartTarget = 2, // a row that stands for a part of the shape
    spiPoint = 3, // a point's coordinates
    spiPointTarget = 4, // a row that stands for a point of the shape
    spiPointCount = 6, // "Число точек"
    spiMeasure = 8,
    spiZ = 9,
};
inline constexpr int ShapePropertyIdCount = 10;
// The id at that place of the block.
int ShapePropertyId(TShapePropertyId which);

// The owner of figures: receives their change flags and supplies the journal
// their edits are recorded in.
struct IFigureEvents : IUndoableObject
{
    TV_INTERFACE_IID("{8D4951EA-CF25-4DE0-8E51-4015959B69CA}")
    using Base = IUndoableObject;

    virtual void FigureChanged(TFigure* sender, std::uint16_t flags) = 0;
    // The figure set behind the owner; null when the owner is none.
    virtual TCustomFigureSet* GetFigureSet() = 0;
};

// What a figure set (the collection of a layer's figures) offers the figures
// it holds. Adding takes ownership; removing frees the figure.
class TCustomFigureSet : public TCustomUpdatableObject
{
public:
    virtual bool IsReadOnly() const = 0;
    virtual bool IsDestroying() const = 0;
    virtual int FigureCount() const = 0;
    virtual TFigure* FigureAt(int index) const = 0;
    virtual void AddFigure(TFigure* figure) = 0;
    virtual void RemoveFigure(TFigure* figure) = 0;
    // Takes a dying figure out of the set without freeing it.
    virtual void ForgetFigure(TFigure* figure) = 0;
    // Takes over a figure made for the set but never added, which its maker
    // lets go: the set's undo history may still name it. Frees it here.
    virtual void KeepOrphan(TFigure* figure);
    virtual IFigureEvents* FigureEvents() = 0;
    // The set's automation object, with a reference; null when it has none.
    virtual ComPtr<IDispatch> GetAutomationObject() = 0;
    // The shape type its shapes are meant to have; 0 for any.
    virtual std::int32_t ShapeType() const { return 0; }
};

// What a figure tells the automation twin that serves it.
class TFigureTwinLink
{
public:
    // The figure dies: the twin must not touch it again.
    virtual void ForgetFigure() = 0;
    // The twin's dispatch interface, without a reference.
    virtual IDispatch* TwinDispatch() = 0;

protected:
    ~TFigureTwinLink() = default;
};

// A figure class as the companion registry sees it: its identity and its
// nearest figure ancestor (null above TFigure). Each class has one, returned
// by its static StaticClass() and its FigureClass().
struct TFigureClass
{
    const char* Name;
    const TFigureClass* Parent;
};

class TFigure : public TCustomUpdatableObject, public IFigureEvents
{
public:
    static const TFigureClass* StaticClass();
    virtual const TFigureClass* FigureClass() const { return StaticClass(); }

    TV_UNKNOWN_OBJECT_MEMBERS

    static constexpr std::uint32_t SelectedBit = 1u << 31;
    static constexpr std::uint32_t HiddenBit = 1u << 30;
    static constexpr std::uint32_t ProtectedBit = 1u << 29;
    static constexpr std::uint32_t OwnsAttachmentBit = 1u << 26;
    static constexpr std::uint32_t PointObjectsOwnedBit = 1u << 25;
    static constexpr std::uint32_t PartObjectsOwnedBit = 1u << 24;

    // Index -1, Tag 0, every flag clear. The figure holds a reference to its owner for its life.
    explicit TFigure(IFigureEvents* owner = nullptr);
    ~TFigure() override;

    // The virtual constructor: an empty figure of this figure's class.
    virtual TFigure* CreateInstance(IFigureEvents* owner) const = 0;

    // TCustomUpdatableObject
    void DoBeginUpdate() override;
    void DoNotifyChanges() override { NotifyChanges(); }
    void EndUpdate() override;
    TCustomUndoJournal* GetUndoJournal() override;

    // IFigureEvents: a figure may own figures.
    void FigureChanged(TFigure* sender, std::uint16_t flags) override { Changed(flags); }
    TCustomFigureSet* GetFigureSet() override { return nullptr; }

    // Change flag 128 clears caches 0 and 2, 256 cache 1; descendants may edit the flags.
    virtual void DoChanged(std::uint16_t& flags);
    // The display name of the figure kind: "Фигура".
    virtual QString GetCaption() const;
    virtual TModelRect GetBounds() const = 0;

    // Copies every parameter of a figure of exactly this class through the
    // binary stream; nothing for null. EFigureError when protected or of another class.
    virtual void Assign(TFigure* source);
    // A copy without owner; when asked and the figure has a set, the copy
    // joins the set (owned by its figure events) in one edit of the set.
    virtual TFigure* Clone(bool addToOwner);
    // The figure part of the binary stream.
    virtual void SaveToStream(QIODevice& stream) const;
    // Reads the figure part; only visibility is applied. EFigureError when
    // protected, EVersionMismatch above version 1, EReadError when short.
    // Inside an edit (a kind reading its body after this) the visibility
    // waits for the edit's end and is dropped when the edit rolls back, so a
    // record whose body fails to read leaves the figure as it was.
    virtual void LoadFromStream(QIODevice& stream);
    // Converts every coordinate; nothing here.
    virtual void Transform(ICoordinateConvertor* convertor) { }
    // Distance from a model point to the figure; 1.7e308 here.
    virtual double Distance(const TModelPoint& point, double insideValue) const;
    virtual void AddSnapTargets(TSnapRegistry& registry, std::int32_t tag) { }
    virtual int GetAdjustPointCount() const { return 0; }
    // The point (0, 0) of kind 5 here.
    virtual TAdjustPoint GetAdjustPoint(int index) const;
    TAdjustPointDynArray GetAdjustPoints() const;
    virtual std::int16_t GetAdjustPointCursor(int index, int option) const { return 104; }
    virtual QString GetAdjustPointCaption(int index, int option) const { return {}; }
    // Mode 0 moves the point to newPoint (see MoveAdjustPointTo); nothing here.
    virtual void MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode) { }
    virtual bool DeleteAdjustPoints(const TIntegerDynArray& indexes) { return false; }
    virtual int GetEndPointCount() const { return 0; }
    virtual TModelPoint GetEndPoint(int index) const { return {0, 0}; }
    // Removes the figure from its set (which frees it), or frees it when it has none.
    virtual void Delete();
    virtual void PartObjectsOwnershipChanged() { }
    virtual void PointObjectsOwnershipChanged() { }
    // Adds the figure's rows to a property page when Flag is 0; the view
    // (may be null) gives the axis captions and the pick tolerance. Nothing here.
    virtual void FillProperties(TContainerModeHost* container, TProperties* properties, int flag) { }
    // Applies an edited row of the figure's page, known by its ids, as an
    // undoable edit; rows of other pages do nothing. Nothing here.
    virtual void ApplyProperty(TContainerModeHost* container, TProperty* row) { }
    // Asks the view to show the points a focused row stands for; nothing here.
    virtual void SelectPropertyTargets(TContainerModeHost* container, TProperty* row) { }

    bool GetVisible() const { return !(m_flags & HiddenBit); }
    bool GetSelected() const { return m_flags & SelectedBit; }
    bool GetProtected() const { return m_flags & ProtectedBit; }
    // No protection check and no undo: these report change flag 1, 2 or 8.
    void SetVisible(bool visible);
    void SetSelected(bool selected);
    void SetProtected(bool isProtected);
    // EFigureError "Фигура защищена от изменений".
    void CheckNotProtected() const;
    // Inside an edit the flags wait for its outermost end; outside they are delivered at once.
    void Changed(std::uint16_t flags);
    std::uint16_t PendingChanges() const { return m_pendingChanges; }

    IFigureEvents* Owner() const { return m_owner; }
    // The owner's figure set; null without owner.
    TCustomFigureSet* GetOwnerObject() const;
    // The journal as the typed adders take it: the owner's; inside an edit of
    // a figure whose owner gives none, the edit's own; null otherwise.
    TUndoJournal* UndoJournal();
    TFigureGui* GetGui();
    // The twin's dispatch interface, the twin made on first request.
    ComPtr<IDispatch> GetAutomationObject();
    // The twin, when one is alive.
    TFigureTwinLink* Twin() const { return m_twin; }
    // Called by a twin when it attaches to or leaves the figure.
    void SetTwin(TFigureTwinLink* twin) { m_twin = twin; }

    // Every coordinate through an outside transformer. EFigureError when protected.
    void TransformByConverter(ICoordinateTransformer* transformer);
    // x' = a x + b y + c, y' = d x + e y + f. EFigureError when protected.
    void AffineTransform(double a, double b, double c, double d, double e, double f);
    void MoveBy(double dx, double dy) { AffineTransform(1, 0, dx, 0, 1, dy); }
    void MoveAdjustPointTo(int index, const TModelPoint& newPoint);
    // From the flat to the model coordinates of a layer; nothing without a
    // transformator or when it has no transformation steps.
    void TransformByLayer(TCoordinateTransformator* layerTransformator);

    bool IsCacheValid(int n) const { return m_flags & (1u << (7 - n)); }
    void InvalidateCache(int n) { m_flags &= ~(1u << (7 - n)); }
    void ValidateCache(int n) { m_flags |= 1u << (7 - n); }

    std::uint32_t Flags() const { return m_flags; }
    // An object a program hangs on the figure; freed with the figure when it owns it (flag bit 26).
    QObject* Attachment() const { return m_attachment; }
    void SetAttachment(QObject* attachment, bool owned);
    std::int32_t Index() const { return m_index; }
    void SetIndex(std::int32_t index) { m_index = index; }
    std::int32_t Tag() const { return m_tag; }
    void SetTag(std::int32_t tag) { m_tag = tag; }

    // A handle that names the figure to scripts instead of its address; 0 is none.
    std::int32_t Handle();
    // The live figure with that handle; null for any other number.
    static TFigure* FromHandle(std::int32_t handle);

    // Runs one mutation of the figure in its own edit named by caption; when
    // body raises, the edit is rolled back (nothing of it is kept) and the
    // exception passes on. A figure whose owner gives no undo journal records
    // the edit in a journal of its own for as long as the edit lasts, so the
    // roll-back works for it too.
    template<class Body> void Edit(const QString& caption, Body&& body)
    {
        BeginUpdateRes(caption);
        try {
            body();
        } catch (...) {
            CancelUpdate();
            EndUpdate();
            throw;
        }
        EndUpdate();
    }

protected:
    void* findInterface(const IID& iid) override;
    // The figure part of a record, read and not applied: its flag word.
    static std::uint32_t ReadFigurePart(QIODevice& stream);
    // What of a read figure part a figure takes over: its visibility.
    void ApplyFigurePart(std::uint32_t flags) { SetVisible(!(flags & HiddenBit)); }
    // Creates the figure's twin, which attaches itself (SetTwin); the base makes a TCFigure.
    virtual ComPtr<IDispatch> CreateTwin();

private:
    void NotifyChanges();

    IFigureEvents* m_owner;
    std::uint16_t m_pendingChanges = 0;
    std::uint32_t m_flags = 0;
    std::int32_t m_index = -1;
    TFigureTwinLink* m_twin = nullptr;
    std::int32_t m_tag = 0;
    std::int32_t m_handle = 0;
    QObject* m_attachment = nullptr;
    std::unique_ptr<TFigureGui> m_gui;
    // The journal of an edit when the owner gives none: it lets a failed
    // edit roll back and is emptied when the edit ends.
    std::unique_ptr<TUndoJournal> m_editJournal;
    bool m_editJournalOpen = false;
    // A figure part read inside an edit, applied at the edit's end.
    std::uint32_t m_loadedFlags = 0;
    bool m_hasLoadedFlags = false;
};

// An empty figure of Figure's class owned by the set's figure events (no owner without a set).
TFigure* CreateFigureLike(const TFigure& figure, TCustomFigureSet* figureSet);
// A new memory stream holding the figure's binary form; the caller owns it.
std::unique_ptr<QBuffer> SaveFigureState(const TFigure& figure);
// Reads the figure back from a stream of exactly the memory-stream class and
// frees it, also on failure; EFigureError "Вызов RestoreState невозможно
// выполнить" for null or another class.
void RestoreFigureState(TFigure& figure, std::unique_ptr<QIODevice> stream);

// ---------------------------------------------------------------------------
// Shape bodies of the binary stream

// The largest class version the shape readers accept.
inline constexpr std::int32_t ShapeStreamVersion = 1;

struct TPointRecord
{
    TModelPoint Point {0, 0};
    double M = 0;
    double Z = 0;
};

struct TMultipointRecord
{
    TModelPointDynArray Points;
    TDoubleDynArray Measures; // empty unless the type carries measures
    TDoubleDynArray Zs; // empty unless the type carries z
};

struct TMultipartRecord
{
    TModelPointDynMatrix Parts;
    TDoubleDynMatrix Measures;
    TDoubleDynMatrix Zs;
};

// The bodies after the figure part. Readers raise EReadError for a record
// that ends early or a count the rest of the stream cannot hold.
void WritePointBody(QIODevice& stream, const TPointRecord& record, bool hasMeasure, bool hasZ);
TPointRecord ReadPointBody(QIODevice& stream, bool hasMeasure, bool hasZ);
void WriteMultipointBody(QIODevice& stream, const TMultipointRecord& record, bool hasMeasures, bool hasZ);
TMultipointRecord ReadMultipointBody(QIODevice& stream, bool hasMeasures, bool hasZ);
void WriteMultipartBody(QIODevice& stream, const TMultipartRecord& record, bool hasMeasures, bool hasZ);
TMultipartRecord ReadMultipartBody(QIODevice& stream, bool hasMeasures, bool hasZ);

// ---------------------------------------------------------------------------
// User-interface companions

// Fills a figure's property page and applies its edits; the plain companion
// has no rows and no verbs.
class TFigureGui : public TUnknownObject
{
public:
    explicit TFigureGui(TFigure* figure);
    ~TFigureGui() override;

    virtual void FillProperties(TProperties* properties, int option) { }
    virtual void ApplyProperty(TProperty* row, int option) { }
    virtual int GetVerbCount() const { return 0; }
    struct TMenuVerb
    {
        QString Caption;
        bool Checked = false;
        bool Default = false;
        bool Disabled = false;
        bool RadioItem = false;
        std::uint16_t ShortCut = 0;
        bool Visible = true;
        std::int32_t ImageIndex = -1;
    };
    virtual TMenuVerb GetVerb(int index) const { return {}; }
    virtual void ExecuteVerb(int index) { }

    void BeginUpdateNamed(const QString& name) { m_figure->BeginUpdateNamed(name); }
    void BeginUpdateRes(const QString& caption) { m_figure->BeginUpdateRes(caption); }
    void EndUpdate() { m_figure->EndUpdate(); }
    void CancelUpdate() { m_figure->CancelUpdate(); }
    // Calls the process-wide hook when one is installed; the library installs none.
    void CallGlobalHook(std::int32_t value);

    TFigure* Figure() const { return m_figure; }

private:
    TFigure* m_figure;
};

using TFigureGuiHook = void (*)(std::int32_t value);
void SetFigureGuiGlobalHook(TFigureGuiHook hook);

// The companion's virtual constructor.
using TFigureGuiClass = std::unique_ptr<TFigureGui> (*)(TFigure* figure);

// Appends a pair; nothing when either is null. A class registered twice keeps its first companion.
void RegisterFigureGui(const TFigureClass* figureClass, TFigureGuiClass guiClass);
// The companion of the class or of its nearest registered ancestor; the plain one when none.
TFigureGuiClass FindFigureGuiClass(const TFigureClass* figureClass);
std::unique_ptr<TFigureGui> MakePlainFigureGui(TFigure* figure);
// Forgets every registration (the module's unload).
void ClearFigureGuiRegistry();

// The figures' load step, once a process: installs the projections' rows
// (ProjctnsRows.h), takes the unit's 112 property ids from the process-wide
// counter (nothing reads them) and registers TFigure with the plain
// companion. Returns the first of the ids.
int InitializeFiguresUnit();
// The unload step: frees the companion registry.
void FinalizeFiguresUnit();

// ---------------------------------------------------------------------------
// The figure pack

// Figures ordered by their address; owning only when made so.
class TFigurePack : public TObjectPack
{
public:
    explicit TFigurePack(bool ownsFigures = false);
    TFigure* GetFigure(int index) const { return static_cast<TFigure*>(GetItem(index)); }
};
