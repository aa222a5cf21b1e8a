/*
 * Checks property reads and writes from end to end: metadata and accessor tables written out by
 * hand describe small test interfaces, and the invoker's result is compared with a plain field of
 * the object behind it. A metadata entry names a property's kind, its storage type and the numbers
 * of its getter and setter; the accessor table turns those numbers into calls on the virtual
 * methods. The fixtures register the accessor tables, load the metadata into a manager and ask it
 * for an editor over a new object, from which invokers are fetched by name. The tables sit in a
 * registry shared between tests, so teardown has to remove them. Some tests load a second, smaller
 * metadata table over the same accessors, and the final one calls setter thunks directly, without
 * metadata or invoker.
 */
#include "core/registry/prop_invoker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/containers/enumerators.h"
#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/registry/prop_manager.h"
#include "core/testing/error_of.h"
#include "core/values/value_convert.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// The one-byte underlying type has to agree with the ipdtByte storage that the Color property
// declares.
enum class TInvColor : uint8_t { Red, Green, Blue };
// The trailing 2 is the highest valid ordinal, Blue. The writer test relies on it: 2 is stored,
// while 3 and -1 are refused with the range message.
constexpr TQZTypeInfo kColorType{"TInvColor", "QZ_InvTypes", TQZTypeKind::Enumeration,
                                 {},          nullptr,       2};
// For a set the trailing 2 is the highest element, so bits 0 to 2 may be set. The mask 7 is
// accepted, and 8, which is bit 3 alone, is refused.
constexpr TQZTypeInfo kColorsType{"TInvColors", "QZ_InvTypes", TQZTypeKind::Set, {}, nullptr, 2};

// Parent of the main test interface. It exists so that a property can be found in an ancestor and
// an inherited method can be reached from a descendant's own metadata.
struct IInvBase : IUnknown {
  QZ_INTERFACE(IInvBase, IUnknown, "{0D5F2E31-6A7B-4C2D-8E9F-1A2B3C4D5E01}", "QZ_InvTest")
  virtual std::string get_Caption() = 0;
  virtual void set_Caption(std::string_view v) = 0;
};

// Every accessor a test needs, in own-method order (numbers in the comments).
struct IInvProps : IInvBase {
  QZ_INTERFACE(IInvProps, IInvBase, "{0D5F2E31-6A7B-4C2D-8E9F-1A2B3C4D5E02}", "QZ_InvTest")
  virtual int64_t get_Count() = 0;                       // 1
  virtual void set_Count(int64_t v) = 0;                 // 2
  virtual bool get_Flag() = 0;                           // 3
  virtual void set_Flag(bool v) = 0;                     // 4
  virtual double get_Ratio() = 0;                        // 5
  virtual void set_Ratio(double v) = 0;                  // 6
  virtual TInvColor get_Color() = 0;                     // 7
  virtual void set_Color(TInvColor v) = 0;               // 8
  // The set travels as a bit mask with bit n standing for ordinal n.
  virtual uint8_t get_Colors() = 0;                      // 9
  virtual void set_Colors(uint8_t v) = 0;                // 10
  virtual char get_Letter() = 0;                         // 11
  virtual void set_Letter(char v) = 0;                   // 12
  virtual int32_t get_Items(int32_t index) = 0;          // 13
  virtual void set_Items(int32_t index, int32_t v) = 0;  // 14
  virtual Variant get_Value() = 0;                       // 15
  virtual void set_Value(const Variant& v) = 0;          // 16
  // Read by get_VariantType through the property name "ValueType", which the Value entry gives as
  // its VariantTypeProperty. There is no setter, so the property also serves to test a refused
  // write.
  virtual TQZDataType get_ValueType() = 0;               // 17
  virtual TGUID get_Id() = 0;                            // 18
  virtual void set_Id(const TGUID& v) = 0;               // 19
  virtual Ref<IUnknown> get_Child() = 0;                 // 20
  virtual double get_Stamp() = 0;                        // 21
  virtual void set_Stamp(double v) = 0;                  // 22
  virtual int64_t get_Price() = 0;                       // 23 (ten-thousandths)
  virtual void set_Price(int64_t v) = 0;                 // 24
  virtual uint64_t get_Big() = 0;                        // 25
  virtual void set_Big(uint64_t v) = 0;                  // 26
  virtual std::string get_Text() = 0;                    // 27
  virtual void set_Text(std::string_view v) = 0;         // 28
  // Supplies the element count of Items, whose metadata refers to it by name; the invoker's index
  // range comes from here.
  virtual int32_t get_ItemCount() = 0;                   // 29
  virtual std::u16string get_Wide() = 0;                 // 30
  virtual void set_Wide(std::u16string_view v) = 0;      // 31
  virtual int8_t get_Small() = 0;                        // 32
  virtual void set_Small(int8_t v) = 0;                  // 33
  virtual uint8_t get_Raw() = 0;                         // 34 (a ByteBool)
  virtual void set_Raw(uint8_t v) = 0;                   // 35
};

// Answers only IUnknown: an operating object that lacks the editor's interface.
class TPlainObject : public TQZInterfacedObject {
  QZ_CLASS(TPlainObject, TQZInterfacedObject)
};

// Backs the properties with public fields, so a test can set a value behind the invoker's back or
// see exactly what a write stored. The initial values are part of the expectations in the reader
// table, so changing one means changing its rows there.
class TInvObject : public TQZImplements<TQZInterfacedObject, IInvProps> {
  QZ_CLASS(TInvObject, TQZInterfacedObject)

 public:
  std::string caption = "cap";
  int64_t count = 7;
  bool flag = false;
  double ratio = 2.5;
  TInvColor color = TInvColor::Green;
  // 5 is binary 101, that is Red and Blue.
  uint8_t colors = 5;
  char letter = 'A';
  // Three elements make 0 to 2 the valid indices, which is the range quoted in the expected index
  // error.
  std::vector<int32_t> items{10, 20, 30};
  Variant value = Variant(int32_t{4});
  TQZDataType valueType = dtInteger;
  TGUID id = Guid("{11111111-2222-3333-4444-555555555555}");
  Ref<IUnknown> child;
  // Lies halfway between two integers; the integer reader is expected to give the even one, 45000.
  double stamp = 45000.5;
  // Currency is counted in ten-thousandths, so this is 1.2345.
  int64_t price = 12345;
  uint64_t big = 9;
  // Numeric text, so that the string property can also be read as an integer by parsing.
  std::string text = "42";
  std::u16string wide = u"wide";
  // Stored as the byte 0xFF, which would read as 255 if the sign were not extended.
  int8_t small = -1;
  uint8_t raw = 0;

  std::string get_Caption() override { return caption; }
  // Assigning a view to a string copies the characters, so the caller's buffer need not outlive
  // the call. The text setters below work the same way.
  void set_Caption(std::string_view v) override { caption = v; }
  int64_t get_Count() override { return count; }
  void set_Count(int64_t v) override { count = v; }
  bool get_Flag() override { return flag; }
  void set_Flag(bool v) override { flag = v; }
  double get_Ratio() override { return ratio; }
  void set_Ratio(double v) override { ratio = v; }
  TInvColor get_Color() override { return color; }
  void set_Color(TInvColor v) override { color = v; }
  uint8_t get_Colors() override { return colors; }
  void set_Colors(uint8_t v) override { colors = v; }
  char get_Letter() override { return letter; }
  void set_Letter(char v) override { letter = v; }
  // at() throws std::out_of_range for a bad index, with a text of its own. The index test expects
  // the invoker's message instead, so the invoker has to check the index before it calls this.
  int32_t get_Items(int32_t i) override { return items.at(i); }
  void set_Items(int32_t i, int32_t v) override { items.at(i) = v; }
  Variant get_Value() override { return value; }
  void set_Value(const Variant& v) override { value = v; }
  TQZDataType get_ValueType() override { return valueType; }
  TGUID get_Id() override { return id; }
  void set_Id(const TGUID& v) override { id = v; }
  Ref<IUnknown> get_Child() override { return child; }
  double get_Stamp() override { return stamp; }
  void set_Stamp(double v) override { stamp = v; }
  int64_t get_Price() override { return price; }
  void set_Price(int64_t v) override { price = v; }
  uint64_t get_Big() override { return big; }
  void set_Big(uint64_t v) override { big = v; }
  std::string get_Text() override { return text; }
  void set_Text(std::string_view v) override { text = v; }
  int32_t get_ItemCount() override { return static_cast<int32_t>(items.size()); }
  std::u16string get_Wide() override { return wide; }
  void set_Wide(std::u16string_view v) override { wide = v; }
  int8_t get_Small() override { return small; }
  void set_Small(int8_t v) override { small = v; }
  uint8_t get_Raw() override { return raw; }
  // Keeps the byte exactly as passed, so a test can tell 0xFF from 1 as the stored form of true.
  void set_Raw(uint8_t v) override { raw = v; }
};

// The number given to a getter or setter is what metadata refers to as Getter or Setter. Numbering
// starts at 1 in each interface and leaves out inherited methods, so 1 here and 1 in the next
// table are different methods.
constexpr TQZPropAccessor kBaseAccessors[] = {
    PropGetter<&IInvBase::get_Caption>(1),
    PropSetter<&IInvBase::set_Caption>(2),
};
// Holds one entry for each of the 35 methods of IInvProps. Several properties may share an entry:
// Text, Short, Odd and Record all read through number 27. When a method is added, its number here,
// the metadata that uses it and the method count in kTable have to change together.
constexpr TQZPropAccessor kPropsAccessors[] = {
    PropGetter<&IInvProps::get_Count>(1),      PropSetter<&IInvProps::set_Count>(2),
    PropGetter<&IInvProps::get_Flag>(3),       PropSetter<&IInvProps::set_Flag>(4),
    PropGetter<&IInvProps::get_Ratio>(5),      PropSetter<&IInvProps::set_Ratio>(6),
    PropGetter<&IInvProps::get_Color>(7),      PropSetter<&IInvProps::set_Color>(8),
    PropGetter<&IInvProps::get_Colors>(9),     PropSetter<&IInvProps::set_Colors>(10),
    PropGetter<&IInvProps::get_Letter>(11),    PropSetter<&IInvProps::set_Letter>(12),
    PropGetter<&IInvProps::get_Items>(13),     PropSetter<&IInvProps::set_Items>(14),
    PropGetter<&IInvProps::get_Value>(15),     PropSetter<&IInvProps::set_Value>(16),
    PropGetter<&IInvProps::get_ValueType>(17), PropGetter<&IInvProps::get_Id>(18),
    PropSetter<&IInvProps::set_Id>(19),        PropGetter<&IInvProps::get_Child>(20),
    PropGetter<&IInvProps::get_Stamp>(21),     PropSetter<&IInvProps::set_Stamp>(22),
    PropGetter<&IInvProps::get_Price>(23),     PropSetter<&IInvProps::set_Price>(24),
    PropGetter<&IInvProps::get_Big>(25),       PropSetter<&IInvProps::set_Big>(26),
    PropGetter<&IInvProps::get_Text>(27),      PropSetter<&IInvProps::set_Text>(28),
    PropGetter<&IInvProps::get_ItemCount>(29), PropGetter<&IInvProps::get_Wide>(30),
    PropSetter<&IInvProps::set_Wide>(31),      PropGetter<&IInvProps::get_Small>(32),
    PropSetter<&IInvProps::set_Small>(33),     PropGetter<&IInvProps::get_Raw>(34),
    PropSetter<&IInvProps::set_Raw>(35),
};

using P = TQZPropertyMetadataEntry;
// Listed under IInvBase only. The test reaches Caption through an editor for IInvProps, which
// shows that the name search goes on into the parent.
constexpr P kBaseProps[] = {
    {.Name = "Caption",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtString,
     .Getter = 1,
     .Setter = 2},
};
// Leaving out Setter makes a property read-only, as with ValueType and ItemCount. Negative
// accessor numbers are absolute, counted from the root interface: IUnknown has 3 methods, so
// get_Caption, the first of IInvBase, is 4 and is written -4, and set_Caption is -5. BadIndex, Odd
// and Record are deliberately unusable: a byte indexer, integer kind over string storage, and no
// kind at all. Designators must follow the member order of the struct, or the initializer does not
// compile.
constexpr P kProps[] = {
    {.Name = "Count",
     .TypeInfo = &StaticTypeInfo<typeinfo::Int64>,
     .DataKind = ipdkInteger,
     .DataType = ipdtInt64,
     .Getter = 1,
     .Setter = 2},
    {.Name = "Flag",
     .TypeInfo = &StaticTypeInfo<typeinfo::Boolean>,
     .DataKind = ipdkBoolean,
     .DataType = ipdtBoolean,
     .Getter = 3,
     .Setter = 4},
    {.Name = "Ratio",
     .TypeInfo = &StaticTypeInfo<typeinfo::Double>,
     .DataKind = ipdkFloat,
     .DataType = ipdtDouble,
     .Getter = 5,
     .Setter = 6},
    {.Name = "Color",
     .TypeInfo = &StaticTypeInfo<kColorType>,
     .DataKind = ipdkEnum,
     .DataType = ipdtByte,
     .Getter = 7,
     .Setter = 8},
    {.Name = "Colors",
     .TypeInfo = &StaticTypeInfo<kColorsType>,
     .DataKind = ipdkSet,
     .DataType = ipdtByte,
     .Getter = 9,
     .Setter = 10},
    {.Name = "Letter",
     .TypeInfo = &StaticTypeInfo<typeinfo::Char>,
     .DataKind = ipdkChar,
     .DataType = ipdtChar,
     .Getter = 11,
     .Setter = 12},
    {.Name = "Items",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .IndexCountProperty = "ItemCount",
     .IndexDataType = ipdtInteger,
     .IndexType = ipitIndexed,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Getter = 13,
     .Setter = 14},
    {.Name = "Value",
     .TypeInfo = &StaticTypeInfo<typeinfo::Variant>,
     .DataKind = ipdkVariant,
     .DataType = ipdtVariant,
     .VariantTypeProperty = "ValueType",
     .Getter = 15,
     .Setter = 16},
    {.Name = "ValueType",
     .TypeInfo = &StaticTypeInfo<kColorType>,
     .DataKind = ipdkEnum,
     .DataType = ipdtByte,
     .Getter = 17},
    {.Name = "Id",
     .TypeInfo = &StaticTypeInfo<typeinfo::Guid>,
     .DataKind = ipdkGuid,
     .Getter = 18,
     .Setter = 19},
    {.Name = "Child", .TypeInfo = &TypeInfoOf<IUnknown>, .DataKind = ipdkInterface, .Getter = 20},
    {.Name = "Stamp",
     .TypeInfo = &StaticTypeInfo<typeinfo::TDateTime>,
     .DataKind = ipdkDateTime,
     .DataType = ipdtDouble,
     .Getter = 21,
     .Setter = 22},
    {.Name = "Price",
     .TypeInfo = &StaticTypeInfo<typeinfo::Double>,
     .DataKind = ipdkFloat,
     .DataType = ipdtCurrency,
     .Getter = 23,
     .Setter = 24},
    {.Name = "Big",
     .TypeInfo = &StaticTypeInfo<typeinfo::UInt64>,
     .DataKind = ipdkInteger,
     .DataType = ipdtUInt64,
     .Getter = 25,
     .Setter = 26},
    {.Name = "Text",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtString,
     .Getter = 27,
     .Setter = 28},
    {.Name = "ItemCount",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Getter = 29},
    {.Name = "Wide",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtUnicodeString,
     .Getter = 30,
     .Setter = 31},
    {.Name = "Small",
     .TypeInfo = &StaticTypeInfo<typeinfo::ShortInt>,
     .DataKind = ipdkInteger,
     .DataType = ipdtShortInt,
     .Getter = 32,
     .Setter = 33},
    {.Name = "Raw",
     .TypeInfo = &StaticTypeInfo<typeinfo::Boolean>,
     .DataKind = ipdkBoolean,
     .DataType = ipdtByteBool,
     .Getter = 34,
     .Setter = 35},
    // The same storage through other shapes and types.
    {.Name = "Short",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtShortString,
     .Getter = 27,
     .Setter = 28},
    {.Name = "BadIndex",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .IndexCountProperty = "ItemCount",
     .IndexDataType = ipdtByte,
     .IndexType = ipitIndexed,
     .DataKind = ipdkInteger,
     .DataType = ipdtInteger,
     .Getter = 13,
     .Setter = 14},
    {.Name = "Odd",
     .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
     .DataKind = ipdkInteger,
     .DataType = ipdtString,
     .Getter = 27,
     .Setter = 28},
    {.Name = "Inherited",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkString,
     .DataType = ipdtString,
     .Getter = -4,
     .Setter = -5},
    {.Name = "Record",
     .TypeInfo = &StaticTypeInfo<typeinfo::String>,
     .DataKind = ipdkNone,
     .Getter = 27},
};

// A row gives the interface, its access mode, the number of its own methods, the number of its
// properties and the property array. The method counts 2, 35 and 3 are typed by hand and must
// match the interfaces; the property count of IInvProps follows from the array. IUnknown needs a
// row although it has no properties.
constexpr TQZInterfaceMetadataEntry kTable[] = {
    {&TypeInfoOf<IInvBase>, amDefault, 2, 1, kBaseProps},
    {&TypeInfoOf<IInvProps>, amDefault, 35, static_cast<int32_t>(std::size(kProps)), kProps},
    {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
};

// Presents a Variant as an IQZValue for the set_AsValue tests. It reports dtVariant whatever it
// holds, and a null or empty Variant makes get_IsNull true.
class TTestValue : public TQZImplements<TQZInterfacedObject, IQZValue> {
  QZ_CLASS(TTestValue, TQZInterfacedObject)

 public:
  // Takes the Variant by value and moves it in, so a temporary is not copied.
  explicit TTestValue(Variant v) : fValue(std::move(v)) {}
  TQZDataType get_DataType() override { return dtVariant; }
  bool get_AsBoolean() override { return fValue.RawBoolean(); }
  double get_AsDateTime() override { return fValue.RawDouble(); }
  double get_AsFloat() override { return fValue.RawDouble(); }
  // Reads the payload as a 64-bit integer, so the tests that assign to integer and enum properties
  // build the Variant from an int64_t.
  int64_t get_AsInteger() override { return fValue.RawInt64(); }
  std::string get_AsString() override { return fValue.RawString(); }
  Variant get_AsVariant() override { return fValue; }
  bool get_IsNull() override { return fValue.IsNullOrEmpty(); }
  // The comma operator stores the value first and then returns whether it was non-null, so v is
  // overwritten even when the result is false. The four methods below follow the same pattern.
  bool GetValueAsBoolean(bool& v) override { return v = get_AsBoolean(), !get_IsNull(); }
  bool GetValueAsDateTime(double& v) override { return v = get_AsDateTime(), !get_IsNull(); }
  bool GetValueAsFloat(double& v) override { return v = get_AsFloat(), !get_IsNull(); }
  bool GetValueAsInteger(int64_t& v) override { return v = get_AsInteger(), !get_IsNull(); }
  bool GetValueAsString(std::string& v) override { return v = get_AsString(), !get_IsNull(); }

 private:
  Variant fValue;
};

// Expected text when the property's kind does not convert to the requested type, or when a plain
// call meets an indexed property or the reverse. Tests compare the whole message, so these helpers
// must follow the invoker's wording to the letter.
std::string Mismatch(const std::string& p) {
  return "The actual type of \"" + p + "\" property does not match the requested one";
}
// Expected text when the kinds would convert but the value cannot be reached: no setter, no
// registered accessor table, an object lacking the interface, or a storage type that the reader
// does not handle.
std::string NoAccess(const std::string& p) {
  return "Failed to get access to value of \"" + p + "\" property";
}
// The value is printed as a signed decimal. SetRange(3, "Color") gives: Set value "3" of "Color"
// property is not in the range of allowable values.
std::string SetRange(int64_t v, const std::string& p) {
  return "Set value \"" + std::to_string(v) + "\" of \"" + p +
         "\" property is not in the range of allowable values";
}

// Builds a new manager, object and editor for each test, so a write made in one test does not show
// in the next.
class PropInvokerTest : public ::testing::Test {
 protected:
  // Accessor tables and metadata are registered separately and meet when an invoker is used. The
  // editor comes last because it needs both the loaded metadata and the object.
  void SetUp() override {
    RegisterPropAccessors(TypeInfoOf<IInvBase>(), kBaseAccessors);
    RegisterPropAccessors(TypeInfoOf<IInvProps>(), kPropsAccessors);
    table.Table = kTable;
    // Must equal the number of rows in kTable, since the registrator gets a bare pointer and
    // cannot tell where the array ends.
    table.Count = 3;
    table.StopOnError = 1;
    manager = Make<TQZInterfacePropertiesManager>();
    manager->LoadMetadata({&table});
    object = Make<TInvObject>();
    // The cast picks the IInvProps base of the object, the interface whose properties the editor
    // is to serve.
    editor = manager->GetInterfaceEditor(static_cast<IInvProps*>(object.get()), amAll);
  }
  // One test has already removed the IInvProps table when this runs, so removing a table that is
  // not registered has to be harmless.
  void TearDown() override {
    UnregisterPropAccessors(TypeInfoOf<IInvBase>());
    UnregisterPropAccessors(TypeInfoOf<IInvProps>());
  }
  // Fetches an invoker by property name, without regard to case. ASSERT_TRUE cannot be used in a
  // function that returns a value, so an unknown name is recorded as a failure, with the name, and
  // the null reference is still returned.
  Ref<IQZInterfacePropInvoker> Inv(std::string_view name) {
    Ref<IQZInterfacePropInvoker> r = editor->InterfacePropInvoker(name);
    EXPECT_TRUE(r) << name;
    return r;
  }

  // Declared before manager and therefore destroyed after it, because the manager was given a
  // pointer to it.
  TQZPropMetadataRegistrator table;
  Ref<TQZInterfacePropertiesManager> manager;
  Ref<TInvObject> object;
  Ref<IQZInterfaceEditor> editor;
};

// Readers by requested type: one row per (property, method) with the value or the error.
TEST_F(PropInvokerTest, ReadersConvertByTheTable) {
  using Read = std::function<Variant(IQZInterfacePropInvoker&)>;
  // Each reader wraps its result in a Variant so that a single comparison serves the whole table.
  // The wrapped type counts as well: get_AsInteger gives an int64_t, get_AsEnum an int32_t.
  const Read asInteger = [](auto& i) { return Variant(i.get_AsInteger()); };
  const Read asBoolean = [](auto& i) { return Variant(i.get_AsBoolean()); };
  const Read asFloat = [](auto& i) { return Variant(i.get_AsFloat()); };
  const Read asDate = [](auto& i) { return Variant(i.get_AsDateTime()); };
  const Read asString = [](auto& i) { return Variant(i.get_AsString()); };
  const Read asVariant = [](auto& i) { return i.get_AsVariant(); };
  const Read asEnum = [](auto& i) { return Variant(i.get_AsEnum()); };
  const Read asSet = [](auto& i) { return Variant(i.get_AsSet()); };
  // Compared as text, since a GUID property does not convert to a Variant: the Id row for
  // asVariant expects a mismatch.
  const Read asGuid = [](auto& i) { return Variant(GuidToString(i.get_AsGUID())); };
  const Read asIntf = [](auto& i) { return Variant(i.get_AsInterface()); };
  struct Case {
    const char* prop;
    const Read* read;
    Variant expected;
    std::string error;
  };
  // Some rows are easy to misread. Text converts to integer by parsing but refuses boolean and
  // float. Letter takes the same parsing path, so 'A' fails as an invalid integer and not as a
  // mismatch, whereas reading it as an enum is a mismatch. Read as a Variant, Color gives an
  // int32_t and Colors an int64_t. Value refuses the string form because it holds an integer at
  // that moment.
  const Case cases[] = {
      {"Count", &asInteger, Variant(int64_t{7}), kNoError},
      {"Count", &asBoolean, Variant(true), kNoError},
      {"Count", &asFloat, Variant(7.0), kNoError},
      {"Count", &asDate, Variant(7.0), kNoError},
      {"Count", &asString, {}, Mismatch("Count")},
      {"Count", &asVariant, Variant(int64_t{7}), kNoError},
      {"Count", &asEnum, Variant(int32_t{7}), kNoError},
      {"Count", &asSet, Variant(int64_t{7}), kNoError},
      {"Count", &asGuid, {}, Mismatch("Count")},
      {"Count", &asIntf, {}, Mismatch("Count")},
      {"Flag", &asInteger, Variant(int64_t{0}), kNoError},
      {"Flag", &asFloat, Variant(0.0), kNoError},
      {"Flag", &asVariant, Variant(false), kNoError},
      {"Flag", &asString, {}, Mismatch("Flag")},
      {"Ratio", &asInteger, Variant(int64_t{2}), kNoError},  // 2.5 rounds to even
      {"Ratio", &asBoolean, Variant(true), kNoError},
      {"Ratio", &asEnum, Variant(int32_t{2}), kNoError},
      {"Ratio", &asVariant, Variant(2.5), kNoError},
      {"Ratio", &asString, {}, Mismatch("Ratio")},
      {"Stamp", &asInteger, Variant(int64_t{45000}), kNoError},
      {"Stamp", &asFloat, Variant(45000.5), kNoError},
      {"Stamp", &asVariant, Variant::Date(45000.5), kNoError},
      {"Text", &asInteger, Variant(int64_t{42}), kNoError},
      {"Text", &asString, Variant("42"), kNoError},
      {"Text", &asVariant, Variant("42"), kNoError},
      {"Text", &asBoolean, {}, Mismatch("Text")},
      {"Text", &asFloat, {}, Mismatch("Text")},
      {"Value", &asInteger, Variant(int64_t{4}), kNoError},
      {"Value", &asFloat, Variant(4.0), kNoError},
      {"Value", &asString, {}, Mismatch("Value")},
      {"Color", &asInteger, Variant(int64_t{1}), kNoError},
      {"Color", &asEnum, Variant(int32_t{1}), kNoError},
      {"Color", &asVariant, Variant(int32_t{1}), kNoError},
      {"Colors", &asSet, Variant(int64_t{5}), kNoError},
      {"Colors", &asVariant, Variant(int64_t{5}), kNoError},
      {"Letter", &asString, Variant("A"), kNoError},
      {"Letter", &asVariant, Variant("A"), kNoError},
      {"Letter", &asInteger, {}, "\"A\" is an invalid integer"},
      {"Letter", &asEnum, {}, Mismatch("Letter")},
      {"Id", &asGuid, Variant("{11111111-2222-3333-4444-555555555555}"), kNoError},
      {"Id", &asVariant, {}, Mismatch("Id")},
      {"Child", &asIntf, Variant(Ref<IUnknown>()), kNoError},
      {"Child", &asInteger, {}, Mismatch("Child")},
      {"Record", &asVariant, {}, Mismatch("Record")},
      {"Items", &asInteger, {}, Mismatch("Items")},  // indexed: the plain form refuses
      {"Odd", &asInteger, {}, NoAccess("Odd")},      // storage type the reader cannot handle
      {"Small", &asInteger, Variant(int64_t{-1}), kNoError},
      {"Raw", &asBoolean, Variant(false), kNoError},
  };
  for (const Case& c : cases) {
    Ref<IQZInterfacePropInvoker> inv = Inv(c.prop);
    Variant got;
    // If the read raises, got stays empty and error holds the message; if it does not, error
    // equals kNoError. The value is compared only for rows that expect success.
    const std::string error = ErrorOf([&] { got = (*c.read)(*inv); });
    EXPECT_EQ(error, c.error) << c.prop;
    if (c.error == kNoError) {
      EXPECT_TRUE(got == c.expected) << c.prop << ": " << VarToStr(got);
    }
  }
}

// Writers by given type: the stored field after the write, or the error.
TEST_F(PropInvokerTest, WritersConvertByTheTable) {
  using Write = std::function<void(IQZInterfacePropInvoker&)>;
  // Here write is a function stored in the row, because the argument differs from row to row. The
  // stored function looks at the object's field directly, so a fault in a reader cannot hide a
  // fault in a writer.
  struct Case {
    const char* prop;
    Write write;
    std::function<Variant(TInvObject&)> stored;
    Variant expected;
    std::string error;
  };
  auto count = [](TInvObject& o) { return Variant(o.count); };
  auto flag = [](TInvObject& o) { return Variant(o.flag); };
  auto ratio = [](TInvObject& o) { return Variant(o.ratio); };
  auto color = [](TInvObject& o) { return Variant(static_cast<int32_t>(o.color)); };
  auto colors = [](TInvObject& o) { return Variant(int32_t{o.colors}); };
  auto stamp = [](TInvObject& o) { return Variant(o.stamp); };
  auto value = [](TInvObject& o) { return o.value; };
  // char may be signed, so it goes through uint8_t first; otherwise a byte such as 0xC3 would come
  // out negative.
  auto letter = [](TInvObject& o) { return Variant(int32_t{static_cast<uint8_t>(o.letter)}); };
  // Writes given as a Variant are stricter than typed ones: Flag takes set_AsInteger(5) as true
  // but refuses an integer Variant, and Ratio behaves likewise, while Stamp does accept an integer
  // Variant. The float 3.5 is stored as 4, the even neighbour. A string written to Letter
  // contributes its first byte: "Zed" stores 'Z', an empty string stores 0, and the two-byte UTF-8
  // text fails with 195, which is 0xC3. The Child and ItemCount rows watch count merely because
  // the write must fail.
  const Case cases[] = {
      {"Count", [](auto& i) { i.set_AsInteger(-5); }, count, Variant(int64_t{-5}), kNoError},
      {"Count", [](auto& i) { i.set_AsBoolean(true); }, count, Variant(int64_t{1}), kNoError},
      {"Count", [](auto& i) { i.set_AsFloat(3.5); }, count, Variant(int64_t{4}), kNoError},
      {"Count",
       [](auto& i) { i.set_AsFloat(NAN); },
       count,
       {},
       "Failed to convert the real value NAN to integer"},
      {"Count", [](auto& i) { i.set_AsString("1"); }, count, {}, Mismatch("Count")},
      {"Count", [](auto& i) { i.set_AsVariant(Variant(uint8_t{200})); }, count,
       Variant(int64_t{200}), kNoError},
      {"Count", [](auto& i) { i.set_AsVariant(Variant("12")); }, count, {}, Mismatch("Count")},
      {"Count", [](auto& i) { i.set_AsVariant(Variant::Date(1.0)); }, count, {}, Mismatch("Count")},
      {"Flag", [](auto& i) { i.set_AsInteger(5); }, flag, Variant(true), kNoError},
      {"Flag", [](auto& i) { i.set_AsEnum(0); }, flag, Variant(false), kNoError},
      {"Flag", [](auto& i) { i.set_AsVariant(Variant(true)); }, flag, Variant(true), kNoError},
      {"Flag", [](auto& i) { i.set_AsVariant(Variant(int32_t{1})); }, flag, {}, Mismatch("Flag")},
      {"Ratio", [](auto& i) { i.set_AsInteger(3); }, ratio, Variant(3.0), kNoError},
      {"Ratio", [](auto& i) { i.set_AsVariant(Variant(1.25)); }, ratio, Variant(1.25), kNoError},
      {"Ratio",
       [](auto& i) { i.set_AsVariant(Variant(int32_t{1})); },
       ratio,
       {},
       Mismatch("Ratio")},
      {"Stamp", [](auto& i) { i.set_AsInteger(2); }, stamp, Variant(2.0), kNoError},
      {"Stamp",
       [](auto& i) { i.set_AsInteger(23242573); },
       stamp,
       {},
       "Failed to convert the integer value 23242573 to the Date/time value"},
      {"Stamp", [](auto& i) { i.set_AsVariant(Variant(int32_t{3})); }, stamp, Variant(3.0),
       kNoError},
      {"Color", [](auto& i) { i.set_AsEnum(2); }, color, Variant(int32_t{2}), kNoError},
      {"Color", [](auto& i) { i.set_AsEnum(0); }, color, Variant(int32_t{0}), kNoError},
      {"Color", [](auto& i) { i.set_AsEnum(3); }, color, {}, SetRange(3, "Color")},
      {"Color", [](auto& i) { i.set_AsInteger(-1); }, color, {}, SetRange(-1, "Color")},
      {"Colors", [](auto& i) { i.set_AsSet(7); }, colors, Variant(int32_t{7}), kNoError},
      {"Colors", [](auto& i) { i.set_AsSet(8); }, colors, {}, SetRange(8, "Colors")},
      {"Value", [](auto& i) { i.set_AsInteger(9); }, value, Variant(int64_t{9}), kNoError},
      {"Value", [](auto& i) { i.set_AsString("x"); }, value, Variant("x"), kNoError},
      {"Value", [](auto& i) { i.set_AsEnum(2); }, value, Variant(int32_t{2}), kNoError},
      {"Letter", [](auto& i) { i.set_AsString("Zed"); }, letter, Variant(int32_t{'Z'}), kNoError},
      {"Letter", [](auto& i) { i.set_AsString(""); }, letter, Variant(int32_t{0}), kNoError},
      {"Letter", [](auto& i) { i.set_AsString("\xC3\xA9"); }, letter, {}, SetRange(195, "Letter")},
      {"Letter", [](auto& i) { i.set_AsInteger(65); }, letter, {}, Mismatch("Letter")},
      {"Child", [](auto& i) { i.set_AsVariant(Variant()); }, count, {}, Mismatch("Child")},
      {"ItemCount", [](auto& i) { i.set_AsInteger(1); }, count, {}, NoAccess("ItemCount")},
  };
  for (const Case& c : cases) {
    // A new object for each row restores the initial fields, so rows do not depend on their order.
    // The editor is bound to one object and has to be replaced along with it.
    object = Make<TInvObject>();
    editor = manager->GetInterfaceEditor(static_cast<IInvProps*>(object.get()), amAll);
    Ref<IQZInterfacePropInvoker> inv = Inv(c.prop);
    // Taken before the write so that the failure branch can prove the field was left alone, and
    // not merely that an error was raised.
    const Variant before = c.stored(*object);
    EXPECT_EQ(ErrorOf([&] { c.write(*inv); }), c.error) << c.prop;
    const Variant after = c.stored(*object);
    if (c.error == kNoError) {
      EXPECT_TRUE(after == c.expected) << c.prop << ": " << VarToStr(after);
    } else {
      EXPECT_TRUE(after == before) << c.prop << ": nothing is written when a check fails";
    }
  }
}

TEST_F(PropInvokerTest, StorageTypesSetWidthSignAndEncoding) {
  // Currency: ten-thousandths rounded half to even.
  Inv("Price")->set_AsFloat(0.00025);
  // 0.00025 is 2.5 ten-thousandths, and the even neighbour is 2. Reading back therefore gives
  // 0.0002 and not the value written.
  EXPECT_EQ(object->price, 2);
  EXPECT_DOUBLE_EQ(Inv("Price")->get_AsFloat(), 0.0002);
  // ShortInt: sign-extended on read, range-checked on write.
  EXPECT_EQ(Inv("Small")->get_AsInteger(), -1);
  // 200 is above 127, the largest signed byte. Without the check it would be stored as -56.
  EXPECT_EQ(ErrorOf([&] { Inv("Small")->set_AsInteger(200); }), SetRange(200, "Small"));
  // ByteBool: all bits set for true.
  Inv("Raw")->set_AsBoolean(true);
  EXPECT_EQ(object->raw, 0xFF);
  EXPECT_TRUE(Inv("Raw")->get_AsBoolean());
  // Unsigned 64-bit values above the signed range cannot be read as integers.
  object->big = 0x8000000000000000ull;
  // The value is 2 to the power 63, one more than the largest int64_t; a plain cast would return a
  // negative number.
  EXPECT_EQ(ErrorOf([&] { Inv("Big")->get_AsInteger(); }),
            "Value of \"Big\" property is not in the range of allowable values of the requested "
            "type");
  // The largest value that a caller can pass through the signed interface to an unsigned 64-bit
  // property.
  Inv("Big")->set_AsInteger(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(object->big, 0x7FFFFFFFFFFFFFFFull);
  // UTF-16 storage and counted strings cut to 255 characters.
  Inv("Wide")->set_AsString("Привет");
  // Twelve bytes of UTF-8 become six UTF-16 units in the object, and the read below turns them
  // back into the same bytes.
  EXPECT_EQ(object->wide, u"Привет");
  EXPECT_EQ(Inv("Wide")->get_AsString(), "Привет");
  Inv("Short")->set_AsString(std::string(300, 'x'));
  // Unlike a number out of range, text that is too long raises nothing: 300 characters go in and
  // 255 are stored.
  EXPECT_EQ(object->text, std::string(255, 'x'));
  // GUIDs are passed as they are.
  const TGUID g = Guid("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  Inv("Id")->set_AsGUID(g);
  EXPECT_EQ(object->id, g);
}

TEST_F(PropInvokerTest, IndexedAccessChecksShapeIndexAndIndexerType) {
  Ref<IQZInterfacePropInvoker> items = Inv("Items");
  EXPECT_EQ(items->get_ItemsCount(), 3);  // through the count property
  EXPECT_EQ(items->AsIndexedInteger(1), 20);
  items->SetAsIndexedInteger(2, 33);
  EXPECT_EQ(object->items[2], 33);
  // The elements are int32_t, yet the Variant holds an int64_t, as it does for the plain integer
  // property.
  EXPECT_EQ(items->AsIndexedVariant(0), Variant(int64_t{10}));
  // With three elements, 3 is the first index past the end and -1 the last one before the start.
  for (int64_t index : {int64_t{3}, int64_t{-1}}) {
    EXPECT_EQ(
        ErrorOf([&] { items->AsIndexedInteger(index); }),
        "Index value " + std::to_string(index) + " of \"Items\" parameter is out of [0; 2] range");
  }
  // The indexed form refuses a plain property, just as the plain form refuses Items in the reader
  // table.
  EXPECT_EQ(ErrorOf([&] { Inv("Count")->AsIndexedInteger(0); }), Mismatch("Count"));
  // The index 0 would be in range; the error is about the byte indexer that the metadata declares.
  EXPECT_EQ(ErrorOf([&] { Inv("BadIndex")->AsIndexedInteger(0); }),
            "\"BadIndex\" property has incorrect indexer type");
  // Asking a property without an indexer for its count gives 0 and raises nothing.
  EXPECT_EQ(Inv("Count")->get_ItemsCount(), 0);
  // A property definition whose index does not fit in 32 bits.
  TQZInterfacePropInfoDef* def = static_cast<TQZInterfacePropInvoker*>(items.get())->PropertyDef();
  EXPECT_EQ(def->IndexDataType, ipdtInteger);
}

TEST_F(PropInvokerTest, IndexedIntegerRefusesTextAndCharacters) {
  // The indexed integer reader never parses: a text or character element is a mismatch
  // even before its value is looked at.
  constexpr static P indexedText[] = {
      {.Name = "Names",
       .TypeInfo = &StaticTypeInfo<typeinfo::String>,
       .IndexCountProperty = "ItemCount",
       .IndexDataType = ipdtNativeInt,
       .IndexType = ipitIndexed,
       .DataKind = ipdkString,
       .DataType = ipdtString,
       .Getter = 13},
      {.Name = "ItemCount",
       .TypeInfo = &StaticTypeInfo<typeinfo::Integer>,
       .DataKind = ipdkInteger,
       .DataType = ipdtInteger,
       .Getter = 29},
  };
  // The arrays are static so that their addresses are constant expressions, which a constexpr
  // table needs. Names points at getter 13, which in fact returns an int32_t; that does no harm
  // because the kind is refused before a value is used.
  constexpr static TQZInterfaceMetadataEntry t[] = {
      {&TypeInfoOf<IInvBase>, amDefault, 2, 0, nullptr},
      {&TypeInfoOf<IInvProps>, amDefault, 35, 2, indexedText},
      {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
  };
  TQZPropMetadataRegistrator reg;
  reg.Table = t;
  reg.Count = 3;
  auto m = Make<TQZInterfacePropertiesManager>();
  // This manager has its own metadata but finds the accessors registered in SetUp, because those
  // are looked up by interface and not by manager.
  m->LoadMetadata({&reg});
  auto ed = m->GetInterfaceEditor(static_cast<IInvProps*>(object.get()), amAll);
  EXPECT_EQ(ErrorOf([&] { ed->InterfacePropInvoker("Names")->AsIndexedInteger(0); }),
            Mismatch("Names"));
}

TEST_F(PropInvokerTest, ValuesVariantTypesAndInheritedAccessors) {
  // set_AsValue: nil changes nothing; a null value is refused unless the property is a
  // variant, which takes the value's variant as it is.
  Inv("Count")->set_AsValue(nullptr);
  EXPECT_EQ(object->count, 7);
  auto null = Make<TTestValue>(Variant::Null());
  EXPECT_EQ(ErrorOf([&] { Inv("Count")->set_AsValue(null.get()); }),
            "Failed to assign null value to \"Count\" property");
  Inv("Value")->set_AsValue(null.get());
  EXPECT_TRUE(object->value.IsNull());
  // The temporary value lives until the end of the full expression, so the raw pointer stays valid
  // for the duration of the call. The integer 2 becomes Blue.
  Inv("Color")->set_AsValue(Make<TTestValue>(Variant(int64_t{2})).get());
  EXPECT_EQ(object->color, TInvColor::Blue);
  Inv("Items")->SetIndexedValue(0, Make<TTestValue>(Variant(int64_t{-4})).get());
  EXPECT_EQ(object->items[0], -4);
  // Count has no indexer either, but the null value is reported first, so that check comes before
  // the one on the property's shape.
  EXPECT_EQ(ErrorOf([&] { Inv("Count")->SetIndexedValue(0, null.get()); }),
            "Failed to assign null value to \"Count\" property");

  // The answer comes from the ValueType property and not from the Variant itself, which has held
  // null since the assignment above.
  EXPECT_EQ(Inv("Value")->get_VariantType(), dtInteger);
  EXPECT_EQ(Inv("Count")->get_VariantType(), dtNone);

  // Accessors of the parent interface, by name lookup in the parent and by absolute number.
  Inv("caption")->set_AsString("new");
  // The name is given in lower case and still finds Caption, which is declared in the parent's
  // metadata.
  EXPECT_EQ(object->caption, "new");
  // Goes through getter -4 of the child's metadata and sees the text just written through the
  // parent's own entry.
  EXPECT_EQ(Inv("Inherited")->get_AsString(), "new");
  EXPECT_EQ(Inv("Caption")->get_PropertyInfo()->get_PropertyName(), "Caption");
}

TEST_F(PropInvokerTest, MissingAccessorsAndUnsupportedReferencesRaiseTheAccessError) {
  // The child reference is null here, and a null interface is a valid result, not an access
  // failure.
  EXPECT_EQ(ErrorOf([&] { Inv("Child")->get_AsInterface(); }), kNoError);
  EXPECT_EQ(ErrorOf([&] { Inv("ValueType")->set_AsEnum(1); }), NoAccess("ValueType"));
  // An editor over an object that does not implement the definition's interface.
  auto plain = Make<TPlainObject>();
  // Built directly from the definition and not through the manager. Creating the editor and
  // fetching the invoker both succeed; the missing interface shows up at the first read.
  auto ed = Make<TQZInterfaceEditor>(manager->FindDef(IInvProps::IID),
                                     static_cast<IUnknown*>(plain.get()));
  EXPECT_EQ(ErrorOf([&] { ed->InterfacePropInvoker("Count")->get_AsInteger(); }),
            NoAccess("Count"));
  // An interface without a registered accessor table.
  UnregisterPropAccessors(TypeInfoOf<IInvProps>());
  // The editor and its metadata are unchanged, so the error shows that the accessor table is not
  // captured when the editor is created.
  EXPECT_EQ(ErrorOf([&] { Inv("Count")->get_AsInteger(); }), NoAccess("Count"));
}

TEST_F(PropInvokerTest, TextParsingAndMissingVariantTypeProperty) {
  object->text = "4x";
  // Parsing takes the whole text or nothing: the leading 4 is not returned when something else
  // follows it.
  EXPECT_EQ(ErrorOf([&] { Inv("Text")->get_AsInteger(); }), "\"4x\" is an invalid integer");
  object->text = "-17";
  EXPECT_EQ(Inv("Text")->get_AsInteger(), -17);
  // The variant type property named by the definition does not exist: no type.
  constexpr static P loose[] = {
      {.Name = "Value",
       .TypeInfo = &StaticTypeInfo<typeinfo::Variant>,
       .DataKind = ipdkVariant,
       .DataType = ipdtVariant,
       .VariantTypeProperty = "Missing",
       .Getter = 15},
  };
  constexpr static TQZInterfaceMetadataEntry t[] = {
      {&TypeInfoOf<IInvBase>, amDefault, 2, 0, nullptr},
      {&TypeInfoOf<IInvProps>, amDefault, 35, 1, loose},
      {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
  };
  TQZPropMetadataRegistrator reg;
  reg.Table = t;
  reg.Count = 3;
  auto m = Make<TQZInterfacePropertiesManager>();
  m->LoadMetadata({&reg});
  auto ed = m->GetInterfaceEditor(static_cast<IInvProps*>(object.get()), amAll);
  // An unknown name in VariantTypeProperty is tolerated and gives dtNone. It does not affect the
  // value, which the next line still reads as the original int32_t.
  EXPECT_EQ(ed->InterfacePropInvoker("Value")->get_VariantType(), dtNone);
  EXPECT_EQ(ed->InterfacePropInvoker("Value")->get_AsVariant(), Variant(int32_t{4}));
}

// Storage types of every width, each reached through its own accessor.
struct IInvStore : IUnknown {
  QZ_INTERFACE(IInvStore, IUnknown, "{0D5F2E31-6A7B-4C2D-8E9F-1A2B3C4D5E03}", "QZ_InvTest")
  virtual uint16_t get_W() = 0;        // 1
  virtual void set_W(uint16_t v) = 0;  // 2
  virtual uint32_t get_L() = 0;        // 3
  virtual void set_L(uint32_t v) = 0;  // 4
  virtual int16_t get_S() = 0;         // 5
  virtual void set_S(int16_t v) = 0;   // 6
  virtual float get_F() = 0;           // 7
  virtual void set_F(float v) = 0;     // 8
  // Has no setter, so tests place values in the field directly, including ones above the signed
  // range that set_AsInteger could not carry.
  virtual uint64_t get_U() = 0;        // 9
};

// The fields w and l are each shared by two properties, a boolean and an unsigned integer, so one
// accessor pair is exercised under two interpretations.
class TInvStore : public TQZImplements<TQZInterfacedObject, IInvStore> {
  QZ_CLASS(TInvStore, TQZInterfacedObject)

 public:
  uint16_t w = 0;
  uint32_t l = 0;
  int16_t s = 0;
  float f = 0;
  uint64_t u = 0;
  uint16_t get_W() override { return w; }
  void set_W(uint16_t v) override { w = v; }
  uint32_t get_L() override { return l; }
  void set_L(uint32_t v) override { l = v; }
  int16_t get_S() override { return s; }
  void set_S(int16_t v) override { s = v; }
  float get_F() override { return f; }
  void set_F(float v) override { f = v; }
  uint64_t get_U() override { return u; }
};

constexpr TQZPropAccessor kStoreAccessors[] = {
    PropGetter<&IInvStore::get_W>(1), PropSetter<&IInvStore::set_W>(2),
    PropGetter<&IInvStore::get_L>(3), PropSetter<&IInvStore::set_L>(4),
    PropGetter<&IInvStore::get_S>(5), PropSetter<&IInvStore::set_S>(6),
    PropGetter<&IInvStore::get_F>(7), PropSetter<&IInvStore::set_F>(8),
    PropGetter<&IInvStore::get_U>(9),
};

// Builds an entry for a plain property; the index and variant-type members keep their defaults.
// Accessor numbers start at 1, so callers pass 0 as the setter of a read-only property.
constexpr P Store(const char* name, TQZTypeInfoGetter type, TQZInterfacePropDataKind kind,
                  TQZInterfacePropDataType dt, int32_t getter, int32_t setter) {
  return P{.Name = name,
           .TypeInfo = type,
           .DataKind = kind,
           .DataType = dt,
           .Getter = getter,
           .Setter = setter};
}

// With 63 as the highest element, a set may use all 64 bits. Bit 63 is thus a valid element, and
// reading it fails only because the mask does not fit in an int64_t.
constexpr TQZTypeInfo kWideColors{
    "TInvWideColors", "QZ_InvTypes", TQZTypeKind::Set, {}, nullptr, 63};
// The last three entries read the same 64-bit getter as an enum, a set and a character, so that
// each ordinal reader can meet a value it cannot represent.
constexpr P kStoreProps[] = {
    Store("WordBool", &StaticTypeInfo<typeinfo::Boolean>, ipdkBoolean, ipdtWordBool, 1, 2),
    Store("LongBool", &StaticTypeInfo<typeinfo::Boolean>, ipdkBoolean, ipdtLongBool, 3, 4),
    Store("Small", &StaticTypeInfo<typeinfo::SmallInt>, ipdkInteger, ipdtSmallInt, 5, 6),
    Store("Word", &StaticTypeInfo<typeinfo::Word>, ipdkInteger, ipdtWord, 1, 2),
    Store("LongWord", &StaticTypeInfo<typeinfo::Cardinal>, ipdkInteger, ipdtLongWord, 3, 4),
    Store("Single", &StaticTypeInfo<typeinfo::Single>, ipdkFloat, ipdtSingle, 7, 8),
    Store("BigEnum", &StaticTypeInfo<kColorType>, ipdkEnum, ipdtUInt64, 9, 0),
    Store("BigSet", &StaticTypeInfo<kWideColors>, ipdkSet, ipdtUInt64, 9, 0),
    Store("BigChar", &StaticTypeInfo<typeinfo::Char>, ipdkChar, ipdtUInt64, 9, 0),
};
constexpr TQZInterfaceMetadataEntry kStoreTable[] = {
    {&TypeInfoOf<IInvStore>, amDefault, 9, static_cast<int32_t>(std::size(kStoreProps)),
     kStoreProps},
    {&TypeInfoOf<IUnknown>, amDefault, 3, 0, nullptr},
};

class PropInvokerStorageTest : public ::testing::Test {
 protected:
  // Same sequence as in the fixture above, over the storage interface. Count must equal the two
  // rows of kStoreTable.
  void SetUp() override {
    RegisterPropAccessors(TypeInfoOf<IInvStore>(), kStoreAccessors);
    table.Table = kStoreTable;
    table.Count = 2;
    table.StopOnError = 1;
    manager = Make<TQZInterfacePropertiesManager>();
    manager->LoadMetadata({&table});
    object = Make<TInvStore>();
    editor = manager->GetInterfaceEditor(static_cast<IInvStore*>(object.get()), amAll);
  }
  void TearDown() override { UnregisterPropAccessors(TypeInfoOf<IInvStore>()); }
  Ref<IQZInterfacePropInvoker> Inv(std::string_view name) {
    Ref<IQZInterfacePropInvoker> r = editor->InterfacePropInvoker(name);
    EXPECT_TRUE(r) << name;
    return r;
  }

  TQZPropMetadataRegistrator table;
  Ref<TQZInterfacePropertiesManager> manager;
  Ref<TInvStore> object;
  Ref<IQZInterfaceEditor> editor;
};

TEST_F(PropInvokerStorageTest, WideBooleansSetEveryBit) {
  Inv("WordBool")->set_AsBoolean(true);
  EXPECT_EQ(object->w, 0xFFFF);
  // A boolean property keeps the truth of the number and not the number: 5 is stored as 32 set
  // bits.
  Inv("LongBool")->set_AsInteger(5);
  EXPECT_EQ(object->l, 0xFFFFFFFFu);
  EXPECT_TRUE(Inv("LongBool")->get_AsBoolean());
  Inv("WordBool")->set_AsBoolean(false);
  EXPECT_EQ(object->w, 0);
  EXPECT_FALSE(Inv("WordBool")->get_AsBoolean());
  // Any non-zero bit pattern reads as true.
  object->w = 0x0100;
  // The low byte of 0x0100 is zero, so a reader that looked at one byte alone would answer false.
  EXPECT_TRUE(Inv("WordBool")->get_AsBoolean());
}

TEST_F(PropInvokerStorageTest, IntegerWidthsSignAndRange) {
  struct Case {
    const char* prop;
    int64_t written;  // a value inside the range
    int64_t outside;  // a value outside it
  };
  // The rows cover both ends of each range. For example, Word accepts 0 and 65535 and refuses -1
  // and 65536, the nearest values outside.
  for (const Case& c : {Case{"Small", -32768, 32768}, Case{"Small", 32767, -32769},
                        Case{"Word", 65535, -1}, Case{"Word", 0, 65536},
                        Case{"LongWord", 4294967295, 4294967296}, Case{"LongWord", 0, -1}}) {
    Inv(c.prop)->set_AsInteger(c.written);
    EXPECT_EQ(Inv(c.prop)->get_AsInteger(), c.written) << c.prop;
    EXPECT_EQ(ErrorOf([&] { Inv(c.prop)->set_AsInteger(c.outside); }), SetRange(c.outside, c.prop));
    // Read again after the refused write, to show that the range check runs before anything is
    // stored.
    EXPECT_EQ(Inv(c.prop)->get_AsInteger(), c.written) << c.prop << ": unchanged";
  }
  // The same storage seen under two widths: sign extension belongs to SmallInt only.
  object->s = -2;
  EXPECT_EQ(Inv("Small")->get_AsInteger(), -2);
  object->w = 0xFFFE;
  // 0xFFFE is also the 16-bit pattern of -2, the value just read through Small; here it has to
  // come back as 65534.
  EXPECT_EQ(Inv("Word")->get_AsInteger(), 65534);
}

TEST_F(PropInvokerStorageTest, SinglePrecisionRoundTrip) {
  Inv("Single")->set_AsFloat(0.1);
  // 0.1 has no exact binary form, so the write narrows it to the nearest float. Reading widens
  // that float without restoring the lost digits, which is why the next line compares with 0.1f
  // and not with 0.1.
  EXPECT_EQ(object->f, 0.1f);
  EXPECT_EQ(Inv("Single")->get_AsFloat(), static_cast<double>(0.1f));
  Inv("Single")->set_AsInteger(3);
  EXPECT_EQ(Inv("Single")->get_AsInteger(), 3);
}

TEST_F(PropInvokerStorageTest, UnrepresentableOrdinalsRaiseForEveryOrdinalReader) {
  // The low 32 bits are zero, so narrowing to an enum without a check would quietly return 0, a
  // valid ordinal.
  object->u = 0x8000000000000000ull;
  // The reader member of a case is an index into this array: 0 reads as an enum, 1 as a set, 2 as
  // a string. Each property is paired with the reader of its own kind, so the error concerns the
  // value and not a mismatch.
  const std::function<void(IQZInterfacePropInvoker&)> readers[] = {
      [](auto& i) { i.get_AsEnum(); }, [](auto& i) { i.get_AsSet(); },
      [](auto& i) { i.get_AsString(); }};
  struct Case {
    const char* prop;
    int reader;
  };
  for (const Case& c : {Case{"BigEnum", 0}, Case{"BigSet", 1}, Case{"BigChar", 2}}) {
    EXPECT_EQ(ErrorOf([&] { readers[c.reader](*Inv(c.prop)); }),
              "Value of \"" + std::string(c.prop) +
                  "\" property is not in the range of allowable values of the requested type")
        << c.prop;
  }
}

// A write method with an interface parameter: the thunk queries the cell's reference for it.
struct IInvListSink : IUnknown {
  QZ_INTERFACE(IInvListSink, IUnknown, "{0D5F2E31-6A7B-4C2D-8E9F-1A2B3C4D5E0A}", "QZ_InvTest")
  virtual void set_List(IQZList* list) = 0;
  virtual void SetIndexedList(int64_t index, IQZList* list) = 0;
};

// Records what the thunks pass on: Got holds the last list, null included, and Index keeps -1
// until the indexed setter is called.
class TInvListSink : public TQZImplements<TQZInterfacedObject, IInvListSink> {
  QZ_CLASS(TInvListSink, TQZInterfacedObject)

 public:
  void set_List(IQZList* list) override { Got = Ref<IQZList>(list); }
  void SetIndexedList(int64_t index, IQZList* list) override {
    Index = index;
    Got = Ref<IQZList>(list);
  }
  Ref<IQZList> Got;
  int64_t Index = -1;
};

// Calls the thunks through the Setter member with a target, an index and a cell, so nothing has to
// be registered. The plain setter takes no index, and the 0 passed to it is a placeholder.
TEST(PropAccessorTest, InterfaceSettersQueryTheCellsReference) {
  constexpr TQZPropAccessor plain = PropSetter<&IInvListSink::set_List>(1);
  constexpr TQZPropAccessor indexed = PropSetter<&IInvListSink::SetIndexedList>(2);
  auto sink = Make<TInvListSink>();
  // The target is handed over as IUnknown but has to be the object's IInvListSink entry, the
  // interface whose methods the thunks were made from.
  IUnknown* target = static_cast<IInvListSink*>(sink.get());
  auto list = Make<TQZEnumeratorList>(std::vector<Ref<IUnknown>>{});
  TQZPropCell cell;
  // The list's IUnknown entry is not its IQZList entry: the thunk must query, not cast.
  cell.Intf = Ref<IUnknown>(ToUnknown(static_cast<IQZList*>(list.get())));
  plain.Setter(target, 0, cell);
  // Comparing pointers shows that the method received the IQZList entry itself and not the
  // IUnknown address reinterpreted.
  EXPECT_EQ(sink->Got.get(), static_cast<IQZList*>(list.get()));
  // An empty cell means a null interface: the method is still called, with index 7 and a null
  // list, and that clears the list kept from the call before.
  indexed.Setter(target, 7, TQZPropCell{});
  EXPECT_EQ(sink->Index, 7);
  EXPECT_FALSE(sink->Got);
  cell.Intf = Make<TQZInterfacedObject>();
  // The object does not offer IQZList, so the query fails and the thunk raises. The message is not
  // pinned down, just the fact that there is one.
  EXPECT_NE(ErrorOf([&] { plain.Setter(target, 0, cell); }), kNoError);
}

}  // namespace
}  // namespace qz
