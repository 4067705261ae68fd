#pragma once

// The reference-counted base of the host's objects. A class lists the host
// interfaces it implements; QueryInterface answers those, IDispatch (as the
// first of them) and IUnknown. Objects are created with makeHostObject and
// live as long as a ComPtr holds them, whether the host's or a plug-in's.

#include "platform/com/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <utility>

template<class First, class... Rest> class HostObject : public First, public Rest...
{
public:
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IUnknown::iid() || iid == IDispatch::iid()) {
            *object = static_cast<First*>(this);
        } else {
            *object = findInterface<First, Rest...>(iid);
        }
        if (!*object) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    // The object's identity: the IUnknown of its first interface.
    IUnknown* unknown() { return static_cast<First*>(this); }

    std::uint32_t AddRef() override { return ++m_refCount; }

    std::uint32_t Release() override
    {
        const std::uint32_t count = --m_refCount;
        if (count == 0) {
            delete this;
        }
        return count;
    }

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
    HostObject() = default;
    virtual ~HostObject() = default;

private:
    template<class I, class... More> void* findInterface(const IID& iid)
    {
        if (void* found = matchInterface<I>(iid)) {
            return found;
        }
        if constexpr (sizeof...(More) > 0) {
            return findInterface<More...>(iid);
        } else {
            return nullptr;
        }
    }

    // An interface answers its own identifier and those of the interfaces it
    // derives from below IDispatch (IGraphicLayer answers IVectorLayer too).
    template<class I> void* matchInterface(const IID& iid)
    {
        if (iid == I::iid()) {
            return static_cast<I*>(this);
        }
        if constexpr (requires { typename I::Base; }) {
            return matchInterface<typename I::Base>(iid);
        }
        return nullptr;
    }

    std::atomic<std::uint32_t> m_refCount {0};
};

template<class T, class... Args> ComPtr<T> makeHostObject(Args&&... args)
{
    return ComPtr<T>(new T(std::forward<Args>(args)...));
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
