// Lookups of a component's port items: by port (on the side of its direction), by GUID, and by
// definition, over the port items of a stand-in component.
#include "model/components/component_sockets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/testing/error_of.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/test_component.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::SocketItemsFixture;
using testing::TPortSpec;
using testing::TSpecEngineVendor;
using testing::TTestModelComponent;

// Both directions name a port "DataSource"; "Optional" is a multiple input definition whose
// minimum is 0, so the build makes no item for it.
class ComponentSocketsTest : public SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    fVendor = Vendor({{"DataSource", "Data source", true, 2, -1}, {"Optional", "", true, 0, -1}},
                     {{"DataSource", ""}, {"Result", ""}});
    fInputs = BuiltInputs(fVendor);
    fOutputs = BuiltOutputs(fVendor);
    fComponent = Make<TTestModelComponent>(nullptr, Ref<IQZModelInputSocketItems>(fInputs),
                                           Ref<IQZModelOutputSocketItems>(fOutputs));
    Ref<TSpecEngineVendor> other = Vendor({{"In", ""}}, {{"Out", ""}});
    fOtherComponent =
        Make<TTestModelComponent>(nullptr, Ref<IQZModelInputSocketItems>(BuiltInputs(other)),
                                  Ref<IQZModelOutputSocketItems>(BuiltOutputs(other)));
  }
  void TearDown() override {
    fComponent.reset();
    fOtherComponent.reset();
    SocketItemsFixture::TearDown();
  }
  IQZModelComponent* Component() const { return fComponent.get(); }
  IQZModelComponent* OtherComponent() const { return fOtherComponent.get(); }
  Ref<IQZModelSocketItem> ItemAt(bool output, int32_t k) const {
    TQZModelSocketItem* item = output ? static_cast<TQZModelSocketItem*>(fOutputs->OutputItemAt(k))
                                      : fInputs->InputItemAt(k);
    return QueryItemInterface<IQZModelSocketItem>(item);
  }
  Ref<IQZModelOutputSocketDef> OutputDef(std::string_view name) const {
    return fVendor->get_OutputSocketDefs()->OutputSocketDefItemByName(name)->GetOutputSocketDef();
  }

  Ref<TSpecEngineVendor> fVendor;
  TQZModelInputSocketItems* fInputs = nullptr;
  TQZModelOutputSocketItems* fOutputs = nullptr;
  // Dropped before the fixture frees the port items.
  Ref<TTestModelComponent> fComponent;
  Ref<TTestModelComponent> fOtherComponent;
};

// Each port is found on the side of its direction, by both forms; a port of another component
// is not, and a nil port answers nil.
TEST_F(ComponentSocketsTest, ItemOfAPort) {
  for (bool output : {false, true}) {
    const int32_t count = output ? fOutputs->GetCount() : fInputs->GetCount();
    ASSERT_EQ(count, 2);
    for (int32_t k = 0; k < count; ++k) {
      Ref<IQZModelSocketItem> item = ItemAt(output, k);
      Ref<IQZModelSocket> socket = item->get_Socket();
      EXPECT_TRUE(
          SameInstance(FindComponentSocketItem(Component(), socket.get()).get(), item.get()))
          << output << k;
      EXPECT_TRUE(SameInstance(GetComponentSocketItem(Component(), socket.get()).get(), item.get()))
          << output << k;
      EXPECT_FALSE(FindComponentSocketItem(OtherComponent(), socket.get())) << output << k;
      EXPECT_EQ(ErrorOf([&] { GetComponentSocketItem(OtherComponent(), socket.get()); }),
                "Port not found in the list")
          << output << k;
    }
  }
  EXPECT_FALSE(FindComponentSocketItem(Component(), nullptr));
  EXPECT_FALSE(GetComponentSocketItem(Component(), nullptr));
}

// The output flag picks the side: the input and the output "DataSource" have GUIDs of their own
// directions, so each is found only on its side.
TEST_F(ComponentSocketsTest, ItemsAndPortsByGuid) {
  const TGUID input = Guid("{9DC72A3F-56BF-3BFC-84EC-F979DAF4DA6B}");
  const TGUID output = Guid("{4BA0E2C2-69AD-3A32-BBDC-75714EFE7A51}");
  struct Case {
    bool Output;
    TGUID Guid;
    Ref<IQZModelSocketItem> Item;  // nil: none
  } cases[] = {
      {false, input, ItemAt(false, 0)}, {true, output, ItemAt(true, 0)},
      {true, input, nullptr},           {false, output, nullptr},
      {false, TGUID{}, nullptr},        {false, ItemAt(false, 1)->get_Guid(), ItemAt(false, 1)},
  };
  for (const Case& c : cases) {
    const std::string trace = GuidToString(c.Guid) + (c.Output ? " output" : " input");
    Ref<IQZModelSocketItem> item = FindComponentSocketItemByGuid(Component(), c.Output, c.Guid);
    Ref<IQZModelSocket> socket = FindComponentSocketByGuid(Component(), c.Output, c.Guid);
    if (!c.Item) {
      EXPECT_FALSE(item) << trace;
      EXPECT_FALSE(socket) << trace;
      continue;
    }
    EXPECT_TRUE(SameInstance(item.get(), c.Item.get())) << trace;
    ASSERT_TRUE(socket) << trace;
    EXPECT_TRUE(SameInstance(socket.get(), c.Item->get_Socket().get())) << trace;
  }
}

// A definition leads to the port item named as its definition item (the first of a multiple
// definition's ports); a definition without a port item gives nil or the collection's error, one
// without a definition item the definition items' error.
TEST_F(ComponentSocketsTest, ItemOfADefinition) {
  Ref<IQZModelInputSocketDefItems> defs = fVendor->get_InputSocketDefs();
  Ref<IQZModelInputSocketItems> inputs(fInputs);
  Ref<IQZModelInputSocketDef> dataSource = InputDef(fVendor, "DataSource");
  Ref<IQZModelInputSocketItem> found =
      FindInputSocketItemForDef(inputs.get(), defs.get(), dataSource.get());
  EXPECT_TRUE(SameInstance(
      found.get(), QueryItemInterface<IQZModelInputSocketItem>(fInputs->InputItemAt(0)).get()));
  EXPECT_TRUE(SameInstance(
      GetInputSocketItemForDef(inputs.get(), defs.get(), dataSource.get()).get(), found.get()));

  Ref<IQZModelInputSocketDef> optional = InputDef(fVendor, "Optional");
  EXPECT_FALSE(FindInputSocketItemForDef(inputs.get(), defs.get(), optional.get()));
  EXPECT_EQ(ErrorOf([&] { GetInputSocketItemForDef(inputs.get(), defs.get(), optional.get()); }),
            "Port with \"Optional\" name not found");
  // Once a port is added for it, the added port carries the definition item's name only when
  // the definition allows one port; here it stays unnamed.
  fInputs->AddSocket(optional.get());
  EXPECT_FALSE(FindInputSocketItemForDef(inputs.get(), defs.get(), optional.get()));

  Ref<IQZModelInputSocketDef> foreign = TSpecEngineVendor::NewInputDef({});
  for (IQZModelSocketDef* def :
       {static_cast<IQZModelSocketDef*>(foreign.get()), static_cast<IQZModelSocketDef*>(nullptr)}) {
    EXPECT_EQ(ErrorOf([&] { FindInputSocketItemForDef(inputs.get(), defs.get(), def); }),
              "Socket definition not found in the list");
    EXPECT_EQ(ErrorOf([&] { GetInputSocketItemForDef(inputs.get(), defs.get(), def); }),
              "Socket definition not found in the list");
  }

  Ref<IQZModelOutputSocketDefItems> outputDefs = fVendor->get_OutputSocketDefs();
  Ref<IQZModelOutputSocketItems> outputs(fOutputs);
  Ref<IQZModelOutputSocketItem> result =
      GetOutputSocketItemForDef(outputs.get(), outputDefs.get(), OutputDef("Result").get());
  EXPECT_TRUE(SameInstance(
      result.get(), QueryItemInterface<IQZModelOutputSocketItem>(fOutputs->OutputItemAt(1)).get()));
  EXPECT_EQ(ErrorOf([&] {
              GetOutputSocketItemForDef(outputs.get(), outputDefs.get(),
                                        TSpecEngineVendor::NewOutputDef().get());
            }),
            "Socket definition not found in the list");
  // An input definition is no output definition's.
  EXPECT_EQ(ErrorOf([&] {
              GetOutputSocketItemForDef(outputs.get(), outputDefs.get(), dataSource.get());
            }),
            "Socket definition not found in the list");
}

TEST_F(ComponentSocketsTest, NilArguments) {
  Ref<IQZModelInputSocketDefItems> defs = fVendor->get_InputSocketDefs();
  Ref<IQZModelInputSocketItems> inputs(fInputs);
  Ref<IQZModelInputSocketDef> def = InputDef(fVendor, "DataSource");
  Ref<IQZModelSocket> socket = ItemAt(false, 0)->get_Socket();
  struct Case {
    const char* Name;
    std::function<void()> Call;
    const char* Error;
  } cases[] = {
      {"find by port", [&] { FindComponentSocketItem(nullptr, socket.get()); },
       "AComponent parameter of FindComponentSocketItem method must be initialized"},
      {"get by port", [&] { GetComponentSocketItem(nullptr, socket.get()); },
       "AComponent parameter of GetComponentSocketItem method must be initialized"},
      {"item by GUID", [&] { FindComponentSocketItemByGuid(nullptr, false, TGUID{}); },
       "AComponent parameter of FindComponentSocketItemByGuid method must be initialized"},
      {"port by GUID", [&] { FindComponentSocketByGuid(nullptr, true, TGUID{}); },
       "AComponent parameter of FindComponentSocketByGuid method must be initialized"},
      {"find, no items", [&] { FindInputSocketItemForDef(nullptr, defs.get(), def.get()); },
       "ASocketItems parameter of FindInputSocketItemForDef method must be initialized"},
      {"get, no definitions", [&] { GetInputSocketItemForDef(inputs.get(), nullptr, def.get()); },
       "ASocketDefItems parameter of GetInputSocketItemForDef method must be initialized"},
      {"output, no items", [&] { GetOutputSocketItemForDef(nullptr, nullptr, def.get()); },
       "ASocketItems parameter of GetOutputSocketItemForDef method must be initialized"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Error) << c.Name;
  // A nil port needs no component.
  EXPECT_FALSE(FindComponentSocketItem(nullptr, nullptr));
}

}  // namespace
}  // namespace qz
