// The groups of a group-processing loop: the rows of the group port's table split into
// consecutive blocks of a fixed size, a fixed number of consecutive blocks, or the sets of rows
// sharing the values of the group columns. A plan describes the groups of one run; each worker
// moves its own rows object from group to group and hands it to the port as its row list.
//
//     TQZLoopGroupPlan plan = GroupByUniqueValues(loop, source, {"C"}, step);
//     Ref<TQZLoopGroupRows> rows = CreateGroupRows(plan);
//     rows->SetGroup(g);             // rows->get_Items(i): the source row of the group's i-th row
//     plan.Keys->Get(g);             // the key tuple of group g
//
// Groups by unique values are numbered in ascending key order (column by column, nulls first,
// as tuples order), and within a group the rows keep their source order. Fixed-size and
// fixed-count plans are computed from the row count alone.
//
// Threads: a plan and its keys are read-only once built; a rows object belongs to one worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/containers/arrays.h"
#include "data/data_intf.h"
#include "data/table/sys_heap.h"
#include "data/table/tuple.h"

namespace qz {

inline constexpr TQZMessage<1> SLoopGroupColumnNotFound =
    "\"%s\" column used for data grouping not found";

// Key tuples of one layout in an arena heap of their own, released with the vector.
class TQZTupleVector {
 public:
  explicit TQZTupleVector(std::span<const TQZDataType> dataTypes);
  ~TQZTupleVector();
  TQZTupleVector(const TQZTupleVector&) = delete;
  TQZTupleVector& operator=(const TQZTupleVector&) = delete;

  const uint8_t* Get(int64_t i) const { return fTuples.at(static_cast<size_t>(i)); }
  int64_t Count() const noexcept { return static_cast<int64_t>(fTuples.size()); }
  const TQZTupleMetaData& Layout() const noexcept { return *fLayout; }
  TQZTupleMetaData* MutableLayout() noexcept { return fLayout.get(); }
  // Takes a tuple allocated in the layout's heap; the vector frees it.
  void Adopt(uint8_t* tuple) { fTuples.push_back(tuple); }

 private:
  TQZLinearHeap fHeap;
  std::unique_ptr<TQZTupleMetaData> fLayout;
  std::vector<uint8_t*> fTuples;
};

struct TQZLoopGroupPlan {
  int64_t RowCount = 0;
  // Rows per group; -1 for a fixed group count, 0 for groups by unique values.
  int64_t GroupSize = 0;
  int64_t GroupCount = 0;
  // Groups by unique values: the source rows group after group, each group's first position
  // in RowOrder, and each group's key.
  std::shared_ptr<const std::vector<int64_t>> RowOrder;
  std::shared_ptr<const std::vector<int64_t>> GroupStarts;
  std::shared_ptr<const TQZTupleVector> Keys;
};

// ceil(rowCount / groupSize) groups (groupSize > 0).
TQZLoopGroupPlan FixedGroupSizePlan(int64_t rowCount, int64_t groupSize);
// min(groupCount, rowCount) groups of near equal size (groupCount > 0).
TQZLoopGroupPlan FixedGroupCountPlan(int64_t rowCount, int64_t groupCount);
// One pass over the rows with one tree lookup each (one Integer or String key: a hash lookup of
// its value or its text's bytes each, and only the distinct values sorted once, with the key's
// own compare), then two linear passes. A missing column
// raises ""%s" column used for data grouping not found" (sender: the loop). step is called once
// per row; when it answers false (cancelled) the grouping stops and the answer is false.
bool GroupByUniqueValues(const TQZObject* sender, IQZDataSource* source,
                         std::span<const std::string> columns, const std::function<bool()>& step,
                         TQZLoopGroupPlan& plan);

namespace detail {
// GroupByUniqueValues; without memo every row goes to the key tree (the plain way, for tests),
// whatever the key's types.
bool GroupByUniqueValuesImpl(const TQZObject* sender, IQZDataSource* source,
                             std::span<const std::string> columns,
                             const std::function<bool()>& step, TQZLoopGroupPlan& plan, bool memo);
}  // namespace detail

// The rows of the current group as the port's row list; starts with an empty group.
class TQZLoopGroupRows : public TQZImplements<TQZCustomInterfacedObject, IArray<int64_t>> {
  QZ_CLASS(TQZLoopGroupRows, TQZCustomInterfacedObject)

 public:
  int64_t get_Count() override { return fCount; }
  void* GetInterfaceEntry(const TGUID& iid) noexcept override;
  virtual void SetGroup(int64_t g) = 0;
  int64_t Start() const noexcept { return fStart; }

 protected:
  int64_t fStart = 0;
  int64_t fCount = 0;
};

// Consecutive blocks: item i is Start + i.
class TQZSequentialFilteredRows final : public TQZLoopGroupRows {
  QZ_CLASS(TQZSequentialFilteredRows, TQZLoopGroupRows)

 public:
  TQZSequentialFilteredRows(int64_t groupSize, int64_t groupCount, int64_t rowCount) noexcept
      : fGroupSize(groupSize), fGroupCount(groupCount), fRowCount(rowCount) {}
  int64_t get_Items(int64_t index) override { return fStart + index; }
  void SetGroup(int64_t g) override;

 private:
  int64_t fGroupSize;
  int64_t fGroupCount;
  int64_t fRowCount;
};

// Groups by unique values: item i is RowOrder[Start + i].
class TQZFilteredRows final : public TQZLoopGroupRows {
  QZ_CLASS(TQZFilteredRows, TQZLoopGroupRows)

 public:
  TQZFilteredRows(std::shared_ptr<const std::vector<int64_t>> rowOrder,
                  std::shared_ptr<const std::vector<int64_t>> groupStarts) noexcept
      : fRowOrder(std::move(rowOrder)), fGroupStarts(std::move(groupStarts)) {}
  int64_t get_Items(int64_t index) override {
    return (*fRowOrder)[static_cast<size_t>(fStart + index)];
  }
  void SetGroup(int64_t g) override;

 private:
  std::shared_ptr<const std::vector<int64_t>> fRowOrder;
  std::shared_ptr<const std::vector<int64_t>> fGroupStarts;
};

// A new rows object of the plan's kind, one per caller.
Ref<TQZLoopGroupRows> CreateGroupRows(const TQZLoopGroupPlan& plan);

}  // namespace qz
