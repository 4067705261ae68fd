/*
 * Keeps one location with an optional measure and z value and changes them through undoable
 * setters. Loading, transforming, dragging and property edits end in SetPoint, SetM or SetZ, which
 * compare first, then check protection, then journal the old value before overwriting it and
 * reporting the change. Operations on several values wrap those setters in an outer Edit. HasZ,
 * HasMeasures or the shape type decide whether m_z and m_m take part, so the measured and z
 * classes add nothing here but their class records.
 */
#include "sx/figures/ShapePoints.h"

#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/Snaps.h"
#include "sx/geometry/Coords.h"

const TFigureClass* TShapePoint::StaticClass()
{
    // Built on the first call, which also builds the base's record, so the chain does not depend
    // on the order in which source files are initialised.
    static const TFigureClass figureClass {"TShapePoint", TShapeFigure::StaticClass()};
    return &figureClass;
}

const TFigureClass* TShapePointM::StaticClass()
{
    static const TFigureClass figureClass {"TShapePointM", TShapePoint::StaticClass()};
    return &figureClass;
}

const TFigureClass* TShapePointZ::StaticClass()
{
    static const TFigureClass figureClass {"TShapePointZ", TShapePointM::StaticClass()};
    return &figureClass;
}

TShapePoint::TShapePoint(IFigureEvents* owner)
    : TShapeFigure(owner)
{
}

TShapePoint::TShapePoint(const TModelPoint& point)
    : TShapeFigure(nullptr)
    , m_point(point)
{
}

TShapePoint::TShapePoint(IFigureEvents* owner, const TModelPoint& point, double z, double m)
    : TShapeFigure(owner)
    , m_point(point)
    , m_m(m)
    , m_z(z)
{
}

void TShapePoint::SaveToStream(QIODevice& stream) const
{
    WriteStreamVersion(stream, ShapeStreamVersion);
    TFigure::SaveToStream(stream);
    WritePointBody(stream, {m_point, m_m, m_z}, HasMeasures(), HasZ());
}

void TShapePoint::LoadFromStream(QIODevice& stream)
{
    CheckNotProtected();
    const std::uint32_t flags = readShapeHead(stream, QStringLiteral("точечная фигура"));
    // The whole record is read before Edit begins, so a stream that ends early throws while the
    // coordinates are still the old ones.
    const TPointRecord record = ReadPointBody(stream, HasMeasures(), HasZ());
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetPoint(record.Point);
        if (HasZ()) {
            SetZ(record.Z);
        }
        if (HasMeasures()) {
            SetM(record.M);
        }
        // Last: visibility has no undo item to roll it back.
        ApplyFigurePart(flags);
    });
}

void TShapePoint::Transform(ICoordinateConvertor* convertor)
{
    CheckNotProtected();
    Edit(QStringLiteral("Преобразование координат фигуры"), [&] {
        TModelPoint moved;
        // Converted into a separate variable: written into m_point, the result would look
        // unchanged to SetPoint, which would return without undo or notification.
        convertor->Convert(m_point, moved);
        SetPoint(moved);
    });
}

void TShapePoint::AddSnapTargets(TSnapRegistry& registry, std::int32_t tag)
{
    AddSnapPoint(registry, m_point, tag);
}

QString TShapePoint::GetAdjustPointCaption(int index, int option) const
{
    return QStringLiteral("Перемещение точки");
}

void TShapePoint::MoveAdjustPoint(int index, const TModelPoint& oldPoint, const TModelPoint& newPoint, int mode)
{
    // Modes 1, 2 and 4 only draw the drag's cross, which the view does here.
    if (mode == 0 || mode == 3) {
        Edit(QStringLiteral("Перемещение точки настройки"), [&] { SetPoint(newPoint); });
    }
}

TMultipartRecord TShapePoint::ShapeGeometry() const
{
    TMultipartRecord record;
    // One part with one point. Measures and Zs repeat this nesting so that their values line up
    // with the point, and stay empty for kinds that do not carry them.
    record.Parts = {{m_point}};
    if (HasMeasures()) {
        record.Measures = {{m_m}};
    }
    if (HasZ()) {
        record.Zs = {{m_z}};
    }
    return record;
}

void TShapePoint::SetPoint(const TModelPoint& point)
{
    // Compared before the protection check, so setting the same point on a protected figure is
    // silent rather than an error.
    if (SameModelPoint(point, m_point)) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат точки фигуры"), [&] {
        // Journalled before the assignment, because the entry must hold the old point. Restoring
        // goes back through SetPoint, so an undo also checks protection, records the value it
        // replaces and reports fcCoordinates.
        UndoAddModelPoint(UndoJournal(), m_point, QString(), [this](const TModelPoint& old) { SetPoint(old); });
        m_point = point;
        Changed(fcCoordinates);
    });
}

void TShapePoint::SetM(double m)
{
    // The comparison is exact, unlike the tolerance in SetPoint, so even a tiny change is
    // recorded. A kind without measures ignores the call.
    if (!HasMeasures() || m == m_m) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение меры фигуры"), [&] {
        UndoAddDouble(UndoJournal(), m_m, QString(), [this](double old) { SetM(old); });
        m_m = m;
        Changed(fcMeasures);
    });
}

void TShapePoint::SetZ(double z)
{
    if (!HasZ() || z == m_z) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение z-координаты фигуры"), [&] {
        UndoAddDouble(UndoJournal(), m_z, QString(), [this](double old) { SetZ(old); });
        m_z = z;
        Changed(fcZValues);
    });
}

void TShapePoint::SetPointAndMeasure(const TModelPoint& point, double m)
{
    if (SameModelPoint(point, m_point) && SameValue(m, m_m)) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        // The setters' own edits run inside this one. They skip unchanged values, so a call that
        // changes just the measure journals just the measure.
        SetPoint(point);
        SetM(m);
    });
}

void TShapePoint::SetPointZM(const TModelPoint& point, double z, double m)
{
    if (SameModelPoint(point, m_point) && SameValue(z, m_z) && SameValue(m, m_m)) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetPoint(point);
        SetZ(z);
        SetM(m);
    });
}

void TShapePoint::FillProperties(TContainerModeHost* container, TProperties* properties, int flag)
{
    if (flag != 0 || !properties) {
        return;
    }
    std::unique_ptr<TCoordinateTransformator> fallback;
    // The reference may point to the object fallback owns, so fallback has to live as long as axes
    // is used.
    const TCoordinateTransformator& axes = LayerTransformatorOf(container, fallback);
    const bool readOnly = GetProtected();
    TProperties* rows
        = properties->AddGroup(QStringLiteral("Геометрия"), {ShapePropertyId(spiGeometry)})->GetSubProperties();
    rows->AddPoint(axes.GetXAxisCaption() + QStringLiteral(", ") + axes.GetYAxisShortCaption(), m_point, 1,
            {ShapePropertyId(spiPoint)})
        ->SetReadOnly(readOnly);
    // A point no set holds shows the rows of its own type.
    const std::int32_t layerType = GetLayerShapeType();
    // A plain point in a set of type 11 shows z and measure rows too, with its stored zeros;
    // ApplyProperty ignores edits to them, because it asks the figure and not the set.
    const std::int32_t type = layerType ? layerType : GetShapeType();
    if (type == 11) {
        rows->AddDouble(axes.GetZAxisCaption(), m_z, {ShapePropertyId(spiZ)})->SetReadOnly(readOnly);
    }
    if (type == 11 || type == 21) {
        rows->AddDouble(QStringLiteral("Мера"), m_m, {ShapePropertyId(spiMeasure)})->SetReadOnly(readOnly);
    }
}

void TShapePoint::ApplyProperty(TContainerModeHost* container, TProperty* row)
{
    if (!row) {
        return;
    }
    // Rows are recognised by the ids FillProperties gave them; other ids change nothing.
    const int id = row->Id1();
    if (id == ShapePropertyId(spiPoint)) {
        if (const auto* pointRow = dynamic_cast<const TPropertyPoint*>(row)) {
            TDoublePoint point;
            ResolvePoint(pointRow, m_point, point);
            SetPoint(point);
        }
    } else if (id == ShapePropertyId(spiZ)) {
        if (HasZ()) {
            SetZ(row->GetAsFloat());
        }
    } else if (id == ShapePropertyId(spiMeasure)) {
        if (HasMeasures()) {
            SetM(row->GetAsFloat());
        }
    }
}
