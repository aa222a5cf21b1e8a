#include "core/registry/prop_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/containers/enumerators.h"
#include "core/errors/exceptions.h"
#include "core/registry/registries.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

struct IMgrBase : IUnknown {
  QZ_INTERFACE(IMgrBase, IUnknown, "{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A01}", "QZ_MgrTest")
  virtual std::string get_Caption() = 0;
};
struct IMgrItem : IMgrBase {
  QZ_INTERFACE(IMgrItem, IMgrBase, "{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A02}", "QZ_MgrTest")
  virtual int32_t get_Size() = 0;
};
// Answered by the object but described in no table.
struct IMgrHidden : IUnknown {
  QZ_INTERFACE(IMgrHidden, IUnknown, "{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A03}", "QZ_MgrTest")
};
// Described, with a restricted visibility.
struct IMgrPublic : IUnknown {
  QZ_INTERFACE(IMgrPublic, IUnknown, "{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A04}", "QZ_MgrTest")
};

// Declared last, IMgrItem is the interface its editors bind to.
// Listed first in the table, declared by a derived class only.
struct IMgrExtra : IUnknown {
  QZ_INTERFACE(IMgrExtra, IUnknown, "{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A05}", "QZ_MgrTest")
};

class TMgrObject : public TQZImplements<TQZInterfacedObject, IMgrPublic, IMgrHidden, IMgrItem> {
  QZ_CLASS(TMgrObject, TQZInterfacedObject)

 public:
  std::string get_Caption() override { return "caption"; }
  int32_t get_Size() override { return 3; }
};

class THiddenObject : public TQZImplements<TQZInterfacedObject, IMgrHidden> {
  QZ_CLASS(THiddenObject, TQZInterfacedObject)
};

// An interface without a GUID (declarations that need none).
struct IMgrNoGuid : IUnknown {
  QZ_INTERFACE(IMgrNoGuid, IUnknown, "{00000000-0000-0000-0000-000000000000}", "QZ_MgrTest")
};

// Lists no interface with a GUID anywhere in its classes.
class TMgrNoGuidOnly : public TQZImplements<TQZCustomInterfacedObject, IMgrNoGuid> {
  QZ_CLASS(TMgrNoGuidOnly, TQZCustomInterfacedObject)
};

// Answers IMgrItem without being an object of this system.
struct TForeignItem final : IMgrItem {
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (iid == IUnknown::IID || iid == IMgrBase::IID || iid == IMgrItem::IID) {
      *obj = static_cast<IMgrItem*>(this);
      return S_OK;
    }
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t AddRef() noexcept override { return 1; }
  int32_t Release() noexcept override { return 1; }
  std::string get_Caption() override { return "foreign"; }
  int32_t get_Size() override { return 0; }
};

constexpr TQZPropAccessor kBaseAccessors[] = {PropGetter<&IMgrBase::get_Caption>(1)};
constexpr TQZPropAccessor kItemAccessors[] = {PropGetter<&IMgrItem::get_Size>(1)};

constexpr TQZPropertyMetadataEntry kBaseProps[] = {
    {.Name = "Caption",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtString,
     .Getter = 1},
};
constexpr TQZPropertyMetadataEntry kItemProps[] = {
    {.Name = "Size",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Getter = 1},
};
// No IUnknown entry: an object answering only undescribed interfaces finds nothing.
constexpr TQZInterfaceMetadataEntry kTable[] = {
    {&TypeInfoOf<IMgrExtra>, amDefault, 0, 0, nullptr},
    {&TypeInfoOf<IMgrBase>, amDefault, 1, 1, kBaseProps},
    {&TypeInfoOf<IMgrItem>, amDefault, 1, 1, kItemProps},
    {&TypeInfoOf<IMgrPublic>, amPublic, 0, 0, nullptr},
};

class PropManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPropAccessors(TypeInfoOf<IMgrBase>(), kBaseAccessors);
    RegisterPropAccessors(TypeInfoOf<IMgrItem>(), kItemAccessors);
    table.Table = kTable;
    table.Count = 4;
    manager = Make<TQZInterfacePropertiesManager>();
    manager->LoadMetadata({&table});
    object = Make<TMgrObject>();
    ref = static_cast<IMgrItem*>(object.get());
  }
  void TearDown() override {
    UnregisterPropAccessors(TypeInfoOf<IMgrBase>());
    UnregisterPropAccessors(TypeInfoOf<IMgrItem>());
  }

  TQZPropMetadataRegistrator table;
  Ref<TQZInterfacePropertiesManager> manager;
  Ref<TMgrObject> object;
  IUnknown* ref = nullptr;
};

TEST_F(PropManagerTest, EditorBindsTheMostDerivedDescribedInterface) {
  // The last declared interface, not its ancestor IMgrBase nor the earlier IMgrPublic.
  Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(ref, amAll);
  EXPECT_EQ(editor->get_InterfaceInfo()->get_Guid(), IMgrItem::IID);
  EXPECT_EQ(editor->get_OperatingReference().get(), ref);
  EXPECT_EQ(editor->InterfacePropInvoker("Size")->get_AsInteger(), 3);
  // Every call creates a new editor.
  EXPECT_NE(manager->GetInterfaceEditor(ref, amAll).get(), editor.get());
}

TEST_F(PropManagerTest, EditorFailuresRaiseOrGiveNil) {
  const std::string publicGuid = "{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A04}";
  const std::string hiddenGuid = "{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A03}";
  auto hidden = Make<THiddenObject>();
  IUnknown* hiddenRef = static_cast<IMgrHidden*>(hidden.get());
  // An object whose classes list no interface with a GUID.
  auto bare = Make<TMgrNoGuidOnly>();
  IUnknown* bareRef = static_cast<IMgrNoGuid*>(bare.get());
  // A reference that no object of this system implements.
  TForeignItem foreign;
  const TGUID unsupported = Guid("{99999999-9999-9999-9999-999999999999}");
  struct Case {
    std::function<Ref<IQZInterfaceEditor>()> get, tryGet;
    std::string error;
  };
  const Case cases[] = {
      {[&] { return manager->GetInterfaceEditor(nullptr, amAll); },
       [&] { return manager->TryGetInterfaceEditor(nullptr, amAll); },
       "Interface reference not initialized"},
      // The object's last declared interface is taken even when no table describes it.
      {[&] { return manager->GetInterfaceEditor(hiddenRef, amAll); },
       [&] { return manager->TryGetInterfaceEditor(hiddenRef, amAll); },
       "\"" + hiddenGuid + "\" interface not found in metadata"},
      {[&] { return manager->GetInterfaceEditor(bareRef, amAll); },
       [&] { return manager->TryGetInterfaceEditor(bareRef, amAll); },
       "Failed to find the implemented interface"},
      {[&] { return manager->GetInterfaceEditor(&foreign, amAll); },
       [&] { return manager->TryGetInterfaceEditor(&foreign, amAll); },
       "Failed to find the implemented interface"},
      {[&] { return manager->GetInterfaceEditor(ref, unsupported, amAll); },
       [&] { return manager->TryGetInterfaceEditor(ref, unsupported, amAll); },
       "Interface with {99999999-9999-9999-9999-999999999999} identifier not supported by the "
       "object"},
      {[&] { return manager->GetInterfaceEditor(ref, IMgrHidden::IID, amAll); },
       [&] { return manager->TryGetInterfaceEditor(ref, IMgrHidden::IID, amAll); },
       "\"" + hiddenGuid + "\" interface not found in metadata"},
      {[&] {
         return manager->GetInterfaceEditor(ref, IMgrPublic::IID, TQZAccessModifiers{amPublished});
       },
       [&] {
         return manager->TryGetInterfaceEditor(ref, IMgrPublic::IID,
                                               TQZAccessModifiers{amPublished});
       },
       "Visibility of \"" + publicGuid + "\" interface mismatches the required visibility"},
      {[&] { return manager->GetInterfaceEditor(ref, TQZAccessModifiers{amPublic}); },
       [&] { return manager->TryGetInterfaceEditor(ref, TQZAccessModifiers{amPublic}); },
       "Visibility of \"{3C9E7A10-5D4B-4F2A-9B8C-7E6D5C4B3A02}\" interface mismatches the "
       "required visibility"},
      {[&] { return manager->GetInterfaceEditor(ref, TGUID{}, amAll); },
       [&] { return manager->TryGetInterfaceEditor(ref, TGUID{}, amAll); },
       "AGuid parameter of TQZInterfacePropertiesManager.GetInterfaceEditor method must be "
       "initialized"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { c.get(); }), c.error);
    Ref<IQZInterfaceEditor> r;
    EXPECT_EQ(ErrorOf([&] { r = c.tryGet(); }), testing::kNoError) << c.error;
    EXPECT_FALSE(r) << c.error;
  }
  // With every visibility allowed the public interface is accepted.
  EXPECT_TRUE(manager->GetInterfaceEditor(ref, IMgrPublic::IID, amAll));
}

// A class deriving from a class with interfaces: its own list decides.
class TMgrDerived : public TQZImplements<TMgrObject, IMgrExtra> {
  QZ_CLASS(TMgrDerived, TMgrObject)
};

TEST_F(PropManagerTest, TheMostDerivedClassesListDecides) {
  auto derived = Make<TMgrDerived>();
  Ref<IQZInterfaceEditor> editor =
      manager->GetInterfaceEditor(static_cast<IMgrItem*>(derived.get()), amAll);
  EXPECT_EQ(editor->get_InterfaceInfo()->get_Guid(), IMgrExtra::IID);
}

// A class listing only interfaces without a GUID: its ancestors' list decides.
class TMgrNoGuid : public TQZImplements<TMgrObject, IMgrNoGuid> {
  QZ_CLASS(TMgrNoGuid, TMgrObject)
};

TEST_F(PropManagerTest, ClassesWithoutGuidInterfacesAreSkipped) {
  auto derived = Make<TMgrNoGuid>();
  Ref<IQZInterfaceEditor> editor =
      manager->GetInterfaceEditor(static_cast<IMgrItem*>(derived.get()), amAll);
  EXPECT_EQ(editor->get_InterfaceInfo()->get_Guid(), IMgrItem::IID);
}

TEST_F(PropManagerTest, InvokersAreCachedByNameInAnyCase) {
  Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(ref, amAll);
  Ref<IQZInterfacePropInvoker> a = editor->InterfacePropInvoker("Caption");
  EXPECT_EQ(editor->InterfacePropInvoker("Caption").get(), a.get());
  EXPECT_EQ(editor->InterfacePropInvoker("caption").get(), a.get());  // declared by the parent
  EXPECT_EQ(a->get_PropertyInfo()->get_PropertyName(), "Caption");
  EXPECT_FALSE(editor->InterfacePropInvoker("Unknown"));
}

TEST_F(PropManagerTest, AnInvokerKeepsItsEditorAndObjectAlive) {
  Ref<IQZInterfacePropInvoker> size =
      manager->GetInterfaceEditor(ref, amAll)->InterfacePropInvoker("Size");
  object = nullptr;  // the editor still holds the operating object
  EXPECT_EQ(size->get_AsInteger(), 3);
}

TEST_F(PropManagerTest, InterfacesInfoIsIndexChecked) {
  ASSERT_EQ(manager->get_InterfacesCount(), 4);
  EXPECT_EQ(manager->get_InterfacesInfo(3)->get_Guid(), IMgrPublic::IID);
  EXPECT_EQ(ErrorOf([&] { manager->get_InterfacesInfo(4); }),
            "Index value 4 of \"Items\" parameter is out of [0; 3] range");
  EXPECT_EQ(ErrorOf([&] { manager->get_InterfacesInfo(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 3] range");
}

TEST(GlobalPropManagerTest, CreatedOncePublishedAndReleased) {
  FinalizeInterfacePropManager();
  EXPECT_EQ(ErrorOf([] { InterfacePropManager(); }), "Null InterfacePropManager object reference");
  CreateInterfacePropManager();
  Ref<IQZInterfacePropManager> first = InterfacePropManager();
  EXPECT_EQ(first->get_InterfacesCount(), [] {
    int32_t n = 0;
    for (auto* t : TQZInterfaceDefs::RegisteredTables()) n += t->Count;
    return n;
  }());
  CreateInterfacePropManager();  // the first manager stays
  EXPECT_EQ(InterfacePropManager().get(), first.get());
  FinalizeInterfacePropManager();
  EXPECT_EQ(ErrorOf([] { InterfacePropManager(); }), "Null InterfacePropManager object reference");
}

// Interfaces described in core/core.idl, read through the tables and accessors that the
// generator emits and the core module registers.
class GeneratedInterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = Make<TQZInterfacePropertiesManager>();
    manager->LoadMetadata();
  }
  Ref<TQZInterfacePropertiesManager> manager;
};

TEST_F(GeneratedInterfacesTest, ListPropertiesThroughTheGeneratedAccessors) {
  Ref<IUnknown> a = Make<TQZInterfacedObject>();
  Ref<IUnknown> b = Make<TQZInterfacedObject>();
  auto list = Make<TQZEnumeratorList>(std::vector<Ref<IUnknown>>{a, b});
  Ref<IQZInterfaceEditor> editor =
      manager->GetInterfaceEditor(static_cast<IQZList*>(list.get()), amAll);
  EXPECT_EQ(editor->get_InterfaceInfo()->get_Guid(), IQZList::IID);
  EXPECT_EQ(editor->InterfacePropInvoker("Count")->get_AsInteger(), 2);
  EXPECT_EQ(editor->InterfacePropInvoker("Count")->get_AsFloat(), 2.0);
  Ref<IQZInterfacePropInvoker> items = editor->InterfacePropInvoker("Items");
  // List items count through the list itself.
  EXPECT_EQ(items->get_ItemsCount(), 2);
  EXPECT_EQ(items->AsIndexedInterface(1).get(), b.get());
  EXPECT_EQ(ErrorOf([&] { items->AsIndexedInterface(2); }),
            "Index value 2 of \"Items\" parameter is out of [0; 1] range");
}

TEST_F(GeneratedInterfacesTest, HandDeclaredInterfaceInfoThroughItsAncestorsTable) {
  Ref<IQZInterfaceInfo> info = GetInterfaceInfo(TypeInfoOf<IQZList>());
  ASSERT_TRUE(info);
  Ref<IQZInterfaceEditor> editor =
      manager->GetInterfaceEditor(static_cast<IUnknown*>(info.get()), IQZInterfaceInfo::IID, amAll);
  // Name is IQZTypeInfo's: its accessor is found in the parent's table.
  EXPECT_EQ(editor->InterfacePropInvoker("Name")->get_AsString(), "IQZList");
  EXPECT_EQ(editor->InterfacePropInvoker("Namespace")->get_AsString(), "QZ_Interfaces");
  EXPECT_EQ(editor->InterfacePropInvoker("Guid")->get_AsGUID(), IQZList::IID);
  EXPECT_TRUE(editor->InterfacePropInvoker("Parent")->get_AsInterface());
}

TEST_F(GeneratedInterfacesTest, MetadataDescribesItsOwnInterfaces) {
  // IQZInterfaceInfoDef: five own methods after IQZInterfaceInfo (6), IQZTypeInfo (2) and
  // IUnknown (3); PropertiesCount is read by its second own method, slot 12.
  TQZInterfaceInfoDef* infoDef = manager->FindDef(IQZInterfaceInfoDef::IID);
  ASSERT_NE(infoDef, nullptr);
  EXPECT_EQ(infoDef->FindPropertyDef("PropertiesCount", false)->GetterSlot, 12);
  auto* dataKind =
      manager->FindDef(IQZInterfacePropInfoDef::IID)->FindPropertyDef("DataKind", false);
  ASSERT_NE(dataKind, nullptr);
  EXPECT_EQ(dataKind->get_FullTypeName(), "QZ_InterfacePropTypes.TQZInterfacePropDataKind");

  // The definition of IQZList read through its own description.
  TQZInterfaceInfoDef* listDef = manager->FindDef(IQZList::IID);
  ASSERT_NE(listDef, nullptr);
  Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(
      static_cast<IQZInterfaceInfoDef*>(listDef), IQZInterfaceInfoDef::IID, amAll);
  EXPECT_EQ(editor->InterfacePropInvoker("PropertiesCount")->get_AsInteger(), 2);
  EXPECT_EQ(editor->InterfacePropInvoker("FullName")->get_AsString(), "QZ_Interfaces.IQZList");
  EXPECT_EQ(editor->InterfacePropInvoker("Visibility")->get_AsEnum(), amPublished);
  // Inherited from IQZTypeInfo through the parent's table.
  EXPECT_EQ(editor->InterfacePropInvoker("Name")->get_AsString(), "IQZList");

  // A property definition of it, reached through an editor's invoker.
  Ref<IQZInterfacePropInvoker> count = editor->InterfacePropInvoker("PropertiesCount");
  Ref<IQZInterfaceEditor> propEditor = manager->GetInterfaceEditor(
      static_cast<IUnknown*>(count->get_PropertyInfo().get()), IQZInterfacePropInfoDef::IID, amAll);
  EXPECT_EQ(propEditor->InterfacePropInvoker("PropertyName")->get_AsString(), "PropertiesCount");
  EXPECT_EQ(propEditor->InterfacePropInvoker("DataKind")->get_AsEnum(), ipdkInteger);
  EXPECT_TRUE(propEditor->InterfacePropInvoker("IsReadable")->get_AsBoolean());
  EXPECT_FALSE(propEditor->InterfacePropInvoker("IsWritable")->get_AsBoolean());
  EXPECT_EQ(propEditor->InterfacePropInvoker("Caption")->get_AsString(), "Количество свойств");

  // Parent: the definition's own get_Parent (a definition, not IQZInterfaceInfo's).
  Ref<IQZInterfaceInfoDef> parent;
  ASSERT_TRUE(Supports(editor->InterfacePropInvoker("Parent")->get_AsInterface().get(), parent));
  EXPECT_EQ(parent->get_Guid(), IUnknown::IID);
  // The own property definitions: indexed by a 32-bit index, read by the first own method.
  TQZInterfacePropInfoDef* props = infoDef->FindPropertyDef("InterfacePropertiesMetadata", false);
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->IndexType, ipitIndexed);
  EXPECT_EQ(props->IndexDataType, ipdtInteger);
  EXPECT_EQ(props->GetterSlot, 11);
}

TEST_F(GeneratedInterfacesTest, InvokerAndManagerDescribeTheirProperties) {
  TQZInterfaceInfoDef* invoker = manager->FindDef(IQZInterfacePropInvoker::IID);
  ASSERT_NE(invoker, nullptr);
  EXPECT_EQ(invoker->get_PropertiesCount(), 25);
  // Values taken over as a whole can be written, not read.
  for (const char* name : {"AsValue", "AsIndexedValue"}) {
    TQZInterfacePropInfoDef* p = invoker->FindPropertyDef(name, false);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_TRUE(p->get_IsWritable()) << name;
    EXPECT_FALSE(p->get_IsReadable()) << name;
  }
  EXPECT_EQ(invoker->FindPropertyDef("AsEnum", false)->DataType, ipdtLongInt);
  EXPECT_EQ(invoker->FindPropertyDef("AsSet", false)->DataType, ipdtInt64);
  TQZInterfacePropInfoDef* indexedSet = invoker->FindPropertyDef("AsIndexedSet", false);
  EXPECT_EQ(indexedSet->IndexType, ipitIndexed);
  EXPECT_EQ(indexedSet->IndexDataType, ipdtInt64);
  EXPECT_FALSE(invoker->FindPropertyDef("AsIndexedInterface", false)->get_IsWritable());

  TQZInterfaceInfoDef* value = manager->FindDef(IQZValue::IID);
  ASSERT_NE(value, nullptr);
  // Value is read by get_AsVariant, the seventh own method.
  EXPECT_EQ(value->FindPropertyDef("Value", false)->GetterSlot,
            value->FindPropertyDef("AsVariant", false)->GetterSlot);

  // The manager read through its own description.
  Ref<IQZInterfaceEditor> editor = manager->GetInterfaceEditor(
      static_cast<IQZInterfacePropManager*>(manager.get()), IQZInterfacePropManager::IID, amAll);
  const int64_t count = editor->InterfacePropInvoker("InterfacesCount")->get_AsInteger();
  EXPECT_EQ(count, manager->get_InterfacesCount());
  TQZInterfacePropInfoDef* infos =
      manager->FindDef(IQZInterfacePropManager::IID)->FindPropertyDef("InterfacesInfo", false);
  ASSERT_NE(infos, nullptr);
  EXPECT_EQ(infos->IndexType, ipitIndexed);
  EXPECT_TRUE(infos->get_IsReadable());
}

}  // namespace
}  // namespace qz
