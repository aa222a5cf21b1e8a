// Column types: parsed from the names the server writes in blocks, and named for the blocks the
// bridge sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qz::chbridge {

// The type codes of the C interface, plus kinds the bridge only skips over.
enum class ETypeCode : int32_t {
  Void = 0,
  Int8 = 1,
  Int16 = 2,
  Int32 = 3,
  Int64 = 4,
  UInt8 = 5,
  UInt16 = 6,
  UInt32 = 7,
  UInt64 = 8,
  Float32 = 9,
  Float64 = 10,
  String = 11,
  FixedString = 12,
  DateTime = 13,
  Date = 14,
  Array = 15,
  Nullable = 16,
  Tuple = 17,
  Enum8 = 18,
  Enum16 = 19,
  UUID = 20,
  IPv4 = 21,
  IPv6 = 22,
  Int128 = 23,
  Decimal = 24,
  Decimal32 = 25,
  Decimal64 = 26,
  Decimal128 = 27,
  LowCardinality = 28,
  DateTime64 = 29,
  Date32 = 30,
  Map = 31,
  Point = 32,
  Ring = 33,
  Polygon = 34,
  MultiPolygon = 35,
  Bool = 36,
  // Not handed over: values of a fixed width the caller cannot read (UInt128, Int256, UInt256,
  // Nothing, intervals); skipped like Array and Tuple.
  OtherFixed = 1000,
};

struct TEnumItem {
  std::string Name;
  int16_t Value = 0;
};

struct TType;
using TTypePtr = std::shared_ptr<const TType>;

struct TType {
  ETypeCode Code = ETypeCode::Void;
  std::string Name;              // as ClickHouse writes it
  int64_t Size = 0;              // FixedString size; width of OtherFixed
  int64_t Precision = 0;         // Decimal; DateTime64
  int64_t Scale = 0;             // Decimal
  std::vector<TTypePtr> Nested;  // Nullable, LowCardinality, Array: one; Tuple: the elements
  std::vector<TEnumItem> Items;  // Enum8, Enum16: ascending by value

  // The width of one value of a fixed-width type (0 for String, arrays, tuples ...).
  size_t FixedWidth() const noexcept;
  const TEnumItem* FindItem(int16_t value) const noexcept;
  const TEnumItem* FindItem(std::string_view name) const noexcept;
};

// Parses a type name ("Nullable(Decimal(9, 2))", "Enum8('a' = 1)", "Map(String, UInt8)" ...).
// An unknown type fails with "Unsupported column type: <name>".
TTypePtr ParseType(std::string_view name);

// Types the bridge makes, with their ClickHouse names.
TTypePtr MakeSimpleType(ETypeCode code);  // numbers, String, dates ...
TTypePtr MakeFixedStringType(int64_t size);
TTypePtr MakeDecimalType(int64_t precision, int64_t scale);
TTypePtr MakeDateTime64Type(int64_t precision);
TTypePtr MakeEnumType(ETypeCode code, std::vector<TEnumItem> items);
TTypePtr MakeNullableType(TTypePtr nested);
TTypePtr MakeLowCardinalityType(TTypePtr nested);

// Storage width of a decimal of this precision: 4, 8, 16 or 32 bytes.
size_t DecimalWidth(int64_t precision) noexcept;
// A name quoted as ClickHouse quotes string literals ('a\'b').
std::string QuoteString(std::string_view text);

}  // namespace qz::chbridge
