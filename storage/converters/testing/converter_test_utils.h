// Helpers of the converter tests: streams over text, canonical XML text, running one
// converter over a part, and the messages queued meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.h"
#include "storage/converters/xml_converter.h"

namespace qz::testing {

Ref<IQZStream> StreamOf(std::string_view text);
// The whole stream from its start; the position is left as it was.
std::string TextOf(IQZStream* stream);
// The root element of the XML text, serialised without declaration and indentation (fixture
// text may be indented: blank text is dropped).
std::string Canon(std::string_view xml);

// One queued message: its type and text.
struct TQueuedMessage {
  TQZExceptionType Type = etError;
  std::string Text;
  friend bool operator==(const TQueuedMessage&, const TQueuedMessage&) = default;
};
std::ostream& operator<<(std::ostream& os, const TQueuedMessage& m);

struct TConversionResult {
  bool Changed = false;
  std::string Output;  // the part as the caller would load it
  std::vector<TQueuedMessage> Messages;
};

// Runs the converters, in order, over the part inside a queued-exception block.
TConversionResult RunOver(const std::vector<TQZCustomConverterClass>& converters,
                          std::string_view xml, const std::string& version = "0.0.0-0");

// Runs body inside a queued-exception block and returns what was queued.
template <class F>
std::vector<TQueuedMessage> CollectQueued(F&& body);
std::vector<TQueuedMessage> CollectQueuedImpl(void (*call)(void*), void* arg);
template <class F>
std::vector<TQueuedMessage> CollectQueued(F&& body) {
  return CollectQueuedImpl([](void* f) { (*static_cast<F*>(f))(); }, &body);
}

// The registered converter class of that name (null when none).
TQZCustomConverterClass RegisteredConverter(std::string_view className);

}  // namespace qz::testing
