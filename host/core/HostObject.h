#pragma once

// The reference-counted base of the host's objects (TComObject): a class
// names itself and lists the host interfaces it implements, and QueryInterface
// answers them, the interfaces they extend, IDispatch and IUnknown. A class
// that provides
//   static const DispatchTable<Derived>& dispatchTable();
// over the host's type library (GisObjsLib.h) is reachable by name through
// IDispatch as well; any other answers E_NOTIMPL there. Objects are created
// with makeComObject and live as long as a ComPtr holds them, the host's or a
// plug-in's.

#include "platform/com/DispatchImpl.h"

#include <cstdint>

template<class Derived, class First, class... Rest> class HostObject : public TComObject<First, Rest...>
{
    using ComObject = TComObject<First, Rest...>;

public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        if (!count) {
            return E_POINTER;
        }
        *count = hasDispatch() ? 1 : 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override
    {
        if (!info) {
            return E_POINTER;
        }
        *info = nullptr;
        if constexpr (requires { Derived::dispatchTable(); }) {
            if (index != 0) {
                return DISP_E_BADINDEX;
            }
            *info = Derived::dispatchTable().typeInfo();
            (*info)->AddRef();
            return S_OK;
        } else {
            return E_NOTIMPL;
        }
    }
    HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) override
    {
        if constexpr (requires { Derived::dispatchTable(); }) {
            return Derived::dispatchTable().GetIDsOfNames(names, dispIds);
        } else {
            return E_NOTIMPL;
        }
    }
    HRESULT Invoke(std::int32_t dispId, std::uint16_t flags, DispParams& params, OleVariant* result,
        ExcepInfo* excepInfo, std::uint32_t* argErr) override
    {
        if constexpr (requires { Derived::dispatchTable(); }) {
            const DispatchTable<Derived>& table = Derived::dispatchTable();
            QString source = table.typeInfo()->name();
            if (source.startsWith(QLatin1Char('I'))) {
                source.remove(0, 1);
            }
            source = table.typeInfo()->typeLib()->name() + QLatin1Char('.') + source;
            return table.invoke(static_cast<Derived&>(*this), source, dispId, flags, params, result, excepInfo, argErr);
        } else {
            return E_NOTIMPL;
        }
    }

protected:
    // Not counted among the objects that keep a COM server loaded: the host's
    // objects live in the host, and a plug-in's DllCanUnloadNow (which shares
    // the count through platform_com) must not wait for them.
    HostObject()
        : ComObject(typename ComObject::Uncounted {})
    {
    }

private:
    static constexpr bool hasDispatch()
    {
        return requires
        {
            Derived::dispatchTable();
        };
    }
};

// Binds a member without arguments or result (Refresh, Show, ...); dispMethod
// of the COM layer cannot take one yet.
template<class T> DispatchBinding<T> dispCall(std::int32_t dispId, HRESULT (T::*member)())
{
    return DispatchBinding<T>(dispId, InvokeKind::Method, [member](T& self, DispArgs&) {
        OleCheck((self.*member)());
        return OleVariant();
    });
}

// Hands an object out through an interface out-parameter with a reference
// for the caller; a null object hands out null.
template<class I, class T> HRESULT handOut(T* object, I** out)
{
    if (!out) {
        return E_POINTER;
    }
    *out = object;
    if (object) {
        static_cast<I*>(object)->AddRef();
    }
    return S_OK;
}

template<class I, class T> HRESULT handOut(const ComPtr<T>& object, I** out)
{
    return handOut<I>(object.get(), out);
}

// For members the host does not offer (yet): clears the out-parameter.
template<class I> HRESULT notImplemented(I** out)
{
    if (out) {
        *out = nullptr;
    }
    return E_NOTIMPL;
}
