/*
 * Checks the lookup order, slot handling and release of members in the interface container, and
 * the ownership of the object holder. The fixture owns one container, keeps an interface reference
 * to query it by, and makes two members that differ only in the number they return. The tests add
 * the members they need, and reference counts show what the container still holds.
 */
#include "config/containers.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

struct IQZTestX : IUnknown {
  QZ_INTERFACE(IQZTestX, IUnknown, "{5B0D1A52-7F7E-4E0B-9E21-0C7F2A6B9D10}", "QZ_Test")
  virtual int Which() = 0;
};

class TMember : public TQZImplements<TQZInterfacedObject, IQZTestX, IQZInterfacesContainer> {
  QZ_CLASS(TMember, TQZInterfacedObject)

 public:
  explicit TMember(int id) : fId(id) {}
  int Which() override { return fId; }
  // Add and Delete are here only so that a member also answers for the container's interface; the
  // first test uses this to show that the container's own answer wins.
  bool Add(IUnknown*) override { return false; }
  bool Delete(IUnknown*) override { return false; }

 private:
  int fId;
};

class InterfacesContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    c = NewOwned<TQZInterfacesContainer>();
    unk = Ref<IUnknown>(c->GetUnknownEntry());
    a = Make<TMember>(1);
    b = Make<TMember>(2);
  }
  void TearDown() override {
    unk = nullptr;
    c.reset();
  }
  // Delete compares raw pointers, so adding and deleting must take the same base path to IUnknown.
  IUnknown* AsUnk(const Ref<TMember>& m) { return static_cast<IQZTestX*>(m.get()); }
  Owned<TQZInterfacesContainer> c;
  Ref<IUnknown> unk;
  Ref<TMember> a, b;
};

TEST_F(InterfacesContainer, FirstMemberAnswersUntilDeleted) {
  EXPECT_FALSE(unk.As<IQZTestX>());
  c->Add(AsUnk(a));
  c->Add(AsUnk(b));
  EXPECT_EQ(unk.As<IQZTestX>()->Which(), 1);
  EXPECT_TRUE(c->Delete(AsUnk(a)));
  EXPECT_EQ(unk.As<IQZTestX>()->Which(), 2);
  // Own interface first, even though members implement it too.
  auto own = unk.As<IQZInterfacesContainer>();
  EXPECT_EQ(static_cast<IQZInterfacesContainer*>(c.get()), own.get());
}

TEST_F(InterfacesContainer, DeleteReleasesAndKeepsTheSlot) {
  struct Row {
    IUnknown* Intf;
    bool Expected;
  };
  c->Add(AsUnk(a));
  c->Add(AsUnk(b));
  EXPECT_EQ(a->RefCount(), 2);
  // The second row fails because the slot is already empty, and null doesn't match since empty
  // slots are skipped.
  const Row rows[] = {{AsUnk(a), true}, {AsUnk(a), false}, {nullptr, false}, {AsUnk(b), true}};
  for (const Row& r : rows) EXPECT_EQ(c->Delete(r.Intf), r.Expected);
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(c->SlotCount(), 2);
  EXPECT_FALSE(unk.As<IQZTestX>());
}

TEST_F(InterfacesContainer, DisposalReleasesTheMembers) {
  c->Add(AsUnk(a));
  unk = nullptr;
  c.reset();
  EXPECT_EQ(a->RefCount(), 1);
}

TEST(InterfacedObjectContainer, FreesItsObjectsWithTheLastReference) {
  auto* o1 = New<TQZObject>();
  auto* o2 = New<TQZObject>();
  o1->AddRef();  // observe o1 past its freeing
  {
    auto box = Make<TQZInterfacedObjectContainer>(std::vector<TQZObject*>{o1, nullptr});
    box->Add(o2);
    EXPECT_EQ(box->Objects().size(), 3u);
  }
  EXPECT_TRUE(o1->IsDisposed());
  o1->Release();
}

}  // namespace
}  // namespace qz
