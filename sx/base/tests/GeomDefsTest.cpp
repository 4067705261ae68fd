/*
 * Pins the geometry library's records, comparisons, number and station texts, planar measures,
 * cubic curves and selection handles to worked values, borderline input and extreme magnitudes.
 * Many tests run a table of cases through one function and name the failing row by a trace or
 * message. The text tests depend on the process-wide decimal separator: those on the fixture hold
 * a point for their duration, the plain ones count on the default comma, so a scope that failed to
 * restore it would upset later tests. The curve tests turn control points into polynomials,
 * flatten these and measure the result with the planar distance routine, so a fault there shows up
 * in both groups.
 */
#include "sx/base/GeomDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

constexpr double Pi = 3.14159265358979323846;
// NaN is unequal to everything, itself included, so results that should be NaN are checked with
// std::isnan or a predicate and not with EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Gives radians. For a negative angle negate the whole result, as in -degrees(1, 2, 3): a minus on
// the degrees alone would leave minutes and seconds positive, and degrees(-1, 2, 3) is about
// -0.966 degrees instead of -1.034.
double degrees(double d, double m = 0, double s = 0)
{
    return (d + m / 60 + s / 3600) * Pi / 180;
}

// The order follows ModelRect, left, bottom, right, top, so expected values can be read like
// constructor arguments. EXPECT_DOUBLE_EQ allows four units in the last place, enough for the
// rounding in the inflated and united rectangles.
void expectRect(const TDoubleRect& r, double left, double bottom, double right, double top)
{
    EXPECT_DOUBLE_EQ(r.Left, left);
    EXPECT_DOUBLE_EQ(r.Bottom, bottom);
    EXPECT_DOUBLE_EQ(r.Right, right);
    EXPECT_DOUBLE_EQ(r.Top, top);
}

bool sameIntRect(const TRect& a, const TRect& b)
{
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Every text test states the separator it expects; the process default stays
// untouched for the other tests.
class TextTest : public ::testing::Test
{
protected:
    // The framework builds a new fixture for each test, so the point is set before the body runs
    // and the former separator returns when the fixture is destroyed, even after a failed
    // assertion.
    DecimalSeparatorScope m_separator {u'.'};
};

// ---------------------------------------------------------------------------
// Records

TEST(GeomDefsRecords, LayoutsMatchTheStoredForms)
{
    // Two doubles take bytes 0 to 15, and the two small fields follow in one byte each. Data
    // stored in this form could no longer be read if a field moved.
    EXPECT_EQ(offsetof(TAdjustPoint, Kind), 16u);
    EXPECT_EQ(offsetof(TAdjustPoint, Flags), 17u);
    // In memory the order is left, top, right, bottom, while the constructor functions take left,
    // bottom, right, top. Code that fills the record by position must not use the constructor
    // order, or top and bottom change places.
    EXPECT_EQ(offsetof(TDoubleRect, Left), 0u);
    EXPECT_EQ(offsetof(TDoubleRect, Top), 8u);
    EXPECT_EQ(offsetof(TDoubleRect, Right), 16u);
    EXPECT_EQ(offsetof(TDoubleRect, Bottom), 24u);
}

TEST(GeomDefsRecords, RectangleConstructorsTakeLeftBottomRightTop)
{
    const TModelRect r = ModelRect(1, 2, 3, 4);
    EXPECT_EQ(r.Left, 1);
    EXPECT_EQ(r.Bottom, 2);
    EXPECT_EQ(r.Right, 3);
    EXPECT_EQ(r.Top, 4);
    // Stored as passed, not normalised.
    const TFlatRect inverted = FlatRect(3, 4, 1, 2);
    EXPECT_EQ(inverted.Left, 3);
    EXPECT_EQ(inverted.Top, 2);
    expectRect(DoubleRect(-1, -2, 5, 6), -1, -2, 5, 6);
}

TEST(GeomDefsRecords, PointRectangles)
{
    expectRect(PointRect(ModelPoint(2, 3)), 2, 3, 2, 3);
    // The second argument is half the side: 1 around (2, 3) gives x from 1 to 3 and y from 2 to 4.
    expectRect(PointSquareRect(ModelPoint(2, 3), 1), 1, 2, 3, 4);
    // Unlike ModelRect, which stores its arguments as passed, this sorts each axis, so the two
    // points may be any pair of opposite corners.
    expectRect(RectFromTwoPoints(ModelPoint(5, -1), ModelPoint(2, 3)), 2, -1, 5, 3);
    const TDoublePoint3D p = MakePoint3D(DoublePoint(1, 2), 3);
    EXPECT_EQ(p.Z, 3);
}

TEST(GeomDefsRecords, EmptyConstantsAreInverted)
{
    // With the low sides at the top of the range and the high sides at the bottom, a plain minimum
    // and maximum with any ordinary point gives just that point. This makes the constant the right
    // start for gathering bounds. The same 1.7e308 also serves as the undefined value.
    EXPECT_EQ(EmptyModelRect.Left, 1.7e308);
    EXPECT_EQ(EmptyModelRect.Bottom, 1.7e308);
    EXPECT_EQ(EmptyModelRect.Right, -1.7e308);
    EXPECT_EQ(EmptyModelRect.Top, -1.7e308);
    EXPECT_TRUE(IsDoubleRectEmpty(EmptyModelRect));
    EXPECT_TRUE(IsDoubleRectEmpty(EmptyFlatRect));
    EXPECT_TRUE(IsIntRectEmpty(EmptyIntRect));
    EXPECT_TRUE(IsEmptyParallelogram(EmptyParallelogram));
    EXPECT_TRUE(IsEmptyDoubleParallelogram(EmptyDoubleParallelogram));
    // Zero coordinates do not mean empty: a parallelogram with a corner at the origin is an
    // ordinary one.
    EXPECT_FALSE(IsEmptyParallelogram(TParallelogram {{0, 0}, {0, 1}, {1, 1}}));
    EXPECT_FALSE(IsEmptyDoubleParallelogram(TDoubleParallelogram {{0, 0}, {0, 1}, {1, 1}}));
}

TEST(GeomDefsRecords, ClipboardFormatName)
{
    EXPECT_EQ(shapeFiguresClipboardFormat(), QStringLiteral("Brennovik Shape Figures"));
}

// A minimal implementation that lives on the stack. Release only counts down and deletes nothing,
// so smart pointers may come and go without ending the object's life.
class CountingConvertor : public ICoordinateConvertor
{
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        // Both identifiers get the same pointer, and a reference is added on the caller's behalf,
        // as the interface rules ask. For other identifiers the output must be set to null before
        // the failure is returned.
        if (iid == IUnknown::iid() || iid == ICoordinateConvertor::iid()) {
            *object = static_cast<ICoordinateConvertor*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override { return --m_refs; }
    void Convert(const TDoublePoint& Src, TDoublePoint& Dst) override { Dst = {Src.X * 2, Src.Y + 1}; }

    // Starts at 1 for the variable that holds the object, so the count stays above zero while
    // pointers to it are released.
    std::uint32_t m_refs = 1;
};

TEST(GeomDefsRecords, CoordinateConvertorInterface)
{
    EXPECT_EQ(ICoordinateConvertor::iid(), QUuid(QStringLiteral("{A0BACA1E-09DC-4D05-90C8-235D52DEAD2D}")));
    EXPECT_EQ(IPropertiesCoordinates::iid(), QUuid(QStringLiteral("{0496AA93-934E-4353-8516-C0667FEFF6E9}")));
    CountingConvertor object;
    ComPtr<IUnknown> unknown(&object);
    // Asking through the base interface drives QueryInterface with the convertor's identifier, so
    // this fails if the identifier and the interface no longer belong together.
    ComPtr<ICoordinateConvertor> convertor = unknown.query<ICoordinateConvertor>();
    ASSERT_TRUE(convertor);
    TDoublePoint out {};
    convertor->Convert(DoublePoint(3, 4), out);
    EXPECT_EQ(out.X, 6);
    EXPECT_EQ(out.Y, 5);
}

// ---------------------------------------------------------------------------
// Sameness

struct SameCase
{
    double a;
    double b;
    bool same;
};

TEST(GeomDefsSameness, SameValueUsesRelativeAndAbsoluteTolerance)
{
    // Near zero the tolerance is an absolute 1e-12, for larger values it grows with them: at 1e6 a
    // gap of 1e-7 passes and one of 2e-6 fails. Two extremes need care: 1.7e308 minus -1.7e308
    // overflows to infinity, and the difference of two equal infinities is NaN, so a subtraction
    // alone would call them different.
    const SameCase cases[] = {
        {1, 1, true},
        {1, 1 + 1e-13, true},
        {1, 1 + 2e-12, false},
        {1e6, 1e6 + 1e-7, true},
        {1e6, 1e6 + 2e-6, false},
        {0, 1e-12, true},
        {0, 2e-12, false},
        {-1e-13, 1e-13, true},
        {1e-20, 1e-21, true},
        {1.7e308, 1.7e308 * (1 + 1e-13), true},
        {1.7e308, -1.7e308, false},
        {NaN, NaN, false},
        {NaN, 0, false},
        {Inf, Inf, true},
        {Inf, 1.7e308, false},
    };
    for (const SameCase& c : cases) {
        EXPECT_EQ(SameValue(c.a, c.b), c.same) << c.a << " vs " << c.b;
        // Swapping the arguments must not change the answer, whichever of the two the tolerance is
        // taken from.
        EXPECT_EQ(SameValue(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
    // An explicit third argument replaces the built-in tolerance: a gap of 0.4 is within 0.5, a
    // gap of 0.6 is not.
    EXPECT_TRUE(SameValue(1, 1.4, 0.5));
    EXPECT_FALSE(SameValue(1, 1.6, 0.5));
}

TEST(GeomDefsSameness, ZeroIsWithinOneTrillionth)
{
    EXPECT_TRUE(IsZero(0));
    // The limit itself still counts as zero, on both sides. NaN does not, because every comparison
    // with it is false.
    EXPECT_TRUE(IsZero(1e-12));
    EXPECT_TRUE(IsZero(-1e-12));
    EXPECT_FALSE(IsZero(1.1e-12));
    EXPECT_FALSE(IsZero(NaN));
    // The extended variant is far stricter: its limit lies between 1e-16 and 1e-15, where the
    // double variant would accept either value.
    EXPECT_TRUE(IsZeroExtended(1e-16L));
    EXPECT_FALSE(IsZeroExtended(1e-15L));
}

TEST(GeomDefsSameness, ExtendedSamenessIsFinerThanDouble)
{
    EXPECT_TRUE(SameExtended(1, 1 + 1e-17L));
    EXPECT_FALSE(SameExtended(1, 1 + 1e-15L));
    // The tolerance scales with the value: a gap of 1e-15 is too much at 1 but acceptable at 12,
    // where it is about 8e-17 of the value.
    EXPECT_TRUE(SameExtended(12, 12 + 1e-15L));
}

TEST(GeomDefsSameness, UndefinedValues)
{
    EXPECT_TRUE(IsUndefinedValue(1.7e308));
    EXPECT_TRUE(IsUndefinedValue(NaN));
    // Only the positive sentinel means undefined. Its negative is an ordinary number to this
    // predicate, although the empty rectangle uses it for its right and top sides.
    EXPECT_FALSE(IsUndefinedValue(-1.7e308));
    EXPECT_FALSE(IsUndefinedValue(1e308));
    EXPECT_FALSE(IsUndefinedValue(0));
    EXPECT_TRUE(IsUndefinedExtended(UndefinedExtended));
    EXPECT_TRUE(IsUndefinedExtended(NaN));
    // The extended type has a sentinel of its own, so widening an undefined double does not give
    // an undefined extended value. Code that converts has to test before it widens.
    EXPECT_FALSE(IsUndefinedExtended(1.7e308));

    EXPECT_TRUE(IsUndefinedPoint(UndefinedPoint));
    EXPECT_TRUE(IsUndefinedPoint(ModelPoint(1.7e308, 0)));
    EXPECT_TRUE(IsUndefinedPoint(ModelPoint(0, 1.7e308)));
    EXPECT_FALSE(IsUndefinedPoint(ModelPoint(0, 0)));
    // One sentinel coordinate is enough to make a point undefined, but a NaN coordinate is not.
    // This differs from IsUndefinedValue, which accepts both.
    EXPECT_FALSE(IsUndefinedPoint(ModelPoint(NaN, 0)));
}

TEST(GeomDefsSameness, PointsRectanglesAndParallelograms)
{
    EXPECT_TRUE(SamePoint(ModelPoint(1, 2), ModelPoint(1 + 1e-13, 2 - 1e-13)));
    EXPECT_FALSE(SamePoint(ModelPoint(1, 2), ModelPoint(1, 2.001)));
    EXPECT_TRUE(SameModelPoint(ModelPoint(0, 0), ModelPoint(1e-13, 0)));
    EXPECT_TRUE(SameDoublePoint(DoublePoint(5, 5), DoublePoint(5, 5)));
    EXPECT_FALSE(SamePointXY(DoublePoint(5, 5), DoublePoint(5, 6)));
    EXPECT_TRUE(SameIntPoint({1, 2}, {1, 2}));
    EXPECT_FALSE(SameIntPoint({1, 2}, {2, 1}));
    EXPECT_TRUE(SameDoubleRect(ModelRect(0, 0, 1, 1), ModelRect(1e-13, 0, 1, 1)));
    EXPECT_FALSE(SameDoubleRectEx(ModelRect(0, 0, 1, 1), ModelRect(0, 0, 1, 1.5)));
    EXPECT_TRUE(SameParallelogram({{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}));
    EXPECT_FALSE(SameParallelogram({{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 2}}));
    EXPECT_TRUE(SameDoubleParallelogram({{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1e-13}, {1, 1}}));
}

// ---------------------------------------------------------------------------
// Rectangles

TEST(GeomDefsRects, EmptinessIsInversionOnly)
{
    // Zero width or height is not emptiness, so the bounds of a single point or of a vertical line
    // remain usable. Only a left beyond the right, or a bottom above the top, makes a rectangle
    // empty.
    EXPECT_FALSE(IsDoubleRectEmpty(PointRect(ModelPoint(3, 4))));
    EXPECT_FALSE(IsDoubleRectEmpty(ModelRect(0, 0, 0, 5)));
    EXPECT_TRUE(IsDoubleRectEmpty(ModelRect(1, 0, 0, 5)));
    EXPECT_TRUE(IsDoubleRectEmpty(ModelRect(0, 5, 1, 0)));
}

TEST(GeomDefsRects, UnionWithEmptyYieldsOtherOperand)
{
    const TModelRect r = ModelRect(1, 2, 3, 4);
    expectRect(UnionDoubleRects(EmptyModelRect, r), 1, 2, 3, 4);
    expectRect(UnionDoubleRects(r, EmptyModelRect), 1, 2, 3, 4);
    // Two empty operands must stay empty. The inverted extremes survive the minimum and maximum,
    // so no separate flag is needed to tell that nothing was added yet.
    EXPECT_TRUE(IsDoubleRectEmpty(UnionDoubleRects(EmptyModelRect, EmptyModelRect)));
    expectRect(UnionBounds(r, ModelRect(-1, 3, 2, 7)), -1, 2, 3, 7);
}

TEST(GeomDefsRects, ExtendByPoint)
{
    expectRect(ExtendDoubleRectByPoint(EmptyModelRect, ModelPoint(2, 3)), 2, 3, 2, 3);
    // The sentinel must be filtered out first. Taken as a coordinate, 1.7e308 would stretch the
    // right and top sides to the end of the range.
    expectRect(ExtendDoubleRectByPoint(ModelRect(0, 0, 1, 1), UndefinedPoint), 0, 0, 1, 1);
    expectRect(ExtendDoubleRectByPoint(ModelRect(0, 0, 1, 1), ModelPoint(-2, 5)), -2, 0, 1, 5);
    // An undefined point must not turn the empty rectangle into a real one.
    EXPECT_TRUE(IsDoubleRectEmpty(ExtendDoubleRectByPoint(EmptyModelRect, UndefinedPoint)));
}

struct RelationCase
{
    TDoubleRect a;
    TDoubleRect b;
    // Indexed by the kind passed to RectRelation. Judging by the cases, 0 is A inside B with
    // shared borders allowed, 1 is A strictly inside, 2 is an overlap of interiors, and 3 is an
    // overlap that also accepts mere contact.
    bool kinds[4];
};

TEST(GeomDefsRects, RectRelationKinds)
{
    // The unit square touches itself along its borders, so it is inside itself but not strictly.
    // The dot has no interior at all, so kind 2 is false even against itself, while containment
    // and contact hold.
    const TDoubleRect unit = ModelRect(0, 0, 1, 1);
    const TDoubleRect dot = PointRect(ModelPoint(0.5, 0.5));
    const RelationCase cases[] = {
        {unit, unit, {true, false, true, true}},
        {dot, dot, {true, false, false, true}},
        {ModelRect(0.25, 0.25, 0.75, 0.75), unit, {true, true, true, true}},
        {ModelRect(0, 0.25, 0.75, 0.75), unit, {true, false, true, true}},
        {ModelRect(1, 0, 2, 1), unit, {false, false, false, true}},
        {ModelRect(0.5, 0.5, 2, 2), unit, {false, false, true, true}},
        {ModelRect(2, 2, 3, 3), unit, {false, false, false, false}},
        {unit, ModelRect(0.25, 0.25, 0.75, 0.75), {false, false, true, true}},
    };
    for (const RelationCase& c : cases) {
        for (int kind = 0; kind < 4; ++kind) {
            EXPECT_EQ(RectRelation(c.a, c.b, kind), c.kinds[kind])
                << "kind " << kind << " A " << c.a.Left << "," << c.a.Bottom << "," << c.a.Right << "," << c.a.Top;
        }
    }
    // Kinds beyond 3 are the closed overlap.
    EXPECT_TRUE(RectRelation(ModelRect(1, 0, 2, 1), unit, 7));
}

TEST(GeomDefsRects, IntersectAndContain)
{
    const TDoubleRect unit = ModelRect(0, 0, 1, 1);
    // The last argument decides about contact: the two squares share only the line x = 1, which
    // counts when it is true and not when it is false.
    EXPECT_TRUE(DoubleRectsIntersect(unit, ModelRect(1, 0, 2, 1), true));
    EXPECT_FALSE(DoubleRectsIntersect(unit, ModelRect(1, 0, 2, 1), false));
    EXPECT_TRUE(DoubleRectsIntersect(unit, ModelRect(0.5, 0.5, 2, 2), false));
    EXPECT_FALSE(DoubleRectsIntersect(unit, ModelRect(0, 1.5, 1, 2), true));
    // Containment takes the first argument as the inner rectangle and allows common borders, so a
    // rectangle contains itself.
    EXPECT_TRUE(FlatRectInRect(unit, unit));
    EXPECT_TRUE(ModelRectInRect(ModelRect(0, 0, 0.5, 1), unit));
    EXPECT_FALSE(ModelRectInRect(ModelRect(0, 0, 1.5, 1), unit));
    EXPECT_TRUE(PointInModelRect(ModelPoint(1, 1), unit));
    EXPECT_TRUE(PointInFlatRect(ModelPoint(0, 0.5), unit));
    EXPECT_FALSE(PointInFlatRect(ModelPoint(1.0001, 0.5), unit));
    EXPECT_FALSE(PointInModelRect(ModelPoint(0.5, -0.0001), unit));
}

TEST(GeomDefsRects, MeasuresAndCorners)
{
    const TDoubleRect r = ModelRect(1, 2, 3, 5);
    EXPECT_EQ(DoubleRectArea(r), 6);
    // An empty rectangle needs its own answer: both of its sides are hugely negative, and their
    // product would come out as positive infinity.
    EXPECT_EQ(DoubleRectArea(EmptyModelRect), 0);
    const TDoublePoint c = DoubleRectCenter(r);
    EXPECT_EQ(c.X, 2);
    EXPECT_EQ(c.Y, 3.5);
    // The corners run clockwise from the left top with Y pointing up: left top, right top, right
    // bottom, left bottom. The named corner functions below must agree with these positions.
    const auto corners = DoubleRectCorners(r);
    EXPECT_TRUE(SamePoint(corners[0], ModelPoint(1, 5)));
    EXPECT_TRUE(SamePoint(corners[1], ModelPoint(3, 5)));
    EXPECT_TRUE(SamePoint(corners[2], ModelPoint(3, 2)));
    EXPECT_TRUE(SamePoint(corners[3], ModelPoint(1, 2)));
    EXPECT_TRUE(SamePoint(ModelRectLeftTop(r), ModelPoint(1, 5)));
    EXPECT_TRUE(SamePoint(ModelRectRightTop(r), ModelPoint(3, 5)));
    EXPECT_TRUE(SamePoint(ModelRectRightBottom(r), ModelPoint(3, 2)));
    EXPECT_TRUE(SamePoint(ModelRectLeftBottom(r), ModelPoint(1, 2)));
    EXPECT_TRUE(SamePoint(FlatRectLeftTop(r), ModelPoint(1, 5)));
    EXPECT_TRUE(SamePoint(FlatRectRightTop(r), ModelPoint(3, 5)));
    EXPECT_TRUE(SamePoint(FlatRectRightBottom(r), ModelPoint(3, 2)));
    EXPECT_TRUE(SamePoint(FlatRectLeftBottom(r), ModelPoint(1, 2)));
}

TEST(GeomDefsRects, EnlargementByUnion)
{
    const TDoubleRect unit = ModelRect(0, 0, 1, 1);
    // The result is the area of the union minus the area of the first rectangle: here the union is
    // 2 by 1, so 2 - 1 = 1. A second rectangle already covered adds nothing.
    EXPECT_EQ(RectEnlargement(unit, ModelRect(1, 0, 2, 1)), 1);
    EXPECT_EQ(RectEnlargement(unit, ModelRect(0.2, 0.2, 0.8, 0.8)), 0);
    // This works because an empty rectangle has area 0 and vanishes in a union: 6 - 0 = 6. The
    // order of arguments matters, since an empty second operand costs nothing.
    EXPECT_EQ(RectEnlargement(EmptyModelRect, ModelRect(0, 0, 2, 3)), 6);
    EXPECT_EQ(RectEnlargement(unit, EmptyModelRect), 0);
}

TEST(GeomDefsRects, NormalizeInflateCopy)
{
    TDoubleRect r = ModelRect(3, 4, 1, 2);
    // The return value tells whether sides were swapped, so a second call on the now ordered
    // rectangle reports false.
    EXPECT_TRUE(NormalizeDoubleRect(r));
    expectRect(r, 1, 2, 3, 4);
    EXPECT_FALSE(NormalizeDoubleRect(r));

    expectRect(InflateDoubleRect(r, 1), 0, 1, 4, 5);
    // The amounts are added on each side, horizontal first: 1 and 2 turn (1, 2, 3, 4) into (0, 0,
    // 4, 6). A negative amount shrinks, as the next line shows.
    expectRect(InflateModelRect(r, 1, 2), 0, 0, 4, 6);
    expectRect(InflateFlatRect(r, -0.5, 0), 1.5, 2, 2.5, 4);
    // The factor is a share of the size applied to each side: width and height are 2, so 0.5 moves
    // every side out by 1 and doubles the rectangle.
    expectRect(InflateDoubleRectByFactor(r, 0.5), 0, 1, 4, 5);

    TDoubleRect copy {};
    CopyDoubleRect(r, copy);
    expectRect(copy, 1, 2, 3, 4);
}

TEST(GeomDefsRects, IntRectangles)
{
    const TRect a {0, 0, 10, 10};
    // The empty rectangle is neutral here, not absorbing: intersecting with it returns the other
    // operand. So it can stand for the absence of a clipping limit, but a result that came out
    // empty must not be fed back as if it meant no area.
    EXPECT_TRUE(sameIntRect(IntersectIntRects(EmptyIntRect, a), a));
    EXPECT_TRUE(sameIntRect(IntersectIntRects(a, EmptyIntRect), a));
    // A shared edge is not an overlap for integer rectangles, and the result is the empty
    // constant, not a rectangle of zero width. IntPointInRect below does count the border points.
    EXPECT_TRUE(sameIntRect(IntersectIntRects(a, TRect {10, 0, 20, 10}), EmptyIntRect));
    EXPECT_TRUE(sameIntRect(IntersectIntRects(a, TRect {0, 10, 10, 20}), EmptyIntRect));
    EXPECT_TRUE(sameIntRect(IntersectIntRects(a, TRect {5, -5, 15, 5}), TRect {5, 0, 10, 5}));

    EXPECT_TRUE(sameIntRect(UnionIntRects(EmptyIntRect, a), a));
    EXPECT_TRUE(sameIntRect(UnionIntRects(a, EmptyIntRect), a));
    EXPECT_TRUE(sameIntRect(UnionIntRects(a, TRect {5, -5, 15, 5}), TRect {0, -5, 15, 10}));

    // Empty and zero are separate questions: all zeros is a rectangle at the origin without size,
    // and only an inverted one is empty. A caller that wants to reject both has to ask both.
    EXPECT_FALSE(IsIntRectEmpty(TRect {0, 0, 0, 0}));
    EXPECT_TRUE(IsIntRectEmpty(TRect {1, 0, 0, 0}));
    EXPECT_TRUE(IsIntRectZero(TRect {0, 0, 0, 0}));
    EXPECT_FALSE(IsIntRectZero(TRect {0, 0, 0, 1}));

    TRect r {10, 20, 0, 5};
    EXPECT_TRUE(NormalizeIntRect(r));
    EXPECT_TRUE(sameIntRect(r, TRect {0, 5, 10, 20}));
    EXPECT_FALSE(NormalizeIntRect(r));

    EXPECT_TRUE(IntPointInRect({0, 20}, TRect {0, 5, 10, 20}));
    EXPECT_FALSE(IntPointInRect({0, 21}, TRect {0, 5, 10, 20}));
}

// ---------------------------------------------------------------------------
// Points, parallelograms, arrays

TEST(GeomDefsPoints, ArithmeticAndDistances)
{
    EXPECT_TRUE(SamePoint(MidPoint(ModelPoint(0, 0), ModelPoint(2, 4)), ModelPoint(1, 2)));
    EXPECT_TRUE(SamePoint(AddPoints(ModelPoint(1, 2), ModelPoint(3, 4)), ModelPoint(4, 6)));
    // The order is from, to: the result is the second point minus the first, (3 - 1, 5 - 2).
    EXPECT_TRUE(SamePoint(VectorFromTo(ModelPoint(1, 2), ModelPoint(3, 5)), ModelPoint(2, 3)));
    EXPECT_EQ(VectorLength(DoublePoint(3, 4)), 5);
    EXPECT_EQ(ModelDistance(ModelPoint(1, 1), ModelPoint(4, 5)), 5);
    EXPECT_EQ(FlatDistance(ModelPoint(1, 1), ModelPoint(4, 5)), 5);
    EXPECT_EQ(DoublePointDistance(ModelPoint(-1, -1), ModelPoint(-4, -5)), 5);
    // The planar distance ignores Z, so the same pair measures 5 here and 13 in space, since 5, 12
    // and 13 form a right triangle.
    EXPECT_EQ(Distance2D({0, 0, 0}, {3, 4, 12}), 5);
    EXPECT_EQ(Distance3D({0, 0, 0}, {3, 4, 12}), 13);
    EXPECT_EQ(IntPointDistance({0, 0}, {3, 4}), 5);
    EXPECT_EQ(IntPointToDoublePointDistance({1, 1}, DoublePoint(4, 5)), 5);
    // No overflow in the integer difference.
    EXPECT_DOUBLE_EQ(IntPointDistance({-2147483647, 0}, {2147483647, 0}), 4294967294.0);
}

TEST(GeomDefsPoints, Parallelograms)
{
    // P1 is the corner shared by both edges, so the fourth corner is P0 + P2 - P1 = (0 + 2 - 0, 1
    // + 0 - 0).
    const TDoubleParallelogram q {{0, 1}, {0, 0}, {2, 0}};
    EXPECT_TRUE(SamePoint(ParallelogramFourthCorner(q), ModelPoint(2, 1)));
    // In the single-precision record the shared corner comes first: second plus third minus first
    // gives (2, 1). Copying the three corners across by position would therefore describe a
    // different figure.
    const TSingleParallelogram s {{0, 0}, {2, 0}, {0, 1}};
    const TSinglePoint fourth = SingleParallelogramFourthCorner(s);
    EXPECT_EQ(fourth.X, 2.0f);
    EXPECT_EQ(fourth.Y, 1.0f);

    // The arguments are the origin, width, height, rotation, slant and mirroring. P1 receives the
    // origin, P2 the end of the width edge and P0 the end of the height edge.
    const TDoubleParallelogram box = SlantedBoxCorners(ModelPoint(1, 1), 4, 2, 0, 0, false);
    EXPECT_TRUE(SamePoint(box.P1, ModelPoint(1, 1)));
    EXPECT_TRUE(SamePoint(box.P2, ModelPoint(5, 1)));
    EXPECT_TRUE(SamePoint(box.P0, ModelPoint(1, 3)));

    // Mirroring reverses the width edge, so it ends at -4 instead of 4.
    const TDoubleParallelogram mirrored = SlantedBoxCorners(ModelPoint(0, 0), 4, 2, 0, 0, true);
    EXPECT_TRUE(SamePoint(mirrored.P2, ModelPoint(-4, 0)));

    // A quarter turn counter-clockwise takes the width edge (4, 0) to (0, 4) and the height edge
    // (0, 2) to (-2, 0). The tolerance covers the cosine of Pi / 2, which is not exactly zero in
    // doubles.
    const TDoubleParallelogram turned = SlantedBoxCorners(ModelPoint(0, 0), 4, 2, Pi / 2, 0, false);
    EXPECT_NEAR(turned.P2.X, 0, 1e-12);
    EXPECT_NEAR(turned.P2.Y, 4, 1e-12);
    EXPECT_NEAR(turned.P0.X, -2, 1e-12);
    EXPECT_NEAR(turned.P0.Y, 0, 1e-12);

    // A slant of 45 degrees leans the height edge toward the width edge.
    const TDoubleParallelogram slanted = SlantedBoxCorners(ModelPoint(0, 0), 4, 2, 0, Pi / 4, false);
    // The edge keeps its length of 2 while leaning, so both parts are 2 * sin 45°, about 1.414. It
    // is not stretched to preserve the vertical height.
    EXPECT_NEAR(slanted.P0.X, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(slanted.P0.Y, std::sqrt(2.0), 1e-12);
}

TEST(GeomDefsArrays, FlattenAndCopy)
{
    const TModelPointDynMatrix parts {{ModelPoint(0, 0), ModelPoint(1, 0)}, {}, {ModelPoint(5, 5)}};
    TModelPointDynArray points {ModelPoint(9, 9)};
    TIntegerDynArray counts {7};
    // Earlier contents of both outputs are discarded. The empty middle part keeps its place with a
    // count of 0, so the counts can still be matched to parts by index.
    FlattenModelPointDynMatrix(parts, points, counts);
    ASSERT_EQ(points.size(), 3);
    EXPECT_TRUE(SamePoint(points[2], ModelPoint(5, 5)));
    EXPECT_EQ(counts, (TIntegerDynArray {2, 0, 1}));

    const TDoubleDynMatrix rows {{1, 2, 3}, {4}};
    TDoubleDynArray values;
    FlattenDoubleDynMatrix(rows, values, counts);
    EXPECT_EQ(values, (TDoubleDynArray {1, 2, 3, 4}));
    EXPECT_EQ(counts, (TIntegerDynArray {3, 1}));

    // The copy must own its rows: writing to it leaves the source row at 1.
    TDoubleDynMatrix copy = CopyDoubleDynMatrix(rows);
    copy[0][0] = 100;
    EXPECT_EQ(rows[0][0], 1);
    EXPECT_EQ(copy[1], (TDoubleDynArray {4}));
}

TEST(GeomDefsArrays, BoundsAndCentroids)
{
    const TModelPointDynArray points {ModelPoint(1, 5), ModelPoint(-2, 3), ModelPoint(4, -1)};
    expectRect(BoundsOfPointArray(points), -2, -1, 4, 5);
    expectRect(BoundsOfPoints(points.constData(), 2), -2, 3, 1, 5);
    // No points give the empty rectangle, which drops out of any later union, and not a rectangle
    // at the origin, which would distort it.
    EXPECT_TRUE(IsDoubleRectEmpty(BoundsOfPoints(points.constData(), 0)));
    EXPECT_TRUE(IsDoubleRectEmpty(BoundsOfPointArray({})));

    const TModelPointDynMatrix parts {{ModelPoint(0, 0)}, {}, {ModelPoint(10, -4), ModelPoint(2, 8)}};
    expectRect(BoundsOfPointMatrix(parts), 0, -4, 10, 8);
    EXPECT_TRUE(IsDoubleRectEmpty(BoundsOfPointMatrix({})));

    // The centroid is the mean of the vertices, not of the enclosed area: x is (1 - 2 + 4) / 3 and
    // y is (5 + 3 - 1) / 3.
    EXPECT_TRUE(SamePoint(CentroidOfPointArray(points), ModelPoint(1, 7.0 / 3)));
    EXPECT_TRUE(SamePoint(CentroidOfPoints(points.constData(), 1), ModelPoint(1, 5)));
    // All points weigh the same whatever part they are in: x is (0 + 10 + 2) / 3 = 4 and y is (0 -
    // 4 + 8) / 3. Averaging the centroids of the parts would give another result.
    EXPECT_TRUE(SamePoint(CentroidOfPointMatrix(parts), ModelPoint(4, 4.0 / 3)));
    // Without points there is nothing to divide by, so the answer is the origin. A caller that
    // must tell this from a real centroid at the origin has to check the count itself.
    EXPECT_TRUE(SamePoint(CentroidOfPointMatrix({}), ModelPoint(0, 0)));
    EXPECT_TRUE(SamePoint(CentroidOfPointArray({}), ModelPoint(0, 0)));
}

TEST(GeomDefsArrays, ScratchBuffersGrowInStepsOf128AndAreShared)
{
    // The lower bound leaves room for a buffer that an earlier caller has already enlarged. Every
    // call hands out the same array, so its contents last only until the next user, and a later,
    // larger request may move the data.
    TPointDynArray& small = GetPointBuffer(1);
    EXPECT_GE(small.size(), 128);
    EXPECT_EQ(small.size() % 128, 0);
    const TPoint* data = small.constData();
    TPointDynArray& again = GetPointBuffer(10);
    EXPECT_EQ(&again, &small);
    EXPECT_EQ(again.constData(), data);
    // 129 rounds up to two steps of 128, and the request for 5 that follows does not shrink the
    // buffer. The exact sizes hold only while nothing earlier asked for more than 256 points.
    EXPECT_EQ(GetPointBuffer(129).size(), 256);
    EXPECT_EQ(GetPointBuffer(5).size(), 256);

    EXPECT_EQ(GetDoublePointBuffer(300).size(), 384);
    EXPECT_EQ(&GetDoublePointBuffer(1), &GetDoublePointBuffer(2));
}

// ---------------------------------------------------------------------------
// Numbers

TEST(GeomDefsNumbers, TolerantFloorAndCeil)
{
    // The literal is one rounding step below 3, where a plain floor would give 2. The tolerance
    // pulls values that missed a whole number by rounding back to it, while a true fraction such
    // as 2.5 still goes down.
    EXPECT_EQ(FloorTolerant(2.9999999999999996), 3);
    EXPECT_EQ(FloorTolerant(-2.5), -3);
    EXPECT_EQ(FloorTolerant(2.5), 2);
    EXPECT_EQ(FloorTolerant(0), 0);
    EXPECT_EQ(FloorTolerant(-3.0000000000000004), -3);
    EXPECT_EQ(CeilTolerant(3.0000000000000004), 3);
    EXPECT_EQ(CeilTolerant(2.5), 3);
    EXPECT_EQ(CeilTolerant(-2.5), -2);
    // The same on the negative side: a plain ceiling of this value, just above -3, would be -2.
    EXPECT_EQ(CeilTolerant(-2.9999999999999996), -3);
    EXPECT_EQ(FloorTolerant(0.1 * 3 / 0.1), 3);
}

TEST(GeomDefsNumbers, ClampToRange)
{
    double x = 5;
    // True means that the value was already in range and has not been changed. The limits belong
    // to the range.
    EXPECT_TRUE(ClampToRange(x, 0, 10));
    EXPECT_EQ(x, 5);
    x = -1;
    // The limits may come in either order: 10 and 0 still mean the range from 0 to 10, so -1 goes
    // to 0.
    EXPECT_FALSE(ClampToRange(x, 10, 0));
    EXPECT_EQ(x, 0);
    x = 11;
    EXPECT_FALSE(ClampToRange(x, 10, 0));
    EXPECT_EQ(x, 10);
    x = 10;
    EXPECT_TRUE(ClampToRange(x, 0, 10));
}

// ---------------------------------------------------------------------------
// Number text

TEST(GeomDefsText, DecimalSeparatorDefaultsToComma)
{
    // Relies on no earlier test leaving another separator behind. The closing check shows that the
    // scope puts the former one back when it ends.
    EXPECT_EQ(decimalSeparator(), QChar(u','));
    {
        DecimalSeparatorScope dot(u'.');
        EXPECT_EQ(decimalSeparator(), QChar(u'.'));
    }
    EXPECT_EQ(decimalSeparator(), QChar(u','));
}

struct DigitsCase
{
    // Limits the characters of the text, with sign and separator included, not the significant
    // digits.
    int digits;
    double value;
    const char* text;
};

TEST_F(TextTest, FloatToStrDigitsCutsTruncatesAndStripsZeros)
{
    // Some rounding comes before the cut, since 9.99999 at 4 becomes 10 where cutting alone would
    // leave 9.99. From 1E15 on the text has an exponent, and the cut falls on the mantissa so that
    // the exponent survives: 1.23456789e20 at 5 gives 1E20.
    const DigitsCase cases[] = {
        {5, 123.456789, "123.4"},
        {3, 123456.7, "123456"},
        {15, 2.5, "2.5"},
        {3, 0.5, "0.5"},
        {3, -0.25, "-0"},
        {1, 0.5, "0.5"},
        {-4, 0.125, "0.1"},
        {15, 0, "0"},
        {3, 1e-20, "0"},
        {3, -1e-20, "0"},
        {10, 1.0 / 3, "0.33333333"},
        {15, 0.1 + 0.2, "0.3"},
        {4, 9.99999, "10"},
        {6, -1234.5678, "-1234"},
        {8, -1234.5678, "-1234.56"},
        {15, 1234567.123456789, "1234567.1234567"},
        {15, 999999999999999.0, "999999999999999"},
        {15, 1e15, "1E15"},
        {15, 1.5e20, "1.5E20"},
        {5, 1.23456789e20, "1E20"},
        {15, -2.5e300, "-2.5E300"},
        {15, 1e-5, "0.00001"},
        {4, 2.675, "2.67"},
        {5, 2.675, "2.675"},
        {6, 0.000125, "0.0001"},
        {7, 0.000125, "0.00012"},
        {15, 100, "100"},
        {20, 1.0 / 3, "0.333333333333333"},
    };
    for (const DigitsCase& c : cases) {
        EXPECT_EQ(FloatToStrDigits(c.digits, c.value).toStdString(), c.text)
            << "digits " << c.digits << " value " << c.value;
    }
}

TEST_F(TextTest, FloatToStrDigitsSpecialValues)
{
    EXPECT_EQ(FloatToStrDigits(5, NaN), QStringLiteral("NAN"));
    EXPECT_EQ(FloatToStrDigits(5, Inf), QStringLiteral("INF"));
    EXPECT_EQ(FloatToStrDigits(5, -Inf), QStringLiteral("-INF"));
}

TEST(GeomDefsText, FloatToStrDigitsWritesTheCurrentSeparator)
{
    EXPECT_EQ(FloatToStrDigits(5, 123.456789), QStringLiteral("123,4"));
    EXPECT_EQ(FloatToStrDigits(15, -0.125), QStringLiteral("-0,125"));
    EXPECT_EQ(FloatToStrDigits(15, 1.5e20), QStringLiteral("1,5E20"));
    // A separator passed as the third argument wins over the current one, which here is still the
    // comma.
    EXPECT_EQ(FloatToStrDigits(10, 2.5, u'.'), QStringLiteral("2.5"));
    DecimalSeparatorScope dot(u'.');
    EXPECT_EQ(FloatToStrDigits(5, 123.456789), QStringLiteral("123.4"));
}

TEST(GeomDefsText, FloatToDotStrWritesAPointWhateverTheSeparator)
{
    // Only with a comma in force do the points below prove anything, so the test stops here if the
    // default was changed.
    ASSERT_EQ(decimalSeparator(), QChar(u','));
    EXPECT_EQ(FloatToDotStr(2.5), QStringLiteral("2.5"));
    EXPECT_EQ(FloatToDotStr(-0.1), QStringLiteral("-0.1"));
    EXPECT_EQ(FloatToDotStr(6543210.123456), QStringLiteral("6543210.123456"));
    EXPECT_EQ(FloatToDotStr(1e20), QStringLiteral("1E20"));
    EXPECT_EQ(FloatToDotStr(NaN), QStringLiteral("NAN"));
    // The point must be written without leaving the shared setting altered for the callers that
    // follow.
    EXPECT_EQ(decimalSeparator(), QChar(u','));
}

struct ParseCase
{
    const char* text;
    double value;
    // The expected state of the error flag. When it is true, the value column holds the default
    // that was passed in, -1.
    bool error;
};

// Comma and point are both accepted whatever the current separator, but only one of them per
// number. Blanks around the text are ignored, while blanks inside it, a bare exponent and
// hexadecimal text are errors.
TEST(GeomDefsText, StrToFloatDefExAcceptsEitherSeparator)
{
    const ParseCase cases[] = {
        {"1,5", 1.5, false},
        {"1.5", 1.5, false},
        {"  2.5  ", 2.5, false},
        {"-0,25", -0.25, false},
        {"+7", 7, false},
        {"1e3", 1000, false},
        {"1,5E-3", 0.0015, false},
        {".5", 0.5, false},
        {"5.", 5, false},
        {"1e400", 0, false},
        {"abc", -1, true},
        {"", -1, true},
        {"   ", -1, true},
        {"1.2.3", -1, true},
        {"1,2.3", -1, true},
        {"1 000", -1, true},
        {"- 5", -1, true},
        {"e5", -1, true},
        {"5e", -1, true},
        {"12+3", -1, true},
        {"0x10", -1, true},
        {"1e99999", -1, true},
    };
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        DecimalSeparatorScope scope(separator);
        for (const ParseCase& c : cases) {
            // The flag starts as the opposite of the expected value, so a parser that forgot to
            // write it would be noticed.
            bool error = !c.error;
            const Extended value = StrToFloatDefEx(QString::fromLatin1(c.text), -1, &error);
            EXPECT_EQ(error, c.error) << c.text;
            // 1e400 is too large for a double but fits the extended type, so this row is compared
            // in that type and its value column is not used. 1e99999 exceeds the extended range as
            // well and counts as an error.
            if (QByteArray(c.text) == "1e400") {
                EXPECT_EQ(value, 1e400L);
            } else {
                EXPECT_DOUBLE_EQ(double(value), c.value) << c.text << " with " << separator.toLatin1();
            }
        }
    }
    // The error pointer may be left out. The default then comes back silently, so a caller that
    // needs to tell 42 from a failure must pass the flag.
    EXPECT_EQ(StrToFloatDefEx(QStringLiteral("zz"), 42), 42);
}

TEST(GeomDefsText, StrToFloatDefExInfinitiesAndNaN)
{
    bool error = true;
    EXPECT_EQ(StrToFloatDefEx(QStringLiteral("-inf"), 0, &error), -std::numeric_limits<Extended>::infinity());
    EXPECT_TRUE(error) << "the flag is left alone for the words";
    // The first call kept true and this one must keep false, which shows that the words do not
    // write the flag at all. A caller has to initialise it before the call.
    error = false;
    EXPECT_EQ(StrToFloatDefEx(QStringLiteral("INF"), 0, &error), std::numeric_limits<Extended>::infinity());
    EXPECT_FALSE(error);
    EXPECT_EQ(StrToFloatDefEx(QStringLiteral("+Inf"), 0), std::numeric_limits<Extended>::infinity());
    EXPECT_TRUE(std::isnan(StrToFloatDefEx(QStringLiteral("nan"), 0)));
    // Only the short words are known. The long spelling is ordinary bad text and returns the
    // default.
    EXPECT_EQ(StrToFloatDefEx(QStringLiteral("infinity"), 3), 3);
}

TEST(GeomDefsText, NumberTextRoundTripsThroughParser)
{
    const double values[] = {0, 1, -1, 0.5, 123.25, -98765.4321, 6543210.125, 1e-5, 1e20};
    for (const double v : values) {
        // The default is NaN, which equals nothing, so a failed parse cannot pass for a value. The
        // first text is written with the comma and the second with a point, and both must come
        // back exactly.
        EXPECT_EQ(double(StrToFloatDefEx(FloatToStrDigits(15, v), NaN)), v) << v;
        EXPECT_EQ(double(StrToFloatDefEx(FloatToDotStr(v), NaN)), v) << v;
    }
}

// ---------------------------------------------------------------------------
// Angle text

struct AngleCase
{
    // Selects the rounding step. From the table: 0 to 2 are 10, 5 and 1 degrees, 3 and 4 are 10
    // minutes and 1 minute, 5 and 6 are 10 seconds and 1 second, and 7 to 9 are tenths, hundredths
    // and thousandths of a second. 10 and 255 print like 6.
    std::uint8_t format;
    // Pads the minutes and seconds to two digits. The degrees are not padded either way:
    // 1°02'03.5" against 1°2'3.5".
    bool leadingZeros;
    double angle;
    const char* text;
};

// Rounding is done on the whole angle, so it carries: 59'59.7" becomes 1°00'00", and
// 359°59'59.9996" becomes 0°00'00" instead of 360°. An angle that rounds to zero loses its minus,
// and trailing zeros of the seconds are dropped, so 7.250 is shown as 7.25.
TEST_F(TextTest, AngleToStrFormats)
{
    const double a = degrees(123, 27, 35.4567);
    const AngleCase cases[] = {
        {0, true, a, "120°"},
        {1, true, a, "125°"},
        {2, true, a, "123°"},
        {3, true, a, "123°30'"},
        {4, true, a, "123°28'"},
        {5, true, a, "123°27'40\""},
        {6, true, a, "123°27'35\""},
        {7, true, a, "123°27'35.5\""},
        {8, true, a, "123°27'35.46\""},
        {9, true, a, "123°27'35.457\""},
        {255, true, a, "123°27'35\""},
        {10, true, a, "123°27'35\""},
        {4, true, degrees(30.5), "30°30'"},
        {8, true, degrees(1, 2, 3.5), "1°02'03.5\""},
        {8, false, degrees(1, 2, 3.5), "1°2'3.5\""},
        {6, true, degrees(5, 3, 7), "5°03'07\""},
        {6, false, degrees(5, 3, 7), "5°3'7\""},
        {9, false, degrees(5, 3, 7.25), "5°3'7.25\""},
        {9, true, degrees(5, 3, 7.25), "5°03'07.25\""},
        {9, true, degrees(5, 3), "5°03'00\""},
        {9, false, degrees(5, 3), "5°3'0\""},
        {7, true, degrees(5, 3, 20), "5°03'20\""},
        {3, false, degrees(5, 3), "5°0'"},
        {6, true, -degrees(1, 2, 3), "-1°02'03\""},
        {2, true, -degrees(0, 0, 1), "0°"},
        {6, true, degrees(359, 59, 59.9996), "0°00'00\""},
        {6, true, 0, "0°00'00\""},
        {10, true, degrees(0, 59, 59.7), "1°00'00\""},
        {2, true, degrees(9.9999999999999), "10°"},
    };
    for (const AngleCase& c : cases) {
        EXPECT_EQ(AngleToStr(c.format, c.leadingZeros, c.angle).toStdString(), c.text)
            << "format " << int(c.format) << " angle " << c.angle * 180 / Pi;
    }
}

TEST(GeomDefsText, AngleToStrWritesTheCurrentSeparator)
{
    EXPECT_EQ(AngleToStr(8, true, degrees(1, 2, 3.5)), QString::fromUtf8("1°02'03,5\""));
}

TEST_F(TextTest, AngleToStrOfUndefinedAngleIsEmpty)
{
    // The sentinel gives an empty text and not a huge number of degrees, and NaN is treated the
    // same way.
    EXPECT_TRUE(AngleToStr(6, true, UndefinedValue).isEmpty());
    EXPECT_TRUE(AngleToStr(6, true, NaN).isEmpty());
}

TEST(GeomDefsText, RoundAngleToFormat)
{
    // The sentinel must pass through bit for bit, otherwise later checks for an undefined angle
    // would miss it.
    EXPECT_EQ(RoundAngleToFormat(6, UndefinedValue), UndefinedValue);
    EXPECT_TRUE(std::isnan(RoundAngleToFormat(6, NaN)));
    const double a = degrees(10, 0, 0.4);
    // A format beyond the known ones leaves the angle unrounded, while 255 rounds to whole seconds
    // like 6.
    EXPECT_EQ(RoundAngleToFormat(11, a), a);
    EXPECT_NEAR(RoundAngleToFormat(6, a), degrees(10), 1e-15);
    EXPECT_NEAR(RoundAngleToFormat(255, a), degrees(10), 1e-15);
    // With a step of 10 degrees the midpoint is 15, so 14.9 goes down to 10. On the next line but
    // one -7.6 passes the midpoint -7.5 of the 5 degree step and goes to -10.
    EXPECT_NEAR(RoundAngleToFormat(0, degrees(14.9)), degrees(10), 1e-15);
    EXPECT_NEAR(RoundAngleToFormat(1, degrees(-7.6)), degrees(-10), 1e-15);
    EXPECT_NEAR(RoundAngleToFormat(9, degrees(0, 0, 1.23449)), degrees(0, 0, 1.234), 1e-18);
    // Halves go to the even multiple of the step.
    const double step = Pi / 180;
    // Half a step lies between 0 and 1 and goes to 0, the even one. Rounding halves away from zero
    // would give a whole degree here and minus one on the next line.
    EXPECT_EQ(RoundAngleToFormat(2, 0.5 * step), 0);
    EXPECT_EQ(RoundAngleToFormat(2, -0.5 * step), 0);
}

TEST(GeomDefsText, SplitAngleDMS)
{
    TAngleDMS d = SplitAngleDMS(degrees(123, 27, 35.5));
    EXPECT_FALSE(d.Negative);
    EXPECT_EQ(d.Degrees, 123);
    EXPECT_EQ(d.Minutes, 27);
    EXPECT_NEAR(d.Seconds, 35.5, 1e-6);

    // The sign is carried by Negative alone, and the three parts stay positive. So an angle
    // between 0 and -1 degrees keeps its sign although its Degrees are 0.
    d = SplitAngleDMS(-degrees(1, 2, 3));
    EXPECT_TRUE(d.Negative);
    EXPECT_EQ(d.Degrees, 1);
    EXPECT_EQ(d.Minutes, 2);
    EXPECT_NEAR(d.Seconds, 3, 1e-6);

    // A rounding error below a whole degree still reaches it.
    d = SplitAngleDMS((10 - 5e-14) * Pi / 180);
    EXPECT_EQ(d.Degrees, 10);
    EXPECT_EQ(d.Minutes, 0);
    EXPECT_NEAR(d.Seconds, 0, 1e-6);

    // A full turn is reduced to zero before it is split, so 360 does not appear as a number of
    // degrees.
    d = SplitAngleDMS(2 * Pi);
    EXPECT_EQ(d.Degrees, 0);
    EXPECT_EQ(d.Minutes, 0);
}

// ---------------------------------------------------------------------------
// Station text

struct PicketCase
{
    int decimal;
    // The number of digits after the plus, which fixes the unit before it: 2 makes it hundreds, 3
    // thousands. Widths from 1 to 6 are split, while 0, 7 and -1 in the table give a plain number
    // without a plus.
    int plusDigits;
    Extended value;
    const char* text;
};

// The value is divided by the unit and the rest is padded: 1203.5 is 12 hundreds and 3.5, written
// 12+03.50. For a negative value the minus also takes the place of the plus. A rest that rounds up
// to a full unit carries: 1299.999 would end in 100.00 and becomes 13+00.00.
TEST_F(TextTest, PicketToStr)
{
    // Halves round away from zero: 5.0625 to three decimals gives 5.063. The nextafter rows lie
    // one step below 1200 in each type, where plain truncation would give 11 hundreds and a rest
    // of 100. Values that round to zero appear without a minus.
    const PicketCase cases[] = {
        {2, 2, 1203.5, "12+03.50"},
        {2, 2, 1200, "12+00.00"},
        {2, 2, -1234.5, "-12-34.50"},
        {2, 2, 123.5, "1+23.50"},
        {2, 2, -123.5, "-1-23.50"},
        {2, 2, 0, "0+00.00"},
        {2, 2, 0.00005, "0+00.00"},
        {2, 2, -0.00005, "0+00.00"},
        {2, 2, std::nextafter(1200.0, 0.0), "12+00.00"},
        {2, 2, std::nextafter(1200.0L, 0.0L), "12+00.00"},
        {2, 2, 1203, "12+03.00"},
        {2, 2, 1299.994, "12+99.99"},
        {2, 2, 1299.999, "13+00.00"},
        {2, 2, -1299.999, "-13-00.00"},
        {2, 2, 99.996, "1+00.00"},
        {2, 2, 99.994, "0+99.99"},
        {2, 3, 123.5, "0+123.50"},
        {2, 6, 1234567.8, "1+234567.80"},
        {0, 2, 1250, "12+50"},
        {0, 2, 1250.4, "12+50"},
        {0, 1, 123.5, "12+4"},
        {0, 1, 129.6, "13+0"},
        {3, 2, 5.0625, "0+05.063"},
        {1, 2, 1203.25, "12+03.3"},
        {2, 0, 120.5, "120.50"},
        {0, 0, 120.5, "121"},
        {2, 0, -120.5, "-120.50"},
        {2, 0, 120.999, "121.00"},
        {2, 7, 120.5, "120.50"},
        {2, -1, 120.5, "120.50"},
        {2, 2, 1e30, "00.00"},
        {2, 2, -1e30, "-00.00"},
    };
    for (const PicketCase& c : cases) {
        EXPECT_EQ(PicketToStr(c.decimal, c.plusDigits, c.value).toStdString(), c.text)
            << "decimal " << c.decimal << " plus digits " << c.plusDigits << " value " << double(c.value);
    }
}

TEST_F(TextTest, PicketToStrOfUndefinedValueIsEmpty)
{
    // Both kinds of undefined value give an empty text, as AngleToStr does for angles.
    EXPECT_TRUE(PicketToStr(2, 2, NaN).isEmpty());
    EXPECT_TRUE(PicketToStr(2, 2, UndefinedExtended).isEmpty());
}

TEST(GeomDefsText, PicketToStrWritesTheCurrentSeparator)
{
    EXPECT_EQ(PicketToStr(2, 2, 1203.5), QStringLiteral("12+03,50"));
    EXPECT_EQ(PicketToStr(2, 2, 1299.999), QStringLiteral("13+00,00"));
}

struct StrToPicketCase
{
    const char* text;
    int plusDigits;
    double value;
};

// The part before the sign is multiplied by the unit: 12+34.50 at width 2 is 12 * 100 + 34.5. At
// width 0 the whole digits typed after the plus decide, so 12+5 is 12 * 10 + 5 and 12+034.5 is 12
// * 1000 + 34.5. A minus inside the text only separates, and only a leading one makes the value
// negative.
TEST(GeomDefsText, StrToPicket)
{
    // There is no error report: a part that is not a number counts as 0, so x+5 gives 5, and abc
    // gives 0 like an empty text. A caller that must reject bad input has to check it beforehand.
    const StrToPicketCase cases[] = {
        {"12+34.50", 2, 1234.5},
        {"12+34,50", 2, 1234.5},
        {"1234.5", 2, 1234.5},
        {"1234,5", 2, 1234.5},
        {"-12-34.50", 2, -1234.5},
        {"12-34.50", 2, 1234.5},
        {"1+23.50", 2, 123.5},
        {"12+3", 2, 1203},
        {"0+123.50", 3, 123.5},
        {"1+234567.8", 6, 1234567.8},
        {"12+034.5", 0, 12034.5},
        {"12+5", 0, 125},
        {"12+", 2, 1200},
        {"+5", 2, 5},
        {"-5", 2, -5},
        {"", 2, 0},
        {"abc", 2, 0},
        {"x+5", 2, 5},
        {"NAN", 2, 0},
        {" 12 + 3 ", 2, 1203},
    };
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        DecimalSeparatorScope scope(separator);
        for (const StrToPicketCase& c : cases) {
            EXPECT_DOUBLE_EQ(double(StrToPicket(QString::fromLatin1(c.text), c.plusDigits)), c.value)
                << c.text << " plus digits " << c.plusDigits;
        }
    }
}

TEST(GeomDefsText, StationTextRoundTrips)
{
    // A typed «12+3» is shown normalised.
    EXPECT_EQ(PicketToStr(2, 2, StrToPicket(QStringLiteral("12+3"), 2)), QStringLiteral("12+03,00"));
    EXPECT_EQ(PicketToStr(2, 2, StrToPicket(QStringLiteral("-12-34.50"), 2)), QStringLiteral("-12-34,50"));
    const double values[] = {0, 0.01, 99.99, 100, 123.5, -123.5, 1234.56, -98765.43, 1000000};
    // Width 0 is left out, because such text has no plus and does not exercise the split.
    for (const int plusDigits : {1, 2, 3, 6}) {
        for (const double v : values) {
            const QString text = PicketToStr(2, plusDigits, v);
            // The values have at most two decimals and are printed with two, so nothing is lost in
            // the text and the tolerance covers only arithmetic rounding.
            EXPECT_NEAR(double(StrToPicket(text, plusDigits)), v, 1e-9) << text.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------
// Planar geometry

const TModelPointDynArray UnitSquareCcw {ModelPoint(0, 0), ModelPoint(1, 0), ModelPoint(1, 1), ModelPoint(0, 1)};

TEST(GeomDefsPlanar, SideTests)
{
    const TDoublePoint a = ModelPoint(0, 0);
    const TDoublePoint b = ModelPoint(1, 0);
    EXPECT_TRUE(IsLeftOrOnLine(a, b, ModelPoint(0.5, 1)));
    // The test is against the endless line, so a point beyond the end of the segment still counts
    // as on it. The next line shows that 1e-13 below the line is also taken as on it.
    EXPECT_TRUE(IsLeftOrOnLine(a, b, ModelPoint(5, 0)));
    EXPECT_TRUE(IsLeftOrOnLine(a, b, ModelPoint(5, -1e-13)));
    EXPECT_FALSE(IsLeftOrOnLine(a, b, ModelPoint(0.5, -1)));

    EXPECT_TRUE(IsClockwiseTriangle(a, b, ModelPoint(0.5, -1)));
    // A triangle without area counts as clockwise, and the same point would also pass
    // IsLeftOrOnLine. The two functions are therefore not opposites, and one cannot be replaced by
    // the negation of the other.
    EXPECT_TRUE(IsClockwiseTriangle(a, b, ModelPoint(2, 0)));
    EXPECT_FALSE(IsClockwiseTriangle(a, b, ModelPoint(0.5, 1)));

    EXPECT_FALSE(IsClockwiseRing(UnitSquareCcw.constData(), 4));
    const TModelPointDynArray cw {ModelPoint(0, 0), ModelPoint(0, 1), ModelPoint(1, 1), ModelPoint(1, 0)};
    EXPECT_TRUE(IsClockwiseRing(cw.constData(), 4));
    // Two points enclose nothing, and a ring with no area is reported as clockwise.
    EXPECT_TRUE(IsClockwiseRing(cw.constData(), 2));

    // Left turn at (1, 0): P must be left of both legs.
    const TDoublePoint c = ModelPoint(1, 1);
    EXPECT_TRUE(IsLeftOfCorner(ModelPoint(0.5, 0.5), a, b, c));
    // The point is left of the first leg but right of the second, which runs upward at x = 1, so
    // the left turn rejects it.
    EXPECT_FALSE(IsLeftOfCorner(ModelPoint(2, 0.5), a, b, c));
    // Right turn at (1, 0): one leg suffices.
    const TDoublePoint d = ModelPoint(1, -1);
    EXPECT_TRUE(IsLeftOfCorner(ModelPoint(2, 0.5), a, b, d));
    // Even at a right turn one leg has to accept the point. It lies below the first leg, and to
    // the right of the second, which runs downward at x = 1.
    EXPECT_FALSE(IsLeftOfCorner(ModelPoint(0.5, -0.5), a, b, d));
}

TEST(GeomDefsPlanar, LineDistances)
{
    // Here the left side is positive. PointToLineDistance3 and the segment functions below use the
    // opposite sign, so results of the two families must not be mixed without a change of sign.
    EXPECT_EQ(IntPointToLineDistance({0, 5}, {0, 0}, {10, 0}, false), 5);
    EXPECT_EQ(IntPointToLineDistance({0, -5}, {0, 0}, {10, 0}, false), -5);
    EXPECT_EQ(IntPointToLineDistance({0, -5}, {0, 0}, {10, 0}, true), 5);
    // Both line points coincide, so there is no direction and no side, and the plain distance to
    // that point is returned.
    EXPECT_EQ(IntPointToLineDistance({3, 4}, {0, 0}, {0, 0}, false), 5);

    // The heights 7 and 9 do not enter the result: only the plan positions count, and the right
    // side is positive.
    EXPECT_EQ(PointToLineDistance3(ModelPoint(0, -2), {0, 0, 7}, {4, 0, 9}, false), 2);
    EXPECT_EQ(PointToLineDistance3(ModelPoint(0, 2), {0, 0, 7}, {4, 0, 9}, false), -2);
    EXPECT_EQ(PointToLineDistance3(ModelPoint(0, 2), {0, 0, 7}, {4, 0, 9}, true), 2);
    EXPECT_EQ(PointToLineDistance3(ModelPoint(3, 4), {0, 0, 7}, {0, 0, 9}, false), 5);

    // The line is the X axis, so only the Y and Z offsets matter: the root of 3 * 3 + 4 * 4 is 5.
    EXPECT_DOUBLE_EQ(PointToLineDistance3D({5, 3, 4}, {0, 0, 0}, {10, 0, 0}), 5);
    EXPECT_DOUBLE_EQ(PointToLineDistance3D({3, 4, 0}, {0, 0, 0}, {0, 0, 0}), 5);
}

TEST(GeomDefsPlanar, SegmentDistanceIsNegativeOnTheLeft)
{
    const TDoublePoint a = ModelPoint(0, 0);
    const TDoublePoint b = ModelPoint(1, 0);
    EXPECT_EQ(PointToSegmentDistance(ModelPoint(0, 1), a, b, false), -1);
    EXPECT_EQ(PointToSegmentDistance(ModelPoint(0, 1), a, b, true), 1);
    EXPECT_EQ(PointToSegmentDistance(ModelPoint(0, -1), a, b, false), 1);
    // Past the end the distance is taken to the nearest end point. A point on the extension of the
    // segment has no side and comes out positive.
    EXPECT_EQ(PointToSegmentDistance(ModelPoint(2, 0), a, b, false), 1);
    EXPECT_EQ(PointToSegmentDistance(ModelPoint(-3, -4), a, b, false), 5);
    EXPECT_EQ(PointToSegmentDistance(ModelPoint(3, 4), a, a, false), 5);
    EXPECT_EQ(FlatPointToSegmentDistance(ModelPoint(0.5, 2), a, b), 2);
}

TEST(GeomDefsPlanar, NearestVertex)
{
    const TModelPointDynArray points {ModelPoint(5, 0), ModelPoint(1, 0), ModelPoint(-1, 0)};
    int index = 7;
    EXPECT_EQ(NearestVertexDistance(ModelPoint(0, 0), points.constData(), 2, &index), 1);
    EXPECT_EQ(index, 1);
    // Given -1 there is nothing to search: the distance is the undefined value and the index is
    // set to -1, so an old index cannot be mistaken for a hit.
    EXPECT_EQ(NearestVertexDistance(ModelPoint(0, 0), points.constData(), -1, &index), UndefinedValue);
    EXPECT_EQ(index, -1);
}

TEST(GeomDefsPlanar, PolylineDistanceWithNearestElementAndSide)
{
    const TModelPointDynMatrix parts {{ModelPoint(0, 0), ModelPoint(2, 0), ModelPoint(2, 2)}, {ModelPoint(10, 10)}};
    int part = 0;
    int element = 0;
    // Tells how to read the element index: the number of a segment when false, of a vertex when
    // true.
    bool vertex = false;
    // Above the first segment, inside the left turn: negative.
    EXPECT_EQ(PointToPolylinesDistance(ModelPoint(1, 0.5), parts, &part, &element, &vertex, false), -0.5);
    EXPECT_EQ(part, 0);
    EXPECT_EQ(element, 0);
    EXPECT_FALSE(vertex);
    EXPECT_EQ(PointToPolylinesDistance(ModelPoint(1, -0.5), parts, &part, &element, &vertex, false), 0.5);
    // Outside the corner: the vertex wins over the equally near segments.
    EXPECT_DOUBLE_EQ(
        PointToPolylinesDistance(ModelPoint(3, -1), parts, &part, &element, &vertex, false), std::sqrt(2.0));
    // The point (3, -1) is sqrt 2 from the corner (2, 0), which also ends segment 0 and starts
    // segment 1. Reporting the vertex avoids an arbitrary choice between two segments.
    EXPECT_EQ(element, 1);
    EXPECT_TRUE(vertex);
    // Past the last vertex on the right of the last leg.
    EXPECT_EQ(PointToPolylinesDistance(ModelPoint(3, 3), parts, &part, &element, &vertex, false), std::sqrt(2.0));
    EXPECT_EQ(element, 2);
    EXPECT_TRUE(vertex);
    // A single-point part has no side.
    EXPECT_EQ(PointToPolylinesDistance(ModelPoint(10, 11), parts, &part, &element, &vertex, false), 1);
    EXPECT_EQ(part, 1);
    // Without further arguments the distance is unsigned, and the three outputs may be left out.
    EXPECT_EQ(PointToPolylinesDistance(ModelPoint(1, 0.5), parts), 0.5);
    // With no parts the distance is the undefined value and the part index becomes -1. The value
    // is very large, so it must be tested before it is compared or added to.
    EXPECT_EQ(PointToPolylinesDistance(ModelPoint(1, 0.5), {}, &part), UndefinedValue);
    EXPECT_EQ(part, -1);
}

TEST(GeomDefsPlanar, PolygonDistance)
{
    const TModelPointDynMatrix rings {UnitSquareCcw};
    int part = 0;
    int element = 0;
    bool vertex = true;
    // For a point inside, the last argument comes back as it is. No edge is reported then, so the
    // indexes become -1 and the vertex flag, which started as true, is cleared.
    EXPECT_EQ(PointToPolygonsDistance(ModelPoint(0.5, 0.5), rings, &part, &element, &vertex, -7), -7);
    EXPECT_EQ(part, -1);
    EXPECT_EQ(element, -1);
    EXPECT_FALSE(vertex);
    // The closing edge from (0, 1) back to (0, 0) counts.
    EXPECT_EQ(PointToPolygonsDistance(ModelPoint(-2, 0.5), rings, &part, &element, &vertex, -7), 2);
    EXPECT_EQ(element, 3);
    EXPECT_FALSE(vertex);
    // Without rings the result is the undefined value and not the inside value, so no polygon is
    // not confused with being inside one.
    EXPECT_EQ(PointToPolygonsDistance(ModelPoint(5, 5), {}, 0), UndefinedValue);
}

TEST(GeomDefsPlanar, RectangleDistance)
{
    const TDoubleRect unit = ModelRect(0, 0, 1, 1);
    // A point on the border counts as inside and gets the inside value, here -1.
    EXPECT_EQ(FlatRectDistance(ModelPoint(1, 0.5), unit, -1), -1);
    EXPECT_EQ(FlatRectDistance(ModelPoint(3, 0), unit, -1), 2);
    // Diagonally off a corner the distance is to that corner: (4, 5) is 3 and 4 away from (1, 1),
    // which gives 5.
    EXPECT_EQ(ModelRectToPointDistance(ModelPoint(4, 5), unit, -1), 5);
    EXPECT_EQ(FlatRectToPointDistance(unit, ModelPoint(0.5, -2), -1), 2);
    EXPECT_EQ(ModelRectDistance(unit, ModelPoint(0.5, 0.5), 0), 0);
}

TEST(GeomDefsPlanar, Projection)
{
    const TDoublePoint a = ModelPoint(0, 0);
    const TDoublePoint b = ModelPoint(4, 0);
    TDoublePoint foot {};
    TDoublePoint offset {};
    // The line is endless here, so the foot at x = 6 lies beyond b. The offset holds the way along
    // the line from a in X and the signed distance from it in Y.
    EXPECT_TRUE(ProjectPointOntoLine(ModelPoint(6, 1), a, b, &offset, 10, foot));
    EXPECT_NEAR(foot.X, 6, 1e-12);
    EXPECT_NEAR(foot.Y, 0, 1e-12);
    EXPECT_NEAR(offset.X, 6, 1e-12);
    EXPECT_NEAR(offset.Y, -1, 1e-12) << "left of the line is negative";

    // The segment version moves the foot back to the end b. The point is then about 2.24 away,
    // still within the limit of 10.
    EXPECT_TRUE(ProjectPointOntoSegment(ModelPoint(6, 1), a, b, foot, &offset, 10));
    EXPECT_TRUE(SamePoint(foot, b));
    EXPECT_TRUE(ProjectPointOntoSegment(ModelPoint(-1, -1), TDoubleSegment {a, b}, foot, nullptr, 10));
    EXPECT_TRUE(SamePoint(foot, a));

    // The point is 3 from the segment and the limit is 2.5, so the call fails and the foot becomes
    // undefined instead of keeping its old value.
    EXPECT_FALSE(ProjectPointToSegmentEx(ModelPoint(2, 3), a, b, nullptr, 2.5, foot, true));
    EXPECT_TRUE(IsUndefinedPoint(foot));
    // A distance equal to the limit is accepted. The point lies to the right of the segment, so
    // the offset is positive.
    EXPECT_TRUE(ProjectPointToSegmentEx(ModelPoint(2, -3), a, b, &offset, 3, foot, true));
    EXPECT_NEAR(foot.X, 2, 1e-12);
    EXPECT_NEAR(offset.Y, 3, 1e-12);
}

TEST(GeomDefsPlanar, SnapToSegment)
{
    const TDoubleSegment segment {ModelPoint(0, 0), ModelPoint(2, 0)};
    TDoublePoint snapped {};
    double distance = 0;
    // Equally near both ends: the first end wins.
    const TDoubleSegment shortSegment {ModelPoint(0, 0), ModelPoint(0.2, 0)};
    EXPECT_EQ(SnapPointToSegmentEx(ModelPoint(0.1, 0.05), shortSegment, &snapped, true, &distance, 1), 1);
    EXPECT_TRUE(SamePoint(snapped, ModelPoint(0, 0)));

    // The result is 1 for an end, 2 for a place along the segment and 0 for no catch. The end wins
    // although it is farther: it is about 0.112 away and the foot only 0.05, but both are within
    // 0.2.
    EXPECT_EQ(SnapPointToSegmentEx(ModelPoint(1.9, 0.05), segment, &snapped, true, &distance, 0.2), 1);
    EXPECT_TRUE(SamePoint(snapped, ModelPoint(2, 0)));
    // With the flag off the ends get no preference and the foot at 1.9 is taken.
    EXPECT_EQ(SnapPointToSegmentEx(ModelPoint(1.9, 0.05), segment, &snapped, false, &distance, 0.2), 2);
    EXPECT_NEAR(snapped.X, 1.9, 1e-12);
    EXPECT_NEAR(distance, 0.05, 1e-12);
    // On a miss the distance output becomes the undefined value and not the true distance of 1.
    EXPECT_EQ(SnapPointToSegmentEx(ModelPoint(1, 1), segment, &snapped, true, &distance, 0.5), 0);
    EXPECT_EQ(distance, UndefinedValue);
    EXPECT_TRUE(SnapPointToSegment(ModelPoint(1, 0.1), segment, nullptr, true, nullptr, 0.5));
}

TEST(GeomDefsPlanar, SnapToCircle)
{
    const TDoubleCircle circle {ModelPoint(1, 1), 2};
    TDoublePoint snapped {};
    double deviation = 0;
    // The point is 2.5 from the centre and the radius is 2, so the deviation of 0.5 just meets the
    // limit. The snapped point keeps the direction from the centre.
    EXPECT_TRUE(SnapPointToCircle(ModelPoint(1, 3.5), circle, &snapped, &deviation, 0.5));
    EXPECT_TRUE(SamePoint(snapped, ModelPoint(1, 3)));
    EXPECT_DOUBLE_EQ(deviation, 0.5);
    EXPECT_FALSE(SnapPointToCircle(ModelPoint(1, 4), circle, &snapped, &deviation, 0.5));
    // The deviation is reported on failure too, unlike the distance of SnapPointToSegmentEx.
    EXPECT_DOUBLE_EQ(deviation, 1);
    // At the centre there is no direction to move in, so the point stays where it is. The call
    // still succeeds, because the deviation is the radius of 0.1.
    EXPECT_TRUE(SnapPointToCircle(ModelPoint(1, 1), TDoubleCircle {ModelPoint(1, 1), 0.1}, &snapped, nullptr, 0.5));
    EXPECT_TRUE(SamePoint(snapped, ModelPoint(1, 1)));
}

TEST(GeomDefsPlanar, SnapToAngleSteps)
{
    const TDoublePoint centre = ModelPoint(1, 1);
    TDoublePoint p = ModelPoint(1 + std::cos(degrees(50)) * 2, 1 + std::sin(degrees(50)) * 2);
    // Only the direction is rounded: 50 degrees goes to 45, and the distance of 2 from the centre
    // is kept.
    SnapToAngleStep(centre, p, 45);
    EXPECT_NEAR(p.X, 1 + std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(p.Y, 1 + std::sqrt(2.0), 1e-12);

    p = ModelPoint(3, 2);
    const TDoublePoint before = p;
    // A step of 0 leaves the point as it is. It could not be used as a divisor in any case.
    SnapToAngleStep(centre, p, 0);
    EXPECT_TRUE(SamePoint(p, before));

    // Coming from the west into the centre, 90 degree steps; the step straight
    // back is skipped without AllowReverse.
    const TDoublePoint previous = ModelPoint(-1, 1);
    p = ModelPoint(0, 1.2);
    // Seen from the centre the point lies at about 169 degrees, so the nearest step is 180,
    // straight back to the previous point. With that step barred, the next nearest is 90 degrees,
    // upward at the unchanged distance.
    SnapToRelativeAngleStep(previous, centre, p, false, 90);
    EXPECT_NEAR(p.Y, 1 + std::hypot(1.0, 0.2), 1e-12);
    EXPECT_NEAR(p.X, 1, 1e-12);
    p = ModelPoint(0, 1.2);
    SnapToRelativeAngleStep(previous, centre, p, true, 90);
    EXPECT_NEAR(p.X, 1 - std::hypot(1.0, 0.2), 1e-12);
    EXPECT_NEAR(p.Y, 1, 1e-12);
}

TEST(GeomDefsPlanar, PointInPolygonEvenOdd)
{
    const TModelPointDynMatrix rings {UnitSquareCcw};
    EXPECT_TRUE(PointInPolygons(ModelPoint(0.5, 0.5), rings));
    // The left and bottom edges are outside, the right and top edges inside. A point on the common
    // edge of two adjoining squares therefore belongs to just one of them.
    EXPECT_FALSE(PointInPolygons(ModelPoint(0, 0.5), rings));
    EXPECT_TRUE(PointInPolygons(ModelPoint(1, 0.5), rings));
    EXPECT_TRUE(PointInPolygons(ModelPoint(0.5, 1), rings));
    EXPECT_FALSE(PointInPolygons(ModelPoint(0.5, 0), rings));
    EXPECT_FALSE(PointInPolygons(ModelPoint(2, 0.5), rings));

    // A hole: the even-odd rule puts its inside outside.
    const TModelPointDynArray hole {
        ModelPoint(0.25, 0.25), ModelPoint(0.75, 0.25), ModelPoint(0.75, 0.75), ModelPoint(0.25, 0.75)};
    const TModelPointDynMatrix withHole {UnitSquareCcw, hole, {ModelPoint(5, 5), ModelPoint(6, 6)}};
    EXPECT_FALSE(PointInPolygons(ModelPoint(0.5, 0.5), withHole));
    EXPECT_TRUE(PointInPolygons(ModelPoint(0.1, 0.5), withHole));
    // The ray runs toward smaller X: from 0.9 it meets the hole at 0.75 and 0.25 and the outer
    // ring at 0. Three is odd, so the point is inside. The two-point ring lies higher and adds
    // nothing.
    EXPECT_EQ(PolygonsCrossingCount(ModelPoint(0.9, 0.5), withHole), 3);

    TModelPointDynArray points;
    TIntegerDynArray counts;
    FlattenModelPointDynMatrix(withHole, points, counts);
    EXPECT_EQ(PointInRingArraysCount(ModelPoint(0.9, 0.5), points.constData(), counts.constData(), 3), 3);
    EXPECT_TRUE(PointInRingArrays(ModelPoint(0.1, 0.5), points.constData(), counts.constData(), 3));
    EXPECT_FALSE(PointInRingArrays(ModelPoint(0.5, 0.5), points.constData(), counts.constData(), 3));

    int count = 0;
    // The count is added to and not reset, so one counter can run over all edges of several rings.
    // The horizontal edge that follows adds nothing even though it passes through the point.
    CountRayCrossing(ModelPoint(0, 0), ModelPoint(0, 1), ModelPoint(1, 0.5), count);
    CountRayCrossing(ModelPoint(0, 0), ModelPoint(5, 0), ModelPoint(1, 0), count);
    EXPECT_EQ(count, 1);
}

// Mended: an edge that crossed the ray's height by less than 1e-12 was
// skipped, so a point beside it flipped inside out.
TEST(GeomDefsPlanar, PointInPolygonCountsATinyStepAcrossTheRay)
{
    const TModelPointDynMatrix rings {{ModelPoint(-1, -1), ModelPoint(1, -1), ModelPoint(1, -1e-17), ModelPoint(1, 0),
        ModelPoint(1, 1), ModelPoint(-1, 1)}};
    // The ray from (2, 0) crosses the right side within the tiny step and then the left side,
    // which makes two and means outside. Without the step there would be one crossing and the
    // point would seem to be inside.
    EXPECT_FALSE(PointInPolygons(ModelPoint(2, 0), rings));
    EXPECT_TRUE(PointInPolygons(ModelPoint(0, 0), rings));
    int count = 0;
    CountRayCrossing(ModelPoint(1, -1e-17), ModelPoint(1, 0), ModelPoint(2, 0), count);
    EXPECT_EQ(count, 1);
}

TEST(GeomDefsPlanar, LengthsPerimetersAreas)
{
    const TModelPointDynArray cw {ModelPoint(0, 0), ModelPoint(0, 1), ModelPoint(1, 1), ModelPoint(1, 0)};
    EXPECT_EQ(RingsArea({UnitSquareCcw}, false), -1);
    EXPECT_EQ(RingsArea({cw}, false), 1);
    EXPECT_EQ(RingsArea({UnitSquareCcw}, true), 1);
    // A ring of two points encloses nothing and adds 0 to the sum.
    EXPECT_EQ(RingsArea({cw, {ModelPoint(0, 0), ModelPoint(5, 5)}}, false), 1);
    // The absolute value is taken of the sum and not of each ring, so -1 and 1 cancel. Holes are
    // thus subtracted only if they run opposite to their outer ring.
    EXPECT_EQ(RingsArea({UnitSquareCcw, cw}, true), 0);

    EXPECT_EQ(RingsPerimeter({UnitSquareCcw}), 4);
    EXPECT_EQ(RingsPerimeter({{ModelPoint(0, 0), ModelPoint(3, 4)}}), 10);
    EXPECT_EQ(RingsPerimeter({{ModelPoint(0, 0)}}), 0);
    EXPECT_EQ(PolylinesLength({UnitSquareCcw, {ModelPoint(0, 0), ModelPoint(3, 4)}}), 8);

    const TModelPointDynArray points {
        ModelPoint(0, 0), ModelPoint(3, 0), ModelPoint(0, 0), ModelPoint(0, 3), ModelPoint(4, 3)};
    const TDoubleDynArray heights {0, 4, 0, 0, 0};
    const TIntegerDynArray counts {2, 3};
    // The first part rises by 4 over a plan length of 3, so it measures 5. The second is flat, 3 +
    // 4 = 7, which gives the 12 for both.
    EXPECT_EQ(PolylineLength3D(points.constData(), heights.constData(), 2), 5);
    EXPECT_EQ(PolylinesLength3D(points.constData(), heights.constData(), counts.constData(), 2), 12);
    EXPECT_EQ(RingPerimeter3D(points.constData(), heights.constData(), 2), 10);
    // Closing adds 5 to the first part and the diagonal of 5 to the second: 10 + 12 = 22.
    EXPECT_EQ(RingsPerimeter3D(points.constData(), heights.constData(), counts.constData(), 2), 22);

    TModelPointDynArray packed;
    TIntegerDynArray packedCounts;
    FlattenModelPointDynMatrix({cw, {ModelPoint(9, 9)}, UnitSquareCcw}, packed, packedCounts);
    // The counts tell where each ring starts in the packed points. The single point between the
    // squares must still be stepped over for the last ring to be read correctly, and then 1 + 0 -
    // 1 = 0.
    EXPECT_EQ(RingsSignedArea(packed.constData(), packedCounts.constData(), 3, false), 0);
    EXPECT_EQ(RingsSignedArea(packed.constData(), packedCounts.constData(), 1, false), 1);
}

TEST(GeomDefsPlanar, ProperCrossings)
{
    EXPECT_TRUE(SegmentsCross(ModelPoint(0, 0), ModelPoint(2, 2), ModelPoint(0, 2), ModelPoint(2, 0)));
    // Only a crossing in the interior of both segments counts. A common end, an overlap on one
    // line and an end touching the other segment's interior are all rejected in this and the next
    // two lines.
    EXPECT_FALSE(SegmentsCross(ModelPoint(0, 0), ModelPoint(1, 1), ModelPoint(1, 1), ModelPoint(2, 0)));
    EXPECT_FALSE(SegmentsCross(ModelPoint(0, 0), ModelPoint(2, 0), ModelPoint(1, 0), ModelPoint(3, 0)));
    EXPECT_FALSE(SegmentsCross(ModelPoint(0, 0), ModelPoint(2, 0), ModelPoint(1, 0), ModelPoint(1, 3)));
    // The endless lines meet at (1.5, 1.5), which lies beyond the end of the first segment.
    EXPECT_FALSE(SegmentsCross(ModelPoint(0, 0), ModelPoint(1, 1), ModelPoint(3, 0), ModelPoint(0, 3)));

    // Only the closing edge of the square crosses x = -0.5 .. 0.5 at y = 0.5.
    const TDoublePoint a = ModelPoint(-0.5, 0.5);
    const TDoublePoint b = ModelPoint(0.5, 0.5);
    EXPECT_FALSE(SegmentCrossesRings(a, b, {UnitSquareCcw}, false));
    EXPECT_TRUE(SegmentCrossesRings(a, b, {UnitSquareCcw}, true));
    const TIntegerDynArray counts {4};
    EXPECT_FALSE(SegmentCrossesPolylines(a, b, UnitSquareCcw.constData(), false, 1, counts.constData()));
    EXPECT_TRUE(SegmentCrossesPolylines(a, b, UnitSquareCcw.constData(), true, 1, counts.constData()));

    // The line ends inside the square and enters through x = 0, the side from the last vertex to
    // the first. It therefore meets the square only if the second set is treated as closed.
    const TModelPointDynArray line {ModelPoint(-1, 0.5), ModelPoint(0.5, 0.5)};
    const TIntegerDynArray lineCounts {2};
    EXPECT_TRUE(PolylineSetsCross(
        line.constData(), lineCounts.constData(), 1, false, UnitSquareCcw.constData(), counts.constData(), 1, true));
    EXPECT_FALSE(PolylineSetsCross(
        line.constData(), lineCounts.constData(), 1, false, UnitSquareCcw.constData(), counts.constData(), 1, false));
}

TEST(GeomDefsPlanar, Angles)
{
    EXPECT_EQ(VectorAngle(ModelPoint(1, 1), ModelPoint(1, 1)), 0);
    // The third argument moves the result from the range around zero to 0 up to a full turn:
    // downward is 270 degrees instead of -90.
    EXPECT_DOUBLE_EQ(VectorAngle(ModelPoint(0, 0), ModelPoint(0, -1), true), 3 * Pi / 2);
    EXPECT_DOUBLE_EQ(VectorAngle(ModelPoint(0, 0), ModelPoint(0, -1)), -Pi / 2);
    EXPECT_DOUBLE_EQ(VectorAngleOf(DoublePoint(-1, 0)), Pi);
    // A NaN coordinate yields the undefined value, so a single check with IsUndefinedValue covers
    // every bad angle.
    EXPECT_EQ(VectorAngle(ModelPoint(NaN, 0), ModelPoint(0, 0)), UndefinedValue);
    EXPECT_EQ(VectorAngleOf(DoublePoint(0, NaN)), UndefinedValue);

    // Measures turns in quarters and not radians: 90 degrees is 1, 45 degrees is 0.5 and -135
    // degrees is -1.5. Opposite vectors give 2 and a zero vector gives 0. The value suits
    // comparison of directions and must not be passed to trigonometric functions.
    EXPECT_EQ(PseudoAngle(DoublePoint(1, 0), DoublePoint(1, 0)), 0);
    EXPECT_EQ(PseudoAngle(DoublePoint(1, 0), DoublePoint(0, 1)), 1);
    EXPECT_EQ(PseudoAngle(DoublePoint(1, 0), DoublePoint(-1, 0)), 2);
    EXPECT_EQ(PseudoAngle(DoublePoint(1, 0), DoublePoint(0, -1)), -1);
    EXPECT_DOUBLE_EQ(PseudoAngle(DoublePoint(1, 0), DoublePoint(-1, -1)), -1.5);
    EXPECT_DOUBLE_EQ(PseudoAngle(DoublePoint(1, 0), DoublePoint(1, 1)), 0.5);
    EXPECT_EQ(PseudoAngle(DoublePoint(0, 0), DoublePoint(1, 1)), 0);

    EXPECT_TRUE(SamePoint(PolarPoint(ModelPoint(1, 1), Pi / 2, 2), ModelPoint(1, 3)));
    // The order of arguments differs between the two: PolarPoint takes the angle before the
    // distance, while PolarOffset and the PolarPoint with an output argument take the distance
    // first. Both are plain numbers, so the compiler does not notice a swap.
    EXPECT_TRUE(SamePoint(PolarOffset(ModelPoint(1, 1), 2, Pi / 2), ModelPoint(1, 3)));
    TDoublePoint dst {};
    PolarPoint(ModelPoint(1, 1), dst, 2, Pi / 2);
    EXPECT_TRUE(SamePoint(dst, ModelPoint(1, 3)));

    TDoublePoint p = ModelPoint(2, 1);
    // A positive angle turns counter-clockwise and changes the point in place: one unit to the
    // right of the centre becomes one unit above it.
    RotatePointAround(p, ModelPoint(1, 1), Pi / 2);
    EXPECT_TRUE(SamePoint(p, ModelPoint(1, 2)));
    p = ModelPoint(1, 0);
    RotatePoint(p, Pi);
    EXPECT_TRUE(SamePoint(p, ModelPoint(-1, 0)));
}

TEST(GeomDefsPlanar, AngleNormalisation)
{
    EXPECT_EQ(NormalizeAnglePi(Pi), Pi);
    // The range includes Pi and excludes -Pi, so each direction has a single value.
    EXPECT_EQ(NormalizeAnglePi(-Pi), Pi);
    EXPECT_DOUBLE_EQ(NormalizeAnglePi(3 * Pi / 2), -Pi / 2);
    EXPECT_EQ(NormalizeAngle2Pi(2 * Pi), 0);
    EXPECT_DOUBLE_EQ(NormalizeAngle2Pi(-Pi / 2), 3 * Pi / 2);
    EXPECT_EQ(NormalizeAngle2Pi(UndefinedValue), UndefinedValue);
    EXPECT_EQ(NormalizeAnglePi(UndefinedValue), UndefinedValue);
    // Adding a full turn to so small a negative angle rounds to exactly 2 Pi, which lies outside
    // the range. The result must still be below it.
    EXPECT_GE(NormalizeAngle2Pi(-1e-300), 0);
    EXPECT_LT(NormalizeAngle2Pi(-1e-300), 2 * Pi);
    // A huge angle must come back into range, not spin.
    const double huge = NormalizeAngle2Pi(1e300);
    EXPECT_GE(huge, 0);
    EXPECT_LT(huge, 2 * Pi);

    double a = 5 * Pi;
    ReduceAngle(a);
    EXPECT_NEAR(a, Pi, 1e-12);
    a = -5 * Pi;
    // ReduceAngle keeps the sign: -5 Pi ends near -Pi, where NormalizeAnglePi would turn an exact
    // -Pi into Pi. It works in place.
    ReduceAngle(a);
    EXPECT_NEAR(a, -Pi, 1e-12);
    a = 1;
    ReduceAngle(a);
    EXPECT_EQ(a, 1);
}

TEST(GeomDefsPlanar, FitRectToAspect)
{
    TDoubleRect r = ModelRect(0, 0, 4, 1);
    // The last two arguments are the parts of height and width, so the goal is a rectangle twice
    // as wide as high. Handle 3 is the middle of the right side: the width stays 4, and the height
    // grows from 1 to 2 evenly about its middle.
    FitRectToAspect(r, 3, 1, 2);
    expectRect(r, 0, -0.5, 4, 1.5);

    // Too wide for 2:1 at a corner: only the height grows.
    r = ModelRect(0, 0, 4, 1);
    FitRectToAspect(r, 0, 1, 2);
    expectRect(r, 0, 0, 4, 2);
    r = ModelRect(0, 0, 4, 1);
    // At the bottom right corner the top stays and the bottom moves down. In the case before, the
    // handle was the top left corner and the top moved up: the side opposite the handle is always
    // the fixed one at corners.
    FitRectToAspect(r, 4, 1, 2);
    expectRect(r, 0, -1, 4, 1);
    // Too tall: only the width grows.
    r = ModelRect(0, 0, 1, 4);
    FitRectToAspect(r, 2, 1, 2);
    expectRect(r, 0, 0, 8, 4);
    r = ModelRect(0, 0, 1, 4);
    // A height of 4 calls for a width of 8. The handle is the bottom left corner, so the right
    // side stays at 1 and the left goes to 1 - 8 = -7.
    FitRectToAspect(r, 6, 1, 2);
    expectRect(r, -7, 0, 1, 4);

    r = ModelRect(0, 0, 4, 4);
    // Handle 1 is the middle of the top side: the height rules and the width grows from 4 to 8
    // about the centre.
    FitRectToAspect(r, 1, 1, 2);
    expectRect(r, -2, 0, 6, 4);

    r = ModelRect(0, 0, 4, 2);
    // No handle: the centre and the sum of width and height are kept.
    FitRectToAspect(r, -1, 1, 1);
    // Width and height add up to 6, so a square has sides of 3, placed around the centre (2, 1).
    expectRect(r, 0.5, -0.5, 3.5, 2.5);

    r = ModelRect(0, 0, 4, 1);
    // An unknown handle leaves the rectangle alone.
    FitRectToAspect(r, 9, 1, 2);
    expectRect(r, 0, 0, 4, 1);
}

TEST(GeomDefsPlanar, FitIntRectToAspectSeesHandlesWithYDown)
{
    // Device handle 0 is the top-left corner: too wide, so the top edge moves up.
    TRect r {0, 10, 40, 20};
    FitIntRectToAspect(r, 0, 1, 2);
    EXPECT_TRUE(sameIntRect(r, TRect {0, 0, 40, 20}));
    r = TRect {0, 10, 40, 20};
    FitIntRectToAspect(r, 4, 1, 2);
    EXPECT_TRUE(sameIntRect(r, TRect {0, 10, 40, 30}));
    r = TRect {0, 10, 40, 20};
    // Handle -1 leaves the integer rectangle unchanged although it is too wide, while the version
    // for doubles reshapes about the centre in that case.
    FitIntRectToAspect(r, -1, 1, 2);
    EXPECT_TRUE(sameIntRect(r, TRect {0, 10, 40, 20}));
}

} // namespace

// ---------------------------------------------------------------------------
// Cubic curves, flattening and integration

namespace {

// Lets braced coordinate pairs be passed where a function takes an array, so the curve data below
// stays readable.
TModelPointDynArray points(std::initializer_list<TDoublePoint> list)
{
    return TModelPointDynArray(list);
}

// The quadratic arch (0,0), (1,2), (2,0) raised to a cubic: x = 2t, y = 4t(1 - t).
const TBezierSegment ParabolaArch = MakeBezierSegment({0, 0}, {2.0 / 3, 4.0 / 3}, {4.0 / 3, 4.0 / 3}, {2, 0});
// Its arc length in closed form: (sqrt 20 + ln((4 + sqrt 20) / 2)) / 2.
const double ParabolaArchLength = (std::sqrt(20.0) + std::log((4 + std::sqrt(20.0)) / 2)) / 2;

// A circle of radius 1 about the origin from four cubic arcs, as a closed chain of 12 points.
TModelPointDynArray bezierCircle()
{
    // Sets how far the control points stand from the arc ends along the tangents. Each arc takes
    // three points and borrows its end from the next one, so four arcs need 12 points, and the
    // last ends at the first point of the chain.
    const double k = 0.5522847498307936;
    return points(
        {{1, 0}, {1, k}, {k, 1}, {0, 1}, {-k, 1}, {-1, k}, {-1, 0}, {-1, -k}, {-k, -1}, {0, -1}, {k, -1}, {1, -k}});
}

// Largest distance from samples of the spans to the polyline.
double worstDeviation(
    const QList<TCubicCoefficients>& xs, const QList<TCubicCoefficients>& ys, const TModelPointDynArray& polyline)
{
    double worst = 0;
    for (int span = 0; span < xs.size(); ++span) {
        // Samples both ends of the span and 199 places between. The distance is taken from the
        // curve to the whole polyline and not the other way round, so stray extra points of the
        // polyline would not be noticed here.
        for (int i = 0; i <= 200; ++i) {
            const TDoublePoint3D p = EvalPolynomialCurve2D(xs[span], ys[span], i / 200.0);
            worst = std::max(worst, std::fabs(PointToPolylinesDistance({p.X, p.Y}, {polyline})));
        }
    }
    return worst;
}

} // namespace

TEST(GeomDefsCurves, PolynomialFormOfASegment)
{
    TCubicCoefficients x;
    TCubicCoefficients y;
    BezierToPolynomial(MakeBezierSegment({1, 2}, {3, 5}, {4, 4}, {6, 0}), x, y);
    for (const double t : {0.0, 0.25, 0.5, 1.0}) {
        SCOPED_TRACE(t);
        // The expected value comes from the weights u³, 3u²t, 3ut² and t³ applied to the control
        // coordinates written out, independently of the conversion under test.
        const double u = 1 - t;
        const double bx = u * u * u * 1 + 3 * u * u * t * 3 + 3 * u * t * t * 4 + t * t * t * 6;
        const double by = u * u * u * 2 + 3 * u * u * t * 5 + 3 * u * t * t * 4 + t * t * t * 0;
        const TDoublePoint3D p = EvalPolynomialCurve2D(x, y, t);
        EXPECT_NEAR(p.X, bx, 1e-12);
        EXPECT_NEAR(p.Y, by, 1e-12);
        EXPECT_EQ(p.Z, 0);
    }
    LinePolynomial({1, 1}, {4, 5}, x, y);
    // The parameter runs from 0 at the first point to 1 at the second: x = 1 + 3t gives 2.5 in the
    // middle.
    EXPECT_EQ(EvalCubic(x, 0.5), 2.5);
    EXPECT_EQ(EvalCubic(y, 1), 5);
    // The coefficients go from the constant upward: {7, 1, 0, 0} is 7 + t, which is 8 at the end.
    EXPECT_EQ(EvalPolynomialCurve3D(x, y, {7, 1, 0, 0}, 1).Z, 8);
}

TEST(GeomDefsCurves, LinearAndQuadraticRoots)
{
    struct Case
    {
        const char* name;
        double a, b, c;
        std::vector<double> roots;
    };
    // The coefficients go from the constant upward, so 2, -3, 1 means 2 - 3t + t². The root with
    // the minus before the square root comes first, so the order depends on the sign of the last
    // coefficient: smaller first when it is positive, larger first when negative. Callers that
    // need sorted roots must sort them. All zeros gives no root, although every t would fit.
    const Case cases[] = {
        {"TwoRoots", 2, -3, 1, {1, 2}},
        {"FirstRootWithMinusSqrt", 2, -3, -1, {0.5615528128088303, -3.5615528128088303}},
        {"NoRealRoots", 1, 0, 1, {}},
        {"DoubleRoot", 1, 2, 1, {-1}},
        {"LinearWhenCIsZero", 2, 4, 0, {-0.5}},
        {"NothingWhenAllZero", 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with NaN so that a root which was counted but never written fails the comparison.
        double roots[2] = {NaN, NaN};
        const int count = SolveQuadratic(roots, c.a, c.b, c.c);
        ASSERT_EQ(count, int(c.roots.size()));
        for (int i = 0; i < count; ++i) {
            EXPECT_NEAR(roots[i], c.roots[size_t(i)], 1e-12);
        }
    }
    double root = 0;
    // Mended: a discriminant that overflowed fell back to the linear root and lost both.
    double roots[2] = {NaN, NaN};
    // The square of 2.2e280 exceeds the double range, so the discriminant has to be scaled. The
    // constant is negligible beside the others, which leaves roots at practically 0 and at 2.2 /
    // 3.3.
    ASSERT_EQ(SolveQuadratic(roots, -1e-151, -2.2e280, 3.3e280), 2);
    EXPECT_NEAR(roots[0], 0, 1e-15);
    EXPECT_NEAR(roots[1], 2.0 / 3, 1e-15);
    // Without a slope there is no root, even though the constant is not zero. With 3 - 2t the root
    // is 1.5.
    EXPECT_EQ(SolveLinear(&root, 3, 0), 0);
    EXPECT_EQ(SolveLinear(&root, 3, -2), 1);
    EXPECT_EQ(root, 1.5);
}

TEST(GeomDefsCurves, RangesBoundsAndInflections)
{
    double low = 0;
    double high = 0;
    // 3t - 3t^2 peaks at t = 1/2 with 3/4.
    CubicRange01({0, 3, -3, 0}, low, high);
    EXPECT_EQ(low, 0);
    EXPECT_DOUBLE_EQ(high, 0.75);
    // The same with huge coefficients, whose derivative's discriminant overflows.
    CubicRange01({0, 3e200, -3e200, 0}, low, high);
    EXPECT_DOUBLE_EQ(high, 0.75e200);
    // Coefficients whose double would overflow.
    CubicRange01({0, 1e308, -1e308, 0}, low, high);
    // The peak is again at t = 1/2: 0.5e308 - 0.25e308. Both the coefficients and the result fit a
    // double, so only careless intermediate steps could overflow.
    EXPECT_DOUBLE_EQ(high, 0.25e308);

    TCubicCoefficients x;
    TCubicCoefficients y;
    BezierToPolynomial(MakeBezierSegment({0, 0}, {0, 1}, {1, 1}, {1, 0}), x, y);
    // The bounds are those of the curve and not of its control points: these reach y = 1, while
    // the curve is 3t(1 - t) and peaks at 0.75.
    expectRect(PolynomialCurveBounds(x, y), 0, 0, 1, 0.75);

    double t = -1;
    EXPECT_FALSE(FindInflection(x, y, t));
    LinePolynomial({0, 0}, {5, 5}, x, y);
    // A straight line has no bend anywhere, which is not the same as a change of bend, so no
    // inflection is reported.
    EXPECT_FALSE(FindInflection(x, y, t));
    BezierToPolynomial(MakeBezierSegment({0, 0}, {1, 1}, {2, -1}, {3, 0}), x, y);
    ASSERT_TRUE(FindInflection(x, y, t));
    // The S-shaped curve is symmetric about its middle, so the bend changes side at exactly half
    // the parameter.
    EXPECT_NEAR(t, 0.5, 1e-12);
}

TEST(GeomDefsCurves, LengthsOfChains)
{
    // A chain uses its first point and then three more for each cubic. Points left over at the end
    // are joined by straight edges.
    const TModelPointDynArray line4 = points({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    const TModelPointDynArray line6 = points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}});
    EXPECT_NEAR(BezierPolylineLength(line4), 3, 1e-12);
    // One cubic segment and two straight edges from (3, 0).
    EXPECT_NEAR(BezierPolylineLength(line6), 5, 1e-12);
    EXPECT_EQ(BezierPolylineLength(points({{1, 1}})), 0);
    EXPECT_NEAR(BezierPolylinesLength({line4, line6}), 8, 1e-12);

    EXPECT_NEAR(BezierSegmentLength(ParabolaArch, 0, 1), ParabolaArchLength, 1e-12);
    // The last two arguments are the parameter range. The arch is symmetric, so half of the range
    // covers half of the length.
    EXPECT_NEAR(BezierSegmentLength(ParabolaArch, 0, 0.5), ParabolaArchLength / 2, 1e-12);

    // A ring of three points is one cubic segment back to the first point.
    const TModelPointDynArray three = points({{0, 0}, {2, 3}, {4, 0}});
    EXPECT_DOUBLE_EQ(
        BezierRingLength(three), BezierSegmentLength(MakeBezierSegment({0, 0}, {2, 3}, {4, 0}, {0, 0}), 0, 1));
    // Two points are too few for a cubic ring and give 0, while RingsPerimeter would count the way
    // there and back.
    EXPECT_EQ(BezierRingLength(points({{0, 0}, {1, 1}})), 0);
    // The four-arc circle is within 0.03% of 2 pi.
    EXPECT_NEAR(BezierRingsLength({bezierCircle()}), 2 * Pi, 2 * Pi * 3e-4);
}

TEST(GeomDefsCurves, SignedAreasOfRings)
{
    const TModelPointDynArray square = points({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // One cubic bulging to the right and the straight closing edge, counter-clockwise.
    EXPECT_NEAR(BezierRingArea(square), 0.6, 1e-12);
    // The curve functions take counter-clockwise as positive and RingsArea takes it as negative.
    // The size differs as well, since the curve only bulges toward the two right-hand points: the
    // integral of 18t²(1 - t)² over 0 to 1 is 0.6.
    EXPECT_DOUBLE_EQ(RingsArea({square}, false), -1);
    TModelPointDynArray reversed(square.crbegin(), square.crend());
    EXPECT_NEAR(BezierRingPointsArea(reversed.constData(), 4, false), -0.6, 1e-12);
    // The last argument asks for the size without the sign.
    EXPECT_NEAR(BezierRingPointsArea(reversed.constData(), 4, true), 0.6, 1e-12);
    // The signed areas are added first, so a ring and its reverse cancel, as they do in RingsArea.
    EXPECT_NEAR(BezierRingsArea({square, reversed}, false), 0, 1e-12);
    EXPECT_NEAR(BezierRingsArea({reversed}, true), 0.6, 1e-12);
    // A straight cubic and two edges: the closed-form terms give the triangle's area.
    EXPECT_NEAR(BezierRingArea(points({{0, 0}, {2.0 / 3, 0}, {4.0 / 3, 0}, {2, 0}, {2, 2}})), 2, 1e-12);
    EXPECT_NEAR(BezierRingArea(bezierCircle()), Pi, Pi * 3e-4);
    EXPECT_EQ(BezierRingArea(points({{0, 0}, {1, 1}})), 0);
}

TEST(GeomDefsCurves, FlatteningKeepsEndPointsAndJunctions)
{
    QList<TCubicCoefficients> xs(1);
    QList<TCubicCoefficients> ys(1);
    LinePolynomial({1, 2}, {5, 7}, xs[0], ys[0]);
    // The third argument limits the number of points, with 0 for no limit. The fourth is the
    // tolerance, with 0 for the default. A straight span needs only its two ends.
    TModelPointDynArray flat = ApproximatePolynomialCurveToArray(xs, ys, 0, 0);
    ASSERT_EQ(flat.size(), 2);
    EXPECT_EQ(flat[0].X, 1);
    EXPECT_EQ(flat[1].Y, 7);

    xs.resize(2);
    ys.resize(2);
    LinePolynomial({5, 7}, {9, 7}, xs[1], ys[1]);
    flat = ApproximatePolynomialCurveToArray(xs, ys, 0, 0);
    // Each span writes both of its ends, so the junction at (5, 7) appears twice. Code that uses
    // the result has to expect an edge of zero length there.
    ASSERT_EQ(flat.size(), 4);
    EXPECT_TRUE(SamePoint(flat[1], flat[2]));
    EXPECT_EQ(flat[3].X, 9);
}

TEST(GeomDefsCurves, FlatteningStaysWithinTheToleranceInParameterOrder)
{
    QList<TCubicCoefficients> xs(3);
    QList<TCubicCoefficients> ys(3);
    BezierToPolynomial(ParabolaArch, xs[0], ys[0]);
    BezierToPolynomial(MakeBezierSegment({2, 0}, {3, 1}, {4, -1}, {5, 0}), xs[1], ys[1]);
    BezierToPolynomial(MakeBezierSegment({5, 0}, {5, 5}, {0, 5}, {0, 0}), xs[2], ys[2]);
    for (const double tolerance : {0.1, 0.01, 0.0001}) {
        SCOPED_TRACE(tolerance);
        const TModelPointDynArray flat = ApproximatePolynomialCurveToArray(xs, ys, 0, tolerance);
        // The margin of one percent allows for a deviation judged at a limited number of places
        // during flattening, while this check samples much more densely.
        EXPECT_LE(worstDeviation(xs, ys, flat), tolerance * 1.01);
        EXPECT_TRUE(SamePoint(flat.front(), {0, 0}));
        EXPECT_TRUE(SamePoint(flat.back(), {0, 0}));
    }
    // The default tolerance is a thousandth of the larger side of the bounds (5 by 3.75).
    const TModelPointDynArray byDefault = ApproximatePolynomialCurveToArray(xs, ys, 0, 0);
    EXPECT_LE(worstDeviation(xs, ys, byDefault), 0.005 * 1.01);
    // Equal sizes show that a tolerance of 0 really led to 5 / 1000 and not merely to something
    // finer.
    EXPECT_EQ(byDefault.size(), ApproximatePolynomialCurveToArray(xs, ys, 0, 0.005).size());
}

TEST(GeomDefsCurves, ALimitThatIsNotReachedChangesNothing)
{
    QList<TCubicCoefficients> xs(3);
    QList<TCubicCoefficients> ys(3);
    BezierToPolynomial(ParabolaArch, xs[0], ys[0]);
    BezierToPolynomial(MakeBezierSegment({2, 0}, {3, 1}, {4, -1}, {5, 0}), xs[1], ys[1]);
    LinePolynomial({5, 0}, {0, 0}, xs[2], ys[2]);
    const TModelPointDynArray unlimited = ApproximatePolynomialCurveToArray(xs, ys, 0, 1e-4);
    const TModelPointDynArray limited = ApproximatePolynomialCurveToArray(xs, ys, 99999, 1e-4);
    ASSERT_EQ(unlimited.size(), limited.size());
    // The comparison is bit by bit, so the same points must come in the same order from the same
    // arithmetic, not just lie close together.
    EXPECT_EQ(std::memcmp(unlimited.constData(), limited.constData(), sizeof(TDoublePoint) * unlimited.size()), 0);
}

TEST(GeomDefsCurves, FlatteningStopsAtThePointLimit)
{
    QList<TCubicCoefficients> xs(1);
    QList<TCubicCoefficients> ys(1);
    BezierToPolynomial(MakeBezierSegment({0, 0}, {0, 100}, {100, 100}, {100, 0}), xs[0], ys[0]);
    // The limit counts the pieces and not the points: 5 pieces have 6 points, and a single piece
    // has only the two ends.
    EXPECT_EQ(ApproximatePolynomialCurveToArray(xs, ys, 5, 1e-9).size(), 6);
    EXPECT_EQ(ApproximatePolynomialCurveToArray(xs, ys, 1, 1e-9).size(), 2);
    // The longest chord is refined first, so few points still spread over the whole curve.
    const TModelPointDynArray few = ApproximatePolynomialCurveToArray(xs, ys, 8, 1e-9);
    ASSERT_EQ(few.size(), 9);
    // The curve is 200 long, so eight even pieces would measure about 25 each. Refining from one
    // end only would leave a far longer chord at the other end.
    for (int i = 1; i < few.size(); ++i) {
        EXPECT_LT(DoublePointDistance(few[i - 1], few[i]), 40);
    }
    // A limit above 99999 counts as 100000.
    EXPECT_EQ(ApproximatePolynomialCurveToArray(xs, ys, 5000000, 1e-300).size() <= 100001, true);
}

TEST(GeomDefsCurves, FlatteningWithoutALimitStopsAtAMillionPoints)
{
    // A NaN in one span leaves the default tolerance to the others, far below
    // what a span near overflow needs.
    const TModelPointDynArray wild = points({{-8.932412131674635e+38, NaN}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
        {-1, -1}, {-1, -1}, {0, 0}, {0, 0}, {2.7773760238733968e-211, -5.487462825068529e+303}, {89, -13},
        {-4.326948963342243e+274, 3.493254107e-314}, {0.0, 0.0}});
    // Thirteen points make four cubics with no edge left over. With no limit given, only the
    // built-in ceiling of 1 << 20, which is 1048576, can end the work.
    const std::int32_t count = std::int32_t(wild.size());
    TModelPointDynArray flat;
    TIntegerDynArray counts;
    FlattenBezierPoints(wild.constData(), &count, 1, /*Closed=*/false, 0, 0, flat, counts);
    // The ceiling, and the pieces and span ends left when it was reached.
    EXPECT_LE(flat.size(), (1 << 20) + 100);
}

TEST(GeomDefsCurves, FlatteningOfWildCoefficientsEnds)
{
    // Control points 1e279 away: the default tolerance comes from bounds that hold them.
    const TModelPointDynArray huge = points({{1.1380524797363597e+149, 0.0}, {0.0, -3.6993370026753025e-152},
        {1.39003033137632e-309, -3.68270591183018e+279}, {-7, -7}, {0, 0}});
    // Closed, these five points give one cubic, the edge to the fifth point and the closing edge.
    const std::int32_t count = 5;
    TModelPointDynArray flat;
    TIntegerDynArray counts;
    FlattenBezierPoints(huge.constData(), &count, 1, /*Closed=*/true, 0, 0, flat, counts);
    EXPECT_GT(flat.size(), 4);
    // The result stays far below the ceiling on points, so the tolerance ended the work and not
    // the limit.
    EXPECT_LT(flat.size(), 1000);
    const TModelPointDynArray nearOverflow = points({{0.0, -9.254958798654122e+61}, {-66, 2},
        {-4.0448078390387576e+307, -9.255963134931783e+61}, {8.0658927370886e-309, 7.314933862090455e-307}});
    const std::int32_t four = 4;
    FlattenBezierPoints(nearOverflow.constData(), &four, 1, /*Closed=*/false, 0, 0, flat, counts);
    EXPECT_LT(flat.size(), 1000);

    QList<TCubicCoefficients> xs {{0, 1e308, -1e308, 1e308}, {NaN, 1, 2, 3}, {0, Inf, 0, 0}};
    QList<TCubicCoefficients> ys {{0, -1e308, 1e308, 1e308}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    for (const double tolerance : {0.0, 1e-300}) {
        const TModelPointDynArray flat = ApproximatePolynomialCurveToArray(xs, ys, 0, tolerance);
        // However bad the coefficients, each of the three spans still delivers its two ends, so
        // there are at least six points.
        EXPECT_GE(flat.size(), 6);
        EXPECT_LE(flat.size(), 100000);
    }
}

TEST(GeomDefsCurves, FlatteningRefusesMissingCallbacksAndUnequalArrays)
{
    QList<TCubicCoefficients> xs(2);
    QList<TCubicCoefficients> ys(1);
    try {
        // The lengths are compared before any work is done. If nothing is raised, the next line
        // fails the test, and the exact message is checked because it is what the user gets to
        // read.
        ApproximatePolynomialCurveToArray(xs, ys, 0, 0);
        FAIL() << "unequal arrays must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Число входных полиномов A и B должно быть одинаковым"));
    }
    ys.resize(2);
    try {
        // The last argument is the callback that provides the storage. Without it the points have
        // nowhere to go, so the function raises instead of returning a count.
        ApproximatePolynomialCurves(2, xs.constData(), ys.constData(), nullptr, 0, 0, nullptr, {}, {});
        FAIL() << "no allocation callback must raise";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Функция PointAlloc не задана"));
    }
    // Two empty arrays are of equal length and no error: the result is simply empty.
    EXPECT_EQ(ApproximatePolynomialCurveToArray({}, {}, 0, 0).size(), 0);
}

TEST(GeomDefsCurves, SpatialFlatteningCarriesHeights)
{
    TCubicCoefficients x;
    TCubicCoefficients y;
    LinePolynomial({0, 0}, {10, 0}, x, y);
    // A height that bulges while the plan stays straight still needs points.
    const TCubicCoefficients z {0, 40, -40, 0};
    std::vector<TDoublePoint3D> out;
    // The callback is told how many points are coming and returns room for them. The pointer given
    // to the call arrives as its second argument, which lets a lambda without captures reach the
    // vector.
    const int count = ApproximatePolynomialCurves(1, &x, &y, &z, 0, 0.01, &out, {}, [](int n, void* data) {
        auto* points = static_cast<std::vector<TDoublePoint3D>*>(data);
        points->resize(size_t(n));
        return points->data();
    });
    // Judged by plan alone the straight line would need two points. More than ten shows that the
    // height takes part in the measure of deviation.
    ASSERT_GT(count, 10);
    EXPECT_EQ(out.front().Z, 0);
    // The height is 40t - 40t², which peaks at 10 for t = 1/2. Refinement is symmetric here, so
    // the middle point lies near the peak.
    EXPECT_NEAR(out[size_t(count / 2)].Z, 10, 0.5);
    for (int i = 1; i < count; ++i) {
        // Strict growth proves both that the points are in parameter order and that none is
        // repeated.
        EXPECT_LT(out[size_t(i - 1)].X, out[size_t(i)].X);
    }
}

TEST(GeomDefsCurves, FlattenBezierRingsPartByPart)
{
    // An open part of 4 points (one cubic), a closed square of 4 (one cubic, one edge), a part of 1 point.
    const TModelPointDynArray all
        = points({{0, 0}, {0, 3}, {3, 3}, {3, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {20, 20}});
    const std::int32_t counts[] = {4, 4, 1};
    TModelPointDynArray flat;
    TIntegerDynArray newCounts;
    FlattenBezierPoints(all.constData(), counts, 3, /*Closed=*/false, 0, 0.001, flat, newCounts);
    ASSERT_EQ(newCounts.size(), 3);
    EXPECT_GT(newCounts[0], 10);
    // The second part lies on a straight line, so its cubic is reduced to its ends. The single
    // point of the third part has no piece to flatten when open, and yields nothing.
    EXPECT_EQ(newCounts[1], 2);
    EXPECT_EQ(newCounts[2], 0);
    // The parts follow one another without gaps, so the start of a part is the sum of the counts
    // before it.
    EXPECT_EQ(flat.size(), newCounts[0] + newCounts[1]);

    FlattenBezierPoints(all.constData(), counts, 3, /*Closed=*/true, 0, 0.001, flat, newCounts);
    // The closed straight square: its cubic (2 points) and its closing edge (2 points).
    EXPECT_EQ(newCounts[1], 4);
    // The fourth point of the second part is the end of its closing edge, back at the start.
    EXPECT_TRUE(SamePoint(flat[newCounts[0] + 3], {10, 0}));

    // Empty parts flatten to nothing, open or closed; a closed part of one point to its degenerate edge.
    const std::int32_t sparse[] = {0, 1, 0};
    for (const bool closed : {false, true}) {
        FlattenBezierPoints(all.constData(), sparse, 3, closed, 0, 0, flat, newCounts);
        EXPECT_EQ(newCounts, (TIntegerDynArray {0, closed ? 2 : 0, 0}));
    }

    TIntegerDynArray untouched {7};
    // Without a place to put the points this function returns 0 and leaves the counts alone, while
    // ApproximatePolynomialCurves raises an error when its callback is missing.
    EXPECT_EQ(FlattenBezierRings(all.constData(), counts, 3, true, 0, 0, nullptr, {}, untouched), 0);
    EXPECT_EQ(untouched, TIntegerDynArray {7});
}

TEST(GeomDefsCurves, PointInBezierRings)
{
    const TModelPointDynArray circle = bezierCircle();
    struct Case
    {
        const char* name;
        TDoublePoint p;
        bool inside;
    };
    // The two diagonal points tell the curve from its corner polygon: (0.7, 0.7) is 0.99 from the
    // centre and inside, though outside the diamond through the arc ends, where |x| + |y| stays
    // below 1. At (0.72, 0.72) the distance is 1.018.
    const Case cases[] = {
        {"Centre", {0, 0}, true},
        {"NearTheRightArc", {0.99, 0.1}, true},
        {"BeyondTheRightArc", {1.01, 0}, false},
        {"InTheBulgeOutsideTheDiamond", {0.7, 0.7}, true},
        {"OutsideTheCorner", {0.72, 0.72}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PointInBezierPolygons(c.p, {circle}), c.inside);
    }
    // A hole: the even-odd rule over both rings.
    TModelPointDynArray hole = circle;
    for (TDoublePoint& p : hole) {
        p = {p.X / 2, p.Y / 2};
    }
    EXPECT_FALSE(PointInBezierPolygons({0, 0}, {circle, hole}));
    // The hole has half the radius, so this point lies between the rings and crosses an odd number
    // of edges.
    EXPECT_TRUE(PointInBezierPolygons({0.75, 0}, {circle, hole}));
}

TEST(GeomDefsCurves, GaussKronrodIntegration)
{
    const auto one = [](double) { return 1.0; };
    EXPECT_DOUBLE_EQ(IntegrateQK61(one, 2, 5), 3);
    // Limits in reverse order change the sign, as in the usual integral.
    EXPECT_DOUBLE_EQ(IntegrateQK61(one, 5, 2), -3);
    // Exact up to rounding for polynomials up to degree 91.
    for (const int degree : {1, 30, 59, 60, 91}) {
        SCOPED_TRACE(degree);
        // The factor degree + 1 makes every one of these integrals exactly 1, so a single
        // tolerance serves all degrees.
        EXPECT_NEAR(IntegrateQK61([=](double t) { return (degree + 1) * std::pow(t, degree); }, 0, 1), 1, 1e-13);
    }
    EXPECT_NEAR(IntegrateQK61([](double t) { return std::exp(t); }, 0, 1), std::exp(1.0) - 1, 1e-14);
    EXPECT_NEAR(IntegrateQK61([](double t) { return std::sin(t); }, 0, Pi), 2, 1e-14);

    // A singular derivative at 0 needs the adaptive halving.
    const auto root = [](double t) { return std::sqrt(t); };
    double value = 0;
    // The third argument limits the number of intervals. With only one there is no halving, so the
    // call reports failure but still stores its estimate, which misses 2/3 by more than 1e-9. A
    // caller must look at the result before using the value.
    EXPECT_FALSE(AdaptiveGaussKronrod(root, value, 1, 0, 1, 1e-12));
    EXPECT_GT(std::fabs(value - 2.0 / 3), 1e-9);
    EXPECT_TRUE(AdaptiveGaussKronrod(root, value, 200, 0, 1, 1e-12));
    EXPECT_NEAR(value, 2.0 / 3, 1e-12);
    // Even a limit of 0 allows one pass over the whole range, which is enough for a constant.
    EXPECT_TRUE(AdaptiveGaussKronrod(one, value, 0, 0, 4, 1e-9));
    EXPECT_DOUBLE_EQ(value, 4);
}

// ---------------------------------------------------------------------------
// Selection handles

TEST(GeomDefsHandles, PointsAndCursorsOfEveryKind)
{
    const TRect r {10, 10, 50, 30};
    struct Case
    {
        int kind;
        TPoint point;
        int cursor;
    };
    // Kinds 0 to 7 go clockwise from the top left, 7 outside the rectangle: 10 - 7 = 3 and 50 + 7
    // = 57. Kinds 8 to 11 are the corners at a distance of 14, and 12 to 19 stand in pairs on each
    // side at a distance of 16, in line with the rectangle's ends. Y grows downward.
    const Case cases[] = {
        {0, {3, 3}, crSizeNWSE},
        {1, {30, 3}, crSizeNS},
        {2, {57, 3}, crSizeNESW},
        {3, {57, 20}, crSizeWE},
        {4, {57, 37}, crSizeNWSE},
        {5, {30, 37}, crSizeNS},
        {6, {3, 37}, crSizeNESW},
        {7, {3, 20}, crSizeWE},
        {8, {-4, -4}, 190},
        {9, {64, -4}, 193},
        {10, {64, 44}, 194},
        {11, {-4, 44}, 191},
        {12, {10, -6}, 233},
        {13, {50, -6}, 232},
        {14, {66, 10}, 239},
        {15, {66, 30}, 238},
        {16, {50, 46}, 234},
        {17, {10, 46}, 235},
        {18, {-6, 30}, 236},
        {19, {-6, 10}, 237},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TPoint p {-99, -99};
        ASSERT_TRUE(HandlePoint(r, c.kind, p));
        EXPECT_EQ(p.X, c.point.X);
        EXPECT_EQ(p.Y, c.point.Y);
        EXPECT_EQ(HandleCursor(c.kind), c.cursor);
    }
    TPoint untouched {-99, -99};
    // An unknown kind returns false and leaves the point as it was, while the form that returns a
    // point answers with the undefined one.
    EXPECT_FALSE(HandlePoint(r, 20, untouched));
    EXPECT_FALSE(HandlePoint(r, -1, untouched));
    EXPECT_EQ(untouched.X, -99);
    EXPECT_TRUE(SameIntPoint(HandlePoint(r, 3), TPoint {57, 20}));
    EXPECT_TRUE(SameIntPoint(HandlePoint(r, 20), UndefinedIntPoint));
    EXPECT_EQ(HandleCursor(20), crDefault);
    EXPECT_EQ(HandleCursor(-1), 0);
    // "div" truncates toward zero.
    TPoint p;
    // The middle of -11 and 0 is -5.5. Truncation gives -5, where rounding down would give -6.
    HandlePoint(TRect {-11, -5, 0, 0}, 1, p);
    EXPECT_EQ(p.X, -5);
}

TEST(GeomDefsHandles, HandlesBeyondTheRangeStayAtItsEnds)
{
    constexpr int Min = std::numeric_limits<int>::min();
    constexpr int Max = std::numeric_limits<int>::max();
    // The handles would lie outside the integer range, and even the width of this rectangle does
    // not fit an int. Each coordinate has to be computed wider and then held at the limit instead
    // of wrapping to the other side.
    const TRect whole {Min, Min, Max, Max};
    TPoint p;
    ASSERT_TRUE(HandlePoint(whole, 4, p));
    EXPECT_EQ(p.X, Max);
    EXPECT_EQ(p.Y, Max);
    ASSERT_TRUE(HandlePoint(whole, 8, p));
    EXPECT_EQ(p.X, Min);
    EXPECT_EQ(p.Y, Min);
    ASSERT_TRUE(HandlePoint(whole, 14, p));
    EXPECT_EQ(p.X, Max);
    EXPECT_EQ(p.Y, Min);
}

TEST(GeomDefsHandles, HandleUnderTheMouse)
{
    const TRect r {10, 10, 50, 30};
    constexpr int Min = std::numeric_limits<int>::min();
    constexpr int Max = std::numeric_limits<int>::max();
    struct Case
    {
        const char* name;
        TRect rect;
        TPoint p;
        int radius;
        int kind;
    };
    // The radius itself is excluded: 3 away is a miss, 2 away a hit. The nearest handle wins, and
    // among equals the lowest kind: around the zero rectangle the four side handles are all 7 away
    // and kind 1 is returned. Kinds 12 to 19 are not found even at their exact position. The last
    // row has coordinate differences near 2 to the power 32, whose squares do not fit 64 bits.
    const Case cases[] = {
        {"OnAHandle", r, {57, 20}, 3, 3},
        {"ExactlyRadiusAwayIsOutside", r, {57, 23}, 3, -1},
        {"OnePixelCloser", r, {57, 22}, 3, 3},
        {"ShearHandlesAreNeverFound", r, {10, -6}, 3, -1},
        {"RotateHandle", r, {-3, -3}, 2, 8},
        {"ZeroRectTakesTheFirstEdgeHandle", {5, 5, 5, 5}, {5, 5}, 10, 1},
        {"NearestOfTwo", r, {4, 2}, 20, 0},
        {"OppositeEndsOfTheRange", {Max - 40, Max - 20, Max, Max}, {Min, Min}, Max, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HandleAtPoint(c.rect, c.p, c.radius), c.kind);
    }
}
