// Test helpers: a generic value of any wire kind, written and read through the message codec
// by a method's layout (as the generated glue will), the deterministic sample values of the
// golden messages, and a resolver that maps references to stand-in objects and back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/values/variant.h"
#include "remote/message_data.h"
#include "remote/message_layout.h"

namespace qz::testing {

struct TWireValue {
  int64_t Int = 0;   // Integer, Enum, Set, Boolean, characters (the unit), Comp, Currency
  double Real = 0;   // Real, DateTime
  std::string Text;  // strings
  TGUID Guid{};
  Variant Var;
  TQZRemoteObjectRef Ref;
  std::vector<TWireValue> Items;  // array elements, record fields

  bool operator==(const TWireValue& o) const;
};

// Stand-in objects for references: the same reference gives the same object, and an object
// it gave answers its reference again.
class TStandInResolver final : public TQZRemoteResolver {
 public:
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown* obj, int32_t interfaceId, bool release) override;
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) override;
  int32_t LastInterfaceId = -1;

 private:
  std::map<std::pair<int32_t, int32_t>, Ref<IUnknown>> fObjects;
};

// The sample value of a type; k counts the values made so far (every leaf and every array
// takes the next number), so a message's samples follow from its layout alone.
TWireValue SampleValue(const TQZWireType& type, int32_t& k, TStandInResolver& resolver);
// One sample value per slot of a layout (records: one value per slot, as laid out).
std::vector<TWireValue> SampleValues(const TQZMessageLayout& layout, TStandInResolver& resolver);

// Writes the values into the layout's slots and dynamic area (StaticDataSize set first).
void EncodeMessage(TQZMessageDynamicData& m, const TQZMessageLayout& layout,
                   const std::vector<TWireValue>& values, TQZRemoteResolver* resolver);
// Reads the layout's values (StaticDataSize set first, positions taken from the slots).
std::vector<TWireValue> DecodeMessage(TQZMessageDynamicData& m, const TQZMessageLayout& layout,
                                      TQZRemoteResolver* resolver);

// A request (type 0, or 2 for a one-way method) or reply of a method with its sample values.
Ref<TQZMessageDynamicData> SampleRequest(const TQZMethodLayout& method, TStandInResolver& r);
Ref<TQZMessageDynamicData> SampleReply(const TQZMethodLayout& method, TStandInResolver& r);

// Total bytes of decoded texts (for the robustness checks).
size_t TextBytes(const std::vector<TWireValue>& values);

}  // namespace qz::testing
