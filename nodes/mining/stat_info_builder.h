// The per-column accumulators of a statistics build (nodes/mining/statistics_builder.h): one
// object per selected column, of the class its record's data type picks, reads the column's
// cell of every row fed to the build and keeps the figures of the record incrementally in one
// pass: minimum and maximum, compensated sums of the values and their squares, the running mean
// and sum of squared deviations (Welford), the same figures over the differences of directly
// consecutive numeric rows, the null count and the unique values (through a unique-values
// builder over the build's heap). Finish writes the final figures into the record and adds the
// requested indicators to its Computed set.
//
//     Owned<TQZStatInfoBuilder> a = CreateStatInfoBuilder(table, record, heap, sets, true);
//     for (int64_t r = 0; r < rows; ++r) a->ProcessRow(r, r);
//     a->Finish(rows, true, rows);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/base/object.h"
#include "core/text/format.h"
#include "core/text/locale_settings.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/numerics.h"
#include "data/table/stat_types.h"
#include "nodes/mining/statistics.h"

namespace qz {

class TQZHeap;
class TQZStatUniqueValuesBuilder;

inline constexpr TQZMessage<1> SStatNullValuesNotAllowed =
    "Null values are not allowed (null value in \"%s\" column)";

// The kind of the value an accumulator holds for the current row.
enum TQZStatValueKind : int32_t {
  svkNone = 0,
  svkBoolean = 1,
  svkDateTime = 2,
  svkFloat = 3,
  svkInteger = 4,
  svkString = 5,
  svkVariant = 6,
};

// The accumulator of a column of type dtNone (every row reads as null) and the base of the
// others.
class TQZStatInfoBuilder : public TQZObject {
  QZ_CLASS(TQZStatInfoBuilder, TQZObject)

 public:
  // table and record are not owned (the build holds them); heap is the build's arena for the
  // unique values; requested is the column's indicator set; allowNulls false makes a null an
  // error. The column is found by the record's name; for a discrete column with a unique
  // indicator requested the record's unique values take the column's type and a unique builder
  // is started on them.
  TQZStatInfoBuilder(IQZDataSource* table, TQZStatInfo* record, TQZHeap* heap,
                     TQZStatIndicatorTypes requested, bool allowNulls);
  ~TQZStatInfoBuilder() override;

  // The current row's value: its kind and the address of the buffer holding it (kind 0 here).
  virtual void GetValueBuffer(int32_t& kind, const void*& buffer);
  // Reads the cell of row into the buffer and, when it is not null, feeds the accumulation;
  // true when it was not null. Here every row is null.
  virtual bool ProcessValue(int64_t row, int64_t rowsBefore);
  // The row step of the build: the value, the null count (or the null error, with this
  // accumulator as sender) and the unique values.
  void ProcessRow(int64_t row, int64_t rowsBefore);
  // The final figures into the record: RowCount totalRows (-2: rows), the sums, mean and
  // deviations over rows - NullCount values, the differences, with convertMinMax the typed
  // minimum and maximum from the numeric ones, the unique values; Computed gains the request.
  virtual void Finish(int64_t rows, bool convertMinMax, int64_t totalRows);

  TQZStatInfo* Record() const noexcept { return fRecord; }
  int32_t Column() const noexcept { return fColumn; }
  TQZStatIndicatorTypes Requested() const noexcept { return fRequested; }
  bool CollectUnique() const noexcept { return fUniqueBuilder != nullptr; }
  int64_t NullCount() const noexcept { return fNullCount; }

 protected:
  IQZDataSource* Table() const noexcept { return fTable; }
  // Feeds a number of row (the values counted before it: fNumbers).
  void AddNumber(int64_t row, double x);
  bool Numeric() const noexcept { return fNumeric; }
  bool Differences() const noexcept { return fDifferences; }
  int64_t Numbers() const noexcept { return fNumbers; }
  // Whether a minimum/maximum in the column's own type is kept (String, Variant).
  bool KeepsTypedMinMax() const noexcept { return fTypedMinMax; }
  // The statistics' settings that strings and variants compare with (nil: bytewise).
  const TQZLocaleSettings* FormatSettings();
  // The typed minimum and maximum of String and Variant columns.
  Variant fMinValue, fMaxValue;
  bool fHasTypedMinMax = false;

 private:
  IQZDataSource* fTable;
  TQZStatInfo* fRecord;
  int32_t fColumn = -1;
  TQZStatIndicatorTypes fRequested;
  bool fAllowNulls;
  bool fNumeric;
  bool fDifferences;
  bool fTypedMinMax;
  // The numeric accumulation.
  int64_t fNullCount = 0;
  int64_t fNumbers = 0;
  double fMin = 0, fMax = 0;
  TCompensatedSum fSum, fSumSq, fM2;
  double fMean = 0;
  bool fHasValues = false;
  // The differences of consecutive rows.
  int64_t fPreviousRow = -2;
  double fPreviousValue = 0;
  int64_t fDifCount = 0;
  double fDifMin = 0, fDifMax = 0;
  TCompensatedSum fDifSum, fDifSumSq, fDifM2;
  double fDifMean = 0;
  bool fHasDifferences = false;
  std::unique_ptr<TQZStatUniqueValuesBuilder> fUniqueBuilder;
  const TQZLocaleSettings* fSettings = nullptr;
  bool fSettingsRead = false;
};

class TQZBooleanStatInfoBuilder : public TQZStatInfoBuilder {
  QZ_CLASS(TQZBooleanStatInfoBuilder, TQZStatInfoBuilder)

 public:
  using TQZStatInfoBuilder::TQZStatInfoBuilder;
  void GetValueBuffer(int32_t& kind, const void*& buffer) override;
  bool ProcessValue(int64_t row, int64_t rowsBefore) override;

 private:
  bool fValue = false;
};

class TQZIntegerStatInfoBuilder : public TQZStatInfoBuilder {
  QZ_CLASS(TQZIntegerStatInfoBuilder, TQZStatInfoBuilder)

 public:
  using TQZStatInfoBuilder::TQZStatInfoBuilder;
  void GetValueBuffer(int32_t& kind, const void*& buffer) override;
  bool ProcessValue(int64_t row, int64_t rowsBefore) override;

 private:
  int64_t fValue = 0;
};

class TQZFloatStatInfoBuilder : public TQZStatInfoBuilder {
  QZ_CLASS(TQZFloatStatInfoBuilder, TQZStatInfoBuilder)

 public:
  using TQZStatInfoBuilder::TQZStatInfoBuilder;
  void GetValueBuffer(int32_t& kind, const void*& buffer) override;
  bool ProcessValue(int64_t row, int64_t rowsBefore) override;

 private:
  double fValue = 0;
};

class TQZDateTimeStatInfoBuilder : public TQZStatInfoBuilder {
  QZ_CLASS(TQZDateTimeStatInfoBuilder, TQZStatInfoBuilder)

 public:
  using TQZStatInfoBuilder::TQZStatInfoBuilder;
  void GetValueBuffer(int32_t& kind, const void*& buffer) override;
  bool ProcessValue(int64_t row, int64_t rowsBefore) override;

 private:
  double fValue = 0;
};

// Strings: only the minimum and maximum in the statistics' collation (no numbers).
class TQZStringStatInfoBuilder : public TQZStatInfoBuilder {
  QZ_CLASS(TQZStringStatInfoBuilder, TQZStatInfoBuilder)

 public:
  using TQZStatInfoBuilder::TQZStatInfoBuilder;
  void GetValueBuffer(int32_t& kind, const void*& buffer) override;
  bool ProcessValue(int64_t row, int64_t rowsBefore) override;
  // Without the numeric minimum and maximum; the numeric and difference indicators are not
  // computed for strings.
  void Finish(int64_t rows, bool convertMinMax, int64_t totalRows) override;

 private:
  std::string fValue;
};

// Variants: the numeric figures over the values that are numbers (Boolean, DateTime, Float,
// Integer), the minimum and maximum over all values.
class TQZVariantStatInfoBuilder : public TQZStatInfoBuilder {
  QZ_CLASS(TQZVariantStatInfoBuilder, TQZStatInfoBuilder)

 public:
  using TQZStatInfoBuilder::TQZStatInfoBuilder;
  void GetValueBuffer(int32_t& kind, const void*& buffer) override;
  bool ProcessValue(int64_t row, int64_t rowsBefore) override;
  // Over NullCount + the numeric values, the typed minimum and maximum kept.
  void Finish(int64_t rows, bool convertMinMax, int64_t totalRows) override;

 private:
  Variant fValue;
};

// The accumulator of the record's data type.
Owned<TQZStatInfoBuilder> CreateStatInfoBuilder(IQZDataSource* table, TQZStatInfo* record,
                                                TQZHeap* heap, TQZStatIndicatorTypes requested,
                                                bool allowNulls);

// The minimum or maximum as a value of the column's type: NaN gives an empty Variant; Boolean
// through FloatToBoolean, DateTime clamped to [-693593, 23242572], Float as it is, Integer the
// nearest integer (ties to even) clamped to the 64-bit range.
Variant StatNumberToValue(double x, TQZDataType dataType);

}  // namespace qz
