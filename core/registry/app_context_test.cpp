/*
 * Checks that both context objects start in amDesign and psNone, and that a child scope reaches
 * objects added only to its parent. Values written through the editable interfaces found from the
 * node are read back through the read-only ones, so both lookups must end at the same object.
 */
#include "core/registry/app_context.h"

#include <gtest/gtest.h>

#include "core/registry/scopes.h"

namespace qz {
namespace {

TEST(ApplicationContexts, StartAtZeroAndAreFoundThroughAScope) {
  Ref<TQZInterfacedApplicationContext> app = Make<TQZInterfacedApplicationContext>();
  Ref<TQZInterfacedProcessingContext> proc = Make<TQZInterfacedProcessingContext>();
  EXPECT_EQ(app->get_ApplicationMode(), amDesign);
  EXPECT_EQ(proc->get_ProcessingState(), psNone);

  // A session places both in its scope; code below finds them by interface.
  Owned<TQZInterfacesScope> session(TQZInterfacesScope::Create(nullptr));
  Owned<TQZInterfacesScope> node(TQZInterfacesScope::Create(nullptr));
  InitializeChildScope(session.get(), node->AsScope());
  session->Add(static_cast<IQZEditableApplicationContext*>(app.get()));
  session->Add(static_cast<IQZEditableProcessingContext*>(proc.get()));

  // Nothing was added to node itself, so these lookups succeed only through the link made by
  // InitializeChildScope.
  node->Get<IQZEditableApplicationContext>()->set_ApplicationMode(amRun);
  node->Get<IQZEditableProcessingContext>()->set_ProcessingState(psTeach);
  EXPECT_EQ(node->Get<IQZApplicationContext>()->get_ApplicationMode(), amRun);
  EXPECT_EQ(node->Get<IQZProcessingContext>()->get_ProcessingState(), psTeach);
  EXPECT_EQ(EnumInfoOf<TQZProcessingState>()->IdentifierOf(psExecute), "psExecute");
}

}  // namespace
}  // namespace qz
