// Typed reading and writing of method values for the generated invokers: one codec per
// value kind, chosen by the generator from the description (docs/remote.md, "Wire layouts").
// Each codec knows its slot width, the fewest bytes of its dynamic-area form, and reads or
// writes a value in a slot (Get/Put) and in the dynamic area (Read/Write). The message
// checks every read against its size, and array counts against the bytes that remain.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/object.h"
#include "core/errors/except_utils.h"
#include "core/values/variant.h"
#include "remote/message_data.h"

namespace qz::wire {

// The message being read or written and the resolver of its interface values; Release is set
// for replies (an invoker's results carry the release flag).
struct TContext {
  TQZMessageDynamicData& Message;
  TQZRemoteResolver* Resolver;
  bool Release;
};

// Fixed-size kinds: the same bytes in a slot and in the dynamic area.
template <class Derived, int32_t N>
struct TFixed {
  static constexpr int32_t Slot = N;
  static constexpr int32_t Min = N;
  template <class V>
  static void Get(const TContext& c, int32_t offset, V& v) {
    uint8_t raw[N];
    std::memcpy(raw, c.Message.SlotPtr(offset, N), N);
    Derived::FromBytes(raw, v);
  }
  template <class V>
  static void Put(TContext& c, int32_t offset, const V& v) {
    uint8_t raw[N];
    Derived::ToBytes(v, raw);
    std::memcpy(c.Message.SlotPtr(offset, N), raw, N);
  }
  template <class V>
  static int32_t Read(const TContext& c, int32_t position, V& v) {
    uint8_t raw[N];
    std::memcpy(raw, c.Message.DynamicPtr(position, N), N);
    Derived::FromBytes(raw, v);
    return position + N;
  }
  template <class V>
  static int32_t Write(TContext& c, const V& v) {
    uint8_t raw[N];
    Derived::ToBytes(v, raw);
    return c.Message.WriteValue(raw, N);
  }
};

// Integers, enumerations and sets of N bytes (T the C++ type).
template <class T, int32_t N, bool Signed>
struct Int : TFixed<Int<T, N, Signed>, N> {
  using Value = T;
  using Raw = std::conditional_t<
      N == 1, std::conditional_t<Signed, int8_t, uint8_t>,
      std::conditional_t<N == 2, std::conditional_t<Signed, int16_t, uint16_t>,
                         std::conditional_t<N == 4, std::conditional_t<Signed, int32_t, uint32_t>,
                                            std::conditional_t<Signed, int64_t, uint64_t>>>>;
  static void FromBytes(const uint8_t* raw, T& v) {
    Raw r;
    std::memcpy(&r, raw, N);
    v = static_cast<T>(r);
  }
  static void ToBytes(const T& v, uint8_t* raw) {
    const Raw r = static_cast<Raw>(v);
    std::memcpy(raw, &r, N);
  }
};

// Sets: the members' bits in N bytes (a set class by its Bits/FromBits, a plain integer as
// it stands).
template <class T, int32_t N>
struct Set : TFixed<Set<T, N>, N> {
  using Value = T;
  using Raw = typename Int<uint64_t, N, false>::Raw;
  static void FromBytes(const uint8_t* raw, T& v) {
    Raw r;
    std::memcpy(&r, raw, N);
    if constexpr (requires { T::FromBits(uint64_t{}); })
      v = T::FromBits(r);
    else
      v = static_cast<T>(r);
  }
  static void ToBytes(const T& v, uint8_t* raw) {
    Raw r;
    if constexpr (requires { v.Bits(); })
      r = static_cast<Raw>(v.Bits());
    else
      r = static_cast<Raw>(v);
    std::memcpy(raw, &r, N);
  }
};

struct Bool : TFixed<Bool, 1> {
  using Value = bool;
  static void FromBytes(const uint8_t* raw, bool& v) { v = raw[0] != 0; }
  static void ToBytes(bool v, uint8_t* raw) { raw[0] = v ? 1 : 0; }
};

// Values whose bytes cross as they stand: reals, dates, Currency, Comp, GUIDs.
template <class T>
struct Bits : TFixed<Bits<T>, static_cast<int32_t>(sizeof(T))> {
  static_assert(std::is_trivially_copyable_v<T>);
  using Value = T;
  static void FromBytes(const uint8_t* raw, T& v) {
    std::memcpy(static_cast<void*>(&v), raw, sizeof(T));
  }
  static void ToBytes(const T& v, uint8_t* raw) {
    std::memcpy(raw, static_cast<const void*>(&v), sizeof(T));
  }
};

// A UTF-16 unit.
struct WideChar : TFixed<WideChar, 2> {
  using Value = char16_t;
  static void FromBytes(const uint8_t* raw, char16_t& v) { std::memcpy(&v, raw, 2); }
  static void ToBytes(char16_t v, uint8_t* raw) { std::memcpy(raw, &v, 2); }
};

// An 8-bit character as a UTF-16 unit: a byte below 0x80 as that unit, others as U+FFFD;
// a unit of 128 or more reads as 0x1A.
struct NarrowChar : TFixed<NarrowChar, 2> {
  using Value = char;
  static void FromBytes(const uint8_t* raw, char& v) {
    char16_t u;
    std::memcpy(&u, raw, 2);
    v = u < 0x80 ? static_cast<char>(u) : '\x1A';
  }
  static void ToBytes(char v, uint8_t* raw) {
    const unsigned char b = static_cast<unsigned char>(v);
    const char16_t u = b < 0x80 ? char16_t{b} : char16_t{0xFFFD};
    std::memcpy(raw, &u, 2);
  }
};

// Variable-size kinds: the slot holds the value's position in the dynamic area.
template <class Derived>
struct TVariable {
  static constexpr int32_t Slot = 4;
  template <class V>
  static void Get(const TContext& c, int32_t offset, V& v) {
    Derived::Read(c, c.Message.GetSlot<int32_t>(offset), v);
  }
  template <class V>
  static void Put(TContext& c, int32_t offset, const V& v) {
    const int32_t position = Derived::Write(c, v);
    c.Message.SetSlot<int32_t>(offset, position);
  }
};

// string and WideString: UTF-16 on the wire.
struct WideStr : TVariable<WideStr> {
  using Value = std::string;
  static constexpr int32_t Min = 4;
  static int32_t Read(const TContext& c, int32_t position, std::string& v) {
    return c.Message.ReadString(position, v);
  }
  static int32_t Write(TContext& c, const std::string& v) { return c.Message.WriteString(v); }
};

// AnsiString: UTF-8 on the wire.
struct AnsiStr : TVariable<AnsiStr> {
  using Value = std::string;
  static constexpr int32_t Min = 4;
  static int32_t Read(const TContext& c, int32_t position, std::string& v) {
    return c.Message.ReadString(position, v);
  }
  static int32_t Write(TContext& c, const std::string& v) { return c.Message.WriteAnsiString(v); }
};

struct Var : TVariable<Var> {
  using Value = Variant;
  static constexpr int32_t Min = 10;
  static int32_t Read(const TContext& c, int32_t position, Variant& v) {
    return ReadVariantValue(c.Message, position, v, c.Resolver);
  }
  static int32_t Write(TContext& c, const Variant& v) {
    return WriteVariantValue(c.Message, v, c.Resolver, c.Release);
  }
};

// An interface of the declared interface id: the (owner, object) pair.
template <class I, int32_t Id>
struct Intf {
  using Value = Ref<I>;
  static constexpr int32_t Slot = 8;
  static constexpr int32_t Min = 8;
  static Ref<I> Resolve(const TContext& c, TQZRemoteObjectRef ref) {
    if (ref.IsNull() || !c.Resolver) return nullptr;
    // The resolver answers the declared interface's pointer (the session's contract).
    Ref<IUnknown> u = c.Resolver->GetObjectProxy(ref, Id);
    return Ref<I>::Adopt(static_cast<I*>(u.detach()));
  }
  static TQZRemoteObjectRef Export(TContext& c, const Ref<I>& v) {
    if (!v || !c.Resolver) return NullRemoteObject;
    return c.Resolver->GetRemoteObjectId(static_cast<IUnknown*>(v.get()), Id, c.Release);
  }
  static void Get(const TContext& c, int32_t offset, Ref<I>& v) {
    v = Resolve(c, c.Message.GetSlotRef(offset));
  }
  static void Put(TContext& c, int32_t offset, const Ref<I>& v) {
    c.Message.SetSlotRef(offset, Export(c, v));
  }
  static int32_t Read(const TContext& c, int32_t position, Ref<I>& v) {
    TQZRemoteObjectRef ref;
    position = c.Message.ReadRef(position, ref);
    v = Resolve(c, ref);
    return position;
  }
  static int32_t Write(TContext& c, const Ref<I>& v) { return c.Message.WriteRef(Export(c, v)); }
};

// A dynamic or open array: a count (checked against what remains) and the elements.
template <class E>
struct DynArray : TVariable<DynArray<E>> {
  using Value = std::vector<typename E::Value>;
  static constexpr int32_t Min = 4;
  static int32_t Read(const TContext& c, int32_t position, Value& v) {
    int32_t count = 0;
    position = c.Message.ReadCount(position, E::Min, count);
    v.clear();
    v.resize(static_cast<size_t>(count));
    for (auto& item : v) position = E::Read(c, position, item);
    return position;
  }
  static int32_t Write(TContext& c, const Value& v) {
    const int32_t at = c.Message.WriteCount(static_cast<int64_t>(v.size()));
    for (const auto& item : v) E::Write(c, item);
    return at;
  }
};
// std::vector<bool> hands out proxies: its elements go through a plain bool.
template <>
inline int32_t DynArray<Bool>::Read(const TContext& c, int32_t position, Value& v) {
  int32_t count = 0;
  position = c.Message.ReadCount(position, Bool::Min, count);
  v.assign(static_cast<size_t>(count), false);
  for (size_t i = 0; i < v.size(); ++i) {
    bool b = false;
    position = Bool::Read(c, position, b);
    v[i] = b;
  }
  return position;
}
template <>
inline int32_t DynArray<Bool>::Write(TContext& c, const Value& v) {
  const int32_t at = c.Message.WriteCount(static_cast<int64_t>(v.size()));
  for (bool b : v) Bool::Write(c, b);
  return at;
}

// A byte buffer (an open array of Byte): the count, then the bytes in one block. The invoker
// holds the bytes of the call in a vector; a proxy writes the caller's view and copies the
// answered bytes of a var buffer back into it, which must come back as long as it went.
struct Bytes : TVariable<Bytes> {
  using Value = std::vector<uint8_t>;
  static constexpr int32_t Min = 4;
  static int32_t Read(const TContext& c, int32_t position, std::vector<uint8_t>& v) {
    int32_t count = 0;
    position = c.Message.ReadCount(position, 1, count);
    v.resize(static_cast<size_t>(count));
    return c.Message.ReadBytes(position, v.data(), count);
  }
  static int32_t Read(const TContext& c, int32_t position, std::span<uint8_t>& v) {
    int32_t count = 0;
    position = c.Message.ReadCount(position, 1, count);
    if (static_cast<size_t>(count) != v.size()) {
      CreateErrorFmt("The buffer of %d bytes came back with %d bytes",
                     {static_cast<int64_t>(v.size()), count})
          ->Raise();
    }
    return c.Message.ReadBytes(position, v.data(), count);
  }
  static int32_t Write(TContext& c, std::span<const uint8_t> v) {
    const int32_t at = c.Message.WriteCount(static_cast<int64_t>(v.size()));
    c.Message.WriteValue(v.data(), RemoteArgumentRangeCheck(static_cast<int64_t>(v.size())));
    return at;
  }
};

// A fixed array: its N elements without count.
template <class E, size_t N>
struct FixArray : TVariable<FixArray<E, N>> {
  using Value = std::array<typename E::Value, N>;
  static constexpr int32_t Min = static_cast<int32_t>(N) * E::Min;
  static int32_t Read(const TContext& c, int32_t position, Value& v) {
    for (auto& item : v) position = E::Read(c, position, item);
    return position;
  }
  static int32_t Write(TContext& c, const Value& v) {
    int32_t at = -1;
    for (const auto& item : v) {
      const int32_t p = E::Write(c, item);
      if (at < 0) at = p;
    }
    return at < 0 ? c.Message.DynamicSize() : at;
  }
};

// A record with described fields: each field by its own codec on a member of the struct, in
// consecutive slots (a nested record inline) and in the dynamic area one after another.
template <auto MemberPtr, class C>
struct Field {
  static constexpr auto Member = MemberPtr;
  using Codec = C;
};
template <class T, class... F>
struct Record {
  using Value = T;
  static constexpr int32_t Slot = (F::Codec::Slot + ... + 0);
  static constexpr int32_t Min = (F::Codec::Min + ... + 0);
  static void Get(const TContext& c, int32_t offset, T& v) {
    ((F::Codec::Get(c, offset, v.*F::Member), offset += F::Codec::Slot), ...);
  }
  static void Put(TContext& c, int32_t offset, const T& v) {
    ((F::Codec::Put(c, offset, v.*F::Member), offset += F::Codec::Slot), ...);
  }
  static int32_t Read(const TContext& c, int32_t position, T& v) {
    ((position = F::Codec::Read(c, position, v.*F::Member)), ...);
    return position;
  }
  // Answers the position of the first field.
  static int32_t Write(TContext& c, const T& v) {
    int32_t at = -1;
    (
        [&] {
          const int32_t p = F::Codec::Write(c, v.*F::Member);
          if (at < 0) at = p;
        }(),
        ...);
    return at < 0 ? c.Message.DynamicSize() : at;
  }
};

}  // namespace qz::wire
