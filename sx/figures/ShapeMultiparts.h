#pragma once

// Multipart shapes: polylines (type 3, open parts) and polygons (type 5,
// closed rings without a stored closing point), with a measure per point
// (23, 25) or a z value and a measure per point (13, 15). Every operation
// keeps the measure, z and point-flag rows parallel to the parts and records
// its complete undo; structural edits copy the rows first and swap them in,
// so a failure (memory) leaves the shape as it was.

#include "sx/figures/ShapeMultipoints.h"

#include <functional>

class QObject;
class TCoordinateTransformator;

// The most parts a shape takes and the most points of all its parts
// together: scripts, streams and property rows stop here.
inline constexpr int MaxMultipartPartCount = 1'048'576;
inline constexpr int MaxMultipartPointCount = MaxMultipointCount;

// The attached objects of the parts (null entries allowed).
using TPartObjectList = QList<QObject*>;

// Test hook: called inside every row shift of InsertPart and DeletePart after
// the new rows are prepared and before they replace the old ones.
extern void (*MultipartRowShiftHook)();

class TShapeMultipart : public TShapeNonpoint
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    ~TShapeMultipart() override;

    std::uint8_t GetShapeType() const override { return m_isPolygon ? 5 : 3; }
    bool IsPolygonShape() const { return m_isPolygon; }
    void DoChanged(std::uint16_t& flags) override;

    // Structure. Part indexes outside 0 to PartCount - 1 raise "Недопустимый
    // номер контура", point indexes outside the part "Недопустимый номер точки".
    int GetPartCount() const { return int(m_parts.size()); }
    int GetPartPointCount(int part) const;
    int GetPointCount() const;
    // Below 0 counts as 0; parts deleted from the last or appended empty.
    void SetPartCount(int count);
    void SetPartPointCount(int part, int count);
    void SetPartCounts(const TIntegerDynArray& counts);
    // At 0 to PartCount.
    void InsertPart(int index);
    void AddPart() { InsertPart(GetPartCount()); }
    void AddPartPoints(const TModelPointDynArray& points);
    void AddDefaultPart(double size);
    void DeletePart(int index);

    // Points.
    TModelPoint GetPartPoint(int part, int index) const;
    void SetPartPoint(int part, int index, const TModelPoint& point);
    void SetLastPoint(const TModelPoint& point);
    // (-1, -1) outside the points.
    void PointIndexToPartPoint(int index, int& part, int& partIndex) const;
    int PartPointToIndex(int part, int partIndex) const;
    TModelPoint GetPointByIndex(int index) const;
    void SetPointByIndex(int index, const TModelPoint& point);
    // A part outside the parts means the last one (one appended when there is
    // none); an index outside 0 to the part's length means its end.
    void InsertPoint(int part, int index, const TModelPoint& point);
    void AppendPoint(const TModelPoint& point) { InsertPoint(-1, -1, point); }
    // Count zero points at Index (0 to the part's length); nothing for Count 0 or less.
    void InsertPoints(int part, int index, int count);
    void DeletePoint(int part, int index);
    // "Недопустимое число точек" below 0 or past the part's end.
    void DeletePoints(int part, int index, int count);
    void SetPoints(const TModelPointDynArray& points);
    void SetPartPoints(int part, const TModelPointDynArray& points);
    void SetParts(const TModelPointDynMatrix& parts);
    void SetPointsAndPartCounts(const TModelPointDynArray& points, const TIntegerDynArray& partCounts);
    TModelPointDynArray GetPartPoints(int part) const;
    TModelPointDynArray GetAllPoints() const;
    void GetFlatPoints(TModelPointDynArray& points, TIntegerDynArray& partCounts) const;
    const TModelPointDynMatrix& Parts() const { return m_parts; }

    bool GetPointFlag(int part, int index) const;
    // No undo; change flag 4 when the value changes.
    void SetPointFlag(int part, int index, bool value);
    QObject* GetPartObject(int part) const;
    void SetPartObject(int part, QObject* object);
    void PartObjectsOwnershipChanged() override { }
    // Unless Skip is set, the companion page remembers the view and fills Properties.
    void FillProperties(TContainerModeHost* container, TProperties* properties, int skip) override;
    // Hands the row to the companion, which applies the rows of the multipart page.
    void ApplyProperty(TContainerModeHost* container, TProperty* row) override;
    // Blinks on the vector view the adjust points a row of the shapes' pages
    // stands for: one point's (its Tag) or a whole part's (2·n from its Tag,
    // n the length of the part its second id names). Rows of the multipart
    // page blink through their own commands instead.
    void SelectPropertyTargets(TContainerModeHost* container, TProperty* row) override;

    // Segment geometry: the segment of Index runs to point (Index + 1) mod n.
    void SetSegmentLength(int part, int index, double length);
    double GetSegmentAngle(int part, int index) const;
    void SetSegmentAngle(int part, int index, double angle);
    void SetTurnAngle(int part, int index, double angle);

    // Measures.
    double GetLength(bool asBezier = false) const;
    double GetPerimeter(bool asBezier = false) const;
    // The even-odd area of a polygon (rings listed twice cancel), cached until
    // the coordinates change; 0 for polylines.
    double GetArea(bool asBezier = false) const;
    bool ContainsPoint(const TModelPoint& point, bool asBezier = false) const;
    bool EdgesCross(const TShapeMultipart& other) const;

    // Clean-ups.
    bool DeleteClosePoints(bool checkOnly, double tolerance);
    bool DeleteExtraPoints(bool checkOnly, double tolerance);
    bool InsertIntermediatePoints(int count, double step);
    // The polygon's rings overlaid and traced again by the even-odd rule.
    bool Simplify(bool force, bool removeCollinear);

    // Figure operations.
    void SaveToStream(QIODevice& stream) const override;
    void LoadFromStream(QIODevice& stream) override;
    void Transform(ICoordinateConvertor* convertor) override;
    void AddSnapTargets(TSnapRegistry& registry, std::int32_t tag) override;
    int GetEndPointCount() const override { return m_isPolygon ? 0 : 2 * GetPartCount(); }
    TModelPoint GetEndPoint(int index) const override;
    TModelRect CalcBounds() const override;

    // Adjust points: 2n + 1 handles per part of n points.
    int GetAdjustPointCount() const override { return GetProtected() ? 0 : 2 * GetPointCount() + GetPartCount(); }
    // End handles at EndHandleLength model units; the view's form converts
    // the pick tolerance plus 6 pixels at the transformator's scale.
    TAdjustPoint GetAdjustPoint(int index) const override;
    TAdjustPoint GetAdjustPoint(int index, TCoordinateTransformator* transformator) const;
    QString GetAdjustPointCaption(int index, int option) const override;
    // Modes 0 and 3 commit; 1 and 2 change nothing (the view draws the band).
    void MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode) override;
    bool DeleteAdjustPoints(const TIntegerDynArray& indexes) override;
    // (Part, K, IsInsertion) of a handle; Part = K = -1 outside the handles.
    void AdjustIndexToPartPoint(int index, int& part, int& k, bool& isInsertion) const;
    // The neighbours a dragged handle is joined to by the rubber band; the
    // view draws the segments from them to the dragged position in its paint pass.
    TModelPointDynArray RubberBandNeighbours(int index) const;
    static constexpr double EndHandleLength = 11;

    TMultipartRecord ShapeGeometry() const override;
    int ShapePointCount() const override { return GetPointCount(); }
    TModelPoint ShapePoint(int index) const override;

protected:
    TShapeMultipart(IFigureEvents* owner, bool isPolygon);
    // Without owner and without parts.
    struct NoParts
    {
    };
    TShapeMultipart(NoParts, bool isPolygon);

    void checkPart(int part) const;
    void checkPoint(int part, int index) const;
    // The point the segment Index runs to; "Недопустимый номер точки" for a part of one point.
    int segmentEnd(int part, int index) const;
    double handleLength(TCoordinateTransformator* transformator) const;
    TAdjustPoint adjustPoint(int index, double length) const;

    // The steps of the measured and 3-D kinds on one of their row matrices:
    // one point's value, all values (the parts follow the rows' lengths), a new
    // point whose place setValues fills, and the mean over every point.
    void setRowValue(TDoubleDynMatrix TShapeMultipart::*rows, const QString& caption, std::uint16_t change, int part,
        int index, double value);
    void setAllRows(TDoubleDynMatrix TShapeMultipart::*rows, const QString& caption, std::uint16_t change,
        const TDoubleDynMatrix& values);
    void appendPointWith(const TModelPoint& point, const std::function<void(int, int)>& setValues);
    void insertPointWith(int part, int index, const TModelPoint& point, const std::function<void(int, int)>& setValues);
    double averageOfRows(const TDoubleDynMatrix& rows) const;

    // Rows parallel to the parts; empty matrices for kinds that lack them.
    TDoubleDynMatrix m_measures;
    TDoubleDynMatrix m_zs;

private:
    struct DeletePartRecord;
    struct DeletePointRecord;
    struct DeletePointsRecord;
    struct PartTailRecord;
    struct RowsRecord;

    void restorePart(DeletePartRecord& record);
    void adoptRows(TModelPointDynMatrix& parts, TDoubleDynMatrix& measures, TDoubleDynMatrix& zs,
        TBooleanDynMatrix& flags, std::unique_ptr<TPartObjectList>* objects = nullptr) noexcept;
    void appendParts(PartTailRecord& tail);
    void truncateParts(int count);
    void setRows(const TModelPointDynMatrix& parts);
    void exchangeRows(RowsRecord& next, bool resized);
    void restorePoint(DeletePointRecord& record);
    void restorePoints(DeletePointsRecord& record);
    void restoreRow(int part, const TModelPointDynArray& points);
    std::uint16_t structureChange() const;

    bool m_isPolygon;
    TModelPointDynMatrix m_parts;
    TBooleanDynMatrix m_flags;
    mutable int m_pointCount = 0;
    mutable double m_area = 0;
    std::unique_ptr<TPartObjectList> m_partObjects;
};

class TShapePolyline : public TShapeMultipart
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }
    explicit TShapePolyline(IFigureEvents* owner = nullptr)
        : TShapeMultipart(owner, false)
    {
    }
    explicit TShapePolyline(const TModelPointDynMatrix& parts);
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapePolyline(owner); }
};

class TShapePolygon : public TShapeMultipart
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }
    explicit TShapePolygon(IFigureEvents* owner = nullptr)
        : TShapeMultipart(owner, true)
    {
    }
    explicit TShapePolygon(const TModelPointDynMatrix& parts);
    TFigure* CreateInstance(IFigureEvents* owner) const override { return new TShapePolygon(owner); }
};

class TShapeMultipartM : public TShapeMultipart
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    std::uint8_t GetShapeType() const override { return IsPolygonShape() ? 25 : 23; }

    double GetPointM(int part, int index) const;
    void SetPointM(int part, int index, double value);
    void AppendPointWithMeasure(const TModelPoint& point, double m);
    void InsertPointWithMeasure(int part, int index, const TModelPoint& point, double m);
    const TDoubleDynMatrix& Measures() const { return m_measures; }
    // The part count becomes the rows, each part's count its row's length.
    void SetAllMs(const TDoubleDynMatrix& measures);
    void SetAllMsFlat(const TDoubleDynArray& measures) { SetAllMs(TDoubleDynMatrix {measures}); }
    void SetPartsAndMeasures(const TModelPointDynMatrix& parts, const TDoubleDynMatrix& measures);
    double GetAverageM() const;

protected:
    TShapeMultipartM(IFigureEvents* owner, bool isPolygon);
    // Without owner: one part with the points and measures (none without points).
    TShapeMultipartM(bool isPolygon, const TModelPointDynArray& points, const TDoubleDynArray& measures);
    TShapeMultipartM(bool isPolygon, const TModelPointDynMatrix& parts, const TDoubleDynMatrix& measures);
    TShapeMultipartM(NoParts, bool isPolygon);
};

class TShapeMultipartZ : public TShapeMultipartM
{
public:
    static const TFigureClass* StaticClass();
    const TFigureClass* FigureClass() const override { return StaticClass(); }

    std::uint8_t GetShapeType() const override { return IsPolygonShape() ? 15 : 13; }

    double GetPointZ(int part, int index) const;
    void SetPointZ(int part, int index, double value);
    void AppendPointWithZAndMeasure(const TModelPoint& point, double z, double m);
    void InsertPointWithZAndMeasure(int part, int index, const TModelPoint& point, double z, double m);
    const TDoubleDynMatrix& ZValues() const { return m_zs; }
    void SetAllZs(const TDoubleDynMatrix& zs);
    void SetAllZsFlat(const TDoubleDynArray& zs) { SetAllZs(TDoubleDynMatrix {zs}); }
    void SetPartsZAndMeasures(
        const TModelPointDynMatrix& parts, const TDoubleDynMatrix& zs, const TDoubleDynMatrix& measures);
    double GetAverageZ() const;
    double GetLength3D() const;
    double GetPerimeter3D() const;

protected:
    TShapeMultipartZ(IFigureEvents* owner, bool isPolygon);
    // Z values and measures each empty (zeros) or as long as the points.
    TShapeMultipartZ(
        bool isPolygon, const TModelPointDynArray& points, const TDoubleDynArray& zs, const TDoubleDynArray& measures);
    TShapeMultipartZ(bool isPolygon, const TModelPointDynMatrix& parts, const TDoubleDynMatrix& zs,
        const TDoubleDynMatrix& measures);
};

#define TV_MULTIPART_CLASS(Name, Base, Polygon, ...)                                                                   \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        static const TFigureClass* StaticClass();                                                                      \
        const TFigureClass* FigureClass() const override { return StaticClass(); }                                     \
        explicit Name(IFigureEvents* owner = nullptr)                                                                  \
            : Base(owner, Polygon)                                                                                     \
        {                                                                                                              \
        }                                                                                                              \
        template<class... Args>                                                                                        \
        explicit Name(const Args&... args) requires(sizeof...(Args) >= 2)                                              \
            : Base(Polygon, args...)                                                                                   \
        {                                                                                                              \
        }                                                                                                              \
        TFigure* CreateInstance(IFigureEvents* owner) const override { return new Name(owner); }                       \
    }

TV_MULTIPART_CLASS(TShapePolylineM, TShapeMultipartM, false);
TV_MULTIPART_CLASS(TShapePolygonM, TShapeMultipartM, true);
TV_MULTIPART_CLASS(TShapePolylineZ, TShapeMultipartZ, false);
TV_MULTIPART_CLASS(TShapePolygonZ, TShapeMultipartZ, true);

#undef TV_MULTIPART_CLASS

// Factories: a new figure without owner with its class's default content.
// EShapeError "Фигура имеет неподдерживаемый формат" for other codes.
bool IsPolylineShapeType(int code);
std::unique_ptr<TShapeFigure> CreateShapeFigure(int code);
std::unique_ptr<TShapeMultipart> CreateMultipartShape(int code);
std::unique_ptr<TShapeMultipart> CreatePolylineShape(int code);
std::unique_ptr<TShapeMultipart> CreatePolygonShape(int code);
// Count below 1 takes DefaultEllipseSegments; points run clockwise from +X.
inline constexpr int DefaultEllipseSegments = 90;
std::unique_ptr<TShapeMultipart> CreateEllipseShape(
    int count, int code, double centerX, double centerY, double radiusX, double radiusY);
std::unique_ptr<TShapeMultipart> CreateRectangleShape(const TModelRect& rect, int count, int code);

// The compact shape stream (little-endian): a type byte, then the body of
// ReadShapeZ. Every count is bounded by the bytes the stream still holds;
// EReadError for a record that ends early or a count it cannot hold.
std::unique_ptr<TShapeFigure> ReadShapeFromZStream(QIODevice& stream);
void ReadShapeZ(QIODevice& stream, TShapeFigure& figure);

class TPropertyStream;

// The name of a shape type in the property stream ("Polygon", "PointZ", ...);
// empty for codes without a shape.
QString ShapeTypeStreamName(int code);
// The keyed form of a shape in a property stream: "ShapeType" when asked,
// then the shape's items (in a section of its type's name when OwnSection).
void WriteShapeToPropertyStream(TPropertyStream& stream, const TShapeFigure& shape, bool writeType, bool ownSection);
// Reads that form through the shape's undoable setters. With CheckType a
// "ShapeType" other than the shape's raises EShapeError "Несовместимые типы
// шейп-фигур" before anything is read; counts beyond the shapes' limits raise
// "Недопустимое число точек".
void ReadShapeFromPropertyStream(TPropertyStream& stream, TShapeFigure& shape, bool checkType, bool ownSection);

// The shape unit's load step (repeated calls do nothing): registers the file
// types ".shp" and ".shpxml" under the key "Shape" with the file manager and
// takes the ten row ids of the point and multipoint pages.
struct TShapesUnit
{
    int ShapeFileType;
    int ShapeXmlFileType;
    int FirstRowId;
};
const TShapesUnit& InitializeShapesUnit();
