// Parts of the execute node: nested update brackets, source messages, the usable-vendor check
// and the stored input ports of a node without a configuration of its own.

#include "model/control/exec_node_parts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/config_file.h"
#include "config/derived_keys.h"
#include "config/derived_scheme.h"
#include "config/persist_helpers.h"
#include "config/persist_object.h"
#include "config/published_props.h"
#include "config/testing/config_forms.h"
#include "core/errors/queued_exceptions.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "model/control/control_module.h"
#include "model/model_module.h"
#include "model/workflow/clone_contexts.h"

namespace qz {
namespace {

// Each case opens Depth levels, changes once at ChangeAt and closes them all with the same flag,
// counting the ends that answer true. The depth must be back at 0 afterwards, which catches an end
// that is not balanced.
TEST(ExecNodeBrackets, OneChangeNotificationAtTheOutermostEnd) {
  struct Case {
    const char* Name;
    int Depth;      // brackets opened
    int ChangeAt;   // depth at which the change happens (0: none)
    bool Accepted;  // EndUpdate(changed) of every level
    int Fires;
  };
  // In the three-level case with an outermost change, fPending goes 1, 10, 100 in binary on the
  // way in and 10, 1, 0 on the way out, and the last end fires. In the forty-level case the change
  // sits in bit 0 while levels 40 to 33 close, then travels down from level 32 to level 1.
  const Case cases[] = {
      {"one level, a change", 1, 1, true, 1},
      {"one level, no change", 1, 0, true, 0},
      {"three levels, change innermost", 3, 3, true, 1},
      {"three levels, change outermost", 3, 1, true, 1},
      {"cancelled brackets drop the change", 3, 3, false, 0},
      {"thirty-two levels", 32, 32, true, 1},
      {"forty levels still balance and fire once", 40, 40, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZNestedChangeBrackets brackets;
    int fires = 0;
    for (int d = 1; d <= c.Depth; ++d) {
      brackets.BeginUpdate();
      if (d == c.ChangeAt) {
        // Inside a bracket the answer is false: the caller must not notify now, because the
        // outermost end will do it.
        EXPECT_FALSE(brackets.Changed());
      }
    }
    for (int d = c.Depth; d >= 1; --d)
      if (brackets.EndUpdate(c.Accepted)) ++fires;
    EXPECT_EQ(fires, c.Fires);
    EXPECT_EQ(brackets.Depth(), 0);
  }
  // A fresh counter has depth 0 and no pending bit, so these calls show the behaviour outside any
  // bracket.
  TQZNestedChangeBrackets idle;
  EXPECT_TRUE(idle.Changed());         // outside a bracket: notify at once
  EXPECT_FALSE(idle.EndUpdate(true));  // an unbalanced end does nothing
  EXPECT_EQ(idle.Depth(), 0);
}

TEST(ExecNodeMessages, SourceTextsCarryTheGuidInBracesUpperCase) {
  // The GUID is given in lower case, so the expected texts show that the upper case comes from the
  // formatting.
  const TGUID g = Guid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
  EXPECT_EQ(SourceComponentText(SSourceComponentMalfunctioning, "Model", g),
            "\"Model\" GUID={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} source component is "
            "malfunctioning");
  EXPECT_EQ(SourceComponentText(SSourceComponentNotAvailable, "M", g),
            "\"M\" GUID={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} source component not available");
  EXPECT_EQ(Format(SSourceComponentNotFound, {GuidKeyText(g)}),
            "GUID={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} source component not found");
  EXPECT_EQ(Format(SExecutionNotAllowed, {std::string("M")}),
            "Execution of M component is not allowed");
  EXPECT_EQ(Format(SInheritanceNotPossible, {std::string("M")}),
            "Failed to set reference to \"M\" component for which inheritance is not possible");
}

// Vendors as plain objects: each knows its base and whether it is derived.
class TChainVendor : public TQZInterfacedObject {
  QZ_CLASS(TChainVendor, TQZInterfacedObject)

 public:
  // A plain pointer without ownership, which lets a vendor be its own base without a reference
  // cycle. The test's local references keep the vendors alive.
  TChainVendor* Base = nullptr;
  bool Derived = true;
};

// Four chain shapes and a null start: one step to a plain vendor, two steps, no base at all, and a
// vendor that is its own base. The last one never meets a null or a plain base, so only the depth
// limit, 64 by default, ends its walk.
TEST(ExecNodeVendors, UsableWhenTheChainEndsInAPlainVendor) {
  auto plain = Make<TChainVendor>();
  plain->Derived = false;
  auto first = Make<TChainVendor>();
  auto second = Make<TChainVendor>();
  auto broken = Make<TChainVendor>();
  auto cyclic = Make<TChainVendor>();
  first->Base = plain.get();
  second->Base = first.get();
  broken->Base = nullptr;
  cyclic->Base = cyclic.get();
  // Goes from the interface back to the test object. The lambdas below use the result without a
  // check, so the walk must not call them with null.
  auto of = [](IUnknown* v) { return dynamic_cast<TChainVendor*>(InterfaceToObject(v)); };
  auto baseOf = [of](IUnknown* v) -> Ref<IUnknown> {
    TChainVendor* b = of(v)->Base;
    return b ? Ref<IUnknown>(b->GetUnknownEntry()) : nullptr;
  };
  auto isDerived = [of](IUnknown* v) { return of(v)->Derived; };
  EXPECT_TRUE(IsUsableVendorChain(first->GetUnknownEntry(), baseOf, isDerived));
  EXPECT_TRUE(IsUsableVendorChain(second->GetUnknownEntry(), baseOf, isDerived));
  EXPECT_FALSE(IsUsableVendorChain(broken->GetUnknownEntry(), baseOf, isDerived));
  EXPECT_FALSE(
      IsUsableVendorChain(cyclic->GetUnknownEntry(), baseOf, isDerived));  // no endless walk
  // The loop is not entered for a null vendor, so baseOf, which would dereference null here, is
  // not called.
  EXPECT_FALSE(IsUsableVendorChain(nullptr, baseOf, isDerived));
}

// Input ports as the internal component stores them.
class TTestSockets : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TTestSockets, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TTestSockets)

 public:
  int32_t GetCount() const { return fCount; }
  void SetCount(int32_t v) { fCount = v; }
  std::string GetKind() const { return fKind; }
  void SetKind(std::string v) { fKind = std::move(v); }

 private:
  int32_t fCount = 0;
  std::string fKind;
};
QZ_PUBLISHED_PROPERTIES(TTestSockets, QZ_PROP(Count).Caption("Count"),
                        QZ_PROP(Kind).Caption("Kind"))

class TTestInternal : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TTestInternal, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TTestInternal)
};
// Declares the child under the same name that SaveInputSockets adds, "InputSockets"; the two have
// to stay equal.
void DefineTestInternal(IQZPublishedConfigSchemeTypeBuilder* builder) {
  builder->get_Elements()->AddElement("InputSockets", TTestSockets::PublishedSchemeType().get(),
                                      true, "");
}
const TQZPublishedClass& TTestInternal::PublishedClass() {
  // A function-local static is built at the first call and once, also when threads call at the
  // same time. The empty list stands where a class with published properties would pass them.
  static const TQZPublishedClass cls(&TTestInternal::StaticClass, {}, &DefineTestInternal);
  return cls;
}

// Stores the same ports twice, once against a source that has ports and once against none. Count
// differs from the source (2 against 1) and Kind is equal ("table"), so the derived form must hold
// Count and leave Kind out, while the full form holds both.
TEST(ExecNodeStoredInputs, OnlyTheInputPortsMarkedDerivedWhenTheSourceHasThem) {
  RegisterModelModule();
  // The comma expression yields a bool for the static, so the registration runs once per process
  // even if the test is repeated.
  static const bool registered = (RegisterPublishedClasses<TTestSockets, TTestInternal>(), true);
  (void)registered;
  Ref<IQZConfigSchemeType> internalType = TTestInternal::PublishedSchemeType();
  // The stored root takes the derived variant of the type, the counterpart of what
  // SaveInputSockets does for the child.
  Ref<IQZConfigSchemeType> derivedType = GetDerivedSchemeType(internalType.get());
  auto sockets = Make<TTestSockets>();
  sockets->SetCount(2);
  sockets->SetKind("table");

  // The source's configuration with input ports of its own.
  Ref<IQZConfig> source = CreateConfig("ConfigElement", internalType.get());
  Ref<IQZConfigWriterElement> sourceRoot = source->get_Elements()->Add("ConfigElement", nullptr);
  auto sourceSockets = Make<TTestSockets>();
  sourceSockets->SetCount(1);
  sourceSockets->SetKind("table");
  SaveObjectEx(sourceRoot.get(), static_cast<IQZConfigPersistEx*>(sourceSockets.get()),
               "InputSockets");

  struct Case {
    const char* Name;
    Ref<IQZConfigReaderElement> Base;
    bool Derived;
  };
  const Case cases[] = {
      {"source with input ports: only the differences, marked",
       sourceRoot.As<IQZConfigReaderElement>(), true},
      {"source without: the ports in full", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZConfig> stored = CreateConfig("InternalComponent", derivedType.get());
    Ref<IQZConfigWriterElement> root = stored->get_Elements()->Add("InternalComponent", nullptr);
    SaveInputSockets(root.get(), static_cast<IQZConfigPersistEx*>(sockets.get()), c.Base.get());
    Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
    // Exactly one child: nothing but the input ports may be stored in this form.
    ASSERT_EQ(reader->GetReaderElements()->get_Count(), 1);
    Ref<IQZConfigReaderElement> inputs = reader->GetReaderElements()->FindReader("InputSockets");
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->ReadInt32("Count"), 2);
    EXPECT_EQ(inputs->IsAssigned("Kind"), !c.Derived);  // unchanged from the source: not stored
    if (c.Derived) {
      EXPECT_TRUE(inputs->ReadBoolean(SDerivedKey));
    }
  }
}

// The first half saves a settings object with nothing set; the second extends that same stored
// element by hand into one with a reference and an internal component, loads it and saves it
// again. No WriteInternal hook is set on either object, so the component can return only through
// Held.
TEST(ExecNodeSettings, ANewNodeStoresOnlyTheFlagAndAMissingSourceKeepsItsComponent) {
  RegisterModelControlModule();
  static const bool registered = (RegisterPublishedClasses<TTestSockets, TTestInternal>(), true);
  (void)registered;
  auto fresh = Make<TQZExecNodeSettings>();
  Ref<IQZConfig> stored = CreateConfig("Component", fresh->get_SchemeType().get());
  Ref<IQZConfigWriterElement> root = stored->get_Elements()->Add("Component", nullptr);
  fresh->Save(root.get());
  Ref<IQZConfigReaderElement> reader = root.As<IQZConfigReaderElement>();
  EXPECT_TRUE(reader->IsAssigned("SaveOwnConfiguration"));
  EXPECT_FALSE(reader->IsAssigned("ReferencedVendorGuid"));
  EXPECT_EQ(reader->GetReaderElements()->get_Count(), 0);

  // A stored node whose source is missing: its internal component comes back unchanged.
  const TGUID source = Guid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  root->WriteGuid("ReferencedVendorGuid", source);
  auto sockets = Make<TTestSockets>();
  sockets->SetCount(4);
  sockets->SetKind("tree");
  // The component is stored under a scheme type of its own, which the settings object does not
  // know; it has to carry the element through as it is.
  Ref<IQZConfigWriterElement> internal = root->GetWriterElements()->Add(
      "InternalComponent", TTestInternal::PublishedSchemeType().get());
  SaveObjectEx(internal.get(), static_cast<IQZConfigPersistEx*>(sockets.get()), "InputSockets");
  auto loaded = Make<TQZExecNodeSettings>();
  loaded->Load(reader.get());
  EXPECT_EQ(loaded->ReferencedVendorGuid, source);
  ASSERT_TRUE(loaded->Held);
  Ref<IQZConfig> again = CreateConfig("Component", fresh->get_SchemeType().get());
  Ref<IQZConfigWriterElement> againRoot = again->get_Elements()->Add("Component", nullptr);
  loaded->Save(againRoot.get());
  // Comparing the written bytes also catches a changed order or an added default, not just lost
  // values.
  EXPECT_EQ(testing::WriteConfigXmlBytes(again.get(), false),
            testing::WriteConfigXmlBytes(stored.get(), false));
}

TEST(ExecNodeReference, ACopyFollowsItsCopiedSourceAndKeepsAnUncopiedOne) {
  const TGUID source = Guid("{00000001-0000-0000-0000-00000000000A}");
  const TGUID copied = Guid("{00000002-0000-0000-0000-00000000000B}");
  EXPECT_EQ(MappedReferencedVendorGuid(source), source);  // no copy under way
  // The pair lies in the outer context while the inner, empty one is current. Finding it shows
  // that the lookup goes on to enclosing contexts.
  auto outer = Make<TQZCloneComponentInitializeContext>(TGUID{});
  outer->AddMapping(source, copied);  // the source node's vendor was copied too
  TQZCloneContextRegistration outerRegistration(outer.get());
  auto inner = Make<TQZCloneComponentInitializeContext>(TGUID{});
  TQZCloneContextRegistration registration(inner.get());
  EXPECT_EQ(MappedReferencedVendorGuid(source), copied);
  const TGUID other = Guid("{00000003-0000-0000-0000-00000000000C}");
  EXPECT_EQ(MappedReferencedVendorGuid(other), other);  // copied alone: the first source
}

TEST(ExecNodeMessages, SourceNotFoundIsQueuedOutsideCopiesMovesAndRollbacks) {
  const TGUID g = Guid("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  {
    // The message names the node that misses its source as its sender.
    Ref<TQZInterfacedObject> node = Make<TQZInterfacedObject>();
    // Declared after the node, so the block ends before the sender is released.
    TQZQueuedExceptionsBlock block;
    EXPECT_TRUE(ReportSourceComponentNotFound(g, false, node.get()));
    try {
      // Ending the block with qeaRaise throws what was queued; reaching the next line would mean
      // that nothing was.
      block.End(qeaRaise);
      ADD_FAILURE() << "nothing queued";
    } catch (const EQZException& e) {
      EXPECT_STREQ(e.what(),
                   "GUID={0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} source component not found");
      EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(node.get()));
    }
  }
  {
    TQZQueuedExceptionsBlock block;
    // The rollback case comes before any clone context is registered, so the flag alone has to
    // silence it. The copy case then passes false and relies on the context.
    EXPECT_FALSE(ReportSourceComponentNotFound(g, true, nullptr));  // rolled back
    auto clone = Make<TQZCloneComponentInitializeContext>(TGUID{});
    TQZCloneContextRegistration registration(clone.get());
    EXPECT_FALSE(ReportSourceComponentNotFound(g, false, nullptr));  // copied
    // Both silent calls share one block; its clean end proves that neither queued anything.
    EXPECT_EQ(testing::ErrorOf([&] { block.End(qeaRaise); }), testing::kNoError);
  }
}

}  // namespace
}  // namespace qz
