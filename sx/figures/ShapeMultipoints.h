#pragma once

// Multipoint shapes: an ordered set of points kept as one figure (type 8),
// with a measure per point (28), with a measure and a z value per point (18).
// Beside the points a multipoint may keep a selection flag and an attached
// object per point; every operation keeps all of these arrays as long as the
// points and records its complete undo.

#include "sx/figures/Shapes.h"

#include <QList>

#include <functional>

class QObject;

// The most points a multipoint takes: the property page's count row and every
// operation that adds points stop here, so that a typed count cannot ask for
// gigabytes.
inline constexpr int MaxMultipointCount = 8'388'608;

// The attached objects at the points' indexes (null entries allowed).
using TPointObjectList = QList<QObject*>;

class TShapeMultipoint : public TShapeNonpoint
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    // One point (0, 0).
    explicit TShapeMultipoint(IFigureEvents* owner = nullptr);
    // Without owner.
    explicit TShapeMultipoint(const TModelPointDynArray& points);
    explicit TShapeMultipoint(const TModelPointDynMatrix& parts);
    ~TShapeMultipoint() override;

    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapeMultipoint(owner); }
    std::uint8_t GetShapeType() const override { return 8; }

    // Point operations. Indexes outside 0 to Count - 1 raise "Недопустимый
    // номер точки"; a count that leaves the points or passes
    // MaxMultipointCount raises "Недопустимое число точек".
    int GetPointCount() const { return int(m_points.size()); }
    // Below 0 counts as 0; points are added as (0, 0) or taken from the end.
    void SetPointCount(int count);
    TModelPoint GetPoint(int index) const;
    void SetPoint(int index, const TModelPoint& point);
    // Nothing for null points; otherwise the count becomes Count and the first Count points are copied in.
    void SetPoints(const TModelPoint* points, int count);
    void SetPoints(const TModelPointDynArray& points)
    {
        // An empty list may have no data: it still means no points, not no change.
        static const TModelPoint none {0, 0};
        SetPoints(points.isEmpty() ? &none : points.constData(), int(points.size()));
    }
    void SetPointsFromParts(const TModelPointDynMatrix& parts);
    void AddPoint(const TModelPoint& point) { InsertPoint(GetPointCount(), point); }
    // At below 0 or above Count means Count.
    void InsertPoint(int at, const TModelPoint& point);
    // Count zero points at At (0 to Count); nothing for Count 0 or less.
    void InsertPoints(int at, int count);
    void DeletePoint(int at);
    // Count points from At; nothing for 0, "Недопустимое число точек" below 0
    // or past the end.
    void DeletePoints(int at, int count);
    bool IsPointSelected(int index) const;
    // No protection check and no undo.
    void SetPointSelected(int index, bool value);
    const TModelPointDynArray& Points() const { return m_points; }

    // The per-point objects; null until a program gives them.
    TPointObjectList* PointObjects() const { return m_pointObjects.get(); }
    void SetPointObjects(std::unique_ptr<TPointObjectList> objects);
    void PointObjectsOwnershipChanged() override { }

    // Figure operations.
    void SaveToStream(QIODevice& stream) const override;
    void LoadFromStream(QIODevice& stream) override;
    void Transform(ICoordinateConvertor* convertor) override;
    void AddSnapTargets(TSnapRegistry& registry, std::int32_t tag) override;
    int GetAdjustPointCount() const override { return GetProtected() ? 0 : GetPointCount(); }
    TAdjustPoint GetAdjustPoint(int index) const override;
    QString GetAdjustPointCaption(int index, int option) const override;
    void MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode) override;
    // False, nothing changed, when no index is valid.
    bool DeleteAdjustPoints(const TIntegerDynArray& indexes) override;
    int GetEndPointCount() const override { return GetPointCount(); }
    TModelPoint GetEndPoint(int index) const override { return GetPoint(index); }
    TModelRect CalcBounds() const override;

    // The group "Геометрия" with the count row "Число точек" (1 to
    // MaxMultipointCount) and, for every point, its point row and, as the
    // kind carries them, its z and measure rows; each point's rows hold its
    // index (second id and Tag). Read-only when the figure is protected.
    void FillProperties(TContainerModeHost* container, TProperties* properties, int flag) override;
    // A point, z or measure row sets that value of its point; the count row
    // runs ApplyPointCountRow with the step of the view's layer.
    void ApplyProperty(TContainerModeHost* container, TProperty* row) override;
    // A point, z or measure row (or one that stands for a point) makes the
    // view blink the point the row holds.
    void SelectPropertyTargets(TContainerModeHost* container, TProperty* row) override;

    TMultipartRecord ShapeGeometry() const override;
    int ShapePointCount() const override { return GetPointCount(); }
    TModelPoint ShapePoint(int index) const override { return m_points[index]; }

    // What the property page's count row does: the count becomes Count
    // (1 to MaxMultipointCount) and, when points were added to a shape that
    // had some, they are laid out from the old bounds' bottom-right corner
    // in steps of Step to the right, every second one Step higher.
    void ApplyPointCountRow(int count, double step);
    // The row's step: three pick tolerances (in model units) at the bottom-right corner of the bounds.
    double PointCountRowStep(TCoordinateTransformator& layerTransformator) const;

    // Measures and z values of the variants (0 for kinds that lack them);
    // "Недопустимый номер точки" outside the points.
    double GetPointM(int index) const;
    double GetPointZ(int index) const;
    // Nothing for the stored value (compared before the protection check).
    void SetPointM(int index, double m);
    // Protection check first, then nothing for the stored value.
    void SetPointZ(int index, double z);

protected:
    void checkIndex(int index) const;
    // The first values (as many as there are points) copied into Target with
    // one undo item of the old array; nothing for an empty array.
    void setValues(
        TDoubleDynArray& target, const TDoubleDynArray& values, const QString& caption, std::uint16_t change);
    // The count becomes the values' (at most one past the limit, which the count refuses), then the values.
    void setCountAndValues(
        TDoubleDynArray& target, const TDoubleDynArray& values, const QString& caption, std::uint16_t change);
    // The point inserted at At (the end when outside), then fillValues fills its place, in one undo block.
    void insertPointWith(int at, const TModelPoint& point, const std::function<void(int)>& fillValues);
    // The points' measures and z values: kept here so that every point
    // operation keeps them parallel in one place; empty for kinds that lack them.
    TDoubleDynArray m_measures;
    TDoubleDynArray m_zs;

private:
    struct DeletePointsRecord;
    struct DeletePointRecord;

    bool ownsPointObjects() const { return Flags() & PointObjectsOwnedBit; }
    // Copies the values into the first points, recording the old ones; the count stays.
    void restorePoints(const TModelPointDynArray& points);
    void removeRange(int at, int count);
    void restoreDeleted(DeletePointsRecord& record);
    void restoreDeleted(DeletePointRecord& record);

    TModelPointDynArray m_points;
    QList<bool> m_pointFlags;
    std::unique_ptr<TPointObjectList> m_pointObjects;
};

class TShapeMultipointM : public TShapeMultipoint
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    explicit TShapeMultipointM(IFigureEvents* owner = nullptr);
    // EShapeError "Количество точек и соответствующих им мер различно" unless both have the same length.
    TShapeMultipointM(const TModelPointDynArray& points, const TDoubleDynArray& measures);
    TShapeMultipointM(const TModelPointDynMatrix& parts, const TDoubleDynMatrix& measureParts);

    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapeMultipointM(owner); }
    std::uint8_t GetShapeType() const override { return 28; }

    const TDoubleDynArray& Measures() const { return m_measures; }
    // Nothing when both are null.
    void SetPointsAndMeasures(const TModelPoint* points, const double* measures, int count);
    // Nothing for null; the first Count values (count of the points) copied in.
    void SetAllMeasures(const TDoubleDynArray& values);
    // The count becomes High + 1, then the values.
    void SetMeasures(const TDoubleDynArray& values);
    void AddPointM(const TModelPoint& point, double m) { InsertPointM(GetPointCount(), point, m); }
    void InsertPointM(int at, const TModelPoint& point, double m);
    // 0 without points.
    double GetAverageM() const;

protected:
    // For the z variant: its arrays sized by the caller.
    struct Unchecked
    {
    };
    TShapeMultipointM(Unchecked, const TModelPointDynArray& points);
    // The points (or only their count when null), the measures and the z
    // values (each when not null) in one undo block; nothing when all are null.
    void setPointsAndRows(const TModelPoint* points, const double* zs, const double* measures, int count);
};

class TShapeMultipointZ : public TShapeMultipointM
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    explicit TShapeMultipointZ(IFigureEvents* owner = nullptr);
    // Zs and Ms each empty (zeros) or as long as Points; otherwise EShapeError
    // "Количество точек и соответствующих им мер различно" (measures) or
    // "Количество точек и соответствующих им высотных отметок различно" (z values).
    TShapeMultipointZ(const TModelPointDynArray& points, const TDoubleDynArray& zs, const TDoubleDynArray& ms);
    TShapeMultipointZ(
        const TModelPointDynMatrix& parts, const TDoubleDynMatrix& zParts, const TDoubleDynMatrix& measureParts);

    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapeMultipointZ(owner); }
    std::uint8_t GetShapeType() const override { return 18; }

    const TDoubleDynArray& Zs() const { return m_zs; }
    void SetPointsZM(const TModelPoint* points, const double* zs, const double* measures, int count);
    void SetAllZ(const TDoubleDynArray& values);
    void SetZs(const TDoubleDynArray& values);
    void AddPointZM(const TModelPoint& point, double z, double m) { InsertPointZM(GetPointCount(), point, z, m); }
    void InsertPointZM(int at, const TModelPoint& point, double z, double m);
    double GetAverageZ() const;
};
