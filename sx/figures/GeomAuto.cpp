#include "sx/figures/GeomAuto.h"

#include <cmath>
#include <optional>

namespace {

HRESULT give(double* out, double value)
{
    if (!out) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

// The elements of a one-dimensional script array; none for anything else.
std::optional<QList<OleVariant>> elementsOf(const OleVariant& array)
{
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

bool isIntegerType(std::uint16_t type)
{
    return type == varSmallint || type == varInteger || (type >= varShortInt && type <= varInt64);
}

// 0 unless the element is of an accepted type and converts.
double numberOf(const OleVariant& item, bool acceptReal, bool acceptCurrency)
{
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

const DispatchTable<TCModelRect>& TCModelRect::dispatchTable()
{
    static const DispatchTable<TCModelRect> table(figuresTypeLib(), IModelRect::iid(),
        {dispGet(1, &TCModelRect::get_Left), dispPut(1, &TCModelRect::put_Left), dispGet(2, &TCModelRect::get_Right),
            dispPut(2, &TCModelRect::put_Right), dispGet(3, &TCModelRect::get_Bottom),
            dispPut(3, &TCModelRect::put_Bottom), dispGet(4, &TCModelRect::get_Top), dispPut(4, &TCModelRect::put_Top),
            dispGet(5, &TCModelRect::get_Width), dispGet(6, &TCModelRect::get_Height),
            dispMethod(7, &TCModelRect::Distance), dispMethod(8, &TCModelRect::Contains)});
    return table;
}

TCModelRect::TCModelRect(const TModelRect& value, std::int32_t cookie, TProxyChange<TModelRect> onChange)
    : m_value(value)
    , m_cookie(cookie)
    , m_onChange(std::move(onChange))
{
}

HRESULT TCModelRect::change(double& field, double value)
{
    field = value;
    return safeCall([&] {
        if (m_onChange) {
            m_onChange(m_value, m_cookie);
        }
    });
}

HRESULT TCModelRect::get_Left(double* value)
{
    return give(value, m_value.Left);
}
HRESULT TCModelRect::put_Left(double value)
{
    return change(m_value.Left, value);
}
HRESULT TCModelRect::get_Right(double* value)
{
    return give(value, m_value.Right);
}
HRESULT TCModelRect::put_Right(double value)
{
    return change(m_value.Right, value);
}
HRESULT TCModelRect::get_Bottom(double* value)
{
    return give(value, m_value.Bottom);
}
HRESULT TCModelRect::put_Bottom(double value)
{
    return change(m_value.Bottom, value);
}
HRESULT TCModelRect::get_Top(double* value)
{
    return give(value, m_value.Top);
}
HRESULT TCModelRect::put_Top(double value)
{
    return change(m_value.Top, value);
}
HRESULT TCModelRect::get_Width(double* value)
{
    return give(value, m_value.Right - m_value.Left);
}
HRESULT TCModelRect::get_Height(double* value)
{
    return give(value, m_value.Top - m_value.Bottom);
}
HRESULT TCModelRect::Distance(double x, double y, double insideValue, double* value)
{
    return give(value, ModelRectDistance(m_value, {x, y}, insideValue));
}
HRESULT TCModelRect::Contains(double x, double y, bool* value)
{
    if (!value) {
        return E_POINTER;
    }
    *value = PointInModelRect({x, y}, m_value);
    return S_OK;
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

TModelPoint AutoModelPointToModelPoint(IModelPoint* point)
{
    return readPoint(point);
}

TFlatPoint AutoFlatPointToFlatPoint(IFlatPoint* point)
{
    return readPoint(point);
}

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

bool SafeArrayToIntegers(const OleVariant& array, TIntegerDynArray& result)
{
    result.clear();
    const std::optional<QList<OleVariant>> items = elementsOf(array);
    if (!items || items->isEmpty()) {
        return false;
    }
    result.reserve(items->size());
    for (const OleVariant& item : *items) {
        result.append(integerOf(numberOf(item, /*acceptReal=*/false, /*acceptCurrency=*/true)));
    }
    return true;
}

bool SafeArrayToModelPoints(const OleVariant& array, TModelPointDynArray& result)
{
    result.clear();
    const std::optional<QList<OleVariant>> items = elementsOf(array);
    if (!items || items->isEmpty()) {
        return false;
    }
    result.reserve(items->size() / 2);
    for (qsizetype i = 0; i + 1 < items->size(); i += 2) {
        result.append({numberOf((*items)[i], true, true), numberOf((*items)[i + 1], true, true)});
    }
    return true;
}

bool SafeArrayToPoints(const OleVariant& array, TPointDynArray& result)
{
    result.clear();
    const std::optional<QList<OleVariant>> items = elementsOf(array);
    if (!items || items->isEmpty()) {
        return false;
    }
    result.reserve(items->size() / 2);
    for (qsizetype i = 0; i + 1 < items->size(); i += 2) {
        result.append(
            {integerOf(numberOf((*items)[i], false, false)), integerOf(numberOf((*items)[i + 1], false, false))});
    }
    return true;
}
