// The commands of a polyline's or polygon's property page that work on the
// map view, on a real view: the point follows the mouse and lands where the
// user clicks; a drawn part is added; giving up leaves the shape as it was.

#include "sx/base/FileManager.h"
#include "sx/compositions/tests/TrackingFixture.h"
#include "sx/editors/PrpTrees.h"
#include "sx/figures/ShapeMultiparts.h"
#include "sx/figures/ShapesProps.h"
#include "sx/figures/tests/ShapesPropsRows.h"
#include "tests/main/ModelPoints.h"

#include <QPointF>

namespace {

class ShapePageCommands : public TrackingTest
{
protected:
    void SetUp() override
    {
        TrackingTest::SetUp();
        RegisterShapesProps();
        Line.SetParts({{{10, 10}, {40, 10}, {40, 40}}});
        Line.FillProperties(View.get(), &Page, 0);
    }

    // Runs Steps once the view waits for the user's input: the command
    // blinks the point first, holding input meanwhile.
    void whenTracking(std::function<void()> steps)
    {
        auto* poll = new QTimer(View.get());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, steps = std::move(steps)] {
            if (View->Tracking()) {
                poll->stop();
                poll->deleteLater();
                steps();
            }
        });
        poll->start(5);
    }

    // Runs the command of the row as the tree does.
    void run(TProperty* row, const QString& caption)
    {
        TPropertyVerbProc* verb = commandOf(row, caption);
        ASSERT_TRUE(verb) << caption.toStdString();
        verb->Proc(row, verb);
    }

    const TMultipartRowIds& Ids = MultipartRowIds();
    TShapePolyline Line;
    TRootProperties Page;
};

TEST_F(ShapePageCommands, PointingOnTheViewMovesThePointWhereTheUserClicks)
{
    QList<QPointF> followed;
    whenTracking([&] {
        MoveTo(Port, {70, 90});
        followed.append(pt(Line.GetPartPoint(0, 1)));
        ClickAt(Port, {100, 60});
    });
    run(findShapesRow(Page, Ids.Point, 0, 1), QStringLiteral("Указать на чертеже"));
    ASSERT_FALSE(followed.isEmpty());
    EXPECT_EQ(followed.first(), pt(Flat({70, 90})));
    EXPECT_EQ(pt(Line.GetPartPoint(0, 1)), pt(Flat({100, 60})));
    EXPECT_EQ(pt(Line.GetPartPoint(0, 0)), QPointF(10, 10));
    // The view's notification is its own again.
    EXPECT_FALSE(View->ExchangeTrackingNotify({}));
}

TEST_F(ShapePageCommands, GivingUpThePointLeavesItWhereItWas)
{
    whenTracking([&] {
        MoveTo(Port, {70, 90});
        QTest::keyClick(Port, Qt::Key_Escape);
    });
    EXPECT_THROW(run(findShapesRow(Page, Ids.Point, 0, 1), QStringLiteral("Указать на чертеже")), EAbort);
    EXPECT_EQ(pt(Line.GetPartPoint(0, 1)), QPointF(40, 10));
    EXPECT_FALSE(View->ExchangeTrackingNotify({}));
}

TEST_F(ShapePageCommands, ADrawnPartIsAddedAfterItsPreview)
{
    QList<int> partsWhileDrawing;
    whenTracking([&] {
        ClickAt(Port, {20, 20});
        ClickAt(Port, {80, 20});
        MoveTo(Port, {80, 70});
        partsWhileDrawing.append(Line.GetPartCount());
        ClickAt(Port, {80, 70});
        QTest::keyClick(Port, Qt::Key_Return);
    });
    run(findShapesRow(Page, Ids.Parts), QStringLiteral("Создать новый контур"));
    EXPECT_EQ(partsWhileDrawing, QList<int> {2});
    ASSERT_EQ(Line.GetPartCount(), 2);
    EXPECT_EQ(pts(Line.GetPartPoints(1)), pts({Flat({20, 20}), Flat({80, 20}), Flat({80, 70})}));
    EXPECT_EQ(pts(Line.GetPartPoints(0)), pts({{10, 10}, {40, 10}, {40, 40}}));
}

TEST_F(ShapePageCommands, APartGivenUpLeavesNoPreviewBehind)
{
    whenTracking([&] {
        ClickAt(Port, {20, 20});
        MoveTo(Port, {80, 20});
        QTest::keyClick(Port, Qt::Key_Escape);
    });
    EXPECT_THROW(run(findShapesRow(Page, Ids.Parts), QStringLiteral("Создать новый контур")), EAbort);
    EXPECT_EQ(Line.GetPartCount(), 1);
    EXPECT_FALSE(View->ExchangeTrackingNotify({}));
}

} // namespace
