#pragma once

// Calls into the host that raise instead of returning a status.
//
//   ComPtr<IMap> map = hostCall(application, &IApplication::get_ActiveMap);
//   std::int32_t cookie = hostCall(application, &IApplication::Subscribe, sink);
//   hostCall(values, &INamedValues::Set, u"FlowGISAdapterCookie"_s, OleVariant(cookie));
//
// When the member takes one argument more than the call passes, that last
// argument is the result: an interface comes back as a ComPtr owning the
// reference, anything else by value. A failed status raises EOleSysError
// (OleCheck), and so does a call on a null object, with E_POINTER.

#include "platform/com/ComBase.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace HostCallsDetail {

template<class... P> using Last = std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>;

template<class T>
constexpr bool isInterfacePointer = std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;

inline void checkObject(const void* object)
{
    if (!object) {
        OleCheck(E_POINTER);
    }
}

} // namespace HostCallsDetail

template<class T, class I, class... P, class... A>
requires std::is_base_of_v<I, T>
auto hostCall(T* object, HRESULT (I::*member)(P...), A&&... args)
{
    HostCallsDetail::checkObject(object);
    I* target = object;
    if constexpr (sizeof...(P) == sizeof...(A)) {
        OleCheck((target->*member)(std::forward<A>(args)...));
    } else {
        static_assert(sizeof...(P) == sizeof...(A) + 1, "hostCall: pass every argument but the result");
        using Slot = HostCallsDetail::Last<P...>;
        static_assert(std::is_pointer_v<Slot>, "hostCall: the result argument must be a pointer");
        using Value = std::remove_pointer_t<Slot>;
        if constexpr (HostCallsDetail::isInterfacePointer<Value>) {
            ComPtr<std::remove_pointer_t<Value>> result;
            OleCheck((target->*member)(std::forward<A>(args)..., result.put()));
            return result;
        } else {
            std::remove_cv_t<Value> result {};
            OleCheck((target->*member)(std::forward<A>(args)..., &result));
            return result;
        }
    }
}

template<class T, class I, class... P, class... A>
requires std::is_base_of_v<I, T>
auto hostCall(const ComPtr<T>& object, HRESULT (I::*member)(P...), A&&... args)
{
    return hostCall(object.get(), member, std::forward<A>(args)...);
}
