/*
 * Saves typed variable containers and single manager values into configuration elements, loads
 * them back and compares, and checks the scheme types that describe those elements. The fixture
 * builds a one-element document for a data type; the element it returns is written first and then
 * read through its reader interface. One test takes the longer way, through XML text into a second
 * document.
 */
#include "config/typed_var_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config_xml.h"
#include "config/scheme_class.h"
#include "config/scheme_service.h"
#include "core/testing/error_of.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Keeps only the document built last: another NewElement call replaces it, so a test finishes with
// one element before asking for the next.
class TypedVarConfig : public ::testing::Test {
 protected:
  // A document with one root element "Root" of the container type of dataType.
  Ref<IQZConfigWriterElement> NewElement(TQZDataType dataType) {
    auto type = VariableContainerSchemeType(dataType);
    fConfig = CreateConfig(CreateScheme("Root", type.get()).get());
    return fConfig->get_Elements()->Add("Root", type.get());
  }
  Ref<IQZConfig> fConfig;
};

TEST_F(TypedVarConfig, EveryClassHasItsTypeBasedOnItsParentsType) {
  // ValueType is stated apart from DataType because the two enumerations do not match name for
  // name: dtInteger must give sdtNativeInt.
  struct Row {
    TQZDataType DataType;
    const char* Container;
    TQZSchemeDataType ValueType;
  };
  for (const Row& r : {Row{dtBoolean, "TQZBooleanVariableContainer", sdtBoolean},
                       Row{dtDateTime, "TQZDateTimeVariableContainer", sdtDateTime},
                       Row{dtFloat, "TQZFloatVariableContainer", sdtFloat},
                       Row{dtInteger, "TQZIntegerVariableContainer", sdtNativeInt},
                       Row{dtString, "TQZStringVariableContainer", sdtString},
                       Row{dtVariant, "TQZVariantVariableContainer", sdtVariant}}) {
    auto t = VariableContainerSchemeType(r.DataType);
    EXPECT_EQ(t->get_Name(), r.Container);
    EXPECT_EQ(t->get_BaseType()->get_Name(), "TQZTypedVariableContainer");
    auto isNull = t->FindAttribute("IsNull");
    ASSERT_TRUE(isNull) << r.Container;
    EXPECT_EQ(isNull->get_DataType(), sdtBoolean);
    EXPECT_FALSE(isNull->get_Optional());
    EXPECT_EQ(isNull->get_Caption(), "Пропущенное значение");
    auto value = t->FindAttribute("Value");
    ASSERT_TRUE(value) << r.Container;
    EXPECT_EQ(value->get_DataType(), r.ValueType) << r.Container;
    EXPECT_TRUE(value->get_Optional()) << r.Container;  // a null container does not write it
    EXPECT_EQ(value->get_Caption(), "Значение");
    // The type is bound to its class record and found by name in the global scheme.
    EXPECT_EQ(FindBoundSchemeType(TQZSchemeTypeInfo(VariableContainerClassInfo(r.DataType))).get(),
              t.get());
    // Pointers are compared, not names: the lookup must return the very object handed out on
    // request, so a second type built under the same name would fail here.
    EXPECT_EQ(GetScheme()->get_Types()->FindType(r.Container).get(), t.get());

    auto m = VariableManagerSchemeType(VariableManagerClass(r.DataType));
    EXPECT_EQ(m->get_BaseType()->get_Name(), "TQZTypedVariableManager");
    // A manager's slot has no null flag beside it, so Value is required here, unlike in the
    // container type.
    EXPECT_FALSE(m->FindAttribute("Value")->get_Optional());
  }
  EXPECT_EQ(VariableContainerSchemeType(dtNone)->get_Name(), "TQZTypedVariableContainer");
  EXPECT_FALSE(VariableContainerSchemeType(dtNone)->FindAttribute("Value"));
  EXPECT_EQ(VariableManagerSchemeType(nullptr)->get_Name(), "TQZTypedVariableManager");
  EXPECT_FALSE(VariableManagerSchemeType(NoneVariableManager())->FindAttribute("Value"));
  // The case-insensitive managers use their parent's type.
  EXPECT_EQ(VariableManagerSchemeType(CaseInsensitiveStringVariableManager()).get(),
            VariableManagerSchemeType(StringVariableManager()).get());
  EXPECT_EQ(VariableManagerSchemeType(CaseInsensitiveVariantVariableManager())->get_Name(),
            "TQZVariantVariableManager");
}

TEST_F(TypedVarConfig, ContainersRoundTripThroughConfigurationElements) {
  struct Row {
    TQZDataType DataType;
    Variant Value;
  };
  // 2^53 + 1 is 9007199254740993; a detour through double would round it to 9007199254740992, and
  // the comparison after loading would show the loss.
  const int64_t big = (int64_t{1} << 53) + 1;  // not representable as a double
  // The floating-point samples, 45000.25 and -0.125, are exact in binary, so they can be compared
  // without a tolerance.
  for (const Row& r : {Row{dtBoolean, Variant(true)}, Row{dtDateTime, Variant::Date(45000.25)},
                       Row{dtFloat, Variant(-0.125)}, Row{dtInteger, Variant(big)},
                       Row{dtString, Variant(std::string("Отчёт"))},
                       Row{dtVariant, Variant(std::string("abc"))}}) {
    auto src = CreateTypedVariableContainer(r.DataType);
    src->SetValue(r.Value);
    auto w = NewElement(r.DataType);
    SaveVariableContainer(w.get(), *src);
    auto reader = w.As<IQZConfigReaderElement>();
    EXPECT_FALSE(reader->ReadBoolean("IsNull"));
    EXPECT_TRUE(reader->IsAssigned("Value"));

    auto dst = CreateTypedVariableContainer(r.DataType);
    LoadVariableContainer(reader.get(), *dst);
    EXPECT_FALSE(dst->IsNull()) << int(r.DataType);
    EXPECT_EQ(dst->Compare(*src), 0) << int(r.DataType);
    EXPECT_TRUE(dst->GetManagerClass()->SameValues(dst->GetValuePtr(), src->GetValuePtr()))
        << int(r.DataType);
  }
}

TEST_F(TypedVarConfig, ANullContainerWritesOnlyIsNullAndLoadsBackNull) {
  auto src = CreateTypedVariableContainer(dtInteger);
  EXPECT_TRUE(src->IsNull());
  auto w = NewElement(dtInteger);
  SaveVariableContainer(w.get(), *src);
  auto reader = w.As<IQZConfigReaderElement>();
  EXPECT_TRUE(reader->ReadBoolean("IsNull"));
  EXPECT_FALSE(reader->IsAssigned("Value"));

  auto dst = CreateTypedVariableContainer(dtInteger);
  // A new container is already null, so dst gets 5 first: only a load that really resets it can
  // pass the checks below.
  dst->SetIntegerValue(5);
  LoadVariableContainer(reader.get(), *dst);
  EXPECT_TRUE(dst->IsNull());
  EXPECT_EQ(dst->GetValueAsInteger(), 0);

  // A Null variant container is null too.
  auto v = CreateTypedVariableContainer(dtVariant);
  // A value has been set here, but it is the Null variant, and saving must treat the container as
  // null all the same.
  v->SetValue(Variant::Null());
  auto wv = NewElement(dtVariant);
  SaveVariableContainer(wv.get(), *v);
  EXPECT_TRUE(wv.As<IQZConfigReaderElement>()->ReadBoolean("IsNull"));
}

TEST_F(TypedVarConfig, ContainersSurviveAnXmlDocument) {
  for (TQZDataType dt : {dtFloat, dtString}) {
    auto src = CreateTypedVariableContainer(dt);
    // The string holds angle brackets, an ampersand and quotes, which come back unchanged only if
    // the XML writer escapes them.
    src->SetValue(dt == dtFloat ? Variant(2.5) : Variant(std::string("a<b>&\"c\"")));
    auto w = NewElement(dt);
    SaveVariableContainer(w.get(), *src);
    // The adapter made next owns this memory stream, so the bare pointer can be used only while
    // out is alive.
    auto* mem = new TQZMemoryStream();
    Ref<IQZStream> out = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
    WriteConfigXML(fConfig.get(), out.get(), false);
    const std::string text(mem->Data().begin(), mem->Data().end());
    EXPECT_NE(text.find("IsNull"), std::string::npos) << text;

    // A second document receives the text, so what dst gets must come from the XML and not from
    // the element written above.
    auto type = VariableContainerSchemeType(dt);
    Ref<IQZConfig> read = CreateConfig(CreateScheme("Root", type.get()).get());
    auto* in = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(in, true, true);
    ReadConfigXML(read.get(), stream.get());
    auto root = read->get_Elements()->ElementAt(0).As<IQZConfigReaderElement>();
    ASSERT_TRUE(root);
    auto dst = CreateTypedVariableContainer(dt);
    LoadVariableContainer(root.get(), *dst);
    EXPECT_EQ(dst->Compare(*src), 0) << text;
  }
}

TEST_F(TypedVarConfig, ManagerValuesAndNilElements) {
  // The element is of the container type, but a manager value uses only its Value attribute and
  // leaves IsNull out.
  auto w = NewElement(dtFloat);
  double value = 1.5;
  SaveVariableValue(w.get(), FloatVariableManager(), &value);
  double back = 0;
  LoadVariableValue(w.As<IQZConfigReaderElement>().get(), FloatVariableManager(), &back);
  EXPECT_EQ(back, 1.5);

  // This container is null, yet saving it to a nil element must still raise, as IsNull has to be
  // written.
  auto c = CreateTypedVariableContainer(dtString);
  EXPECT_EQ(ErrorOf([&] { SaveVariableContainer(nullptr, *c); }), "Null object reference");
  EXPECT_EQ(ErrorOf([&] { LoadVariableContainer(nullptr, *c); }), "Null object reference");
  EXPECT_EQ(ErrorOf([&] { SaveVariableValue(nullptr, FloatVariableManager(), &value); }),
            "Null object reference");
  EXPECT_EQ(ErrorOf([&] { LoadVariableValue(nullptr, FloatVariableManager(), &back); }),
            "Null object reference");
  // Still the value loaded earlier: the failed load must not have touched the slot.
  EXPECT_EQ(back, 1.5);
}

}  // namespace
}  // namespace qz
