// Helpers of the converter tests: streams over text, canonical XML text, running one
// converter over a part, and the messages queued meanwhile.
#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "converters/xml_converter.h"
#include "core/errors/exceptions.h"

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

// One row of a converter table: the converter, its input part, the part expected (empty: the part
// stays as it was read, not even re-serialised), the change flag and the queued messages.
struct TConverterCase {
  std::string Name;
  std::string ClassName;
  std::string Input;
  std::string Expected;
  bool Changed = true;
  std::vector<TQueuedMessage> Messages = {};
};
void PrintTo(const TConverterCase& c, std::ostream* os);
// The rows of several table parts, in order.
std::vector<TConverterCase> JoinCases(
    std::initializer_list<std::vector<TConverterCase> (*)()> parts);
// Runs the row's converter over its input and checks output, change flag and messages; mask (when
// given) rewrites the canonical output first (e.g. GUIDs made fresh by the converter).
void ExpectConversion(const TConverterCase& c, std::string (*mask)(const std::string&) = nullptr);

// The registration of the converter class of that name (null when none).
TQZCustomCompatConverterRegistrator* ConverterRegistration(std::string_view className);
// The registered converter class of that name (null when none).
TQZCustomConverterClass RegisteredConverter(std::string_view className);

}  // namespace qz::testing
