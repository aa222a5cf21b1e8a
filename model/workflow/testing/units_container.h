// A package as the reports of a test see it: the modules the test gives, in order.
#pragma once

#include <vector>

#include "core/base/object.h"
#include "model/workflow/workflow_intf.h"

namespace qz::testing {

class TTestUnitsContainer : public TQZImplements<TQZInterfacedObject, IQZModelUnitsContainer> {
  QZ_CLASS(TTestUnitsContainer, TQZInterfacedObject)

 public:
  std::vector<Ref<IQZModelUnit>> GetModelUnits() override { return Units; }
  std::vector<Ref<IQZModelUnit>> Units;
};

}  // namespace qz::testing
