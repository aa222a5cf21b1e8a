#include "config/published_props.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config_tree.h"
#include "config/scheme_class.h"

namespace qz {
namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

QZ_ENUM(QZ_PublishedTest, TQZTestMode, uint8_t, tmOff, tmFast, tmSafe)
QZ_ENUM(QZ_PublishedTest, TQZTestOption, uint8_t, toA, toB, toC)
using TQZTestOptions = TQZSet<TQZTestOption>;

// One property of every storable kind, declared once.
class TQZPublishedSample : public TQZInterfacedObject {
  QZ_CLASS(TQZPublishedSample, TQZInterfacedObject)
  QZ_PUBLISHED(TQZPublishedSample)

 public:
  int32_t GetPort() const { return fPort; }
  void SetPort(int32_t v) { fPort = v; }
  bool GetEnabled() const { return fEnabled; }
  void SetEnabled(bool v) { fEnabled = v; }
  char GetSep() const { return fSep; }
  void SetSep(char v) { fSep = v; }
  TQZTestMode GetMode() const { return fMode; }
  void SetMode(TQZTestMode v) { fMode = v; }
  TQZTestOptions GetOptions() const { return fOptions; }
  void SetOptions(TQZTestOptions v) { fOptions = v; }
  double GetStarted() const { return fStarted; }
  void SetStarted(double v) { fStarted = v; }
  double GetRatio() const { return fRatio; }
  void SetRatio(double v) { fRatio = v; }
  const std::string& GetTitle() const { return fTitle; }
  void SetTitle(std::string_view v) { fTitle = v; }
  int64_t GetHandle() const { return fHandle; }
  void SetHandle(int64_t v) { fHandle = v; }
  int64_t GetTotal() const { return fTotal; }
  void SetTotal(int64_t v) { fTotal = v; }
  int32_t GetCache() const { return fCache; }
  void SetCache(int32_t v) { fCache = v; }
  bool IsCacheStored() const { return fCache > 0; }
  char16_t GetWide() const { return fWide; }
  void SetWide(char16_t v) { fWide = v; }

 private:
  int32_t fPort = 0;
  bool fEnabled = false;
  char fSep = ';';
  TQZTestMode fMode = tmOff;
  TQZTestOptions fOptions;
  double fStarted = 0, fRatio = 0;
  std::string fTitle;
  int64_t fHandle = 0, fTotal = 0;
  int32_t fCache = 0;
  char16_t fWide = 0;
};

QZ_PUBLISHED_PROPERTIES(
    TQZPublishedSample, QZ_PROP(Port).Default(8080).Caption("Port"),
    QZ_PROP(Enabled).Default(true).Caption("Enabled"),
    QZ_PROP(Sep).Default(';').Caption("Separator"), QZ_PROP(Mode).Default(tmFast).Caption("Mode"),
    QZ_PROP(Options).Default(TQZTestOptions{toA, toC}).Caption("Options"),
    QZ_PROP_AS(Started, DateTime).Caption("Started"), QZ_PROP_AS(Ratio, Float).Caption("Ratio"),
    QZ_PROP(Title).Default("untitled").Caption("Title"),
    QZ_PROP_AS(Handle, NativeInt).Caption("Handle"),
    QZ_PROP_AS(Total, Int64).Default(-1).Caption("Total"),
    QZ_PROP(Cache).StoredIf<&TQZPublishedSample::IsCacheStored>().Caption("Cache"),
    QZ_PROP(Wide).Caption("Wide"))

// A subclass adds one property; its type is based on the parent's.
class TQZPublishedSampleEx : public TQZPublishedSample {
  QZ_CLASS(TQZPublishedSampleEx, TQZPublishedSample)
  QZ_PUBLISHED(TQZPublishedSampleEx)

 public:
  int32_t GetExtra() const { return fExtra; }
  void SetExtra(int32_t v) { fExtra = v; }

 private:
  int32_t fExtra = 0;
};
QZ_PUBLISHED_PROPERTIES(TQZPublishedSampleEx, QZ_PROP(Extra).Caption("Extra"))

class PublishedProps : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPublishedClass<TQZPublishedSample>();
    RegisterPublishedClass<TQZPublishedSampleEx>();
  }
  // A document with one root element "Root" of the type.
  Ref<IQZConfigWriterElement> NewElement(IQZConfigSchemeType* type) {
    fConfig = CreateConfig(CreateScheme("Root", type).get());
    return fConfig->get_Elements()->Add("Root", type);
  }
  Ref<IQZConfig> fConfig;
};

TEST_F(PublishedProps, SchemeTypeComesFromTheDeclaration) {
  auto t = TQZPublishedSample::PublishedSchemeType();
  EXPECT_EQ(t->get_Name(), "TQZPublishedSample");
  struct Row {
    const char* Name;
    TQZSchemeDataType Type;
    bool Optional;
  };
  for (const Row& r :
       {Row{"Port", sdtInt32, true}, Row{"Enabled", sdtBoolean, true}, Row{"Sep", sdtChar, true},
        Row{"Mode", sdtEnum, true}, Row{"Options", sdtSet, true},
        Row{"Started", sdtDateTime, false}, Row{"Ratio", sdtFloat, false},
        Row{"Title", sdtString, true}, Row{"Handle", sdtNativeInt, false},
        Row{"Total", sdtInt64, true}, Row{"Cache", sdtInt32, true}}) {
    auto a = t->FindAttribute(r.Name);
    ASSERT_TRUE(a) << r.Name;
    EXPECT_EQ(a->get_DataType(), r.Type) << r.Name;
    EXPECT_EQ(a->get_Optional(), r.Optional) << r.Name;
  }
  EXPECT_FALSE(t->FindAttribute("Wide"));  // no stored form: not in the scheme
  auto options = t->FindAttribute("Options").As<IQZConfigSchemeAttributeSet>();
  EXPECT_EQ(options->get_Default(), 0b101u);
  EXPECT_EQ(t->FindAttribute("Cache")->get_HasDefault(), false);

  auto ex = TQZPublishedSampleEx::PublishedSchemeType();
  EXPECT_EQ(ex->get_Name(), "TQZPublishedSampleEx");
  EXPECT_TRUE(ex->get_BaseType()->IsSameAs(t.get()));
  EXPECT_EQ(ex->get_Attributes()->get_Count(), 1);
  EXPECT_TRUE(ex->FindAttribute("Port"));
}

TEST_F(PublishedProps, SaveAndLoadRoundTrip) {
  auto src = Make<TQZPublishedSampleEx>();
  src->SetPort(8080);  // the default: not stored
  src->SetEnabled(false);
  src->SetSep(static_cast<char>(0xE9));
  src->SetMode(tmSafe);
  src->SetOptions({toB});
  src->SetStarted(45000.25);
  src->SetRatio(0.5);
  src->SetTitle("Отчёт");
  src->SetHandle(int64_t{1} << 40);
  src->SetTotal(-1);
  src->SetCache(0);  // not stored by its condition
  src->SetExtra(42);
  auto w = NewElement(TQZPublishedSampleEx::PublishedSchemeType().get());
  SavePublished(w.get(), *src);
  auto r = w.As<IQZConfigReaderElement>();
  EXPECT_FALSE(r->IsAssigned("Port"));
  EXPECT_FALSE(r->IsAssigned("Total"));
  EXPECT_FALSE(r->IsAssigned("Cache"));
  EXPECT_TRUE(r->IsAssigned("Extra"));
  EXPECT_EQ(r->ReadDateTime("Started"), 45000.25);

  auto dst = Make<TQZPublishedSampleEx>();
  dst->SetPort(1);    // back to its default
  dst->SetCache(77);  // not written: kept
  LoadPublished(r.get(), *dst);
  EXPECT_EQ(dst->GetPort(), 8080);
  EXPECT_FALSE(dst->GetEnabled());
  EXPECT_EQ(dst->GetSep(), static_cast<char>(0xE9));
  EXPECT_EQ(dst->GetMode(), tmSafe);
  EXPECT_EQ(dst->GetOptions(), TQZTestOptions{toB});
  EXPECT_EQ(dst->GetStarted(), 45000.25);
  EXPECT_EQ(dst->GetRatio(), 0.5);
  EXPECT_EQ(dst->GetTitle(), "Отчёт");
  EXPECT_EQ(dst->GetHandle(), int64_t{1} << 40);
  EXPECT_EQ(dst->GetTotal(), -1);
  EXPECT_EQ(dst->GetCache(), 77);
  EXPECT_EQ(dst->GetExtra(), 42);

  ResetPublished(*dst);
  EXPECT_EQ(dst->GetTitle(), "untitled");
  EXPECT_EQ(dst->GetOptions(), (TQZTestOptions{toA, toC}));
}

TEST_F(PublishedProps, SinglePropertyStreaming) {
  auto obj = Make<TQZPublishedSample>();
  auto w = NewElement(TQZPublishedSample::PublishedSchemeType().get());
  auto r = w.As<IQZConfigReaderElement>();
  TQZPublishedPropertyRef title("Title");
  obj->SetTitle("kept");
  // Not written: the default is in the scheme, yet TryRead leaves the property alone.
  EXPECT_FALSE(TryReadPublishedProperty(r.get(), obj.get(), title));
  EXPECT_EQ(obj->GetTitle(), "kept");
  EXPECT_EQ(title.Class, TQZPublishedSample::StaticClass());  // resolved and cached
  ReadPublishedProperty(r.get(), obj.get(), title);
  EXPECT_EQ(obj->GetTitle(), "untitled");

  TQZPublishedPropertyRef handle("Handle");
  obj->SetHandle(-5);
  WritePublishedProperty(w.get(), obj.get(), handle);
  EXPECT_EQ(r->ReadNativeInt("Handle"), -5);

  TQZPublishedPropertyRef wide("Wide");
  EXPECT_EQ(ErrorOf([&] { WritePublishedProperty(w.get(), obj.get(), wide); }),
            "Unsupported property type.");
  EXPECT_EQ(ErrorOf([&] { ReadPublishedProperty(r.get(), obj.get(), wide); }),
            "Unsupported property type.");
  // A property resolved for one class applied to an object of another.
  auto other = Make<TQZInterfacedObject>();
  EXPECT_EQ(ErrorOf([&] { WritePublishedProperty(w.get(), other.get(), handle); }),
            "Object of TQZInterfacedObject class is not of the TQZPublishedSample class of the "
            "property");
}

// Faulty tables are refused at registration.
class TQZFaultyTwice : public TQZInterfacedObject {
  QZ_CLASS(TQZFaultyTwice, TQZInterfacedObject)
  QZ_PUBLISHED(TQZFaultyTwice)

 public:
  int32_t fA = 0;
  TQZTestMode fMode = tmOff;
};
QZ_PUBLISHED_PROPERTIES(TQZFaultyTwice, QZ_PROP_FIELD(A, fA), QZ_PROP_FIELD(A, fA))

class TQZFaultyDefault : public TQZInterfacedObject {
  QZ_CLASS(TQZFaultyDefault, TQZInterfacedObject)
  QZ_PUBLISHED(TQZFaultyDefault)

 public:
  TQZTestMode fMode = tmOff;
};
QZ_PUBLISHED_PROPERTIES(TQZFaultyDefault,
                        QZ_PROP_FIELD(Mode, fMode).Default(static_cast<TQZTestMode>(7)))

class TQZFaultyShadow : public TQZPublishedSample {
  QZ_CLASS(TQZFaultyShadow, TQZPublishedSample)
  QZ_PUBLISHED(TQZFaultyShadow)

 public:
  int32_t fPort2 = 0;
};
QZ_PUBLISHED_PROPERTIES(TQZFaultyShadow, QZ_PROP_FIELD(Port, fPort2))

TEST_F(PublishedProps, RegistrationChecksTheTable) {
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyTwice>(); }),
            "Published property TQZFaultyTwice.A: declared twice");
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyDefault>(); }),
            "Published property TQZFaultyDefault.Mode: default outside the enumeration");
  EXPECT_EQ(ErrorOf([] { RegisterPublishedClass<TQZFaultyShadow>(); }),
            "Published property TQZFaultyShadow.Port: declared by an ancestor");
  EXPECT_EQ(FindPublishedClass(TQZFaultyTwice::StaticClass()), nullptr);
  // Registering the same class again is harmless.
  RegisterPublishedClass<TQZPublishedSample>();
}

}  // namespace
}  // namespace qz
