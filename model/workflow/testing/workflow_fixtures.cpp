/*
 * Runs a test body inside a block of queued exceptions and hands back the messages, and turns
 * persistable objects into bytes and back through a temporary config document. Saving and loading
 * must use the same root name and scheme type, or the bytes would not match the document.
 */
#include "model/workflow/testing/workflow_fixtures.h"

#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/errors/queued_exceptions.h"

namespace qz::testing {

namespace {

std::vector<std::string> CollectQueued(void (*call)(void*), void* arg, bool withCause) {
  std::vector<std::string> messages;
  TQZQueuedExceptionsBlock block;
  try {
    call(arg);
  } catch (...) {
    // When the body itself throws, the errors queued before are dropped and its own exception goes
    // on to the test.
    block.End(qeaIgnore);
    throw;
  }
  if (auto* ctx = dynamic_cast<TQZQueueExceptionContext*>(block.Context().get())) {
    OwnedException aggregate = ctx->BuildAggregate("queued");
    if (auto* agg = dynamic_cast<EQZAggregateException*>(aggregate.get()))
      for (const ExceptionPtr& e : agg->Items()) {
        std::string message(e->Message());
        // Only the direct inner exception is added: outer "A" with inner "B" gives "A <- B".
        if (withCause && e->InnerException())
          message += " <- " + std::string(e->InnerException()->Message());
        messages.push_back(std::move(message));
      }
  }
  // The messages are already copied, so the errors can be ignored here.
  block.End(qeaIgnore);
  return messages;
}

}  // namespace

std::vector<std::string> QueuedMessagesImpl(void (*call)(void*), void* arg) {
  return CollectQueued(call, arg, false);
}

std::vector<std::string> QueuedMessagesWithCauseImpl(void (*call)(void*), void* arg) {
  return CollectQueued(call, arg, true);
}

std::string SaveObjectBytes(IQZConfigPersistEx* obj, bool binary) {
  Ref<IQZConfigSchemeType> type = obj->get_SchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
  config->WriteObjectEx("Root", obj);
  return binary ? WriteConfigBinaryBytes(config.get()) : WriteConfigXmlBytes(config.get(), true);
}

void LoadObjectBytes(IQZConfigPersist* obj, IQZConfigSchemeType* type, std::string_view bytes,
                     bool binary) {
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type).get());
  if (binary)
    ReadConfigBinaryBytes(config.get(), bytes);
  else
    ReadConfigXmlBytes(config.get(), bytes);
  config->ReadObject("Root", obj);
}

}  // namespace qz::testing
