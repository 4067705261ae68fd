#pragma once

// The base of the automation twins of browser configurations and
// database-interface documents. A twin refers to its model (not owned): the
// model's GetAutomationObject makes it on first request and keeps it in its
// Twin slot; the twin clears the slot when it dies, the model tells the twin
// when the model dies first. Without a model a reading member answers its
// "gone" value (0, an empty text, False, no object, or the value the member
// names) and every other member does nothing; both succeed.
//
// Scripts never see addresses: Handle is a number the twin draws from a
// process-wide counter, and a twin handed to another twin is recognised as
// one of ours by its type, not by a number.

#include "sx/base/TwinSlots.h"
#include "sx/databases/DbAutoTLB.h"
#include "sx/figures/AutoObjs.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <utility>

// The registry text of a GUID, braces and upper-case digits: "{XXXXXXXX-...}".
QString GuidText(const QUuid& id);
// The GUID of a registry text; EOleSysError CO_E_CLASSSTRING for a text of
// any other form (the conversion error of automation).
QUuid GuidOfText(const QString& text);
// EListError "Индекс списка слишком велик (%d)" outside 0 .. Count - 1.
void CheckTwinIndex(std::int32_t index, int count);
// A fresh twin handle: 1, 2, ...
std::int32_t NextTwinHandle();

// A twin of the databases' models, which hands out its dispatch interface
// when its model is asked for its twin again.
class TDbTwinLink : public TTwinLink
{
public:
    // The twin's dispatch interface, without a reference.
    virtual IDispatch* TwinDispatch() = 0;

    // The twin a model's slot holds, or null.
    static TDbTwinLink* Of(const TTwinSlot& slot) { return dynamic_cast<TDbTwinLink*>(slot.Twin()); }

protected:
    ~TDbTwinLink() = default;
};

template<class Derived, class Interface, class Model>
class TDbTwin : public TComAutoObject<Derived, Interface>, public TDbTwinLink
{
public:
    using ModelType = Model;

    // The model; none once it died.
    Model* model() const { return m_model; }
    std::int32_t handle() const { return m_handle; }

    void ForgetObject() override { m_model = nullptr; }
    IDispatch* TwinDispatch() override { return static_cast<Interface*>(this); }

    // The model's twin, made on first request.
    static ComPtr<IDispatch> Of(Model& model)
    {
        if (TDbTwinLink* twin = TDbTwinLink::Of(model.Twin)) {
            return ComPtr<IDispatch>(twin->TwinDispatch());
        }
        ComPtr<Derived> made = makeComObject<Derived>(&model);
        return ComPtr<IDispatch>(static_cast<Interface*>(made.get()));
    }
    // The twin of Model or no object.
    static OleVariant OfOrNone(Model* model)
    {
        return model ? OleVariant(Of(*model)) : OleVariant(ComPtr<IDispatch>());
    }

    // Builders of the member table over the model.
    using Member = TwinMember<Derived>;
    // A body of a member over the model; it runs only while there is one.
    using Body = std::function<OleVariant(Model&, DispArgs&)>;

    // Without a Gone value, a twin whose model is gone answers the zero of Type.
    static Member get(const char16_t* name, TypeDesc type, Body body, std::optional<OleVariant> gone = std::nullopt,
        std::vector<ParamDesc> params = {})
    {
        OleVariant answer = gone.value_or(TwinGoneValue(InvokeKind::PropertyGet, type));
        return {InvokeKind::PropertyGet, QString::fromUtf16(name), std::move(type), std::move(params),
            guarded(std::move(body), std::move(answer))};
    }
    static Member put(const char16_t* name, TypeDesc type, Body body, std::vector<ParamDesc> params = {},
        InvokeKind kind = InvokeKind::PropertyPut)
    {
        return {kind, QString::fromUtf16(name), std::move(type), std::move(params), guarded(std::move(body), {})};
    }
    static Member method(const char16_t* name, std::vector<ParamDesc> params, TypeDesc result, Body body,
        std::optional<OleVariant> gone = std::nullopt)
    {
        OleVariant answer = gone.value_or(TwinGoneValue(InvokeKind::Method, result));
        return {InvokeKind::Method, QString::fromUtf16(name), std::move(result), std::move(params),
            guarded(std::move(body), std::move(answer))};
    }
    // A get of the model's value by Read, and a put by Write.
    template<class Read, class Write>
    static void property(TwinMembers<Derived>& members, const char16_t* name, TypeDesc type, Read read, Write write)
    {
        members.push_back(get(name, type, [read](Model& m, DispArgs&) { return OleVariant(read(m)); }));
        members.push_back(put(name, type, [write](Model& m, DispArgs& args) {
            write(m, args.putValue());
            return OleVariant();
        }));
    }

protected:
    explicit TDbTwin(Model* model)
        : m_model(model)
        , m_handle(NextTwinHandle())
    {
        if (m_model) {
            m_model->Twin.Attach(this);
        }
    }
    ~TDbTwin() override
    {
        if (m_model) {
            m_model->Twin.Detach(this);
        }
    }

private:
    static std::function<OleVariant(Derived&, DispArgs&)> guarded(Body body, OleVariant gone)
    {
        return [body = std::move(body), gone = std::move(gone)](Derived& self, DispArgs& args) {
            Model* m = self.model();
            return m ? body(*m, args) : gone;
        };
    }

    Model* m_model;
    std::int32_t m_handle;
};

// The object of one of our twin classes behind an interface handed in by a
// script; none for no object or an object of another class.
template<class Twin> Twin* TwinOfInterface(const OleVariant& value)
{
    const ComPtr<IUnknown> unknown = value.isEmpty() || value.isNull() ? ComPtr<IUnknown>() : value.toUnknown();
    if (!unknown) {
        return nullptr;
    }
    ComPtr<IDispatch> dispatch = unknown.template query<IDispatch>();
    return dispatch ? dynamic_cast<Twin*>(dispatch.get()) : nullptr;
}
