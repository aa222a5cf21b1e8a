// The least of the learner settings the normalising engine base works with, until the
// learning-data family brings them in full: a learn partition holding its method and its
// partition column, and the default options controllers (which carry no options yet).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/object.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/learn_data_types.h"

namespace qz {

// A plain store for the partition settings: apart from the two percent and row count setters,
// which also record the unit, a setter changes just its own value. The two-element arrays hold one
// entry per data set, and masking with 1 keeps the index at 0 or 1 for whatever set is passed.
// Nothing is checked against actual rows, so sizes may add up to more than the data holds.
class TQZLearnPartitionSettings : public TQZImplements<TQZInterfacedObject, IQZLearnPartition> {
  QZ_CLASS(TQZLearnPartitionSettings, TQZInterfacedObject)

 public:
  TQZLearnPartitionMethod get_LearnPartitionMethod() override { return fMethod; }
  std::string get_PartitionColumnName() override { return fColumnName; }
  // The method and the column name are set through the class itself; unlike the getters, these two
  // setters are not marked as overrides. They are independent: changing the method keeps the
  // column name.
  void SetLearnPartitionMethod(TQZLearnPartitionMethod value) noexcept { fMethod = value; }
  void SetPartitionColumnName(std::string_view value) { fColumnName = value; }

  // IQZPartition: the stored settings only (no row count, no size rules) until the learners
  // bring their partition.
  bool get_TestPriority() override { return fTestPriority; }
  void set_TestPriority(bool value) override { fTestPriority = value; }
  TQZTestPriorityPosition get_TestPriorityPosition() override { return fPosition; }
  void set_TestPriorityPosition(TQZTestPriorityPosition value) override { fPosition = value; }
  TQZSamplingMethod get_PartitionMethod() override { return fSampling; }
  void set_PartitionMethod(TQZSamplingMethod value) override { fSampling = value; }
  TQZSamplingType SamplingType(TQZDataSourceType set) override { return fType[set & 1]; }
  void SetSamplingType(TQZDataSourceType set, TQZSamplingType value) override {
    fType[set & 1] = value;
  }
  // One number per set serves as row count and as percentage alike, so callers need SamplingType
  // to know its unit. Writing it through SetSamplingRecordCount leaves that unit as it was.
  double SamplingRecordCount(TQZDataSourceType set) override { return fSize[set & 1]; }
  void SetSamplingRecordCount(TQZDataSourceType set, double value) override {
    fSize[set & 1] = value;
  }
  double DataSetPercent(TQZDataSourceType set) override { return fSize[set & 1]; }
  // Stores the unit together with the number. Setting 30 percent and then 200 rows leaves 200 with
  // stAbsolute; the 30 is gone, as nothing is converted between the two.
  void SetDataSetPercent(TQZDataSourceType set, double value) override {
    fType[set & 1] = stRelative;
    fSize[set & 1] = value;
  }
  int64_t DataSetSize(TQZDataSourceType set) override {
    // The cast cuts off the fraction, so a stored 33.7 is answered as 33.
    return static_cast<int64_t>(fSize[set & 1]);
  }
  void SetDataSetSize(TQZDataSourceType set, int64_t count) override {
    fType[set & 1] = stAbsolute;
    fSize[set & 1] = static_cast<double>(count);
  }
  // Both sizes are cut to whole numbers before they are added: 33.5 and 33.5 give 66 here, while
  // get_UsablePercent gives 67.
  int64_t get_UsableRowCount() override { return DataSetSize(dstTeach) + DataSetSize(dstTest); }
  double get_UsablePercent() override { return fSize[0] + fSize[1]; }
  int64_t get_RowCount() override { return -1; }
  double GroupSize(TQZDataSourceType set) override { return fGroup[set & 1]; }
  void SetGroupSize(TQZDataSourceType set, double value) override { fGroup[set & 1] = value; }
  TQZSamplingType GroupSamplingType(TQZDataSourceType set) override { return fGroupType[set & 1]; }
  void SetGroupSamplingType(TQZDataSourceType set, TQZSamplingType value) override {
    fGroupType[set & 1] = value;
  }
  bool get_CompleteUniqueValues() override { return fComplete; }
  void set_CompleteUniqueValues(bool value) override { fComplete = value; }
  TQZPartitionOrder get_PartitionOrder() override { return fOrder; }
  void set_PartitionOrder(TQZPartitionOrder value) override { fOrder = value; }
  int64_t PartitionSize(TQZPartitionType type) override {
    // The cast carries the number over unchanged, so teach and test must have the same values in
    // both enumerations. ptOther has no entry in the arrays and is answered before the cast;
    // masked with 1 it would read another set's size.
    return type == ptOther ? -1 : DataSetSize(static_cast<TQZDataSourceType>(type));
  }
  double PartitionPercent(TQZPartitionType type) override {
    return type == ptOther ? 0 : DataSetPercent(static_cast<TQZDataSourceType>(type));
  }
  int32_t get_DataSourceTypeSize() override { return 2; }
  int32_t get_PartitionTypeSize() override { return 3; }
  double get_TeachDataSetSize() override { return fSize[dstTeach]; }
  // Unlike SetDataSetSize, this keeps the unit, so the value means rows or percent according to
  // the type already stored.
  void set_TeachDataSetSize(double value) override { fSize[dstTeach] = value; }
  double get_TestDataSetSize() override { return fSize[dstTest]; }
  void set_TestDataSetSize(double value) override { fSize[dstTest] = value; }
  double get_TeachGroupSize() override { return fGroup[dstTeach]; }
  void set_TeachGroupSize(double value) override { fGroup[dstTeach] = value; }
  double get_TestGroupSize() override { return fGroup[dstTest]; }
  void set_TestGroupSize(double value) override { fGroup[dstTest] = value; }

 private:
  TQZLearnPartitionMethod fMethod = tsmRandom;
  std::string fColumnName;
  bool fTestPriority = false;
  TQZTestPriorityPosition fPosition = tpDefault;
  TQZSamplingMethod fSampling = smRandom;
  TQZSamplingType fType[2] = {stRelative, stRelative};
  // Together with stRelative above, the defaults split the rows into two halves of 50 percent.
  double fSize[2] = {50, 50};
  // Group sizes have their own type array, so switching a set to row counts leaves its group size
  // relative.
  double fGroup[2] = {25, 25};
  TQZSamplingType fGroupType[2] = {stRelative, stRelative};
  bool fComplete = false;
  TQZPartitionOrder fOrder = poTeachTestOther;
};

class TQZDefaultNormalDataOptionsController
    : public TQZImplements<TQZInterfacedObject, IQZNormalDataOptionsController> {
  QZ_CLASS(TQZDefaultNormalDataOptionsController, TQZInterfacedObject)
};

class TQZDefaultLearnDataOptionsController
    : public TQZImplements<TQZInterfacedObject, IQZLearnDataOptionsController> {
  QZ_CLASS(TQZDefaultLearnDataOptionsController, TQZInterfacedObject)
};

}  // namespace qz
