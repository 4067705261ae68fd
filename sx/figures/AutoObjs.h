#pragma once

// The bases of the library's automation twins.
//
// TComAutoObject is a dual-interface automation object (TAutoObject) made only
// through the class factory registered for its class: the library registers
// none, so a twin exists only where the hosting program registered a factory
// under the twin's class name. TDocObject adds one connection point for the
// event interface that factory names, taking at most one sink.
//
// A class derived from either names itself for the factory lookup:
//
//   class TCThing : public TComAutoObject<TCThing, IThing> {
//   public:
//       static QString autoClassName() { return QStringLiteral("TCThing"); }
//       static const DispatchTable<TCThing>& dispatchTable();
//   };
//   ComPtr<TCThing> twin = createAutoObject<TCThing>(model);
//
// Initialization that fails fails the creation: the half-built object is
// released and the exception reaches the creator.

#include "platform/com/ClassFactory.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/DispatchImpl.h"

#include <memory>
#include <utility>

template<class Derived, class DispInterface, class... Others>
class TComAutoObject : public TAutoObject<Derived, DispInterface, Others...>
{
public:
    // Runs the class's own set-up; an exception passes on to the creator.
    void Initialize() override { AutoInitialize(); }

    // The factory registered for the class; EOleError "Фабрика объектов для
    // класса %s отсутствует" when the hosting program registered none.
    static TComClassFactory& factory() { return ComClassManager::requireFactory(Derived::autoClassName()); }

protected:
    TComAutoObject() = default;

    // The set-up of a derived twin, run once after construction.
    virtual void AutoInitialize() { }
};

// Creates an automation object of class T through its registered factory's
// presence (EOleError when there is none) and initializes it; what the
// initialization raises passes on and no object remains.
template<class T, class... Args> ComPtr<T> createAutoObject(Args&&... args)
{
    T::factory();
    return makeComObject<T>(std::forward<Args>(args)...);
}

template<class Derived, class DispInterface, class... Others>
class TDocObject : public TComAutoObject<Derived, DispInterface, IConnectionPointContainer, Others...>
{
    using Base = TComAutoObject<Derived, DispInterface, IConnectionPointContainer, Others...>;

public:
    void Initialize() override
    {
        Base::Initialize();
        m_points = std::make_unique<TConnectionPoints>(this->unknown());
        const IID& events = Base::factory().eventIid();
        if (!events.isNull()) {
            m_points->createConnectionPoint(events, ConnectionKind::Single,
                [this](IUnknown* sink, bool connecting) { this->EventConnect(sink, connecting); });
        }
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) override
    {
        return m_points ? m_points->EnumConnectionPoints(enumerator) : E_UNEXPECTED;
    }
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override
    {
        return m_points ? m_points->FindConnectionPoint(iid, point) : E_UNEXPECTED;
    }

    // The connection point of the factory's event interface; null when it names none.
    TConnectionPoint* eventPoint() const { return m_points ? m_points->find(Base::factory().eventIid()) : nullptr; }

protected:
    TDocObject() = default;
    ~TDocObject() override { m_points.reset(); }

private:
    std::unique_ptr<TConnectionPoints> m_points;
};
