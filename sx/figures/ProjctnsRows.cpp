// The projections' rows in the property tree: what each class shows, and the
// way back from an edited row to ApplyProperty. Installed into the geometry,
// which hands each projection's FillProperties and PropertyChanged on here.

#include "sx/figures/ProjctnsRows.h"

#include "sx/editors/PrpTrees.h"
#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsAngles.h"
#include "sx/geometry/ProjctnsAzimuthals.h"
#include "sx/geometry/ProjctnsConics.h"
#include "sx/geometry/ProjctnsProps.h"

namespace {

// Just under the largest finite double, so a range ending here is in practice open. Negated, it is
// the open lower end for Xmin and Ymin.
constexpr double MaxLength = 1.7e308;

// Rows must carry this id and not the bare place, because Changed turns a row's id back with
// ProjectionPropertyPlace.
int id(TProjectionPropertyId place)
{
    return ProjectionPropertyId(place);
}

// The world projections keep their angles in degrees while angle rows hold radians: 45 becomes
// about 0.7854.
double radians(double degrees)
{
    return degrees * Pi / 180;
}

// Serves scale factors and some coefficients as well as lengths; whatever is added through it gets
// 0 as its lower bound.
void addLength(TProperties& p, const QString& caption, double value, TProjectionPropertyId place)
{
    p.AddDoubleRange(caption, value, PropertyFloatRange(0, MaxLength, 1), {id(place)});
}

// Takes degrees and stores radians, so 55.5 goes in as about 0.9687. An edit travels back in
// radians, since Changed passes the row's number on unconverted.
void addLatitude(TProperties& p, const QString& caption, double degrees, TProjectionPropertyId place)
{
    p.AddAngleEx(caption, radians(degrees), apDegreesMinutesSeconds, ar90_90, aoRightCCW, {id(place)});
}

// Converts like addLatitude but uses the 180-degree range. The image rotation and the side
// meridians go through here too.
void addLongitude(TProperties& p, const QString& caption, double degrees, TProjectionPropertyId place)
{
    p.AddAngleEx(caption, radians(degrees), apDegreesMinutesSeconds, ar180_180, aoTopCW, {id(place)});
}

// Rows added to the result nest under the new label, whereas rows added to p after a plain
// AddLabel merely follow it. The reference points into that label and is good only as long as the
// label stays in p.
TProperties& addGroup(TProperties& p, const QString& caption, TProjectionPropertyId place)
{
    return *p.AddLabel(caption, {id(place)})->GetSubProperties();
}

// Holds no state, so one shared instance can serve all projections. Each Fill for a derived class
// first has its base class add the common rows, then appends its own; an edit comes back through
// Changed, which finds the value by the row's first id.
class TTreeRows final : public TProjectionRows
{
public:
    std::vector<int> NewIds(int count) const override { return NewPropertyIdBlock(count); }
    void Fill(const TProjection& projection, TProperties& properties) const override;
    void Fill(const TWorldProjection& projection, TProperties& properties) const override;
    void Fill(const TAffineProjection& projection, TProperties& properties) const override;
    void Fill(const TRotateProjection& projection, TProperties& properties) const override;
    void Fill(const TComboPerspectiveCylinderProjection& projection, TProperties& properties) const override;
    void Fill(const TTrapezoidPseudocylinderProjection& projection, TProperties& properties) const override;
    void Fill(const TConformalConicProjection& projection, TProperties& properties) const override;
    void Fill(const TEquidistortion2ConformalConicProjection& projection, TProperties& properties) const override;
    void Fill(const TPerspectiveConicProjection& projection, TProperties& properties) const override;
    void Fill(const TAnamorphousProjection& projection, TProperties& properties) const override;
    void Changed(TProjection& projection, const TProperty& row) const override;
    void Changed(TAnamorphousProjection& projection, const TProperty& row) const override;
};

// The rows common to the projections, which the derived Fill methods reach through their base
// class. The offsets are plain doubles without a range, so they may be negative.
void TTreeRows::Fill(const TProjection& p, TProperties& properties) const
{
    properties.AddLabel(QStringLiteral("Начало координат"), {id(ppOffsetGroup)});
    properties.AddDouble(QStringLiteral("Смещение по горизонтали"), p.OffsetX, {id(ppOffsetX)});
    properties.AddDouble(QStringLiteral("Смещение по вертикали"), p.OffsetY, {id(ppOffsetY)});
}

void TTreeRows::Changed(TProjection& p, const TProperty& row) const
{
    const int place = ProjectionPropertyPlace(row.Id1());
    // Place 0 means the id belongs to no projection value, so the edit is ignored.
    if (place == 0) {
        return;
    }
    // Type rows hold their index, angle rows radians, the rest their number:
    // each row's float reading is what ApplyProperty takes.
    p.ApplyProperty(place, row.GetAsFloat());
}

void TTreeRows::Fill(const TWorldProjection& p, TProperties& properties) const
{
    // The class name in the call switches off virtual dispatch. A plain p.FillProperties would go
    // to the object's own class, come back here and recurse without end.
    p.TProjection::FillProperties(properties);
    // Just one of the two groups is added, so a change of IsSphere shows up only after the rows
    // are filled again.
    if (p.IsSphere) {
        TProperties& g = addGroup(properties, QStringLiteral("Референц-сфера"), ppSphereGroup);
        QStringList names;
        for (int i = 0; i < SphereCount; ++i) {
            names << ReferenceSphere(i).Name;
        }
        // The names must stay in the order of ReferenceSphere, because the row holds an index and
        // that index is what ApplyProperty receives.
        g.AddIntCombo(QStringLiteral("Тип"), p.FindSphereIndex(), names, {id(ppSphereType)});
        addLength(g, QStringLiteral("Радиус"), double(p.SphereRadius), ppSphereRadius);
    } else {
        TProperties& g = addGroup(properties, QStringLiteral("Референц-эллипсоид"), ppEllipsoidGroup);
        QStringList names;
        for (int i = 0; i < EllipsoidCount; ++i) {
            names << ReferenceEllipsoid(i).Name;
        }
        // As with the spheres, the position in the list is the value, so the names follow the
        // order of ReferenceEllipsoid.
        g.AddIntCombo(QStringLiteral("Тип"), p.FindEllipsoidIndex(), names, {id(ppEllipsoidType)});
        addLength(g, QStringLiteral("Большая полуось"), double(p.EllipsoidA), ppEllipsoidA);
        addLength(g, QStringLiteral("Малая полуось"), double(p.EllipsoidB), ppEllipsoidB);
    }
    // The class must have a pole parameter and must not hide it; either condition alone leaves the
    // group out.
    if (p.HasParameter(wpPole) && !p.PoleHidden) {
        TProperties& g = addGroup(properties, QStringLiteral("Координаты нового полюса"), ppPoleGroup);
        addLatitude(g, QStringLiteral("Широта"), p.PoleLatitude, ppPoleLatitude);
        addLongitude(g, QStringLiteral("Долгота"), p.PoleLongitude, ppPoleLongitude);
    }
    // The flags whose rows share the parameter group. A new row below needs its flag here too, or
    // a class with that parameter alone would get no group. The pole and the K coefficients are
    // absent because they have groups of their own.
    constexpr std::uint16_t parameterFlags
        = wpPolarRadius | wpStandardParallel | wpStandardParallels | wpCentralMeridian | wpScaleFactor | wpRotation;
    if ((p.Parameters() & parameterFlags) != 0) {
        TProperties& g = addGroup(properties, QStringLiteral("Параметры проекции"), ppParameterGroup);
        if (p.HasParameter(wpPolarRadius)) {
            addLength(g, QStringLiteral("Полярный радиус"), p.PolarRadius, ppPolarRadius);
        }
        if (p.HasParameter(wpStandardParallel)) {
            addLatitude(g, QStringLiteral("Стандартная параллель"), p.StandardParallel, ppStandardParallel);
        }
        if (p.HasParameter(wpStandardParallels)) {
            // The northern parallel is StandardParallel2 and is listed first; the southern one is
            // StandardParallel1.
            addLatitude(g, QStringLiteral("Северная параллель"), p.StandardParallel2, ppStandardParallel2);
            addLatitude(g, QStringLiteral("Южная параллель"), p.StandardParallel1, ppStandardParallel1);
        }
        if (p.HasParameter(wpCentralMeridian)) {
            addLongitude(g, QStringLiteral("Осевой меридиан"), p.CentralMeridian, ppCentralMeridian);
        }
        if (p.HasParameter(wpScaleFactor)) {
            addLength(g, QStringLiteral("Коэффициент растяжения"), p.ScaleFactor, ppScaleFactor);
        }
        if (p.HasParameter(wpRotation)) {
            addLongitude(g, QStringLiteral("Поворот изображения"), p.Rotation, ppRotation);
        }
    }
    if (p.HasParameter(wpK) && !p.KHidden) {
        TProperties& g = addGroup(properties, QStringLiteral("Управляющие коэффициенты"), ppCoefficientGroup);
        g.AddDouble(QStringLiteral("K(1)"), p.K1, {id(ppK1)});
        g.AddDouble(QStringLiteral("K(2)"), p.K2, {id(ppK2)});
    }
}

void TTreeRows::Fill(const TAffineProjection& p, TProperties& properties) const
{
    p.TProjection::FillProperties(properties);
    TProperties& g = addGroup(properties, QStringLiteral("Матрица преобразования"), ppMatrixGroup);
    // The offsets are the matrix's third column: the same ids as the rows
    // above, so either row edits the same value.
    const struct
    {
        double value;
        TProjectionPropertyId place;
    } entries[] = {{p.P11, ppP11}, {p.P12, ppP12}, {p.OffsetX, ppOffsetX}, {p.P21, ppP21}, {p.P22, ppP22},
        {p.OffsetY, ppOffsetY}, {p.P31, ppP31}, {p.P32, ppP32}, {p.P33, ppP33}};
    // The entries run row by row, so the caption follows from the index: i = 5 gives 5 / 3 + 1 = 2
    // and 5 % 3 + 1 = 3, that is P[2,3], which is OffsetY. Reordering the list would put values
    // under the wrong captions, and the bound must equal its length.
    for (int i = 0; i < 9; ++i) {
        g.AddDouble(QStringLiteral("P[%1,%2]").arg(i / 3 + 1).arg(i % 3 + 1), entries[i].value, {id(entries[i].place)});
    }
}

void TTreeRows::Fill(const TRotateProjection& p, TProperties& properties) const
{
    p.TProjection::FillProperties(properties);
    TProperties& g = addGroup(properties, QStringLiteral("Вращение"), ppRotateAngle);
    // Angle() goes into the row as it is, unlike the world projections' angles, which pass through
    // radians() first.
    g.AddAngle(QStringLiteral("Угол поворота"), p.Angle(), {id(ppRotateAngle)});
}

void TTreeRows::Fill(const TComboPerspectiveCylinderProjection& p, TProperties& properties) const
{
    p.TWorldProjection::FillProperties(properties);
    // The labels head their rows in the same collection rather than holding them.
    properties.AddLabel(QStringLiteral("Точки проецирования"), {id(ppProjectionPointsGroup)});
    addLength(properties, QStringLiteral("Передняя точка"), p.FrontDistance, ppFrontPoint);
    addLength(properties, QStringLiteral("Задняя точка"), p.BackDistance, ppBackPoint);
    properties.AddLabel(QStringLiteral("Управляющие коэффициенты"), {id(ppComboCoefficientGroup)});
    // ppK1 and ppK2 stand for ComboK1 and ComboK2 here, though the TWorldProjection rows use the
    // same places for K1 and K2. Which field an edit reaches is therefore up to the projection's
    // ApplyProperty.
    addLength(properties, QStringLiteral("K(1)"), p.ComboK1, ppK1);
    addLength(properties, QStringLiteral("K(2)"), p.ComboK2, ppK2);
}

void TTreeRows::Fill(const TTrapezoidPseudocylinderProjection& p, TProperties& properties) const
{
    p.TWorldProjection::FillProperties(properties);
    // Added straight to the top level, without a group, after the common rows.
    addLongitude(properties, QStringLiteral("Левый меридиан"), p.LeftMeridian, ppLeftMeridian);
    addLongitude(properties, QStringLiteral("Правый меридиан"), p.RightMeridian, ppRightMeridian);
}

// ---------------------------------------------------------------------------
// Conic, azimuthal and anamorphous families

void TTreeRows::Fill(const TConformalConicProjection& p, TProperties& properties) const
{
    p.TWorldProjection::FillProperties(properties);
    // A second row of the same id at the top: both edit ScaleFactor.
    addLength(properties, QStringLiteral("Коэффициент растяжения"), p.ScaleFactor, ppScaleFactor);
}

void TTreeRows::Fill(const TEquidistortion2ConformalConicProjection& p, TProperties& properties) const
{
    p.TWorldProjection::FillProperties(properties);
    // With a fixed K there is nothing to edit, so the whole group is left out. Otherwise ControlK
    // takes the place ppK1.
    if (!p.FixedK) {
        TProperties& g = addGroup(properties, QStringLiteral("Управляющий коэффициент"), ppConicParallelsGroup);
        g.AddDouble(QStringLiteral("K"), p.ControlK, {id(ppK1)});
    }
}

void TTreeRows::Fill(const TPerspectiveConicProjection& p, TProperties& properties) const
{
    p.TWorldProjection::FillProperties(properties);
    TProperties& g = addGroup(properties, QStringLiteral("Перспектива"), ppPerspectiveConicGroup);
    // A plain double without a range, unlike the rows made by addLength, so negative distances can
    // be entered.
    g.AddDouble(QStringLiteral("Расстояние до точки проектирования"), p.Distance, {id(ppPerspectiveDistance)});
}

void TTreeRows::Fill(const TAnamorphousProjection& p, TProperties& properties) const
{
    p.TWorldProjection::FillProperties(properties);
    TProperties& area = addGroup(properties, QStringLiteral("Область анаморфирования"), ppAnamorphousGroup1);
    // Each side is bounded by the opposite one, which keeps the area from turning inside out: with
    // Left 0 and Right 100, Xmin may go up to 100 and Xmax down to 0. The bounds are those at the
    // time of filling, so a changed side moves its partner's limit only after a refill.
    area.AddDoubleRange(
        QStringLiteral("Xmin"), p.Area.Left, PropertyFloatRange(-MaxLength, p.Area.Right, 1), {id(ppAnamorphousLeft)});
    area.AddDoubleRange(
        QStringLiteral("Xmax"), p.Area.Right, PropertyFloatRange(p.Area.Left, MaxLength, 1), {id(ppAnamorphousRight)});
    area.AddDoubleRange(QStringLiteral("Ymin"), p.Area.Bottom, PropertyFloatRange(-MaxLength, p.Area.Top, 1),
        {id(ppAnamorphousBottom)});
    area.AddDoubleRange(
        QStringLiteral("Ymax"), p.Area.Top, PropertyFloatRange(p.Area.Bottom, MaxLength, 1), {id(ppAnamorphousTop)});
    // This group and the next two labels take the three places right after ppAnamorphousGroup1, so
    // those values must not be given to other rows.
    TProperties& view
        = addGroup(properties, QStringLiteral("Отображение"), TProjectionPropertyId(ppAnamorphousGroup1 + 1));
    view.AddBoolean(QStringLiteral("Линейная интерполяция"), p.LinearInterpolation, {id(ppAnamorphousInterpolate)});
    TProperties& cells = addGroup(
        properties, QStringLiteral("Число ячеек анаморфизма"), TProjectionPropertyId(ppAnamorphousGroup1 + 2));
    cells.AddIntegerRange(
        QStringLiteral("По координате X"), p.GetCountX(), PropertyIntRange(1, 1000, 1), {id(ppAnamorphousCellsAcross)});
    // The minimum of 1 matters below, where the height of the area is divided by GetCountY().
    cells.AddIntegerRange(
        QStringLiteral("По координате Y"), p.GetCountY(), PropertyIntRange(1, 1000, 1), {id(ppAnamorphousCellsDown)});

    TProperty* vectors = properties.AddLabel(
        QStringLiteral("Векторы анаморфизма"), {id(TProjectionPropertyId(ppAnamorphousGroup1 + 3))});
    // The rows live in the owner's tree, which rebuilds or clears them before
    // the projection goes; the button holds the projection only that long.
    auto* self = const_cast<TAnamorphousProjection*>(&p);
    // CalculateVectors changes the projection, but Fill receives it as const, hence the const_cast
    // above. That is valid only for an object that was not itself created const.
    vectors->AddButton(QStringLiteral("Рассчитать..."), true, nullptr,
        [self](TProperty* row, const QRect&) { self->CalculateVectors(row->Tag); });
    TProperties& table = *vectors->GetSubProperties();
    const double h = p.Area.Top - p.Area.Bottom;
    // Vectors sit on cell corners, so both loops include the end value: 2 by 3 cells give 3 * 4 =
    // 12 nodes with two rows each.
    for (int j = 0; j <= p.GetCountY(); ++j) {
        const double y = p.Area.Bottom + h * j / p.GetCountY();
        TProperty* line
            = table.AddLabel(QStringLiteral("Строка векторов %1 (Y = %2)").arg(j).arg(FloatToStrDigits(15, y)),
                {id(ppAnamorphousGroup5), j + 1});
        line->SetFontStyle(fsItalic);
        TProperties& nodes = *line->GetSubProperties();
        for (int i = 0; i <= p.GetCountX(); ++i) {
            const TModelPoint v = p.GetOffset(i, j);
            const int node = i + 65536 * j;
            // The X and Y rows of a node share the second id; the first id tells which component
            // was edited.
            nodes.AddDouble(QStringLiteral("X[%1,%2]").arg(i).arg(j), v.X, {id(ppAnamorphousRow57), node});
            nodes.AddDouble(QStringLiteral("Y[%1,%2]").arg(i).arg(j), v.Y, {id(ppAnamorphousRow58), node});
        }
    }
}

// Handles edits of the vector table itself, as these need the node number from the row's second
// id. Other rows take the common path by their place.
void TTreeRows::Changed(TAnamorphousProjection& p, const TProperty& row) const
{
    const int place = ProjectionPropertyPlace(row.Id1());
    if (place != ppAnamorphousRow57 && place != ppAnamorphousRow58) {
        // The qualified call is needed here as well: a virtual call would return to this method
        // for the same row and never end.
        p.TWorldProjection::PropertyChanged(row);
        return;
    }
    // The node is in the second id: column in the low 16 bits, row above.
    const auto node = std::uint32_t(row.Id2());
    // Undoes the packing: 131075 & 0xFFFF is 3 and 131075 >> 16 is 2. The unsigned type makes the
    // shift fill with zeros.
    const int i = int(node & 0xFFFF), j = int(node >> 16);
    KeepProjectionDefault(place, row.GetAsFloat());
    // The offset is read whole, changed in one component and written back, so editing X leaves the
    // node's Y as it was.
    TModelPoint v = p.GetOffset(i, j);
    (place == ppAnamorphousRow57 ? v.X : v.Y) = row.GetAsFloat();
    p.SetOffset(i, j, v);
}

} // namespace

// May be called repeatedly: once these rows are installed, further calls do nothing. If another
// set is installed at the time, this one replaces it.
void InitializeProjctnsRows()
{
    // Static because the geometry goes on using the object after this function returns.
    static const TTreeRows rows;
    if (InstalledProjectionRows() != &rows) {
        InstallProjectionRows(rows);
    }
}
