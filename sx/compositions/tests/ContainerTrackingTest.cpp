/*
 * Drives the interactive input of a view by synthetic mouse and key events and checks how each
 * kind of input ends and what it draws. Track does not return until the input is over, so a test
 * first hands its events to WhenWaiting, which plays them while Track waits. A step placed in a
 * nested WhenWaiting comes after the loop has dealt with the keys sent before it. Results are then
 * read from the view: tracked points, callbacks, the thrown abort or grabbed pictures. Other tests
 * skip the loop and call the drawing, proportion and menu code directly.
 */
#include "sx/compositions/ContainerTracking.h"

#include "platform/com/ComObj.h"
#include "sx/compositions/tests/TrackingFixture.h"
#include "tests/main/PictureCompare.h"

#include <QMenu>
#include <QPainter>

#include <cmath>
#include <map>
#include <optional>

// ---------------------------------------------------------------------------
// How inputs end

namespace {

// Taken means that Track returned without calling OnTrackedObject, Finished that it called it
// before returning, and Cancelled that it threw EEscapeAbort.
enum class TrackEnd { Taken, Finished, Cancelled };

struct TrackEndCase
{
    const char* name;
    int kind;
    // Runs while Track is already waiting, so it may send only events that lead to an end; a row
    // that leaves the input open would keep Track from returning.
    std::function<void(QWidget* port)> input;
    TrackEnd end;
    // Compared only for rows that are not Cancelled.
    int points;
};

// Sends both the press and the release of the key.
void keyTo(QWidget* port, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(port, key, modifiers);
}

} // namespace

class TrackEnding : public TrackingTest, public testing::WithParamInterface<TrackEndCase>
{
};

// Works out the end from two signals, the count of OnTrackedObject calls and the exception, and
// compares it with the row. Tracking() must be false after a cancelled input as well as after a
// normal one.
TEST_P(TrackEnding, InputEndsAsItsKindSays)
{
    const TrackEndCase& row = GetParam();
    int finished = 0;
    View->OnTrackedObject = [&](TCustomContainer*, const TFlatPoint&) { ++finished; };
    // Has to be set up before Track, which blocks until these events have ended the input.
    WhenWaiting([this, &row] { row.input(Port); });
    std::optional<TrackEnd> end;
    try {
        View->Track(row.kind, nullptr);
        // Reached only on a normal return, so the callback count alone tells Finished from Taken.
        end = finished ? TrackEnd::Finished : TrackEnd::Taken;
    } catch (const EEscapeAbort&) {
        end = TrackEnd::Cancelled;
    }
    EXPECT_EQ(end, row.end);
    EXPECT_FALSE(View->Tracking());
    // After an abort the number of points left in the view is not part of what is checked.
    if (row.end != TrackEnd::Cancelled) {
        EXPECT_EQ(View->GetTrackedPointCount(), row.points);
    }
}

// The last argument names each test after its row, so row names must be unique and hold only
// characters that are valid in a test name.
INSTANTIATE_TEST_SUITE_P(Track, TrackEnding,
    testing::Values(TrackEndCase {"PointByClick", tkPoint,
                        [](QWidget* p) {
                            ClickAt(p, {10, 20});
                        },
                        TrackEnd::Taken, 1},
        TrackEndCase {"PointRightClickCancels", tkPoint,
            [](QWidget* p) {
                ClickAt(p, {10, 20}, Qt::NoModifier, Qt::RightButton);
            },
            TrackEnd::Cancelled, 0},
        TrackEndCase {"EscapeCancels", tkPolyline,
            [](QWidget* p) {
                ClickAt(p, {10, 20});
                keyTo(p, Qt::Key_Escape);
            },
            TrackEnd::Cancelled, 0},
        TrackEndCase {"PolylineEnterFinishesWithoutTheCursor", tkPolyline,
            [](QWidget* p) {
                ClickAt(p, {10, 20});
                ClickAt(p, {50, 20});
                ClickAt(p, {50, 60});
                // The cursor is moved away from the last click so that a wrongly added cursor
                // position would give four points instead of three.
                MoveTo(p, {90, 90});
                keyTo(p, Qt::Key_Return);
            },
            TrackEnd::Finished, 3},
        TrackEndCase {"PolygonRightClickFinishes", tkPolygon,
            [](QWidget* p) {
                ClickAt(p, {10, 20});
                ClickAt(p, {50, 20});
                ClickAt(p, {50, 60});
                // The finishing right click adds nothing at (90, 90): three left clicks give three
                // points.
                ClickAt(p, {90, 90}, Qt::NoModifier, Qt::RightButton);
            },
            TrackEnd::Finished, 3},
        TrackEndCase {"BackspaceRemovesTheThirdPoint", tkPolyline,
            [](QWidget* p) {
                ClickAt(p, {10, 20});
                ClickAt(p, {50, 20});
                ClickAt(p, {50, 60});
                keyTo(p, Qt::Key_Backspace);
                // Enter waits for the next turn of the loop, so that Backspace has acted by then:
                // 3 points less 1 leaves 2.
                WhenWaiting([p] { keyTo(p, Qt::Key_Return); });
            },
            TrackEnd::Finished, 2},
        TrackEndCase {"BackspaceKeepsTheOnlyPoint", tkPolyline,
            [](QWidget* p) {
                ClickAt(p, {10, 20});
                // With a single point there is nothing Backspace may remove, and Enter then
                // finishes with that 1 point.
                keyTo(p, Qt::Key_Backspace);
                WhenWaiting([p] { keyTo(p, Qt::Key_Return); });
            },
            TrackEnd::Finished, 1},
        TrackEndCase {"DraggedRectangleEndsAtTheRelease", tkGridRect,
            [](QWidget* p) {
                // The press gives one corner and the release at another place gives the second,
                // which ends the input.
                DragFromTo(p, {10, 20}, {60, 70});
            },
            TrackEnd::Taken, 2},
        TrackEndCase {"ClickedRectangleWaitsForASecondClick", tkGridRect,
            [](QWidget* p) {
                // Pressed and released at one place, so this click sets only the first corner; the
                // click at (60, 70) supplies the second.
                ClickAt(p, {10, 20});
                ClickAt(p, {60, 70});
            },
            TrackEnd::Taken, 2},
        TrackEndCase {"SelectionRectangleEndsAtAClick", tkSelectionRect,
            [](QWidget* p) {
                // Unlike tkGridRect, this kind ends at the release even without a drag, and both
                // corners are still recorded, hence 2 points for one click.
                ClickAt(p, {10, 20});
            },
            TrackEnd::Taken, 2},
        TrackEndCase {"CellRightClickEndsWithoutAPoint", tkCell,
            [](QWidget* p) {
                // The same right click cancels tkPoint, but here Track returns normally and the
                // point count is 0.
                ClickAt(p, {10, 20}, Qt::NoModifier, Qt::RightButton);
            },
            TrackEnd::Taken, 0},
        TrackEndCase {"MultipointDoubleClickEndsWithoutFinishing", tkMultipoint,
            [](QWidget* p) {
                ClickAt(p, {10, 20});
                // A double click: a press and release, then the second press as a double click.
                ClickAt(p, {30, 30});
                // The double click ends the input without a point of its own: (10, 20) and (30,
                // 30) are counted, giving 2 and not 3.
                SendMouse(p, QEvent::MouseButtonDblClick, {30, 30}, Qt::LeftButton, Qt::LeftButton);
                SendMouse(p, QEvent::MouseButtonRelease, {30, 30}, Qt::LeftButton, Qt::NoButton);
            },
            TrackEnd::Taken, 2}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Commands and nesting

TEST_F(TrackingTest, ConstructionKeysReachTheCommandHandlerWithThePointBefore)
{
    QList<int> commands;
    // Overwritten by each command, so after Track it holds the point passed with the last one.
    TFlatPoint before {0, 0};
    View->OnTrackCommand = [&](TCustomContainer*, int command, const TFlatPoint& point, TCompositionLayer*) {
        commands.append(command);
        before = point;
    };
    WhenWaiting([this] {
        ClickAt(Port, {10, 20});
        // The cursor stays here for all three commands, which is why the point they receive has X
        // 40 and not the 10 of the click.
        MoveTo(Port, {40, 40});
        keyTo(Port, Qt::Key_Space);
        // Each key goes in its own nested step, so that the loop takes one command before the next
        // key arrives; the order in the list depends on it.
        WhenWaiting([this] {
            keyTo(Port, Qt::Key_Insert);
            WhenWaiting([this] {
                keyTo(Port, Qt::Key_0);
                WhenWaiting([this] { keyTo(Port, Qt::Key_Return); });
            });
        });
    });
    View->Track(tkPolyline, nullptr);
    EXPECT_EQ(commands, (QList<int> {tcByCoordinates, tcByMeasures, tcPerpendicularFrom}));
    // The first command acts at the start position.
    EXPECT_EQ(before.X, 40);
    // Neither the command keys nor Enter add a point, so only the click at (10, 20) counts.
    EXPECT_EQ(View->GetTrackedPointCount(), 1);
}

// Calls Track from inside a running Track. The inner call must throw EAbort at once, and the outer
// input must keep its kind and the key that was already pending.
TEST_F(TrackingTest, NestedTrackAbortsAndLeavesTheRunningInputAlone)
{
    QList<int> commands;
    View->OnTrackCommand
        = [&](TCustomContainer*, int command, const TFlatPoint&, TCompositionLayer*) { commands.append(command); };
    bool nestedAborted = false;
    WhenWaiting([&] {
        ClickAt(Port, {10, 20});
        // Sent before the inner call on purpose: if that call took the pending command, the list
        // checked at the end would be empty.
        keyTo(Port, Qt::Key_Space); // pending until the loop looks
        // The abort is caught here, inside the step, so that it does not travel on into the outer
        // Track.
        try {
            View->Track(tkPoint, nullptr);
        } catch (const EAbort&) {
            nestedAborted = true;
        }
        // Ends the outer input only after its loop has had a turn to deliver the Space command.
        WhenWaiting([this] { keyTo(Port, Qt::Key_Return); });
    });
    View->Track(tkPolyline, nullptr);
    EXPECT_TRUE(nestedAborted);
    EXPECT_EQ(View->GetTrackKind(), tkPolyline);
    EXPECT_EQ(commands, QList<int> {tcByCoordinates});
}

// Opens the menu during a polyline, records its captions and then chooses tcFinish from it, which
// also ends the input so that Track can return.
TEST_F(TrackingTest, TrackingMenuListsTheCommandsAndItsChoiceActs)
{
    QStringList captions;
    bool deleteEnabled = true;
    WhenWaiting([&] {
        ClickAt(Port, {10, 20});
        // Scheduled ahead of the click that opens the menu, so that it runs when the menu is up.
        WhenWaiting(
            [&] {
                QMenu* menu = View->TrackMenu();
                // ASSERT_NE leaves only this lambda when it fails, not the test itself.
                ASSERT_NE(menu, nullptr);
                menu->grab().save(outputPath(QStringLiteral("modes42-track-menu.png")));
                for (QAction* action : menu->actions()) {
                    // Separators are recorded as dashes, so the comparison below checks the
                    // grouping as well as the order of the captions.
                    captions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
                    // Separators are ruled out explicitly because an action without data also
                    // converts to the number 0.
                    if (action->data().toInt() == tcDeleteLast && !action->isSeparator()) {
                        deleteEnabled = action->isEnabled();
                    }
                }
                // A second pass, so that all captions have been collected before the choice closes
                // the menu.
                for (QAction* action : menu->actions()) {
                    if (!action->isSeparator() && action->data().toInt() == tcFinish) {
                        action->trigger();
                        menu->close();
                        // Leaves at once, since the actions should not be walked any further after
                        // the menu has closed.
                        return;
                    }
                }
            },
            20);
        // With Shift the right button brings up the menu at (60, 20), away from the first point,
        // so that the point added by the choice can be told apart.
        ClickAt(Port, {60, 20}, Qt::ShiftModifier, Qt::RightButton);
    });
    View->Track(tkPolyline, nullptr);
    EXPECT_EQ(captions,
        (QStringList {"Отменить ввод", "Закончить", "Удалить последнюю точку", "-", "По координатам...", "-",
            "По промерам...", "Пересечение двух отрезков...", "По трем точкам...", "-", "Полярная засечка...",
            "Линейная засечка...", "Прямая угловая засечка...", "Обратная угловая засечка...", "-",
            "Створная засечка...", "Параллельно створу...", "Перпендикуляр в створ...", "Перпендикуляр от створа..."}));
    // Only one point had been entered when the menu opened, and the only point cannot be deleted,
    // just as with Backspace.
    EXPECT_FALSE(deleteEnabled);
    // "Закончить" takes the position where the menu opened.
    ASSERT_EQ(View->GetTrackedPointCount(), 2);
    EXPECT_EQ(View->GetTrackedPoint(1).X, 60);
}

// ---------------------------------------------------------------------------
// Angles with Ctrl

TEST_F(TrackingTest, CtrlSnapsTheSecondPointTo15DegreesAndTheThirdToTheFirstSegment)
{
    WhenWaiting([this] {
        ClickAt(Port, {20, 100});
        // 100 right and 10 up: 5.7 degrees, snapped to 0.
        ClickAt(Port, {120, 90}, Qt::ControlModifier);
        // From (120, 100): 30 right and 52 up is 60 degrees off the segment.
        ClickAt(Port, {150, 48}, Qt::ControlModifier);
        keyTo(Port, Qt::Key_Return);
    });
    View->Track(tkPolyline, nullptr);
    ASSERT_EQ(View->GetTrackedPointCount(), 3);
    const TFlatPoint a = View->GetTrackedPoint(0);
    const TFlatPoint b = View->GetTrackedPoint(1);
    const TFlatPoint c = View->GetTrackedPoint(2);
    EXPECT_NEAR(b.Y, a.Y, 1e-9);
    // Snapping turns the segment but keeps its length: hypot(100, 10) is about 100.5, so the
    // second point lies that far to the right and not 100.
    EXPECT_NEAR(std::hypot(b.X - a.X, b.Y - a.Y), std::hypot(100.0, 10.0), 1e-9);
    // The first segment lies along the X axis after snapping, so the angle to that axis is also
    // the angle to the segment.
    const double turn = std::atan2(c.Y - b.Y, c.X - b.X) * 180 / M_PI;
    EXPECT_NEAR(turn, 60, 1e-9);
}

// ---------------------------------------------------------------------------
// Rubber bands

namespace {

// The clicks leave the input unfinished; the band is then grabbed with the cursor at the last
// position.
struct BandCase
{
    int kind;
    QList<QPoint> clicks;
    QPoint cursor;
};

// One row for each of sixteen kinds, which fills the sheet of four by four. Rows without clicks
// are those whose band follows the cursor alone.
const QList<BandCase>& bandCases()
{
    static const QList<BandCase> cases {
        {tkPoint, {}, {100, 75}},
        {tkMultipoint, {{40, 40}, {80, 60}, {150, 100}}, {100, 75}},
        {tkGridRect, {{30, 30}}, {170, 120}},
        {tkSelectionRect, {{30, 30}}, {170, 120}},
        {tkFilledRect, {{30, 30}}, {170, 120}},
        {tkFrame, {{30, 30}}, {170, 120}},
        {tkCell, {}, {100, 75}},
        {tkCircle, {{100, 75}}, {150, 75}},
        {tkSelectionCircle, {{100, 75}}, {150, 75}},
        {tkFilledCircle, {{100, 75}}, {150, 75}},
        {tkEllipse, {{30, 30}}, {170, 120}},
        {tkFilledEllipse, {{30, 30}}, {170, 120}},
        {tkSegment, {{30, 30}}, {170, 120}},
        {tkPolyline, {{30, 30}, {100, 40}}, {170, 120}},
        {tkPolygonOutline, {{30, 30}, {100, 40}}, {170, 120}},
        {tkPolygon, {{30, 30}, {100, 40}}, {170, 120}},
    };
    return cases;
}

// Two coloured and two white quarters of 32 by 32. The band test puts a point in each: (5, 5) and
// (60, 60) on colour, (40, 10) and (30, 50) on white, so that restoring is checked on different
// backgrounds.
QImage chessboard()
{
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 32, 32, QColor(0x20, 0x60, 0xA0));
    painter.fillRect(32, 32, 32, 32, QColor(0xA0, 0x60, 0x20));
    return picture;
}

} // namespace

// Every kind's band drawn over the view while the input waits; the sheet of
// all sixteen is saved for a look.
TEST_F(TrackingTest, RubberBandOfEveryKindIsDrawnOverTheContent)
{
    View->SetGridSizeX(25);
    View->SetGridSizeY(25);
    View->SetGridType(cgtLinesBeneath);
    View->SetShowGrid(true);
    View->InvalidateContent(true, false);
    View->DrawContentNow();
    View->SetTrackCellSize(40, 30);
    View->FrameProportionX = 24;
    View->FrameProportionY = 14;
    // The reference picture is grabbed with no kind set, after the grid has been drawn, so that a
    // difference from it comes from the band.
    View->SetTrackKind(tkNone);
    const QImage plain = Port->grab().toImage();
    // Sixteen tiles of 200 by 150, four to a row.
    QImage sheet(4 * 200, 4 * 150, QImage::Format_RGB32);
    sheet.fill(Qt::black);
    int index = 0;
    for (const BandCase& band : bandCases()) {
        SCOPED_TRACE(band.kind);
        QImage grabbed;
        WhenWaiting([&] {
            // Passed on to MoveTo, so that the move counts as a drag for the kinds that end at a
            // release.
            Qt::MouseButtons held = Qt::NoButton;
            for (const QPoint& click : band.clicks) {
                if (IsDragEndedTrackKind(band.kind)) {
                    // A click would end these: the band follows a held button.
                    MoveTo(Port, click);
                    QTest::mousePress(Port, Qt::LeftButton, Qt::NoModifier, click);
                    held = Qt::LeftButton;
                } else {
                    ClickAt(Port, click);
                }
            }
            MoveTo(Port, band.cursor, held);
            // The band has to be painted and grabbed before Escape is sent, because Escape ends
            // the input and takes the band away.
            Port->repaint();
            grabbed = Port->grab().toImage();
            keyTo(Port, Qt::Key_Escape);
        });
        // This kind is started through its own call with a grid of 2 by 3; the others go through
        // Track. Both throw when Escape arrives.
        if (band.kind == tkGridRect) {
            EXPECT_THROW(View->InputGridRect(2, 3, nullptr), EEscapeAbort);
        } else {
            EXPECT_THROW(View->Track(band.kind, nullptr), EEscapeAbort);
        }
        // QImage compares formats as well as pixels, so both pictures are brought to one format
        // first.
        EXPECT_NE(grabbed.convertToFormat(QImage::Format_RGB32), plain.convertToFormat(QImage::Format_RGB32));
        // Gives back the button pressed for the kinds that end at a release. It has to come after
        // the input is over, as a release during it would have ended it before Escape.
        QTest::mouseRelease(Port, Qt::LeftButton, Qt::NoModifier, band.cursor);
        // Tile 6, for example, goes to column 2 and row 1, at (400, 150).
        QPainter(&sheet).drawImage(QPoint((index % 4) * 200, (index / 4) * 150), grabbed);
        ++index;
    }
    sheet.save(outputPath(QStringLiteral("modes42-rubber-bands.png")));
    // Once the input is over, the view shows its content alone again.
    Port->repaint();
    EXPECT_EQ(
        Port->grab().toImage().convertToFormat(QImage::Format_RGB32), plain.convertToFormat(QImage::Format_RGB32));
}

// Bands are drawn by inversion, so drawing the same state again must restore each pixel. The loop
// that erases and redraws a band relies on this.
TEST_F(TrackingTest, BandDrawnTwiceLeavesThePictureAsItWas)
{
    // The state is filled in by hand and drawn into a picture; no input is running.
    TTrackState state(View.get());
    state.Points = {Flat({5, 5}), Flat({40, 10}), Flat({30, 50})};
    state.CurrentPos = Flat({60, 60});
    // Counts through the constants, so it needs the kinds from tkPoint to tkPolygon to be
    // consecutive numbers.
    for (int kind = tkPoint; kind <= tkPolygon; ++kind) {
        SCOPED_TRACE(kind);
        state.Kind = std::uint8_t(kind);
        const QImage before = chessboard();
        QImage picture = before;
        DrawTrackState(state, picture, mtCircle2);
        DrawTrackState(state, picture, mtCircle2);
        EXPECT_EQ(picture, before);
    }
}

TEST_F(TrackingTest, SelectionRectangleColourAndOutlineFollowTheDirection)
{
    TTrackState state(View.get());
    state.Kind = tkSelectionRect;
    // Holds the state by reference, so the OnColor callback set further down takes part in the
    // last drawing without another lambda.
    const auto draw = [&](QPoint first, QPoint cursor) {
        state.Points = {Flat(first)};
        state.CurrentPos = Flat(cursor);
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(Qt::white);
        DrawTrackState(state, picture, mtNone);
        return picture;
    };
    // Right to left: green with a dotted outline.
    const QImage leftward = draw({50, 10}, {10, 50});
    // The pixel lies well inside the rectangle from 10 to 50 and shows the fill.
    EXPECT_EQ(leftward.pixel(30, 30), qRgb(0xC0, 0xFF, 0xC0));
    int gaps = 0;
    // Walks 36 pixels of the top edge and stops short of the corners at 10 and 50. On white the
    // outline is the complement of the fill, 0xFF - 0xC0 = 0x3F; a pixel of another colour is a
    // gap between dots.
    for (int x = 12; x < 48; ++x) {
        gaps += leftward.pixel(x, 10) != qRgb(0x3F, 0x00, 0x3F) ? 1 : 0;
    }
    EXPECT_GT(gaps, 5);
    // Left to right: blue with a solid outline.
    const QImage rightward = draw({10, 10}, {50, 50});
    EXPECT_EQ(rightward.pixel(30, 30), qRgb(0xC0, 0xE0, 0xFF));
    for (int x = 12; x < 48; ++x) {
        // The streamed x names the position of a gap when the solid outline is broken.
        EXPECT_EQ(rightward.pixel(x, 10), qRgb(0x3F, 0x1F, 0x00)) << x;
    }
    // The callback may clear the brush and the solid outline.
    state.OnColor = [](TColor& color, bool& solid) {
        color = ClearTrackBrush;
        solid = false;
    };
    const QImage cleared = draw({10, 10}, {50, 50});
    // With the brush cleared the inside keeps the white of the picture.
    EXPECT_EQ(cleared.pixel(30, 30), qRgb(0xFF, 0xFF, 0xFF));
}

// A null view is refused by the constructor, with exactly this message. FAIL is reached only if no
// exception was thrown.
TEST(TrackStateTest, NeedsAView)
{
    try {
        TTrackState state(nullptr);
        FAIL();
    } catch (const ETrackStateError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()),
            QStringLiteral("При создании состояния трассировки необходимо указать контейнер"));
    }
}

struct ProportionCase
{
    const char* name;
    TRect rect;
    int w;
    int h;
    TRect expected;
};

class FrameProportions : public testing::TestWithParam<ProportionCase>
{
};

// Compares the four sides one by one, so that a failure names the side that is off.
TEST_P(FrameProportions, FrameKeepsItsLongerSide)
{
    const TRect r = ProportionalRect(GetParam().rect, GetParam().w, GetParam().h);
    const TRect& e = GetParam().expected;
    EXPECT_EQ(r.Left, e.Left);
    EXPECT_EQ(r.Top, e.Top);
    EXPECT_EQ(r.Right, e.Right);
    EXPECT_EQ(r.Bottom, e.Bottom);
}

// With 24 and 14 the frame comes out two to one: 100 wide gives 50 high, and 100 high gives 200
// wide. The top left corner stays put, and a mirrored rectangle stays mirrored, from 100 down to
// 0. Where no frame can be made, the result is 0 wide and 1 high.
INSTANTIATE_TEST_SUITE_P(Track, FrameProportions,
    testing::Values(ProportionCase {"Wider", {0, 0, 100, 20}, 24, 14, {0, 0, 100, 50}},
        ProportionCase {"Taller", {0, 0, 10, 100}, 24, 14, {0, 0, 200, 100}},
        ProportionCase {"Mirrored", {100, 100, 0, 120}, 24, 14, {100, 100, 0, 150}},
        ProportionCase {"TooSmall", {5, 5, 6, 40}, 24, 14, {5, 5, 5, 6}},
        ProportionCase {"NoProportions", {0, 0, 50, 50}, 4, 14, {0, 0, 0, 1}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// The descendants' helpers: track handler, snap indicator, menu images

namespace {

// Keeps what the view tells its track handler, for the tests to read afterwards. Calls that no
// test looks at have empty bodies.
class TRecordingTrackHandler final : public TComObject<ITrackHandler>
{
public:
    struct Command
    {
        int command;
        TFlatPoint before;
        TCompositionLayer* layer;
    };
    std::vector<Command> Commands;
    int Paints = 0;
    int Snaps = 0;
    // Replaces whatever cursor position the view passes to SnapCursor.
    TFlatPoint SnapTo {0, 0};

    void TrackCommand(TCustomContainer*, const TFlatPoint& before, int command, TCompositionLayer* layer) override
    {
        // The fields are in a different order from the parameters: the command comes first here.
        Commands.push_back({command, before, layer});
    }
    void AfterPaint(TCustomContainer*) override { ++Paints; }
    void Notify(TCustomContainer*, int, int) override { }
    void SnapCursor(TCustomContainer*, TFlatPoint& point) override
    {
        ++Snaps;
        point = SnapTo;
    }
    void PointDrag(TCustomContainer*, const TFlatPoint&, const TFlatPoint&) override { }
    void DragEnd(TCustomContainer*, const TFlatPoint&, bool) override { }
};

struct ConstructionKeyCase
{
    const char* name;
    Qt::Key key;
    int command;
};

class ConstructionCommands : public TrackingTest, public testing::WithParamInterface<ConstructionKeyCase>
{
};

} // namespace

TEST_P(ConstructionCommands, ReachTheEventAndThenTheTrackHandler)
{
    const ConstructionKeyCase& row = GetParam();
    // The test keeps its own reference besides the one given to the view, so the records stay
    // readable throughout.
    auto handler = makeComObject<TRecordingTrackHandler>();
    View->TrackHandler = ComPtr<ITrackHandler>(handler.get());
    QList<int> order;
    TFlatPoint eventBefore {0, 0};
    View->OnTrackCommand = [&](TCustomContainer*, int command, const TFlatPoint& before, TCompositionLayer*) {
        order.append(command);
        eventBefore = before;
        // Checked inside the event: the handler has nothing yet, which proves that the event comes
        // first.
        EXPECT_TRUE(handler->Commands.empty());
    };
    WhenWaiting([this, &row] {
        ClickAt(Port, {10, 20});
        MoveTo(Port, {40, 40});
        keyTo(Port, row.key);
        WhenWaiting([this] { keyTo(Port, Qt::Key_Return); });
    });
    View->Track(tkPolyline, nullptr);
    EXPECT_EQ(order, QList<int> {row.command});
    ASSERT_EQ(handler->Commands.size(), 1u);
    EXPECT_EQ(handler->Commands[0].command, row.command);
    EXPECT_EQ(handler->Commands[0].before.X, eventBefore.X);
    EXPECT_EQ(handler->Commands[0].before.Y, eventBefore.Y);
    // Track was started with a null layer, and the command carries the same.
    EXPECT_EQ(handler->Commands[0].layer, nullptr);
    View->TrackHandler = nullptr;
}

// The expected commands are written as numbers, so renumbering the tc constants would fail here.
// The twelve keys cover 10 to 21, each once.
INSTANTIATE_TEST_SUITE_P(Track, ConstructionCommands,
    testing::Values(ConstructionKeyCase {"Space", Qt::Key_Space, 21},
        ConstructionKeyCase {"Insert", Qt::Key_Insert, 10}, ConstructionKeyCase {"One", Qt::Key_1, 19},
        ConstructionKeyCase {"Two", Qt::Key_2, 11}, ConstructionKeyCase {"Three", Qt::Key_3, 12},
        ConstructionKeyCase {"Four", Qt::Key_4, 13}, ConstructionKeyCase {"Five", Qt::Key_5, 14},
        ConstructionKeyCase {"Six", Qt::Key_6, 20}, ConstructionKeyCase {"Seven", Qt::Key_7, 15},
        ConstructionKeyCase {"Eight", Qt::Key_8, 16}, ConstructionKeyCase {"Nine", Qt::Key_9, 17},
        ConstructionKeyCase {"Zero", Qt::Key_0, 18}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TrackingTest, TheTrackHandlerHearsEachPaintAndSnapsTheCursor)
{
    auto handler = makeComObject<TRecordingTrackHandler>();
    View->TrackHandler = ComPtr<ITrackHandler>(handler.get());
    // The view may have been painted since the handler was set, so only the increase is checked.
    const int before = handler->Paints;
    Port->grab();
    EXPECT_EQ(handler->Paints, before + 1);
    TFlatPoint cursor {0, 0};
    View->OnCursorPosChange = [&](TCustomContainer*, const TFlatPoint& point) { cursor = point; };
    handler->SnapTo = TFlatPoint {77, 66};
    MoveTo(Port, {10, 10});
    // With CursorSnapping off, a move does not ask the handler at all.
    EXPECT_EQ(handler->Snaps, 0);
    View->CursorSnapping = true;
    MoveTo(Port, {20, 20});
    EXPECT_EQ(handler->Snaps, 1);
    // The cursor is reported at the handler's point and not at (20, 20), where the mouse went.
    EXPECT_EQ(cursor.X, 77);
    EXPECT_EQ(cursor.Y, 66);
    View->CursorSnapping = false;
    View->TrackHandler = nullptr;
}

namespace {

struct SnapIndicatorCase
{
    const char* name;
    int flags;
};

class SnapIndicator : public TrackingTest, public testing::WithParamInterface<SnapIndicatorCase>
{
};

} // namespace

// Compares the view with and without the indicator at chosen pixels. Each check demands that a
// part is absent when its flag is not set, as well as present when it is.
TEST_P(SnapIndicator, DrawsWhatItsFlagsSayInvertingTheView)
{
    const int flags = GetParam().flags;
    Port->repaint();
    const QImage plain = Port->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // At device (100, 75), guides at (150, 75) and (100, 20).
    View->ShowSnapIndicator(Flat({100, 75}), flags, Flat({150, 75}), Flat({100, 20}));
    Port->repaint();
    const QImage shown = Port->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shown.save(outputPath(QStringLiteral("snap-indicator-%1.png").arg(flags)));
    const auto changed = [&](int x, int y) { return shown.pixel(x, y) != plain.pixel(x, y); };
    // Both corners belong to the area. One changed pixel is enough, so a guide need not be a solid
    // line.
    const auto anyChanged = [&](QPoint from, QPoint to) {
        for (int y = from.y(); y <= to.y(); ++y) {
            for (int x = from.x(); x <= to.x(); ++x) {
                if (changed(x, y)) {
                    return true;
                }
            }
        }
        return false;
    };
    // The circle from (x - 5, y - 5) to (x + 6, y + 6), the square from (x - 3, y - 3) to (x + 4, y + 4).
    EXPECT_EQ(changed(95, 75), bool(flags & siCircle));
    EXPECT_EQ(changed(97, 72), bool(flags & siSquare));
    // The far edge is exclusive: the square ends at 104 and 79, so its last pixel is (103, 78).
    EXPECT_EQ(changed(103, 78), bool(flags & siSquare));
    // Lies between the circle's line and the square, so it stays as it was with any of the flags:
    // the circle is not filled.
    EXPECT_FALSE(changed(96, 73));
    // Starts beyond the circle's right edge at 106 and stops before the guide point at 150, so
    // that only the line between them is tested.
    EXPECT_EQ(anyChanged({110, 75}, {148, 75}), bool(flags & siFirstGuide));
    EXPECT_EQ(anyChanged({100, 22}, {100, 65}), bool(flags & siSecondGuide));
    EXPECT_FALSE(anyChanged({110, 90}, {190, 140}));
    // Not while the snapping switch is off, nor once an input starts.
    View->SnappingSwitch = false;
    Port->repaint();
    EXPECT_EQ(Port->grab().toImage().convertToFormat(QImage::Format_RGB32), plain);
    // Switched on again, so that the indicator's absence below is due to the input and not to the
    // switch.
    View->SnappingSwitch = true;
    WhenWaiting([this] { keyTo(Port, Qt::Key_Escape); });
    EXPECT_THROW(View->Track(tkPoint, nullptr), EEscapeAbort);
    EXPECT_FALSE(View->SnapIndicator().Shown);
    Port->repaint();
    EXPECT_EQ(Port->grab().toImage().convertToFormat(QImage::Format_RGB32), plain);
}

INSTANTIATE_TEST_SUITE_P(Track, SnapIndicator,
    testing::Values(SnapIndicatorCase {"Circle", siCircle}, SnapIndicatorCase {"Square", siSquare},
        SnapIndicatorCase {"FirstGuide", siFirstGuide}, SnapIndicatorCase {"SecondGuide", siSecondGuide},
        SnapIndicatorCase {"All", siCircle | siSquare | siFirstGuide | siSecondGuide}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// Image i is one colour made of its index.
class TIndexColourImages final : public TCustomImageList
{
public:
    // The low byte goes to red and the next one to green: 1733 is 6 * 256 + 197, so its colour is
    // (197, 6, 77). Different indexes below 65536 get different colours.
    static QRgb colourOf(int index) { return qRgb(index & 0xFF, (index >> 8) & 0xFF, 77); }
    // Has to stay above the largest index in use, 1733.
    int Count() const override { return 2000; }
    QImage image(int index) const override
    {
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(colourOf(index));
        return picture;
    }
};

// The menu's items with their images as the pop-up menu's list holds them.
std::map<int, int> trackMenuImages()
{
    return {{tcCancel, 16}, {tcFinish, 18}, {tcDeleteLast, 8}, {tcByCoordinates, 1733}, {tcByMeasures, 1571},
        {tcTwoSegments, 1580}, {tcByThreePoints, 1572}, {tcPolar, 1573}, {tcLinear, 1574}, {tcDirectAngular, 1575},
        {tcInverseAngular, 1637}, {tcAlignment, 1576}, {tcParallel, 1577}, {tcPerpendicularTo, 1578},
        {tcPerpendicularFrom, 1579}};
}

struct MenuImagesCase
{
    const char* name;
    bool popupMenu;
    bool images;
};

class TrackMenuImages : public TrackingTest, public testing::WithParamInterface<MenuImagesCase>
{
};

} // namespace

// Reads the icons back as colours and so learns which image index each command was given. Images
// appear only when the view has both a pop-up menu and an image list; the items themselves are
// there in any case.
TEST_P(TrackMenuImages, ComeFromThePopupMenusImages)
{
    const MenuImagesCase& row = GetParam();
    TIndexColourImages images;
    if (row.popupMenu) {
        // The view is the menu's parent and deletes it.
        View->SetPopupMenu(new QMenu(View.get()));
    }
    if (row.images) {
        View->PopupImages = &images;
    }
    std::map<int, QRgb> shown;
    int items = 0;
    WhenWaiting(
        [&] {
            QMenu* menu = View->TrackMenu();
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions()) {
                if (action->isSeparator()) {
                    continue;
                }
                ++items;
                if (!action->icon().isNull()) {
                    // Each image is a single colour, so one pixel from the middle identifies it.
                    shown[action->data().toInt()] = action->icon().pixmap(16, 16).toImage().pixel(8, 8);
                }
            }
            menu->close();
        },
        20);
    // The step above has to be scheduled before this call, as it is what reads the menu and closes
    // it. No input is running here.
    View->ShowTrackMenu();
    EXPECT_EQ(items, 15);
    if (row.popupMenu && row.images) {
        std::map<int, QRgb> expected;
        for (const auto& [command, image] : trackMenuImages()) {
            expected[command] = TIndexColourImages::colourOf(image);
        }
        EXPECT_EQ(shown, expected);
    } else {
        // The map holds only items that have an icon, so empty means that none had one.
        EXPECT_TRUE(shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Track, TrackMenuImages,
    testing::Values(MenuImagesCase {"WithPopupMenuAndImages", true, true},
        MenuImagesCase {"WithoutPopupMenu", false, true}, MenuImagesCase {"WithoutImages", true, false}),
    [](const auto& row) { return std::string(row.param.name); });
