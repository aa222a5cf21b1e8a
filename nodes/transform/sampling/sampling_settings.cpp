/*
 * Keeps a sampling's settings behind one mutex and turns its two sizes, the sample's and the
 * group's, into row counts and percentages. Changing a size or its type stores it under the lock,
 * records it as the last count or last percentage, and tells the owner once the lock is free. The
 * derived getters work from the stored row count and fall back on those last values while it gives
 * no answer; among the getters only get_RowCount asks the owner for a new one. Storing a row count
 * or the rows of a run sends no notice.
 */
#include "nodes/transform/sampling/sampling_settings.h"

#include <cmath>

namespace qz {

namespace {

// Equality of reals: neither is NaN and they are equal.
bool SameReal(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

// (count * 100) / rows rounded half away from zero, exactly in integers.
double ExactPercent(int64_t count, int64_t rows) {
  // count * 100 can pass the 64-bit range, so the product is taken in 128 bits. rows must be above
  // zero, which PercentOf ensures.
  __extension__ using TInt128 = __int128;
  const TInt128 product = static_cast<TInt128>(count) * 100;
  TInt128 quotient = product / rows;
  TInt128 remainder = product % rows;
  // The remainder has the product's sign, so it is made positive before the half test. For 1 of 8
  // rows: 100 / 8 gives 12, remainder 4, and 2 * 4 >= 8 rounds up to 13.
  if (remainder < 0) remainder = -remainder;
  if (2 * remainder >= rows) quotient += product < 0 ? -1 : 1;
  return static_cast<double>(quotient);
}

}  // namespace

// The owner is a bare pointer that is not kept alive: it must outlive this object or be dropped
// through DetachOwner, after which changes go unannounced.
TQZSampling::TQZSampling(IUnknown* controller, TQZSamplingOwner* owner)
    : TQZConfigPersistImplements(controller), fOwner(owner) {}

// Call it with fLock released: the mutex is not recursive, so an owner that reads a setting back
// from SamplingChanged would otherwise deadlock.
void TQZSampling::Notify() {
  if (TQZSamplingOwner* owner = fOwner.load(std::memory_order_acquire)) owner->SamplingChanged();
}

// The inner block ends the lock before Notify, and an unchanged value returns without a notice.
#define QZ_SAMPLING_FIELD(Getter, Setter, Type, Field) \
  Type TQZSampling::Getter() {                         \
    std::lock_guard guard(fLock);                      \
    return Field;                                      \
  }                                                    \
  void TQZSampling::Setter(Type value) {               \
    {                                                  \
      std::lock_guard guard(fLock);                    \
      if (Field == value) return;                      \
      Field = value;                                   \
    }                                                  \
    Notify();                                          \
  }
QZ_SAMPLING_FIELD(get_SamplingMethod, set_SamplingMethod, TQZSamplingMethod, fMethod)
QZ_SAMPLING_FIELD(get_SamplingPlace, set_SamplingPlace, TQZSamplingPlace, fPlace)
QZ_SAMPLING_FIELD(get_CompleteUniqueValues, set_CompleteUniqueValues, bool, fCompleteUniqueValues)
#undef QZ_SAMPLING_FIELD

TQZSamplingType TQZSampling::get_SamplingType() {
  std::lock_guard guard(fLock);
  return fType;
}

// The number itself is not converted, only read in the new unit: 50 percent becomes 50 rows. The
// last value of the unit left behind stays as it was.
void TQZSampling::set_SamplingType(TQZSamplingType value) {
  {
    std::lock_guard guard(fLock);
    if (fType == value) return;
    fType = value;
    if (value == stRelative)
      fLastPercent = fRecordCount;
    else
      fLastCount = SamplingRound(fRecordCount);
  }
  Notify();
}

double TQZSampling::get_SamplingRecordCount() {
  std::lock_guard guard(fLock);
  return fRecordCount;
}

void TQZSampling::set_SamplingRecordCount(double value) {
  {
    std::lock_guard guard(fLock);
    // NaN never counts as the same, so setting NaN again still stores and notifies.
    if (SameReal(fRecordCount, value)) return;
    fRecordCount = value;
    if (fType == stRelative)
      fLastPercent = value;
    else
      fLastCount = SamplingRound(value);
  }
  Notify();
}

TQZSamplingType TQZSampling::get_GroupSamplingType() {
  std::lock_guard guard(fLock);
  return fGroupType;
}

void TQZSampling::set_GroupSamplingType(TQZSamplingType value) {
  {
    std::lock_guard guard(fLock);
    if (fGroupType == value) return;
    fGroupType = value;
    if (value == stRelative)
      fLastGroupPercent = fGroupSize;
    else
      fLastGroupCount = SamplingRound(fGroupSize);
  }
  Notify();
}

double TQZSampling::get_GroupSize() {
  std::lock_guard guard(fLock);
  return fGroupSize;
}

void TQZSampling::set_GroupSize(double value) {
  {
    std::lock_guard guard(fLock);
    if (SameReal(fGroupSize, value)) return;
    fGroupSize = value;
    if (fGroupType == stRelative)
      fLastGroupPercent = value;
    else
      fLastGroupCount = SamplingRound(value);
  }
  Notify();
}

int64_t TQZSampling::CountOf(int64_t rows, TQZSamplingType type, double value, int64_t last) {
  // Only a negative row count means unknown; zero rows at a percentage give 0. With 200 rows, 25
  // percent gives 50, while an absolute size is not capped at the rows.
  if (rows < 0) return last;
  return type == stRelative ? SamplingRound(static_cast<double>(rows) * value / 100.0)
                            : SamplingRound(value);
}

double TQZSampling::PercentOf(int64_t rows, TQZSamplingType type, double value, double last) {
  // Zero rows also take the last percentage, which keeps the division below from dividing by zero.
  if (rows <= 0) return last;
  if (type == stRelative) return value;
  return ExactPercent(SamplingRound(value), rows);
}

int64_t TQZSampling::get_SamplingCount() {
  std::lock_guard guard(fLock);
  return CountOf(fRowCount, fType, fRecordCount, fLastCount);
}

double TQZSampling::get_SamplingPercent() {
  std::lock_guard guard(fLock);
  return PercentOf(fRowCount, fType, fRecordCount, fLastPercent);
}

int64_t TQZSampling::get_GroupSamplingCount() {
  std::lock_guard guard(fLock);
  return CountOf(fRowCount, fGroupType, fGroupSize, fLastGroupCount);
}

double TQZSampling::get_GroupSamplingPercent() {
  std::lock_guard guard(fLock);
  return PercentOf(fRowCount, fGroupType, fGroupSize, fLastGroupPercent);
}

int64_t TQZSampling::get_RowCount() {
  if (TQZSamplingOwner* owner = fOwner.load(std::memory_order_acquire)) {
    // The owner is asked before the lock is taken, so that it may call back into these settings.
    // An answer of -1 is stored too and puts the counts back on their last values.
    const int64_t n = owner->GetInputRowCount();
    std::lock_guard guard(fLock);
    fRowCount = n;
  }
  return GetRowCount();
}

int64_t TQZSampling::GetRowCount() const {
  std::lock_guard guard(fLock);
  return fRowCount;
}

void TQZSampling::SetRowCount(int64_t value) {
  std::lock_guard guard(fLock);
  fRowCount = value;
}

// Updates only the last value of each size's current unit; the other keeps what it had.
void TQZSampling::RefreshLast() {
  std::lock_guard guard(fLock);
  if (fType == stRelative)
    fLastPercent = fRecordCount;
  else
    fLastCount = SamplingRound(fRecordCount);
  if (fGroupType == stRelative)
    fLastGroupPercent = fGroupSize;
  else
    fLastGroupCount = SamplingRound(fGroupSize);
}

void TQZSampling::LoadConfig(IQZConfigReaderElement* reader) {
  TQZConfigPersistImplements::LoadConfig(reader);
  RefreshLast();
}

TQZRowList TQZSampling::Rows() const {
  std::lock_guard guard(fLock);
  return fRows;
}

void TQZSampling::SetRows(TQZRowList rows) {
  std::lock_guard guard(fLock);
  fRows = std::move(rows);
}

// clear alone may keep the list's memory, so shrink_to_fit asks for it to be given back.
void TQZSampling::ClearRows() {
  std::lock_guard guard(fLock);
  fRows.clear();
  fRows.shrink_to_fit();
}

// The defaults repeat the field initialisers in the class, so the two must change together.
QZ_PUBLISHED_PROPERTIES(
    TQZSampling, QZ_PROP_INTF(SamplingMethod).Default(smRandom).Caption("Метод сэмплинга"),
    QZ_PROP_INTF(SamplingType).Default(stRelative).Caption("Тип выборки"),
    QZ_PROP_AS(SamplingRecordCount, Float).Caption("Количество/Процент выбранных записей"),
    QZ_PROP_INTF(GroupSamplingType).Default(stRelative).Caption("Тип выборки для группы"),
    QZ_PROP_AS(GroupSize, Float).Caption("Размер группы"),
    QZ_PROP_INTF(SamplingPlace).Default(spBegin).Caption("Место выборки данных"),
    QZ_PROP_INTF(CompleteUniqueValues).Default(false).Caption("Полнота списка уникальных значений"),
    QZ_PROP_AS(RowCount, Int64).Default(-1).Caption("Количество строк"))

void RegisterSamplingSettings() { RegisterPublishedClass<TQZSampling>(); }

void FinalizeSamplingSettings() noexcept {
  // An exception leaving a noexcept function would end the process, so a failed release is
  // swallowed.
  try {
    ReleasePublishedClassTypes<TQZSampling>();
  } catch (...) {
  }
}

}  // namespace qz
