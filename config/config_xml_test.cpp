/*
 * Checks that configuration trees survive being written as XML and read back, that the written
 * text is exact, and that bad input raises the expected messages. Trees pass through memory
 * streams, and a recursive comparison reports the first difference while allowing for the
 * conversions the XML form makes. The fixtures build a scheme, install it as the global one for
 * the length of a test and remove it afterwards. One fixture works against a reference file, one
 * against short hand-written documents and one against seeded random trees. libxml2 serves as a
 * second parser for the written text. Messages, rows and columns are compared literally, so a
 * change of wording in the reader or writer shows up here.
 */
#include "config/config_xml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/config_values.h"
#include "config/testing/config_forms.h"
#include "config/testing/config_test_types.h"
#include "config/testing/random_config.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/testing/source_dir.h"
#include "core/text/date_periods.h"
#include "core/text/format.h"
#include "core/values/value_convert.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

using testing::TypeMaker;

// Returns the document as raw bytes in a string, with the byte order mark unless bom is false. The
// bytes are taken from mem while the stream adapter that was given it is still in scope.
std::string WriteXml(IQZConfig* config, bool bom = true) {
  auto* mem = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
  WriteConfigXML(config, stream.get(), bom);
  return std::string(mem->Data().begin(), mem->Data().end());
}

// Hands the text to the reader byte for byte, so it may hold NUL bytes, other encodings or a byte
// order mark. Roots are added to those config already has; a test that reads twice either clears
// it first or counts on the higher index.
void ReadXml(IQZConfig* config, std::string_view text) {
  auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
  ReadConfigXML(config, stream.get());
}

// The configuration must be a TQZConfig, as those from CreateConfig are, because the result of the
// cast is used directly.
TQZConfigElements* RootsOf(IQZConfig* config) {
  return dynamic_cast<TQZConfig*>(config)->Elements();
}

// Takes up the whole first row, so in the tests that put it before a body the body starts at row
// 2, column 1. The positions in the parse error tests count on that.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// ---------------------------------------------------------------------------------------
// Comparing a tree with the tree read back from its XML form.

// The Variant a stored value reads back as from the XML form.
Variant XmlReadBackVariant(const Variant& value) {
  const Variant& v = value.Deref();
  // The untyped kind gets its type number when the module registers it, so it cannot be a case
  // label below. A type of 0 means it is not registered yet.
  if (v.ValueType() == ConfigXMLVariantType() && ConfigXMLVariantType() != 0) return v;
  switch (v.ValueType()) {
    // Integers narrower than 32 bits come back as Integer with the same value: the Byte 200 as
    // 200, the Smallint -300 as -300. LongWord, Int64 and UInt64 are not in this list and keep
    // their types.
    case varSmallint:
    case varShortInt:
    case varByte:
    case varWord:
      return Variant(static_cast<int32_t>(v.RawInt64()));
    case varSingle:
      return Variant(v.RawDouble());
    case varCurrency:
      // Currency is stored as an integer count of ten-thousandths, so the raw 123456 is expected
      // back as the Double 12.3456.
      return Variant(static_cast<double>(v.RawInt64()) / 10000.0);
    case varOleStr:
    case varUString:
      return Variant(v.RawString());
    case varDispatch:
    case varUnknown:
    case varError:
    case varStrArg:
    case varUStrArg:
      return Variant();  // no text: the companion "vrtUnknown" alone
    default:
      return v.IsArray() ? Variant() : v;
  }
}

// Only the expected side is mapped. The value read is taken as it stands, so a reader that
// returned a Smallint where Integer is due would fail on the type check, before any values are
// compared.
bool SameXmlVariant(const Variant& expected, const Variant& actual) {
  const Variant e = XmlReadBackVariant(expected);
  const Variant& a = actual.Deref();
  if (e.ValueType() != a.ValueType()) return false;
  switch (e.ValueType()) {
    case varEmpty:
    // These two types carry no value, so equal types settle the comparison.
    case varNull:
      return true;
    case varDouble:
    case varDate: {
      const double x = e.RawDouble(), y = a.RawDouble();
      // NaN is unequal to itself, and the null date is a NaN, so two NaNs have to be accepted
      // explicitly.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    default:
      return e == a;
  }
}

// Serves the failure messages only. Null, Empty and arrays show their type name with nothing after
// the colon, and RawString is not called for them.
std::string DescribeVariant(const Variant& v) {
  return VarTypeAsText(v.ValueType()) + ":" +
         (v.IsNullOrEmpty() || v.IsArray() ? std::string() : v.RawString());
}

// The first difference between an element written to XML and the element read back, or an
// empty text. Characters of 0x80 and above read back as 0x1A; Variants as XmlReadBackVariant.
std::string XmlTreeDifference(TQZConfigElements* expected, TQZConfigElements* actual,
                              const std::string& path = {}) {
  // A missing child list counts as zero children, so it matches an empty one. With both counts
  // equal, the loop below touches the lists only when both exist.
  const int32_t ne = expected ? expected->Count() : 0, na = actual ? actual->Count() : 0;
  if (ne != na)
    return path + ": " + std::to_string(ne) + " children expected, " + std::to_string(na) + " read";
  for (int32_t i = 0; i < ne; ++i) {
    TQZConfigElement* e = expected->ItemAt(i);
    TQZConfigElement* a = actual->ItemAt(i);
    const std::string here = path + "/" + e->Name() + "[" + std::to_string(i) + "]";
    if (e->Name() != a->Name()) return here + ": name " + a->Name();
    // Explicit types are compared by name, with the empty text standing for no explicit type, so
    // the two trees may hold different type objects of the same name.
    auto typeName = [](TQZConfigElement* x) {
      return x->ExplicitSchemeType() ? x->ExplicitSchemeType()->get_Name() : std::string();
    };
    if (typeName(e) != typeName(a)) return here + ": explicit type " + typeName(a);
    TQZConfigAttributes* ea = e->AttributesIfAny();
    TQZConfigAttributes* aa = a->Attributes();
    // The checks follow the attributes of the expected element. Where it has no attribute set
    // there is nothing to look up, and the comparison goes on with the children.
    if (ea) {
      for (int32_t k = 0; k < ea->AttributeCount(); ++k) {
        TQZConfigAttributeCursor ce(ea, k);
        TQZConfigAttributeCursor ca;
        // Looked up by name, so the two elements need not keep their attributes at the same index.
        if (!aa->TryFindAttribute(ce.Name(), ca)) return here + ": no attribute " + ce.Name();
        const std::string at = here + "@" + ce.Name();
        if (ce.IsAssigned() != ca.IsAssigned())
          return at + (ce.IsAssigned() ? ": not read" : ": read but not written");
        // Neither side is assigned here, since the check above has dealt with a mismatch. That
        // counts as equal.
        if (!ce.IsAssigned()) continue;
        const TQZConfigValue& ve = ce.Value();
        const TQZConfigValue& va = ca.Value();
        // The order of these branches matters. A Char is held as an int64_t like the other
        // integers, so it has to be recognised by its data type before the exact comparison at the
        // end, which would refuse the permitted change to 0x1A.
        if (ce.DataType() == sdtVariant) {
          if (!SameXmlVariant(std::get<Variant>(ve), std::get<Variant>(va)))
            return at + ": " + DescribeVariant(std::get<Variant>(ve)) + " read as " +
                   DescribeVariant(std::get<Variant>(va));
        } else if (ce.DataType() == sdtChar) {
          // Narrowing to an unsigned byte makes the comparison independent of sign extension:
          // '\xE9' becomes 0xE9, which is at least 0x80, so 0x1A is expected. '<' is 0x3C and has
          // to come back unchanged.
          const auto c = static_cast<uint8_t>(std::get<int64_t>(ve));
          if ((c >= 0x80 ? 0x1A : c) != static_cast<uint8_t>(std::get<int64_t>(va)))
            return at + ": character differs";
        } else if (const double* d = std::get_if<double>(&ve)) {
          const double r = std::get<double>(va);
          if (!(*d == r || (std::isnan(*d) && std::isnan(r)))) return at + ": number differs";
        } else if (ve != va) {
          return at + ": value differs";
        }
      }
    }
    // The path grows with each level, which gives texts such as "/Settings[0]/Note[4]: 1 children
    // expected, 0 read". The first difference found ends the search in all callers.
    std::string inner = XmlTreeDifference(e->Elements(), a->Elements(), here);
    if (!inner.empty()) return inner;
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// The hand-made reference document.

class ConfigXmlGoldenTest : public ::testing::Test {
 protected:
  // Declares one small type per kind of child element and a Settings type whose attributes cover
  // the data types. The reference file depends on the names declared here as much as on the values
  // written in MakeGoldenTree.
  void SetUp() override {
    Ref<IQZConfigSchemeType> item = TypeMaker("GoldItem").Bool("On");
    Ref<IQZConfigSchemeType> empty = TypeMaker("GoldEmpty");
    Ref<IQZConfigSchemeType> note = TypeMaker("GoldNote").String("").Elem("Empty", empty);
    Ref<IQZConfigSchemeType> value = testing::ValueType("GoldValue");
    Ref<IQZConfigSchemeType> raw = TypeMaker("GoldRaw").Var("");
    Ref<IQZConfigSchemeType> group = TypeMaker("GoldGroup").Elem("Empty", empty);
    Ref<IQZConfigSchemeType> num = TypeMaker("GoldNum").Float("F");
    // Derives from the Item type without adding anything. An Item element created with it has the
    // same attributes but needs an xsi:type in the document.
    t1 = TypeMaker("T1").Base(item);
    Ref<IQZConfigSchemeType> settings = TypeMaker("GoldSettings")
                                            .String("Title")
                                            .Var("Limit")
                                            .Bool("On")
                                            .DateTime("When")
                                            .Float("Ratio")
                                            .Float("Small")
                                            .Int32("Count")
                                            .Int64("Big")
                                            .NativeInt("Native")
                                            .Char("Letter")
                                            .Char("Letter2")
                                            .Char("Letter3")
                                            .Enum("Mode", {"mdOff", "mdOn", "mdAuto"})
                                            .Set("Flags", {"fA", "fB", "fC"})
                                            .Set("Mask", {}, 8)
                                            .Guid("Id")
                                            .Var("Nothing")
                                            .Var("Word")
                                            .StringEx("Extra", "x")
                                            .Elem("Item", item)
                                            .Elem("Note", note)
                                            .Elem("Value", value)
                                            .Elem("Raw", raw)
                                            .Elem("Empty", empty)
                                            .Elem("Group", group)
                                            .Elem("Num", num);
    scheme = testing::SchemeWith({{"Settings", settings}});
    // No element declares T1 as its type, so it is added to the scheme by itself for the reader to
    // find by name.
    scheme->AddType(t1);
    global = std::make_unique<testing::ScopedGlobalScheme>(Ref<IQZConfigScheme>(scheme.get()));
  }
  void TearDown() override { global.reset(); }

  // Has to stay in step with config_xml_golden.xml, value by value and in order. The tests also
  // address children of Settings by index: Item is 0, the Notes 1 to 4, Value 5, the Raws 6 to 20,
  // Empty 21, Group 22 and the Nums 23 to 34.
  Ref<IQZConfig> MakeGoldenTree() {
    Ref<IQZConfig> config = CreateConfig(scheme.get());
    TQZConfigElement* s = RootsOf(config.get())->AddElement("Settings", true, nullptr);
    s->WriteString("Title", "a & b");
    s->WriteVariant("Limit", Variant(1.5), dtVariant);
    s->WriteBoolean("On", true);
    s->WriteDateTime("When", EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 7, 89));
    s->WriteFloat("Ratio", 1E-5);
    s->WriteFloat("Small", 1E-6);
    s->WriteInt32("Count", -42);
    // This is 2^53 + 1, which a double cannot hold. A conversion by way of floating point would
    // turn it into 9007199254740992 and show up in the text.
    s->WriteInt64("Big", 9007199254740993);
    s->WriteNativeInt("Native", -1);
    s->WriteChar("Letter", '<');
    // A lone byte of 0x80 or above is not UTF-8. It is the one character of this tree that does
    // not come back as written.
    s->WriteChar("Letter2", '\xE9');
    s->WriteChar("Letter3", '\0');
    s->WriteEnum("Mode", 2);
    // Bit n of a set stands for its nth name: 5 is binary 101, which selects fA and fC. Mask below
    // has no names, so its 6 is written as a number.
    s->WriteSet("Flags", 5);
    s->WriteSet("Mask", 6);
    s->WriteGuid("Id", StringToGuid("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
    s->WriteVariant("Nothing", Variant::Null(), dtVariant);
    s->WriteVariant("Word", Variant(uint16_t{7}), dtVariant);
    s->WriteString("Extra", "x");  // the declared default: not stored
    TQZConfigElements* kids = s->Elements();
    kids->AddElement("Item", true, t1.get())->WriteBoolean("On", true);
    kids->AddElement("Note", true, nullptr)->WriteString("", "hello");
    kids->AddElement("Note", true, nullptr)->WriteString("", "a\"b<c>&'\t");
    kids->AddElement("Note", true, nullptr)->WriteString("", "");
    // Has both a value and a child. The document keeps the value and drops the child, the
    // difference the read-back test expects at Note[4].
    TQZConfigElement* both = kids->AddElement("Note", true, nullptr);
    both->WriteString("", "v");
    both->Elements()->AddElement("Empty", true, nullptr);
    kids->AddElement("Value", true, nullptr)->WriteValue(Variant(int32_t{5}));
    // One Raw for each kind of value, 15 in all. The text with the control character is the
    // fourth, hence index 9, and the untyped "42" is the last, hence index 20.
    for (const Variant& v :
         {Variant(2.5), Variant::Null(), Variant(), Variant("x\x01y\nz"),
          Variant(int64_t{-9000000000}), Variant(std::numeric_limits<uint64_t>::max()),
          Variant(false), Variant::Date(0), Variant(TCurrency{123456}), Variant(0.5f),
          Variant(uint32_t{4000000000}), Variant(int8_t{-5}), Variant(uint8_t{200}),
          Variant(int16_t{-300}), MakeConfigXMLVariant("42")})
      kids->AddElement("Raw", true, nullptr)->WriteVariant("", v, dtVariant);
    kids->AddElement("Empty", true, nullptr);
    kids->AddElement("Group", true, nullptr)->Elements()->AddElement("Empty", true, nullptr);
    // Magnitudes on both sides of the switch to exponent notation, zero, the three non-finite
    // values and ordinary fractions.
    for (double f : {1E16, 1E17, 1.5E20, 0.0, std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity(), 123.456, -2.5E-7, 0.1, 0.000123})
      kids->AddElement("Num", true, nullptr)->WriteFloat("F", f);
    // F stays unassigned here, so this Num is written without any attribute.
    kids->AddElement("Num", true, nullptr);
    return config;
  }

  // Opened in binary mode, so that no line end is translated and the byte order mark stays in the
  // text. When the file is missing the check here fails without stopping the test, and the result
  // is an empty string.
  static std::string GoldenText() {
    const auto path = qz::testing::SourceDir() / "config" / "testdata" / "config_xml_golden.xml";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Ref<TQZInterfacedConfigScheme> scheme;
  Ref<IQZConfigSchemeType> t1;
  std::unique_ptr<testing::ScopedGlobalScheme> global;
};

TEST_F(ConfigXmlGoldenTest, WritesTheReferenceDocumentByteForByte) {
  const std::string golden = GoldenText();
  // Stops here if the file could not be read; otherwise the substr(3) below, which cuts off the
  // three bytes EF BB BF, would throw on an empty string.
  ASSERT_FALSE(golden.empty());
  Ref<IQZConfig> config = MakeGoldenTree();
  EXPECT_EQ(WriteXml(config.get()), golden);
  // Without the byte order mark the rest is the same.
  EXPECT_EQ(WriteXml(config.get(), false), golden.substr(3));
}

TEST_F(ConfigXmlGoldenTest, ReadsTheReferenceDocumentBack) {
  Ref<IQZConfig> written = MakeGoldenTree();
  Ref<IQZConfig> read = CreateConfig(scheme.get());
  // Reads the file and not the writer's output, so a mistake made alike in writer and reader
  // cannot cancel itself out.
  ReadXml(read.get(), GoldenText());
  // The only loss: an element with a value and children keeps its value only.
  EXPECT_EQ(XmlTreeDifference(RootsOf(written.get()), RootsOf(read.get())),
            "/Settings[0]/Note[4]: 1 children expected, 0 read");

  TQZConfigElement* s = RootsOf(read.get())->ItemAt(0);
  EXPECT_EQ(s->ReadChar("Letter2"), '\x1A');  // U+FFFD reads back as 0x1A
  const Variant word = s->ReadVariant("Word", dtVariant);
  EXPECT_EQ(word.VarType(), varInteger);  // a Word comes back as an Integer
  EXPECT_EQ(word.RawInt64(), 7);
  EXPECT_TRUE(s->ReadVariant("Nothing", dtVariant).IsNull());
  // Extra was given its declared default, so it was not stored, did not reach the document and is
  // unassigned after reading.
  EXPECT_FALSE(s->IsAssigned("Extra"));
  TQZConfigElement* item = s->Elements()->ItemAt(0);
  EXPECT_EQ(item->ExplicitSchemeType(), t1.get());
  EXPECT_EQ(s->Elements()->ItemAt(2)->ReadString(""), "a\"b<c>&'\t");
  TQZConfigElement* emptyNote = s->Elements()->ItemAt(3);
  EXPECT_TRUE(emptyNote->IsAssigned(""));  // <Note></Note> is the empty text
  EXPECT_EQ(s->Elements()->ItemAt(9)->ReadVariant("", dtVariant).RawString(), "x\x01y\nz");
  // The untyped text converts on demand.
  TQZConfigElement* untyped = s->Elements()->ItemAt(20);
  EXPECT_EQ(untyped->ReadVariant("", dtVariant).VarType(), ConfigXMLVariantType());
  // The conversion happens at this call. The stored value stays untyped text, which is why the
  // next line can ask for the same value as a string.
  const Variant asInteger = untyped->ReadVariant("", dtInteger);
  EXPECT_EQ(asInteger.RawInt64(), 42);
  EXPECT_EQ(VarToStr(untyped->ReadVariant("", dtString)), "42");
}

TEST_F(ConfigXmlGoldenTest, TheWrittenDocumentIsWellFormedForLibxml2) {
  // An independent parser accepts the document once the one text with a control character
  // (which XML 1.0 cannot carry, and which our reader accepts) is left out.
  Ref<IQZConfig> config = MakeGoldenTree();
  // Child 9 is the Raw that holds "x\x01y\nz". Its replacement has no control character.
  RootsOf(config.get())
      ->ItemAt(0)
      ->Elements()
      ->ItemAt(9)
      ->WriteVariant("", Variant("xyz"), dtVariant);
  const std::string text = WriteXml(config.get());
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "golden.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_NE(doc, nullptr);
  // xmlReadMemory returns null for a document that is not well formed. The check above does not
  // end the test, so the pointer is tested before it is released.
  if (doc) xmlFreeDoc(doc);
}

TEST(ConfigXmlTest, EmptyTreeIsTheDeclarationOnlyAndReadsBack) {
  Ref<TQZInterfacedConfigScheme> scheme = testing::SchemeWith({});
  Ref<IQZConfig> config = CreateConfig(scheme.get());
  EXPECT_EQ(WriteXml(config.get()), "\xEF\xBB\xBF" + kDecl);
  EXPECT_EQ(WriteXml(config.get(), false), kDecl);
  // The configuration is empty before and after: neither a declaration without elements nor a
  // stream of no bytes at all is an error, and neither adds a root.
  ReadXml(config.get(), "\xEF\xBB\xBF" + kDecl);
  ReadXml(config.get(), "");
  EXPECT_EQ(RootsOf(config.get())->Count(), 0);
}

TEST(ConfigXmlTest, InvalidCastForAnotherDocumentClass) {
  // Implements the interface without being a TQZConfig. The stub bodies only make the class
  // complete; what counts is that the writer refuses the object by its class.
  struct Fake : TQZImplements<TQZCustomInterfacedObject, IQZConfig> {
    QZ_CLASS(Fake, TQZCustomInterfacedObject)

   public:
    Ref<IQZConfigWriterElements> get_Elements() override { return nullptr; }
    void Clear() override {}
    bool Equals(IQZConfig*) override { return false; }
    bool Exists(std::string_view) override { return false; }
    void ReadObject(std::string_view, IQZConfigPersist*) override {}
    void WriteObject(std::string_view, IQZConfigPersist*) override {}
    void WriteObjectEx(std::string_view, IQZConfigPersistEx*) override {}
  };
  Ref<Fake> fake = Make<Fake>();
  EXPECT_EQ(ErrorOf([&] { WriteXml(fake.get()); }), "Invalid class typecast");
}

// ---------------------------------------------------------------------------------------
// Reading single documents.

class ConfigXmlReadTest : public ::testing::Test {
 protected:
  // Offers the same types as roots and as children of Root, so that short documents can start with
  // the element under test. Holder is the one type here with both a value and child elements, and
  // Bare declares neither.
  void SetUp() override {
    Ref<IQZConfigSchemeType> leaf = TypeMaker("Leaf")
                                        .Bool("B")
                                        .DateTime("D")
                                        .Float("F")
                                        .Int32("I")
                                        .Int64("L")
                                        .String("S")
                                        .Char("C")
                                        .Enum("E", {"eA", "eB"})
                                        .Set("M", {"mA", "mB"})
                                        .Set("P", {}, 8)
                                        .Guid("G")
                                        .Var("X")
                                        .Var("Y")
                                        .NativeInt("N");
    Ref<IQZConfigSchemeType> text = TypeMaker("Text").String("");
    Ref<IQZConfigSchemeType> value = testing::ValueType("Value");
    Ref<IQZConfigSchemeType> raw = TypeMaker("Raw").Var("");
    Ref<IQZConfigSchemeType> bare = TypeMaker("Bare");
    Ref<IQZConfigSchemeType> holder = TypeMaker("Holder").Var("").Elem("Leaf", leaf);
    // Adds Extra to everything Leaf declares. Extra is therefore accepted only on an element whose
    // xsi:type has been applied, which makes it a probe for explicit types.
    special = TypeMaker("Special").Base(leaf).Int32("Extra");
    Ref<IQZConfigSchemeType> root = TypeMaker("RootType")
                                        .Elem("Leaf", leaf)
                                        .Elem("Text", text)
                                        .Elem("Value", value)
                                        .Elem("Raw", raw)
                                        .Elem("Bare", bare);
    scheme = testing::SchemeWith({{"Root", root},
                                  {"Leaf", leaf},
                                  {"Text", text},
                                  {"Value", value},
                                  {"Raw", raw},
                                  {"Bare", bare},
                                  {"Holder", holder},
                                  {"Deep", bare}});
    // No element declares Special as its own type; it is reached through xsi:type alone.
    scheme->AddType(special);
    global = std::make_unique<testing::ScopedGlobalScheme>(Ref<IQZConfigScheme>(scheme.get()));
    config = CreateConfig(scheme.get());
  }
  void TearDown() override { global.reset(); }

  // Puts the declaration in front of body and adds the roots to config. After a second Read
  // without Clear, the new roots follow the old ones.
  void Read(std::string_view body) { ReadXml(config.get(), kDecl + std::string(body)); }
  TQZConfigElement* Root(int i = 0) { return RootsOf(config.get())->ItemAt(i); }
  // A child of the first root only.
  TQZConfigElement* Child(int i) { return Root()->Elements()->ItemAt(i); }

  Ref<TQZInterfacedConfigScheme> scheme;
  Ref<IQZConfigSchemeType> special;
  std::unique_ptr<testing::ScopedGlobalScheme> global;
  Ref<IQZConfig> config;
};

TEST_F(ConfigXmlReadTest, ConversionErrorsRaiseWithTheirTexts) {
  struct Case {
    const char* Attribute;
    const char* Text;
    const char* Message;
  };
  // Each text misses by a little. 3000000000 is a valid number but above 2147483647, the largest
  // Int32; the GUID lacks one digit in its last group; month 13 does not exist; "mA mC" has one
  // known and one unknown name; and "inf" is refused although the writer's own "INF" is read.
  const Case cases[] = {
      {"B", "True", "\"True\" string cannot be converted to the boolean value"},
      {"C", "ab", "\"ab\" string cannot be converted to the \"character\" value"},
      {"F", "1,5", "\"1,5\" string cannot be converted to the real type value"},
      {"F", "inf", "\"inf\" string cannot be converted to the real type value"},
      {"I", "x", "\"x\" is an invalid integer"},
      {"I", "3000000000", "\"3000000000\" is an invalid integer"},
      {"D", "2024-13-01T00:00:00",
       "\"2024-13-01T00:00:00\" string cannot be converted to the "
       "date/time value"},
      {"G", "{6F9619FF-8B86-D011-B42D-00C04FC964F}",
       "Failed to convert "
       "\"{6F9619FF-8B86-D011-B42D-00C04FC964F}\" "
       "row to GUID"},
      {"E", "eC", "Enumeration item with \"eC\" name was not found."},
      {"M", "mA mC", "\"mA mC\" string is not a valid set representation"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty root list, whatever the failed read before it left behind.
    config->Clear();
    EXPECT_EQ(ErrorOf([&] { Read(std::string("<Leaf ") + c.Attribute + "=\"" + c.Text + "\"/>"); }),
              c.Message)
        << c.Attribute << "=" << c.Text;
  }
}

// Integers are decimal: an optional "-" and digits. The other forms a general integer parser
// takes ("$10", "0x10", "+5", " 5") are refused wherever an integer is read.
TEST_F(ConfigXmlReadTest, IntegersAreDecimal) {
  // The places where a document can hold an integer: the three integer attributes, a set without
  // names, Variants with the companion before or after the value, and an element's own value. When
  // the text comes first its type is still unknown, so the same refusal has to come once the
  // companion is read.
  const char* const bodies[] = {
      "<Leaf I=\"%s\"/>",
      "<Leaf L=\"%s\"/>",
      "<Leaf N=\"%s\"/>",
      "<Leaf P=\"%s\"/>",  // a set without names
      "<Leaf X.VarType=\"vrtInteger\" X=\"%s\"/>",
      "<Leaf X=\"%s\" X.VarType=\"vrtSmallint\"/>",
      "<Leaf X.VarType=\"vrtInt64\" X=\"%s\"/>",
      "<Leaf X.VarType=\"vrtLongWord\" X=\"%s\"/>",
      "<Leaf X.VarType=\"vrtUInt64\" X=\"%s\"/>",
      "<Value VarType=\"vrtInteger\">%s</Value>",
  };
  for (const char* body : bodies) {
    // "1e3" would be a valid float, and the blanks before and after the digit are not trimmed.
    for (const char* text : {"$10", "0x10", "+5", " 5", "5 ", "1e3"}) {
      SCOPED_TRACE(std::string(body) + " with \"" + text + "\"");
      config->Clear();
      EXPECT_EQ(ErrorOf([&] { Read(Format(body, {text})); }),
                std::string("\"") + text + "\" is an invalid integer");
    }
    config->Clear();
    // Leading zeros are decimal digits like any others, so "007" is accepted in all of these
    // places.
    Read(Format(body, {"007"}));
    EXPECT_EQ(RootsOf(config.get())->Count(), 1) << body;
  }
  // Negative numbers where the type has them.
  Read("<Leaf I=\"-5\" L=\"-9000000000\" X.VarType=\"vrtInteger\" X=\"-2\"/>");
  // Index 1, because the last "007" document of the loop is still root 0.
  EXPECT_EQ(Root(1)->ReadInt32("I"), -5);
  EXPECT_EQ(Root(1)->ReadInt64("L"), -9000000000);
  EXPECT_EQ(Root(1)->ReadVariant("X", dtVariant).RawInt64(), -2);
  // Untyped text converts by the same rule.
  config->Clear();
  // Reading succeeds, since the text is stored without a type. The refusal comes only when an
  // integer is asked for.
  Read("<Raw>$10</Raw>");
  EXPECT_EQ(ErrorOf([&] { Root()->ReadVariant("", dtInteger); }), "\"$10\" is an invalid integer");
}

TEST_F(ConfigXmlReadTest, AcceptedTexts) {
  Read(
      "<Leaf B=\"false\" F=\"-1.5e3\" G=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\" C=\"\" "
      "M=\"mb\" P=\"-1\" D=\"\" E=\"eB\"/>\n"
      "<Leaf F=\"NAN\" C=\"&#233;\" D=\"2001-02-03T04:05:06\"/>");
  TQZConfigElement* a = Root(0);
  EXPECT_FALSE(a->ReadBoolean("B"));
  EXPECT_EQ(a->ReadFloat("F"), -1500.0);
  EXPECT_EQ(GuidToString(a->ReadGuid("G")), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // An empty attribute stands for the NUL character.
  EXPECT_EQ(a->ReadChar("C"), '\0');
  // mB is the second name and so bit 1, which gives 2.
  EXPECT_EQ(a->ReadSet("M"), 2u);  // names match without regard to case
  // -1 read as a signed 64-bit number has all 64 bits set.
  EXPECT_EQ(a->ReadSet("P"), ~uint64_t{0});
  EXPECT_TRUE(std::isnan(a->ReadDateTime("D")));  // the empty text is the null date
  EXPECT_EQ(a->ReadEnum("E"), 1);
  TQZConfigElement* b = Root(1);
  EXPECT_TRUE(std::isnan(b->ReadFloat("F")));
  // Character 233 is above 0x7F and becomes 0x1A, even though it was given as a valid character
  // reference.
  EXPECT_EQ(b->ReadChar("C"), '\x1A');
  EXPECT_EQ(b->ReadDateTime("D"), EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0));
}

TEST_F(ConfigXmlReadTest, VariantCompanionsInEitherOrder) {
  // The first root has one pair in each order. In the Y pair the type name is in capitals, so
  // these names match without regard to case.
  Read(
      "<Leaf X=\"7\" X.VarType=\"vrtWord\" Y.VarType=\"VRTINT64\" Y=\"-5\"/>\n"
      "<Leaf X.VarType=\"vrtNull\"/>\n"
      "<Raw>42</Raw>\n"
      "<Value VarType=\"vrtString\"></Value>\n"
      "<Raw _.VarType=\"vrtString\">  </Raw>\n"
      "<Value>9</Value>");
  const Variant x = Root(0)->ReadVariant("X", dtVariant);
  // A Word is widened to Integer on reading, as XmlReadBackVariant expects.
  EXPECT_EQ(x.VarType(), varInteger);
  EXPECT_EQ(x.RawInt64(), 7);
  const Variant y = Root(0)->ReadVariant("Y", dtVariant);
  EXPECT_EQ(y.VarType(), varInt64);
  EXPECT_EQ(y.RawInt64(), -5);
  EXPECT_TRUE(Root(1)->ReadVariant("X", dtVariant).IsNull());
  // Text without a companion: an untyped value that converts on demand.
  EXPECT_EQ(Root(2)->ReadVariant("", dtVariant).VarType(), ConfigXMLVariantType());
  EXPECT_EQ(Root(2)->ReadVariant("", dtInteger).RawInt64(), 42);
  // A companion whose text never came: the empty string.
  const Variant empty = Root(3)->ReadValue();
  EXPECT_EQ(empty.VarType(), varString);
  EXPECT_EQ(empty.RawString(), "");
  // With a companion that says string, two blanks are a value and not layout.
  EXPECT_EQ(Root(4)->ReadVariant("", dtVariant).RawString(), "  ");
  // An element value without companion marks the declared VarType as untyped.
  EXPECT_EQ(Root(5)->ReadEnum("VarType"), static_cast<int32_t>(vrtVariant));
  EXPECT_EQ(Root(5)->ReadValue().VarType(), ConfigXMLVariantType());
}

// A Variant reads back from the XML form with the type and the value the binary form gives
// back, wherever the tree holds it: as a named attribute, as an element's value, as an
// element's value with its "VarType" (WriteValue), and as the value alone of an element that
// declares "VarType" (the items of Variant lists and of Variant arrays with data types).
TEST_F(ConfigXmlReadTest, VariantsReadBackAsFromTheBinaryForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first text only labels failures. The strings that look like a number, a Boolean, a date or
  // a companion have to stay strings, and 0, false, "" and Date 0 must not turn into Null or
  // Empty.
  const std::pair<const char*, Variant> values[] = {
      {"Null", Variant::Null()},
      {"Empty", Variant()},
      {"Integer", Variant(int32_t{-7})},
      {"Integer 0", Variant(int32_t{0})},
      {"Smallint", Variant(int16_t{-300})},
      {"Byte", Variant(uint8_t{200})},
      {"LongWord", Variant(uint32_t{4000000000})},
      {"Int64", Variant(int64_t{-9000000000})},
      {"UInt64", Variant(std::numeric_limits<uint64_t>::max())},
      {"Double", Variant(2.5)},
      {"Double 0.1", Variant(0.1)},
      {"Double NaN", Variant(nan)},
      {"Double -INF", Variant(-inf)},
      {"Single", Variant(0.5f)},
      {"Currency", Variant(TCurrency{123456})},
      {"Date", Variant::Date(45000.5)},
      {"Date 0", Variant::Date(0)},
      {"null date", Variant::Date(nan)},
      {"Boolean true", Variant(true)},
      {"Boolean false", Variant(false)},
      {"String", Variant("x")},
      {"empty String", Variant("")},
      {"blank String", Variant("  ")},
      {"String of an integer", Variant("42")},
      {"String of a float", Variant("2.5")},
      {"String of a Boolean", Variant("true")},
      {"String of a date", Variant("2024-01-01T00:00:00")},
      {"String of a companion", Variant("vrtNull")},
      {"String with XML-special characters", Variant("a<b>&\"c'd")},
      {"String with line breaks and tabs", Variant("\tx\r\ny\n")},
      {"String beyond ASCII", Variant("Größe")},
  };
  // A way of putting a Variant into a tree. The 5 places and the 31 values above are combined in
  // full, which gives 155 round trips.
  struct TPlace {
    const char* What;
    std::function<void(TQZConfigElements*, const Variant&)> Write;
  };
  const TPlace places[] = {
      {"named attribute",
       [](TQZConfigElements* roots, const Variant& v) {
         roots->AddElement("Leaf", true, nullptr)->WriteVariant("X", v, dtVariant);
       }},
      {"element value",
       [](TQZConfigElements* roots, const Variant& v) {
         roots->AddElement("Raw", true, nullptr)->WriteVariant("", v, dtVariant);
       }},
      {"element value with its VarType",
       [](TQZConfigElements* roots, const Variant& v) {
         roots->AddElement("Value", true, nullptr)->WriteValue(v);
       }},
      {"element value beside an unwritten VarType",
       [](TQZConfigElements* roots, const Variant& v) {
         roots->AddElement("Value", true, nullptr)->WriteVariant("", v, dtVariant);
       }},
      {"element value beside another VarType",
       [](TQZConfigElements* roots, const Variant& v) {
         TQZConfigElement* e = roots->AddElement("Value", true, nullptr);
         // WriteValue sets both the value and VarType, and the next line replaces the value alone.
         // VarType is then left naming another type: Null for most values, and Integer when the
         // value under test is itself Null.
         e->WriteValue(v.IsNull() ? Variant(int32_t{1}) : Variant::Null());
         e->WriteVariant("", v, dtVariant);
       }},
  };
  for (const TPlace& place : places) {
    for (const auto& [what, value] : values) {
      SCOPED_TRACE(std::string(place.What) + ", " + what);
      Ref<IQZConfig> written = CreateConfig(scheme.get());
      place.Write(RootsOf(written.get()), value);
      // The tree read from the binary form is the yardstick, not the tree that was written, so the
      // two formats are held to the same result.
      Ref<IQZConfig> fromBinary = CreateConfig(scheme.get());
      testing::ReadConfigBinaryBytes(fromBinary.get(),
                                     testing::WriteConfigBinaryBytes(written.get()));
      const std::string xml = WriteXml(written.get(), false);
      Ref<IQZConfig> fromXml = CreateConfig(scheme.get());
      ASSERT_NO_THROW(ReadXml(fromXml.get(), xml)) << xml;
      EXPECT_EQ(XmlTreeDifference(RootsOf(fromBinary.get()), RootsOf(fromXml.get())), "") << xml;
      // What either form read back writes the same text.
      EXPECT_EQ(WriteXml(fromXml.get(), false), WriteXml(fromBinary.get(), false));
    }
  }
}

// The value alone of an element that declares "VarType" carries its own companion, which
// takes precedence over a declared "VarType" naming another type. Files written without it
// (the value's text alone, or no value) read as they always did: untyped text, with the
// declared "VarType" saying so.
TEST_F(ConfigXmlReadTest, TheValueBesideADeclaredVarTypeCarriesItsCompanion) {
  Ref<IQZConfig> written = CreateConfig(scheme.get());
  TQZConfigElements* roots = RootsOf(written.get());
  for (const Variant& v : {Variant::Null(), Variant(2.5), Variant("7")})
    roots->AddElement("Value", true, nullptr)->WriteVariant("", v, dtVariant);
  TQZConfigElement* both = roots->AddElement("Value", true, nullptr);
  both->WriteValue(Variant(int32_t{5}));
  // Overwrites the value but leaves VarType at vrtInteger, which gives the fourth line of the
  // expected text, with both companions.
  both->WriteVariant("", Variant("x"), dtVariant);
  roots->AddElement("Value", true, nullptr)->WriteValue(Variant(int32_t{5}));
  EXPECT_EQ(WriteXml(written.get(), false),
            kDecl +
                "<Value _.VarType=\"vrtNull\"/>\n"
                "<Value _.VarType=\"vrtDouble\">2.5</Value>\n"
                "<Value _.VarType=\"vrtString\">7</Value>\n"
                "<Value VarType=\"vrtInteger\" _.VarType=\"vrtString\">x</Value>\n"
                "<Value VarType=\"vrtInteger\">5</Value>\n");

  // The element's own companion comes first here, while the text written above has it last. "x"
  // would fail as an integer, so reading it as a string shows that "_.VarType" wins in either
  // order.
  Read("<Value _.VarType=\"vrtString\" VarType=\"vrtInteger\">x</Value>");
  EXPECT_EQ(Root(0)->ReadEnum("VarType"), static_cast<int32_t>(vrtInteger));
  EXPECT_EQ(Root(0)->ReadVariant("", dtVariant).VarType(), varString);
  EXPECT_EQ(Root(0)->ReadVariant("", dtVariant).RawString(), "x");

  config->Clear();
  // Text alone, a self-closed element and an empty pair of tags. The last two both give an untyped
  // empty text.
  Read("<Value>2.5</Value>\n<Value/>\n<Value></Value>");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Variant v = Root(i)->ReadVariant("", dtVariant);
    EXPECT_EQ(v.VarType(), ConfigXMLVariantType());
    EXPECT_EQ(v.RawString(), i == 0 ? "2.5" : "");
    EXPECT_EQ(Root(i)->ReadEnum("VarType"), static_cast<int32_t>(vrtVariant));
  }
}

TEST_F(ConfigXmlReadTest, UnpairedVariantValuesAreReported) {
  // vrtUnknown stores Empty and leaves its value without a partner.
  const std::string unknown = "<Leaf X.VarType=\"vrtUnknown\" X=\"1\"/>";
  EXPECT_EQ(ErrorOf([&] { Read(unknown); }), "Failed to read the value of attribute \"X\"");
  config->Clear();
  // Inside this block the reader collects its reports and goes on, so one Read delivers both: the
  // text "1" left over beside vrtUnknown, and the vrtInteger companion that never gets a text.
  TQZQueuedExceptionsBlock block;
  Read(unknown + "<Leaf X.VarType=\"vrtInteger\"/>");
  auto* ctx = dynamic_cast<TQZQueueExceptionContext*>(block.Context().get());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->Count(), 2);
  EXPECT_TRUE(Root(0)->ReadVariant("X", dtVariant).IsEmpty());
  // Both elements stay in the tree although a value of each was reported.
  EXPECT_EQ(RootsOf(config.get())->Count(), 2);
  ctx->Cancel();
  // The two reports were expected and must not be raised here, as an exception leaving the test
  // body would fail it.
  block.End(qeaIgnore);
}

// A Variant of a type the companions do not name (an interface, an error code, an array, a
// string argument) has no text: its companion alone is written, and it reads back as Empty.
TEST_F(ConfigXmlReadTest, ValuesWithoutATypedTextWriteTheCompanionAlone) {
  // Keeps the logger alive for the whole test; it is used only as an object that an interface
  // Variant can point to.
  Ref<IQZLogger> object = Make<TQZMemoryLogger>();
  const std::pair<const char*, Variant> cases[] = {
      {"nil interface", Variant(Ref<IUnknown>())},
      {"interface", Variant(Ref<IUnknown>(object.get()))},
      {"dispatch", Variant::Dispatch(Ref<IUnknown>(object.get()))},
      {"error", Variant::Error(5)},
      {"array", Variant::Array(varInteger, {Variant(int32_t{1})})},
      {"string argument 72", Variant::String("ab", varStrArg)},
      {"string argument 73", Variant::String("ab", varUStrArg)},
  };
  for (const auto& [what, value] : cases) {
    SCOPED_TRACE(what);
    Ref<IQZConfig> written = CreateConfig(scheme.get());
    TQZConfigElements* roots = RootsOf(written.get());
    roots->AddElement("Leaf", true, nullptr)->WriteVariant("X", value, dtVariant);
    roots->AddElement("Raw", true, nullptr)->WriteVariant("", value, dtVariant);
    roots->AddElement("Value", true, nullptr)->WriteValue(value);
    // A value with text would cost the element its children. This value writes only its companion
    // as an attribute, so the Leaf below is still written and read.
    TQZConfigElement* holder = roots->AddElement("Holder", true, nullptr);
    holder->WriteVariant("", value, dtVariant);
    holder->Elements()->AddElement("Leaf", true, nullptr)->WriteInt32("I", 1);
    std::string text;
    ASSERT_NO_THROW(text = WriteXml(written.get(), false));
    EXPECT_EQ(text, kDecl +
                        "<Leaf X.VarType=\"vrtUnknown\"/>\n"
                        "<Raw _.VarType=\"vrtUnknown\"/>\n"
                        "<Value VarType=\"vrtUnknown\"/>\n"
                        "<Holder _.VarType=\"vrtUnknown\">\n"
                        "\t<Leaf I=\"1\"/>\n"
                        "</Holder>\n");
    config->Clear();
    ASSERT_NO_THROW(ReadXml(config.get(), text));
    // Assigned and Empty is not the same as missing: the companion alone is enough to store the
    // value.
    EXPECT_TRUE(Root(0)->IsAssigned("X"));
    EXPECT_TRUE(Root(0)->ReadVariant("X", dtVariant).IsEmpty());
    EXPECT_TRUE(Root(1)->ReadVariant("", dtVariant).IsEmpty());
    EXPECT_TRUE(Root(2)->ReadValue().IsEmpty());
    EXPECT_TRUE(Root(3)->ReadVariant("", dtVariant).IsEmpty());
    EXPECT_EQ(Root(3)->Elements()->Count(), 1);  // the children are kept
  }
}

// A document of several roots: each root whose subtree has explicit types declares the prefix,
// so every root reads as XML on its own.
TEST_F(ConfigXmlReadTest, EveryRootDeclaresTheNamespaceItUses) {
  // Four roots: plain, plain with a typed child, typed itself, and plain again. Only the second
  // and the third may declare the prefix.
  Ref<IQZConfig> written = CreateConfig(scheme.get());
  TQZConfigElements* roots = RootsOf(written.get());
  roots->AddElement("Leaf", true, nullptr)->WriteInt32("I", 1);
  roots->AddElement("Root", true, nullptr)
      ->Elements()
      ->AddElement("Leaf", true, special.get())
      ->WriteInt32("Extra", 2);
  roots->AddElement("Leaf", true, special.get())->WriteInt32("Extra", 3);
  roots->AddElement("Leaf", true, nullptr)->WriteInt32("I", 4);
  const std::string text = WriteXml(written.get(), false);
  const std::string xmlns = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  EXPECT_EQ(text, kDecl + "<Leaf I=\"1\"/>\n" + "<Root " + xmlns + ">\n" +
                      "\t<Leaf xsi:type=\"Special\" Extra=\"2\"/>\n" + "</Root>\n" + "<Leaf " +
                      xmlns + " xsi:type=\"Special\" Extra=\"3\"/>\n" + "<Leaf I=\"4\"/>\n");

  // libxml2 finds every xsi:type in the schema-instance namespace, root by root.
  std::vector<std::string> documents;
  // Cuts the text into one document per root. A line that starts with "<" but not "</" opens a new
  // document; the tab-indented child and the closing "</Root>" go to the current one. This counts
  // on each line ending with a line feed and on children being indented.
  for (size_t pos = kDecl.size(); pos < text.size();) {
    const size_t end = text.find('\n', pos) + 1;
    if (text.compare(pos, 2, "</") != 0 && text[pos] == '<') documents.push_back(kDecl);
    documents.back().append(text, pos, end - pos);
    pos = end;
  }
  ASSERT_EQ(documents.size(), 4u);
  int32_t typed = 0;
  // A std::function, because the lambda calls itself for the children; siblings are covered by the
  // loop.
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (xmlStrcmp(a->name, BAD_CAST "type") != 0) continue;
        ++typed;
        // libxml2 leaves the namespace null when a prefix has no declaration in scope, which is
        // how a root without its own xmlns would show.
        ASSERT_NE(a->ns, nullptr) << node->name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->ns->href)),
                  "http://www.w3.org/2001/XMLSchema-instance");
      }
      walk(node->children);
    }
  };
  for (const std::string& d : documents) {
    xmlDocPtr doc = xmlReadMemory(d.data(), static_cast<int>(d.size()), "root.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr) << d;
    walk(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
  }
  // One type on the child of the second root and one on the third root. Without this count the
  // walk would also pass if it found no types at all.
  EXPECT_EQ(typed, 2);
  // And the whole document reads back.
  ReadXml(config.get(), text);
  EXPECT_EQ(Root(1)->Elements()->ItemAt(0)->ExplicitSchemeType(), special.get());
  EXPECT_EQ(Root(2)->ReadInt32("Extra"), 3);
}

TEST_F(ConfigXmlReadTest, UndeclaredAttributesAndElements) {
  // Outside a block: an undeclared attribute raises, an undeclared element is skipped (logged).
  EXPECT_EQ(ErrorOf([&] { Read("<Leaf Bad=\"1\"/>"); }), "Bad attribute does not exist.");
  // Bare declares no value. The value's name is the empty text, so the message starts with a
  // blank.
  EXPECT_EQ(ErrorOf([&] { Read("<Bare>text</Bare>"); }), " attribute does not exist.");
  config->Clear();
  Read("<Root><Nope a=\"1\"><Leaf I=\"1\"/></Nope><Leaf I=\"2\"/></Root>");
  // The undeclared Nope is skipped with everything below it. The Leaf inside, with I="1", does not
  // move up to Root, and reading goes on at the next sibling.
  ASSERT_EQ(Root()->Elements()->Count(), 1);
  EXPECT_EQ(Child(0)->ReadInt32("I"), 2);

  // Inside a block both are collected and reading goes on.
  config->Clear();
  TQZQueuedExceptionsBlock block;
  Read("<Root><Nope/><Leaf Bad=\"1\" I=\"3\"/><Leaf xsi:type=\"Missing\"/></Root>");
  auto* ctx = dynamic_cast<TQZQueueExceptionContext*>(block.Context().get());
  ASSERT_NE(ctx, nullptr);
  // One report each for the undeclared element, the undeclared attribute and the unknown type
  // name. Only the Leaf with the bad attribute is created, and it keeps its I.
  EXPECT_EQ(ctx->Count(), 3);
  ASSERT_EQ(Root()->Elements()->Count(), 1);
  EXPECT_EQ(Child(0)->ReadInt32("I"), 3);
  ctx->Cancel();
  block.End(qeaIgnore);
}

TEST_F(ConfigXmlReadTest, ExplicitTypeIsHonouredOnEveryElementIncludingTheFirst) {
  Read(
      "<Leaf xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"Special\" "
      "Extra=\"4\"/>\n"
      "<Leaf Extra=\"5\" xsi:type=\"Special\"/>");
  EXPECT_EQ(Root(0)->ExplicitSchemeType(), special.get());
  EXPECT_EQ(Root(0)->ReadInt32("Extra"), 4);
  // Here Extra stands before xsi:type. It is not declared by Leaf, so the type has to be settled
  // before the attributes are checked. This root does not declare the prefix, and the reader takes
  // it all the same.
  EXPECT_EQ(Root(1)->ExplicitSchemeType(), special.get());
  EXPECT_EQ(Root(1)->ReadInt32("Extra"), 5);

  // And so a written document with an explicitly typed first element reads back.
  Ref<IQZConfig> written = CreateConfig(scheme.get());
  RootsOf(written.get())->AddElement("Leaf", true, special.get())->WriteInt32("Extra", 9);
  const std::string text = WriteXml(written.get());
  EXPECT_NE(text.find("<Leaf xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xsi:type=\"Special\" Extra=\"9\"/>"),
            std::string::npos);
  Ref<IQZConfig> read = CreateConfig(scheme.get());
  ReadXml(read.get(), text);
  EXPECT_EQ(RootsOf(read.get())->ItemAt(0)->ReadInt32("Extra"), 9);
}

TEST_F(ConfigXmlReadTest, ControlCharactersNeverMakeAFileUnreadable) {
  // All 32 characters below the blank, NUL included, and then the five characters with a special
  // meaning in XML. The string is built one character at a time because a literal would end at the
  // NUL.
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  all += "\"&'<>";
  Ref<IQZConfig> written = CreateConfig(scheme.get());
  RootsOf(written.get())->AddElement("Leaf", true, nullptr)->WriteString("S", all);
  RootsOf(written.get())->AddElement("Text", true, nullptr)->WriteString("", all);
  // Adds 32 more roots, one per control character, at indexes 2 to 33.
  for (int c = 0; c < 0x20; ++c)
    RootsOf(written.get())->AddElement("Leaf", true, nullptr)->WriteChar("C", static_cast<char>(c));
  const std::string text = WriteXml(written.get());
  // Control characters are written as decimal references, NUL among them.
  EXPECT_NE(text.find("&#0;&#1;&#2;"), std::string::npos);
  ReadXml(config.get(), text);
  EXPECT_EQ(Root(0)->ReadString("S"), all);
  EXPECT_EQ(Root(1)->ReadString(""), all);
  for (int c = 0; c < 0x20; ++c) EXPECT_EQ(Root(2 + c)->ReadChar("C"), static_cast<char>(c));
}

// A date-time without the calendar text (the null date, infinities, years outside 1..9999)
// is written as its float text and reads back exactly; nothing is written as "" or as a
// calendar text the reader refuses.
TEST_F(ConfigXmlReadTest, DatesWithoutCalendarTextRoundTripExactly) {
  struct Case {
    double Value;
    const char* Text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Days count from 1899-12-30. For a negative value the fraction still runs forward from the
  // start of its day: -693593.5 is day -693593, which is 0001-01-01, plus half a day, so 12:00.
  // The calendar ends before 2958466, and from there on the number itself is written.
  const Case cases[] = {
      {nan, "NaN"},
      {inf, "INF"},
      {-inf, "-INF"},
      {1E10, "10000000000.0"},  // a whole number gets a fraction: never a basic-form date
      {-1E6, "-1000000.0"},
      {2958466.0, "2958466.0"},  // 10000-01-01
      {2958466.25, "2958466.25"},
      {-693594.0, "-693594.0"},            // the day before 0001-01-01
      {-693593.5, "0001-01-01T12:00:00"},  // a negative day: its fraction is the time
      {2958465.5, "9999-12-31T12:00:00"},  // the last calendar year
      {-693593.0, "0001-01-01T00:00:00"},
      {0.0, "1899-12-30T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Ref<IQZConfig> written = CreateConfig(scheme.get());
    TQZConfigElement* leaf = RootsOf(written.get())->AddElement("Leaf", true, nullptr);
    leaf->WriteDateTime("D", c.Value);
    // The same value goes out as a date attribute and as a Variant, and the two are held to one
    // text.
    leaf->WriteVariant("X", Variant::Date(c.Value), dtVariant);
    const std::string text = WriteXml(written.get(), false);
    EXPECT_NE(text.find(std::string("D=\"") + c.Text + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("X=\"") + c.Text + "\""), std::string::npos) << text;
    config->Clear();
    ReadXml(config.get(), text);
    const double d = Root()->ReadDateTime("D");
    const Variant x = Root()->ReadVariant("X", dtVariant);
    EXPECT_EQ(x.VarType(), varDate);
    // The null date is a NaN, for which EXPECT_EQ would fail even when the value came back
    // correctly.
    if (std::isnan(c.Value)) {
      EXPECT_TRUE(std::isnan(d));
      EXPECT_TRUE(std::isnan(x.RawDouble()));
    } else {
      EXPECT_EQ(d, c.Value);
      EXPECT_EQ(x.RawDouble(), c.Value);
    }
  }
  // Values far from the calendar are kept to the last bit.
  Ref<IQZConfig> written = CreateConfig(scheme.get());
  RootsOf(written.get())->AddElement("Leaf", true, nullptr)->WriteDateTime("D", 1.2345678901234E12);
  config->Clear();
  ReadXml(config.get(), WriteXml(written.get(), false));
  EXPECT_EQ(Root()->ReadDateTime("D"), 1.2345678901234E12);
  // The float text is taken only for a value that has no calendar text, and never from a
  // plain whole number (a basic-form date such as "20240101" is refused, not read as a day).
  for (const char* text :
       {"45000", "45000.0", "1E10x", "NaNx", "20240101", "3000000", "0002958466"}) {
    // 45000 and 45000.0 are days inside the calendar, so they have a calendar text and are refused
    // as numbers. 3000000 and 0002958466 lie beyond it but have no fraction, while the writer
    // gives "2958466.0". "1E10x" and "NaNx" have a character left over.
    config->Clear();
    EXPECT_EQ(ErrorOf([&] { Read(std::string("<Leaf D=\"") + text + "\"/>"); }),
              std::string("\"") + text + "\" string cannot be converted to the date/time value");
  }
}

// An enumeration ordinal or set member that the scheme does not name (a tree loaded from a
// file of an older scheme) is written in decimal and reads back as it was, with a warning;
// named values keep their names and read back silently.
TEST_F(ConfigXmlReadTest, ItemValuesWithoutNamesAreWrittenInDecimal) {
  struct Case {
    const char* What;
    std::function<void(TQZConfigElement*)> Fill;
    std::string Xml;
    std::string Warning;  // empty: none
  };
  // E names the ordinals 0 and 1, and M names the bits 0 and 1. The mask 5 has bit 2 set, which
  // has no name, so the whole mask is written as 5 and mA is not spelled out beside it. 0x81
  // becomes 129 in the same way.
  const Case cases[] = {
      {"ordinal past the items", [](TQZConfigElement* e) { e->WriteEnum("E", 2); }, "E=\"2\"",
       "Value 2 of \"E\" attribute is not an item of its enumeration"},
      {"wide ordinal", [](TQZConfigElement* e) { e->WriteEnum("E", 200); }, "E=\"200\"",
       "Value 200 of \"E\" attribute is not an item of its enumeration"},
      {"member past the named items", [](TQZConfigElement* e) { e->WriteSet("M", 5); }, "M=\"5\"",
       "Value 5 of \"M\" attribute holds members that its set does not name"},
      {"named and unnamed members", [](TQZConfigElement* e) { e->WriteSet("M", 0x81); },
       "M=\"129\"", "Value 129 of \"M\" attribute holds members that its set does not name"},
      {"named items and members",
       [](TQZConfigElement* e) {
         e->WriteEnum("E", 1);
         e->WriteSet("M", 3);
       },
       "E=\"eB\" M=\"mA mB\"", ""},
      {"a set without names takes any mask", [](TQZConfigElement* e) { e->WriteSet("P", 0xF0); },
       "P=\"240\"", ""},
  };
  // Takes the place of the logger for this test, so that the warnings of a read can be counted.
  auto log = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger logScope(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Ref<IQZConfig> written = CreateConfig(scheme.get());
    TQZConfigElement* leaf = RootsOf(written.get())->AddElement("Leaf", true, nullptr);
    c.Fill(leaf);
    std::string text;
    ASSERT_NO_THROW(text = WriteXml(written.get(), false));
    EXPECT_EQ(text, kDecl + "<Leaf " + c.Xml + "/>\n");
    // Cleared after writing and right before reading, so that only records of the read are
    // counted.
    log->Clear();
    config->Clear();
    ReadXml(config.get(), text);
    for (const char* name : {"E", "M", "P"}) {
      // Compares which attributes are assigned as well as their values, so reading may not add an
      // attribute that the case left out.
      ASSERT_EQ(Root()->IsAssigned(name), leaf->IsAssigned(name)) << name;
      if (!leaf->IsAssigned(name)) continue;
      if (name[0] == 'E')
        EXPECT_EQ(Root()->ReadEnum(name), leaf->ReadEnum(name));
      else
        EXPECT_EQ(Root()->ReadSet(name), leaf->ReadSet(name)) << name;
    }
    if (c.Warning.empty()) {
      EXPECT_TRUE(log->Records().empty());
    } else {
      ASSERT_EQ(log->Records().size(), 1u);
      EXPECT_EQ(log->Records()[0].Level, llWarn);
      EXPECT_EQ(log->Records()[0].Message, c.Warning);
    }
  }
  // A named value in decimal reads silently; names are still checked.
  log->Clear();
  config->Clear();
  // 1 is eB and 2 is mB. Decimal text for a value that has a name is accepted without a warning.
  Read("<Leaf E=\"1\" M=\"2\"/>");
  EXPECT_EQ(Root()->ReadEnum("E"), 1);
  EXPECT_EQ(Root()->ReadSet("M"), 2u);
  EXPECT_TRUE(log->Records().empty());
  // A malformed number is reported as an integer for an enumeration but as a set text for a set.
  EXPECT_EQ(ErrorOf([&] { Read("<Leaf E=\"1x\"/>"); }), "\"1x\" is an invalid integer");
  EXPECT_EQ(ErrorOf([&] { Read("<Leaf M=\"+2\"/>"); }),
            "\"+2\" string is not a valid set representation");
}

TEST_F(ConfigXmlReadTest, BlankTexts) {
  // Blank text that is all an element holds is its value when the value is text; otherwise
  // blank text is layout.
  Read(
      "<Text>  </Text><Text>\n</Text><Text/><Bare>\n  </Bare>\n<Root>\n  <Text> x "
      "</Text>\n</Root>");
  // The roots are three Texts, a Bare and a Root, at indexes 0 to 4. The blank text inside Bare is
  // ignored, whereas other text there raises.
  EXPECT_EQ(Root(0)->ReadString(""), "  ");
  EXPECT_EQ(Root(1)->ReadString(""), "\n");
  // A self-closed Text has no value at all, unlike a pair of tags around nothing, which gives the
  // empty text.
  EXPECT_FALSE(Root(2)->IsAssigned(""));
  EXPECT_EQ(Root(4)->Elements()->ItemAt(0)->ReadString(""), " x ");
}

TEST_F(ConfigXmlReadTest, AnElementReadWithChildrenKeepsThemOnTheNextSave) {
  // Only a childless element without text gets the untyped empty value.
  const std::string text =
      "<Holder>\n\t<Leaf I=\"1\"/>\n</Holder>\n<Holder _.VarType=\"vrtVariant\"></Holder>\n";
  Read("<Holder>\n  <Leaf I=\"1\"/>\n</Holder>\n<Holder/>");
  // If this Holder were given an empty value, the next save would write that value and lose the
  // Leaf, because an element with a text is written without its children.
  EXPECT_FALSE(Root(0)->IsAssigned(""));
  ASSERT_EQ(Root(0)->Elements()->Count(), 1);
  EXPECT_EQ(Root(1)->ReadVariant("", dtVariant).VarType(), ConfigXMLVariantType());
  EXPECT_EQ(WriteXml(config.get(), false), kDecl + text);
  // Starts over with a new configuration to show that the saved text is stable: reading and saving
  // it again gives the same bytes.
  config = CreateConfig(scheme.get());
  Read(text);
  EXPECT_EQ(WriteXml(config.get(), false), kDecl + text);
}

TEST_F(ConfigXmlReadTest, ParseErrorsNameTheirPlace) {
  struct Case {
    std::string Text;
    std::string Message;
  };
  const std::string prefix = "XML parsing error: message \"";
  // Columns count characters from 1. In <Leaf S="&bad;"/> the "&" is character 10, where the
  // reference begins, while for "&#xZ;" the column is that of the wrong digit, 13. In the last
  // case the byte order mark takes no column and the two bytes of the accented letter take one, so
  // "</Bad>" starts at 8. 55296 is 0xD800, a surrogate and not a character.
  const Case cases[] = {
      {kDecl + "<!DOCTYPE Root [<!ENTITY x \"y\">]>\n<Root/>",
       prefix + "DTD was found but is prohibited\", row 2, column 1"},
      {kDecl + "<Root>\n  <Leaf></Root>", prefix +
                                              "well-formedness constraint: element type match\", "
                                              "row 3, column 9"},
      {kDecl + "<Root>", prefix + "unexpected end of input\", row 2, column 7"},
      {kDecl + "<Leaf S=\"&bad;\"/>", prefix + "well-formedness constraint: undeclared entity\", "
                                               "row 2, column 10"},
      {kDecl + "<Leaf S=\"&#xZ;\"/>",
       prefix + "character in character entity is not a hexadecimal digit as was expected.\", "
                "row 2, column 13"},
      {kDecl + "<Leaf S=\"&#55296;\"/>",
       prefix + "character entity has invalid Unicode value.\", row 2, column 10"},
      {kDecl + "<Leaf S=\"a<b\"/>",
       prefix + "well-formedness constraint: no '<' in attribute value\", row 2, column 11"},
      {kDecl + "<Leaf S=\"1\" S=\"2\"/>",
       prefix + "well-formedness constraint: unique attribute spec\", row 2, column 13"},
      {kDecl + "<Text>a\x01</Text>", prefix + "illegal xml character\", row 2, column 8"},
      {kDecl + "junk<Root/>", prefix + "incorrect document syntax\", row 2, column 1"},
      {"\n" + kDecl + "<Root/>",
       prefix + "text/xmldecl not at the beginning of input\", row 2, column 1"},
      {"<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><Root/>",
       prefix + "unrecognized encoding\", row 1, column 1"},
      {kDecl + "<Root S=\"1\"", prefix + "unexpected end of input\", row 2, column 12"},
      {kDecl + "<Root S=1/>", prefix + "quote expected\", row 2, column 9"},
      {"\xEF\xBB\xBF<Text>\xC3\xA9</Bad>", prefix +
                                               "well-formedness constraint: element type match\", "
                                               "row 1, column 8"},
  };
  for (const Case& c : cases) {
    config->Clear();
    EXPECT_EQ(ErrorOf([&] { ReadXml(config.get(), c.Text); }), c.Message) << c.Text;
  }
}

TEST_F(ConfigXmlReadTest, NestingIsBounded) {
  // Each tag is six characters long, so column 3073 = 512 * 6 + 1 is the start of the 513th: 512
  // levels are accepted and the next is refused. Deep has the type Bare, which declares no
  // children, so the limit also holds inside elements that are being skipped.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<Deep>";
  EXPECT_EQ(ErrorOf([&] { Read(deep); }),
            "XML parsing error: message \"element depth exceeds limit in "
            "XmlReaderProperty_MaxElementDepth\", row 2, column 3073");
}

TEST_F(ConfigXmlReadTest, OtherEncodings) {
  // UTF-16 with a byte order mark, and an 8-bit encoding named in the declaration.
  const std::u16string text16 =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Text>\u00e9\u65e5</Text>";
  std::string le = "\xFF\xFE";
  // Writes each UTF-16 unit with its low byte first, to match the FF FE mark. All characters used
  // here fit into one unit.
  for (char16_t c : text16) {
    le += static_cast<char>(c & 0xFF);
    le += static_cast<char>(c >> 8);
  }
  ReadXml(config.get(), le);
  EXPECT_EQ(Root(0)->ReadString(""), "\xC3\xA9\xE6\x97\xA5");
  config->Clear();
  // One byte per letter in the document; the result is compared as UTF-8, the encoding the tree
  // holds its texts in.
  ReadXml(
      config.get(),
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Text>\xCF\xF0\xE8\xE2\xE5\xF2</Text>");
  EXPECT_EQ(Root(0)->ReadString(""), "Привет");
}

TEST(ConfigXmlErrorTextTest, KnownAndUnknownCodes) {
  EXPECT_EQ(GetXmlLiteErrorText(0xC00CE01D),
            "character in character entity is not a decimal digit as was expected.");
  EXPECT_EQ(GetXmlLiteErrorText(0xC00CEE3A), "one root element");
  EXPECT_EQ(GetXmlLiteErrorText(0xC00CEE65), "undeclared prefix");
  EXPECT_EQ(GetXmlLiteErrorText(0xC00CEF04), "writer: duplicate attribute");
  // Counts the codes with a text over a range of 4,096, so an added or lost entry changes the
  // number. 0xC00CEE51 lies within the range but has none.
  int known = 0;
  for (uint32_t code = 0xC00CE000; code <= 0xC00CEFFF; ++code)
    if (!GetXmlLiteErrorText(code).empty()) ++known;
  EXPECT_EQ(known, 79);
  EXPECT_EQ(GetXmlLiteErrorText(0xC00CEE51), "");
  EXPECT_EQ(GetXmlLiteErrorText(0), "");
}

// ---------------------------------------------------------------------------------------
// Random trees.

class ConfigXmlRandomTest : public ::testing::Test {
 protected:
  // Installs the scheme of the random trees. It is a member with an initializer, so it already
  // exists when this runs.
  void SetUp() override {
    global =
        std::make_unique<testing::ScopedGlobalScheme>(Ref<IQZConfigScheme>(random.Scheme().get()));
  }
  void TearDown() override { global.reset(); }

  // Every data type and every Variant code (interfaces, errors and arrays read back as Empty),
  // multiple roots, explicit types, arrays, control characters and
  // characters of 0x80 and above. Date-times are those the XML form writes exactly.
  static testing::RandomConfigOptions RoundTripOptions() {
    testing::RandomConfigOptions options;
    options.elementCount = 60;
    options.variantKinds = testing::rvkAll;
    options.anyDates = false;
    return options;
  }

  // Nodes without element values: the XML form holds either a value or children.
  testing::RandomConfigScheme random{6, false};
  std::unique_ptr<testing::ScopedGlobalScheme> global;
};

TEST_F(ConfigXmlRandomTest, EveryDataTypeRoundTrips) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    Ref<IQZConfig> tree = testing::RandomConfigFiller(random, seed, RoundTripOptions()).Make();
    // Even seeds write the byte order mark and odd seeds do not, so both forms are read.
    const std::string text = WriteXml(tree.get(), seed % 2 == 0);
    Ref<IQZConfig> back = CreateConfig(random.Scheme().get());
    ReadXml(back.get(), text);
    EXPECT_EQ(XmlTreeDifference(RootsOf(tree.get()), RootsOf(back.get())), "") << "seed " << seed;
    // Once read, a document writes and reads to the same bytes.
    const std::string again = WriteXml(back.get(), true);
    Ref<IQZConfig> third = CreateConfig(random.Scheme().get());
    ReadXml(third.get(), again);
    EXPECT_EQ(WriteXml(third.get(), true), again) << "seed " << seed;
  }
}

TEST_F(ConfigXmlRandomTest, SingleRootTreesWithoutControlCharactersAreWellFormedXml) {
  // Control characters are written as character references XML does not allow, and a Char
  // value of 0x80 and above as a lone byte that is not UTF-8: both stay out.
  testing::RandomConfigOptions options = RoundTripOptions();
  options.controlCharacters = false;
  options.nonAsciiChars = false;
  // XML allows a single root element, so a tree with several would be refused by libxml2 however
  // well it was written.
  options.multipleRoots = false;
  // These 20 seeds do not overlap with the 60 of the round-trip test.
  for (uint32_t seed = 100; seed < 120; ++seed) {
    Ref<IQZConfig> tree = testing::RandomConfigFiller(random, seed, options).Make();
    ASSERT_EQ(RootsOf(tree.get())->Count(), 1);
    const std::string text = WriteXml(tree.get());
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "random.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(doc, nullptr) << "seed " << seed;
    // The check above does not stop the loop, so a refused document reaches this line as a null
    // pointer.
    if (doc) xmlFreeDoc(doc);
  }
}

}  // namespace
}  // namespace qz
