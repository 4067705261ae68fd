#include "sx/figures/ShapePoints.h"

#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/figures/Snaps.h"

const TFigureClass* TShapePoint::StaticClass()
{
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
    const TPointRecord record = ReadPointBody(stream, HasMeasures(), HasZ());
    Edit(QStringLiteral("Изменение координат фигуры"), [&] {
        SetVisible(!(flags & HiddenBit));
        SetPoint(record.Point);
        if (HasZ()) {
            SetZ(record.Z);
        }
        if (HasMeasures()) {
            SetM(record.M);
        }
    });
}

void TShapePoint::Transform(ICoordinateConvertor* convertor)
{
    CheckNotProtected();
    Edit(QStringLiteral("Преобразование координат фигуры"), [&] {
        TModelPoint moved;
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
    if (SameModelPoint(point, m_point)) {
        return;
    }
    CheckNotProtected();
    Edit(QStringLiteral("Изменение координат точки фигуры"), [&] {
        UndoAddModelPoint(UndoJournal(), m_point, QString(), [this](const TModelPoint& old) { SetPoint(old); });
        m_point = point;
        Changed(fcCoordinates);
    });
}

void TShapePoint::SetM(double m)
{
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
