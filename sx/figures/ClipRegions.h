#pragma once

// The clipping area of a layer, a folder of layers or an assembly's layer state: a polygon border in model
// coordinates, optionally smoothed into a curve, that documents store, objects copy and compare, and owners
// apply to their painter while they draw. The border is a polygon shape owned by the region, which is its
// figure owner: the border's edits are recorded in the region's journal and reported as the region's changes.
//
// SmoothMode: 0 straight edges; 1 each part's vertices read as a Bezier chain; 2 the curve through the vertices
// (smoothing method 1); 3 a uniform cubic B-spline near the vertices (method 8). Every region is filled by the
// even-odd rule.
//
// Memory image (little-endian; Assign and SameClipRegion compare and copy through it; Name and SmoothMode are
// not in it):
//   int32    PointCount     points of all parts; 0 ends the image
//   int32    PartCount
//   double   X, Y           PointCount times, part after part
//   int32    PartLength     PartCount times
//   double   Left, Top, Right, Bottom   bounds of the border when written; ignored when read
//
// Property-stream form, in the current section: the border in the shapes' keyed form when it has points (with
// WithShapeType the integer "ShapeType" 5; a section "Polygon" with the integer "PartNumber" and per part I a
// section "Part_I" with "PointNumber" and the two-double point items "Points_J"); then the integer "SmoothMode"
// (default 0).
//
// Scripts reach a region through TCClipRegion and its border through TCClipRegionShape. Neither twin keeps the
// other side alive: whichever dies first clears the other's reference. Scripts name regions, painters and saved
// clips by handles, never by address.

#include "sx/base/GeomDefs.h"
#include "sx/base/Unknowns.h"
#include "sx/figures/ShapeMultipartTwins.h"

#include <QPainterPath>

#include <cstdint>
#include <memory>
#include <optional>

class QIODevice;
class QPainter;
class TCClipRegion;
class TCClipRegionShape;
class TCoordinateTransformator;
class TPropertyStream;
struct IClipRegion;

// The clip a painter had before SelectClip, in device pixels; none when it had no clipping.
using TSavedClip = std::optional<QPainterPath>;

class TClipRegion : public TOwnedObject, public IFigureEvents
{
public:
    TV_UNKNOWN_OBJECT_MEMBERS

    // The undo caption of a change of SmoothMode.
    static QString smoothModeCaption() { return QStringLiteral("Изменение типа границы области отсечения"); }

    // With an empty border.
    explicit TClipRegion(ComPtr<IObjectEvents> Owner = nullptr);
    // A region without owner with Source's border.
    static std::unique_ptr<TClipRegion> CreateCopy(const TClipRegion* Source);
    ~TClipRegion() override;

    // The polygon's parts in model coordinates; the region owns it for its whole life.
    TShapePolygon& Border() const { return *m_border; }
    // A nil Figure clears the border; any other shape is copied into it, converted to a polygon. EShapeError
    // (EFigureError) as the border's assignment raises.
    void SetBorder(TFigure* Figure);
    void Clear();
    bool IsEmpty() const { return m_border->GetPartCount() == 0; }
    int PointCount() const { return m_border->GetPointCount(); }

    QString Name;
    // A subclass returns a default name when Name is empty.
    virtual QString GetName() const { return Name; }

    std::uint8_t SmoothMode() const { return m_smoothMode; }
    // Undoable; reports change flag 1. Setting the current mode does nothing.
    void SetSmoothMode(std::uint8_t Value);
    // The border for modes 0 and 1; the smoothed border, kept until the border or the mode changes, for 2 and 3.
    // Raises what the smoothing raises (a border too long to smooth).
    TShapePolygon& GetSmoothedBorder();

    // A nil Source clears the border; Name and SmoothMode stay.
    void Assign(const TClipRegion* Source);
    // The same memory images; nil counts as empty.
    static bool SameClipRegion(const TClipRegion* A, const TClipRegion* B);
    static void WriteClipRegionImage(const TClipRegion* Region, QIODevice& Stream);
    // EReadError for short data, EShapeError for counts beyond MaxStoredPoints (before anything is allocated) and
    // for inconsistent part lengths; the region stays as it was on every failure.
    void ReadClipRegionImage(QIODevice& Stream);

    void SaveToStream(TPropertyStream& Stream, bool WithShapeType) const;
    // With CheckType a stored shape type other than the polygon's raises "Несовместимые типы шейп-фигур";
    // counts beyond MaxStoredPoints raise "Недопустимое число точек". The border stays as it was on failure.
    void LoadFromStream(TPropertyStream& Stream, bool CheckType);

    // Clips Painter to the region, within the clip it had, and returns that clip for RestoreClip. Never raises:
    // a region that cannot be built leaves the painter's clip as it was. Nothing for an empty region.
    TSavedClip SelectClip(QPainter& Painter, TCoordinateTransformator& Transformator);
    // Puts the saved clip back, or removes clipping when there was none.
    static void RestoreClip(QPainter& Painter, const TSavedClip& Saved);

    // The region's outline in the transformator's device pixels, as SelectClip applies it (SmoothMode above 3
    // draws straight edges). Raises what the transformator raises.
    QPainterPath DevicePath(TCoordinateTransformator& Transformator);

    // The most points a stored border may declare: a larger count is refused before anything is read.
    static constexpr int MaxStoredPoints = 1 << 20;

    // The attached twin, made on first use; EOleError when the hosting program registered no factory for it.
    virtual ComPtr<IClipRegion> GetComObject();
    // The border's attached twin, made on first use; EOleError as above.
    ComPtr<IShapePolygon> GetBorderComObject();

    // The number that names the region to scripts (a twin's ObjectHandle); 0 is none.
    std::int32_t Handle();
    // The live region with that number; null for any other.
    static TClipRegion* FromHandle(std::int32_t Handle);

    // IFigureEvents, as the owner of Border.
    TCustomUndoJournal* GetUndoJournal() override;
    void FigureChanged(TFigure* Sender, std::uint16_t Flags) override;
    TCustomFigureSet* GetFigureSet() override { return nullptr; }

protected:
    void* findInterface(const IID& iid) override;

private:
    friend class TCClipRegion;
    friend class TCClipRegionShape;

    TCClipRegion* m_twin = nullptr;
    TCClipRegionShape* m_borderTwin = nullptr;
    std::unique_ptr<TShapePolygon> m_border;
    std::uint8_t m_smoothMode = 0;
    std::unique_ptr<TShapePolygon> m_smoothed;
    std::int32_t m_handle = 0;
};

// The region twin's dual interface.
struct IClipRegion : IDispatch
{
    TV_INTERFACE_IID("{6004001E-170B-11D7-A13A-0050BF5A903A}")

    virtual HRESULT get_Border(IShapePolygon** value) = 0;
    // The shape behind the twin (its ObjectHandle) becomes the border; nil clears it.
    virtual HRESULT put_Border(IShapeFigure* value) = 0;
    virtual HRESULT putref_Border(IShapeFigure* value) = 0;
    virtual HRESULT get_Name(QString* value) = 0;
    virtual HRESULT put_Name(const QString& value) = 0;
    virtual HRESULT Assign(IClipRegion* other) = 0;
    // Device is a handle the hosting program registered (RegisterSurfaceDevice) for a device being painted on;
    // Saved a handle of the clip the painter had, 0 for none, that RestoreClip takes back once.
    virtual HRESULT SelectClip(std::int32_t device, ICoordinateTransformer* transformer, std::int32_t* saved) = 0;
    virtual HRESULT RestoreClip(std::int32_t device, std::int32_t saved) = 0;
    virtual HRESULT get_ObjectHandle(std::int32_t* value) = 0;
    virtual HRESULT Clear() = 0;
};

// The interface in the figures' type library.
void AddClipRegionInterfaces(TypeLibBuilder& lib);
// The factories of the region twin (creatable by scripts) and of the border twin (made only by a region).
void AddClipRegionFactories(ComModule& module);

// A twin attached to an existing region, or, made without one, owning a region of its own.
class TCClipRegion final : public TComAutoObject<TCClipRegion, IClipRegion>
{
public:
    static QString autoClassName() { return QStringLiteral("TCClipRegion"); }
    static const DispatchTable<TCClipRegion>& dispatchTable();

    explicit TCClipRegion(TClipRegion* region = nullptr);
    ~TCClipRegion() override;

    TClipRegion* Region() const { return m_region; }
    bool Attached() const { return m_attached; }

    HRESULT get_Border(IShapePolygon** value) override;
    HRESULT put_Border(IShapeFigure* value) override;
    HRESULT putref_Border(IShapeFigure* value) override { return put_Border(value); }
    HRESULT get_Name(QString* value) override;
    HRESULT put_Name(const QString& value) override;
    HRESULT Assign(IClipRegion* other) override;
    HRESULT SelectClip(std::int32_t device, ICoordinateTransformer* transformer, std::int32_t* saved) override;
    HRESULT RestoreClip(std::int32_t device, std::int32_t saved) override;
    HRESULT get_ObjectHandle(std::int32_t* value) override;
    HRESULT Clear() override;

protected:
    void AutoInitialize() override;

private:
    friend class TClipRegion;

    // Body on the region; success without effect when there is none.
    template<class Body> HRESULT with(Body&& body);

    TClipRegion* m_region;
    bool m_attached;
};

// The twin of a region's border: a polygon twin that also tells the region when it dies.
class TCClipRegionShape final : public TCShapePolygonImpl<TCClipRegionShape>
{
public:
    static QString autoClassName() { return QStringLiteral("TCClipRegionShape"); }
    // Never made without its border: one made alone has no figure.
    static TFigure* CreateOwnFigure() { return nullptr; }

    explicit TCClipRegionShape(TFigure* figure = nullptr)
        : TCShapePolygonImpl<TCClipRegionShape>(figure)
    {
    }
    ~TCClipRegionShape() override;

    TClipRegion* Region() const { return m_region; }

private:
    friend class TClipRegion;

    TClipRegion* m_region = nullptr;
};

// Clip saves handed to scripts by SelectClip and not yet taken back by RestoreClip.
int SavedClipCount();
