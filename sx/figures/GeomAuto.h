#pragma once

// Value proxies of points and rectangles for scripts, the routines that read
// a value back from any object with the same interface, and the converters
// of script arrays (variant arrays) into point and integer arrays.
//
// A proxy holds a copy of its value; after each change it calls its
// creator's OnChange(value, cookie) when one was given, and an exception of
// that call becomes the member's error result, the proxy keeping the new value.

#include "sx/base/GeomDefs.h"
#include "sx/figures/AutoObjs.h"
#include "sx/figures/FiguresTLB.h"

#include <functional>

template<class Value> using TProxyChange = std::function<void(const Value& value, std::int32_t cookie)>;

// The value, cookie and change report that the value proxies share.
template<class Derived, class Interface, class Value> class TCValueProxy : public TComAutoObject<Derived, Interface>
{
public:
    TCValueProxy(const Value& value, std::int32_t cookie, TProxyChange<Value> onChange)
        : m_value(value)
        , m_cookie(cookie)
        , m_onChange(std::move(onChange))
    {
    }

    const Value& value() const { return m_value; }

protected:
    template<class Field> static HRESULT give(Field* out, Field value)
    {
        if (!out) {
            return E_POINTER;
        }
        *out = value;
        return S_OK;
    }
    template<class Field> HRESULT change(Field& field, Field value)
    {
        field = value;
        return this->safeCall([&] {
            if (m_onChange) {
                m_onChange(m_value, m_cookie);
            }
        });
    }

    Value m_value;

private:
    std::int32_t m_cookie;
    TProxyChange<Value> m_onChange;
};

// Point proxies of doubles; Interface is IModelPoint or IFlatPoint.
template<class Derived, class Interface>
class TCDoublePointProxy : public TCValueProxy<Derived, Interface, TDoublePoint>
{
    using Base = TCValueProxy<Derived, Interface, TDoublePoint>;
    using Base::change;
    using Base::give;
    using Base::m_value;

public:
    static const DispatchTable<Derived>& dispatchTable()
    {
        static const DispatchTable<Derived> table(figuresTypeLib(), Interface::iid(),
            {dispGet(1, &Derived::get_X), dispPut(1, &Derived::put_X), dispGet(2, &Derived::get_Y),
                dispPut(2, &Derived::put_Y), dispMethod(3, &Derived::Distance)});
        return table;
    }

    using Base::Base;

    HRESULT get_X(double* value) override { return give(value, m_value.X); }
    HRESULT put_X(double value) override { return change(m_value.X, value); }
    HRESULT get_Y(double* value) override { return give(value, m_value.Y); }
    HRESULT put_Y(double value) override { return change(m_value.Y, value); }
    HRESULT Distance(double x, double y, double* value) override
    {
        return give(value, DoublePointDistance(m_value, {x, y}));
    }
};

class TCModelPoint final : public TCDoublePointProxy<TCModelPoint, IModelPoint>
{
public:
    using TCDoublePointProxy::TCDoublePointProxy;
    static QString autoClassName() { return QStringLiteral("TCModelPoint"); }
};

class TCFlatPoint final : public TCDoublePointProxy<TCFlatPoint, IFlatPoint>
{
public:
    using TCDoublePointProxy::TCDoublePointProxy;
    static QString autoClassName() { return QStringLiteral("TCFlatPoint"); }
};

// Rectangle proxies of doubles; Interface is IModelRect or IFlatRect.
template<class Derived, class Interface> class TCRectProxy : public TCValueProxy<Derived, Interface, TDoubleRect>
{
    using Base = TCValueProxy<Derived, Interface, TDoubleRect>;
    using Base::change;
    using Base::give;
    using Base::m_value;

public:
    static const DispatchTable<Derived>& dispatchTable()
    {
        using T = TCRectProxy;
        static const DispatchTable<Derived> table(figuresTypeLib(), Interface::iid(),
            {dispGet(1, &T::get_Left), dispPut(1, &T::put_Left), dispGet(2, &T::get_Right), dispPut(2, &T::put_Right),
                dispGet(3, &T::get_Bottom), dispPut(3, &T::put_Bottom), dispGet(4, &T::get_Top),
                dispPut(4, &T::put_Top), dispGet(5, &T::get_Width), dispGet(6, &T::get_Height),
                dispMethod(7, &T::Distance), dispMethod(8, &T::Contains)});
        return table;
    }

    using Base::Base;

    HRESULT get_Left(double* value) override { return give(value, m_value.Left); }
    HRESULT put_Left(double value) override { return change(m_value.Left, value); }
    HRESULT get_Right(double* value) override { return give(value, m_value.Right); }
    HRESULT put_Right(double value) override { return change(m_value.Right, value); }
    HRESULT get_Bottom(double* value) override { return give(value, m_value.Bottom); }
    HRESULT put_Bottom(double value) override { return change(m_value.Bottom, value); }
    HRESULT get_Top(double* value) override { return give(value, m_value.Top); }
    HRESULT put_Top(double value) override { return change(m_value.Top, value); }
    HRESULT get_Width(double* value) override { return give(value, m_value.Right - m_value.Left); }
    HRESULT get_Height(double* value) override { return give(value, m_value.Top - m_value.Bottom); }
    HRESULT Distance(double x, double y, double insideValue, double* value) override
    {
        return give(value, ModelRectDistance(m_value, {x, y}, insideValue));
    }
    HRESULT Contains(double x, double y, bool* value) override
    {
        if (!value) {
            return E_POINTER;
        }
        *value = PointInModelRect({x, y}, m_value);
        return S_OK;
    }
};

class TCModelRect final : public TCRectProxy<TCModelRect, IModelRect>
{
public:
    using TCRectProxy::TCRectProxy;
    static QString autoClassName() { return QStringLiteral("TCModelRect"); }
};

class TCFlatRect final : public TCRectProxy<TCFlatRect, IFlatRect>
{
public:
    using TCRectProxy::TCRectProxy;
    static QString autoClassName() { return QStringLiteral("TCFlatRect"); }
};

// A device point's proxy (integers).
class TCPoint final : public TCValueProxy<TCPoint, IIntPoint, TPoint>
{
public:
    static QString autoClassName() { return QStringLiteral("TCPoint"); }
    static const DispatchTable<TCPoint>& dispatchTable();

    using TCValueProxy::TCValueProxy;

    HRESULT get_X(std::int32_t* value) override;
    HRESULT put_X(std::int32_t value) override;
    HRESULT get_Y(std::int32_t* value) override;
    HRESULT put_Y(std::int32_t value) override;
    HRESULT Distance(double x, double y, double* value) override;
};

// The proxy of a copy of the value; EOleError when the hosting program
// registered no factory for the proxy's class.
ComPtr<IModelPoint> CreateAutoModelPoint(
    const TModelPoint& point, std::int32_t cookie = 0, TProxyChange<TDoublePoint> onChange = {});
ComPtr<IFlatPoint> CreateAutoFlatPoint(
    const TFlatPoint& point, std::int32_t cookie = 0, TProxyChange<TDoublePoint> onChange = {});
ComPtr<IModelRect> CreateAutoModelRect(
    const TModelRect& rect, std::int32_t cookie = 0, TProxyChange<TModelRect> onChange = {});
ComPtr<IFlatRect> CreateAutoFlatRect(
    const TFlatRect& rect, std::int32_t cookie = 0, TProxyChange<TFlatRect> onChange = {});
ComPtr<IIntPoint> CreateAutoPoint(const TPoint& point, std::int32_t cookie = 0, TProxyChange<TPoint> onChange = {});

// The value behind any object of the interface; Exception "COM-объект
// недоступен" for null, EOleSysError when a getter fails.
TModelPoint AutoModelPointToModelPoint(IModelPoint* point);
TFlatPoint AutoFlatPointToFlatPoint(IFlatPoint* point);
TModelRect AutoModelRectToModelRect(IModelRect* rect);
TPoint AutoPointToPoint(IIntPoint* point);

// Script arrays (variant arrays of one dimension): false and an empty result
// for anything else; elements of an unusable type count as 0.
bool SafeArrayToIntegers(const OleVariant& array, TIntegerDynArray& result);
bool SafeArrayToModelPoints(const OleVariant& array, TModelPointDynArray& result);
bool SafeArrayToPoints(const OleVariant& array, TPointDynArray& result);
