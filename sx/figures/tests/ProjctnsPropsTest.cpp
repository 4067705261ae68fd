/*
 * Checks the rows that projections put into a property tree, and the way back from an edited row
 * to the projection. FillProperties adds rows to a collection, and the helpers flatten them into
 * text for comparison or pick one out by id. For an edit, the row is changed first and then handed
 * to PropertyChanged, which uses the row's id to find the value to set. Such an edit also changes
 * the session defaults that later projections start from. These are shared state, so the fixture
 * resets them around each test.
 */
#include "sx/geometry/Projctns.h"
#include "sx/geometry/ProjctnsAzimuthals.h"

#include "sx/editors/PrpTrees.h"
#include "sx/figures/FigureUnits.h"
#include "sx/geometry/tests/ProjctnsTestUnits.h"

#include <QCoreApplication>
#include <QSet>

#include <gtest/gtest.h>

#include <numbers>

// The rows each projection class shows in the property tree, and the way an
// edited row reaches the projection.

// The legacy stream format SameProjection compares images in. Its header and
// the controls' image header both declare EInvalidGraphic, so it is named here.
void InitializePrpStrmsOld();

namespace {

class ProjctnsProps : public testing::Test
{
protected:
    // ProjctnsPropRows inherits this function, and GoogleTest calls it once for each suite. When
    // both suites run in one process the load steps are therefore repeated, and they must bear
    // that.
    static void SetUpTestSuite()
    {
        InitializePrpStrmsOld();
        // As a program using the library loads it: the rows come with the load steps.
        InitializeFigureUnits();
    }
    void SetUp() override { ResetProjectionDefaults(); }
    void TearDown() override { ResetProjectionDefaults(); }
};

// An unknown name records a failure and returns null. ASSERT_NE cannot be used here, because it
// returns without a value. Callers that use the result at once rely on the name being registered.
std::unique_ptr<TProjection> makeNamed(const QString& className)
{
    const TProjectionClass* cls = FindProjectionClass(className);
    EXPECT_NE(cls, nullptr) << className.toStdString();
    return cls ? cls->Create() : nullptr;
}

// One line a row: indent by depth, caption, then the value as the row holds it
// (angles in degrees, a list its index) and "ro" for a read-only row.
void dump(const TProperties& rows, int depth, QStringList& out)
{
    for (int i = 0; i < rows.Count(); ++i) {
        TProperty* row = rows.GetProperty(i);
        QString line = QString(depth * 2, QLatin1Char(' ')) + row->Caption;
        // What is not an angle, a list or a label is printed through GetAsFloat, so whole numbers
        // and flags come out as numbers too, a cleared flag as 0. A label has no value and shows
        // its caption alone.
        if (dynamic_cast<TPropertyAngle*>(row)) {
            // The row holds radians, and dividing by Rad gives degrees: 45 * Rad prints as 45°.
            // Twelve digits hide the rounding of this conversion, while plain numbers are printed
            // with fifteen.
            line += QStringLiteral(" = %1°").arg(row->GetAsFloat() / Rad, 0, 'g', 12);
        } else if (dynamic_cast<TPropertyIntCombo*>(row)) {
            line += QStringLiteral(" = #%1").arg(row->GetAsInteger());
        } else if (!dynamic_cast<TPropertyLabel*>(row)) {
            line += QStringLiteral(" = %1").arg(row->GetAsFloat(), 0, 'g', 15);
        }
        if (row->IsReadOnly()) {
            line += QStringLiteral(" ro");
        }
        out << line;
        // Children are written straight after their parent, so the lines stand in the order of the
        // tree. A missing indent in an expected list therefore means a row beside its heading, not
        // under it.
        if (row->SubProperties) {
            dump(*row->SubProperties, depth + 1, out);
        }
    }
}

// The first row of the place's id in the collection itself.
TProperty* rowAt(const TProperties& rows, TProjectionPropertyId place)
{
    const int index = rows.IndexOfIds(ProjectionPropertyId(place), 0, 0, 0, nullptr, false);
    EXPECT_GE(index, 0) << int(place);
    return index >= 0 ? rows.GetProperty(index) : nullptr;
}

// The collection lives only as long as this call, so the rows are returned as text and not as
// pointers.
QStringList rowsOf(const TProjection& p)
{
    TRootProperties root;
    p.FillProperties(root);
    QStringList out;
    dump(root, 0, out);
    return out;
}

// The expected lists in the table below all begin with these rows. The two shifts stand beside
// their heading and not under it, so they have no indent. The horizontal shift is thus row 1 of
// the root, which the affine test relies on.
const QStringList offsetRows {
    QStringLiteral("Начало координат"),
    QStringLiteral("Смещение по горизонтали = 0"),
    QStringLiteral("Смещение по вертикали = 0"),
};

QStringList withOffsets(const QStringList& rows)
{
    return offsetRows + rows;
}

// The type is shown as an index into the list of spheres, where entry 2 is the nominal sphere of
// the Earth. It has to agree with the radius on the next line.
const QStringList nominalSphere {
    QStringLiteral("Референц-сфера"),
    QStringLiteral("  Тип = #2"),
    QStringLiteral("  Радиус = 6370997"),
};

// A new world projection on the ellipsoid starts on the nominal sphere's
// axes, which no named entry answers (entry 2 is the sphere itself).
const QStringList nominalEllipsoid {
    QStringLiteral("Референц-эллипсоид"),
    QStringLiteral("  Тип = #2"),
    QStringLiteral("  Большая полуось = 6370997"),
    QStringLiteral("  Малая полуось = 6370997"),
};

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
// The class name must match the registered one exactly, and the rows are the complete dump,
// indents included.
struct RowsCase
{
    const char* name;
    const char* className;
    QStringList rows;
};

class ProjctnsPropRows : public ProjctnsProps, public testing::WithParamInterface<RowsCase>
{
};

TEST_P(ProjctnsPropRows, ShowsItsRows)
{
    const std::unique_ptr<TProjection> p = makeNamed(QString::fromLatin1(GetParam().className));
    ASSERT_TRUE(p);
    // The lists are compared as one text, so a mismatch is reported line by line.
    EXPECT_EQ(rowsOf(*p).join(QLatin1Char('\n')).toStdString(), GetParam().rows.join(QLatin1Char('\n')).toStdString());
}

// The entries are built from offsetRows, nominalSphere and nominalEllipsoid when the program
// starts. Those lists must stay above this table, because objects in one file are constructed in
// the order of their definitions. In the ComboPerspective entry the two points lie at three and
// two radii: 3 * 6370997 = 19112991 and 2 * 6370997 = 12741994.
const RowsCase rowsCases[] = {
    {"Affine", "TAffineProjection",
        withOffsets({QStringLiteral("Матрица преобразования"), QStringLiteral("  P[1,1] = 1"),
            QStringLiteral("  P[1,2] = 0"), QStringLiteral("  P[1,3] = 0"), QStringLiteral("  P[2,1] = 0"),
            QStringLiteral("  P[2,2] = 1"), QStringLiteral("  P[2,3] = 0"), QStringLiteral("  P[3,1] = 0"),
            QStringLiteral("  P[3,2] = 0"), QStringLiteral("  P[3,3] = 1")})},
    {"Rotate", "TRotateProjection", withOffsets({QStringLiteral("Вращение"), QStringLiteral("  Угол поворота = 0°")})},
    {"Cassini", "TCassiniCylinderProjection",
        withOffsets(nominalSphere
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Осевой меридиан = 0°")})},
    {"GaussKruger", "TGaussKrugerProjection",
        withOffsets(nominalEllipsoid
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Осевой меридиан = 0°")})},
    {"Mercator", "TConformalCylinderProjection",
        withOffsets(nominalEllipsoid
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Стандартная параллель = 45°")})},
    {"IsoCylinder", "TIsoCylinderProjection", withOffsets(nominalSphere)},
    {"ComboPerspective", "TComboPerspectiveCylinderProjection",
        withOffsets(nominalSphere
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Стандартная параллель = 45°"),
                QStringLiteral("Точки проецирования"), QStringLiteral("Передняя точка = 19112991"),
                QStringLiteral("Задняя точка = 12741994"), QStringLiteral("Управляющие коэффициенты"),
                QStringLiteral("K(1) = 1"), QStringLiteral("K(2) = 2")})},
    {"Mollweide", "TPointEllipticIsometricPseudocylinderProjection", withOffsets(nominalSphere)},
    {"Hoyovek", "THoyovekIsometricPseudocylinderProjection",
        withOffsets(nominalSphere
            + QStringList {QStringLiteral("Управляющие коэффициенты"), QStringLiteral("  K(1) = 1"),
                QStringLiteral("  K(2) = 1")})},
    {"Combo", "TComboIsometricPseudocylinderProjection",
        withOffsets(nominalSphere
            + QStringList {QStringLiteral("Управляющие коэффициенты"), QStringLiteral("  K(1) = 0.5"),
                QStringLiteral("  K(2) = 0.4")})},
    // The variants' coefficients are fixed: stored, but not shown.
    {"ComboVariant1", "TCombo1IsometricPseudocylinderProjection", withOffsets(nominalSphere)},
    {"ComboVariant2", "TCombo2IsometricPseudocylinderProjection", withOffsets(nominalSphere)},
    {"Michailov", "TMichailovPseudocylinderProjection",
        withOffsets(nominalSphere
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Стандартная параллель = 45°"),
                QStringLiteral("Управляющие коэффициенты"), QStringLiteral("  K(1) = 1"),
                QStringLiteral("  K(2) = 2")})},
    {"Trapezoid", "TTrapezoidPseudocylinderProjection",
        withOffsets(nominalEllipsoid
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Северная параллель = 80°"),
                QStringLiteral("  Южная параллель = 10°"), QStringLiteral("Левый меридиан = -45°"),
                QStringLiteral("Правый меридиан = 45°")})},
    // A second scale-factor row stands at the top level; both edit one value.
    {"ConformalConic", "TConformalConicProjection",
        withOffsets(nominalEllipsoid
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Полярный радиус = 6370997"),
                QStringLiteral("  Стандартная параллель = 45°"), QStringLiteral("  Осевой меридиан = 0°"),
                QStringLiteral("  Коэффициент растяжения = 1"), QStringLiteral("Коэффициент растяжения = 1")})},
    {"Equidistortion2", "TEquidistortion2ConformalConicProjection",
        withOffsets(nominalEllipsoid
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Полярный радиус = 6370997"),
                QStringLiteral("  Северная параллель = 80°"), QStringLiteral("  Южная параллель = 10°"),
                QStringLiteral("  Осевой меридиан = 0°"), QStringLiteral("Управляющий коэффициент"),
                QStringLiteral("  K = 7")})},
    // A variant's coefficient is fixed: no row.
    {"Equidistortion2Rect", "TEquidistortion2RectConformalConicProjection",
        withOffsets(nominalEllipsoid
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Полярный радиус = 6370997"),
                QStringLiteral("  Северная параллель = 80°"), QStringLiteral("  Южная параллель = 10°"),
                QStringLiteral("  Осевой меридиан = 0°")})},
    {"PerspectiveConic", "TPerspectiveConicProjection",
        withOffsets(nominalEllipsoid
            + QStringList {QStringLiteral("Параметры проекции"), QStringLiteral("  Полярный радиус = 6370997"),
                QStringLiteral("  Стандартная параллель = 45°"), QStringLiteral("  Осевой меридиан = 0°"),
                QStringLiteral("Перспектива"), QStringLiteral("  Расстояние до точки проектирования = 10000000")})},
    {"Stereographic", "TStereographicAzimuthalProjection",
        withOffsets(nominalSphere
            + QStringList {QStringLiteral("Координаты нового полюса"), QStringLiteral("  Широта = 0°"),
                QStringLiteral("  Долгота = 0°"), QStringLiteral("Параметры проекции"),
                QStringLiteral("  Поворот изображения = 0°")})},
};

INSTANTIATE_TEST_SUITE_P(Classes, ProjctnsPropRows, testing::ValuesIn(rowsCases),
    [](const testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

TEST_F(ProjctnsProps, RowsShowTheProjectionsValues)
{
    const std::unique_ptr<TProjection> p = makeNamed(QStringLiteral("TGaussKrugerProjection"));
    auto* world = static_cast<TWorldProjection*>(p.get());
    // The fields are set directly and no row is edited, so the type shown below must be worked out
    // from the axes when the rows are filled.
    world->EllipsoidA = 6378245;
    world->EllipsoidB = 6356863.0188;
    world->CentralMeridian = 33;
    world->OffsetX = 500000;
    const QStringList rows = rowsOf(*p);
    EXPECT_TRUE(rows.contains(QStringLiteral("Смещение по горизонтали = 500000")));
    // Krasovsky's axes pick their entry; the user's entry 0 is never answered.
    EXPECT_TRUE(rows.contains(QStringLiteral("  Тип = #3")));
    EXPECT_TRUE(rows.contains(QStringLiteral("  Осевой меридиан = 33°")));
    // With this minor axis the pair matches no named ellipsoid. The list then has no selection,
    // index -1, and does not fall back to the user's entry 0.
    world->EllipsoidB = 6356000;
    EXPECT_TRUE(rowsOf(*p).contains(QStringLiteral("  Тип = #-1")));
}

TEST_F(ProjctnsProps, TypeRowsListTheTables)
{
    TRootProperties root;
    // Both projections fill the same collection, so FillProperties has to add to the rows already
    // there. The projections are temporaries that end with their statements, and the rows must
    // remain usable without them.
    makeNamed(QStringLiteral("TCassiniCylinderProjection"))->FillProperties(root);
    makeNamed(QStringLiteral("TGaussKrugerProjection"))->FillProperties(root);
    auto* sphere = dynamic_cast<TPropertyIntCombo*>(rowAt(root, ppSphereGroup)->SubProperties->GetProperty(0));
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->Items,
        QStringList({QStringLiteral("Задаваемая сфера"), QStringLiteral("Сфера 1940"),
            QStringLiteral("Номинал. сфера Земли")}));
    auto* ellipsoid = dynamic_cast<TPropertyIntCombo*>(rowAt(root, ppEllipsoidGroup)->SubProperties->GetProperty(0));
    ASSERT_NE(ellipsoid, nullptr);
    // The size is asserted before single entries are read, as entry 35 must exist. An entry's
    // position is the type number that the rows show: Krasovsky's ellipsoid is entry 3 here and
    // appears as #3 in the dump.
    ASSERT_EQ(ellipsoid->Items.size(), EllipsoidCount);
    EXPECT_EQ(ellipsoid->Items[3], QStringLiteral("Красовского (1940)"));
    EXPECT_EQ(ellipsoid->Items[35], QStringLiteral("Гелмерта"));
}

TEST_F(ProjctnsProps, RowKindsAndRanges)
{
    TRootProperties root;
    // This class has the three kinds of row examined here: ellipsoid axes, parallels inside the
    // parameter group, and meridians at the top level.
    makeNamed(QStringLiteral("TTrapezoidPseudocylinderProjection"))->FillProperties(root);
    const TProperties& surface = *rowAt(root, ppEllipsoidGroup)->SubProperties;
    // Row 0 of the group is the type list, so the major axis is row 1. Its upper limit is close to
    // the largest double, which in practice bounds the axis only from below, at 0.
    auto* axis = dynamic_cast<TPropertyDouble*>(surface.GetProperty(1));
    ASSERT_NE(axis, nullptr);
    EXPECT_EQ(axis->MinValue, 0);
    EXPECT_EQ(axis->MaxValue, 1.7e308);
    EXPECT_EQ(axis->Step, 1);
    const TProperties& parameters = *rowAt(root, ppParameterGroup)->SubProperties;
    auto* parallel = dynamic_cast<TPropertyAngle*>(parameters.GetProperty(0));
    ASSERT_NE(parallel, nullptr);
    EXPECT_EQ(parallel->Range, ar90_90);
    EXPECT_EQ(parallel->Origin, aoRightCCW);
    EXPECT_EQ(parallel->Precision, apDegreesMinutesSeconds);
    // The right meridian is the last row of the root and not a child of the parameter group. Its
    // range and origin both differ from those of a parallel, so the two kinds of angle row cannot
    // share one setup.
    auto* meridian = dynamic_cast<TPropertyAngle*>(root.GetProperty(root.Count() - 1));
    ASSERT_NE(meridian, nullptr);
    EXPECT_EQ(meridian->Range, ar180_180);
    EXPECT_EQ(meridian->Origin, aoTopCW);
    EXPECT_EQ(meridian->Id1(), ProjectionPropertyId(ppRightMeridian));
}

TEST_F(ProjctnsProps, IdsAreOneConsecutiveBlock)
{
    // Places count from 1, so a row's id is the first id plus its place minus 1. The ids just
    // before and just after the block give place 0, which means that the row does not belong to a
    // projection.
    const int first = ProjectionPropertyId(ppSphereGroup);
    for (int place = 1; place <= ProjectionPropertyCount; ++place) {
        EXPECT_EQ(ProjectionPropertyId(TProjectionPropertyId(place)), first + place - 1);
        EXPECT_EQ(ProjectionPropertyPlace(first + place - 1), place);
    }
    EXPECT_EQ(ProjectionPropertyPlace(first - 1), 0);
    EXPECT_EQ(ProjectionPropertyPlace(first + ProjectionPropertyCount), 0);
    // Ids taken later never fall into the block.
    EXPECT_EQ(ProjectionPropertyPlace(NewPropertyId()), 0);
}

// A row given a new value: the type rows an entry the default is not on,
// numbers a shift, angles a tenth of a radian.
void editRow(TProperty* row)
{
    // A list on entry 3 moves to 1. Any other goes to 3 if it has more than three entries, and to
    // 1 if not: the ellipsoid list goes from 2 to 3, the three spheres from 2 to 1. The setters
    // change only the row, and the caller still has to pass it to PropertyChanged.
    if (auto* list = dynamic_cast<TPropertyIntCombo*>(row)) {
        list->SetItemIndex(list->ItemIndex == 3 ? 1 : (list->Items.size() > 3 ? 3 : 1));
    } else if (auto* angle = dynamic_cast<TPropertyAngle*>(row)) {
        angle->SetValue(angle->Value + 0.1);
    } else if (auto* number = dynamic_cast<TPropertyDouble*>(row)) {
        number->SetValue(number->Value + 0.25);
    } else if (auto* count = dynamic_cast<TPropertyInteger*>(row)) {
        count->SetValue(count->Value + 1);
    } else if (auto* flag = dynamic_cast<TPropertyBoolean*>(row)) {
        flag->SetChecked(!flag->IsChecked());
    }
}

// Labels are left out because they hold no value, but the rows under them are still visited. The
// pointers belong to the collection, so they are good only while it lives and is not refilled.
void editableRows(const TProperties& rows, QList<TProperty*>& out)
{
    for (int i = 0; i < rows.Count(); ++i) {
        TProperty* row = rows.GetProperty(i);
        if (!dynamic_cast<TPropertyLabel*>(row)) {
            out << row;
        }
        if (row->SubProperties) {
            editableRows(*row->SubProperties, out);
        }
    }
}

// Each edit is made in two ways on two new projections: once by handing the changed row to
// PropertyChanged, and once by giving ApplyProperty the row's place and number. Both must end with
// the same stored state, the same rows and the same session defaults. The comparison with an
// untouched projection proves that the edit did something at all.
TEST_F(ProjctnsProps, EditingEveryRowOfEveryClassActsAsApplyProperty)
{
    for (const TProjectionClass* cls : RegisteredProjectionClasses()) {
        TRootProperties root;
        // This collection only supplies the ids to try. The edits are made on rows of a fresh
        // collection, so the list being walked stays as it was.
        cls->Create()->FillProperties(root);
        QList<TProperty*> rows;
        editableRows(root, rows);
        EXPECT_FALSE(rows.isEmpty()) << cls->ClassName().toStdString();
        // One row of each id: rows sharing an id edit one value. The vector
        // rows name their node in a second id, which ApplyProperty does not
        // take (they have a test of their own).
        QSet<int> seen;
        for (TProperty* row : rows) {
            const int rowPlace = ProjectionPropertyPlace(row->Id1());
            if (rowPlace == ppAnamorphousRow57 || rowPlace == ppAnamorphousRow58 || seen.contains(row->Id1())) {
                continue;
            }
            seen.insert(row->Id1());
            SCOPED_TRACE(cls->ClassName().toStdString() + " / " + row->Caption.toStdString());
            EXPECT_FALSE(row->IsReadOnly());
            const int place = ProjectionPropertyPlace(row->Id1());
            ASSERT_GT(place, 0);
            // Each edit runs from the same session defaults.
            ResetProjectionDefaults();
            // All three are created before the edit, because an edit changes the session defaults
            // that Create starts from. Made later, they would no longer begin alike.
            const std::unique_ptr<TProjection> untouched = cls->Create();
            const std::unique_ptr<TProjection> edited = cls->Create();
            const std::unique_ptr<TProjection> applied = cls->Create();
            TRootProperties own;
            edited->FillProperties(own);
            TProperty* ownRow = own.FindExact(row->Ids, row->ClassType());
            // If the first lookup finds nothing, the search is repeated through the nested groups,
            // which is what the last argument, true, asks for. Both the ids and the row's class
            // have to match.
            if (!ownRow) {
                ownRow = own.FindProperty(
                    [&](TProperty* r, void*) { return r->Ids == row->Ids && r->ClassType() == row->ClassType(); },
                    nullptr, true);
            }
            ASSERT_NE(ownRow, nullptr);
            editRow(ownRow);
            edited->PropertyChanged(*ownRow);
            // This projection must be created between the edit and the reset, since it captures
            // the session defaults that the row edit left behind. The one made after ApplyProperty
            // does the same for the other way.
            const std::unique_ptr<TProjection> nextAfterRow = cls->Create();
            ResetProjectionDefaults();
            // The value is passed as the row's plain number, so an angle goes over in radians and
            // not in the degrees shown by the dump.
            applied->ApplyProperty(place, ownRow->GetAsFloat());
            const std::unique_ptr<TProjection> nextAfterApply = cls->Create();
            EXPECT_TRUE(SameProjection(edited.get(), applied.get()));
            EXPECT_EQ(rowsOf(*edited), rowsOf(*applied));
            EXPECT_NE(rowsOf(*edited), rowsOf(*untouched));
            // The session defaults the row left are those ApplyProperty leaves.
            EXPECT_TRUE(SameProjection(nextAfterRow.get(), nextAfterApply.get()));
        }
    }
}

TEST_F(ProjctnsProps, RowsOfOtherOwnersAreIgnored)
{
    const std::unique_ptr<TProjection> p = makeNamed(QStringLiteral("TGaussKrugerProjection"));
    // Made from the same defaults and never edited, this one stands for the state the projection
    // must still have at the end.
    const std::unique_ptr<TProjection> before = makeNamed(QStringLiteral("TGaussKrugerProjection"));
    TRootProperties root;
    // The id is newly taken and so lies outside the projections' block. The 99 must therefore
    // reach no field.
    TPropertyDouble* foreign = root.AddDouble(QStringLiteral("Чужая"), 99, {NewPropertyId()});
    p->PropertyChanged(*foreign);
    // The place numbers themselves are not tree ids.
    TPropertyDouble* byPlace = root.AddDouble(QStringLiteral("Номер места"), 0.5, {int(ppCentralMeridian)});
    p->PropertyChanged(*byPlace);
    EXPECT_TRUE(SameProjection(p.get(), before.get()));
}

TEST_F(ProjctnsProps, AffineOffsetRowsOfBothGroupsEditOneValue)
{
    auto p = std::make_unique<TAffineProjection>();
    TRootProperties root;
    p->FillProperties(root);
    const TProperties& matrix = *rowAt(root, ppMatrixGroup)->SubProperties;
    // The matrix rows run line by line, so P[1,3] is child 2, after P[1,1] and P[1,2]. It carries
    // the same ids as the horizontal shift at the top level, and that is why an edit of either row
    // arrives at OffsetX.
    auto* p13 = dynamic_cast<TPropertyDouble*>(matrix.GetProperty(2));
    ASSERT_NE(p13, nullptr);
    EXPECT_EQ(p13->Caption, QStringLiteral("P[1,3]"));
    EXPECT_EQ(p13->Ids, root.GetProperty(1)->Ids);
    p13->SetValue(100);
    p->PropertyChanged(*p13);
    EXPECT_EQ(p->OffsetX, 100);
    // The inverse follows: the shift is undone by Forward.
    const TFlatPoint q = ProjectPoint(p.get(), {101, 0});
    // The shift set above is subtracted: 101 - 100 = 1.
    EXPECT_DOUBLE_EQ(q.X, 1);
}

TEST_F(ProjctnsProps, TreeEditReachesTheProjection)
{
    const std::unique_ptr<TProjection> p = makeNamed(QStringLiteral("TGaussKrugerProjection"));
    TPropertyTree tree;
    // The projection must read the changed row before the rebuild, because Clear discards the
    // tree's rows, that one included. For the same reason a row pointer taken before an edit must
    // not be used after it, whereas the collection itself stays and can be searched again.
    tree.OnPropertyChange = [&](QObject*, TProperty* row, bool) {
        p->PropertyChanged(*row);
        TTreeProperties* root = tree.Properties();
        root->BeginUpdate();
        root->Clear();
        p->FillProperties(*root);
        root->EndUpdate(true);
    };
    TTreeProperties* root = tree.Properties();
    root->BeginUpdate();
    p->FillProperties(*root);
    root->EndUpdate(true);
    const TFlatPoint before = ProjectPoint(p.get(), {34, 55});

    const TProperties& parameters = *rowAt(*root, ppParameterGroup)->SubProperties;
    auto* meridian = dynamic_cast<TPropertyAngle*>(parameters.GetProperty(0));
    ASSERT_NE(meridian, nullptr);
    // Rows hold angles in radians, while the projection keeps its meridian in degrees. 33 * Rad
    // therefore has to arrive as 33.
    meridian->SetValue(33 * Rad);
    // SetValue alters only the row, and Changed is what makes the tree call OnPropertyChange.
    // Running the event loop afterwards lets any queued work finish before the checks.
    meridian->Changed(false);
    QCoreApplication::processEvents();

    auto* world = static_cast<TWorldProjection*>(p.get());
    EXPECT_NEAR(world->CentralMeridian, 33, 1e-12);
    // The edit is also kept as a session default, so the next new projection would start at 33 as
    // well.
    EXPECT_NEAR(ProjectionDefaults().CentralMeridian, 33, 1e-12);
    // The meridian moves from 0 to 33, so longitude 34 is now 1 degree from the axis instead of
    // 34, and its X has to change.
    EXPECT_NE(ProjectPoint(p.get(), {34, 55}).X, before.X);

    // Choosing Krasovsky's ellipsoid sets both axes; the rebuilt rows show them.
    auto* type = dynamic_cast<TPropertyIntCombo*>(rowAt(*root, ppEllipsoidGroup)->SubProperties->GetProperty(0));
    ASSERT_NE(type, nullptr);
    type->SetItemIndex(3);
    type->Changed(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(double(world->EllipsoidA), 6378245);
    EXPECT_EQ(double(world->EllipsoidB), 6356863.0188);
    // The group is looked up again because the rebuild replaced its rows. Child 2 is the minor
    // axis, after the type and the major axis.
    const TProperties& surface = *rowAt(*root, ppEllipsoidGroup)->SubProperties;
    EXPECT_EQ(surface.GetProperty(2)->GetAsFloat(), 6356863.0188);
}

TEST_F(ProjctnsProps, AnamorphousShowsItsTableOfVectors)
{
    TAnamorphousProjection p;
    // The counts are of cells, and each direction has one node more: 2 by 1 cells give 3 by 2
    // nodes. X indexes therefore run from 0 to 2 and Y indexes from 0 to 1, with the two lines of
    // nodes at the ends of the Y range, -90 and 90.
    p.SetCountX(2);
    p.SetCountY(1);
    p.SetOffset(1, 1, {0.5, -0.25});
    const QStringList rows = rowsOf(p);
    const QStringList expected {
        QStringLiteral("Область анаморфирования"),
        QStringLiteral("  Xmin = -180"),
        QStringLiteral("  Xmax = 180"),
        QStringLiteral("  Ymin = -90"),
        QStringLiteral("  Ymax = 90"),
        QStringLiteral("Отображение"),
        QStringLiteral("  Линейная интерполяция = 0"),
        QStringLiteral("Число ячеек анаморфизма"),
        QStringLiteral("  По координате X = 2"),
        QStringLiteral("  По координате Y = 1"),
        QStringLiteral("Векторы анаморфизма"),
        QStringLiteral("  Строка векторов 0 (Y = -90)"),
        QStringLiteral("    X[0,0] = 0"),
        QStringLiteral("    Y[0,0] = 0"),
        QStringLiteral("    X[1,0] = 0"),
        QStringLiteral("    Y[1,0] = 0"),
        QStringLiteral("    X[2,0] = 0"),
        QStringLiteral("    Y[2,0] = 0"),
        QStringLiteral("  Строка векторов 1 (Y = 90)"),
        QStringLiteral("    X[0,1] = 0"),
        QStringLiteral("    Y[0,1] = 0"),
        QStringLiteral("    X[1,1] = 0.5"),
        QStringLiteral("    Y[1,1] = -0.25"),
        QStringLiteral("    X[2,1] = 0"),
        QStringLiteral("    Y[2,1] = 0"),
    };
    // Only the last rows are compared, as the dump may begin with others. This check keeps the
    // start position below from becoming negative.
    ASSERT_GE(rows.size(), expected.size());
    EXPECT_EQ(rows.mid(rows.size() - expected.size()).join(QLatin1Char('\n')).toStdString(),
        expected.join(QLatin1Char('\n')).toStdString());
}

TEST_F(ProjctnsProps, AnamorphousVectorRowEditsItsNode)
{
    TAnamorphousProjection p;
    p.SetCountX(2);
    p.SetCountY(1);
    TRootProperties root;
    p.FillProperties(root);
    TProperty* y21
        = root.FindProperty([](TProperty* r, void*) { return r->Caption == QStringLiteral("Y[2,1]"); }, nullptr, true);
    ASSERT_NE(y21, nullptr);
    // The second id packs the node into one number, the X index plus 65536 times the Y index. Node
    // [2,1] gives 2 + 65536 = 65538, so an X index has to stay below 65536 to be told apart from
    // the Y index.
    EXPECT_EQ(y21->Id2(), 2 + 65536 * 1);
    static_cast<TPropertyDouble*>(y21)->SetValue(3.5);
    p.PropertyChanged(*y21);
    EXPECT_EQ(p.GetOffset(2, 1).Y, 3.5);
    // The two halves of a vector are edited separately, so the write to Y leaves X at 0.
    EXPECT_EQ(p.GetOffset(2, 1).X, 0);
    // The count rows go through ApplyProperty: the table grows by a column.
    TProperty* across = root.FindProperty(
        [](TProperty* r, void*) { return r->Caption == QStringLiteral("По координате X"); }, nullptr, true);
    ASSERT_NE(across, nullptr);
    static_cast<TPropertyInteger*>(across)->SetValue(3);
    p.PropertyChanged(*across);
    EXPECT_EQ(p.GetCountX(), 3);
    // The vector set earlier must stay at its node when the table grows from 2 to 3 cells across,
    // and the new column 3 starts at zero.
    EXPECT_EQ(p.GetOffset(2, 1).Y, 3.5);
    EXPECT_TRUE(rowsOf(p).contains(QStringLiteral("    Y[3,1] = 0")));
}

} // namespace
