/*
 * Checks the lock level table and its range error, the captions registered for an enum type, and
 * the nesting of backup contexts. The caption and backup tests exercise declarations from other
 * model headers, not the helpers of model_common.h. Errors are compared by their full text, so
 * rewording a message breaks a test.
 */
#include "model/model_common.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "model/backup_context.h"
#include "model/model_types.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(LockKindToLevel, MapsTheTenKinds) {
  const int32_t expected[10] = {1, 2, 0, 2, 2, 2, 0, 0, 0, 0};
  for (uint8_t kind = 0; kind < 10; ++kind) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(LockKindToLevel(kind), expected[kind]);
  }
}

// An undefined kind raises instead of answering an arbitrary level.
TEST(LockKindToLevel, KindsAboveNineRaise) {
  // 10 is the first value past the table and 255 the largest a uint8_t holds, so both ends of the
  // undefined range are covered.
  for (uint8_t kind : {uint8_t{10}, uint8_t{11}, uint8_t{200}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(ErrorOf([&] { LockKindToLevel(kind); }),
              "Value " + std::to_string(kind) + " of \"Kind\" parameter is out of [0; 9] range");
  }
}

TEST(DerivedModelComponentTarget, Captions) {
  EXPECT_EQ(GetEnumTypeCaption<TQZDerivedModelComponentTarget>(), "Target node types");
  EXPECT_EQ(GetEnumValueCaption(ctExecNode), "Node Execution and Loop");
  EXPECT_EQ(GetEnumValueCaption(ctDerivedNode), "Derived nodes");
  // The lookup by name takes the qualified "unit.type" string and must agree with the typed lookup
  // above.
  EXPECT_EQ(GetEnumTypeCaptionByName("QZ_DerivedModelComponentIntf.TQZDerivedModelComponentTarget"),
            "Target node types");
}

// Has no state of its own: the test needs only two objects whose identities can be told apart.
class TItem : public TQZImplements<TQZCustomInterfacedObject, IUnknown> {
  QZ_CLASS(TItem, TQZCustomInterfacedObject)
};

// Code running inside a backup operation finds the innermost context and its item.
TEST(BackupContext, CarriesItsItemThroughTheExecutionContext) {
  Ref<TItem> outerItem = Make<TItem>();
  Ref<TItem> innerItem = Make<TItem>();
  Ref<IQZBackupContextEx> found;
  EXPECT_FALSE(TryGetContextValue(found));
  {
    TQZContextValueGuard outer(IQZBackupContextEx::IID,
                               CreateBackupContext(outerItem->GetUnknownEntry(), true).get());
    {
      // The inner guard hides the outer value until its block ends. The opposite flags, true
      // outside and false inside, show which context was found.
      TQZContextValueGuard inner(IQZBackupContextEx::IID,
                                 CreateBackupContext(innerItem->GetUnknownEntry(), false).get());
      ASSERT_TRUE(TryGetContextValue(found));
      EXPECT_TRUE(SameInterfaceInstance(found->get_Item().get(), innerItem->GetUnknownEntry()));
      EXPECT_FALSE(found->get_ItemFlag());
      Ref<IQZBackupContext> plain;
      EXPECT_EQ(found->QueryInterface(IQZBackupContext::IID, plain.put_void()), S_OK);
    }
    // The same variable is filled again, so the outer item replaces the inner one it still held.
    ASSERT_TRUE(TryGetContextValue(found));
    EXPECT_TRUE(SameInterfaceInstance(found->get_Item().get(), outerItem->GetUnknownEntry()));
    EXPECT_TRUE(found->get_ItemFlag());
  }
  EXPECT_FALSE(TryGetContextValue(found));
}

}  // namespace
}  // namespace qz
