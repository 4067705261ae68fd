// Pseudocylindrical projections: the equal-area family, the arbitrary ones
// and Mueffling's trapezoidal sheet projection.

#include "sx/geometry/Projctns.h"

#include "sx/base/PrpStrms.h"
#include "sx/geometry/ProjctnsAngles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The texts are narrow literals holding Cyrillic, so they have to be decoded explicitly as UTF-8.
TProjectionInfo pseudoInfo(const char* name, const char* description, int number)
{
    return {QString::fromUtf8(name), QString::fromUtf8(description), number};
}

// The theta of sin 2theta + 2theta + 4 sin theta = k on [-pi/2, pi/2]: the
// left side rises, flat only at the ends, so Newton is kept in a bracket.
double solveEckert(double k)
{
    constexpr double top = Pi + 4; // the left side at pi/2
    // Rounding may push k slightly past the ends, where no root exists.
    k = std::clamp(k, -top, top);
    // The ends are answered directly because the slope is 0 there and a Newton step would divide
    // by it.
    if (std::abs(k) == top) {
        return std::copysign(Pi / 2, k);
    }
    double lo = -Pi / 2, hi = Pi / 2;
    // Only a starting value: the iteration corrects it, so its accuracy affects the number of
    // steps rather than the result.
    double t = SolveAngleSine(k * Pi / top) / 3;
    // Near the ends the left side is quadratic in the distance to them.
    const double rest = top - std::abs(k);
    if (rest < 0.1) {
        // At a distance d from the end, the left side falls short of its limit by about 2d^2,
        // hence d = sqrt(rest / 2). A rest of 0.02 puts the start 0.1 from the end.
        t = std::copysign(Pi / 2 - std::sqrt(rest / 2), k);
    }
    for (int i = 0; i < 100; ++i) {
        const double f = std::sin(2 * t) + 2 * t + 4 * std::sin(t) - k;
        if (f == 0) {
            break;
        }
        (f > 0 ? hi : lo) = t;
        const double c = std::cos(t);
        // The derivative 2 cos(2t) + 2 + 4 cos(t), rewritten as a product so that it does not lose
        // digits near the ends, where it tends to 0.
        const double d = 4 * c * (1 + c);
        double next = d > 0 ? t - f / d : (lo + hi) / 2;
        // A step that leaves the bracket, or is NaN, is replaced by its midpoint. The bracket
        // shrinks each time round, so the root cannot be lost.
        if (!(next > lo && next < hi)) {
            next = (lo + hi) / 2;
        }
        const bool settled = std::abs(next - t) <= 1e-15;
        t = next;
        if (settled) {
            break;
        }
    }
    return t;
}

} // namespace

// ---------------------------------------------------------------------------
// Equal-area

TPointSinusoidalIsometricPseudocylinderProjection::TPointSinusoidalIsometricPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TPointSinusoidalIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("С полюсами в виде точек",
        "Равновеликая синусоидальная псевдоцилиндрическая проекция Сансона с полюсами в виде точек. Проекция "
        "Сансона применялась в атласах для мелкомасштабных карт мира. Долгое время считалась одной из наилучших "
        "проекций, предназначенных для этих карт.",
        1498);
}

TFlatPoint TPointSinusoidalIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius, f = lat * DegToRad;
    // Every parallel keeps its true length, and at the poles the cosine draws it together to a
    // point. The longitude is used as given, with no central meridian subtracted, so x is 0 at
    // longitude 0; of the projections here, only the trapezoidal one shifts it. Latitude 60 and
    // longitude 90 give x = 0.7854r and y = 1.0472r.
    return {r * lon * DegToRad * std::cos(f), r * f};
}

TLineSinusoidalIsometricPseudocylinderProjection::TLineSinusoidalIsometricPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TLineSinusoidalIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("С полярной линией",
        "Равновеликая синусоидальная псевдоцилиндрическая проекция с полярной линией. Широко использовалась в "
        "довоенных изданиях советских географических атласов",
        1499);
}

TFlatPoint TLineSinusoidalIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double g = 2 * SphereRadius / std::sqrt(Pi + 2);
    // Equal area requires the t with t + sin(t) = (1 + pi/2) sin(phi). At the pole that is t =
    // pi/2, where the squared cosine below is 0.5, so the polar line is half as long as the
    // equator.
    const double t = SolveAngleSine((1 + Pi / 2) * std::sin(lat * DegToRad));
    const double c = std::cos(t / 2);
    return {g * lon * DegToRad * c * c, g * t};
}

TKavraiSinusoidalIsometricPseudocylinderProjection::TKavraiSinusoidalIsometricPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TKavraiSinusoidalIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Каврайского",
        "Равновеликая синусоидальная псевдоцилиндрическая проекция Каврайского. Также как и предыдущая проекция "
        "имеет полюса в виде полярной линии, при этом кривизна меридианов меняется медленнее.",
        1496);
}

TFlatPoint TKavraiSinusoidalIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    static const double q = std::pow(3.0, 0.25);
    const double r = SphereRadius;
    // The argument stays within 0.8661 in size, so asin is always defined. At the pole t is 60
    // degrees and its cosine 0.5, which gives a polar line half the equator's length. The factors
    // 2/3 and q are matched to this sine: together they make the area element r^2 cos(phi).
    const double t = std::asin(std::sqrt(3.0) / 2 * std::sin(lat * DegToRad));
    return {2.0 / 3 * q * r * lon * DegToRad * std::cos(t), q * r * t};
}

TPointEllipticIsometricPseudocylinderProjection::TPointEllipticIsometricPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TPointEllipticIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("С полюсами в виде точек",
        "Равновеликая эллиптическая псевдоцилиндрическая проекция с полюсами в виде точек.", 1496);
}

TFlatPoint TPointEllipticIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius;
    // u is twice the usual auxiliary angle, which is why it is halved below. Equal area requires u
    // + sin(u) = pi sin(phi); at the pole u is pi, cos(u / 2) vanishes and the meridians meet in a
    // point. The whole map is an ellipse twice as wide as it is high.
    const double u = SolveAngleSine(Pi * std::sin(lat * DegToRad));
    return {2 / Pi * std::sqrt(2.0) * r * lon * DegToRad * std::cos(u / 2), std::sqrt(2.0) * r * std::sin(u / 2)};
}

TLineEllipticIsometricPseudocylinderProjection::TLineEllipticIsometricPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TLineEllipticIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo(
        "С полярной линией", "Равновеликая эллиптическая псевдоцилиндрическая проекция с полярной линией.", 1496);
}

TFlatPoint TLineEllipticIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius;
    const double t = SolveAngleSine(Pi * std::sin(lat * DegToRad)) / 3;
    return {2 / Pi * std::sqrt(2.0) * r * lon * DegToRad * std::cos(t), std::sqrt(2.0) * r * std::sin(t)};
}

TEkkertEllipticIsometricPseudocylinderProjection::TEkkertEllipticIsometricPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TEkkertEllipticIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Эккерта (IV)", "Равновеликая эллиптическая псевдоцилиндрическая проекция Эккерта (IV).", 1496);
}

TFlatPoint TEkkertEllipticIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double b = 2 * SphereRadius * std::sqrt(Pi / (4 + Pi));
    const double t = solveEckert((4 + Pi) * std::sin(lat * DegToRad));
    // The factor 1 + cos(t) falls from 2 on the equator to 1 at the pole, so the polar line is
    // half the equator. With t = 0.4717 at latitude 30, b is 1.3265 radii; longitude 90 gives x =
    // 1.254 and y = 0.603 radii.
    return {b / Pi * lon * DegToRad * (1 + std::cos(t)), b * std::sin(t)};
}

THoyovekIsometricPseudocylinderProjection::THoyovekIsometricPseudocylinderProjection()
{
    m_parameters = wpK;
    IsSphere = true;
    K1 = 1;
    K2 = 1;
}

TProjectionInfo THoyovekIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Хойовека", "Равновеликая псевдоцилиндрическая проекция В.Хойовека.", 1496);
}

TFlatPoint THoyovekIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    double k1 = K1, k2 = K2;
    // With both coefficients 0, y would be 0 everywhere and the map a line, so the constructor's
    // values are used instead. One of them alone may be 0.
    if (std::abs(k1) <= 1e-12 && std::abs(k2) <= 1e-12) {
        k1 = k2 = 1;
    }
    const double r = SphereRadius, f = lat * DegToRad, l = lon * DegToRad;
    // g is the derivative of y / r by latitude. Dividing x by it keeps the product of the two
    // scales at r^2 cos(phi), which is what makes the areas equal; a change to the formula for y
    // therefore needs the matching change here. With both coefficients 1 at latitude 60, g is
    // 2.0966, x is 0.2385 r l and y is 1.4300r.
    const double g = k1 + k2 * f * f;
    const double x = r * l * std::cos(f);
    // g can reach 0 when the coefficients have opposite signs; x is then left undivided rather
    // than made infinite.
    return {g != 0 ? x / g : x, r * f * (k1 + k2 * f * f / 3)};
}

TComboIsometricPseudocylinderProjection::TComboIsometricPseudocylinderProjection()
{
    m_parameters = wpK;
    IsSphere = true;
    K1 = 0.5;
    K2 = 0.4;
}

TProjectionInfo TComboIsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Комбинированная",
        "Комбинированная равновеликая псевдоцилиндрическая проекция. Обычно управляющие параметры больше нуля и их "
        "сумма не превышает единицы. Имеет ряд преимуществ по сравнению с другими равновеликими "
        "псевдоцилиндрическими проекциями.",
        1496);
}

TFlatPoint TComboIsometricPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius, f = lat * DegToRad, l = lon * DegToRad;
    // The three weights add up to 1, so g is 1 on the equator and the equator keeps its true
    // length for any K1 and K2.
    const double k3 = 1 - K1 - K2;
    // Again the derivative of y / r by latitude, term by term, which gives equal areas. K1 = 0
    // with K2 = 1 reduces this to the sinusoidal projection. With 0.5 and 0.4 at latitude 60, g is
    // 0.8830, x is 0.5662 r l and y is 1.0055r.
    const double g = K1 * std::cos(f / 2) + K2 + k3 * std::cos(f);
    const double x = r * l * std::cos(f);
    return {g != 0 ? x / g : x, r * (2 * K1 * std::sin(f / 2) + K2 * f + k3 * std::sin(f))};
}

TCombo1IsometricPseudocylinderProjection::TCombo1IsometricPseudocylinderProjection()
{
    KHidden = true;
    // Set here although they equal the general projection's starting values, so this variant does
    // not shift if those are changed.
    K1 = 0.5;
    K2 = 0.4;
}

TProjectionInfo TCombo1IsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo(
        "Вариант 1", "Вариант комбинированной равновеликой псевдоцилиндрической проекции при k1=0.5, k2=0.4.", 1496);
}

TCombo2IsometricPseudocylinderProjection::TCombo2IsometricPseudocylinderProjection()
{
    KHidden = true;
    // The two weights are those of variant 1 exchanged; the remaining one is 0.1 in both.
    K1 = 0.4;
    K2 = 0.5;
}

TProjectionInfo TCombo2IsometricPseudocylinderProjection::GetInfo()
{
    return pseudoInfo(
        "Вариант 2", "Вариант комбинированной равновеликой псевдоцилиндрической проекции при k1=0.4, k2=0.5.", 1496);
}

// ---------------------------------------------------------------------------
// Arbitrary

TKavraiEllipticPseudocylinderProjection::TKavraiEllipticPseudocylinderProjection()
{
    m_parameters = wpStandardParallel;
    IsSphere = true;
}

TProjectionInfo TKavraiEllipticPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Каврайского", "Произвольная эллиптическая псевдоцилиндрическая проекция Каврайского.", 1496);
}

TFlatPoint TKavraiEllipticPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius, f = lat * DegToRad, fs = StandardParallel * DegToRad;
    const double cs = std::cos(fs);
    // Within the poles 3f^2 is at most three quarters of pi^2, so the first root is real and falls
    // from pi to pi / 2: the polar line is half the equator. The second root scales x to the
    // standard parallel and needs that parallel to lie within the poles as well.
    return {
        r * cs * cs * lon * DegToRad * std::sqrt(Pi * Pi - 3 * f * f) / std::sqrt(Pi * Pi - 3 * fs * fs), r * cs * f};
}

TGinzburgPseudocylinderProjection::TGinzburgPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TGinzburgPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Гинзбурга", "Произвольная псевдоцилиндрическая проекция Г.А.Гинзбурга.", 1496);
}

TFlatPoint TGinzburgPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius, f = lat * DegToRad, l = lon * DegToRad, l2 = l * l;
    // The fourth power of longitude narrows the spacing of meridians away from the middle: on the
    // equator at longitude 180 the factor is 0.7772 instead of 0.87, so x is 2.4417r. At the pole
    // the latitude factor is still about 0.599, which leaves a polar line, and y reaches 1.8938r.
    return {r * l * (0.87 - 0.000952517026241844 * l2 * l2) * (1 - 0.16233766233766 * f * f), r * f * (1 + f * f / 12)};
}

TUrmaevSinusoidalPseudocylinderProjection::TUrmaevSinusoidalPseudocylinderProjection()
{
    IsSphere = true;
}

TProjectionInfo TUrmaevSinusoidalPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Урмаева (синусоидальная)",
        "Произвольная синусоидальная псевдоцилиндрическая проекция Н.А.Урмаева с небольшими искажениями площадей. "
        "Предназначена для карт океанов.",
        1494);
}

TFlatPoint TUrmaevSinusoidalPseudocylinderProjection::projectOne(double lon, double lat) const
{
    const double r = SphereRadius, f = lat * DegToRad;
    // The factor 0.8 keeps the argument inside asin's domain at every latitude. The poles become
    // points through cos(f) in x, with y about 1.478r.
    const double t = std::asin(0.8 * std::sin(f));
    return {0.877383 * r * lon * DegToRad * std::cos(f), 1.42469 * r * t * (1 + 0.138175 * t * t)};
}

TUrmaevPseudocylinderProjection::TUrmaevPseudocylinderProjection()
{
    m_parameters = wpK;
    IsSphere = true;
    K1 = 0.9;
    K2 = 0.8;
}

TProjectionInfo TUrmaevPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Урмаева (параметрическая)",
        "Произвольная псевдоцилиндрическая проекция Н.А.Урмаева с заданными значениями постоянных параметров. "
        "Управляющие параметры должны быть ненулевыми",
        1494);
}

TFlatPoint TUrmaevPseudocylinderProjection::projectOne(double lon, double lat) const
{
    // A coefficient of 0 or |K2 sin phi| > 1 leaves the point without an image.
    const double r = SphereRadius, f = lat * DegToRad;
    // With the initial K2 = 0.8 every latitude passes the test below. With K2 = 1.25 the limit is
    // sin(f) = 0.8, so latitudes beyond about 53.13 degrees have no image.
    const double st = K2 * std::sin(f);
    if (K1 == 0 || K2 == 0 || std::abs(st) > 1) {
        return UndefinedPoint;
    }
    const double t = std::asin(st);
    const double factor = std::abs(t) <= 1e-12 ? 1 + t * t / 3 : (t * t + 2) / 3;
    return {K1 * r * lon * DegToRad * std::cos(f), r * t * factor / (K1 * K2)};
}

TMichailovPseudocylinderProjection::TMichailovPseudocylinderProjection()
{
    m_parameters = wpStandardParallel | wpK;
    IsSphere = true;
    K1 = 1;
    K2 = 2;
}

TProjectionInfo TMichailovPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Михайлова",
        "Произвольная псевдоцилиндрическая проекция А.И.Михайлова с заданными значениями постоянных параметров. "
        "Управляющие коэффициенты K[1] и K[2] должны быть больше нуля. Иначе считается, что они заданы как K[1]=1, "
        "K[2]=2.",
        1496);
}

TFlatPoint TMichailovPseudocylinderProjection::projectOne(double lon, double lat) const
{
    // Above 0.001 a coefficient is used as it stands, a smaller positive one is raised to 0.001,
    // and zero, a negative or NaN gives the fallback. So a K2 of 0.0005 becomes 0.001 and one of
    // -3 becomes 2. This also keeps k2 from being 0 as a divisor below.
    auto effective = [](double k, double fallback) { return k > 0.001 ? k : k > 0 ? 0.001 : fallback; };
    const double k1 = effective(K1, 1), k2 = effective(K2, 2);
    const double r = SphereRadius, f = lat * DegToRad, cs = std::cos(StandardParallel * DegToRad);
    const double q = k1 + 0.003 * k2 * f;
    const double g = 2 * q * f / (Pi * k2);
    // The absolute value keeps the root real where g passes 1 in size. With K1 = K2 = 1 at the
    // north pole, for example, g is 1.0047.
    return {r * cs * lon * DegToRad * std::sqrt(std::abs(1 - g * g)), 2 * r * cs * q * f};
}

// ---------------------------------------------------------------------------
// Trapezoidal

TTrapezoidPseudocylinderProjection::TTrapezoidPseudocylinderProjection()
    : LeftMeridian(ProjectionDefaults().LeftMeridian)
    , RightMeridian(ProjectionDefaults().RightMeridian)
{
    m_parameters = wpStandardParallels;
}

TProjectionInfo TTrapezoidPseudocylinderProjection::GetInfo()
{
    return pseudoInfo("Трапецивидная",
        "Трапецивидная псевдоцилиндрическая проекция Мюфлинга. В ней расстояния между параллелями пропорциональны "
        "длинам дуг меридианов, которые изображатся пучком прямых. Сохраняются длины вдоль стандартных параллелей и "
        "меридианов. Применялась в России с 1848 г. по 1928 г.",
        1496);
}

TFlatPoint TTrapezoidPseudocylinderProjection::projectOne(double lon, double lat) const
{
    // Any value closer to 0 than 0.001 degrees is replaced, with exactly 0 going to -0.001.
    auto awayFromZero = [](double v) { return std::abs(v) < 0.001 ? (v > 0 ? 0.001 : -0.001) : v; };
    const double a = EllipsoidA, b = EllipsoidB;
    // Parallels placed evenly about the equator would have equal radii, leaving no slope to divide
    // by. Moving their middle avoids that: -30 and 30 are computed as -30.001 and 29.999.
    const double c = awayFromZero((StandardParallel1 + StandardParallel2) / 2);
    const double lc = awayFromZero((LeftMeridian + RightMeridian) / 2);
    const double d = (StandardParallel2 - StandardParallel1) / 2;
    const double delta = (RightMeridian - LeftMeridian) / 2 * DegToRad;
    const double s1 = MeridianArc(c - d, b, a), s2 = MeridianArc(c + d, b, a);
    const double r1 = ParallelRadius(c - d, b, a), r2 = ParallelRadius(c + d, b, a);
    double o = 1, r = 0, m = 1;
    // Two coinciding parallels give equal arcs, and every quotient below divides by their
    // difference. The tolerance is relative because the arcs are lengths.
    if (std::abs(s1 - s2) > 1e-12 * std::max(std::abs(s1), std::abs(s2))) {
        const double w = (r1 - r2) * delta / (s2 - s1);
        // w is the sideways run of an edge meridian between the two parallels, per unit of its
        // true length. Shrinking y by sqrt(1 - w^2) makes the slanted edge come out at that true
        // length. If |w| exceeds 1 the root is NaN, which the finiteness test below catches.
        o = std::sqrt(1 - w * w);
        m = (r1 - r2) / ((s2 - s1) * o);
        // Chosen so that m (r - o s) equals r1 at s1 and, through m, r2 at s2: both standard
        // parallels keep their length. On a unit sphere with parallels 30 and 60 and meridians 45
        // either side, w is 0.549, o 0.836, m 0.836 and r 1.473; at s2 = 1.0472 this gives back
        // 0.5, the radius at latitude 60.
        r = std::abs(m) <= 1e-12 ? s1 * o : r1 / m + s1 * o;
        if (!std::isfinite(o) || !std::isfinite(m) || !std::isfinite(r)) {
            o = 1;
            r = 0;
            m = 1;
        }
    }
    const double s = MeridianArc(lat, b, a);
    // x is linear in longitude and in the arc s, so meridians are straight lines and parallels are
    // horizontal, spaced in proportion to their arcs.
    return {m * (r - o * s) * (lon - lc) * DegToRad, o * s};
}

void TTrapezoidPseudocylinderProjection::SaveToStream(TPropertyStream& ps) const
{
    TWorldProjection::SaveToStream(ps);
    // The defaults -45 and 45 must stay equal to those in LoadFromStream(), and the keys
    // unchanged, or stored projections would come back with other meridians.
    ps.WriteFloatDef(QStringLiteral("Meridian1"), LeftMeridian, -45);
    ps.WriteFloatDef(QStringLiteral("Meridian2"), RightMeridian, 45);
}

void TTrapezoidPseudocylinderProjection::LoadFromStream(TPropertyStream& ps)
{
    // The base part is read first, in the order in which it was written.
    TWorldProjection::LoadFromStream(ps);
    // Without a stored value the meridian becomes -45, whatever default the constructor had taken.
    LeftMeridian = ps.ReadFloat(QStringLiteral("Meridian1"), -45);
    RightMeridian = ps.ReadFloat(QStringLiteral("Meridian2"), 45);
}

void TTrapezoidPseudocylinderProjection::ApplyProperty(int id, double value)
{
    if (id == ppLeftMeridian || id == ppRightMeridian) {
        // The default is handed on in the incoming radians, before the field takes the value in
        // degrees: 0.7854 is stored as about 45.
        KeepProjectionDefault(id, value);
        (id == ppLeftMeridian ? LeftMeridian : RightMeridian) = value * 180 / Pi;
        return;
    }
    // Every other property, the standard parallels included, is left to the base class.
    TWorldProjection::ApplyProperty(id, value);
}

QList<const TProjectionClass*> PseudocylindricProjectionClasses()
{
    // Callers of this list see a projection only if it has an entry here, in this order; a new
    // class has to be added by hand.
    return {&ProjectionClassOf<TPointSinusoidalIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TLineSinusoidalIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TKavraiSinusoidalIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TPointEllipticIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TLineEllipticIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TEkkertEllipticIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<THoyovekIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TComboIsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TCombo1IsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TCombo2IsometricPseudocylinderProjection>(),
        &ProjectionClassOf<TKavraiEllipticPseudocylinderProjection>(),
        &ProjectionClassOf<TGinzburgPseudocylinderProjection>(),
        &ProjectionClassOf<TUrmaevSinusoidalPseudocylinderProjection>(),
        &ProjectionClassOf<TUrmaevPseudocylinderProjection>(), &ProjectionClassOf<TMichailovPseudocylinderProjection>(),
        &ProjectionClassOf<TTrapezoidPseudocylinderProjection>()};
}
