#include "FigureFixture.h"

#include "sx/editors/PrpTrees.h"
#include "sx/figures/ShapesProps.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TProperty* findShapesRow(const TProperties& rows, int kind, int part = 0, int point = 0)
{
    struct Key
    {
        int kind, part, point;
    } key {kind, part, point};
    return rows.FindProperty(
        [](TProperty* row, void* data) {
            const Key& k = *static_cast<Key*>(data);
            return row->Id1() == k.kind && row->Id2() == k.part && row->Id3() == k.point;
        },
        &key, true);
}

TPropertyVerb* verbOf(TProperty* row, const QString& caption)
{
    for (int a = 0; row && a < row->GetActionCount(); ++a) {
        if (auto* menu = dynamic_cast<TPropertyMenu*>(row->GetAction(a))) {
            for (int v = 0; v < menu->GetVerbCount(); ++v) {
                if (menu->GetVerb(v)->Caption == caption) {
                    return menu->GetVerb(v);
                }
            }
        }
    }
    return nullptr;
}

class ShapesPropsTest : public testing::Test
{
protected:
    ShapesPropsTest() { RegisterShapesProps(); }
    const TMultipartRowIds& ids = MultipartRowIds();
    TTestOwner owner;
};

TEST_F(ShapesPropsTest, LabelsOfPolygonsAndPolylines)
{
    TShapePolygon polygon(&owner);
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}});
    TRootProperties page;
    polygon.FillProperties(nullptr, &page, 0);
    ASSERT_TRUE(findShapesRow(page, ids.Length));
    EXPECT_TRUE(findShapesRow(page, ids.Length)->Caption.startsWith(QStringLiteral("Периметр = 12")));
    ASSERT_TRUE(findShapesRow(page, ids.Area));
    EXPECT_TRUE(findShapesRow(page, ids.Area)->Caption.startsWith(QStringLiteral("Площадь = 6")));
    EXPECT_EQ(findShapesRow(page, ids.Group)->Caption, QStringLiteral("Геометрия"));
    EXPECT_EQ(findShapesRow(page, ids.Part, 0)->Caption, QStringLiteral("Контур №1"));
    TProperty* point = findShapesRow(page, ids.Point, 0, 2);
    ASSERT_TRUE(point);
    EXPECT_TRUE(point->Caption.startsWith(QStringLiteral("Точка №3: ")));
    EXPECT_EQ(point->Tag, 4);

    TShapePolyline polyline(&owner);
    TRootProperties linePage;
    polyline.GetGui()->FillProperties(&linePage, 0);
    EXPECT_TRUE(findShapesRow(linePage, ids.Length)->Caption.startsWith(QStringLiteral("Общая длина = ")));
    EXPECT_FALSE(findShapesRow(linePage, ids.Area));
}

TEST_F(ShapesPropsTest, VerbsEnabledByTheShape)
{
    TShapePolygon polygon(&owner);
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}, {{10, 10}, {12, 10}, {12, 12}, {10, 12}}});
    {
        TRootProperties page;
        FillMultipartProperties(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), &page, false, 0, 0);
        ASSERT_TRUE(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур")));
        EXPECT_TRUE(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур"))->Enabled);
        EXPECT_FALSE(verbOf(findShapesRow(page, ids.Point, 0, 1), QStringLiteral("Удалить узел"))->Enabled);
        EXPECT_TRUE(verbOf(findShapesRow(page, ids.Point, 1, 1), QStringLiteral("Удалить узел"))->Enabled);
        EXPECT_TRUE(findShapesRow(page, ids.Part, 1)->IsCollapsed());

        // The verb deletes the point of its row.
        auto* deleteNode
            = dynamic_cast<TPropertyVerbProc*>(verbOf(findShapesRow(page, ids.Point, 1, 1), QStringLiteral("Удалить узел")));
        deleteNode->Proc(findShapesRow(page, ids.Point, 1, 1), deleteNode);
        EXPECT_EQ(polygon.GetPartPointCount(1), 3);
        auto* deletePart
            = dynamic_cast<TPropertyVerbProc*>(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур")));
        deletePart->Proc(findShapesRow(page, ids.Part, 0), deletePart);
        EXPECT_EQ(polygon.GetPartCount(), 1);
    }
    TRootProperties page;
    FillMultipartProperties(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), &page, false, 0, 0);
    EXPECT_FALSE(verbOf(findShapesRow(page, ids.Part, 0), QStringLiteral("Удалить контур"))->Enabled);

    TRootProperties readOnly;
    FillMultipartProperties(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), &readOnly, true, 0, 0);
    EXPECT_EQ(findShapesRow(readOnly, ids.Part, 0)->GetActionCount(), 0);
    EXPECT_EQ(findShapesRow(readOnly, ids.Point, 0, 0)->GetActionCount(), 0);
    EXPECT_TRUE(findShapesRow(readOnly, ids.PartCount)->IsDisabled());
    EXPECT_TRUE(findShapesRow(readOnly, ids.Point, 0, 0)->IsDisabled());
}

TEST_F(ShapesPropsTest, EditedRowsChangeTheShape)
{
    TShapePolygon polygon(&owner);
    polygon.SetParts({{{0, 0}, {4, 0}, {4, 3}}});
    TRootProperties page;
    polygon.GetGui()->FillProperties(&page, 0);

    auto* count = dynamic_cast<TPropertyInteger*>(findShapesRow(page, ids.PartCount));
    ASSERT_TRUE(count);
    EXPECT_EQ(count->MinValue, 1);
    EXPECT_EQ(count->MaxValue, 1000);
    count->Value = 3;
    polygon.GetGui()->ApplyProperty(count, 0);
    ASSERT_EQ(polygon.GetPartCount(), 3);
    // Squares of size 10 up and right of the bounds' top-right corner.
    const TModelPointDynArray square {{14, 13}, {24, 13}, {24, 23}, {14, 23}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(SameModelPoint(polygon.GetPartPoint(1, i), square[i])) << i;
    }
    EXPECT_EQ(polygon.GetPartPointCount(2), 4);

    // Only X edited: Y stays.
    auto* point = dynamic_cast<TPropertyPoint*>(findShapesRow(page, ids.Point, 0, 2));
    ASSERT_TRUE(point);
    point->X = 7;
    point->NoneY = true;
    polygon.GetGui()->ApplyProperty(point, 0);
    EXPECT_TRUE(SameModelPoint(polygon.GetPartPoint(0, 2), {7, 3}));

    auto* pointCount = dynamic_cast<TPropertyInteger*>(findShapesRow(page, ids.PartPointCount, 0));
    pointCount->Value = 5;
    polygon.GetGui()->ApplyProperty(pointCount, 0);
    EXPECT_EQ(polygon.GetPartPointCount(0), 5);

    TProperty* label = findShapesRow(page, ids.Group);
    EXPECT_FALSE(ApplyMultipartProperty(dynamic_cast<TShapeMultipartGui*>(polygon.GetGui()), label));
}

// The figure hands the rows of its page to the companion, as the page's owner calls it.
TEST_F(ShapesPropsTest, FigureAppliesItsPageRowsThroughTheCompanion)
{
    struct Case
    {
        const char* name;
        bool polygon;
        int TMultipartRowIds::*kind;
        int part;
        int value;
        int parts;
        int firstPartPoints;
    };
    const Case cases[] = {
        {"PolygonPartCount", true, &TMultipartRowIds::PartCount, 0, 2, 2, 3},
        {"PolylinePartCount", false, &TMultipartRowIds::PartCount, 0, 2, 2, 3},
        {"PolygonPartPointCount", true, &TMultipartRowIds::PartPointCount, 0, 5, 1, 5},
        {"PolylinePartPointCount", false, &TMultipartRowIds::PartPointCount, 0, 4, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TShapeMultipart> shape;
        if (c.polygon) {
            shape = std::make_unique<TShapePolygon>(&owner);
        } else {
            shape = std::make_unique<TShapePolyline>(&owner);
        }
        shape->SetParts({{{0, 0}, {4, 0}, {4, 3}}});
        TRootProperties page;
        shape->FillProperties(nullptr, &page, 0);
        auto* row = dynamic_cast<TPropertyInteger*>(findShapesRow(page, ids.*c.kind, c.part));
        ASSERT_TRUE(row);
        row->Value = c.value;
        shape->ApplyProperty(nullptr, row);
        EXPECT_EQ(shape->GetPartCount(), c.parts);
        EXPECT_EQ(shape->GetPartPointCount(0), c.firstPartPoints);
    }
}

} // namespace
