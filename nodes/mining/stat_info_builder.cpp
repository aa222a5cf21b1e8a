/*
 * Accumulates one table column's figures row by row and writes them into its statistics record at
 * the end. CreateStatInfoBuilder picks a class by the record's data type; its ProcessValue reads
 * the cell into a field, passes numbers to the shared AddNumber and keeps a typed minimum and
 * maximum for text and variants. ProcessRow drives that step, counts nulls and hands the same
 * field to the unique-values builder through GetValueBuffer. Rows must come in ascending order for
 * the differences to mean anything, and Finish comes once, after the last row.
 */
#include "nodes/mining/stat_info_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"
#include "core/values/value_convert.h"
#include "data/table/stat_unique_values.h"
#include "data/table/sys_heap.h"
#include "nodes/mining/statistics.h"

namespace qz {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMaxStatDateTime = 23242572.0;

// The column of the record's name (-1 when the table has none of that name).
int32_t FindColumn(IQZDataSource* table, const std::string& name) {
  // A missing table, missing definitions or an unknown name all end as -1, which the typed
  // ProcessValue methods read as a null in each row.
  Ref<IQZColumnInfos> infos = table ? table->get_ColumnDefs() : nullptr;
  return infos ? infos->IndexByName(name) : -1;
}

// From the sum of squared deviations m2, sko divides by n and stDev by n - 1. For 1, 2, 3 m2 is 2,
// so sko is sqrt(2/3), about 0.816, and stDev is 1. One value, or an m2 that is zero or negative,
// gives 0 for both, which keeps the division and the root defined.
void SetDeviations(double m2, int64_t n, double& sko, double& stDev) {
  if (n > 1 && m2 > 0) {
    sko = std::sqrt(m2 / static_cast<double>(n));
    stDev = std::sqrt(m2 / static_cast<double>(n - 1));
  } else {
    sko = 0;
    stDev = 0;
  }
}

}  // namespace

Variant StatNumberToValue(double x, TQZDataType dataType) {
  if (std::isnan(x)) return Variant();
  switch (dataType) {
    case dtBoolean:
      return Variant(FloatToBoolean(x));
    case dtDateTime:
      return Variant::Date(std::clamp(x, MinDateTimeValue, kMaxStatDateTime));
    case dtFloat:
      return Variant(x);
    case dtInteger: {
      // 2^63 is exact as a double; everything from it up is above the range.
      constexpr double kTwo63 = 9223372036854775808.0;
      const double r = std::nearbyint(x);  // the default rounding: ties to even
      // The bounds are tested before the cast because converting a double outside the int64_t
      // range is undefined. The lower test is strict since -2^63 itself fits.
      if (r >= kTwo63) return Variant(std::numeric_limits<int64_t>::max());
      if (r < -kTwo63) return Variant(std::numeric_limits<int64_t>::min());
      return Variant(static_cast<int64_t>(r));
    }
    default:
      return Variant(x);
  }
}

// ---------------------------------------------------------------------------------------
// TQZStatInfoBuilder

TQZStatInfoBuilder::TQZStatInfoBuilder(IQZDataSource* table, TQZStatInfo* record, TQZHeap* heap,
                                       TQZStatIndicatorTypes requested, bool allowNulls)
    : fTable(table),
      fRecord(record),
      fRequested(requested),
      fAllowNulls(allowNulls),
      fNumeric(!(requested & kStatBasicGroup).IsEmpty() ||
               !(requested & kStatDifferencesGroup).IsEmpty()),
      fDifferences(!(requested & kStatDifferencesGroup).IsEmpty()),
      fTypedMinMax(requested.Contains(sitMin) || requested.Contains(sitMax)) {
  // The index is looked up once here and used for all rows, so the table's columns must not move
  // during the build.
  fColumn = FindColumn(table, record->Name());
  if (record->DataKind() != dkDiscrete) return;
  const TQZDataType dataType = record->DataType();
  if (!(requested & kStatUniqueGroup).IsEmpty()) {
    TQZStatUniqueValues* list = record->UniqueValues();
    if (!list) return;
    list->SetDataType(dataType, true);
    fUniqueBuilder = std::make_unique<TQZStatUniqueValuesBuilder>(list);
    fUniqueBuilder->SetHeap(heap);
    // Opens the build that Finish closes with EndBuild; values are added in between by ProcessRow.
    fUniqueBuilder->BeginBuild();
  } else if (TQZStatUniqueValues* list = record->ExistingUniqueValues();
             list && list->get_DataType() != dataType) {
    // No unique values were requested, but the list still holds values of another type. It is
    // emptied and retyped, and its indicators are withdrawn so that the record does not report
    // them as computed.
    list->Clear();
    list->SetDataType(dataType, true);
    record->SetComputed(record->Computed() - kStatUniqueGroup);
  }
}

// Defined here, where TQZStatUniqueValuesBuilder is a complete type; the header only declares it,
// and unique_ptr needs the full type to delete it.
TQZStatInfoBuilder::~TQZStatInfoBuilder() = default;

const TQZLocaleSettings* TQZStatInfoBuilder::FormatSettings() {
  // The flag, not the pointer, marks the lookup as done, so a nil result is remembered too and not
  // looked up again for each row.
  if (!fSettingsRead) {
    fSettingsRead = true;
    TQZStatistics* statistics = fRecord->Statistics();
    const TQZLocaleSettings* const* ref = statistics ? statistics->FormatSettingsRef() : nullptr;
    fSettings = ref ? *ref : nullptr;
  }
  return fSettings;
}

void TQZStatInfoBuilder::GetValueBuffer(int32_t& kind, const void*& buffer) {
  kind = svkNone;
  buffer = nullptr;
}

bool TQZStatInfoBuilder::ProcessValue(int64_t row, int64_t rowsBefore) {
  (void)row, (void)rowsBefore;
  return false;
}

void TQZStatInfoBuilder::ProcessRow(int64_t row, int64_t rowsBefore) {
  // Must run before GetValueBuffer, which only returns the address of the field that this call
  // fills.
  const bool present = ProcessValue(row, rowsBefore);
  if (!present) {
    if (!fAllowNulls)
      CreateSenderErrorFmt(this, SStatNullValuesNotAllowed, {fRecord->DisplayName()})->Raise();
    ++fNullCount;
  }
  if (!fUniqueBuilder) return;
  bool existed = false;
  if (!present) {
    // Nulls reach the unique values as well, whatever the column's type.
    fUniqueBuilder->AddNull(existed);
    return;
  }
  int32_t kind = svkNone;
  const void* buffer = nullptr;
  // The buffer is the accumulator's own field and is overwritten by the next row, so it is used at
  // once and not kept.
  GetValueBuffer(kind, buffer);
  switch (kind) {
    case svkBoolean:
      fUniqueBuilder->AddBoolean(*static_cast<const bool*>(buffer), existed);
      break;
    case svkDateTime:
      fUniqueBuilder->AddDateTime(*static_cast<const double*>(buffer), existed);
      break;
    case svkFloat:
      fUniqueBuilder->AddFloat(*static_cast<const double*>(buffer), existed);
      break;
    case svkInteger:
      fUniqueBuilder->AddInteger(*static_cast<const int64_t*>(buffer), existed);
      break;
    case svkString:
      fUniqueBuilder->AddString(*static_cast<const std::string*>(buffer), existed);
      break;
    case svkVariant:
      fUniqueBuilder->Add(*static_cast<const Variant*>(buffer), existed);
      break;
    default:
      fUniqueBuilder->AddNull(existed);
      break;
  }
}

// Updates the running figures with one number. For 2, 4, 9 the mean goes 2, 3, 5 and fM2 goes 0,
// 2, 26: the step for 4 adds (2 - 4) * (3 - 4) = 2, the step for 9 adds (3 - 9) * (5 - 9) = 24.
// The deviations thus need no second pass over the rows.
void TQZStatInfoBuilder::AddNumber(int64_t row, double x) {
  if (!fHasValues) {
    fMin = fMax = x;
    fSum = {x, 0};
    fSumSq = {};
    AddProductCompensated(fSumSq, x, x);
    fMean = x;
    fM2 = {};
    fHasValues = true;
    if (fDifferences) {
      // Infinities let the first difference replace both bounds; Finish turns those still infinite
      // into NaN.
      fDifMin = kInf;
      fDifMax = -kInf;
    }
  } else {
    if (x < fMin) fMin = x;
    if (x > fMax) fMax = x;
    AddCompensated(fSum, x);
    AddProductCompensated(fSumSq, x, x);
    const double m0 = fMean;
    // fNumbers is raised only after this branch, so the count including x is fNumbers + 1.
    fMean = fSum.Value() / static_cast<double>(fNumbers + 1);
    // The product takes the mean before and after x; updating fMean first without saving m0 would
    // give a wrong fM2.
    AddProductCompensated(fM2, m0 - x, fMean - x);
  }
  ++fNumbers;
  if (!fDifferences) return;
  // A difference is taken only between directly adjacent rows that both hold numbers. With 5, 8,
  // null, 10 in rows 0 to 3 the one difference is 3; row 3 finds fPreviousRow at 1 and adds none.
  // The initial -2 keeps row 0 from matching.
  if (row == fPreviousRow + 1) {
    const double d = x - fPreviousValue;
    if (d < fDifMin) fDifMin = d;
    if (d > fDifMax) fDifMax = d;
    if (fDifCount > 0) {
      AddCompensated(fDifSum, d);
      AddProductCompensated(fDifSumSq, d, d);
      const double m0 = fDifMean;
      fDifMean = fDifSum.Value() / static_cast<double>(fDifCount + 1);
      AddProductCompensated(fDifM2, m0 - d, fDifMean - d);
    } else {
      fDifSum = {d, 0};
      fDifSumSq = {};
      AddProductCompensated(fDifSumSq, d, d);
      fDifMean = d;
      fDifM2 = {};
    }
    ++fDifCount;
    fHasDifferences = true;
  }
  fPreviousRow = row;
  fPreviousValue = x;
}

// Turns the running state into the record's figures. Groups that were not requested are left as
// the record has them.
void TQZStatInfoBuilder::Finish(int64_t rows, bool convertMinMax, int64_t totalRows) {
  TQZStatInfo* r = fRecord;
  const bool basic = !(fRequested & kStatBasicGroup).IsEmpty();
  // Only -2 stands for "use rows". A -1 is stored as it is, and the record then answers with the
  // row count of its statistics.
  r->SetRowCount(totalRows == -2 ? rows : totalRows);
  if (basic) {
    r->SetNullCount(fNullCount);
    if (fHasValues) {
      r->SetMin(fMin);
      r->SetMax(fMax);
      const double sum = fSum.Value();
      r->SetSum(sum);
      r->SetSumSq(fSumSq.Value());
      // The divisor comes from rows, not from fNumbers, so rows must equal the nulls plus the
      // accumulated numbers; the variant accumulator passes an adjusted count for this reason.
      const int64_t n = rows - fNullCount;
      if (n > 0) {
        r->SetAvg(sum / static_cast<double>(n));
        double sko = 0, stDev = 0;
        SetDeviations(fM2.Value(), n, sko, stDev);
        r->SetSKO(sko);
        r->SetStDev(stDev);
      }
    }
  }
  if (fDifferences) {
    double difMin = kNaN, difMax = kNaN;
    if (fHasValues) {
      // With values but no adjacent pair these are still the infinities set by AddNumber, and the
      // isinf tests below replace them with NaN.
      difMin = fDifMin;
      difMax = fDifMax;
    }
    r->SetDifCount(fDifCount);
    if (fHasDifferences) {
      const double sum = fDifSum.Value();
      r->SetDifSum(sum);
      r->SetDifSumSq(fDifSumSq.Value());
      if (fDifCount > 0) {
        r->SetDifAvg(sum / static_cast<double>(fDifCount));
        double sko = 0, stDev = 0;
        SetDeviations(fDifM2.Value(), fDifCount, sko, stDev);
        r->SetDifSKO(sko);
        r->SetDifStDev(stDev);
      }
    }
    r->SetDifMin(std::isinf(difMin) ? kNaN : difMin);
    r->SetDifMax(std::isinf(difMax) ? kNaN : difMax);
  }
  if (basic) {
    if (convertMinMax) {
      const TQZDataType type = r->DataType();
      r->SetMinValue(fHasValues ? StatNumberToValue(fMin, type) : Variant());
      r->SetMaxValue(fHasValues ? StatNumberToValue(fMax, type) : Variant());
    } else if (fHasTypedMinMax) {
      r->SetMinValue(fMinValue);
      r->SetMaxValue(fMaxValue);
    }
  }
  if (fUniqueBuilder) {
    fUniqueBuilder->Finish();
    fUniqueBuilder->EndBuild();
    // Releasing the builder also makes CollectUnique return false from here on.
    fUniqueBuilder.reset();
  }
  // The request is added to the set, so indicators from an earlier build remain marked.
  r->SetComputed(r->Computed() | fRequested);
}

// ---------------------------------------------------------------------------------------
// The typed accumulators

void TQZBooleanStatInfoBuilder::GetValueBuffer(int32_t& kind, const void*& buffer) {
  kind = svkBoolean;
  buffer = &fValue;
}

bool TQZBooleanStatInfoBuilder::ProcessValue(int64_t row, int64_t rowsBefore) {
  (void)rowsBefore;
  if (Column() < 0 || !Table()->GetValueAsBoolean(row, Column(), fValue)) return false;
  // Skipped when neither a basic nor a difference indicator is requested; the value is still read
  // for the unique values.
  if (Numeric()) AddNumber(row, fValue ? 1.0 : 0.0);
  return true;
}

void TQZIntegerStatInfoBuilder::GetValueBuffer(int32_t& kind, const void*& buffer) {
  kind = svkInteger;
  buffer = &fValue;
}

bool TQZIntegerStatInfoBuilder::ProcessValue(int64_t row, int64_t rowsBefore) {
  (void)rowsBefore;
  if (Column() < 0 || !Table()->GetValueAsInteger(row, Column(), fValue)) return false;
  // Beyond 2^53 in magnitude the conversion rounds to a nearby double; the unique values receive
  // the exact integer from fValue.
  if (Numeric()) AddNumber(row, static_cast<double>(fValue));
  return true;
}

void TQZFloatStatInfoBuilder::GetValueBuffer(int32_t& kind, const void*& buffer) {
  kind = svkFloat;
  buffer = &fValue;
}

bool TQZFloatStatInfoBuilder::ProcessValue(int64_t row, int64_t rowsBefore) {
  (void)rowsBefore;
  if (Column() < 0 || !Table()->GetValueAsFloat(row, Column(), fValue)) return false;
  if (Numeric()) AddNumber(row, fValue);
  return true;
}

void TQZDateTimeStatInfoBuilder::GetValueBuffer(int32_t& kind, const void*& buffer) {
  kind = svkDateTime;
  buffer = &fValue;
}

bool TQZDateTimeStatInfoBuilder::ProcessValue(int64_t row, int64_t rowsBefore) {
  (void)rowsBefore;
  if (Column() < 0 || !Table()->GetValueAsDateTime(row, Column(), fValue)) return false;
  if (Numeric()) AddNumber(row, fValue);
  return true;
}

void TQZStringStatInfoBuilder::GetValueBuffer(int32_t& kind, const void*& buffer) {
  kind = svkString;
  buffer = &fValue;
}

bool TQZStringStatInfoBuilder::ProcessValue(int64_t row, int64_t rowsBefore) {
  (void)rowsBefore;
  if (Column() < 0 || !Table()->GetValueAsString(row, Column(), fValue)) return false;
  if (!KeepsTypedMinMax()) return true;
  const TQZLocaleSettings* settings = FormatSettings();
  if (!fHasTypedMinMax) {
    fMinValue = Variant(fValue);
    fMaxValue = fMinValue;
    fHasTypedMinMax = true;
  } else if (CompareStrings(fMinValue.RawString(), fValue, settings) > 0) {
    fMinValue = Variant(fValue);
  } else if (CompareStrings(fMaxValue.RawString(), fValue, settings) < 0) {
    fMaxValue = Variant(fValue);
  }
  return true;
}

void TQZStringStatInfoBuilder::Finish(int64_t rows, bool convertMinMax, int64_t totalRows) {
  (void)convertMinMax;
  // No number was ever accumulated for a string, so false makes the base write the typed bounds
  // instead of empty ones.
  TQZStatInfoBuilder::Finish(rows, false, totalRows);
  TQZStatInfo* r = Record();
  // The base has marked the whole request as computed; the indicators that text cannot have are
  // taken back here, so this must follow the base call.
  r->SetComputed(r->Computed() - (TQZStatIndicatorTypes{sitAvg, sitSum, sitSumSq, sitStdDev} |
                                  kStatDifferencesGroup));
}

void TQZVariantStatInfoBuilder::GetValueBuffer(int32_t& kind, const void*& buffer) {
  kind = svkVariant;
  buffer = &fValue;
}

bool TQZVariantStatInfoBuilder::ProcessValue(int64_t row, int64_t rowsBefore) {
  (void)rowsBefore;
  if (Column() < 0) return false;
  fValue = Table()->AsVariant(row, Column());
  if (fValue.IsNullOrEmpty()) return false;
  if (Numeric()) {
    switch (VarTypeToDataType(fValue.ValueType())) {
      case dtBoolean:
        AddNumber(row, VarToBooleanDef(fValue) ? 1.0 : 0.0);
        break;
      case dtDateTime:
        AddNumber(row, VarToDateTimeDef(fValue));
        break;
      case dtFloat:
      case dtInteger:
        AddNumber(row, VarToFloatDef(fValue));
        break;
      // Such a value counts as present: it is not a null, and it still takes part in the minimum,
      // maximum and unique values.
      default:
        break;  // no number
    }
  }
  if (!KeepsTypedMinMax()) return true;
  const TQZLocaleSettings* settings = FormatSettings();
  if (!fHasTypedMinMax) {
    fMinValue = fValue;
    fMaxValue = fValue;
    fHasTypedMinMax = true;
  } else if (VarCompareValues(fMinValue, fValue, settings, dtVariant) > 0) {
    fMinValue = fValue;
  } else if (VarCompareValues(fMaxValue, fValue, settings, dtVariant) < 0) {
    fMaxValue = fValue;
  }
  return true;
}

void TQZVariantStatInfoBuilder::Finish(int64_t rows, bool convertMinMax, int64_t totalRows) {
  (void)rows, (void)convertMinMax;
  // Leaves non-numeric values out of the mean. With 10 rows, 2 nulls, 3 texts and 5 numbers it
  // passes 7, and the base divides by 7 - 2 = 5. The record's row count is 10 only if the caller
  // gives it in totalRows; -2 would store 7.
  TQZStatInfoBuilder::Finish(NullCount() + Numbers(), false, totalRows);
}

// ---------------------------------------------------------------------------------------

Owned<TQZStatInfoBuilder> CreateStatInfoBuilder(IQZDataSource* table, TQZStatInfo* record,
                                                TQZHeap* heap, TQZStatIndicatorTypes requested,
                                                bool allowNulls) {
  switch (record->DataType()) {
    case dtBoolean:
      return NewOwned<TQZBooleanStatInfoBuilder>(table, record, heap, requested, allowNulls);
    case dtDateTime:
      return NewOwned<TQZDateTimeStatInfoBuilder>(table, record, heap, requested, allowNulls);
    case dtFloat:
      return NewOwned<TQZFloatStatInfoBuilder>(table, record, heap, requested, allowNulls);
    case dtInteger:
      return NewOwned<TQZIntegerStatInfoBuilder>(table, record, heap, requested, allowNulls);
    case dtString:
      return NewOwned<TQZStringStatInfoBuilder>(table, record, heap, requested, allowNulls);
    case dtVariant:
      return NewOwned<TQZVariantStatInfoBuilder>(table, record, heap, requested, allowNulls);
    default:
      // The base class reads each row as null, so with allowNulls false the first row raises the
      // error.
      return NewOwned<TQZStatInfoBuilder>(table, record, heap, requested, allowNulls);
  }
}

}  // namespace qz
