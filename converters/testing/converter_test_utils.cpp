/*
 * Runs converters over XML text held in memory and gathers the outcome for test assertions.
 * ExpectConversion looks up a registered class, RunOver feeds the text through RunConverters
 * inside a queued-exception block, and the resulting stream is read back as text. Queued messages
 * come back as pairs of type and text, so a table row can be compared field by field.
 */
#include "converters/testing/converter_test_utils.h"

#include <gtest/gtest.h>

#include <ostream>

#include "core/errors/queued_exceptions.h"

namespace qz::testing {

Ref<IQZStream> StreamOf(std::string_view text) { return CreateMemoryIntfStream(text, false); }

std::string TextOf(IQZStream* stream) {
  const int64_t position = stream->get_Position();
  stream->set_Position(0);
  std::string text(static_cast<size_t>(stream->get_Size()), '\0');
  // An empty stream skips the read, so ReadBuffer never gets a zero-length span.
  if (!text.empty()) stream->ReadBuffer({reinterpret_cast<uint8_t*>(text.data()), text.size()});
  stream->set_Position(position);
  return text;
}

std::string Canon(std::string_view xml) {
  TXMLDocument doc = LoadXMLDocument(xml);
  return SaveNodeToString(doc.DocumentElement());
}

std::ostream& operator<<(std::ostream& os, const TQueuedMessage& m) {
  return os << "{" << static_cast<int>(m.Type) << ", \"" << m.Text << "\"}";
}

std::vector<TQueuedMessage> CollectQueuedImpl(void (*call)(void*), void* arg) {
  std::vector<TQueuedMessage> messages;
  TQZQueuedExceptionsBlock block;
  try {
    call(arg);
  } catch (...) {
    // The block is ended on both paths; here the queue is ignored, so the body's own exception is
    // the one that propagates.
    block.End(qeaIgnore);
    throw;
  }
  if (auto* ctx = dynamic_cast<TQZQueueExceptionContext*>(block.Context().get())) {
    OwnedException aggregate = ctx->BuildAggregate("queued");
    if (auto* agg = dynamic_cast<EQZAggregateException*>(aggregate.get())) {
      for (const ExceptionPtr& e : agg->Items()) {
        TQueuedMessage m;
        m.Text = e->Message();
        // An item that is not an EQZException keeps the default type etError.
        if (auto* q = dynamic_cast<const EQZException*>(e.get())) m.Type = q->ExceptionType();
        messages.push_back(std::move(m));
      }
    }
  }
  block.End(qeaIgnore);
  return messages;
}

TConversionResult RunOver(const std::vector<TQZCustomConverterClass>& converters,
                          std::string_view xml, const std::string& version) {
  TConversionResult result;
  Ref<IQZStream> stream = StreamOf(xml);
  Ref<IUnknown> data = stream.As<IUnknown>();
  TQZConverters choice{converters, version};
  result.Messages = CollectQueued([&] { result.Changed = RunConverters(choice, data); });
  // After a change the result is taken from data, which RunConverters may have replaced; otherwise
  // the input stream itself is read back.
  Ref<IQZStream> out = result.Changed ? data.As<IQZStream>() : stream;
  result.Output = TextOf(out.get());
  return result;
}

TQZCustomCompatConverterRegistrator* ConverterRegistration(std::string_view className) {
  TQZCompatConverterRegistry* registry = GetConverters();
  if (!registry) return nullptr;
  for (auto* r = registry->First; r; r = r->Next)
    if (r->ConverterClass->ClassName() == className) return r;
  return nullptr;
}

void PrintTo(const TConverterCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TConverterCase> JoinCases(
    std::initializer_list<std::vector<TConverterCase> (*)()> parts) {
  std::vector<TConverterCase> all;
  for (auto make : parts) {
    std::vector<TConverterCase> part = make();
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

void ExpectConversion(const TConverterCase& c, std::string (*mask)(const std::string&)) {
  TQZCustomConverterClass cls = RegisteredConverter(c.ClassName);
  // ASSERT_NE returns from this function on failure, so RunOver is not reached with a null class.
  ASSERT_NE(cls, nullptr) << c.ClassName << " is not registered";
  const TConversionResult result = RunOver({cls}, c.Input);
  EXPECT_EQ(result.Changed, c.Changed);
  if (c.Expected.empty()) {
    EXPECT_EQ(result.Output, c.Input);  // not even re-serialised
  } else {
    // Both sides pass through Canon, so indentation does not count. The mask touches the actual
    // output only, so Expected has to hold the text the mask produces.
    const std::string output = Canon(result.Output);
    EXPECT_EQ(mask ? mask(output) : output, Canon(c.Expected));
  }
  EXPECT_EQ(result.Messages, c.Messages);
}

TQZCustomConverterClass RegisteredConverter(std::string_view className) {
  auto* r = ConverterRegistration(className);
  return r ? r->ConverterClass : nullptr;
}

}  // namespace qz::testing
