// The node data converters of derived trees, over a stand-in tree whose producing node serves
// one native value per token and checks that only the native type is asked of it.
#include "data/tree/node_data_converters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <latch>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using Log = std::vector<std::string>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::string TypeName(TQZDataType t) { return std::string(EnumTypeInfo(t)->IdentifierOf(t)); }

// The producing node: per token a native type and value (Null: no value). Asking a token for
// another type than its own fails the test; a getter without a value leaves a non-null value
// behind, so that the converter's own null outputs show.
class TNodeValues : public TQZImplements<TQZInterfacedObject, IQZDerivedDataTreeDataEvents> {
  QZ_CLASS(TNodeValues, TQZInterfacedObject)

 public:
  struct Node {
    TQZDataType type;
    Variant value;
  };
  std::map<int32_t, Node> Nodes;
  Log Calls;
  // Raised by AsVariant when set.
  std::string RaiseText;

  bool GetValueAsBoolean(int32_t t, int64_t r, bool& v) override {
    const Variant* x = Native(dtBoolean, t, r);
    v = x ? x->RawBoolean() : true;
    return x != nullptr;
  }
  bool GetValueAsDateTime(int32_t t, int64_t r, double& v) override {
    const Variant* x = Native(dtDateTime, t, r);
    v = x ? x->RawDouble() : 1.0;
    return x != nullptr;
  }
  bool GetValueAsFloat(int32_t t, int64_t r, double& v) override {
    const Variant* x = Native(dtFloat, t, r);
    v = x ? x->RawDouble() : 1.0;
    return x != nullptr;
  }
  bool GetValueAsInteger(int32_t t, int64_t r, int64_t& v) override {
    const Variant* x = Native(dtInteger, t, r);
    v = x ? x->RawInt64() : 1;
    return x != nullptr;
  }
  bool GetValueAsString(int32_t t, int64_t r, std::string& v) override {
    const Variant* x = Native(dtString, t, r);
    v = x ? x->RawString() : "left over";
    return x != nullptr;
  }
  Variant AsVariant(int32_t t, int64_t r) override {
    const Variant* x = Native(dtVariant, t, r);
    if (!RaiseText.empty()) throw EConvertError(RaiseText);
    return x ? *x : Variant::Null();
  }
  bool IsNull(int32_t t, int64_t) override {
    ADD_FAILURE() << "IsNull asked for token " << t;
    return true;
  }
  bool GetContainerExists(int32_t t, int64_t) override {
    ADD_FAILURE() << "GetContainerExists asked for token " << t;
    return false;
  }

 private:
  const Variant* Native(TQZDataType asked, int32_t t, int64_t r) {
    Calls.push_back(TypeName(asked) + " " + std::to_string(t) + " " + std::to_string(r));
    auto it = Nodes.find(t);
    if (it == Nodes.end()) {
      ADD_FAILURE() << "no node with token " << t;
      return nullptr;
    }
    if (it->second.type != asked)
      ADD_FAILURE() << "node " << t << " of type " << TypeName(it->second.type) << " asked for "
                    << TypeName(asked);
    return it->second.value.IsNull() ? nullptr : &it->second.value;
  }
};

// The derived tree as its converters see it: the data-events point and the locale settings
// (invariant by default: dates "yyyy.mm.dd", "True"/"False", decimal point).
class TConverterTree : public IQZNodeDataConverterTree {
 public:
  TConverterTree() : fEvents(NewOwned<TQZDerivedDataTreeDataEventsConnectionPoint>()) {}
  ~TConverterTree() { UnadviseCookie(fCookie, true); }

  // Subscribes the producing node.
  TNodeValues* Connect() {
    fValues = Make<TNodeValues>();
    fCookie = fEvents->Advise(static_cast<IQZDerivedDataTreeDataEvents*>(fValues.get()));
    return fValues.get();
  }
  void SetSettings(const TQZLocaleSettings* settings) { fSettings = settings; }

  TQZDerivedDataTreeDataEventsConnectionPoint& GetNodeDataEvents() override { return *fEvents; }
  const TQZLocaleSettings* GetNodeDataLocaleSettings() override { return fSettings; }

 private:
  Owned<TQZDerivedDataTreeDataEventsConnectionPoint> fEvents;
  Ref<TNodeValues> fValues;
  Ref<IQZDelegateConnectionCookie> fCookie;
  const TQZLocaleSettings* fSettings = &InvariantLocaleSettings();
};

bool IsNullFloat(double d) { return std::bit_cast<uint64_t>(d) == 0xFFF8000000000000u; }

std::string Real(double d) {
  if (std::isnan(d)) return "NaN";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// The row read as type: "null" (after checking that the output is its type's null value) or
// the value's text; dtVariant: the Variant getter.
std::string ReadAs(const TQZDerivedProxyNodeDataConverter& c, int64_t row, TQZDataType type) {
  switch (type) {
    case dtBoolean: {
      bool v = true;
      if (!c.GetValueAsBoolean(row, v)) return v ? "null, but true" : "null";
      return v ? "true" : "false";
    }
    case dtDateTime: {
      double v = 0;
      if (!c.GetValueAsDateTime(row, v)) return IsNullFloat(v) ? "null" : "null, but " + Real(v);
      return Real(v);
    }
    case dtFloat: {
      double v = 0;
      if (!c.GetValueAsFloat(row, v)) return IsNullFloat(v) ? "null" : "null, but " + Real(v);
      return Real(v);
    }
    case dtInteger: {
      int64_t v = 1;
      if (!c.GetValueAsInteger(row, v)) return v == 0 ? "null" : "null, but " + IntToStr(v);
      return IntToStr(v);
    }
    case dtString: {
      std::string v = "x";
      if (!c.GetValueAsString(row, v)) return v.empty() ? "null" : "null, but " + v;
      return "'" + v + "'";
    }
    default: {
      Variant v = c.GetValueAsVariant(row);
      if (v.IsNull()) return "null";
      return VarTypeAsText(v.VarType()) + " " + VarToStr(v, &InvariantLocaleSettings());
    }
  }
}

constexpr TQZDataType kAllTypes[] = {dtNone,    dtBoolean, dtDateTime, dtFloat,
                                     dtInteger, dtString,  dtVariant};

struct ConvertCase {
  TQZDataType native;
  Variant value;   // the native value (a double for dtDateTime); Null: no value
  TQZDataType as;  // dtVariant: the Variant getter
  std::string expected;
};

// Every rule of the conversion table, with the edges of its ranges.
const std::vector<ConvertCase>& ConvertCases() {
  static const std::vector<ConvertCase> cases = {
      // Boolean node.
      {dtBoolean, Variant(true), dtBoolean, "true"},
      {dtBoolean, Variant(true), dtDateTime, "1"},
      {dtBoolean, Variant(false), dtDateTime, "0"},
      {dtBoolean, Variant(true), dtFloat, "1"},
      {dtBoolean, Variant(false), dtFloat, "0"},
      {dtBoolean, Variant(true), dtInteger, "1"},
      {dtBoolean, Variant(false), dtInteger, "0"},
      {dtBoolean, Variant(true), dtString, "'True'"},
      {dtBoolean, Variant(false), dtString, "'False'"},
      {dtBoolean, Variant(true), dtVariant, "Boolean True"},
      // Date/time node.
      {dtDateTime, Variant(45000.25), dtDateTime, "45000.25"},
      {dtDateTime, Variant(0.5), dtBoolean, "true"},
      {dtDateTime, Variant(0.0), dtBoolean, "false"},
      {dtDateTime, Variant(NaN), dtBoolean, "null"},
      {dtDateTime, Variant(45000.25), dtFloat, "45000.25"},
      {dtDateTime, Variant(2.5), dtInteger, "2"},
      {dtDateTime, Variant(3.5), dtInteger, "4"},
      {dtDateTime, Variant(NaN), dtInteger, "null"},
      {dtDateTime, Variant(1e19), dtInteger, "null"},
      {dtDateTime, Variant(45000.0), dtString, "'2023.03.15'"},
      {dtDateTime, Variant(0.5), dtString, "'12:00:00'"},
      {dtDateTime, Variant(45000.5), dtString, "'2023.03.15 12:00:00'"},
      {dtDateTime, Variant(45000.0), dtVariant, "Date 2023.03.15"},
      // Real node.
      {dtFloat, Variant(1.25), dtFloat, "1.25"},
      {dtFloat, Variant(2.5), dtBoolean, "true"},
      {dtFloat, Variant(0.0), dtBoolean, "false"},
      {dtFloat, Variant(NaN), dtBoolean, "null"},
      {dtFloat, Variant(45000.5), dtDateTime, "45000.5"},
      {dtFloat, Variant(23242572.0), dtDateTime, "23242572"},
      {dtFloat, Variant(23242573.0), dtDateTime, "null"},
      {dtFloat, Variant(-693593.0), dtDateTime, "-693593"},
      {dtFloat, Variant(-693594.0), dtDateTime, "null"},
      {dtFloat, Variant(NaN), dtDateTime, "NaN"},  // passed on as the null date
      {dtFloat, Variant(2.5), dtInteger, "2"},
      {dtFloat, Variant(3.5), dtInteger, "4"},
      {dtFloat, Variant(-2.5), dtInteger, "-2"},
      {dtFloat, Variant(-3.5), dtInteger, "-4"},
      {dtFloat, Variant(1e19), dtInteger, "null"},
      {dtFloat, Variant(-9223372036854775808.0), dtInteger, "-9223372036854775808"},
      {dtFloat, Variant(9223372036854775808.0), dtInteger, "null"},
      {dtFloat, Variant(NaN), dtInteger, "null"},
      {dtFloat, Variant(1.5), dtString, "'1.5'"},
      {dtFloat, Variant(1.5), dtVariant, "Double 1.5"},
      // Integer node.
      {dtInteger, Variant(int64_t{-7}), dtInteger, "-7"},
      {dtInteger, Variant(int64_t{5}), dtBoolean, "true"},
      {dtInteger, Variant(int64_t{0}), dtBoolean, "false"},
      {dtInteger, Variant(int64_t{23242572}), dtDateTime, "23242572"},
      {dtInteger, Variant(int64_t{23242573}), dtDateTime, "null"},
      {dtInteger, Variant(int64_t{-693593}), dtDateTime, "-693593"},
      {dtInteger, Variant(int64_t{-693594}), dtDateTime, "null"},
      {dtInteger, Variant(INT64_MAX), dtDateTime, "null"},
      {dtInteger, Variant(int64_t{7}), dtFloat, "7"},
      {dtInteger, Variant(int64_t{-42}), dtString, "'-42'"},
      {dtInteger, Variant(int64_t{-42}), dtVariant, "Int64 -42"},
      // String node: no value whenever the text does not parse.
      {dtString, Variant("abc"), dtString, "'abc'"},
      {dtString, Variant("True"), dtBoolean, "true"},
      {dtString, Variant("0"), dtBoolean, "false"},
      {dtString, Variant("maybe"), dtBoolean, "null"},
      {dtString, Variant("2023.03.15"), dtDateTime, "45000"},
      {dtString, Variant("2023.03.15 12:00"), dtDateTime, "45000.5"},
      {dtString, Variant("xyz"), dtDateTime, "null"},
      {dtString, Variant("2.5"), dtFloat, "2.5"},
      {dtString, Variant("  -2.5e3  "), dtFloat, "-2500"},
      {dtString, Variant("   "), dtFloat, "null"},
      {dtString, Variant(""), dtFloat, "null"},
      {dtString, Variant("2,5"), dtFloat, "null"},
      {dtString, Variant("1 000"), dtFloat, "null"},
      {dtString, Variant("abc"), dtFloat, "null"},
      {dtString, Variant("9223372036854775807"), dtInteger, "9223372036854775807"},
      {dtString, Variant("9223372036854775808"), dtInteger, "null"},
      {dtString, Variant("12abc"), dtInteger, "null"},
      {dtString, Variant("abc"), dtVariant, "String abc"},
      // Variant node: the Variant conversions; a value that does not convert is no value.
      {dtVariant, Variant(int64_t{5}), dtVariant, "Int64 5"},
      {dtVariant, Variant(int64_t{1}), dtBoolean, "true"},
      {dtVariant, Variant("abc"), dtBoolean, "null"},
      {dtVariant, Variant(45000.5), dtDateTime, "45000.5"},
      {dtVariant, Variant("2023.03.15"), dtDateTime, "45000"},
      {dtVariant, Variant(1e19), dtDateTime, "null"},
      {dtVariant, Variant("2.5"), dtFloat, "2.5"},
      {dtVariant, Variant("abc"), dtFloat, "null"},
      {dtVariant, Variant(true), dtInteger, "1"},
      {dtVariant, Variant(1e19), dtInteger, "null"},
      {dtVariant, Variant(int64_t{5}), dtString, "'5'"},
      {dtVariant, Variant(), dtString, "null"},
      {dtVariant, Variant(), dtFloat, "null"},
  };
  return cases;
}

TEST(NodeDataConverters, ConvertFromTheNativeValue) {
  for (const ConvertCase& c : ConvertCases()) {
    SCOPED_TRACE(TypeName(c.native) + " node holding " + VarToStr(c.value) + " as " +
                 TypeName(c.as));
    TConverterTree tree;
    TNodeValues* node = tree.Connect();
    node->Nodes[7] = {c.native, c.value};
    auto converter = CreateNodeDataConverter(c.native, &tree, 7);
    EXPECT_EQ(ReadAs(*converter, 3, c.as), c.expected);
    // One read of the native type, for the converter's token and the row asked.
    EXPECT_EQ(node->Calls, Log{TypeName(c.native) + " 7 3"});
  }
}

// Without a native value every type reads as no value, with the null outputs, and the Variant
// getter answers Null; a node of no type never asks the producing node.
TEST(NodeDataConverters, NoNativeValueIsNoValueOfAnyType) {
  for (TQZDataType native : kAllTypes) {
    for (TQZDataType as : kAllTypes) {
      SCOPED_TRACE(TypeName(native) + " node without a value as " + TypeName(as));
      TConverterTree tree;
      TNodeValues* node = tree.Connect();
      node->Nodes[2] = {native, Variant::Null()};
      auto converter = CreateNodeDataConverter(native, &tree, 2);
      EXPECT_EQ(ReadAs(*converter, 0, as), "null");
      EXPECT_EQ(node->Calls.size(), native == dtNone ? 0u : 1u);
    }
  }
}

// The text conversions use the tree's settings: Boolean texts, the decimal separator both ways
// and the date format.
TEST(NodeDataConverters, TextConversionsUseTheTreesSettings) {
  TQZLocaleSettings s = InvariantLocaleSettings();
  s.FormatSettings.DecimalSeparator = ',';
  s.FormatSettings.TrueStrings = {"Ja"};
  s.FormatSettings.FalseStrings = {"Nein"};
  s.FormatSettings.ShortDateFormat = "DD/MM/YYYY";
  s.FormatSettings.DateSeparator = '-';
  TConverterTree tree;
  tree.SetSettings(&s);
  TNodeValues* node = tree.Connect();
  node->Nodes[1] = {dtBoolean, Variant(true)};
  node->Nodes[2] = {dtBoolean, Variant(false)};
  node->Nodes[3] = {dtFloat, Variant(-0.25)};
  node->Nodes[4] = {dtString, Variant(" 2,5 ")};
  node->Nodes[5] = {dtString, Variant("nein")};
  node->Nodes[6] = {dtDateTime, Variant(45000.0)};
  node->Nodes[7] = {dtString, Variant("15-03-2023")};
  node->Nodes[8] = {dtVariant, Variant("1,5")};
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtBoolean, &tree, 1), 0, dtString), "'Ja'");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtBoolean, &tree, 2), 0, dtString), "'Nein'");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtFloat, &tree, 3), 0, dtString), "'-0,25'");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtString, &tree, 4), 0, dtFloat), "2.5");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtString, &tree, 5), 0, dtBoolean), "false");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtDateTime, &tree, 6), 0, dtString), "'15-03-2023'");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtString, &tree, 7), 0, dtDateTime), "45000");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtVariant, &tree, 8), 0, dtFloat), "1.5");

  // Settings without Boolean texts: "True" and "False".
  s.FormatSettings.TrueStrings.clear();
  s.FormatSettings.FalseStrings.clear();
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtBoolean, &tree, 1), 0, dtString), "'True'");
  EXPECT_EQ(ReadAs(*CreateNodeDataConverter(dtBoolean, &tree, 2), 0, dtString), "'False'");
}

template <class T>
bool IsA(const TQZDerivedProxyNodeDataConverter* c) {
  return dynamic_cast<const T*>(c) != nullptr;
}

TEST(NodeDataConverters, ClassByDataType) {
  TConverterTree tree;
  struct Case {
    TQZDataType type;
    bool (*isClass)(const TQZDerivedProxyNodeDataConverter*);
  };
  const Case cases[] = {
      {dtNone, &IsA<TQZDerivedProxyNodeNoneConverter>},
      {dtBoolean, &IsA<TQZDerivedProxyNodeBooleanConverter>},
      {dtDateTime, &IsA<TQZDerivedProxyNodeDateTimeConverter>},
      {dtFloat, &IsA<TQZDerivedProxyNodeFloatConverter>},
      {dtInteger, &IsA<TQZDerivedProxyNodeIntegerConverter>},
      {dtString, &IsA<TQZDerivedProxyNodeStringConverter>},
      {dtVariant, &IsA<TQZDerivedProxyNodeVariantConverter>},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TypeName(c.type));
    auto converter = CreateNodeDataConverter(c.type, &tree, 11);
    EXPECT_TRUE(c.isClass(converter.get()));
    EXPECT_EQ(converter->NativeDataType(), c.type);
    EXPECT_EQ(converter->Tree(), &tree);
    EXPECT_EQ(converter->Token(), 11);
  }
  // A value outside the type has nothing to read: the none converter.
  auto other = CreateNodeDataConverter(static_cast<TQZDataType>(kDataTypeCount), &tree, 1);
  EXPECT_EQ(other->NativeDataType(), dtNone);
}

// Without a producing node every read of a typed node raises the point's error; a node of no
// type reads nothing and raises nothing. What the node itself raises passes on: only a
// conversion that fails answers no value.
TEST(NodeDataConverters, ErrorsOfTheProducingNode) {
  TConverterTree tree;
  for (TQZDataType native : kAllTypes) {
    for (TQZDataType as : kAllTypes) {
      SCOPED_TRACE(TypeName(native) + " as " + TypeName(as));
      auto converter = CreateNodeDataConverter(native, &tree, 1);
      EXPECT_EQ(ErrorOf([&] { ReadAs(*converter, 0, as); }),
                native == dtNone ? kNoError : "Connection point has no connection");
    }
  }

  TNodeValues* node = tree.Connect();
  node->Nodes[1] = {dtVariant, Variant("abc")};
  node->RaiseText = "raised by the node";
  auto converter = CreateNodeDataConverter(dtVariant, &tree, 1);
  for (TQZDataType as : kAllTypes) {
    SCOPED_TRACE(TypeName(as));
    if (as == dtNone) continue;
    EXPECT_EQ(ErrorOf([&] { ReadAs(*converter, 0, as); }), "raised by the node");
  }
}

// A slot creates its converter once, for the first request; threads that race for it all get
// the one that was published (the losing copies are freed).
TEST(NodeDataConverters, SlotPublishesOneConverter) {
  TConverterTree tree;
  TNodeValues* node = tree.Connect();
  node->Nodes[4] = {dtInteger, Variant(int64_t{12})};
  {
    TQZNodeDataConverterSlot slot;
    EXPECT_EQ(slot.Peek(), nullptr);
    TQZDerivedProxyNodeDataConverter& c = slot.Get(dtInteger, &tree, 4);
    EXPECT_EQ(slot.Peek(), &c);
    EXPECT_EQ(&slot.Get(dtString, &tree, 9), &c);
    EXPECT_EQ(c.NativeDataType(), dtInteger);
    EXPECT_EQ(ReadAs(c, 5, dtString), "'12'");
  }

  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    TQZNodeDataConverterSlot slot;
    std::vector<TQZDerivedProxyNodeDataConverter*> got(kThreads, nullptr);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[static_cast<size_t>(i)] = &slot.Get(dtInteger, &tree, 4);
      });
    for (auto& t : threads) t.join();
    for (auto* c : got) EXPECT_EQ(c, slot.Peek());
  }
}

}  // namespace
}  // namespace qz
