// The factors of a unique-values list for the biased sampling: one real per unique value (the
// value's index in the list), 1.0 for every value while nothing is stored. The storage is made
// on the first factor set (grown to the list's count, new elements 1.0) and kept in step with
// the list's changes; a change whose counts disagree with the storage resets every factor.
//
//     TQZSamplingFactors f([&] { return list->get_Count(); });
//     f.SetFactor(3, 2.0);          // storage (1, 1, 1, 2, 1) for 5 values
//     f.ValuesChanged(0, 0, 6);     // a value inserted at 0: (1, 1, 1, 1, 2, 1)
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qz {

class TQZSamplingFactors {
 public:
  // count: the list's number of values (-1 when the list is gone).
  explicit TQZSamplingFactors(std::function<int64_t()> count) : fCount(std::move(count)) {}

  int64_t Count() const { return fCount ? fCount() : -1; }
  // The factor of value index. Below 0, or at/above Count() beyond the storage: "Index value %d
  // of "Factors" parameter is out of [0; count - 1] range".
  double Factors(int64_t index) const;
  // The same checks; grows the storage to Count() first (new elements 1.0). Answers whether the
  // value changed (the list is then told that value index changed).
  bool SetFactor(int64_t index, double value);
  // The stored factors (empty while nothing is stored): the biased method's factor of group k.
  std::vector<double> FactorsArray() const;
  // The list's change: kind 0 inserted at index, 1 changed, 2 removed (index < 0: the whole
  // list, resized to newCount); counts that disagree drop the storage.
  void ValuesChanged(int64_t index, int32_t kind, int64_t newCount);

  // The stored form ("Factors"): written only while stored; an empty array loads as nothing.
  std::optional<std::vector<double>> Stored() const;
  void Load(const std::vector<double>& factors);

 private:
  std::function<int64_t()> fCount;
  mutable std::mutex fLock;
  bool fStored = false;
  std::vector<double> fFactors;
};

}  // namespace qz
