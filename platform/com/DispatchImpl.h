#pragma once

// The generic IDispatch implementation: a class binds the members of its
// dispatch interface to handlers, one per dispatch identifier and kind, and
// the type information does the rest (names, argument counts, coercion of the
// arguments to the declared types, exceptions turned into DISP_E_EXCEPTION).
//
//   class TPipeNet : public TAutoObject<TPipeNet, IPipeNet> {
//   public:
//       static const DispatchTable<TPipeNet>& dispatchTable()
//       {
//           static const DispatchTable<TPipeNet> table(torrevaneTypeLib(), IPipeNet::iid(), {
//               dispMethod(101, &TPipeNet::Setup),          // HRESULT Setup()
//               dispMethod(104, &TPipeNet::AddNode),        // HRESULT AddNode(IPipeNetNode** result)
//               dispGet(112, &TPipeNet::get_Tag),           // HRESULT get_Tag(QString* value)
//               dispPut(112, &TPipeNet::put_Tag),           // HRESULT put_Tag(const QString& value)
//               {113, InvokeKind::PropertyGet, [](TPipeNet& self, DispArgs&) { return OleVariant(self.count()); }},
//           });
//           return table;
//       }
//       HRESULT Setup() override { return safeCall([&] { ... }); }
//       ...
//   };
//
// Member functions bound with dispMethod/dispGet/dispPut return HRESULT; their
// leading parameters take the call's arguments in order, and a trailing
// pointer parameter (T* for a value, I** for an interface) receives the
// result. Handlers may raise: an Exception becomes DISP_E_EXCEPTION whose
// exception information carries the message.

#include "platform/com/ComObj.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/TypeInfo.h"

#include <QtGlobal>

#include <functional>
#include <initializer_list>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The arguments of one dispatch call as a handler sees them: coerced to the
// declared types, first argument first. Optional arguments the caller left
// out are missing (has() is false).
class DispArgs
{
public:
    DispArgs(const FuncDesc& function, std::vector<OleVariant> values)
        : m_function(function)
        , m_values(std::move(values))
    {
    }

    const FuncDesc& function() const { return m_function; }
    std::size_t size() const { return m_values.size(); }
    bool has(std::size_t index) const { return index < m_values.size(); }

    // The value of an argument (what an out argument's variable holds now).
    const OleVariant& operator[](std::size_t index) const;
    // The value of an optional argument, or def when it was left out.
    OleVariant value(std::size_t index, const OleVariant& def) const;
    // The new value of a property put: the last argument.
    const OleVariant& putValue() const;

    // An interface argument as I; null for a null or missing argument. Raises
    // EOleSysError (DISP_E_TYPEMISMATCH) when the object does not answer I.
    template<class I> ComPtr<I> interfaceAt(std::size_t index) const
    {
        if (!has(index)) {
            return {};
        }
        ComPtr<IUnknown> object = (*this)[index].toUnknown();
        if (!object) {
            return {};
        }
        ComPtr<I> result = object.template query<I>();
        if (!result) {
            OleCheck(DISP_E_TYPEMISMATCH);
        }
        return result;
    }

    // Writes an out argument into the caller's variable, converted to the declared type.
    void setOut(std::size_t index, const OleVariant& value);

private:
    const FuncDesc& m_function;
    std::vector<OleVariant> m_values;
};

namespace DispatchDetail {

// Resolves the member of a call by its identifier and flags, checks the count
// and kinds of the arguments and coerces them. On failure argErr (when given)
// names the offending argument, first argument 0.
HRESULT prepare(const ITypeInfo& info, std::int32_t dispId, std::uint16_t flags, DispParams& params,
    const FuncDesc** function, std::vector<OleVariant>* values, std::uint32_t* argErr);
// Stores a handler's value as the call's result, converted to the declared type.
void finish(const FuncDesc& function, OleVariant value, OleVariant* result);
// Describes the exception being handled in excepInfo and the error information; returns DISP_E_EXCEPTION.
HRESULT fail(const IID& iid, const QString& source, ExcepInfo* excepInfo) noexcept;
// Logs a binding of a member the interface does not declare.
void warnStrayBinding(const ITypeInfo& info, std::int32_t dispId, InvokeKind kind);
ComPtr<ITypeInfo> interfaceInfo(const ComPtr<ITypeLib>& lib, const IID& iid);

} // namespace DispatchDetail

template<class T> struct DispatchBinding
{
    using Handler = std::function<OleVariant(T&, DispArgs&)>;

    std::int32_t dispId;
    InvokeKind kind;
    Handler handler;

    DispatchBinding(std::int32_t id, InvokeKind invokeKind, Handler h)
        : dispId(id)
        , kind(invokeKind)
        , handler(std::move(h))
    {
    }
    template<class F>
    requires std::is_invocable_r_v<OleVariant, F, T&, DispArgs&> DispatchBinding(
        std::int32_t id, InvokeKind invokeKind, F h)
        : DispatchBinding(id, invokeKind, Handler(std::move(h)))
    {
    }
    // A binding of a base class serves its derived classes.
    template<class Base>
    requires(std::is_base_of_v<Base, T> && !std::is_same_v<Base, T>) DispatchBinding(const DispatchBinding<Base>& base)
        : dispId(base.dispId)
        , kind(base.kind)
        , handler([h = base.handler](T& self, DispArgs& args) { return h(self, args); })
    {
    }
};

template<class T> class DispatchTable
{
public:
    using Handler = typename DispatchBinding<T>::Handler;

    DispatchTable(ComPtr<ITypeInfo> info, std::initializer_list<DispatchBinding<T>> bindings)
        : m_info(std::move(info))
    {
        Q_ASSERT(m_info && m_info->interfaceDesc());
        add(bindings);
    }
    DispatchTable(const ComPtr<ITypeLib>& lib, const IID& iid, std::initializer_list<DispatchBinding<T>> bindings)
        : DispatchTable(DispatchDetail::interfaceInfo(lib, iid), bindings)
    {
    }
    // Bindings made by a loop over a table of members.
    DispatchTable(const ComPtr<ITypeLib>& lib, const IID& iid, const std::vector<DispatchBinding<T>>& bindings)
        : m_info(DispatchDetail::interfaceInfo(lib, iid))
    {
        Q_ASSERT(m_info && m_info->interfaceDesc());
        for (const DispatchBinding<T>& binding : bindings) {
            addOne(binding);
        }
    }
    // Takes over the bindings of a base class's table (for the members of the
    // parent interfaces) and adds or replaces with its own.
    template<class Base>
    requires std::is_base_of_v<Base, T> DispatchTable(ComPtr<ITypeInfo> info, const DispatchTable<Base>& inherited,
        std::initializer_list<DispatchBinding<T>> bindings)
        : m_info(std::move(info))
    {
        Q_ASSERT(m_info && m_info->interfaceDesc());
        for (const auto& [key, handler] : inherited.handlers()) {
            addOne(DispatchBinding<T>(DispatchBinding<Base>(key.first, key.second, handler)));
        }
        add(bindings);
    }

    ITypeInfo* typeInfo() const { return m_info.get(); }
    const std::map<std::pair<std::int32_t, InvokeKind>, Handler>& handlers() const { return m_handlers; }

    // Members the interface declares that have no handler; calling them gives DISP_E_MEMBERNOTFOUND.
    std::vector<const FuncDesc*> unboundMembers() const
    {
        std::vector<const FuncDesc*> result;
        for (const FuncDesc* function : m_info->allFunctions()) {
            if (!m_handlers.contains({function->dispId, function->kind})) {
                result.push_back(function);
            }
        }
        return result;
    }
    // Bindings of members the interface does not declare (left unused).
    int strayBindingCount() const { return m_strays; }

    HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) const
    {
        return m_info->GetIDsOfNames(names, dispIds);
    }

    // source is the error's source, a text or a function that makes it (errorSourceText).
    template<class Source>
    HRESULT invoke(T& self, const Source& source, std::int32_t dispId, std::uint16_t flags, DispParams& params,
        OleVariant* result, ExcepInfo* excepInfo, std::uint32_t* argErr) const
    {
        const FuncDesc* function = nullptr;
        std::vector<OleVariant> values;
        if (const HRESULT hr = DispatchDetail::prepare(*m_info, dispId, flags, params, &function, &values, argErr);
            FAILED(hr)) {
            return hr;
        }
        auto it = m_handlers.find({function->dispId, function->kind});
        if (it == m_handlers.end()) {
            return DISP_E_MEMBERNOTFOUND;
        }
        clearErrorInfo();
        try {
            DispArgs args(*function, std::move(values));
            DispatchDetail::finish(*function, it->second(self, args), result);
            return S_OK;
        } catch (...) {
            return DispatchDetail::fail(m_info->guid(), errorSourceText(source), excepInfo);
        }
    }

private:
    void add(std::initializer_list<DispatchBinding<T>> bindings)
    {
        for (const DispatchBinding<T>& binding : bindings) {
            addOne(binding);
        }
    }
    void addOne(const DispatchBinding<T>& binding)
    {
        if (!m_info->findFunction(binding.dispId, binding.kind)) {
            DispatchDetail::warnStrayBinding(*m_info, binding.dispId, binding.kind);
            ++m_strays;
            return;
        }
        m_handlers[{binding.dispId, binding.kind}] = binding.handler;
    }

    ComPtr<ITypeInfo> m_info;
    std::map<std::pair<std::int32_t, InvokeKind>, Handler> m_handlers;
    int m_strays = 0;
};

namespace DispatchDetail {

template<class P> using Bare = std::remove_cvref_t<P>;

template<class P>
constexpr bool isInterfacePointer = std::is_pointer_v<P>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<P>>;

template<class P> struct IsComPtr : std::false_type
{
};
template<class I> struct IsComPtr<ComPtr<I>> : std::true_type
{
    using Interface = I;
};

// A trailing parameter that receives the result: a pointer to a value or to an interface pointer.
template<class P>
constexpr bool isOutParam
    = std::is_pointer_v<P> && !std::is_const_v<std::remove_pointer_t<P>> && !isInterfacePointer<P>;

// What holds an argument of a member while it runs, and how it is passed.
template<class P> auto argument(const DispArgs& args, std::size_t index)
{
    using B = Bare<P>;
    if constexpr (isInterfacePointer<B>) {
        return args.interfaceAt<std::remove_pointer_t<B>>(index);
    } else if constexpr (IsComPtr<B>::value) {
        return args.interfaceAt<typename IsComPtr<B>::Interface>(index);
    } else if constexpr (std::is_same_v<B, OleVariant>) {
        return args.has(index) ? args[index] : OleVariant();
    } else if (!args.has(index)) {
        return B {};
    } else if constexpr (std::is_same_v<B, QString>) {
        return args[index].toString();
    } else if constexpr (std::is_same_v<B, bool>) {
        return args[index].toBool();
    } else if constexpr (std::is_enum_v<B>) {
        return static_cast<B>(args[index].toInt());
    } else if constexpr (std::is_floating_point_v<B>) {
        return static_cast<B>(args[index].toDouble());
    } else if constexpr (std::is_integral_v<B>) {
        return static_cast<B>(args[index].toInt64());
    } else {
        static_assert(std::is_same_v<B, void>, "dispatch binding: unsupported argument type");
    }
}

template<class P, class Held> decltype(auto) pass(Held& held)
{
    if constexpr (isInterfacePointer<Bare<P>>) {
        return held.get();
    } else {
        return (held);
    }
}

template<class R> OleVariant resultVariant(R& value)
{
    if constexpr (isInterfacePointer<R>) {
        using I = std::remove_pointer_t<R>;
        ComPtr<I> owned = ComPtr<I>::attach(value);
        if constexpr (std::is_base_of_v<IDispatch, I>) {
            return OleVariant(static_cast<IDispatch*>(owned.get()));
        } else {
            return OleVariant::unknown(owned.get());
        }
    } else if constexpr (IsComPtr<R>::value) {
        ComPtr<typename IsComPtr<R>::Interface> owned = std::move(value);
        if constexpr (std::is_base_of_v<IDispatch, typename IsComPtr<R>::Interface>) {
            return OleVariant(static_cast<IDispatch*>(owned.get()));
        } else {
            return OleVariant::unknown(owned.get());
        }
    } else if constexpr (std::is_enum_v<R>) {
        return OleVariant(static_cast<std::int32_t>(value));
    } else {
        return OleVariant(value);
    }
}

// Whether the last parameter of a bound member receives its result; a member
// without parameters has none.
template<class... P> struct OutParam
{
    static constexpr bool present = false;
    static constexpr std::size_t inCount = 0;
};
template<class First, class... Rest> struct OutParam<First, Rest...>
{
    using Last = std::tuple_element_t<sizeof...(Rest), std::tuple<First, Rest...>>;
    static constexpr bool present = isOutParam<Last>;
    static constexpr std::size_t inCount = present ? sizeof...(Rest) : sizeof...(Rest) + 1;
};

template<class T, class Member, class... P, std::size_t... I>
OleVariant callMember(T& self, Member member, DispArgs& args, std::index_sequence<I...>)
{
    constexpr bool hasOut = OutParam<P...>::present;
    auto held = std::make_tuple(argument<std::tuple_element_t<I, std::tuple<P...>>>(args, I)...);
    if constexpr (hasOut) {
        using R = std::remove_pointer_t<std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>>;
        R out {};
        const HRESULT hr = (self.*member)(pass<std::tuple_element_t<I, std::tuple<P...>>>(std::get<I>(held))..., &out);
        if (FAILED(hr)) {
            if constexpr (isInterfacePointer<R>) {
                ComPtr<std::remove_pointer_t<R>>::attach(out);
            }
            OleCheck(hr);
        }
        return resultVariant(out);
    } else {
        OleCheck((self.*member)(pass<std::tuple_element_t<I, std::tuple<P...>>>(std::get<I>(held))...));
        return OleVariant();
    }
}

template<class T, class Member, class... P> DispatchBinding<T> bind(std::int32_t dispId, InvokeKind kind, Member member)
{
    return DispatchBinding<T>(dispId, kind, [member](T& self, DispArgs& args) {
        return callMember<T, Member, P...>(self, member, args, std::make_index_sequence<OutParam<P...>::inCount>());
    });
}

} // namespace DispatchDetail

template<class T, class... P> DispatchBinding<T> dispMethod(std::int32_t dispId, HRESULT (T::*member)(P...))
{
    return DispatchDetail::bind<T, decltype(member), P...>(dispId, InvokeKind::Method, member);
}
template<class T, class... P> DispatchBinding<T> dispGet(std::int32_t dispId, HRESULT (T::*member)(P...))
{
    return DispatchDetail::bind<T, decltype(member), P...>(dispId, InvokeKind::PropertyGet, member);
}
template<class T, class... P> DispatchBinding<T> dispPut(std::int32_t dispId, HRESULT (T::*member)(P...))
{
    return DispatchDetail::bind<T, decltype(member), P...>(dispId, InvokeKind::PropertyPut, member);
}

// A COM object whose first interface is a dual interface served by the
// generic dispatch implementation. Derived provides
//   static const DispatchTable<Derived>& dispatchTable();
// (or a table of a base class of Derived). The object answers
// ISupportErrorInfo for its interfaces, and QueryInterface answers the parent
// interfaces its type information names as well.
template<class Derived, class DispInterface, class... Others>
class TAutoObject : public TComObject<DispInterface, ISupportErrorInfo, Others...>
{
    using Base = TComObject<DispInterface, ISupportErrorInfo, Others...>;

public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        const HRESULT hr = Base::QueryInterface(iid, object);
        if (hr != E_NOINTERFACE) {
            return hr;
        }
        for (ComPtr<ITypeInfo> info(typeInfo()); info; info = info->parent()) {
            if (info->guid() == iid) {
                *object = static_cast<DispInterface*>(this);
                this->AddRef();
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        if (!count) {
            return E_POINTER;
        }
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t index, ITypeInfo** info) override
    {
        if (!info) {
            return E_POINTER;
        }
        *info = nullptr;
        if (index != 0) {
            return DISP_E_BADINDEX;
        }
        *info = typeInfo();
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(const QStringList& names, std::int32_t* dispIds) override
    {
        return Derived::dispatchTable().GetIDsOfNames(names, dispIds);
    }
    HRESULT Invoke(std::int32_t dispId, std::uint16_t flags, DispParams& params, OleVariant* result,
        ExcepInfo* excepInfo, std::uint32_t* argErr) override
    {
        // The source's name is made only for a call that fails: it costs more than most calls.
        return Derived::dispatchTable().invoke(
            static_cast<Derived&>(*this), [this] { return errorSource(); }, dispId, flags, params, result, excepInfo,
            argErr);
    }

    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override
    {
        return iid != ISupportErrorInfo::iid() && iid != IUnknown::iid() && this->findInterface(iid) ? S_OK : S_FALSE;
    }

    ITypeInfo* typeInfo() const { return Derived::dispatchTable().typeInfo(); }

protected:
    TAutoObject() = default;

    // Where error information says the error came from: "<library>.<class>",
    // the class named after the interface without its leading I.
    virtual QString errorSource() const
    {
        QString name = typeInfo()->name();
        if (name.startsWith(QLatin1Char('I'))) {
            name.remove(0, 1);
        }
        return typeInfo()->typeLib()->name() + QLatin1Char('.') + name;
    }

    // Runs the body of an interface member at the COM boundary (see ::safeCall).
    template<class Body> HRESULT safeCall(Body&& body)
    {
        return ::safeCall(
            DispInterface::iid(), [this] { return errorSource(); }, std::forward<Body>(body));
    }

    // The sink connected to the object's events, as the event interface; null when none.
    IUnknown* eventSink() const { return m_eventSink.get(); }
    // Told by a connection point of the object's events (its ConnectEvent) when
    // a sink connects or disconnects; keeps the sink as eventSink().
    virtual void EventConnect(IUnknown* sink, bool connecting) { m_eventSink = connecting ? sink : nullptr; }

private:
    ComPtr<IUnknown> m_eventSink;
};
