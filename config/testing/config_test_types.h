// Small scheme types for the configuration tree tests, made directly from the model classes.
#pragma once

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/config_values.h"
#include "config/forwarding_reader.h"
#include "config/scheme_model.h"

namespace qz::testing {

// Builds small configuration schemes in code. TypeMaker holds one scheme type, adds attributes and
// child elements to it and returns itself, so calls chain, and a chain converts to the type
// reference that child elements, array items and scheme roots take. SchemeWith gathers finished
// types into a scheme, and ScopedGlobalScheme installs one where stored type names are looked up.
// Inner types are made first, since an outer type takes them ready made.
class TypeMaker {
 public:
  explicit TypeMaker(std::string name = {}) : fType(Make<TQZConfigSchemeType>()) {
    fType->SetName(std::move(name));
  }
  // Attributes land in the type in call order. The arguments go straight to the constructor of
  // Attr, and their order depends on the class: the plain ones take a text and then a flag, the Ex
  // ones take their value first and the text last.
  template <class Attr, class... A>
  TypeMaker& Attr_(A&&... args) {
    fType->Attributes()->Add(Ref<TQZConfigSchemeAttribute>(Make<Attr>(std::forward<A>(args)...)));
    return *this;
  }
  TypeMaker& Bool(std::string n) { return Attr_<TQZConfigSchemeAttributeBoolean>(n, "", false); }
  TypeMaker& BoolEx(std::string n, bool d) {
    return Attr_<TQZConfigSchemeAttributeBooleanEx>(n, d, "");
  }
  TypeMaker& Int32(std::string n) { return Attr_<TQZConfigSchemeAttributeInt32>(n, "", false); }
  TypeMaker& Int32Ex(std::string n, int32_t d) {
    return Attr_<TQZConfigSchemeAttributeInt32Ex>(n, d, "");
  }
  TypeMaker& Int64(std::string n) { return Attr_<TQZConfigSchemeAttributeInt64>(n, "", false); }
  TypeMaker& NativeInt(std::string n) {
    return Attr_<TQZConfigSchemeAttributeNativeInt>(n, "", false);
  }
  TypeMaker& Float(std::string n) { return Attr_<TQZConfigSchemeAttributeFloat>(n, "", false); }
  TypeMaker& DateTime(std::string n) {
    return Attr_<TQZConfigSchemeAttributeDateTime>(n, "", false);
  }
  TypeMaker& String(std::string n) { return Attr_<TQZConfigSchemeAttributeString>(n, "", false); }
  TypeMaker& StringEx(std::string n, std::string d) {
    return Attr_<TQZConfigSchemeAttributeStringEx>(n, d, "");
  }
  TypeMaker& Char(std::string n) { return Attr_<TQZConfigSchemeAttributeChar>(n, "", false); }
  TypeMaker& Guid(std::string n) { return Attr_<TQZConfigSchemeAttributeGuid>(n, "", false); }
  TypeMaker& Var(std::string n) { return Attr_<TQZConfigSchemeAttributeVariant>(n, "", false); }
  TypeMaker& VarEx(std::string n, Variant d) {
    return Attr_<TQZConfigSchemeAttributeVariantEx>(n, d, "");
  }
  TypeMaker& Enum(std::string n, std::vector<std::string> names, uint8_t size = 1) {
    return Attr_<TQZConfigSchemeAttributeEnum>(n, TQZSchemeItems{names, {}, size, {}}, "", false);
  }
  TypeMaker& EnumEx(std::string n, std::vector<std::string> names, int32_t d, uint8_t size = 1) {
    return Attr_<TQZConfigSchemeAttributeEnumEx>(n, TQZSchemeItems{names, {}, size, {}}, d, "");
  }
  // size has to grow with the members, one byte for eight of them: a set of ten names passes 2,
  // and one that takes any 64-bit mask passes 8.
  TypeMaker& Set(std::string n, std::vector<std::string> names, uint8_t size = 1) {
    return Attr_<TQZConfigSchemeAttributeSet>(n, TQZSchemeItems{names, {}, size, {}}, "", false);
  }
  // Finds the attribute by name, so it has to follow the call that adds n.
  TypeMaker& Priority(std::string n, uint32_t p) {
    fType->Attributes()->ObjectByName(n)->SetPriority(p);
    return *this;
  }
  TypeMaker& Elem(std::string n, Ref<IQZConfigSchemeType> t) {
    fType->Elements()->Add(
        Ref<TQZConfigSchemeElement>(Make<TQZConfigSchemeElement>(n, t, true, "")));
    return *this;
  }
  // The lower bound of 0 lets the sequence be absent. It goes into the same list as the elements
  // of Elem, hence the reference to the base class.
  TypeMaker& Seq(std::string n, Ref<IQZConfigSchemeType> t) {
    fType->Elements()->Add(Ref<TQZConfigSchemeElement>(
        Make<TQZConfigSchemeElementSequence>(n, t, 0, kSchemeSequenceMaxCount, "")));
    return *this;
  }
  TypeMaker& Base(Ref<IQZConfigSchemeType> b) {
    fType->SetBaseType(std::move(b));
    return *this;
  }
  Ref<IQZConfigSchemeType> Get() const { return Ref<IQZConfigSchemeType>(fType); }
  // Lets a chain stand where a type is expected. The reference shares fType, so the type outlives
  // a temporary maker, and later calls on the same maker still change the type handed out.
  operator Ref<IQZConfigSchemeType>() const { return Get(); }

 private:
  Ref<TQZConfigSchemeType> fType;
};

// The order matters, since an enum value is the position of its name: vrtEmpty is 0, vrtInteger 3
// and vrtVariant 17.
inline std::vector<std::string> ConfigVarTypeNames() {
  return {"vrtEmpty",    "vrtNull",  "vrtSmallint", "vrtInteger",  "vrtSingle",  "vrtDouble",
          "vrtCurrency", "vrtDate",  "vrtBoolean",  "vrtShortInt", "vrtByte",    "vrtWord",
          "vrtLongWord", "vrtInt64", "vrtUInt64",   "vrtString",   "vrtUnknown", "vrtVariant"};
}

// An element holding a value of its own ("VarType" and the empty-named Variant).
inline Ref<IQZConfigSchemeType> ValueType(std::string name = "Value") {
  return TypeMaker(name).Enum("VarType", ConfigVarTypeNames()).Var("");
}

// An array of items whose value attribute is made by `item`.
inline Ref<IQZConfigSchemeType> ArrayType(Ref<IQZConfigSchemeType> item,
                                          std::string name = "Array") {
  return TypeMaker(name).NativeInt("Count").Seq("I", item);
}

// A scheme with the given root declarations.
inline Ref<TQZInterfacedConfigScheme> SchemeWith(
    std::vector<std::pair<std::string, Ref<IQZConfigSchemeType>>> roots) {
  Ref<TQZInterfacedConfigScheme> s = Make<TQZInterfacedConfigScheme>();
  for (auto& [n, t] : roots) {
    s->AddRootElement(n, t, "");
    s->AddType(t);
  }
  return s;
}

// A reader element of another class that forwards every call to a tree element; it reports
// `type` as its scheme type when given (the stand-in for a wrapper of a different type).
class ForwardingReader : public TForwardingReader<> {
  QZ_CLASS(ForwardingReader, TForwardingReader<>)

 public:
  explicit ForwardingReader(Ref<IQZConfigReaderElement> target,
                            Ref<IQZConfigSchemeType> type = nullptr)
      : TForwardingReader(std::move(target)), fType(std::move(type)) {}
  Ref<IQZConfigSchemeType> get_SchemeType() override {
    // Without a type of its own the wrapper answers with that of the target, and then differs from
    // the tree element by class alone.
    return fType ? fType : fInner->get_SchemeType();
  }

 private:
  Ref<IQZConfigSchemeType> fType;
};

// The tree class behind a writer interface.
inline TQZConfigElement* Elem(IUnknown* i) { return dynamic_cast<TQZConfigElement*>(i); }

// Makes a scheme the global one (through which stored type names are resolved) while alive.
class ScopedGlobalScheme {
 public:
  explicit ScopedGlobalScheme(Ref<IQZConfigScheme> scheme) {
    // The slot is filled before the getter is installed, so the getter has a scheme to answer with
    // from its first call.
    Slot() = std::move(scheme);
    fPrevious = SetGlobalConfigSchemeGetter([] { return Slot(); });
  }
  ~ScopedGlobalScheme() {
    // The earlier getter is put back before the slot gives up its scheme, the reverse of the
    // constructor.
    SetGlobalConfigSchemeGetter(fPrevious);
    Slot() = nullptr;
  }
  ScopedGlobalScheme(const ScopedGlobalScheme&) = delete;
  ScopedGlobalScheme& operator=(const ScopedGlobalScheme&) = delete;

 private:
  // One slot serves the whole class, because the getter captures nothing and has no instance to
  // ask. Keep one instance alive at a time: a second would replace the scheme of the first.
  static Ref<IQZConfigScheme>& Slot() {
    static Ref<IQZConfigScheme> slot;
    return slot;
  }
  TQZGlobalSchemeGetter fPrevious;
};

}  // namespace qz::testing
