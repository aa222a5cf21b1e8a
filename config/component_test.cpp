/*
 * Tests how components own and free one another, create their interface scope, raise errors on
 * their own behalf and store their published properties. Small subclasses each add one thing to
 * the base, such as a log of disposals, an exception class or a property table. The fixture
 * registers the classes that have tables and points gFreed at its own list, to which logged
 * components add their names when disposed. A raw pointer made with an owner belongs to that
 * owner, so the ownership tests destroy the root and read the list to see what went with it.
 */
#include "config/component.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "config/testing/config_forms.h"
#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// A type of its own shows whether an error took its class from ExceptionClass or fell back to
// EQZException.
class EQZTestQueryError : public EQZException {
  QZ_EXCEPTION(EQZTestQueryError, EQZException)

 public:
  explicit EQZTestQueryError(std::string message) : EQZException(std::move(message)) {}
};

// Null outside a test, so a late disposal is not logged into a list that no longer exists.
std::vector<std::string>* gFreed = nullptr;

class TLoggedComponent : public TQZComponent {
  QZ_CLASS(TLoggedComponent, TQZComponent)

 public:
  using TQZComponent::TQZComponent;

 protected:
  // Logs before the inherited call, which frees the owned components, so an owner comes ahead of
  // them in the list. The name is also read while the component is still whole.
  void DoDispose() override {
    if (gFreed) gFreed->push_back(GetName());
    TQZComponent::DoDispose();
  }
};

class TQueryComponent : public TQZComponent {
  QZ_CLASS(TQueryComponent, TQZComponent)
  QZ_PUBLISHED(TQueryComponent)

 public:
  using TQZComponent::TQZComponent;
  // The base consults this when it builds an error, so one override covers the whole CreateError
  // and RaiseError family.
  TExceptClass ExceptionClass() const override { return ExceptClassOf<EQZTestQueryError>; }
  int32_t GetTimeout() const { return fTimeout; }
  void SetTimeout(int32_t v) { fTimeout = v; }
  void LoadConfig(IQZConfigReaderElement* r) override { LoadPublishedConfig(r, this); }
  void SaveConfig(IQZConfigWriterElement* w) override { SavePublishedConfig(w, this); }

 private:
  // Repeats the table's default by hand, as this class does not call InitPublishedDefaults. The
  // two numbers have to change together.
  int32_t fTimeout = 30;
};
QZ_PUBLISHED_PROPERTIES(TQueryComponent, QZ_PROP(Timeout).Default(30).Caption("Timeout"))

// Declares a property and writes no load or save of its own.
class TDepthComponent : public TQZComponent {
  QZ_CLASS(TDepthComponent, TQZComponent)
  QZ_PUBLISHED(TDepthComponent)

 public:
  explicit TDepthComponent(TQZIntfComponent* owner = nullptr) : TQZComponent(owner) {
    // Sets fDepth to the table's default of 2; the member initialiser alone would leave it at 0.
    InitPublishedDefaults(this);
  }
  int32_t GetDepth() const { return fDepth; }
  void SetDepth(int32_t v) { fDepth = v; }
  const std::string& GetPath() const { return fPath; }
  void SetPath(std::string_view v) { fPath = v; }

 private:
  int32_t fDepth{};
  std::string fPath;
};
QZ_PUBLISHED_PROPERTIES(TDepthComponent, QZ_PROP(Depth).Default(2).Caption("Depth"),
                        QZ_PROP(Path).Caption("Path"))

// No table of its own: shares TQueryComponent's scheme.
class TQuerySubComponent : public TQueryComponent {
  QZ_CLASS(TQuerySubComponent, TQueryComponent)

 public:
  using TQueryComponent::TQueryComponent;
};

class Component : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPublishedClass<TQueryComponent>();
    RegisterPublishedClass<TDepthComponent>();
    gFreed = &freed;
  }
  void TearDown() override { gFreed = nullptr; }
  // With an owner given, the owner frees the result. With null the caller has to take it over, as
  // the tests do with Owned.
  TLoggedComponent* Named(TQZIntfComponent* owner, const char* name) {
    auto* c = New<TLoggedComponent>(owner);
    c->SetName(name);
    return c;
  }
  std::vector<std::string> freed;
};

TEST_F(Component, OwnerFreesItsComponentsLastFirst) {
  Owned<TLoggedComponent> root(Named(nullptr, "root"));
  auto* a = Named(root.get(), "a");
  Named(a, "a1");
  Named(root.get(), "b");
  auto* c = Named(root.get(), "c");
  EXPECT_EQ(root->ComponentCount(), 3);
  // Case does not matter in a search: "B" finds b, the second component of root and so index 1. a1
  // belongs to a and is not in root's list.
  EXPECT_EQ(root->FindComponent("B"), root->Component(1));
  EXPECT_EQ(root->FindComponent(""), nullptr);
  EXPECT_EQ(ErrorOf([&] { root->Component(3); }), "List index (3) out of bounds");
  // A component freed by hand leaves its owner's list.
  c->Free();
  EXPECT_EQ(root->ComponentCount(), 2);
  // Removes the entry that freeing c by hand left, so the list shows what root's own disposal
  // does.
  freed.clear();
  root.reset();
  // Of the remaining a and b the later one goes first, and a1 follows its owner a.
  EXPECT_EQ(freed, (std::vector<std::string>{"root", "b", "a", "a1"}));
}

TEST_F(Component, DisposeRequestDropsTheOwnersReference) {
  Owned<TLoggedComponent> root(Named(nullptr, "root"));
  auto* a = Named(root.get(), "a");
  Ref<IUnknown> outside(a->GetUnknownEntry());
  Ref<IQZReference> weak = outside.As<IQZReference>();
  EXPECT_EQ(root->RefCount(), 2);  // the outside reference pins the controller
  DisposeObject(outside.get(), true);
  EXPECT_EQ(root->ComponentCount(), 0);
  EXPECT_EQ(a->Owner(), nullptr);
  EXPECT_TRUE(IsDisposed(outside.get()));
  EXPECT_FALSE(weak->get_Target());
  // The outside reference is the one left: the owner's is gone, and the disposed object lives on
  // as a shell.
  EXPECT_EQ(a->RefCount(), 1);
  // Down from 2, so the disposal has also lifted the pin on the root.
  EXPECT_EQ(root->RefCount(), 1);
  // Gives up the last counted reference; a must not be used after this.
  outside = nullptr;
}

TEST_F(Component, InsertComponentMovesBetweenOwners) {
  Owned<TLoggedComponent> x(Named(nullptr, "x"));
  Owned<TLoggedComponent> y(Named(nullptr, "y"));
  auto* c = Named(x.get(), "c");
  // Has to take c out of x's list as well, or both owners would free it.
  y->InsertComponent(c);
  EXPECT_EQ(x->ComponentCount(), 0);
  EXPECT_EQ(c->Owner(), y.get());
  x.reset();
  // Forgets x's own entry, so that what remains is what y frees.
  freed.clear();
  y.reset();
  EXPECT_EQ(freed, (std::vector<std::string>{"y", "c"}));
}

TEST_F(Component, ScopeIsCreatedOnFirstUseAndFindsTheComponent) {
  // Made without an owner, so the test frees it by hand below.
  auto* c = New<TQueryComponent>();
  Ref<IQZInterfacesScope> scope = c->get_Scope();
  ASSERT_TRUE(scope);
  EXPECT_EQ(c->GetScope()->AsScope(), scope.get());
  Ref<IUnknown> found;
  EXPECT_TRUE(scope->FindObject(IQZConfigPersist::IID, found));
  auto container = Ref<IUnknown>(c->GetUnknownEntry()).As<IQZInterfacesScopeContainer>();
  ASSERT_TRUE(container);
  EXPECT_EQ(container->get_Scope().get(), scope.get());
  // Freed while another object holds its scope: the holder keeps a disposed shell.
  Ref<IUnknown> keep(c->GetUnknownEntry());
  // keep holds on to the object, which is why c can still be asked for its scope after Free. The
  // scope is disposed along with the component, and later requests get null.
  c->Free();
  EXPECT_TRUE(IsDisposed(scope.get()));
  EXPECT_EQ(c->GetScope(), nullptr);
  EXPECT_FALSE(container->get_Scope());
}

TEST_F(Component, RacingThreadsShareOneScope) {
  for (int round = 0; round < 20; ++round) {
    // Each round needs a new component, since the race exists at the first GetScope alone. Every
    // thread writes its own slot of a list sized beforehand, so no lock is needed.
    Owned<TQZComponent> c = NewOwned<TQZComponent>();
    std::vector<TQZInterfacesScope*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = c->GetScope(); });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
  }
}

TEST_F(Component, ErrorsUseTheClassExceptionClassAndTheComponentAsSender) {
  auto plain = NewOwned<TQZComponent>();
  auto query = NewOwned<TQueryComponent>();
  // The Create functions return the exception without throwing it, so a row can own one and the
  // loop can look at class, type, text and sender together.
  struct Row {
    OwnedException Error;
    const TClassInfo* Class;
    TQZExceptionType Type;
    const char* Message;
    const TQZObject* Sender;
  };
  Row rows[] = {
      {query->CreateWarning("Query already executing"), EQZTestQueryError::StaticClass(), etWarning,
       "Query already executing", query.get()},
      {query->CreateErrorFmt("Timeout %d exceeded", {5}), EQZTestQueryError::StaticClass(), etError,
       "Timeout 5 exceeded", query.get()},
      {query->CreateWarningFmt("%s!", {"x"}), EQZTestQueryError::StaticClass(), etWarning, "x!",
       query.get()},
      {plain->CreateError("Hint", etHint), EQZException::StaticClass(), etHint, "Hint",
       plain.get()},
  };
  for (Row& r : rows) {
    auto* e = dynamic_cast<EQZException*>(r.Error.get());
    ASSERT_TRUE(e) << r.Message;
    EXPECT_EQ(e->ClassType(), r.Class) << r.Message;
    EXPECT_EQ(e->ExceptionType(), r.Type) << r.Message;
    EXPECT_EQ(e->Message(), r.Message);
    EXPECT_EQ(e->Sender().get(), r.Sender) << r.Message;
  }
  EXPECT_THROW(query->RaiseError("stop"), EQZTestQueryError);
  EXPECT_EQ(ErrorOf([&] { plain->RaiseErrorFmt("%d items", {3}); }), "3 items");
  EXPECT_EQ(ErrorOf([&] { plain->Assign(nullptr); }), "Cannot assign a nil to a TQZComponent");
}

TEST_F(Component, PropertyErrorsCarryNameAndOwner) {
  auto c = NewOwned<TQZComponent>();
  auto e1 = CreatePropertyError(c.get(), "Timeout", "Bad value");
  auto e2 = CreatePropertyErrorFmt(c.get(), "Timeout", "Bad value %d", {7}, etWarning);
  auto e3 = CreatePropertyErrorFmtIntf(c.get(), c->GetUnknownEntry(), "Timeout", "%s", {"x"});
  // All three are held as general exceptions, so the cast is what proves that they are property
  // errors.
  for (auto* e : {e1.get(), e2.get(), e3.get()}) {
    auto* p = dynamic_cast<EQZPropertyException*>(e);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->PropertyName(), "Timeout");
    EXPECT_EQ(p->Sender().get(), c.get());
  }
  EXPECT_EQ(e2->Message(), "Bad value 7");
  EXPECT_EQ(dynamic_cast<EQZException*>(e2.get())->ExceptionType(), etWarning);
}

TEST_F(Component, SchemeFamilyAndConfiguration) {
  auto bare = NewOwned<TQZComponent>();
  auto sub = NewOwned<TQuerySubComponent>();
  auto root = bare->GetConfigSchemeType();
  EXPECT_EQ(root->get_Name(), "TQZComponent");
  EXPECT_EQ(root->get_Attributes()->get_Count(), 0);
  auto type = sub->GetConfigSchemeType();
  // The name is the parent's, because the nearest class with a table supplies the scheme type.
  EXPECT_EQ(type->get_Name(), "TQueryComponent");
  EXPECT_TRUE(type->get_BaseType()->IsSameAs(root.get()));
  auto persist = Ref<IUnknown>(sub->GetUnknownEntry()).As<IQZConfigPersistEx>();
  EXPECT_EQ(persist->get_SchemeType().get(), type.get());

  auto config = CreateConfig(CreateScheme("Root", type.get()).get());
  auto w = config->get_Elements()->Add("Root", type.get());
  // Differs from the default of 30, so the copy can have got it from the stored form alone.
  sub->SetTimeout(90);
  persist->Save(w.get());
  auto copy = NewOwned<TQueryComponent>();
  Ref<IUnknown>(copy->GetUnknownEntry())
      .As<IQZConfigPersist>()
      ->Load(w.As<IQZConfigReaderElement>().get());
  EXPECT_EQ(copy->GetTimeout(), 90);
  // A bare component writes nothing.
  auto w2 = config->get_Elements()->Add("Root", type.get());
  Ref<IUnknown>(bare->GetUnknownEntry()).As<IQZConfigPersist>()->Save(w2.get());
  EXPECT_FALSE(w2.As<IQZConfigReaderElement>()->IsAssigned("Timeout"));
}

TEST_F(Component, AnswersDisposeQueriesItDoesNotImplementOtherwise) {
  Owned<TQZComponent> c = NewOwned<TQZComponent>();
  Ref<IUnknown> u(c->GetUnknownEntry());
  EXPECT_FALSE(IsDisposed(u.get()));
  // IsDisposed gives an answer although the component does not offer IQZDisposable. u keeps the
  // object in memory for the question after the reset.
  EXPECT_FALSE(u.As<IQZDisposable>());
  c.reset();
  EXPECT_TRUE(IsDisposed(u.get()));
}

TEST_F(Component, ADescendantsTableIsSavedAndLoadedWithoutCodeOfItsOwn) {
  Ref<IQZConfigSchemeType> type = TDepthComponent::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
  auto src = NewOwned<TDepthComponent>();
  EXPECT_EQ(src->GetDepth(), 2);  // the table's default
  src->SetDepth(5);
  src->SetPath("/data");
  config->WriteObjectEx("Root", static_cast<IQZConfigPersistEx*>(src.get()));
  auto dst = NewOwned<TDepthComponent>();
  config->ReadObject("Root", static_cast<IQZConfigPersist*>(dst.get()));
  EXPECT_EQ(dst->GetDepth(), 5);
  EXPECT_EQ(dst->GetPath(), "/data");
}

// The table writes what a hand-written save of the same attributes wrote: the stored forms are
// byte for byte the same, a value equal to the default included.
TEST_F(Component, ATableSaveStoresTheBytesOfTheHandWrittenSave) {
  Ref<IQZConfigSchemeType> type = TDepthComponent::PublishedSchemeType();
  // 2 is the table's default for Depth and 5 is not, so a save that left out default values would
  // fail in the second round.
  for (int32_t depth : {5, 2}) {
    SCOPED_TRACE(depth);
    Ref<IQZConfig> byTable = CreateConfig(CreateScheme("Root", type.get()).get());
    Owned<TDepthComponent> c = NewOwned<TDepthComponent>();
    c->SetDepth(depth);
    c->SetPath("/data");
    byTable->WriteObjectEx("Root", static_cast<IQZConfigPersistEx*>(c.get()));
    c.reset();
    Ref<IQZConfig> byHand = CreateConfig(CreateScheme("Root", type.get()).get());
    Ref<IQZConfigWriterElement> root = byHand->get_Elements()->Add("Root", type.get());
    root->WriteInt32("Depth", depth);
    root->WriteString("Path", "/data");
    // The traces add the depth and the form's extension to a failure, without which a mismatch
    // could not be placed.
    for (const auto& form : testing::kConfigForms) {
      SCOPED_TRACE(form.Ext);
      EXPECT_EQ(form.Write(byTable.get()), form.Write(byHand.get()));
    }
  }
}

}  // namespace
}  // namespace qz
