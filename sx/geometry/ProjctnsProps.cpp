// The projections' rows in the property tree: what each class shows, and the
// way back from an edited row to ApplyProperty.

#include "sx/editors/PrpTrees.h"
#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsAzimuthals.h"
#include "sx/geometry/ProjctnsConics.h"
#include "sx/geometry/ProjctnsAngles.h"

#include <vector>

namespace {

constexpr double MaxLength = 1.7e308;

const std::vector<int>& propertyIds()
{
    static const std::vector<int> ids = NewPropertyIdBlock(ProjectionPropertyCount);
    return ids;
}

int id(TProjectionPropertyId place)
{
    return ProjectionPropertyId(place);
}

double radians(double degrees)
{
    return degrees * Pi / 180;
}

void addLength(TProperties& p, const QString& caption, double value, TProjectionPropertyId place)
{
    p.AddDoubleRange(caption, value, PropertyFloatRange(0, MaxLength, 1), {id(place)});
}

void addLatitude(TProperties& p, const QString& caption, double degrees, TProjectionPropertyId place)
{
    p.AddAngleEx(caption, radians(degrees), apDegreesMinutesSeconds, ar90_90, aoRightCCW, {id(place)});
}

void addLongitude(TProperties& p, const QString& caption, double degrees, TProjectionPropertyId place)
{
    p.AddAngleEx(caption, radians(degrees), apDegreesMinutesSeconds, ar180_180, aoTopCW, {id(place)});
}

TProperties& addGroup(TProperties& p, const QString& caption, TProjectionPropertyId place)
{
    return *p.AddLabel(caption, {id(place)})->GetSubProperties();
}

} // namespace

int ProjectionPropertyId(TProjectionPropertyId place)
{
    return propertyIds()[size_t(place) - 1];
}

int ProjectionPropertyPlace(int rowId)
{
    // The block is consecutive: one counter call per id, in order.
    const int first = propertyIds().front();
    return rowId >= first && rowId < first + ProjectionPropertyCount ? rowId - first + 1 : 0;
}

void TProjection::FillProperties(TProperties& properties) const
{
    properties.AddLabel(QStringLiteral("Начало координат"), {id(ppOffsetGroup)});
    properties.AddDouble(QStringLiteral("Смещение по горизонтали"), OffsetX, {id(ppOffsetX)});
    properties.AddDouble(QStringLiteral("Смещение по вертикали"), OffsetY, {id(ppOffsetY)});
}

void TProjection::PropertyChanged(const TProperty& row)
{
    const int place = ProjectionPropertyPlace(row.Id1());
    if (place == 0) {
        return;
    }
    // Type rows hold their index, angle rows radians, the rest their number:
    // each row's float reading is what ApplyProperty takes.
    ApplyProperty(place, row.GetAsFloat());
}

void TWorldProjection::FillProperties(TProperties& properties) const
{
    TProjection::FillProperties(properties);
    if (IsSphere) {
        TProperties& g = addGroup(properties, QStringLiteral("Референц-сфера"), ppSphereGroup);
        QStringList names;
        for (int i = 0; i < SphereCount; ++i) {
            names << ReferenceSphere(i).Name;
        }
        g.AddIntCombo(QStringLiteral("Тип"), FindSphereIndex(), names, {id(ppSphereType)});
        addLength(g, QStringLiteral("Радиус"), double(SphereRadius), ppSphereRadius);
    } else {
        TProperties& g = addGroup(properties, QStringLiteral("Референц-эллипсоид"), ppEllipsoidGroup);
        QStringList names;
        for (int i = 0; i < EllipsoidCount; ++i) {
            names << ReferenceEllipsoid(i).Name;
        }
        g.AddIntCombo(QStringLiteral("Тип"), FindEllipsoidIndex(), names, {id(ppEllipsoidType)});
        addLength(g, QStringLiteral("Большая полуось"), double(EllipsoidA), ppEllipsoidA);
        addLength(g, QStringLiteral("Малая полуось"), double(EllipsoidB), ppEllipsoidB);
    }
    if (HasParameter(wpPole) && !PoleHidden) {
        TProperties& g = addGroup(properties, QStringLiteral("Координаты нового полюса"), ppPoleGroup);
        addLatitude(g, QStringLiteral("Широта"), PoleLatitude, ppPoleLatitude);
        addLongitude(g, QStringLiteral("Долгота"), PoleLongitude, ppPoleLongitude);
    }
    constexpr std::uint16_t parameterFlags
        = wpPolarRadius | wpStandardParallel | wpStandardParallels | wpCentralMeridian | wpScaleFactor | wpRotation;
    if ((m_parameters & parameterFlags) != 0) {
        TProperties& g = addGroup(properties, QStringLiteral("Параметры проекции"), ppParameterGroup);
        if (HasParameter(wpPolarRadius)) {
            addLength(g, QStringLiteral("Полярный радиус"), PolarRadius, ppPolarRadius);
        }
        if (HasParameter(wpStandardParallel)) {
            addLatitude(g, QStringLiteral("Стандартная параллель"), StandardParallel, ppStandardParallel);
        }
        if (HasParameter(wpStandardParallels)) {
            addLatitude(g, QStringLiteral("Северная параллель"), StandardParallel2, ppStandardParallel2);
            addLatitude(g, QStringLiteral("Южная параллель"), StandardParallel1, ppStandardParallel1);
        }
        if (HasParameter(wpCentralMeridian)) {
            addLongitude(g, QStringLiteral("Осевой меридиан"), CentralMeridian, ppCentralMeridian);
        }
        if (HasParameter(wpScaleFactor)) {
            addLength(g, QStringLiteral("Коэффициент растяжения"), ScaleFactor, ppScaleFactor);
        }
        if (HasParameter(wpRotation)) {
            addLongitude(g, QStringLiteral("Поворот изображения"), Rotation, ppRotation);
        }
    }
    if (HasParameter(wpK) && !KHidden) {
        TProperties& g = addGroup(properties, QStringLiteral("Управляющие коэффициенты"), ppCoefficientGroup);
        g.AddDouble(QStringLiteral("K(1)"), K1, {id(ppK1)});
        g.AddDouble(QStringLiteral("K(2)"), K2, {id(ppK2)});
    }
}

void TAffineProjection::FillProperties(TProperties& properties) const
{
    TProjection::FillProperties(properties);
    TProperties& g = addGroup(properties, QStringLiteral("Матрица преобразования"), ppMatrixGroup);
    // The offsets are the matrix's third column: the same ids as the rows
    // above, so either row edits the same value.
    const struct
    {
        double value;
        TProjectionPropertyId place;
    } entries[] = {{P11, ppP11}, {P12, ppP12}, {OffsetX, ppOffsetX}, {P21, ppP21}, {P22, ppP22}, {OffsetY, ppOffsetY},
        {P31, ppP31}, {P32, ppP32}, {P33, ppP33}};
    for (int i = 0; i < 9; ++i) {
        g.AddDouble(QStringLiteral("P[%1,%2]").arg(i / 3 + 1).arg(i % 3 + 1), entries[i].value, {id(entries[i].place)});
    }
}

void TRotateProjection::FillProperties(TProperties& properties) const
{
    TProjection::FillProperties(properties);
    TProperties& g = addGroup(properties, QStringLiteral("Вращение"), ppRotateAngle);
    g.AddAngle(QStringLiteral("Угол поворота"), Angle(), {id(ppRotateAngle)});
}

void TComboPerspectiveCylinderProjection::FillProperties(TProperties& properties) const
{
    TWorldProjection::FillProperties(properties);
    // The labels head their rows in the same collection rather than holding them.
    properties.AddLabel(QStringLiteral("Точки проецирования"), {id(ppProjectionPointsGroup)});
    addLength(properties, QStringLiteral("Передняя точка"), FrontDistance, ppFrontPoint);
    addLength(properties, QStringLiteral("Задняя точка"), BackDistance, ppBackPoint);
    properties.AddLabel(QStringLiteral("Управляющие коэффициенты"), {id(ppComboCoefficientGroup)});
    addLength(properties, QStringLiteral("K(1)"), ComboK1, ppK1);
    addLength(properties, QStringLiteral("K(2)"), ComboK2, ppK2);
}

void TTrapezoidPseudocylinderProjection::FillProperties(TProperties& properties) const
{
    TWorldProjection::FillProperties(properties);
    addLongitude(properties, QStringLiteral("Левый меридиан"), LeftMeridian, ppLeftMeridian);
    addLongitude(properties, QStringLiteral("Правый меридиан"), RightMeridian, ppRightMeridian);
}

// ---------------------------------------------------------------------------
// Conic, azimuthal and anamorphous families

void TConformalConicProjection::FillProperties(TProperties& properties) const
{
    TWorldProjection::FillProperties(properties);
    // A second row of the same id at the top: both edit ScaleFactor.
    addLength(properties, QStringLiteral("Коэффициент растяжения"), ScaleFactor, ppScaleFactor);
}

void TEquidistortion2ConformalConicProjection::FillProperties(TProperties& properties) const
{
    TWorldProjection::FillProperties(properties);
    if (!FixedK) {
        TProperties& g = addGroup(properties, QStringLiteral("Управляющий коэффициент"), ppConicParallelsGroup);
        g.AddDouble(QStringLiteral("K"), ControlK, {id(ppK1)});
    }
}

void TPerspectiveConicProjection::FillProperties(TProperties& properties) const
{
    TWorldProjection::FillProperties(properties);
    TProperties& g = addGroup(properties, QStringLiteral("Перспектива"), ppPerspectiveConicGroup);
    g.AddDouble(QStringLiteral("Расстояние до точки проектирования"), Distance, {id(ppPerspectiveDistance)});
}

void TAnamorphousProjection::FillProperties(TProperties& properties) const
{
    TWorldProjection::FillProperties(properties);
    TProperties& area = addGroup(properties, QStringLiteral("Область анаморфирования"), ppAnamorphousGroup1);
    area.AddDoubleRange(
        QStringLiteral("Xmin"), Area.Left, PropertyFloatRange(-MaxLength, Area.Right, 1), {id(ppAnamorphousLeft)});
    area.AddDoubleRange(
        QStringLiteral("Xmax"), Area.Right, PropertyFloatRange(Area.Left, MaxLength, 1), {id(ppAnamorphousRight)});
    area.AddDoubleRange(
        QStringLiteral("Ymin"), Area.Bottom, PropertyFloatRange(-MaxLength, Area.Top, 1), {id(ppAnamorphousBottom)});
    area.AddDoubleRange(
        QStringLiteral("Ymax"), Area.Top, PropertyFloatRange(Area.Bottom, MaxLength, 1), {id(ppAnamorphousTop)});
    TProperties& view
        = addGroup(properties, QStringLiteral("Отображение"), TProjectionPropertyId(ppAnamorphousGroup1 + 1));
    view.AddBoolean(QStringLiteral("Линейная интерполяция"), LinearInterpolation, {id(ppAnamorphousInterpolate)});
    TProperties& cells = addGroup(
        properties, QStringLiteral("Число ячеек анаморфизма"), TProjectionPropertyId(ppAnamorphousGroup1 + 2));
    cells.AddIntegerRange(
        QStringLiteral("По координате X"), GetCountX(), PropertyIntRange(1, 1000, 1), {id(ppAnamorphousCellsAcross)});
    cells.AddIntegerRange(
        QStringLiteral("По координате Y"), GetCountY(), PropertyIntRange(1, 1000, 1), {id(ppAnamorphousCellsDown)});

    TProperty* vectors = properties.AddLabel(
        QStringLiteral("Векторы анаморфизма"), {id(TProjectionPropertyId(ppAnamorphousGroup1 + 3))});
    // The rows live in the owner's tree, which rebuilds or clears them before
    // the projection goes; the button holds the projection only that long.
    auto* self = const_cast<TAnamorphousProjection*>(this);
    vectors->AddButton(QStringLiteral("Рассчитать..."), true, nullptr,
        [self](TProperty* row, const QRect&) { self->CalculateVectors(row->Tag); });
    TProperties& table = *vectors->GetSubProperties();
    const double h = Area.Top - Area.Bottom;
    for (int j = 0; j <= GetCountY(); ++j) {
        const double y = Area.Bottom + h * j / GetCountY();
        TProperty* line
            = table.AddLabel(QStringLiteral("Строка векторов %1 (Y = %2)").arg(j).arg(FloatToStrDigits(15, y)),
                {id(ppAnamorphousGroup5), j + 1});
        line->SetFontStyle(fsItalic);
        TProperties& nodes = *line->GetSubProperties();
        for (int i = 0; i <= GetCountX(); ++i) {
            const TModelPoint v = GetOffset(i, j);
            const int node = i + 65536 * j;
            nodes.AddDouble(QStringLiteral("X[%1,%2]").arg(i).arg(j), v.X, {id(ppAnamorphousRow57), node});
            nodes.AddDouble(QStringLiteral("Y[%1,%2]").arg(i).arg(j), v.Y, {id(ppAnamorphousRow58), node});
        }
    }
}

void TAnamorphousProjection::PropertyChanged(const TProperty& row)
{
    const int place = ProjectionPropertyPlace(row.Id1());
    if (place != ppAnamorphousRow57 && place != ppAnamorphousRow58) {
        TWorldProjection::PropertyChanged(row);
        return;
    }
    // The node is in the second id: column in the low 16 bits, row above.
    const auto node = std::uint32_t(row.Id2());
    const int i = int(node & 0xFFFF), j = int(node >> 16);
    KeepProjectionDefault(place, row.GetAsFloat());
    TModelPoint v = GetOffset(i, j);
    (place == ppAnamorphousRow57 ? v.X : v.Y) = row.GetAsFloat();
    SetOffset(i, j, v);
}
