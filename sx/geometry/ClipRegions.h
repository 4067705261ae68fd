#pragma once

// The clipping area of a layer, a folder of layers or an assembly's layer state: a polygon border in model
// coordinates, optionally smoothed into a curve, that documents store, objects copy and compare, and owners
// apply to their painter while they draw.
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
// Property-stream form, in the current section: with WithShapeType the integer "ShapeType" (5, a polygon); when
// the border has points a section "Polygon" with the integer "PartNumber" and per part I a section "Part_I"
// with "PointNumber" and the two-double point items "Points_J"; then the integer "SmoothMode" (default 0).

#include "platform/core/Exception.h"
#include "sx/base/GeomDefs.h"
#include "sx/base/Unknowns.h"

#include <QPainterPath>

#include <cstdint>
#include <memory>
#include <optional>

class QIODevice;
class QPainter;
class TCoordinateTransformator;
class TPropertyStream;

// A border the image or the stream cannot describe: negative or inconsistent part lengths, another shape type.
TV_DECLARE_EXCEPTION(EClipRegionError, Exception);

// The clip a painter had before SelectClip, in device pixels; none when it had no clipping.
using TSavedClip = std::optional<QPainterPath>;

class TClipRegion : public TOwnedObject
{
public:
    // The undo caption of a change of SmoothMode.
    static QString smoothModeCaption() { return QStringLiteral("Изменение типа границы области отсечения"); }

    explicit TClipRegion(ComPtr<IObjectEvents> Owner = nullptr);
    // A region without owner with Source's border.
    static std::unique_ptr<TClipRegion> CreateCopy(const TClipRegion* Source);
    ~TClipRegion() override;

    // The polygon's parts in model coordinates.
    const TModelPointDynMatrix& Border() const { return m_border; }
    // Replaces the border; reports change flag 1.
    void SetBorder(const TModelPointDynMatrix& Parts);
    void Clear();
    bool IsEmpty() const { return m_border.isEmpty(); }
    int PointCount() const;

    QString Name;
    // A subclass returns a default name when Name is empty.
    virtual QString GetName() const { return Name; }

    std::uint8_t SmoothMode() const { return m_smoothMode; }
    // Undoable; reports change flag 1. Setting the current mode does nothing.
    void SetSmoothMode(std::uint8_t Value);
    // The border for modes 0 and 1; the smoothed border, kept until the border or the mode changes, for 2 and 3.
    const TModelPointDynMatrix& GetSmoothedBorder();

    // A nil Source clears the border; Name and SmoothMode stay.
    void Assign(const TClipRegion* Source);
    // The same memory images; nil counts as empty.
    static bool SameClipRegion(const TClipRegion* A, const TClipRegion* B);
    static void WriteClipRegionImage(const TClipRegion* Region, QIODevice& Stream);
    // EReadError for short data, before anything is allocated; EClipRegionError for inconsistent part lengths.
    void ReadClipRegionImage(QIODevice& Stream);

    void SaveToStream(TPropertyStream& Stream, bool WithShapeType) const;
    // With CheckType a stored shape type other than the polygon's raises "Несовместимые типы шейп-фигур".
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

private:
    void borderChanged();

    TModelPointDynMatrix m_border;
    std::uint8_t m_smoothMode = 0;
    std::optional<TModelPointDynMatrix> m_smoothed;
};
