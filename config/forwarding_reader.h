// A reader element that forwards every call to an inner element: the base of the wrappers
// that change a few answers of an element they wrap (Extra: further interfaces they implement).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_tree.h"

namespace qz {

// Each method calls the inner element directly and never another method of this class. A wrapper
// that changes ReadInt32 must therefore also override TryReadInt32, ReadVariant and whichever
// other reads should give the changed answer.
template <class... Extra>
class TForwardingReader
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigReaderElement, Extra...> {
 public:
  // The inner element must not be null, since the forwarding methods use it without a test.
  explicit TForwardingReader(Ref<IQZConfigReaderElement> inner) : fInner(std::move(inner)) {}

  // The pointer is borrowed; it is good for as long as the wrapper keeps its reference.
  IQZConfigReaderElement* Inner() const noexcept { return fInner.get(); }

  std::string get_Name() override { return fInner->get_Name(); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return fInner->get_SchemeType(); }
  Ref<IQZConfigSchemeElement> get_SchemeElement() override { return fInner->get_SchemeElement(); }
// Makes the plain and the Try form of one read. The Try form resets v first, so a caller's old
// value, say 7, does not survive a read that fails without touching v.
#define QZ_FORWARD_READ(Ret, Method, T)                                             \
  Ret Read##Method(std::string_view n) override { return fInner->Read##Method(n); } \
  bool TryRead##Method(std::string_view n, T& v) override {                         \
    v = T{};                                                                        \
    return fInner->TryRead##Method(n, v);                                           \
  }
  // The method name tells the reads apart, not the type: NativeInt and Int64 share int64_t, Int32
  // and Enum share int32_t.
  QZ_FORWARD_READ(bool, Boolean, bool)
  QZ_FORWARD_READ(TDateTime, DateTime, TDateTime)
  QZ_FORWARD_READ(double, Float, double)
  QZ_FORWARD_READ(int64_t, NativeInt, int64_t)
  QZ_FORWARD_READ(int32_t, Int32, int32_t)
  QZ_FORWARD_READ(int64_t, Int64, int64_t)
  QZ_FORWARD_READ(std::string, String, std::string)
  QZ_FORWARD_READ(char, Char, char)
  QZ_FORWARD_READ(int32_t, Enum, int32_t)
  QZ_FORWARD_READ(uint64_t, Set, uint64_t)
  QZ_FORWARD_READ(TGUID, Guid, TGUID)
#undef QZ_FORWARD_READ
  Variant ReadVariant(std::string_view n, TQZDataType d) override {
    return fInner->ReadVariant(n, d);
  }
  bool IsAssigned(std::string_view n) override { return fInner->IsAssigned(n); }
  bool IsEmpty(std::string_view n) override { return fInner->IsEmpty(n); }
  // The children come from the inner element as they are, unwrapped. A wrapper that must change
  // answers further down has to override this too.
  Ref<IQZConfigReaderElements> GetReaderElements() override { return fInner->get_Elements(); }
  Ref<IQZConfigReaderElement> get_Parent() override { return fInner->get_Parent(); }
  Variant ReadValue() override { return fInner->ReadValue(); }
  Variant ReadChildValue(std::string_view n) override { return fInner->ReadChildValue(n); }
  // Cleared for the same reason as in the typed Try reads.
  bool TryReadChildValue(std::string_view n, Variant& v) override {
    v.Clear();
    return fInner->TryReadChildValue(n, v);
  }
// Makes two overloads for one element type: one returns a vector, the other fills the caller's
// array object.
#define QZ_FORWARD_ARRAY(T, Method)                                          \
  std::vector<T> Read##Method##Array(std::string_view n) override {          \
    return fInner->Read##Method##Array(n);                                   \
  }                                                                          \
  void Read##Method##Array(std::string_view n, IWriteArray<T>* r) override { \
    fInner->Read##Method##Array(n, r);                                       \
  }
  QZ_FORWARD_ARRAY(bool, Boolean)
  QZ_FORWARD_ARRAY(uint8_t, Byte)
  QZ_FORWARD_ARRAY(int64_t, NativeInt)
  QZ_FORWARD_ARRAY(int32_t, Integer)
  QZ_FORWARD_ARRAY(double, Float)
  QZ_FORWARD_ARRAY(std::string, String)
  QZ_FORWARD_ARRAY(Variant, Variant)
#undef QZ_FORWARD_ARRAY
  std::vector<TGUID> ReadGuidArray(std::string_view n) override { return fInner->ReadGuidArray(n); }
  // The reads that also take data types do not fit the macro's signature and are written out.
  std::vector<Variant> ReadVariantArray(std::string_view n, TQZDataType d) override {
    return fInner->ReadVariantArray(n, d);
  }
  std::vector<Variant> ReadVariantArray(std::string_view n,
                                        std::span<const TQZDataType> d) override {
    return fInner->ReadVariantArray(n, d);
  }
  void ReadVariantArray(std::string_view n, TQZDataType d, IWriteArray<Variant>* r) override {
    fInner->ReadVariantArray(n, d, r);
  }
  void ReadVariantArray(std::string_view n, IArray<TQZDataType>* d,
                        IWriteArray<Variant>* r) override {
    fInner->ReadVariantArray(n, d, r);
  }
  // The object is loaded by the inner element, which knows nothing of this wrapper, so changed
  // answers do not reach p unless ReadObject is overridden as well.
  void ReadObject(IQZConfigPersist* p) override { fInner->ReadObject(p); }
  bool ReadObject(std::string_view n, IQZConfigPersist* p) override {
    return fInner->ReadObject(n, p);
  }

 protected:
  Ref<IQZConfigReaderElement> fInner;
};

}  // namespace qz
