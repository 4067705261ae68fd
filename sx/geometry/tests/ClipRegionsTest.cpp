/*
 * Checks a clip region: a border of one or more parts in model coordinates, filled even-odd, with
 * an optional smoothing mode. The border is stored and read back in two formats, a binary image
 * and named sections of a property stream, and the tests of refused images expect the old border
 * to survive. For drawing, SelectClip maps the border to device pixels, narrows the painter's clip
 * and returns what RestoreClip needs afterwards to put the painter back. The drawing tests judge
 * the clip by which pixels a large fill reaches.
 */
#include "sx/geometry/ClipRegions.h"

#include "sx/base/PrpStrms.h"
#include "sx/base/PrpStrmsOld.h"
#include "sx/base/SStreams.h"
#include "sx/base/Undos.h"
#include "sx/geometry/Coords.h"
#include "tests/main/PictureCompare.h"

#include <QBuffer>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>

// Exact equality, for comparing borders as they were stored.
static bool operator==(const TDoublePoint& a, const TDoublePoint& b)
{
    // The operator stands outside the unnamed namespace so that comparisons inside container
    // templates can find it through the point type; lookup by argument does not reach into an
    // unnamed namespace.
    return a.X == b.X && a.Y == b.Y;
}

namespace {

// Regions are filled without antialiasing: exact pixels.
constexpr int ExactChannels = 0;
constexpr int NoPixels = 0;

const TModelPointDynArray square {{10, 10}, {50, 10}, {50, 50}, {10, 50}};

// Model (x, y) lands on device (x, 100 - y).
TPaintFlatTransformator deviceOf100()
{
    // The flat point is the model position of the device's top left corner, so the square's model
    // range 10 to 50 in Y becomes device 50 to 90.
    return TPaintFlatTransformator(TRect {0, 0, 100, 100}, TFlatPoint {0, 100}, 1, 1, luMetre);
}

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

    TUndoJournal* journal = nullptr;
    std::vector<std::uint32_t> changes;
};

TEST(ClipRegions, EmptyRegion)
{
    TClipRegion region;
    EXPECT_TRUE(region.IsEmpty());
    // An empty region is just a zero point count of four bytes, with no part count, lengths or
    // bounds after it; a null region writes the same.
    EXPECT_EQ(imageOf(&region), QByteArray(4, '\0'));
    EXPECT_EQ(imageOf(nullptr), QByteArray(4, '\0'));
    EXPECT_TRUE(TClipRegion::SameClipRegion(&region, nullptr));

    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    region.SaveToStream(*stream, true);
    EXPECT_FALSE(stream->OpenSection(QStringLiteral("Polygon")));

    QImage image = whiteImage({20, 20});
    QPainter painter(&image);
    painter.setClipRect(0, 0, 5, 5);
    TPaintFlatTransformator t = deviceOf100();
    const TSavedClip saved = region.SelectClip(painter, t);
    EXPECT_FALSE(saved.has_value());
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 5, 5));
    // A saved clip without a value means there is no clip to put back, so RestoreClip turns
    // clipping off altogether, here even the 5 by 5 clip that SelectClip had left alone.
    TClipRegion::RestoreClip(painter, saved);
    EXPECT_FALSE(painter.hasClipping());
}

TEST(ClipRegions, MemoryImageLayout)
{
    TClipRegion region;
    region.SetBorder({{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}}});
    const QByteArray image = imageOf(&region);
    // In order: point count, part count, the four points of both parts run together at 16 bytes
    // each, two part lengths, and four doubles of bounds; 112 bytes in all. The lengths 3 and 1
    // are what divides the points into parts again.
    ASSERT_EQ(image.size(), 4 + 4 + 4 * 16 + 2 * 4 + 32);
    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(ReadInteger(buffer), 4);
    EXPECT_EQ(ReadInteger(buffer), 2);
    for (double expected : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}) {
        EXPECT_EQ(ReadDouble(buffer), expected);
    }
    EXPECT_EQ(ReadInteger(buffer), 3);
    EXPECT_EQ(ReadInteger(buffer), 1);
    // Left, Top, Right, Bottom.
    for (double expected : {1.0, 8.0, 7.0, 2.0}) {
        EXPECT_EQ(ReadDouble(buffer), expected);
    }
}

TEST(ClipRegions, StoredBoundsAreIgnored)
{
    TClipRegion region;
    region.SetBorder({square});
    QByteArray image = imageOf(&region);
    const double wrong[4] = {-1000, 1000, 1000, -1000};
    // The bounds are the last 32 bytes of the image. Replacing them with a far larger rectangle
    // must make no difference to the region read back.
    std::memcpy(image.data() + image.size() - 32, wrong, 32);
    QBuffer buffer(&image);
    buffer.open(QIODevice::ReadOnly);
    TClipRegion copy;
    copy.ReadClipRegionImage(buffer);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&region, &copy));
}

struct BadImage
{
    const char* name;
    QByteArray bytes;
    const char* message;
};

QByteArray header(std::int32_t points, std::int32_t parts)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteInteger(buffer, points);
    WriteInteger(buffer, parts);
    return buffer.data();
}

// Builds an image complete down to its bounds, so that a refusal comes from the lengths and not
// from missing data. The lengths are written as given and need not add up to the point count.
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
    region.SetBorder({square});
    QByteArray bytes = GetParam().bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        region.ReadClipRegionImage(buffer);
        FAIL() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(GetParam().message));
    }
    // Reading has to check the whole image before it replaces the border, or a failure halfway
    // would leave a damaged region.
    EXPECT_EQ(region.Border(), TModelPointDynMatrix {square});
}

// NegativeLength uses 4 and -1 because they add up to the 3 points: a check of the sum alone would
// accept them, so each length needs its own check. LengthsDisagree has valid lengths whose sum is
// 4 instead of 3. CountBeyondData announces 1000 points, 16000 bytes, and then ends.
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
    a.SetBorder({square, {{20, 20}, {30, 20}, {25, 30}}});
    a.Name = QStringLiteral("Граница");
    a.SetSmoothMode(2);
    TClipRegion b;
    b.Name = QStringLiteral("Своя");
    // Assign takes over the border alone; the target keeps its own name and smoothing mode, and
    // comparison looks at neither.
    b.Assign(&a);
    EXPECT_EQ(b.Border(), a.Border());
    EXPECT_EQ(b.Name, QStringLiteral("Своя"));
    EXPECT_EQ(b.SmoothMode(), 0);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&a, &b));
    b.SetSmoothMode(3);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&a, &b));
    b.SetBorder({square});
    EXPECT_FALSE(TClipRegion::SameClipRegion(&a, &b));
    EXPECT_FALSE(TClipRegion::SameClipRegion(&a, nullptr));
    b.Assign(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    const auto copy = TClipRegion::CreateCopy(&a);
    EXPECT_TRUE(TClipRegion::SameClipRegion(&a, copy.get()));
}

TEST(ClipRegions, PropertyStreamRoundTrip)
{
    TClipRegion region;
    region.SetBorder({square, {{20, 20}, {30, 20}, {25, 30}}});
    region.SetSmoothMode(3);
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    stream->BeginSection(QStringLiteral("ClipRegion"));
    region.SaveToStream(*stream, true);
    stream->CloseSection();

    ASSERT_TRUE(stream->OpenSection(QStringLiteral("ClipRegion")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("ShapeType"), 0), 5);
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Polygon")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("PartNumber"), 0), 2);
    // Parts and points are numbered from 0, so Part_1 is the triangle and Points_2 its last
    // vertex.
    ASSERT_TRUE(stream->OpenSection(QStringLiteral("Part_1")));
    EXPECT_EQ(stream->ReadInteger(QStringLiteral("PointNumber"), 0), 3);
    double x = 0;
    double y = 0;
    ASSERT_TRUE(stream->ReadPoint2D(QStringLiteral("Points_2"), x, y));
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, 30);
    // Closes Part_1 and Polygon but leaves ClipRegion open, because LoadFromStream reads from the
    // current section.
    stream->CloseSection();
    stream->CloseSection();

    TClipRegion loaded;
    loaded.LoadFromStream(*stream, true);
    EXPECT_EQ(loaded.Border(), region.Border());
    EXPECT_EQ(loaded.SmoothMode(), 3);
    stream->CloseSection();
}

TEST(ClipRegions, AnotherShapeTypeIsRefused)
{
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    stream->WriteInteger(QStringLiteral("ShapeType"), 3, 0);
    TClipRegion region;
    region.SetBorder({square});
    try {
        region.LoadFromStream(*stream, true);
        FAIL() << "a polyline was read as a polygon";
    } catch (const EClipRegionError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Несовместимые типы шейп-фигур"));
    }
    EXPECT_EQ(region.Border(), TModelPointDynMatrix {square});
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
    stream->WriteInteger(QStringLiteral("PointNumber"), 2000000000, 0);
    stream->CloseSection();
    stream->CloseSection();
    TClipRegion region;
    EXPECT_THROW(region.LoadFromStream(*stream, false), EClipRegionError);

    // Missing point items stay at the origin; a missing part stays empty.
    auto sparse = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    sparse->BeginSection(QStringLiteral("Polygon"));
    sparse->WriteInteger(QStringLiteral("PartNumber"), 2, 0);
    sparse->BeginSection(QStringLiteral("Part_1"));
    sparse->WriteInteger(QStringLiteral("PointNumber"), 2, 0);
    sparse->WritePoint2D(QStringLiteral("Points_1"), 4, 5);
    sparse->CloseSection();
    sparse->CloseSection();
    region.LoadFromStream(*sparse, false);
    // Part_0 was never written, so the first part is empty but still counted; in Part_1 the absent
    // Points_0 gives (0, 0) ahead of the stored (4, 5).
    EXPECT_EQ(region.Border(), (TModelPointDynMatrix {{}, {{0, 0}, {4, 5}}}));
}

TEST(ClipRegions, SmoothModeIsUndoable)
{
    TUndoJournal journal;
    Owner owner;
    owner.journal = &journal;
    // The region refers to the owner and the owner to the journal. Declared in this order they are
    // destroyed in reverse, so neither reference outlives its target.
    TClipRegion region {ComPtr<IObjectEvents>(&owner)};
    region.SetBorder({square});
    owner.changes.clear();

    region.SetSmoothMode(0);
    // Still empty after SetBorder too: setting the border leaves no undo step, and setting the
    // mode it already has neither records nor reports anything.
    EXPECT_TRUE(journal.UndoBlocks().empty());
    EXPECT_TRUE(owner.changes.empty());

    region.SetSmoothMode(2);
    ASSERT_EQ(journal.UndoBlocks().size(), 1u);
    EXPECT_EQ(owner.changes, std::vector<std::uint32_t> {1});
    const TModelPointDynMatrix& smoothed = region.GetSmoothedBorder();
    ASSERT_EQ(smoothed.size(), 1);
    // A closed Bezier chain through the four corners: the start point plus three points for each
    // of four segments, 1 + 3 * 4 = 13.
    EXPECT_EQ(smoothed[0].size(), 13);
    EXPECT_TRUE(journal.Undo());
    EXPECT_EQ(region.SmoothMode(), 0);
    // In mode 0 the smoothed border is the border itself, the same object and not a copy.
    EXPECT_EQ(&region.GetSmoothedBorder(), &region.Border());

    // Loading another mode from a stream is an undoable change as well.
    auto stream = CreateMemoryPropertyStream(QString(), &PropertyStreamOldClass());
    stream->WriteInteger(QStringLiteral("SmoothMode"), 1, 0);
    region.LoadFromStream(*stream, false);
    EXPECT_EQ(region.SmoothMode(), 1);
    // The undone step has left the undo list, so the single block here is the one made by loading.
    EXPECT_EQ(journal.UndoBlocks().size(), 1u);
}

QImage clipped(TClipRegion& region, const std::function<void(QPainter&)>& prepare, QSize size = {100, 100})
{
    QImage image = whiteImage(size);
    QPainter painter(&image);
    prepare(painter);
    TPaintFlatTransformator t = deviceOf100();
    const TSavedClip saved = region.SelectClip(painter, t);
    // The fill reaches far beyond the image on all sides, even after a shift of the origin, so the
    // inked pixels are limited by the clip alone.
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
    region.SetBorder({square, {{20, 20}, {40, 20}, {40, 40}, {20, 40}}});
    const QImage alone = clipped(region, [](QPainter&) {});
    // Model 10 to 50 in X fills pixels 10 to 49, and device 50 to 90 in Y fills rows 50 to 89;
    // both corners of the QRect are inclusive. The pixel (30, 70) tested next is model (30, 30),
    // inside both squares.
    EXPECT_EQ(inkBounds(alone), QRect(QPoint(10, 50), QPoint(49, 89)));
    // The inner square is a hole: even-odd.
    EXPECT_FALSE(ink(alone, 30, 70));
    EXPECT_TRUE(ink(alone, 15, 70));

    // Within an owner's clip the region only narrows it, and the owner's clip comes back afterwards.
    QImage image = whiteImage({100, 100});
    QPainter painter(&image);
    painter.setClipRect(0, 0, 30, 100);
    TPaintFlatTransformator t = deviceOf100();
    const TSavedClip saved = region.SelectClip(painter, t);
    ASSERT_TRUE(saved.has_value());
    painter.fillRect(0, 0, 100, 100, Qt::black);
    EXPECT_EQ(inkBounds(image), QRect(QPoint(10, 50), QPoint(29, 89)));
    TClipRegion::RestoreClip(painter, saved);
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 30, 100));
}

TEST(ClipRegions, OriginsMoveTheClip)
{
    // A viewport origin (10, 20) and a window origin (3, 4): everything, the clip included, moves by (7, 16).
    TClipRegion region;
    region.SetBorder({square});
    const QImage image = clipped(region, [](QPainter& p) { p.translate(7, 16); }, {120, 120});
    // The unshifted bounds (10, 50) to (49, 89) plus (7, 16). Row 105 would fall outside the usual
    // 100 pixels, hence the larger image.
    EXPECT_EQ(inkBounds(image), QRect(QPoint(17, 66), QPoint(56, 105)));
}

class FailingStep : public TTransformationStep
{
public:
    void Forward(int, const TModelPoint*, TModelPoint*) const override
    {
        throw Exception(QStringLiteral("точка вне проекции"));
    }
};

class FailingTransformator : public TPaintFlatTransformator
{
public:
    // The list receives the address of a member, so the transformator must outlive any list it
    // fills.
    void GetSteps(TTransformationStepList& List) const override { List.append(&step); }
    FailingStep step;
};

TEST(ClipRegions, FailureKeepsTheOwnersClip)
{
    // The region cannot be mapped: SelectClip swallows the failure and returns the owner's clip, so that
    // RestoreClip puts it back instead of removing all clipping.
    TClipRegion region;
    region.SetBorder({square});
    QImage image = whiteImage({100, 100});
    QPainter painter(&image);
    // This clip ends at row 39, while the square would cover rows 50 to 89. Had any part of the
    // region's clip been applied, the final fill would leave no ink; a full 30 by 40 block shows
    // the owner's clip in force.
    painter.setClipRect(0, 0, 30, 40);
    FailingTransformator failing;
    const TSavedClip saved = region.SelectClip(painter, failing);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->boundingRect(), QRectF(0, 0, 30, 40));
    EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 30, 40));
    TClipRegion::RestoreClip(painter, saved);
    ASSERT_TRUE(painter.hasClipping());
    painter.fillRect(0, 0, 100, 100, Qt::black);
    EXPECT_EQ(inkBounds(image), QRect(0, 0, 30, 40));
}

TEST(ClipRegions, BezierPartOfThreeKPoints)
{
    // Mode 1 reads 3k vertices as a closed chain of k segments ending on vertex 0: the six points of a hexagon
    // make two bulging curves.
    TClipRegion region;
    region.SetBorder({{{10, 50}, {10, 90}, {90, 90}, {90, 50}, {90, 10}, {10, 10}}});
    region.SetSmoothMode(1);
    TPaintFlatTransformator t = deviceOf100();
    const QPainterPath path = region.DevicePath(t);
    int curves = 0;
    for (int i = 0; i < path.elementCount(); ++i) {
        // Qt marks just the first control point of a cubic as CurveToElement and the other two
        // points as data, so this counts curves. Here they use vertices 1, 2, 3 and then 4, 5, 0.
        curves += path.elementAt(i).type == QPainterPath::CurveToElement;
    }
    EXPECT_EQ(curves, 2);
}

TEST(ClipRegions, SmoothModesPicture)
{
    const TModelPointDynArray star {{10, 50}, {30, 60}, {50, 90}, {60, 60}, {90, 50}, {60, 40}, {50, 10}, {30, 40}};
    QImage picture = whiteImage({400, 100});
    QPainter painter(&picture);
    for (int mode = 0; mode < 4; ++mode) {
        TClipRegion region;
        region.SetBorder({star, {{40, 45}, {55, 45}, {55, 55}, {40, 55}}});
        region.SetSmoothMode(static_cast<std::uint8_t>(mode));
        // Moving the origin by -100 per mode puts the four results side by side: in mode 2, model
        // X 10 lands on device X 210.
        TPaintFlatTransformator t(TRect {0, 0, 100, 100}, TFlatPoint {-100.0 * mode, 100}, 1, 1, luMetre);
        const TSavedClip saved = region.SelectClip(painter, t);
        // Stripes show what the clip lets through.
        for (int y = 0; y < 100; y += 4) {
            // Stripes run across all four cells, so a clip that let paint through outside its own
            // cell would show in the picture.
            painter.fillRect(0, y, 400, 2, QColor(30, 60, 160));
        }
        TClipRegion::RestoreClip(painter, saved);
        // The vertices are drawn after RestoreClip, since smoothing may leave them outside the
        // clip; it also keeps one mode's clip from narrowing the next.
        painter.setPen(Qt::red);
        for (const TModelPoint& v : star) {
            painter.drawPoint(t.ModelPointToDevice(v).X, t.ModelPointToDevice(v).Y);
        }
    }
    painter.end();
    expectMatchesReference(picture, QStringLiteral("ClipRegionModes.png"), ExactChannels, NoPixels);
}

} // namespace
