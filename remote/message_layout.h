// Wire layouts of the remote methods: where each value of a method's request and reply sits in
// the parameter area and which value kinds follow in the dynamic area. The interface
// generator (tools/idlgen) computes them once from the descriptions, for every language it
// writes, and registers the C++ tables from each description's remote registrations; the
// generated glue and the tests read them, hand-written code never computes an offset itself.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qz {

// Value kinds of the remote protocol, in the protocol's order.
enum TQZTransportableTypeKind : uint8_t {
  ttkInteger = 0,
  ttkBoolean = 1,
  ttkAnsiChar = 2,
  ttkWideChar = 3,
  ttkEnum = 4,
  ttkReal = 5,
  ttkComp = 6,
  ttkCurrency = 7,
  ttkDateTime = 8,
  ttkGuid = 9,
  ttkAnsiString = 10,
  ttkWideString = 11,
  ttkVariant = 12,
  ttkSet = 13,
  ttkInterface = 14,
  ttkArray = 15,
  ttkDynamicArray = 16,
  ttkOpenArray = 17,
  ttkRecord = 18,
};

struct TQZWireField;

// One value kind as it crosses the wire.
struct TQZWireType {
  TQZTransportableTypeKind Kind = ttkInteger;
  uint8_t Size = 0;     // width of a fixed-size kind (Integer 1/2/4/8, Enum, Set, Real 4/8 ...)
  bool Signed = false;  // Integer
  // Bytes in the parameter area: the width, 4 (a position) for strings, variants and arrays,
  // 8 for an interface pair, the fields' sum for a record.
  int32_t SlotSize = 0;
  // Fewest bytes of the value's dynamic-area form (a count is believed only when that many
  // bytes per element remain).
  int32_t MinSize = 0;
  int32_t Length = 0;                    // Array (fixed length): the element count
  const TQZWireType* Element = nullptr;  // arrays
  const TQZWireField* Fields = nullptr;  // records, in declaration order
  int32_t FieldCount = 0;
  int32_t InterfaceID = -1;    // Interface: the declared interface id (IUnknown 0)
  const char* Name = nullptr;  // the declared type

  bool IsVariableSize() const noexcept {
    return Kind == ttkAnsiString || Kind == ttkWideString || Kind == ttkVariant ||
           Kind == ttkArray || Kind == ttkDynamicArray || Kind == ttkOpenArray;
  }
  std::span<const TQZWireField> FieldSpan() const noexcept;
};

struct TQZWireField {
  const char* Name = nullptr;
  const TQZWireType* Type = nullptr;
};

inline std::span<const TQZWireField> TQZWireType::FieldSpan() const noexcept {
  return {Fields, static_cast<size_t>(FieldCount)};
}

// One slot of the parameter area: a parameter, the result ("Result") or a field of a record
// value ("Param.Field"); records take one slot per field, nested records inline.
struct TQZWireSlot {
  int32_t Offset = 0;
  const TQZWireType* Type = nullptr;
  const char* Name = nullptr;
};

// A request or reply: StaticDataSize (header + slots) and its slots in offset order.
struct TQZMessageLayout {
  int32_t StaticDataSize = 0;
  const TQZWireSlot* Slots = nullptr;
  int32_t SlotCount = 0;

  std::span<const TQZWireSlot> SlotSpan() const noexcept {
    return {Slots, static_cast<size_t>(SlotCount)};
  }
};

struct TQZMethodLayout {
  int32_t MethodID = -1;
  const char* Name = nullptr;  // "Interface.Method" (overloads: "Method~2" ...)
  bool OneWay = false;         // a notification: no reply
  TQZMessageLayout Request;    // header of 32 bytes
  TQZMessageLayout Reply;      // header of 20 bytes; empty for a one-way method
};

// Registers a description's layouts (the generated registrations call it; the tables are
// static). A later table replaces the entries of the same method ids.
void RegisterMethodLayouts(std::span<const TQZMethodLayout> layouts);
// The layout of a method id, nil when none is registered (a method whose values include a
// record without described fields has none).
const TQZMethodLayout* FindMethodLayout(int32_t methodId) noexcept;

}  // namespace qz
