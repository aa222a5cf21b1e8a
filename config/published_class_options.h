// Options of a whole published table, for the few classes whose stored form needs them (only
// they include this header; published_props.h, which nearly every source includes, stays as it
// is):
//
//     QZ_PUBLISHED_PROPERTIES_WITH(TQZMyList,
//         (PublishedClassOptions()
//              .BasedOn<TQZMyBaseList>()                 // the scheme type's base
//              .LoadBracket<&TQZMyList::BeginUpdate, &TQZMyList::EndUpdate>()
//              .BeforeLoad<&TQZMyList::Prepare>()    // void Prepare(IQZConfigReaderElement*)
//              .AfterLoad<&TQZMyList::Loaded>()),
//         QZ_PROP(Reversed).Caption("Reversed"))
//
// BasedOn: the class's scheme type is based on the type of that published ancestor instead of
// the nearest one's, and declares the lines of the published classes in between (ancestors
// first) before its own, as a flat form other versions declared. Objects load and save every
// class of their chain as always; only the scheme type differs.
// LoadBracket: as the table line of that name, without a line in the table (its lines stay the
// class's settings alone): Begin runs before a load assigns anything, End after its last
// assignment, also when one raises; a load whose reads fail calls neither. An End that takes
// a bool learns whether the load completed (true: everything assigned and every after-load
// hook run; false: an assignment or a hook raised).
// ElementsDeclaredIn: the scheme declares the table's elements of these names in this order,
// before its other elements; the save writes them in table order still (a form whose files
// hold its elements in another order than its scheme declares them).
// BeforeLoad: runs with the object's element (nil: none) before the load reads anything, in
// chain order, outside the brackets; it may raise (the load then fails having read and
// assigned nothing). The place for what a load starts from that the element's contents decide,
// e.g. the defaults a form without one of its elements stands for.
// KeysSetBeforeLoad: a before-load hook of the chain reads and sets the table's key lines
// (with what goes along with them: a GUID with the name it belongs to); the load reads those
// lines no second time. The scheme declares them and the save writes them as any keys.
// AfterLoad: runs once a load has assigned everything (the child elements too), in chain order,
// inside the brackets; it may raise (the load then fails as an assignment that raises). The
// place for what needs the whole of the loaded state, e.g. an index into loaded values.
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "config/published_props.h"

namespace qz {

struct TQZPublishedClassOptions {
  const TQZPublishedClass& (*BasedOnClass)() = nullptr;
  void (*BeginLoad)(TQZObject*) = nullptr;
  void (*EndLoad)(TQZObject*) = nullptr;
  void (*EndLoadCompleted)(TQZObject*, bool) = nullptr;
  void (*Loaded)(TQZObject*) = nullptr;
  void (*Before)(TQZObject*, IQZConfigReaderElement*) = nullptr;
  bool KeysSetBefore = false;
  std::span<const std::string_view> ElementOrder;

  template <class Base>
  constexpr TQZPublishedClassOptions BasedOn() const {
    TQZPublishedClassOptions o = *this;
    o.BasedOnClass = &Base::PublishedClass;
    return o;
  }
  template <auto Begin, auto End>
  constexpr TQZPublishedClassOptions LoadBracket() const {
    using T = typename detail::MemberTraits<decltype(Begin)>::Class;
    static_assert(std::is_same_v<T, typename detail::MemberTraits<decltype(End)>::Class>,
                  "both ends of a load bracket belong to one class");
    TQZPublishedClassOptions o = *this;
    o.BeginLoad = [](TQZObject* obj) { (detail::Self<T>(obj)->*Begin)(); };
    if constexpr (std::is_invocable_v<decltype(End), T*, bool>) {
      o.EndLoadCompleted = [](TQZObject* obj, bool completed) {
        (detail::Self<T>(obj)->*End)(completed);
      };
    } else {
      o.EndLoad = [](TQZObject* obj) { (detail::Self<T>(obj)->*End)(); };
    }
    return o;
  }
  constexpr TQZPublishedClassOptions ElementsDeclaredIn(
      std::span<const std::string_view> names) const {
    TQZPublishedClassOptions o = *this;
    o.ElementOrder = names;
    return o;
  }
  template <auto Fn>
  constexpr TQZPublishedClassOptions BeforeLoad() const {
    using T = typename detail::MemberTraits<decltype(Fn)>::Class;
    TQZPublishedClassOptions o = *this;
    o.Before = [](TQZObject* obj, IQZConfigReaderElement* element) {
      (detail::Self<T>(obj)->*Fn)(element);
    };
    return o;
  }
  constexpr TQZPublishedClassOptions KeysSetBeforeLoad() const {
    TQZPublishedClassOptions o = *this;
    o.KeysSetBefore = true;
    return o;
  }
  template <auto Fn>
  constexpr TQZPublishedClassOptions AfterLoad() const {
    using T = typename detail::MemberTraits<decltype(Fn)>::Class;
    TQZPublishedClassOptions o = *this;
    o.Loaded = [](TQZObject* obj) { (detail::Self<T>(obj)->*Fn)(); };
    return o;
  }
};

constexpr TQZPublishedClassOptions PublishedClassOptions() { return {}; }

namespace detail {
// Attaches the options to the table (once, as the table is made); answers true.
bool AttachPublishedClassOptions(const TQZPublishedClass& cls,
                                 const TQZPublishedClassOptions& options);
}  // namespace detail

// The options of a table, nil when it has none.
const TQZPublishedClassOptions* PublishedClassOptionsOf(const TQZPublishedClass& cls) noexcept;

// QZ_PUBLISHED_PROPERTIES with the table's options: a constant expression, in parentheses when
// it holds a comma (two template arguments).
#define QZ_PUBLISHED_PROPERTIES_WITH(Cls, Options, ...)                        \
  const ::qz::TQZPublishedClass& Cls::PublishedClass() {                       \
    using QzPublishedSelf [[maybe_unused]] = Cls;                              \
    static constexpr ::qz::TQZPublishedProperty kProperties[] = {__VA_ARGS__}; \
    static constexpr ::qz::TQZPublishedClassOptions kOptions = Options;        \
    static const ::qz::TQZPublishedClass cls(&Cls::StaticClass, kProperties);  \
    [[maybe_unused]] static const bool attached =                              \
        ::qz::detail::AttachPublishedClassOptions(cls, kOptions);              \
    return cls;                                                                \
  }

}  // namespace qz
