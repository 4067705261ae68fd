#pragma once

// The reference-counted base of the host's objects (TComObject): a class lists
// the host interfaces it implements and QueryInterface answers them, the
// interfaces they extend, IDispatch and IUnknown. Objects are created with
// makeComObject and live as long as a ComPtr holds them, the host's or a
// plug-in's.

#include "platform/com/ComObj.h"

#include <cstdint>

template<class First, class... Rest> class HostObject : public TComObject<First, Rest...>
{
    using ComObject = TComObject<First, Rest...>;

public:
    // Scripts reach the host's objects through the typed interfaces only.
    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        if (!count) {
            return E_POINTER;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, ITypeInfo** info) override
    {
        if (info) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(const QStringList&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

protected:
    // Not counted among the objects that keep a COM server loaded: the host's
    // objects live in the host, and a plug-in's DllCanUnloadNow (which shares
    // the count through platform_com) must not wait for them.
    HostObject()
        : ComObject(typename ComObject::Uncounted {})
    {
    }
};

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
