// Loop iteration configurations: a teaching run stores one configuration per iteration and an
// ordinary run gets them back with the base restored; keyed slots follow the group keys onto
// new data; a cancelled teaching run keeps the old ones; a damaged stored index is skipped.
#include "model/control/loop_iterations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/table/testing/fake_table.h"
#include "model/control/control_module.h"
#include "model/control/loop_settings.h"
#include "model/control/reference_links.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using ::qz::testing::QueuedMessages;
using ::qz::testing::TFakeTable;

// A stand-in for the internal component: its configuration is one name.
class LoopIterations : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelControlModule();
    fComponent = NewOwned<TQZVariableInfoLink>();
    fComponent->set_Name("base");
  }
  IQZConfigPersistEx* Component() { return fComponent.get(); }
  // The configuration is loaded into a separate probe, so reading its name leaves fComponent
  // unchanged.
  std::string NameIn(const Ref<IQZObjectConfigWrapper>& c) {
    if (!c) return "(none)";
    Owned<TQZVariableInfoLink> probe = NewOwned<TQZVariableInfoLink>();
    c->LoadObject(probe.get());
    return probe->get_Name();
  }
  // A teaching run over n iterations; iteration i trains the name "<prefix>i".
  void Teach(int64_t n, const TQZTupleVector* keys, const std::string& prefix, bool complete) {
    // Begin has to precede the first renaming, because its snapshot must hold the name the
    // component had before training.
    fStore.Begin(kTeach, n, keys, Component(), nullptr);
    for (int64_t i = 0; i < n; ++i) {
      fComponent->set_Name(prefix + std::to_string(i));
      fStore.Save(kTeach, Component(), i, keys ? keys->Get(i) : nullptr);
    }
    // End hands the snapshot back for a cancelled run too, so the component gets its old name
    // whatever complete says.
    if (Ref<IQZObjectConfigWrapper> base = fStore.End(kTeach, complete)) {
      base->LoadObject(fComponent.get());
    }
  }
  // The groups come out in key order, not row order: "B", "A" gives A as group 0 and B as group 1.
  // The shared pointer keeps the keys alive after the local plan is gone.
  std::shared_ptr<const TQZTupleVector> KeysOf(std::vector<std::string> values) {
    table = TFakeTable::Create({dtString}, false);
    for (auto& v : values) table->AddRow({Variant(v)});
    std::vector<std::string> cols = {"COL1"};
    TQZLoopGroupPlan plan;
    EXPECT_TRUE(GroupByUniqueValues(nullptr, table.get(), cols, nullptr, plan));
    return plan.Keys;
  }

  static constexpr TQZLoopTrainingMode kTeach{true, true};
  static constexpr TQZLoopTrainingMode kRun{true, false};
  Owned<TQZVariableInfoLink> fComponent;
  TQZLoopIterationConfigurations fStore;
  Ref<TFakeTable> table;
};

TEST_F(LoopIterations, ATeachingRunStoresOnePerIterationAndARunAppliesThem) {
  Teach(3, nullptr, "n", true);
  // The last iteration left the name "n2", so this shows that the snapshot was loaded back.
  EXPECT_EQ(fComponent->get_Name(), "base");
  EXPECT_EQ(fStore.StoredCount(), 3);
  std::vector<int64_t> indexes;
  fStore.ForEachStored(
      [&](int64_t i, const TQZTupleMetaData* layout, const uint8_t*, IQZObjectConfigWrapper*) {
        // Slots stored without keys have no index, hence no layout to pass.
        EXPECT_FALSE(layout);
        indexes.push_back(i);
      });
  EXPECT_EQ(indexes, (std::vector<int64_t>{0, 1, 2}));

  fStore.Begin(kRun, 3, nullptr, Component(), nullptr);
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(NameIn(fStore.ConfigurationFor(i, nullptr)), "n" + std::to_string(i));
  }
  // An iteration beyond the trained ones runs with the base.
  EXPECT_EQ(NameIn(fStore.ConfigurationFor(5, nullptr)), "base");
  EXPECT_EQ(NameIn(fStore.End(kRun, true)), "base");
  // Ending an ordinary run leaves the stored set alone, even with completed true.
  EXPECT_EQ(fStore.StoredCount(), 3);
}

TEST_F(LoopIterations, WithoutTheNodesOwnConfigurationNothingIsKept) {
  // Teach is on here, which shows that SaveOwnConfiguration alone is enough to switch everything
  // off.
  TQZLoopTrainingMode off{false, true};
  fStore.Begin(off, 3, nullptr, Component(), nullptr);
  EXPECT_FALSE(fStore.Save(off, Component(), 0, nullptr));
  EXPECT_FALSE(fStore.End(off, true));
  EXPECT_FALSE(fStore.HasStored());
}

TEST_F(LoopIterations, KeyedSlotsFollowTheGroupKeys) {
  auto trained = KeysOf({"B", "A"});
  Teach(2, trained.get(), "k", true);  // A is group 0 ("k0"), B group 1 ("k1")
  EXPECT_EQ(fStore.StoredIdentifierTypes(), (std::vector<TQZDataType>{dtString}));

  auto fresh = KeysOf({"D", "B", "C"});  // groups B, C, D
  fStore.Begin(kRun, 3, fresh.get(), Component(), nullptr);
  std::vector<std::string> got;
  for (int64_t g = 0; g < 3; ++g) got.push_back(NameIn(fStore.ConfigurationFor(g, fresh->Get(g))));
  // B is now group 0 but was trained as group 1, so its key leads to slot 1 and "k1"; a lookup by
  // position would have given "k0". C and D were not trained and get the base.
  EXPECT_EQ(got, (std::vector<std::string>{"k1", "base", "base"}));
  fStore.End(kRun, true);

  std::vector<std::string> stored;
  fStore.ForEachStored(
      [&](int64_t i, const TQZTupleMetaData* layout, const uint8_t* key, IQZObjectConfigWrapper*) {
        std::string s;
        layout->TryGetAsString(key, 0, s);
        stored.push_back(s + std::to_string(i));
      });
  // The walk goes by key, and the number after each key is its slot.
  EXPECT_EQ(stored, (std::vector<std::string>{"A0", "B1"}));
}

TEST_F(LoopIterations, ACancelledTeachingRunKeepsThePreviousConfigurations) {
  Teach(2, nullptr, "old", true);
  // The cancelled run has three iterations against the two stored, so the count below would reveal
  // a replacement.
  Teach(3, nullptr, "new", false);
  EXPECT_EQ(fStore.StoredCount(), 2);
  fStore.Begin(kRun, 2, nullptr, Component(), nullptr);
  EXPECT_EQ(NameIn(fStore.ConfigurationFor(1, nullptr)), "old1");
  fStore.End(kRun, true);
}

TEST_F(LoopIterations, ManyIterationsWarnBeforeTraining) {
  std::vector<std::string> warnings;
  TQZLoopTrainingMode teach{true, true};
  // The count equals the threshold exactly, the smallest value that warns. With no internal
  // component, no snapshot is taken.
  fStore.Begin(teach, LoopCriticalIterationCount, nullptr, nullptr,
               [&](const std::string& w) { warnings.push_back(w); });
  // Passing false discards the many empty slots instead of storing them.
  fStore.End(teach, false);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Node training started with iterations count 100000. Training with many "
                          "iterations can cause memory overflow error."}));
}

TEST_F(LoopIterations, ADamagedStoredIndexIsSkippedWithAnError) {
  Ref<TQZObjectConfigWrapper> c = Make<TQZObjectConfigWrapper>();
  c->SaveObject(Component());
  std::vector<std::string> errors = QueuedMessages([&] {
    // Two slots accept the indexes 0 and 1, so 2 is the first number too high and -1 tests the
    // lower bound.
    fStore.BeginLoad(2, {});
    fStore.AddLoaded(1, {}, c);
    fStore.AddLoaded(2, {}, c);
    fStore.AddLoaded(-1, {}, c);
  });
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "Stored iteration configuration number 2 lies outside the 2 stored configurations",
                "Stored iteration configuration number -1 lies outside the 2 stored "
                "configurations"}));
  std::vector<int64_t> indexes;
  fStore.ForEachStored([&](int64_t i, const TQZTupleMetaData*, const uint8_t*,
                           IQZObjectConfigWrapper*) { indexes.push_back(i); });
  // Slot 0 was never filled and is passed over, while the valid item keeps its own number 1
  // despite the two errors after it.
  EXPECT_EQ(indexes, (std::vector<int64_t>{1}));

  // Keyed items load into the index.
  const TQZDataType types[] = {dtString};
  // Loading again starts from an empty set, so the two numbered slots above are gone.
  fStore.BeginLoad(1, types);
  const Variant key[] = {Variant(std::string("Z"))};
  fComponent->set_Name("z");
  Ref<TQZObjectConfigWrapper> z = Make<TQZObjectConfigWrapper>();
  z->SaveObject(Component());
  // The name goes back before Begin, otherwise the base snapshot would also read "z" and the
  // checks below could not tell the two apart.
  fComponent->set_Name("base");
  fStore.AddLoaded(0, key, z);
  auto keys = KeysOf({"Y", "Z"});
  fStore.Begin(kRun, 2, keys.get(), Component(), nullptr);
  // Y is group 0 and slot 0 is filled, yet Y is not in the index, so it gets the base and not the
  // configuration at its position.
  EXPECT_EQ(NameIn(fStore.ConfigurationFor(0, keys->Get(0))), "base");
  // Z is group 1, past the only slot by position; its key finds slot 0.
  EXPECT_EQ(NameIn(fStore.ConfigurationFor(1, keys->Get(1))), "z");
  fStore.End(kRun, true);
}

}  // namespace
}  // namespace qz
