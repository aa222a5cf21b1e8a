// The connection point through which a derived tree asks the node that produces it (one sink)
// for the values of computed nodes, addressed by node token and row.
//
//     point->Advise(nodeEvents);                     // the node's IQZDerivedDataTreeDataEvents
//     double v; point->GetValueAsFloat(token, row, v);
#pragma once

#include <cstdint>
#include <string>

#include "data/data_intf.h"
#include "data/table/output_column_defs.h"

namespace qz {

class TQZDerivedDataTreeDataEventsConnectionPoint
    : public TQZSingleDelegatePoint<IQZDerivedDataTreeDataEvents,
                                    IQZDerivedDataTreeDataEventsConnectionPoint> {
  QZ_CLASS(TQZDerivedDataTreeDataEventsConnectionPoint, TQZCustomSingleDelegateConnectionPoint)

 public:
  using TQZSingleDelegatePoint::TQZSingleDelegatePoint;
  // The sink's calls; each raises "Connection point has no connection" without a sink.
  bool GetValueAsBoolean(int32_t token, int64_t row, bool& value) {
    return Sink()->GetValueAsBoolean(token, row, value);
  }
  bool GetValueAsDateTime(int32_t token, int64_t row, double& value) {
    return Sink()->GetValueAsDateTime(token, row, value);
  }
  bool GetValueAsFloat(int32_t token, int64_t row, double& value) {
    return Sink()->GetValueAsFloat(token, row, value);
  }
  bool GetValueAsInteger(int32_t token, int64_t row, int64_t& value) {
    return Sink()->GetValueAsInteger(token, row, value);
  }
  bool GetValueAsString(int32_t token, int64_t row, std::string& value) {
    return Sink()->GetValueAsString(token, row, value);
  }
  Variant AsVariant(int32_t token, int64_t row) { return Sink()->AsVariant(token, row); }
  bool IsNull(int32_t token, int64_t row) { return Sink()->IsNull(token, row); }
  bool GetContainerExists(int32_t token, int64_t row) {
    return Sink()->GetContainerExists(token, row);
  }
};

}  // namespace qz
