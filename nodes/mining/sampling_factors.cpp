/*
 * Keeps one factor per index, with 1.0 standing in for whatever has not been stored. The list
 * comes into being at the first SetFactor beyond it or a non-empty Load, and ValuesChanged then
 * keeps it aligned with the values. fLock guards the list and fStored together; Count() is called
 * before locking.
 */
#include "nodes/mining/sampling_factors.h"

#include "core/errors/except_utils.h"

namespace qz {

namespace {

[[noreturn]] void RaiseFactorIndex(int64_t index, int64_t count) {
  CreateIndexError64(nullptr, "Factors", index, 0, count - 1)->Raise();
  throw;  // not reached: Raise throws
}

}  // namespace

double TQZSamplingFactors::Factors(int64_t index) const {
  const int64_t count = Count();
  std::lock_guard guard(fLock);
  if (index < 0) RaiseFactorIndex(index, count);
  // A stored entry is returned even when its index is no longer below Count().
  if (fStored && index < static_cast<int64_t>(fFactors.size()))
    return fFactors[static_cast<size_t>(index)];
  if (index >= count) RaiseFactorIndex(index, count);
  return 1.0;
}

bool TQZSamplingFactors::SetFactor(int64_t index, double value) {
  const int64_t count = Count();
  std::lock_guard guard(fLock);
  const int64_t stored = fStored ? static_cast<int64_t>(fFactors.size()) : 0;
  if (index < 0 || (index >= stored && index >= count)) RaiseFactorIndex(index, count);
  if (index >= stored) {
    // Here stored <= index < count, so this only grows the list: 2 stored, count 5 and index 3 add
    // three entries of 1.0.
    fFactors.resize(static_cast<size_t>(count), 1.0);
    fStored = true;
  }
  double& slot = fFactors[static_cast<size_t>(index)];
  if (slot == value) return false;
  slot = value;
  return true;
}

std::vector<double> TQZSamplingFactors::FactorsArray() const {
  std::lock_guard guard(fLock);
  return fStored ? fFactors : std::vector<double>{};
}

void TQZSamplingFactors::ValuesChanged(int64_t index, int32_t kind, int64_t newCount) {
  std::lock_guard guard(fLock);
  if (!fStored) return;
  const int64_t c = static_cast<int64_t>(fFactors.size());
  if (index < 0) {
    fFactors.resize(static_cast<size_t>(newCount < 0 ? 0 : newCount), 1.0);
    return;
  }
  // Inserting at 1 into {2, 3} with newCount 3 gives {2, 1, 3}; a count that does not fit a single
  // step drops all factors.
  if (kind == 0 && newCount == c + 1 && index <= c) {
    fFactors.insert(fFactors.begin() + index, 1.0);
  } else if (kind == 2 && newCount == c - 1 && index < c) {
    fFactors.erase(fFactors.begin() + index);
  } else if (kind == 0 || kind == 2) {
    fFactors.clear();
    fStored = false;
  }
}

std::optional<std::vector<double>> TQZSamplingFactors::Stored() const {
  std::lock_guard guard(fLock);
  if (!fStored) return std::nullopt;
  return fFactors;
}

void TQZSamplingFactors::Load(const std::vector<double>& factors) {
  std::lock_guard guard(fLock);
  fFactors = factors;
  fStored = !factors.empty();
}

}  // namespace qz
