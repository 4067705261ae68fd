/*
 * Checks the base class for COM objects with a small class that implements two interface branches:
 * reference counting, interface lookup, and the process-wide counts of objects and server locks.
 * Objects come from makeComObject, which also runs Initialize, and are freed by the last ComPtr
 * that lets go. The counts may already be nonzero, so tests compare them with a value read
 * beforehand.
 */
#include "platform/com/ComObj.h"

#include <gtest/gtest.h>

namespace {

struct IAnimal : IUnknown
{
    TV_INTERFACE_IID("{A0000001-0000-0000-0000-000000000001}")
    virtual int legs() = 0;
};

struct IDog : IAnimal
{
    // Names the parent interface, so a query for IAnimal succeeds although TDog lists only IDog
    // and IPet.
    TV_INTERFACE_IID("{A0000001-0000-0000-0000-000000000002}")
    using Base = IAnimal;
    virtual QString bark() = 0;
};

struct IPet : IDispatch
{
    TV_INTERFACE_IID("{A0000001-0000-0000-0000-000000000003}")
    virtual QString name() = 0;
};

struct IUnrelated : IUnknown
{
    TV_INTERFACE_IID("{A0000001-0000-0000-0000-000000000004}")
};

class TDog : public TComObject<IDog, IPet>
{
public:
    // The flag is written by the destructor, so it must outlive the object.
    explicit TDog(bool* destroyed)
        : m_destroyed(destroyed)
    {
    }
    ~TDog() override { *m_destroyed = true; }

    int legs() override { return 4; }
    QString bark() override { return QStringLiteral("Гав"); }
    QString name() override { return QStringLiteral("Шарик"); }

    void Initialize() override { ++initialized; }

    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const QStringList&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT Invoke(std::int32_t, std::uint16_t, DispParams&, OleVariant*, ExcepInfo*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }

    int initialized = 0;

private:
    bool* m_destroyed;
};

TEST(ComObj, ObjectIsFreedExactlyWhenItsLastReferenceGoes)
{
    bool destroyed = false;
    ComPtr<TDog> dog = makeComObject<TDog>(&destroyed);
    EXPECT_EQ(dog->refCount(), 1u);
    ComPtr<IPet> pet = dog.query<IPet>();
    ComPtr<IAnimal> animal = dog.query<IAnimal>();
    // Each successful query adds a reference: dog, pet and animal make 3.
    EXPECT_EQ(dog->refCount(), 3u);

    dog = nullptr;
    EXPECT_FALSE(destroyed);
    pet = nullptr;
    EXPECT_FALSE(destroyed);
    // The object is still usable through a base interface after the pointer that created it is
    // gone.
    EXPECT_EQ(animal->legs(), 4);
    animal = nullptr;
    EXPECT_TRUE(destroyed);
}

TEST(ComObj, MakeComObjectInitializesOnce)
{
    bool destroyed = false;
    ComPtr<TDog> dog = makeComObject<TDog>(&destroyed);
    EXPECT_EQ(dog->initialized, 1);
}

TEST(ComObj, QueryInterfaceAnswersListedInterfacesTheirBasesAndIDispatch)
{
    bool destroyed = false;
    ComPtr<TDog> dog = makeComObject<TDog>(&destroyed);
    IUnknown* identity = dog->unknown();

    // TDog has two interface branches, each with its own IUnknown base. COM requires one identity,
    // so asking through IPet must give the same pointer as unknown().
    ComPtr<IUnknown> unknown = queryInterface<IUnknown>(dog.query<IPet>().get());
    EXPECT_EQ(unknown.get(), identity);
    EXPECT_EQ(dog.query<IDog>()->bark(), QStringLiteral("Гав"));
    EXPECT_EQ(dog.query<IAnimal>()->legs(), 4);
    EXPECT_EQ(dog.query<IPet>()->name(), QStringLiteral("Шарик"));
    ComPtr<IDispatch> dispatch = dog.query<IDispatch>();
    ASSERT_TRUE(dispatch);
    // Only the IPet branch derives from IDispatch, so this is the pointer to expect.
    EXPECT_EQ(static_cast<IDispatch*>(static_cast<IPet*>(dog.get())), dispatch.get());
}

TEST(ComObj, QueryInterfaceForAnUnknownInterfaceFails)
{
    bool destroyed = false;
    ComPtr<TDog> dog = makeComObject<TDog>(&destroyed);
    // A non-null start value proves that a failed query clears the pointer.
    void* slot = reinterpret_cast<void*>(1);
    EXPECT_EQ(dog->QueryInterface(IUnrelated::iid(), &slot), E_NOINTERFACE);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(dog->QueryInterface(IUnrelated::iid(), nullptr), E_POINTER);
    // Failed queries must not add a reference, or the object would never be freed.
    EXPECT_EQ(dog->refCount(), 1u);
}

TEST(ComObj, LiveObjectsAreCounted)
{
    const std::int32_t before = comObjectCount();
    bool destroyed = false;
    {
        ComPtr<TDog> dog = makeComObject<TDog>(&destroyed);
        EXPECT_EQ(comObjectCount(), before + 1);
    }
    EXPECT_EQ(comObjectCount(), before);
}

TEST(ComObj, ServerLocksNeverGoNegative)
{
    const std::int32_t before = comServerLockCount();
    comServerLock(true);
    EXPECT_EQ(comServerLockCount(), before + 1);
    comServerLock(false);
    // One unlock too many. Starting from 0 the count goes 1, 0, 0; starting from 2 it goes 3, 2,
    // 1.
    comServerLock(false);
    EXPECT_EQ(comServerLockCount(), std::max(before - 1, 0));
    // Restores the starting count for later tests, since it is shared by the process.
    while (comServerLockCount() < before) {
        comServerLock(true);
    }
}

} // namespace
