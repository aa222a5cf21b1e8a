// Columns: the values of one column of a block, as the server sends them and as the bridge
// builds them for an insert. Fixed-width values are kept as raw little-endian bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chbridge/compression.h"
#include "chbridge/types.h"
#include "chbridge/wire.h"

namespace qz::chbridge {

class TColumn;
class TFixedColumn;

// The root of every object a handle of the C interface points to (queries, columns, reader
// contexts): one function deletes any of them.
class TBridgeObject {
 public:
  TBridgeObject() = default;
  // A copy is an object of its own: its column sets fColumn.
  TBridgeObject(const TBridgeObject&) noexcept {}
  TBridgeObject& operator=(const TBridgeObject&) = delete;
  virtual ~TBridgeObject() = default;
  // The object as a column, or null (a check cheaper than a cast, made on every append: a
  // load, no call).
  TColumn* AsColumn() noexcept { return fColumn; }

 protected:
  TColumn* fColumn = nullptr;  // this, set by the column
};

// One value: its type's code (Void for a null) and its bytes.
struct TItem {
  ETypeCode Code = ETypeCode::Void;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

class TColumn : public TBridgeObject {
 public:
  explicit TColumn(TTypePtr type) : fType(std::move(type)) { fColumn = this; }
  TColumn(const TColumn& o) : TBridgeObject(o), fType(o.fType) { fColumn = this; }
  // The column as one of plain fixed-width values, or null (a load, as AsColumn).
  TFixedColumn* AsFixed() noexcept { return fFixed; }
  const TTypePtr& Type() const noexcept { return fType; }

  virtual size_t Size() const noexcept = 0;
  virtual void Clear() noexcept = 0;
  // The value at row (below Size(); a row beyond fails).
  virtual TItem GetItem(size_t row) const = 0;
  virtual bool IsNull(size_t) const { return false; }
  // Appends a value given as an item of the width of this column's values (a Void item appends
  // a null where the column has nulls).
  virtual void AppendItem(const TItem& item) = 0;
  // Appends the type's zero value.
  virtual void AppendDefault() = 0;

  // The Native format: the prefix of the whole column, then the values of rows rows (appended).
  virtual void ReadPrefix(TInput&) {}
  virtual void ReadData(TInput& in, size_t rows) = 0;
  virtual void WritePrefix(TOutput&) const {}
  virtual void WriteData(TOutput& out) const = 0;
  // The column's data as WriteData writes it, through out's compression: chunks made while the
  // column filled go as they are (TPackedChunks), the rest to out.Plain().
  virtual void WritePacked(TPackedOutput& out) const { WriteData(out.Plain()); }
  // Asks the column to make those chunks as it fills, from now on or from its next Clear()
  // (on), or to make no more (off).
  virtual void WantPacked(bool) noexcept {}

 protected:
  void CheckRow(size_t row) const;
  TFixedColumn* fFixed = nullptr;  // this, set by a column of plain fixed-width values

 private:
  TTypePtr fType;
};

using TColumnPtr = std::shared_ptr<TColumn>;

// Numbers, dates, decimals, UUIDs, addresses, enumerations: width bytes per value.
class TFixedColumn : public TColumn {
 public:
  TFixedColumn(TTypePtr type, size_t width);
  TFixedColumn(const TFixedColumn& o)
      : TColumn(o), fWidth(o.fWidth), fBytes(o.fBytes), fPacked(o.fPacked) {
    fFixed = this;
  }
  size_t Width() const noexcept { return fWidth; }
  const uint8_t* Data() const noexcept { return fBytes.data(); }
  // The values' bytes: Size() × Width().
  size_t ByteSize() const noexcept { return fBytes.size(); }
  size_t Size() const noexcept override { return fBytes.size() / fWidth; }
  void Clear() noexcept override {
    fBytes.clear();
    fPacked.Reset();
  }
  TItem GetItem(size_t row) const override;
  void AppendItem(const TItem& item) override;
  void AppendDefault() override {
    fBytes.resize(fBytes.size() + fWidth, 0);
    fPacked.Update(fBytes.data(), fBytes.size());
  }
  void AppendRaw(const void* data) {
    const size_t end = fBytes.size();
    fBytes.resize(end + fWidth);
    std::memcpy(fBytes.data() + end, data, fWidth);
    fPacked.Update(fBytes.data(), fBytes.size());
  }
  // AppendRaw for a value of the column's width.
  template <class T>
  void AppendValue(const T& value) {
    const size_t end = fBytes.size();
    fBytes.resize(end + sizeof(T));
    std::memcpy(fBytes.data() + end, &value, sizeof(T));
    fPacked.Update(fBytes.data(), fBytes.size());
  }
  void ReadData(TInput& in, size_t rows) override;
  void WriteData(TOutput& out) const override { out.Write(fBytes.data(), fBytes.size()); }
  void WritePacked(TPackedOutput& out) const override;
  void WantPacked(bool on) noexcept override { fPacked.Want(on); }

 private:
  size_t fWidth;
  TByteBuffer fBytes;
  TPackedChunks fPacked;  // of fBytes
};

class TStringColumn : public TColumn {
 public:
  explicit TStringColumn(TTypePtr type) : TColumn(std::move(type)) {}
  size_t Size() const noexcept override { return fEnds.size(); }
  void Clear() noexcept override;
  TItem GetItem(size_t row) const override;
  void AppendItem(const TItem& item) override;
  void AppendDefault() override;
  void ReadData(TInput& in, size_t rows) override;
  void WriteData(TOutput& out) const override;
  void WritePacked(TPackedOutput& out) const override;
  void WantPacked(bool on) noexcept override;

 private:
  // Adds the Native form of the value just appended to fWire, packing its whole pieces.
  void AddWire(const uint8_t* data, size_t size) noexcept;
  std::vector<uint64_t> fEnds;
  TByteBuffer fChars;
  // While chunks are made (from a Clear() after WantPacked() on): the Native form of the values
  // after those fPacked holds.
  bool fWired = false;
  TByteBuffer fWire;
  TPackedChunks fPacked;
};

class TFixedStringColumn : public TColumn {
 public:
  explicit TFixedStringColumn(TTypePtr type);
  size_t Size() const noexcept override { return fBytes.size() / fWidth; }
  void Clear() noexcept override { fBytes.clear(); }
  TItem GetItem(size_t row) const override;
  // Shorter values are padded with zero bytes; longer ones fail.
  void AppendItem(const TItem& item) override;
  void AppendDefault() override { fBytes.resize(fBytes.size() + fWidth, 0); }
  void ReadData(TInput& in, size_t rows) override;
  void WriteData(TOutput& out) const override { out.Write(fBytes.data(), fBytes.size()); }

 private:
  size_t fWidth;
  TByteBuffer fBytes;
};

class TNullableColumn : public TColumn {
 public:
  TNullableColumn(TTypePtr type, std::unique_ptr<TColumn> nested);
  TColumn& Nested() const noexcept { return *fNested; }
  // A byte a row, non-zero for a null: Size() bytes.
  const uint8_t* NullMap() const noexcept { return fNulls.data(); }
  size_t Size() const noexcept override { return fNulls.size(); }
  void Clear() noexcept override {
    fNulls.clear();
    fNested->Clear();
  }
  TItem GetItem(size_t row) const override;
  bool IsNull(size_t row) const override;
  void AppendItem(const TItem& item) override;
  void AppendDefault() override;
  void ReadPrefix(TInput& in) override { fNested->ReadPrefix(in); }
  void ReadData(TInput& in, size_t rows) override;
  void WritePrefix(TOutput& out) const override { fNested->WritePrefix(out); }
  void WriteData(TOutput& out) const override;
  void WritePacked(TPackedOutput& out) const override;
  void WantPacked(bool on) noexcept override { fNested->WantPacked(on); }

 private:
  TByteBuffer fNulls;
  std::unique_ptr<TColumn> fNested;
};

// LowCardinality(T) and LowCardinality(Nullable(T)): a dictionary of distinct values and a
// position per row. The dictionary starts with the null (when nullable) and the zero value.
class TLowCardinalityColumn : public TColumn {
 public:
  explicit TLowCardinalityColumn(TTypePtr type);
  bool Nullable() const noexcept { return fNullable; }
  size_t DictionarySize() const noexcept { return fDictionary->Size(); }
  size_t Size() const noexcept override { return fPositions.size(); }
  void Clear() noexcept override;
  TItem GetItem(size_t row) const override;
  bool IsNull(size_t row) const override;
  void AppendItem(const TItem& item) override;
  void AppendDefault() override;
  void ReadPrefix(TInput& in) override;
  void ReadData(TInput& in, size_t rows) override;
  void WritePrefix(TOutput& out) const override;
  void WriteData(TOutput& out) const override;

 private:
  void Reset();
  const TType& ValueType() const noexcept;
  bool fNullable;
  std::unique_ptr<TColumn> fDictionary;  // values of the non-nullable inner type
  std::unordered_map<std::string, uint64_t> fIndex;
  std::vector<uint64_t> fPositions;
};

// Array, Tuple, Map, geometry and other columns the bridge reads past: only their row count is
// kept, and their type reads as Void.
class TSkippedColumn : public TColumn {
 public:
  explicit TSkippedColumn(TTypePtr type) : TColumn(std::move(type)) {}
  size_t Size() const noexcept override { return fRows; }
  void Clear() noexcept override { fRows = 0; }
  TItem GetItem(size_t row) const override;
  void AppendItem(const TItem& item) override;
  void AppendDefault() override;
  void ReadPrefix(TInput& in) override;
  void ReadData(TInput& in, size_t rows) override;
  void WriteData(TOutput& out) const override;

 private:
  size_t fRows = 0;
};

// An empty column of the type.
std::unique_ptr<TColumn> CreateColumn(const TTypePtr& type);

}  // namespace qz::chbridge
