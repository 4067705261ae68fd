#pragma once

// The reusable implementation of IUnknown. A class lists the interfaces it
// implements:
//
//   class TThing : public TComObject<IThing, IOtherThing> { ... };
//   ComPtr<TThing> thing = makeComObject<TThing>(arguments...);
//
// QueryInterface answers IUnknown (through the first interface), each listed
// interface, the interfaces each one extends (an interface that extends
// another names it as `using Base = IParent;`, as the host's interfaces do)
// and IDispatch for the first listed interface that derives from it. A class
// that answers more overrides QueryInterface and calls this one for the rest.
//
// The reference count is atomic; the object deletes itself when it drops to 0.
// Every object counts in a process-wide number of live objects that, with the
// server locks, tells DllCanUnloadNow whether code is still in use.

#include "platform/com/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace ComObjDetail {
void objectCreated();
void objectDestroyed();
} // namespace ComObjDetail

// Objects of TComObject alive in the process, class factories not counted.
std::int32_t comObjectCount();

// The count of IClassFactory::LockServer(true) calls not yet undone.
std::int32_t comServerLockCount();
void comServerLock(bool lock);

template<class First, class... Rest> class TComObject : public First, public Rest...
{
public:
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object) {
            return E_POINTER;
        }
        *object = findInterface(iid);
        if (!*object) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    std::uint32_t AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::uint32_t Release() override
    {
        const std::uint32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    // The object's identity: the IUnknown of its first interface.
    IUnknown* unknown() { return static_cast<First*>(this); }

    // Called once by makeComObject and the class factories after construction,
    // while the creator holds a reference: the place for set-up that calls
    // virtual functions or hands out references to the object.
    virtual void Initialize() { }

    std::uint32_t refCount() const { return m_refCount.load(std::memory_order_relaxed); }

protected:
    TComObject() { ComObjDetail::objectCreated(); }

    // For objects that live as long as their module and must not keep it loaded
    // (class factories).
    struct Uncounted
    {
    };
    explicit TComObject(Uncounted)
        : m_counted(false)
    {
    }

    virtual ~TComObject()
    {
        if (m_counted) {
            ComObjDetail::objectDestroyed();
        }
    }

    // The interface pointer for iid, without a reference; null when the object has none.
    void* findInterface(const IID& iid)
    {
        if (iid == IUnknown::iid()) {
            return unknown();
        }
        if (void* found = matchListed<First, Rest...>(iid)) {
            return found;
        }
        if (iid == IDispatch::iid()) {
            return firstDispatch<First, Rest...>();
        }
        return nullptr;
    }

private:
    template<class I, class... More> void* matchListed(const IID& iid)
    {
        if (void* found = matchChain<I, I>(iid)) {
            return found;
        }
        if constexpr (sizeof...(More) > 0) {
            return matchListed<More...>(iid);
        } else {
            return nullptr;
        }
    }

    template<class Listed, class I> void* matchChain(const IID& iid)
    {
        if (iid == I::iid()) {
            return static_cast<I*>(static_cast<Listed*>(this));
        }
        if constexpr (requires { typename I::Base; }) {
            return matchChain<Listed, typename I::Base>(iid);
        } else {
            return nullptr;
        }
    }

    template<class I, class... More> void* firstDispatch()
    {
        if constexpr (std::is_base_of_v<IDispatch, I>) {
            return static_cast<IDispatch*>(static_cast<I*>(this));
        } else if constexpr (sizeof...(More) > 0) {
            return firstDispatch<More...>();
        } else {
            return nullptr;
        }
    }

    std::atomic<std::uint32_t> m_refCount {0};
    bool m_counted = true;
};

// Creates a COM object, holds the first reference and runs its Initialize.
template<class T, class... Args> ComPtr<T> makeComObject(Args&&... args)
{
    ComPtr<T> object(new T(std::forward<Args>(args)...));
    object->Initialize();
    return object;
}
