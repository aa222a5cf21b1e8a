// Clone, update and reset contexts: how each maps, finds and keeps GUIDs, their nesting in the
// execution context, and the rewriting of GUID references in a stored configuration.

#include "model/workflow/clone_contexts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config_file.h"
#include "config/testing/config_test_types.h"
#include "model/model_module.h"
#include "model/workflow/workflow.h"

namespace qz {
namespace {

// The four values differ, so a mixed-up GUID cannot satisfy a comparison by chance. kBase serves
// as the base node's id and is never mapped.
constexpr TGUID kA = Guid("{0000000A-0000-0000-0000-000000000001}");
constexpr TGUID kB = Guid("{0000000B-0000-0000-0000-000000000002}");
constexpr TGUID kC = Guid("{0000000C-0000-0000-0000-000000000003}");
constexpr TGUID kBase = Guid("{0000BA5E-0000-0000-0000-000000000004}");

// The numbers match the enum in the first test; the later tests pass 0 and 1 directly. A number
// other than 1 or 2 gives a plain context.
Ref<TQZCloneComponentInitializeContext> MakeOfKind(int kind) {
  switch (kind) {
    case 1:
      return Make<TQZUpdateDerivedComponentConfigurationContext>(kBase);
    case 2:
      return Make<TQZResetDerivedComponentConfigurationContext>(kBase);
    default:
      return Make<TQZCloneComponentInitializeContext>(kBase);
  }
}

// Gives null for a plain context, so the table's cases call it just for the update and reset
// kinds.
IQZUpdateDerivedComponentConfigurationContext* AsUpdate(TQZCloneComponentInitializeContext* c) {
  return dynamic_cast<IQZUpdateDerivedComponentConfigurationContext*>(c);
}

TEST(CloneContexts, MapFindAndKeepByKind) {
  enum { kPlain = 0, kUpdate = 1, kReset = 2 };
  struct Case {
    const char* Name;
    int Kind;
    // Runs against the context; the expectations are inside.
    std::function<void(TQZCloneComponentInitializeContext*)> Check;
  };
  const Case cases[] = {
      {"plain: two maps of one GUID give two fresh GUIDs, the lookup answers the first", kPlain,
       [](TQZCloneComponentInitializeContext* c) {
         TGUID first{}, second{}, found{};
         EXPECT_TRUE(c->MapGuid(kA, first));
         EXPECT_TRUE(c->MapGuid(kA, second));
         EXPECT_NE(first, kA);
         EXPECT_NE(first, TGUID{});
         EXPECT_NE(first, second);
         EXPECT_TRUE(c->TryGetMappedGuid(kA, found, false));
         // The second MapGuid returned its own GUID but did not replace the pair recorded by the
         // first.
         EXPECT_EQ(found, first);
         // No pair was recorded for kB and the context has no parent, so asking for the parents
         // changes nothing.
         EXPECT_FALSE(c->TryGetMappedGuid(kB, found, true));
       }},
      {"reset: the second map answers the first result again", kReset,
       [](TQZCloneComponentInitializeContext* c) {
         TGUID first{}, second{};
         EXPECT_TRUE(c->MapGuid(kA, first));
         EXPECT_TRUE(c->MapGuid(kA, second));
         // The first call recorded its fresh GUID, and the second finds that pair before it would
         // make another.
         EXPECT_EQ(first, second);
       }},
      {"reset: a reported pair maps the base GUID back to the derived one; kept GUIDs are not "
       "recorded",
       kReset,
       [](TQZCloneComponentInitializeContext* c) {
         AsUpdate(c)->AddGuidPair(kA, kB);
         AsUpdate(c)->AddGuidPair(kA, kC);  // the first pair stays
         AsUpdate(c)->AddKeptGuid(kC);
         TGUID mapped{};
         EXPECT_TRUE(c->MapGuid(kA, mapped));
         EXPECT_EQ(mapped, kB);
         // kC was the target of the dropped pair and was then reported as kept. Neither leaves a
         // trace in a reset context, so kC is treated like an unknown GUID.
         EXPECT_TRUE(c->MapGuid(kC, mapped));
         EXPECT_NE(mapped, kC);  // not kept: a fresh GUID
       }},
      {"update: a kept GUID is neither mapped nor found", kUpdate,
       [](TQZCloneComponentInitializeContext* c) {
         AsUpdate(c)->AddKeptGuid(kA);
         TGUID mapped = kC;
         EXPECT_FALSE(c->MapGuid(kA, mapped));
         // The parents are asked for here too, yet the kept test answers before any search starts.
         EXPECT_FALSE(c->TryGetMappedGuid(kA, mapped, true));
         EXPECT_TRUE(c->MapGuid(kB, mapped));  // not kept: fresh
         EXPECT_NE(mapped, kB);
       }},
      {"update: a reported pair keeps the derived GUID and finds it for the base GUID", kUpdate,
       [](TQZCloneComponentInitializeContext* c) {
         AsUpdate(c)->AddGuidPair(kA, kB);
         TGUID found{};
         EXPECT_TRUE(c->TryGetMappedGuid(kA, found, false));
         EXPECT_EQ(found, kB);
         // AddGuidPair alone made kB kept; there was no separate AddKeptGuid call.
         EXPECT_FALSE(c->MapGuid(kB, found));  // kB is kept
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own context, so pairs and kept GUIDs do not carry over from one case to
    // the next.
    Ref<TQZCloneComponentInitializeContext> context = MakeOfKind(c.Kind);
    EXPECT_EQ(context->GetBaseNodeGlobalId(), kBase);
    // No registration is alive while this loop runs, so there is no current context to become the
    // parent.
    EXPECT_FALSE(context->GetParentContext());
    c.Check(context.get());
  }
}

TEST(CloneContexts, RegistrationNestsAndParentsAreSearchedOnlyWhenAsked) {
  Ref<TQZCloneComponentInitializeContext> outer = MakeOfKind(0);
  outer->AddMapping(kA, kB);
  {
    TQZCloneContextRegistration outerRegistration(outer.get());
    // A plain context is registered under the clone interface alone.
    EXPECT_FALSE(ContextHasValue(IQZUpdateDerivedComponentConfigurationContext::IID));
    // This has to be built while outerRegistration is alive, because the constructor is what reads
    // the parent.
    Ref<TQZCloneComponentInitializeContext> inner = MakeOfKind(1);
    EXPECT_EQ(inner->GetParentContext().get(),
              static_cast<IQZCloneComponentInitializeContext*>(outer.get()));
    // Declared after outerRegistration and so destroyed before it, which unwinds the two
    // registrations in reverse order.
    TQZCloneContextRegistration innerRegistration(inner.get());
    Ref<IQZCloneComponentInitializeContext> current;
    ASSERT_TRUE(TryGetContextValue(current));
    // Casting back to the class compares the objects themselves, whichever interface pointer the
    // context handed out.
    EXPECT_EQ(dynamic_cast<TQZCloneComponentInitializeContext*>(current.get()), inner.get());
    Ref<IQZUpdateDerivedComponentConfigurationContext> update;
    EXPECT_TRUE(TryGetContextValue(update));

    TGUID found{};
    // The pair kA to kB is held by outer. The inner context has no pair of its own, so the answer
    // turns on the SearchParents argument.
    EXPECT_FALSE(current->TryGetMappedGuid(kA, found, false));
    EXPECT_TRUE(current->TryGetMappedGuid(kA, found, true));
    EXPECT_EQ(found, kB);

    innerRegistration.EndUpdateRegistration();
    EXPECT_FALSE(ContextHasValue(IQZUpdateDerivedComponentConfigurationContext::IID));
    // Ending the update registration must leave the clone registration in place, with inner still
    // the current context.
    ASSERT_TRUE(TryGetContextValue(current));
    EXPECT_EQ(dynamic_cast<TQZCloneComponentInitializeContext*>(current.get()), inner.get());
  }
  // Both registrations ended with the block, so nothing is left for a later test to take as a
  // parent.
  EXPECT_FALSE(ContextHasValue(IQZCloneComponentInitializeContext::IID));
}

TEST(CloneContexts, UpdateContextAnswersBothInterfaces) {
  Ref<TQZCloneComponentInitializeContext> c = MakeOfKind(1);
  Ref<IQZCloneComponentInitializeContext> asClone(
      static_cast<IQZCloneComponentInitializeContext*>(c.get()));
  // Going from one interface to the other must reach the same object: the GUID kept through
  // asUpdate is then refused through asClone.
  Ref<IQZUpdateDerivedComponentConfigurationContext> asUpdate =
      asClone.As<IQZUpdateDerivedComponentConfigurationContext>();
  ASSERT_TRUE(asUpdate);
  asUpdate->AddKeptGuid(kA);
  TGUID mapped{};
  EXPECT_FALSE(asClone->MapGuid(kA, mapped));
  Ref<TQZCloneComponentInitializeContext> plain = MakeOfKind(0);
  EXPECT_FALSE(Supports(static_cast<IQZCloneComponentInitializeContext*>(plain.get()),
                        IQZUpdateDerivedComponentConfigurationContext::IID));
}

class RemapGuids : public ::testing::Test {
 protected:
  // Runs once, before the first test of this suite builds a type on the workflow link's published
  // type.
  static void SetUpTestSuite() { RegisterModelModule(); }
};

TEST_F(RemapGuids, RewritesTheKnownKeysOutsideLinks) {
  using testing::TypeMaker;
  // Derived from the link type, so recognising it takes a walk up the base types. Both keys are on
  // the rewritten list, which leaves the link rule as the one reason for them to stay unchanged.
  Ref<IQZConfigSchemeType> link = TypeMaker("RemapLink")
                                      .Base(TQZWorkFlowLink::PublishedSchemeType())
                                      .Guid("NodeGuid")
                                      .Guid("VendorGuid");
  // NodeGuid is declared here but gets no value below, which exercises the test for assigned keys.
  Ref<IQZConfigSchemeType> child =
      TypeMaker("RemapChild").Guid("ReferencedVendorGuid").Guid("NodeGuid").Elem("Link", link);
  Ref<IQZConfigSchemeType> root = TypeMaker("RemapRoot")
                                      .Guid("GlobalNodeID")
                                      .Guid("VendorGuid")
                                      .Guid("BaseComponentVendorGuid")
                                      .Guid("DerivedComponentVendorGuid")
                                      .Guid("OtherGuid")
                                      .String("NodeGuidText")
                                      .Elem("Child", child);
  Ref<IQZConfig> config = CreateConfig("ConfigElement", root.get());
  Ref<IQZConfigWriterElement> r = config->get_Elements()->Add("ConfigElement", nullptr);
  r->WriteGuid("GlobalNodeID", kA);
  r->WriteGuid("VendorGuid", kB);
  r->WriteGuid("BaseComponentVendorGuid", kA);
  r->WriteGuid("DerivedComponentVendorGuid", kC);  // no pair: unchanged
  r->WriteGuid("OtherGuid", kA);                   // not a remapped key
  r->WriteString("NodeGuidText", "x");
  Ref<IQZConfigWriterElement> c = r->GetWriterElements()->Add("Child", nullptr);
  c->WriteGuid("ReferencedVendorGuid", kB);
  Ref<IQZConfigWriterElement> l = c->GetWriterElements()->Add("Link", nullptr);
  l->WriteGuid("NodeGuid", kA);
  l->WriteGuid("VendorGuid", kB);
  auto wrapper = Make<TQZObjectConfigWrapper>(config);
  // Taken before the rewriting, so it can show that the rewriting does not reach a clone's
  // content.
  Ref<IQZObjectConfigWrapper> shared = wrapper->Clone();

  const TGUID a2 = Guid("{000000A2-0000-0000-0000-000000000000}");
  const TGUID b2 = Guid("{000000B2-0000-0000-0000-000000000000}");
  // The pairs are split over two contexts: kB is known to the parent and kA to the context passed
  // in, so the results below need both levels. The parent must be registered before the second
  // context is made; the second one is passed directly and needs no registration.
  Ref<TQZCloneComponentInitializeContext> outer = MakeOfKind(0);
  outer->AddMapping(kB, b2);  // found through the parent
  TQZCloneContextRegistration registration(outer.get());
  Ref<TQZCloneComponentInitializeContext> context = MakeOfKind(0);
  context->AddMapping(kA, a2);
  RemapConfigurationGuids(wrapper.get(), context.get());

  Ref<IQZConfigReaderElement> e;
  // Read back through the wrapper and not through r, because the rewriting worked on a copy of the
  // tree that r was written to.
  wrapper->GetConfigElement(e);
  EXPECT_EQ(e->ReadGuid("GlobalNodeID"), a2);
  EXPECT_EQ(e->ReadGuid("VendorGuid"), b2);
  EXPECT_EQ(e->ReadGuid("BaseComponentVendorGuid"), a2);
  EXPECT_EQ(e->ReadGuid("DerivedComponentVendorGuid"), kC);
  EXPECT_EQ(e->ReadGuid("OtherGuid"), kA);
  Ref<IQZConfigReaderElement> ce = e->GetReaderElements()->FindReader("Child");
  ASSERT_TRUE(ce);
  EXPECT_EQ(ce->ReadGuid("ReferencedVendorGuid"), b2);
  EXPECT_FALSE(ce->IsAssigned("NodeGuid"));  // unassigned keys are not written
  Ref<IQZConfigReaderElement> le = ce->GetReaderElements()->FindReader("Link");
  ASSERT_TRUE(le);
  EXPECT_EQ(le->ReadGuid("NodeGuid"), kA);  // inside a link: untouched
  EXPECT_EQ(le->ReadGuid("VendorGuid"), kB);

  // A clone taken before keeps the old content.
  Ref<IQZConfigReaderElement> old;
  shared->GetConfigElement(old);
  EXPECT_EQ(old->ReadGuid("GlobalNodeID"), kA);
}

}  // namespace
}  // namespace qz
