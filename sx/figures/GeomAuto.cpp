/*
 * Converts between geometry values and what scripts handle: proxy objects going out, interface
 * pointers and Variant arrays coming in. The two inbound paths treat bad input differently.
 * Reading a proxy throws on a null pointer or a failed getter, while reading an array returns
 * false for a wrong shape and puts 0 in place of an element it cannot use. TCPoint, the device
 * point proxy, is implemented here too.
 */
#include "sx/figures/GeomAuto.h"

#include <cmath>
#include <optional>

namespace {

// The elements of a one-dimensional script array; none for anything else.
std::optional<QList<OleVariant>> elementsOf(const OleVariant& array)
{
    // The array may arrive by reference, so the flag is tested on the value behind it.
    const OleVariant& value = array.deref();
    if (!(value.vt() & varArray)) {
        return std::nullopt;
    }
    QList<OleVariant> items = value.toArray();
    for (const OleVariant& item : items) {
        if (item.deref().vt() & varArray) {
            return std::nullopt;
        }
    }
    return items;
}

// Fills result with one value per Step elements of a script array (an odd
// last element of a pair array is dropped); false, and result empty, for
// anything but a non-empty one-dimensional array.
template<int Step, class Values, class Make> bool readArray(const OleVariant& array, Values& result, Make make)
{
    result.clear();
    const std::optional<QList<OleVariant>> items = elementsOf(array);
    if (!items || items->isEmpty()) {
        return false;
    }
    result.reserve(items->size() / Step);
    // With Step 2 and five elements, i takes 0 and 2 and stops at 4, since 4 + 2 exceeds 5. A pair
    // array of one element makes no pass and still returns true, with result empty.
    for (qsizetype i = 0; i + Step <= items->size(); i += Step) {
        result.append(make(items->constData() + i));
    }
    return true;
}

bool isIntegerType(std::uint16_t type)
{
    return type == varSmallint || type == varInteger || (type >= varShortInt && type <= varInt64);
}

// 0 unless the element is of an accepted type and converts.
double numberOf(const OleVariant& item, bool acceptReal, bool acceptCurrency)
{
    // The mask drops the array and by-reference flags. The type is checked before converting, so
    // text such as "12" is not turned into a number. A refused element gives 0 instead of being
    // skipped, which keeps pairs aligned: 1, "a", 3, 4 becomes the model points (1, 0) and (3, 4).
    const std::uint16_t type = item.deref().vt() & 0x0FFF;
    const bool accepted = isIntegerType(type) || (acceptCurrency && type == varCurrency)
        || (acceptReal && (type == varSingle || type == varDouble));
    if (!accepted) {
        return 0;
    }
    OleVariant converted;
    if (FAILED(item.changeType(varDouble, converted))) {
        return 0;
    }
    return converted.toDouble();
}

// Values out of range become 0 and are not clamped, so 3000000000 gives 0. Halves go to the even
// neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
std::int32_t integerOf(double value)
{
    if (!std::isfinite(value) || value >= 2147483648.0 || value < -2147483648.0) {
        return 0;
    }
    return std::int32_t(std::nearbyint(value));
}

template<class Proxy, class Interface, class Value, class Change>
ComPtr<Interface> createProxy(const Value& value, std::int32_t cookie, Change onChange)
{
    ComPtr<Proxy> proxy = createAutoObject<Proxy>(value, cookie, std::move(onChange));
    return ComPtr<Interface>(proxy.get());
}

[[noreturn]] void raiseUnavailable()
{
    throw Exception(QStringLiteral("COM-объект недоступен"));
}

// A template because IModelPoint and IFlatPoint share no point interface, only getters of the same
// form.
template<class Interface> TDoublePoint readPoint(Interface* point)
{
    if (!point) {
        raiseUnavailable();
    }
    TDoublePoint result;
    OleCheck(point->get_X(&result.X));
    OleCheck(point->get_Y(&result.Y));
    return result;
}

} // namespace

const DispatchTable<TCPoint>& TCPoint::dispatchTable()
{
    // The ids repeat those of IIntPoint in figuresTypeLib, with get and put sharing one. The first
    // use also builds the library if nothing has asked for it yet.
    static const DispatchTable<TCPoint> table(figuresTypeLib(), IIntPoint::iid(),
        {dispGet(1, &TCPoint::get_X), dispPut(1, &TCPoint::put_X), dispGet(2, &TCPoint::get_Y),
            dispPut(2, &TCPoint::put_Y), dispMethod(3, &TCPoint::Distance)});
    return table;
}

HRESULT TCPoint::get_X(std::int32_t* value)
{
    return give(value, m_value.X);
}
HRESULT TCPoint::put_X(std::int32_t value)
{
    return change(m_value.X, value);
}
HRESULT TCPoint::get_Y(std::int32_t* value)
{
    return give(value, m_value.Y);
}
HRESULT TCPoint::put_Y(std::int32_t value)
{
    return change(m_value.Y, value);
}
HRESULT TCPoint::Distance(double x, double y, double* value)
{
    return give(value, IntPointToDoublePointDistance(m_value, {x, y}));
}

ComPtr<IModelPoint> CreateAutoModelPoint(
    const TModelPoint& point, std::int32_t cookie, TProxyChange<TDoublePoint> onChange)
{
    return createProxy<TCModelPoint, IModelPoint>(point, cookie, std::move(onChange));
}

ComPtr<IFlatPoint> CreateAutoFlatPoint(
    const TFlatPoint& point, std::int32_t cookie, TProxyChange<TDoublePoint> onChange)
{
    return createProxy<TCFlatPoint, IFlatPoint>(point, cookie, std::move(onChange));
}

ComPtr<IModelRect> CreateAutoModelRect(const TModelRect& rect, std::int32_t cookie, TProxyChange<TModelRect> onChange)
{
    return createProxy<TCModelRect, IModelRect>(rect, cookie, std::move(onChange));
}

ComPtr<IFlatRect> CreateAutoFlatRect(const TFlatRect& rect, std::int32_t cookie, TProxyChange<TFlatRect> onChange)
{
    return createProxy<TCFlatRect, IFlatRect>(rect, cookie, std::move(onChange));
}

ComPtr<IIntPoint> CreateAutoPoint(const TPoint& point, std::int32_t cookie, TProxyChange<TPoint> onChange)
{
    return createProxy<TCPoint, IIntPoint>(point, cookie, std::move(onChange));
}

TModelPoint AutoModelPointToModelPoint(IModelPoint* point)
{
    return readPoint(point);
}

TFlatPoint AutoFlatPointToFlatPoint(IFlatPoint* point)
{
    return readPoint(point);
}

// IFlatRect derives from IModelRect, so the compiler accepts a flat rectangle here too; the caller
// must know which coordinates it passes.
TModelRect AutoModelRectToModelRect(IModelRect* rect)
{
    if (!rect) {
        raiseUnavailable();
    }
    TModelRect result;
    OleCheck(rect->get_Left(&result.Left));
    OleCheck(rect->get_Right(&result.Right));
    OleCheck(rect->get_Bottom(&result.Bottom));
    OleCheck(rect->get_Top(&result.Top));
    return result;
}

TPoint AutoPointToPoint(IIntPoint* point)
{
    if (!point) {
        raiseUnavailable();
    }
    TPoint result {0, 0};
    OleCheck(point->get_X(&result.X));
    OleCheck(point->get_Y(&result.Y));
    return result;
}

// Currency is taken and rounded but reals are refused, so 1, a Double 2.0 and 3 give 1, 0, 3.
bool SafeArrayToIntegers(const OleVariant& array, TIntegerDynArray& result)
{
    return readArray<1>(array, result, [](const OleVariant* item) {
        return integerOf(numberOf(item[0], /*acceptReal=*/false, /*acceptCurrency=*/true));
    });
}

bool SafeArrayToModelPoints(const OleVariant& array, TModelPointDynArray& result)
{
    return readArray<2>(array, result, [](const OleVariant* item) -> TModelPoint {
        return {numberOf(item[0], true, true), numberOf(item[1], true, true)};
    });
}

// Stricter than the model version: only integer types count, so a Double 10.0 followed by an
// integer 20 gives the point (0, 20).
bool SafeArrayToPoints(const OleVariant& array, TPointDynArray& result)
{
    return readArray<2>(array, result, [](const OleVariant* item) -> TPoint {
        return {integerOf(numberOf(item[0], false, false)), integerOf(numberOf(item[1], false, false))};
    });
}
