// The least of the learner settings the normalising engine base works with, until the
// learning-data family brings them in full: a learn partition holding its method and its
// partition column, and the default options controllers (which carry no options yet).
#pragma once

#include <string>
#include <string_view>

#include "core/base/object.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/learn_data_types.h"

namespace qz {

class TQZLearnPartitionSettings : public TQZImplements<TQZInterfacedObject, IQZLearnPartition> {
  QZ_CLASS(TQZLearnPartitionSettings, TQZInterfacedObject)

 public:
  TQZLearnPartitionMethod get_LearnPartitionMethod() override { return fMethod; }
  std::string get_PartitionColumnName() override { return fColumnName; }
  void SetLearnPartitionMethod(TQZLearnPartitionMethod value) noexcept { fMethod = value; }
  void SetPartitionColumnName(std::string_view value) { fColumnName = value; }

 private:
  TQZLearnPartitionMethod fMethod = tsmRandom;
  std::string fColumnName;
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
