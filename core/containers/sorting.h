// Plain-data sorting and searching: in-place quicksorts of integer, real and pointer arrays
// and of index-addressed data, stable merge sorts that produce an index permutation, and
// searches in ascending arrays that answer "found" and the position (the match, or where
// the key would be inserted).
//
// The output order is part of the contract: equal elements and NaN end where this
// quicksort puts them (a comparison with NaN is false), so these routines are not
// interchangeable with std::sort where ties are distinguishable or NaN occurs. Integer
// arrays, and real arrays without NaN and without both -0 and +0, have only one sorted
// arrangement; those are sorted by an O(n log n) pattern-defeating quicksort, or a radix
// sort (with a temporary copy) for large unordered data. Every sort keeps its stack at
// O(log n) frames, and every value sort its time at O(n log n).
// Indexes and counts are 64-bit signed.
#pragma once

#include <cstdint>

#include "core/containers/arrays.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Searches in ascending data.
bool LinearSearchInt64(const int64_t* buffer, int64_t count, int64_t key, int64_t& index);
bool BinarySearchByte(const uint8_t* buffer, int64_t count, uint8_t key, int64_t& index);
bool BinarySearchInt64(const int64_t* buffer, int64_t count, int64_t key, int64_t& index);
bool BinarySearchDouble(const double* buffer, int64_t count, double key, int64_t& index);
// compare(key, buffer, i): negative when the key is below element i, 0 equal, positive above.
using TSearchCompareFunc = int32_t (*)(const void* key, void* const* buffer, int64_t index);
bool BinarySearchCompare(void* const* buffer, int64_t count, const void* key,
                         TSearchCompareFunc compare, int64_t& index);
// Linear up to 20 elements, binary above.
bool SearchInt32Array(const TArray<int32_t>& values, int32_t key, int64_t& index);
bool SearchInt64Array(const TArray<int64_t>& values, int64_t key, int64_t& index);
bool SearchDoubleArray(const TArray<double>& values, double key, int64_t& index);
bool SearchInt64List(IArray<int64_t>* values, int64_t key, int64_t& index);

// ---------------------------------------------------------------------------------------
// In-place ascending sorts.
using TPointerCompareFunc = int32_t (*)(const void* a, const void* b);
using TPointerCompareMethod = int32_t (*)(void* context, const void* a, const void* b);
using TIndexCompareFunc = int32_t (*)(void* context, int64_t i, int64_t j);
using TIndexExchangeProc = void (*)(void* context, int64_t i, int64_t j);

void SortInt32(TArray<int32_t>& values);
void SortInt32Buffer(int32_t* buffer, int64_t count);
void SortInt64Buffer(int64_t* buffer, int64_t count);
// Terminates whatever the data; ascending only for arrays without NaN. Arrays with NaN or
// with both signed zeros take the quicksort steps; an input that drives them towards
// quadratic time is finished by a heapsort instead (ascending all the same without NaN,
// though the signed zeros may then stand otherwise than the steps would put them).
void SortDoubleBuffer(double* buffer, int64_t count);
void SortPointers(void** buffer, int64_t count, TPointerCompareFunc compare);
void SortPointersMethod(void** buffer, int64_t count, void* context, TPointerCompareMethod compare);
void SortWriteArray(IWriteArray<void*>* items, int64_t count, TPointerCompareFunc compare);
void SortWriteArrayMethod(IWriteArray<void*>* items, int64_t count, void* context,
                          TPointerCompareMethod compare);
void SortByIndex(void* context, int64_t count, TIndexCompareFunc compare,
                 TIndexExchangeProc exchange);

// ---------------------------------------------------------------------------------------
// Stable index sorts: the data stays; the result lists 0..N-1 in ascending element order,
// equal elements in their input order. The forms with a dynamic index array resize it to N
// (empty for N <= 0).
using TIndexPointerCompareFunc = int32_t (*)(const void* a, const void* b, void* const* buffer);

void MergeSortIndexByFloat(const double* buffer, int64_t highIndex, TArray<int64_t>& index);
void MergeSortIndexByInt32(const TArray<int32_t>& values, TArray<int64_t>& index);
void MergeSortIndexByInt64(const TArray<int64_t>& values, TArray<int64_t>& index);
void MergeSortIndexPointers(void* const* buffer, int64_t count, TIndexPointerCompareFunc compare,
                            int64_t* index);
void MergeSortIndexCompare(void* context, int64_t count, TIndexCompareFunc compare,
                           TArray<int64_t>& index);
void MergeSortIndexCompareBuffer(void* context, int64_t count, TIndexCompareFunc compare,
                                 int64_t* index);

}  // namespace qz
