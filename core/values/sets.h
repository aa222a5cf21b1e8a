// Bit sets over an enumeration: bit n holds the member of ordinal n.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>

#include "core/values/enum_registry.h"

namespace qz {

// A set over E stored in Storage (an unsigned integer: one bit per member, from ordinal 0).
// The storage type fixes the size and the bit layout, so a set kept in a file or on the wire
// names its storage (TQZSet<E, uint8_t> is one byte, bit n = member n). A member outside the
// storage's bits has no bit: Contains answers false for it, and Include / Exclude raise
// std::out_of_range (a compile-time error in constant expressions) instead of touching
// another member's bit. FromBits keeps the bits that fit the storage. RegisterPublishedClass
// refuses a set property whose enumeration has more members than the storage has bits.
template <class E, class Storage = uint64_t>
class TQZSet {
  static_assert(std::is_enum_v<E> || std::is_integral_v<E>, "a set is over an enumeration");
  static_assert(std::is_unsigned_v<Storage>, "a set is stored in an unsigned integer");

 public:
  using Element = E;
  using StorageType = Storage;
  static constexpr unsigned Capacity = sizeof(Storage) * CHAR_BIT;

  constexpr TQZSet() noexcept = default;
  constexpr TQZSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  static constexpr TQZSet FromBits(uint64_t bits) noexcept {
    TQZSet s;
    s.fBits = static_cast<Storage>(bits);
    return s;
  }
  constexpr Storage Bits() const noexcept { return fBits; }
  constexpr bool Contains(E e) const noexcept { return HasBit(e) && ((fBits >> Bit(e)) & 1u); }
  constexpr TQZSet& Include(E e) {
    fBits = static_cast<Storage>(fBits | (Storage{1} << CheckedBit(e)));
    return *this;
  }
  constexpr TQZSet& Exclude(E e) {
    fBits = static_cast<Storage>(fBits & ~(Storage{1} << CheckedBit(e)));
    return *this;
  }
  constexpr bool IsEmpty() const noexcept { return fBits == 0; }
  constexpr int Count() const noexcept { return std::popcount(fBits); }
  friend constexpr bool operator==(TQZSet, TQZSet) = default;
  // Subset and superset.
  friend constexpr bool operator<=(TQZSet a, TQZSet b) noexcept {
    return (a.fBits & ~b.fBits) == 0;
  }
  friend constexpr bool operator>=(TQZSet a, TQZSet b) noexcept { return b <= a; }

  // The members in ascending order: for (E e : set) ...
  class Iterator {
   public:
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    constexpr Iterator() noexcept = default;
    constexpr E operator*() const noexcept { return static_cast<E>(std::countr_zero(fRest)); }
    constexpr Iterator& operator++() noexcept {
      fRest = static_cast<Storage>(fRest & (fRest - 1));
      return *this;
    }
    constexpr Iterator operator++(int) noexcept {
      Iterator i = *this;
      ++*this;
      return i;
    }
    friend constexpr bool operator==(Iterator, Iterator) = default;

   private:
    friend class TQZSet;
    constexpr explicit Iterator(Storage rest) noexcept : fRest(rest) {}
    Storage fRest = 0;
  };
  constexpr Iterator begin() const noexcept { return Iterator(fBits); }
  constexpr Iterator end() const noexcept { return Iterator(); }

  // Union, intersection and difference.
  friend constexpr TQZSet operator|(TQZSet a, TQZSet b) noexcept {
    return FromBits(static_cast<Storage>(a.fBits | b.fBits));
  }
  friend constexpr TQZSet operator&(TQZSet a, TQZSet b) noexcept {
    return FromBits(static_cast<Storage>(a.fBits & b.fBits));
  }
  friend constexpr TQZSet operator-(TQZSet a, TQZSet b) noexcept {
    return FromBits(static_cast<Storage>(a.fBits & ~b.fBits));
  }
  constexpr TQZSet& operator|=(TQZSet b) noexcept { return *this = *this | b; }
  constexpr TQZSet& operator&=(TQZSet b) noexcept { return *this = *this & b; }
  constexpr TQZSet& operator-=(TQZSet b) noexcept { return *this = *this - b; }

  // The set's type information: element type and storage size in bytes (3 rounds to 4),
  // for an enumeration declared with QZ_ENUM.
  static const TQZSetTypeInfo* TypeInfo() noexcept {
    static const TQZSetTypeInfo info = [] {
      const TQZEnumTypeInfo* e = EnumInfoOf<E>();
      const int64_t count = e->MaxValue + 1;
      int32_t size = static_cast<int32_t>((count + 7) / 8);
      if (size == 3) size = 4;
      if (size < 1) size = 1;
      return TQZSetTypeInfo{e, size};
    }();
    return &info;
  }

 private:
  static constexpr int64_t Ordinal(E e) noexcept { return static_cast<int64_t>(e); }
  static constexpr bool HasBit(E e) noexcept {
    return Ordinal(e) >= 0 && Ordinal(e) < int64_t{Capacity};
  }
  static constexpr unsigned Bit(E e) noexcept { return static_cast<unsigned>(Ordinal(e)); }
  static constexpr unsigned CheckedBit(E e) {
    if (!HasBit(e)) throw std::out_of_range("Set member outside the members of a set");
    return Bit(e);
  }
  Storage fBits = 0;
};

template <class T>
struct IsQZSet : std::false_type {};
template <class E, class Storage>
struct IsQZSet<TQZSet<E, Storage>> : std::true_type {
  using Element = E;
};

}  // namespace qz
