// Helpers of the workflow tests: the messages a body hands to the queued exceptions, and a
// workflow's stored forms (XML and binary) with the document round trip.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config_tree.h"
#include "core/base/object.h"

namespace qz::testing {

// The messages of the errors that body queued (collected by a block of its own).
std::vector<std::string> QueuedMessagesImpl(void (*call)(void*), void* arg);
template <class F>
std::vector<std::string> QueuedMessages(F&& body) {
  return QueuedMessagesImpl([](void* f) { (*static_cast<F*>(f))(); }, &body);
}

// A stored form of one persistable object under the root element "Root" of its own type.
struct TStoredForm {
  const char* Name;
  bool Binary;
};
inline constexpr TStoredForm kStoredForms[] = {{"xml", false}, {"binary", true}};

// Writes obj into a new document of its scheme type and answers the bytes.
std::string SaveObjectBytes(IQZConfigPersistEx* obj, bool binary);
// Reads bytes (written by SaveObjectBytes for an object of type) into obj; the document's
// load runs its config-loaded handlers at the end (its own load context, finished).
void LoadObjectBytes(IQZConfigPersist* obj, IQZConfigSchemeType* type, std::string_view bytes,
                     bool binary);

}  // namespace qz::testing
