#pragma once

// Forwarding mixins: a class that adds an interface its base already answers (most often
// through a descendant, IQZDerivedFileStorage over the IQZFileStorage of the base) must
// answer the inherited members once more for the new entry. The interface generator writes,
// per described interface I, the mixin TQZForward<I, Base, Impl> (<name>_intf_forward.h) that
// answers every member of I and of its ancestors (IUnknown's and hand-declared ones excepted)
// as Base answers them; the class lists the interfaces so forwarded and writes only the
// members that differ, which override the mixin's as any override does.
//
//   class TFoo : public TQZImplementsForwarding<TBar, TQZForwards<IBar>, IFooOfBar> {
//     QZ_CLASS(TFoo, TBar)
//    public:
//     bool get_Own() override;   // IFooOfBar's own member; IBar's answer as TBar's
//   };

#include "core/base/object.h"

namespace qz {

// Impl (a class built on Base that adds I again) with I's members answered as Base answers
// them. Specialized per interface by the generator; Impl is usually TQZImplements<Base, ...>.
template <class I, class Base, class Impl>
class TQZForward;

// The interfaces I whose members answer as the named base Base answers them.
template <class Base, class... I>
struct TQZForwardTo {};
// In TQZImplementsForwarding: the interfaces I answered as its base answers them.
template <class... I>
struct TQZForwards {};

namespace detail {
template <class Impl, class... To>
struct ForwardChain {
  using type = Impl;
};
template <class Impl, class Base, class... To>
struct ForwardChain<Impl, TQZForwardTo<Base>, To...> : ForwardChain<Impl, To...> {};
template <class Impl, class Base, class I, class... Is, class... To>
struct ForwardChain<Impl, TQZForwardTo<Base, I, Is...>, To...>
    : ForwardChain<TQZForward<I, Base, Impl>, TQZForwardTo<Base, Is...>, To...> {};

template <class Base, class Forwarded, class... Intfs>
struct ImplementsForwarding;
template <class Base, class... I, class... Intfs>
struct ImplementsForwarding<Base, TQZForwards<I...>, Intfs...>
    : ForwardChain<TQZImplements<Base, Intfs...>, TQZForwardTo<Base, I...>> {};
}  // namespace detail

// Impl with the members of the interfaces each TQZForwardTo lists answered as its base does,
// in list order (a later one wins where two answer one member):
//   class TFoo : public TQZForwarding<TQZImplements<TBar, IFoo>, TQZForwardTo<TBaz, IBaz>> {...};
template <class Impl, class... To>
using TQZForwarding = typename detail::ForwardChain<Impl, To...>::type;

// TQZImplements<Base, Intfs...> with the members of the interfaces Forwarded lists (and of
// their ancestors) answered as Base answers them (the common case of TQZForwarding).
template <class Base, class Forwarded, class... Intfs>
using TQZImplementsForwarding =
    typename detail::ImplementsForwarding<Base, Forwarded, Intfs...>::type;

}  // namespace qz
