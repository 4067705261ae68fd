/*
 * Exercises TClipRegion, a polygon border that can be smoothed and used as a painter's clip. Most
 * tests build a region from a few model points, send it through one route (binary image, property
 * stream, painter or automation twin) and compare the border, the pixels or the twin's answers
 * with worked-out values. Refused input has to leave the previous border in place, and edits made
 * under an owner have to reach both its journal and its change list. Clipping runs as a pair:
 * SelectClip hands back the painter's former clip, and RestoreClip must get that same value. The
 * twin tests let the region, its twin and the border's twin die in different orders.
 */
#include "FigureFixture.h"

#include "sx/figures/ClipRegions.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/figures/Surfaces.h"
#include "sx/geometry/Coords.h"
#include "tests/main/PictureCompare.h"

#include <QBuffer>
#include <QPainter>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

// Exact equality, for comparing borders as they were stored.
static bool operator==(const TDoublePoint& a, const TDoublePoint& b)
{
    return a.X == b.X && a.Y == b.Y;
}

namespace {

// Regions are filled without antialiasing: exact pixels.
constexpr int ExactChannels = 0;
constexpr int NoPixels = 0;

// Under deviceOf100 this square covers columns 10 to 49 and rows 50 to 89: model y 50 becomes
// device y 50 and model y 10 becomes 90, which is the open end. The expected ink bounds in the
// clipping tests come from this.
const TModelPointDynArray square {{10, 10}, {50, 10}, {50, 50}, {10, 50}};

// Model (x, y) lands on device (x, 100 - y).
TPaintFlatTransformator deviceOf100()
{
    return TPaintFlatTransformator(TRect {0, 0, 100, 100}, TFlatPoint {0, 100}, 1, 1, luMetre);
}

// Takes a pointer because a null region can be written as well. The bytes are copied out before
// the local buffer goes away.
QByteArray imageOf(const TClipRegion* region)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TClipRegion::WriteClipRegionImage(region, buffer);
    return buffer.data();
}

// An owner that records the changes reported to it and hands out a journal.
class Owner : public TUpdatableObject
{
public:
    TCustomUndoJournal* GetUndoJournal() override { return journal; }
    void DoChanged(std::uint32_t& flags) override { changes.push_back(flags); }

    // Stays null until a test sets it. The owner does not own the journal, so the journal has to
    // live at least as long as edits can be made.
    TUndoJournal* journal = nullptr;
    std::vector<std::uint32_t> changes;
};

// A square region whose owner keeps a journal, with the journal and the owner's changes emptied after the square.
struct JournaledSquare
{
    // The order of these three members matters. The region's initializer calls ownerWithJournal,
    // which uses both the journal and the owner, so they must be constructed first; on destruction
    // the region goes first, while both still exist.
    TUndoJournal journal;
    Owner owner;
    TClipRegion region {ownerWithJournal()};

    JournaledSquare()
    {
        // Setting the square is itself an undoable, reported change. Emptying both records
        // afterwards lets a test count its own blocks and changes from zero.
        region.Border().SetParts({square});
        journal.Clear();
        owner.changes.clear();
    }

private:
    ComPtr<IObjectEvents> ownerWithJournal()
    {
        owner.journal = &journal;
        return ComPtr<IObjectEvents>(&owner);
    }
};

TEST(ClipRegions, EmptyRegion)
{
    TClipRegion region;
    EXPECT_TRUE(region.IsEmpty());
    // The first number of an image is the point count. An empty region writes that zero and stops,
    // with no part count, lengths or bounds; a null region gives the same four bytes.
    EXPECT_EQ(imageOf(&region), QByteArray(4, '\0'));
    EXPECT_EQ(imageOf(nullptr), QByteArray(4, '\0'));
    EXPECT_TRUE(TClipRegion::SameClipRegion(&region, nullptr));

    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    region.SaveToStream(*stream, true);
    // An empty border writes no Polygon section at all. Loading matches this, as a missing section
    // is read as no parts.
    EXPECT_FALSE(stream->OpenSection(QStringLiteral("Polygon")));

    QImage image = whiteImage({20, 20});
    QPainter painter(&image);
    painter.setClipRect(0, 0, 5, 5);
    TPaintFlatTransformator t = deviceOf100();
    // An empty region does not clip everything away: the painter keeps its 5 by 5 clip, and no
    // saved clip is returned.
    const TSavedClip saved = region.SelectClip(painter, t);
    EXPECT_FALSE(saved.has_value());
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 5, 5));
    // RestoreClip takes an absent saved clip to mean no clipping, so it switches clipping off
    // here, including the 5 by 5 clip set above.
    TClipRegion::RestoreClip(painter, saved);
    EXPECT_FALSE(painter.hasClipping());
}

TEST(ClipRegions, MemoryImageLayout)
{
    TClipRegion region;
    // Two parts of different length, 3 and 1 points, with all coordinates different, so that a
    // swapped order of points, axes or lengths would show.
    region.Border().SetParts({{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}}});
    const QByteArray image = imageOf(&region);
    // Two 4-byte counts, four points of two 8-byte doubles, one 4-byte length for each of the two
    // parts, and four doubles of bounds: 8 + 64 + 8 + 32 = 112 bytes.
    ASSERT_EQ(image.size(), 4 + 4 + 4 * 16 + 2 * 4 + 32);
    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(ReadInteger(buffer), 4);
    EXPECT_EQ(ReadInteger(buffer), 2);
    for (double expected : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}) {
        EXPECT_EQ(ReadDouble(buffer), expected);
    }
    // The part lengths follow the points of all parts, so a reader can split the points only after
    // it has read them all.
    EXPECT_EQ(ReadInteger(buffer), 3);
    EXPECT_EQ(ReadInteger(buffer), 1);
    // Left, Top, Right, Bottom.
    for (double expected : {1.0, 8.0, 7.0, 2.0}) {
        // Model y grows upwards, so Top is the largest y, 8, and Bottom the smallest, 2; x runs
        // from 1 to 7.
        EXPECT_EQ(ReadDouble(buffer), expected);
    }
}

TEST(ClipRegions, StoredBoundsAreIgnored)
{
    TClipRegion region;
    region.Border().SetParts({square});
    QByteArray image = imageOf(&region);
    const double wrong[4] = {-1000, 1000, 1000, -1000};
    // The bounds are the last 32 bytes of the image, so only they are overwritten; the counts,
    // points and lengths stay valid.
    std::memcpy(image.data() + image.size() - 32, wrong, 32);
    QBuffer buffer(&image);
    buffer.open(QIODevice::ReadOnly);
    TClipRegion copy;
    copy.ReadClipRegionImage(buffer);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&region, &copy));
}

// One image that must be refused, with the exact error text expected. The text is kept as UTF-8
// bytes and converted before it is compared with the exception's message.
struct BadImage
{
    const char* name;
    QByteArray bytes;
    const char* message;
};

// Only the two counts, 8 bytes. An image made of this alone promises points that do not follow:
// header(3, 1) announces 48 bytes of coordinates and has none.
QByteArray header(std::int32_t points, std::int32_t parts)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteInteger(buffer, points);
    WriteInteger(buffer, parts);
    return buffer.data();
}

// Writes a full image in which the declared point count and the lengths are independent, so they
// can be made to contradict each other. The coordinates are simply 0, 1, 2 and so on, and the
// bounds are zeros.
QByteArray imageWithLengths(std::initializer_list<std::int32_t> lengths, int points)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteInteger(buffer, points);
    WriteInteger(buffer, static_cast<std::int32_t>(lengths.size()));
    for (int i = 0; i < 2 * points; ++i) {
        WriteDouble(buffer, i);
    }
    for (std::int32_t length : lengths) {
        WriteInteger(buffer, length);
    }
    for (int i = 0; i < 4; ++i) {
        WriteDouble(buffer, 0);
    }
    return buffer.data();
}

class RefusedImage : public testing::TestWithParam<BadImage>
{
};

TEST_P(RefusedImage, KeepsTheBorder)
{
    TClipRegion region;
    region.Border().SetParts({square});
    // GetParam gives a const reference, while QBuffer needs a pointer to a modifiable array, so
    // the bytes are copied. The copy must outlive the buffer.
    QByteArray bytes = GetParam().bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        region.ReadClipRegionImage(buffer);
        FAIL() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(GetParam().message));
    }
    // The old square is still there after every refusal: the border is replaced only once the
    // image has been accepted.
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});
}

// The cases reach different checks. A count of 1000 passes the limit and fails for lack of data,
// while 2000000000 is refused for its size. The lengths {4, -1} add up to the declared 3 points,
// so only a check of each length's sign catches them; {2, 2} are valid lengths but add up to 4
// instead of 3. The closing lambda turns each row's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(ClipRegions, RefusedImage,
    testing::Values(BadImage {"Short", header(3, 1), "Ошибка чтения из потока"},
        // A count far beyond the data is refused before anything is allocated.
        BadImage {"HugeCount", header(2000000000, 1), "Недопустимое число точек"},
        BadImage {"CountBeyondData", header(1000, 1), "Ошибка чтения из потока"},
        BadImage {"NegativeCount", header(-5, 1), "Отрицательное число точек в контуре недопустимо"},
        BadImage {"NegativeLength", imageWithLengths({4, -1}, 3), "Отрицательное число точек в контуре недопустимо"},
        BadImage {"LengthsDisagree", imageWithLengths({2, 2}, 3),
            "Суммарное число точек в Points и сумма длин контуров в PartCounts разные"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ClipRegions, AssignAndCompareIgnoreNameAndMode)
{
    TClipRegion a;
    a.Border().SetParts({square, {{20, 20}, {30, 20}, {25, 30}}});
    a.Name = QStringLiteral("Граница");
    a.SetSmoothMode(2);
    TClipRegion b;
    b.Name = QStringLiteral("Своя");
    // Assign takes over the border alone. The target keeps its own name and its mode 0, although
    // the source has mode 2.
    b.Assign(&a);
    EXPECT_EQ(b.Border().Parts(), a.Border().Parts());
    EXPECT_EQ(b.Name, QStringLiteral("Своя"));
    EXPECT_EQ(b.SmoothMode(), 0);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&a, &b));
    // The comparison looks at the stored border, not at the smoothed curve: modes 2 and 3 still
    // count as the same region.
    b.SetSmoothMode(3);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&a, &b));
    b.Border().SetParts({square});
    EXPECT_FALSE(TClipRegion::SameClipRegion(&a, &b));
    EXPECT_FALSE(TClipRegion::SameClipRegion(&a, nullptr));
    // Assigning null empties the border instead of failing.
    b.Assign(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    const auto copy = TClipRegion::CreateCopy(&a);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&a, copy.get()));
}

TEST(ClipRegions, PropertyStreamRoundTrip)
{
    TClipRegion region;
    region.Border().SetParts({square, {{20, 20}, {30, 20}, {25, 30}}});
    region.SetSmoothMode(3);
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    // The region writes into whatever section is current, so the caller opens and closes the
    // section around it, both here and when reading back.
    stream->BeginSection(QStringLiteral("ClipRegion"));
    region.SaveToStream(*stream, true);
    stream->CloseSection();

    ASSERT_TRUE(stream->OpenSection(QStringLiteral("ClipRegion")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("ShapeType"), 0), 5);
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Polygon")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("PartNumber"), 0), 2);
    // Parts and points are numbered from zero: Part_1 is the triangle, the second part, and
    // Points_2 is its third vertex, (25, 30).
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Part_1")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("PointNumber"), 0), 3);
    double x = 0;
    double y = 0;
    ASSERT_TRUE(stream->ReadPoint2D(QStringLiteral("Points_2"), x, y));
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, 30);
    // Two closes lead from Part_1 through Polygon back to ClipRegion. LoadFromStream opens Polygon
    // itself and must start at the region's own level.
    stream->CloseSection();
    stream->CloseSection();

    TClipRegion loaded;
    loaded.LoadFromStream(*stream, true);
    EXPECT_EQ(loaded.Border().Parts(), region.Border().Parts());
    EXPECT_EQ(loaded.SmoothMode(), 3);
    stream->CloseSection();
}

TEST(ClipRegions, AnotherShapeTypeIsRefused)
{
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    // Polygons are stored with shape type 5. Type 3, a polyline, stands for a stream that holds
    // another kind of shape.
    stream->WriteInteger(QStringLiteral("ShapeType"), 3, 0);
    TClipRegion region;
    region.Border().SetParts({square});
    try {
        // With true the stored type is checked before the border is touched, which is why the
        // square survives the exception.
        region.LoadFromStream(*stream, true);
        FAIL() << "a polyline was read as a polygon";
    } catch (const EShapeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Несовместимые типы шейп-фигур"));
    }
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});
    // Without the check the type is not read, and the missing section leaves no parts.
    region.LoadFromStream(*stream, false);
    EXPECT_TRUE(region.IsEmpty());
}

TEST(ClipRegions, StoredCountsAreBounded)
{
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    stream->BeginSection(QStringLiteral("Polygon"));
    stream->WriteInteger(QStringLiteral("PartNumber"), 1, 0);
    stream->BeginSection(QStringLiteral("Part_0"));
    // Only the count is stored, with no point items behind it. The number alone has to cause the
    // refusal, before room for so many points is requested.
    stream->WriteInteger(QStringLiteral("PointNumber"), 2000000000, 0);
    stream->CloseSection();
    stream->CloseSection();
    TClipRegion region;
    EXPECT_THROW(region.LoadFromStream(*stream, false), EShapeError);

    // Missing point items stay at the origin; a missing part stays empty.
    auto sparse = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    sparse->BeginSection(QStringLiteral("Polygon"));
    sparse->WriteInteger(QStringLiteral("PartNumber"), 2, 0);
    sparse->BeginSection(QStringLiteral("Part_1"));
    sparse->WriteInteger(QStringLiteral("PointNumber"), 2, 0);
    sparse->WritePoint2D(QStringLiteral("Points_1"), 4, 5);
    sparse->CloseSection();
    sparse->CloseSection();
    // Part_0 is absent, so the first part has no points. Part_1 declares two points but stores
    // only Points_1, so its first point is (0, 0) and its second (4, 5).
    region.LoadFromStream(*sparse, false);
    EXPECT_EQ(region.Border().Parts(), (TModelPointDynMatrix {{}, {{0, 0}, {4, 5}}}));
}

TEST(ClipRegions, SmoothModeIsUndoable)
{
    // The border's edit is undoable on its own (see BorderEditsAreTheRegionsChanges).
    JournaledSquare fixture;
    auto& [journal, owner, region] = fixture;

    // The mode is already 0. Setting the current value again is not a change, so neither an undo
    // block nor a report may appear.
    region.SetSmoothMode(0);
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_TRUE(owner.changes.empty());

    region.SetSmoothMode(2);
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.changes, std::vector<std::uint32_t> {1});
    const TShapePolygon& smoothed = region.GetSmoothedBorder();
    ASSERT_EQ(smoothed.GetPartCount(), 1);
    // A closed chain of four cubic segments, one for each side of the square, takes 4 * 3 + 1 = 13
    // points, with the last one closing the curve.
    EXPECT_EQ(smoothed.GetPartPointCount(0), 13);
    EXPECT_TRUE(journal.Undo());
    EXPECT_EQ(region.SmoothMode(), 0);
    // In mode 0 there is nothing to smooth and the border itself is returned, not a copy, hence
    // the comparison of addresses. The smoothed result fetched before the undo is therefore no
    // longer the current one.
    EXPECT_EQ(&region.GetSmoothedBorder(), &region.Border());

    // Loading another mode from a stream is an undoable change as well.
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    stream->WriteInteger(QStringLiteral("SmoothMode"), 1, 0);
    region.LoadFromStream(*stream, false);
    EXPECT_EQ(region.SmoothMode(), 1);
    // The stream holds no border: the load cleared it, then changed the mode, each undoable.
    EXPECT_TRUE(region.IsEmpty());
    // The block undone above has left the list, so both blocks come from the load. The newest is
    // at the back and is undone first: the mode returns to 0, then the square comes back.
    ASSERT_EQ(journal.UndoBlocks().size(), 2u);
    EXPECT_EQ(journal.UndoBlocks().back()->GetName(), TClipRegion::smoothModeCaption());
    EXPECT_TRUE(journal.Undo());
    EXPECT_EQ(region.SmoothMode(), 0);
    EXPECT_TRUE(journal.Undo());
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});
}

// Fills a white image through the region's clip, so the black pixels are exactly what the clip let
// through. The prepare callback runs before SelectClip, so that a transform or clip it sets is
// already in force when the region is mapped.
QImage clipped(TClipRegion& region, const std::function<void(QPainter&)>& prepare, QSize size = {100, 100})
{
    QImage image = whiteImage(size);
    QPainter painter(&image);
    prepare(painter);
    TPaintFlatTransformator t = deviceOf100();
    const TSavedClip saved = region.SelectClip(painter, t);
    // The rectangle reaches far beyond the image on all sides, so it still covers everything after
    // a test has translated the painter.
    painter.fillRect(QRect(QPoint(-500, -500), QPoint(500, 500)), Qt::black);
    TClipRegion::RestoreClip(painter, saved);
    return image;
}

bool ink(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y) != Qt::white;
}

TEST(ClipRegions, ClipsToTheBorderWithinTheSavedClip)
{
    TClipRegion region;
    region.Border().SetParts({square, {{20, 20}, {40, 20}, {40, 40}, {20, 40}}});
    const QImage alone = clipped(region, [](QPainter&) {});
    // QRect built from two points includes both corners: columns 10 to 49 and rows 50 to 89, 40 by
    // 40 pixels.
    EXPECT_EQ(inkBounds(alone), QRect(QPoint(10, 50), QPoint(49, 89)));
    // The inner square is a hole: even-odd.
    EXPECT_FALSE(ink(alone, 30, 70));
    // Device (30, 70) is model (30, 30), which lies in both squares and is left out. Device (15,
    // 70) is model (15, 30), inside the outer square only, and is painted.
    EXPECT_TRUE(ink(alone, 15, 70));

    // Within an owner's clip the region only narrows it, and the owner's clip comes back afterwards.
    QImage image = whiteImage({100, 100});
    QPainter painter(&image);
    painter.setClipRect(0, 0, 30, 100);
    TPaintFlatTransformator t = deviceOf100();
    const TSavedClip saved = region.SelectClip(painter, t);
    ASSERT_TRUE(saved.has_value());
    painter.fillRect(0, 0, 100, 100, Qt::black);
    // The owner's clip allows columns 0 to 29 and the square columns 10 to 49, so 10 to 29 remain.
    // Replacing the clip instead of intersecting it would paint up to 49.
    EXPECT_EQ(inkBounds(image), QRect(QPoint(10, 50), QPoint(29, 89)));
    TClipRegion::RestoreClip(painter, saved);
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 30, 100));
}

TEST(ClipRegions, OriginsMoveTheClip)
{
    // A viewport origin (10, 20) and a window origin (3, 4): everything, the clip included, moves by (7, 16).
    TClipRegion region;
    region.Border().SetParts({square});
    // The shift is 10 - 3 = 7 and 20 - 4 = 16. The image is 120 pixels high because the moved
    // square reaches row 89 + 16 = 105 and would be cut off in an image of 100.
    const QImage image = clipped(region, [](QPainter& p) { p.translate(7, 16); }, {120, 120});
    EXPECT_EQ(inkBounds(image), QRect(QPoint(17, 66), QPoint(56, 105)));
}

class FailingStep : public TTransformationStep
{
public:
    // Throws as soon as points are to be mapped, which brings the failure into the middle of
    // SelectClip.
    void Forward(int, const TModelPoint*, TModelPoint*) const override
    {
        throw Exception(QStringLiteral("точка вне проекции"));
    }
};

class FailingTransformator : public TPaintFlatTransformator
{
public:
    // Puts the failing step in the list without adding the base class's steps. The list receives a
    // pointer to a member, so it must not be used after the transformator is gone.
    void GetSteps(TTransformationStepList& List) const override { List.append(&step); }
    FailingStep step;
};

TEST(ClipRegions, FailureKeepsTheOwnersClip)
{
    // The region cannot be mapped: SelectClip swallows the failure and returns the owner's clip, so that
    // RestoreClip puts it back instead of removing all clipping.
    TClipRegion region;
    region.Border().SetParts({square});
    QImage image = whiteImage({100, 100});
    QPainter painter(&image);
    painter.setClipRect(0, 0, 30, 40);
    FailingTransformator failing;
    const TSavedClip saved = region.SelectClip(painter, failing);
    // The saved clip has to be returned even on failure. An absent one would make RestoreClip
    // remove clipping, and the owner would then paint outside its 30 by 40 area.
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->boundingRect(), QRectF(0, 0, 30, 40));
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 30, 40));
    TClipRegion::RestoreClip(painter, saved);
    ASSERT_TRUE(painter.hasClipping());
    painter.fillRect(0, 0, 100, 100, Qt::black);
    // Here QRect takes a position and a size, so the ink is 30 by 40 pixels. Without clipping the
    // fill would cover all 100 by 100.
    EXPECT_EQ(inkBounds(image), QRect(0, 0, 30, 40));
}

TEST(ClipRegions, BezierPartOfThreeKPoints)
{
    // Mode 1 reads 3k vertices as a closed chain of k segments ending on vertex 0: the six points of a hexagon
    // make two bulging curves.
    TClipRegion region;
    // Six vertices give k = 2. The first segment runs from (10, 50) to (90, 50) with controls (10,
    // 90) and (90, 90); the second returns to (10, 50) with controls (90, 10) and (10, 10).
    region.Border().SetParts({{{10, 50}, {10, 90}, {90, 90}, {90, 50}, {90, 10}, {10, 10}}});
    region.SetSmoothMode(1);
    TPaintFlatTransformator t = deviceOf100();
    const QPainterPath path = region.DevicePath(t);
    int curves = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        // Qt stores a cubic as one CurveToElement followed by two data elements, so counting only
        // the first kind counts curves and not control points.
        curves += path.elementAt(i).type == QPainterPath::CurveToElement;
    }
    EXPECT_EQ(curves, 2);
}

TEST(ClipRegions, SmoothModesPicture)
{
    // The star has eight vertices and the inner rectangle four. Neither is a multiple of three, so
    // mode 1 is also shown on parts that do not fit its 3k rule.
    const TModelPointDynArray star {{10, 50}, {30, 60}, {50, 90}, {60, 60}, {90, 50}, {60, 40}, {50, 10}, {30, 40}};
    QImage picture = whiteImage({400, 100});
    QPainter painter(&picture);
    for (int mode = 0; mode < 4; ++mode) {
        TClipRegion region;
        region.Border().SetParts({star, {{40, 45}, {55, 45}, {55, 55}, {40, 55}}});
        region.SetSmoothMode(static_cast<std::uint8_t>(mode));
        // Each mode gets its own panel of 100 pixels: moving the origin left by 100 * mode moves
        // the drawing right, so in mode 2 model x 10 lands on device x 210.
        TPaintFlatTransformator t(TRect {0, 0, 100, 100}, TFlatPoint {-100.0 * mode, 100}, 1, 1, luMetre);
        const TSavedClip saved = region.SelectClip(painter, t);
        // Stripes show what the clip lets through.
        for (int y = 0; y < 100; y += 4) {
            // The stripes run across all four panels, so a clip that is too wide would leave marks
            // in a neighbouring panel as well.
            painter.fillRect(0, y, 400, 2, QColor(30, 60, 160));
        }
        // The clip must be gone before the red points are drawn. They mark the star's original
        // vertices, and some could otherwise be cut off where the curve does not reach them.
        TClipRegion::RestoreClip(painter, saved);
        painter.setPen(Qt::red);
        for (const TModelPoint& v : star) {
            painter.drawPoint(t.ModelPointToDevice(v).X, t.ModelPointToDevice(v).Y);
        }
    }
    painter.end();
    expectMatchesReference(picture, QStringLiteral("ClipRegionModes.png"), ExactChannels, NoPixels);
}

} // namespace

// ---------------------------------------------------------------------------
// The border as a shape, and the automation twins

namespace {

const TModelPointDynArray triangle {{0, 0}, {8, 0}, {4, 6}};

TEST(ClipRegions, BorderEditsAreTheRegionsChanges)
{
    TUndoJournal journal;
    Owner owner;
    owner.journal = &journal;
    TClipRegion region {ComPtr<IObjectEvents>(&owner)};
    // Making the region records nothing and reports nothing.
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_TRUE(owner.changes.empty());
    EXPECT_TRUE(region.IsEmpty());
    // The border reports its edits to the region as its owner, and the region passes them on. The
    // cast selects the right base of the region, since pointers to different bases can differ in
    // address.
    EXPECT_EQ(region.Border().Owner(), static_cast<IFigureEvents*>(&region));

    region.Border().SetParts({square});
    EXPECT_EQ(owner.changes, std::vector<std::uint32_t> {1});
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    EXPECT_TRUE(journal.Undo());
    EXPECT_TRUE(region.IsEmpty());
}

TEST(ClipRegions, SetBorderTakesAnyShapeAsAPolygon)
{
    TClipRegion region;
    // A polyline carries the same points under another shape type. Only the points are taken over,
    // and the border stays a polygon.
    TShapePolyline line(TModelPointDynMatrix {triangle});
    region.SetBorder(&line);
    EXPECT_EQ(region.Border().GetShapeType(), 5);
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {triangle});
    // Stored as a polygon, as if it had been one.
    TClipRegion polygon;
    polygon.Border().SetParts({triangle});
    EXPECT_TRUE(TClipRegion::SameClipRegion(&region, &polygon));

    // Its own border assigned to itself stays.
    region.SetBorder(&region.Border());
    // Emptying the border before copying from the argument would lose the points here, because
    // source and target are the same object.
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {triangle});

    region.SetBorder(nullptr);
    EXPECT_TRUE(region.IsEmpty());
}

TEST(ClipRegions, ImageReadFailuresChangeNothingUnderAJournal)
{
    // The setter refuses the lengths before it changes the border, so nothing is recorded either.
    JournaledSquare fixture;
    auto& [journal, owner, region] = fixture;
    QByteArray bytes = imageWithLengths({2, 2}, 3);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_THROW(region.ReadClipRegionImage(buffer), EShapeError);
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});
    // Comparing the points is not enough: clearing the border and then putting it back would give
    // the same square but leave undo blocks and reports behind.
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_TRUE(owner.changes.empty());
}

TEST(ClipRegions, SmoothedBorderFollowsTheBorder)
{
    TClipRegion region;
    region.Border().SetParts({square});
    region.SetSmoothMode(2);
    // Copied by value, because the edit below makes the smoothed border be computed anew and a
    // reference would show the new points.
    const TModelPointDynMatrix before = region.GetSmoothedBorder().Parts();
    EXPECT_EQ(region.GetSmoothedBorder().GetShapeType(), 5);
    // The smoothed border is derived data without an owner, so nothing done to it is reported as a
    // change of the region.
    EXPECT_EQ(region.GetSmoothedBorder().Owner(), nullptr);
    // The cache is kept while nothing changes.
    EXPECT_EQ(&region.GetSmoothedBorder(), &region.GetSmoothedBorder());

    // Moves vertex 2 of part 0 from (50, 50) to (90, 90). The edit goes through the border, not
    // the region, and must still invalidate the smoothed curve.
    region.Border().SetPartPoint(0, 2, {90, 90});
    const TModelPointDynMatrix after = region.GetSmoothedBorder().Parts();
    ASSERT_EQ(after.size(), 1);
    EXPECT_NE(after, before);
    // The curve passes through the moved vertex (method 1 interpolates).
    EXPECT_TRUE(std::any_of(after[0].cbegin(), after[0].cend(), [](const TModelPoint& p) {
        return p == TModelPoint {90, 90};
    }));
}

// ---------------------------------------------------------------------------
// Twins

// A view's transformer handing out the transformator behind it.
class TransformerOf final : public TComObject<ICoordinateTransformer>
{
public:
    // Keeps only a plain pointer. The transformator belongs to the caller and must outlive this
    // object.
    explicit TransformerOf(TCoordinateTransformator* transformator)
        : m_transformator(transformator)
    {
    }
    // Returns the point unchanged. The clip tests expect y to be flipped, so their mapping comes
    // from the handle below and not from this method.
    HRESULT Transform(double x, double y, double* outX, double* outY) override
    {
        *outX = x;
        *outY = y;
        return S_OK;
    }
    HRESULT TransformatorHandle(TCoordinateTransformator** transformator) override
    {
        *transformator = m_transformator;
        return S_OK;
    }

private:
    TCoordinateTransformator* m_transformator;
};

class ClipRegionTwin : public testing::Test
{
protected:
    ClipRegionTwin() { region.Border().SetParts({square}); }

    // Declared before the region, so it is constructed first and still exists while the region is
    // destroyed.
    FiguresFactories factories;
    TClipRegion region;
};

TEST_F(ClipRegionTwin, EveryMemberIsBound)
{
    EXPECT_TRUE(TCClipRegion::dispatchTable().unboundMembers().empty());
    EXPECT_EQ(TCClipRegion::dispatchTable().strayBindingCount(), 0);
    EXPECT_TRUE(TCClipRegionShape::dispatchTable().unboundMembers().empty());
    EXPECT_EQ(TCClipRegionShape::dispatchTable().strayBindingCount(), 0);
}

// A call through the twin, split into an action and a check. Cases that only read have an empty
// action; the check sees both the region and the twin, so it can compare the two views.
struct TwinCase
{
    const char* name;
    // Acts on the twin of a region whose border is the square.
    std::function<void(IDispatch* twin)> act;
    std::function<void(TClipRegion& region, IDispatch* twin)> check;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface instead of TestWithParam.
class TwinMember : public ClipRegionTwin, public testing::WithParamInterface<TwinCase>
{
};

TEST_P(TwinMember, ActsOnTheRegion)
{
    // Held until the check is done, so that action and check work on the same twin.
    ComPtr<IClipRegion> twin = region.GetComObject();
    GetParam().act(twin.get());
    GetParam().check(region, twin.get());
}

OleVariant nilDispatch()
{
    // The cast gives the null a type, so the variant holds a null object and the call tests a nil
    // argument rather than a missing one.
    return OleVariant(static_cast<IDispatch*>(nullptr));
}

// Each row gets a fresh fixture and so starts from the square, whatever another row did to its
// region.
INSTANTIATE_TEST_SUITE_P(ClipRegions, TwinMember,
    testing::Values(TwinCase {"BorderGet", [](IDispatch*) {},
                        [](TClipRegion& region, IDispatch* twin) {
                            ComPtr<IDispatch> border = oleGet(twin, QStringLiteral("Border")).toDispatch();
                            ASSERT_TRUE(border);
                            EXPECT_EQ(oleGet(border.get(), QStringLiteral("PointCount")).toInt(), 4);
                            EXPECT_EQ(oleGet(border.get(), QStringLiteral("ShapeType")).toInt(), 5);
                            // One twin for the border, the one the border itself hands out.
                            EXPECT_EQ(oleGet(twin, QStringLiteral("Border")).toDispatch().get(), border.get());
                            EXPECT_EQ(region.Border().GetAutomationObject().get(), border.get());
                        }},
        TwinCase {"BorderPutPolygon",
            [](IDispatch* twin) {
                // This shape is gone when the action returns, before the check runs. The put
                // therefore has to copy the points and must not keep the shape.
                TShapePolygon other(TModelPointDynMatrix {triangle});
                olePut(twin, QStringLiteral("Border"), OleVariant(other.GetAutomationObject().get()));
            },
            [](TClipRegion& region, IDispatch*) {
                EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {triangle});
            }},
        TwinCase {"BorderPutPolyline",
            [](IDispatch* twin) {
                TShapePolyline other(TModelPointDynMatrix {triangle});
                olePut(twin, QStringLiteral("Border"), OleVariant(other.GetAutomationObject().get()));
            },
            [](TClipRegion& region, IDispatch*) {
                EXPECT_EQ(region.Border().GetShapeType(), 5);
                EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {triangle});
            }},
        TwinCase {"BorderPutNil", [](IDispatch* twin) { olePut(twin, QStringLiteral("Border"), nilDispatch()); },
            [](TClipRegion& region, IDispatch*) { EXPECT_TRUE(region.IsEmpty()); }},
        TwinCase {"BorderEditedThroughItsTwin",
            [](IDispatch* twin) {
                ComPtr<IDispatch> border = oleGet(twin, QStringLiteral("Border")).toDispatch();
                // The border's twin edits the region's own border, not a copy: the point is
                // appended to part 0 as its fifth vertex.
                oleCall(border.get(), QStringLiteral("AddPoint"), {30.0, 70.0});
            },
            [](TClipRegion& region, IDispatch*) {
                EXPECT_EQ(region.Border().GetPartPoints(0),
                    (TModelPointDynArray {{10, 10}, {50, 10}, {50, 50}, {10, 50}, {30, 70}}));
            }},
        TwinCase {"Name", [](IDispatch* twin) { olePut(twin, QStringLiteral("Name"), QStringLiteral("Граница")); },
            [](TClipRegion& region, IDispatch* twin) {
                EXPECT_EQ(region.Name, QStringLiteral("Граница"));
                EXPECT_EQ(oleGet(twin, QStringLiteral("Name")).toString(), QStringLiteral("Граница"));
            }},
        TwinCase {"ObjectHandle", [](IDispatch*) {},
            [](TClipRegion& region, IDispatch* twin) {
                const std::int32_t handle = oleGet(twin, QStringLiteral("ObjectHandle")).toInt();
                // Zero is what a twin without a region answers, so a live region's handle must
                // differ from it. FromHandle leads back from the number to the same object.
                EXPECT_NE(handle, 0);
                EXPECT_EQ(handle, region.Handle());
                EXPECT_EQ(TClipRegion::FromHandle(handle), &region);
            }},
        TwinCase {"AssignNil", [](IDispatch* twin) { oleCall(twin, QStringLiteral("Assign"), {nilDispatch()}); },
            [](TClipRegion& region, IDispatch*) { EXPECT_TRUE(region.IsEmpty()); }},
        TwinCase {"Clear", [](IDispatch* twin) { oleCall(twin, QStringLiteral("Clear")); },
            [](TClipRegion& region, IDispatch*) { EXPECT_TRUE(region.IsEmpty()); }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ClipRegionTwin, AssignBetweenTwoTwins)
{
    TClipRegion other;
    other.Border().SetParts({triangle, square});
    other.Name = QStringLiteral("Другая");
    other.SetSmoothMode(3);
    region.Name = QStringLiteral("Своя");
    ComPtr<IClipRegion> twin = region.GetComObject();
    ComPtr<IClipRegion> otherTwin = other.GetComObject();
    // The same rule as for a direct Assign: the two-part border comes over, while the name and
    // mode 0 of the target stay.
    oleCall(twin.get(), QStringLiteral("Assign"), {OleVariant(static_cast<IDispatch*>(otherTwin.get()))});
    EXPECT_TRUE(TClipRegion::SameClipRegion(&region, &other));
    EXPECT_EQ(region.Name, QStringLiteral("Своя"));
    EXPECT_EQ(region.SmoothMode(), 0);
}

TEST_F(ClipRegionTwin, TwinWithoutRegionAnswersEmpty)
{
    // Declared outside the block so that it outlives the region, whose end must clear the twin's
    // pointer to it.
    ComPtr<IClipRegion> twin;
    {
        TClipRegion gone;
        gone.Border().SetParts({square});
        gone.Name = QStringLiteral("Ушедшая");
        twin = gone.GetComObject();
    }
    auto* held = static_cast<TCClipRegion*>(twin.get());
    EXPECT_EQ(held->Region(), nullptr);

    // A deliberately invalid non-null value that is never dereferenced. It proves that get_Border
    // writes null itself; with a null start an untouched output would pass unnoticed. The -1
    // values below serve the same purpose.
    IShapePolygon* border = reinterpret_cast<IShapePolygon*>(1);
    EXPECT_EQ(twin->get_Border(&border), S_OK);
    EXPECT_EQ(border, nullptr);
    QString name = QStringLiteral("x");
    EXPECT_EQ(twin->get_Name(&name), S_OK);
    EXPECT_TRUE(name.isEmpty());
    EXPECT_EQ(twin->put_Name(QStringLiteral("y")), S_OK);
    std::int32_t handle = -1;
    EXPECT_EQ(twin->get_ObjectHandle(&handle), S_OK);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(twin->put_Border(nullptr), S_OK);
    EXPECT_EQ(twin->Assign(region.GetComObject().get()), S_OK);
    std::int32_t saved = -1;
    // With no region the call succeeds at once, even with a null transformer and device 0, and
    // reports 0 for nothing saved.
    EXPECT_EQ(twin->SelectClip(0, nullptr, &saved), S_OK);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(twin->RestoreClip(0, 0), S_OK);
    EXPECT_EQ(twin->Clear(), S_OK);
    // The live region it was asked to copy is untouched.
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});
}

TEST_F(ClipRegionTwin, AttachedTwinLeavesTheRegionAlive)
{
    {
        // This twin only refers to the region. Releasing the last reference at the end of the
        // block destroys the twin, and the region must then forget it instead of handing out a
        // dead pointer.
        ComPtr<IClipRegion> twin = region.GetComObject();
        auto* held = static_cast<TCClipRegion*>(twin.get());
        EXPECT_TRUE(held->Attached());
        EXPECT_EQ(held->Region(), &region);
        // Asked again, the region hands out the same twin.
        EXPECT_EQ(region.GetComObject().get(), twin.get());
    }
    // The twin died first: the region makes a new one on request, and it works.
    ComPtr<IClipRegion> again = region.GetComObject();
    EXPECT_EQ(oleGet(again.get(), QStringLiteral("ObjectHandle")).toInt(), region.Handle());
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});
}

TEST_F(ClipRegionTwin, OwningTwinMakesAndFreesItsRegion)
{
    // Created on its own and not by a region, the twin makes a region and owns it. That region has
    // no owner events to report to.
    ComPtr<TCClipRegion> twin = createAutoObject<TCClipRegion>();
    ASSERT_NE(twin->Region(), nullptr);
    EXPECT_FALSE(twin->Attached());
    TClipRegion* own = twin->Region();
    EXPECT_EQ(own->OwnerEvents(), nullptr);
    // The region knows its twin.
    EXPECT_EQ(own->GetComObject().get(), static_cast<IClipRegion*>(twin.get()));

    ComPtr<IDispatch> border = oleGet(twin.get(), QStringLiteral("Border")).toDispatch();
    // The list is flat, x and y in turn, so six numbers make three points.
    oleCall(border.get(), QStringLiteral("SetPoints"), {QList<OleVariant> {0.0, 0.0, 4.0, 0.0, 4.0, 4.0}});
    EXPECT_EQ(own->PointCount(), 3);
    // Taken now because the region is destroyed along with the twin, after which the pointer to it
    // must not be used.
    const std::int32_t handle = own->Handle();

    // The region dies with its twin; its border's twin lives on without a figure.
    twin.reset();
    EXPECT_EQ(TClipRegion::FromHandle(handle), nullptr);
    EXPECT_EQ(oleGet(border.get(), QStringLiteral("PointCount")).toInt(), 0);
    // Adding a point to a border twin whose figure is gone must pass without an error and without
    // touching the freed border.
    oleCall(border.get(), QStringLiteral("AddPoint"), {1.0, 1.0});
    // The interface returned by the query is released at the end of this statement. The plain
    // pointer stays valid because border still holds the object.
    auto* shapeTwin = dynamic_cast<TCClipRegionShape*>(
        static_cast<IShapePolygon*>(queryInterface<IShapePolygon>(border.get()).get()));
    ASSERT_NE(shapeTwin, nullptr);
    EXPECT_EQ(shapeTwin->Region(), nullptr);
    EXPECT_EQ(shapeTwin->Figure(), nullptr);
}

TEST_F(ClipRegionTwin, BorderTwinDiesFirst)
{
    // Valid only inside the block below; the object goes away with the last reference to it.
    TCClipRegionShape* first = nullptr;
    {
        ComPtr<IShapePolygon> border = region.GetBorderComObject();
        first = static_cast<TCClipRegionShape*>(border.get());
        EXPECT_EQ(first->Region(), &region);
        EXPECT_EQ(first->Figure(), &region.Border());
    }
    // The border must drop its link when its twin dies, or the next request would return a
    // destroyed object.
    EXPECT_EQ(region.Border().Twin(), nullptr);
    // A new one is made, attached to the same border.
    ComPtr<IShapePolygon> border = region.GetBorderComObject();
    EXPECT_EQ(oleGet(border.get(), QStringLiteral("PointCount")).toInt(), 4);
}

TEST_F(ClipRegionTwin, RegionDiesFirst)
{
    ComPtr<IClipRegion> twin;
    ComPtr<IShapePolygon> border;
    {
        TClipRegion gone;
        gone.Border().SetParts({square});
        twin = gone.GetComObject();
        // Both twins are held, so both outlive the region and each must lose its own link: one to
        // the region, the other to the region and the border.
        border = gone.GetBorderComObject();
    }
    EXPECT_EQ(static_cast<TCClipRegion*>(twin.get())->Region(), nullptr);
    auto* shapeTwin = static_cast<TCClipRegionShape*>(border.get());
    EXPECT_EQ(shapeTwin->Region(), nullptr);
    EXPECT_EQ(shapeTwin->Figure(), nullptr);
    std::int32_t count = -1;
    EXPECT_EQ(border->get_PointCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// A white picture registered as a surface device, painted on with its left 30 pixels clipped, and a transformer
// of its 100 units.
struct ClippedDevice
{
    // The members build on each other in this order: the device is registered with the image's
    // address, the transformer points to the transformator, and the painter opens on the image.
    // Reordering them would use members not yet constructed.
    QImage image = whiteImage({100, 100});
    std::int32_t device = RegisterSurfaceDevice(&image);
    TPaintFlatTransformator transformator = deviceOf100();
    ComPtr<TransformerOf> transformer = makeComObject<TransformerOf>(&transformator);
    QPainter painter {&image};

    ClippedDevice() { painter.setClipRect(0, 0, 30, 100); }
    ~ClippedDevice()
    {
        // A test may already have ended the painter. The body runs before the members are
        // destroyed, so painting stops and the device is unregistered while the image still
        // exists.
        if (painter.isActive()) {
            painter.end();
        }
        UnregisterSurfaceDevice(device);
    }
};

TEST_F(ClipRegionTwin, SelectClipThroughTheTwin)
{
    ClippedDevice clipped;
    auto& [image, device, transformator, transformer, painter] = clipped;
    ComPtr<IClipRegion> twin = region.GetComObject();

    std::int32_t saved = 0;
    ASSERT_EQ(twin->SelectClip(device, transformer.get(), &saved), S_OK);
    // The saved clip is kept on the twin's side and handed out as a number, with 0 meaning that
    // nothing was saved. RestoreClip takes the number back and releases the entry, which brings
    // the count to 0 again.
    EXPECT_NE(saved, 0);
    EXPECT_EQ(SavedClipCount(), 1);
    painter.fillRect(0, 0, 100, 100, Qt::black);
    EXPECT_EQ(inkBounds(image), QRect(QPoint(10, 50), QPoint(29, 89)));
    ASSERT_EQ(twin->RestoreClip(device, saved), S_OK);
    EXPECT_EQ(SavedClipCount(), 0);
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 30, 100));

    // Without a saved clip, restoring removes clipping; a device nobody paints on is left alone.
    ASSERT_EQ(twin->RestoreClip(device, 0), S_OK);
    EXPECT_FALSE(painter.hasClipping());
    painter.end();
    // With no active painter the call still succeeds. It overwrites the old number with 0 and
    // stores nothing, so no restore is owed.
    EXPECT_EQ(twin->SelectClip(device, transformer.get(), &saved), S_OK);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(SavedClipCount(), 0);
}

TEST_F(ClipRegionTwin, SelectClipByNameWithTheSavedClipOut)
{
    ClippedDevice clipped;
    auto& [image, device, transformator, transformer, painter] = clipped;
    ComPtr<IClipRegion> twin = region.GetComObject();

    OleVariant saved(0);
    OleVariant device_(device);
    // The transformer goes in as an unknown interface and not as a dispatch object; the call has
    // to find ICoordinateTransformer behind it.
    OleVariant transformerArg = OleVariant::unknown(static_cast<ICoordinateTransformer*>(transformer.get()));
    // The last argument is passed by reference, so the call can write the saved clip's number into
    // the variant. RestoreClip below gets the same variant by value.
    oleCall(twin.get(), QStringLiteral("SelectClip"), {device_, transformerArg, OleVariant::byRef(&saved)});
    EXPECT_NE(saved.toInt(), 0);
    oleCall(twin.get(), QStringLiteral("RestoreClip"), {device_, saved});
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 30, 100));
    EXPECT_EQ(SavedClipCount(), 0);
}

} // namespace

namespace {

// The shapes take more points than a stored clip border may declare: the border's own limit holds in both forms.
TEST(ClipRegions, StoredCountsAboveTheBordersLimit)
{
    TClipRegion region;
    region.Border().SetParts({square});
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    stream->BeginSection(QStringLiteral("Polygon"));
    stream->WriteInteger(QStringLiteral("PartNumber"), 2, 0);
    for (int part = 0; part < 2; ++part) {
        stream->BeginSection(QStringLiteral("Part_%1").arg(part));
        // Each part alone may be within the limit, but together they exceed it: for an even limit
        // M, 2 * (M / 2 + 1) = M + 2. The limit thus applies to the sum over the parts.
        stream->WriteInteger(QStringLiteral("PointNumber"), TClipRegion::MaxStoredPoints / 2 + 1, 0);
        stream->CloseSection();
    }
    stream->CloseSection();
    try {
        region.LoadFromStream(*stream, false);
        FAIL() << "accepted";
    } catch (const EShapeError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Недопустимое число точек"));
    }
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});

    // The binary form declares its total directly, so one point above the limit in a single part
    // is enough.
    QByteArray bytes = header(TClipRegion::MaxStoredPoints + 1, 1);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_THROW(region.ReadClipRegionImage(buffer), EShapeError);
    EXPECT_EQ(region.Border().Parts(), TModelPointDynMatrix {square});
}

} // namespace
