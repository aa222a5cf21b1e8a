/*
 * Tests what happens to the values of variables: conversion on a type change or an assignment,
 * null handling, the data type event, the weak references to a variable, and the format settings
 * used for text. The fixture adds variables with a type and value in one editing bracket, and
 * small listener classes count or react to notices. Later tests build a scope that offers locale
 * settings, link the set's scope to it and call Prepare, after which conversions follow those
 * settings. The last test checks the class and sender of the errors a set raises.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/testing/copying_locale.h"
#include "core/testing/error_of.h"
#include "core/text/locales.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using testing::TCopyingLocale;

// Counts the notifications of one notify point.
class TNotices {
 public:
  explicit TNotices(IQZNotifyDelegateConnectionPoint* point) {
    // The connection holds this object's address, so it must be undone before the object ends; the
    // destructor does that through the cookie.
    AdviseMethod(point, MakeNotifyMethod<&TNotices::Notice>(this), fCookie);
  }
  ~TNotices() { UnadviseCookie(fCookie, true); }
  int Count = 0;

 private:
  void Notice() { ++Count; }
  Ref<IQZDelegateConnectionCookie> fCookie;
};

// Calls a function at every notification of one notify point.
class TNoticeCall {
 public:
  TNoticeCall(IQZNotifyDelegateConnectionPoint* point, std::function<void()> call)
      : fCall(std::move(call)) {
    // fCall is set in the initialiser list, before the connection is made, so a notice can never
    // find it empty.
    AdviseMethod(point, MakeNotifyMethod<&TNoticeCall::Notice>(this), fCookie);
  }
  ~TNoticeCall() { UnadviseCookie(fCookie, true); }

 private:
  // An error raised by the function passes out to the code that fired the event. The refusing
  // listener below relies on that.
  void Notice() { fCall(); }
  std::function<void()> fCall;
  Ref<IQZDelegateConnectionCookie> fCookie;
};

class VariableValuesTest : public ::testing::Test {
 protected:
  TQZVariable* Add(std::string_view name, TQZDataType type, const Variant& value) {
    vars_->Edit();
    TQZVariable* v = vars_->Items()->AddVariable();
    v->SetName(name);
    // The type comes before the value, so the value is converted to its final type and the type
    // change has no earlier value to convert.
    v->SetDataType(type);
    v->SetValue(value);
    vars_->Post();
    return v;
  }
  void Activate() {
    vars_->Open();
    vars_->FinishOpen(false);
  }
  // Gives the tests the calls they make on the interface, such as get_Value and GetEditableValue.
  static Ref<IQZEditableVariable> Intf(TQZVariable* v) {
    return Ref<IQZEditableVariable>(static_cast<IQZEditableVariable*>(v));
  }

  Owned<TQZVariables> vars_ = NewOwned<TQZVariables>();
};

TEST_F(VariableValuesTest, DataTypeEventFiresOnRealChangesOnly) {
  TQZVariable* number = Add("N", dtString, Variant(std::string("12")));
  TQZVariable* letters = Add("L", dtString, Variant(std::string("abc")));
  Ref<IQZNotifyDelegateConnectionPoint> point = number->OnDataTypeChange();
  ASSERT_TRUE(point);
  // Created once, then the same point.
  EXPECT_EQ(number->OnDataTypeChange().get(), point.get());
  TNotices numberNotices(point.get());
  TNotices lettersNotices(letters->OnDataTypeChange().get());

  vars_->Edit();
  // Neither call is a real change: the first sets the type the variable already has, the second
  // passes dtNone, which is ignored.
  number->SetDataType(dtString);
  number->SetDataType(dtNone);
  EXPECT_EQ(numberNotices.Count, 0);
  number->SetDataType(dtInteger);
  EXPECT_EQ(numberNotices.Count, 1);
  number->SetDataType(dtFloat);
  EXPECT_EQ(numberNotices.Count, 2);
  // A refused conversion keeps the type and tells nobody.
  EXPECT_NE(ErrorOf([&] { letters->SetDataType(dtInteger); }), kNoError);
  EXPECT_EQ(lettersNotices.Count, 0);
  vars_->Post();
  // Outside editing the change is refused before anything happens.
  EXPECT_EQ(ErrorOf([&] { number->SetDataType(dtString); }), "Variables not editable");
  EXPECT_EQ(numberNotices.Count, 2);
}

// The data-type event fires before the change notice, so a listener of the set's changes finds
// the listeners of the type up to date. A refused notice takes the change back, and the
// listeners of the type hear of that as well.
TEST_F(VariableValuesTest, DataTypeEventPrecedesTheChangeNotice) {
  TQZVariable* v = Add("N", dtString, Variant(std::string("12")));
  std::vector<std::string> log;
  // The listener captures this flag by reference, so setting it later makes the connected listener
  // start to refuse.
  bool refuse = false;
  // Each entry records the type seen at that moment, so the log shows both the order of the events
  // and whether the new type was already in place.
  TNoticeCall type(v->OnDataTypeChange().get(),
                   [&] { log.push_back("type " + std::to_string(v->DataType())); });
  TNoticeCall change(vars_->OnChange().get(), [&] {
    log.push_back("change " + std::to_string(v->DataType()));
    if (refuse) CreateError("Change refused")->Raise();
  });
  // An internal write outside editing: the notice is not held back by the editing bracket.
  v->BeginInternalWrite();
  v->SetDataType(dtInteger);
  EXPECT_EQ(log, (std::vector<std::string>{"type " + std::to_string(dtInteger),
                                           "change " + std::to_string(dtInteger)}));
  log.clear();
  refuse = true;
  // The type becomes dtFloat and both events fire, then the change listener raises. The type
  // returns to dtInteger with a second type event but no second change notice, hence three
  // entries.
  EXPECT_EQ(ErrorOf([&] { v->SetDataType(dtFloat); }), "Change refused");
  // ErrorOf has caught the error, so this line is reached and the internal write is closed despite
  // the refusal.
  v->EndInternalWrite();
  EXPECT_EQ(log, (std::vector<std::string>{"type " + std::to_string(dtFloat),
                                           "change " + std::to_string(dtFloat),
                                           "type " + std::to_string(dtInteger)}));
  EXPECT_EQ(v->DataType(), dtInteger);
  EXPECT_EQ(v->Container().GetDataType(), dtInteger);
  // The value is restored along with the type: it is the integer 12 again, not a float and not the
  // first text.
  EXPECT_EQ(v->Container().GetAsVariant(), Variant(int64_t{12}));
}

TEST_F(VariableValuesTest, AssignedValuesAreConvertedWithoutChecksOrNotice) {
  TQZVariable* source = Add("Src", dtString, Variant(std::string("42")));
  TQZVariable* nullSource = Add("Null", dtFloat, Variant::Null());
  struct Case {
    TQZDataType Type;
    const char* Expected;  // nullptr: null
  };
  // The text "42" reads back as "42" from every type here; the float adds no decimals.
  const Case cases[] = {{dtInteger, "42"}, {dtFloat, "42"}, {dtString, "42"}, {dtVariant, "42"}};
  int changes = 0;
  TNotices notices(vars_->OnChange().get());
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TQZVariable* target = Add("T", c.Type, Variant::Null());
    // Add posts a bracket, which may send a notice itself, so the baseline is taken after it and
    // not before the loop.
    changes = notices.Count;
    // The set is configured, neither active nor being edited: no check refuses the copies.
    ASSERT_EQ(vars_->State(), vsConfigured);
    target->AssignValueFrom(Intf(source).get());
    EXPECT_EQ(notices.Count, changes);
    // The copy was made while the set was configured, but reading the result needs an active set.
    Activate();
    EXPECT_FALSE(target->get_IsNull());
    EXPECT_EQ(target->get_AsString(), c.Expected);
    EXPECT_EQ(target->DataType(), c.Type);

    // The source is a float, but null carries over to a target of whatever type.
    target->AssignValue(Intf(nullSource)->get_Value().get());
    EXPECT_TRUE(target->get_IsNull());
    target->AssignValue(Intf(source)->get_Value().get());
    EXPECT_EQ(target->get_AsString(), c.Expected);
    target->AssignValue(Variant(int64_t{7}));
    EXPECT_EQ(target->get_AsInteger(), 7);
    for (const Variant& none : {Variant::Null(), Variant()}) {
      // Each round writes 7 first, so a null left by an earlier step cannot make the check pass.
      target->AssignValue(Variant(int64_t{7}));
      target->AssignValue(none);
      EXPECT_TRUE(target->get_IsNull());
    }
    // The cast selects the overload that takes a value interface rather than the one that takes a
    // Variant.
    target->AssignValue(static_cast<IQZValue*>(nullptr));
    EXPECT_TRUE(target->get_IsNull());
    target->AssignValueFrom(nullptr);
    EXPECT_TRUE(target->get_IsNull());
    EXPECT_EQ(notices.Count, changes);
    vars_->Close();
    vars_->Edit();
    // The target is removed each round, so the next Add of "T" finds only the two sources in the
    // list.
    vars_->Items()->DeleteItemObject(target);
    vars_->Post();
  }
}

TEST_F(VariableValuesTest, SetValueWithNullOrEmptyMakesTheValueNull) {
  TQZVariable* v = Add("A", dtInteger, Variant(int64_t{3}));
  for (const Variant& none : {Variant::Null(), Variant()}) {
    vars_->Edit();
    // Null from the round before is replaced by 3, so each of the two kinds of nothing has to
    // clear a real value.
    v->SetAsInteger(3);
    Intf(v)->GetEditableValue()->set_AsVariant(none);
    EXPECT_TRUE(v->get_IsNull());
    // A null integer reads as 0, so only get_IsNull can tell it from a stored zero.
    EXPECT_EQ(v->get_AsInteger(), 0);
    vars_->Post();
  }
}

TEST_F(VariableValuesTest, ReferencesHandOutTheVariableUntilItIsGone) {
  TQZVariable* v = Add("A", dtInteger, Variant(int64_t{1}));
  Ref<IQZEditableVariable> intf = Intf(v);
  Ref<IQZVariableReference> ref = intf.As<IQZVariableReference>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref.get(), v->GetVariableReference().get());
  // Two interface pointers of one object may differ, so identity is compared through IUnknown,
  // which is the same for the whole object.
  EXPECT_EQ(ref->GetVariableTarget().As<IUnknown>().get(), intf.As<IUnknown>().get());
  // The info reference of a variable is its variable reference.
  Ref<IQZVariableInfoReference> infoRef = intf.As<IQZVariableInfoReference>();
  EXPECT_EQ(infoRef.As<IQZVariableReference>().get(), ref.get());

  // The access reference handed to extensions answers the variable's three levels.
  Ref<IQZVariableInfoAccessReference> access = v->GetVariableInfoAccessReference();
  Ref<IQZEditableVariableAccessReference> editable =
      access.As<IQZEditableVariableAccessReference>();
  ASSERT_TRUE(editable);
  EXPECT_EQ(editable.get(), v->GetEditableAccessReference().get());
  EXPECT_EQ(editable->GetVariable().As<IUnknown>().get(), intf.As<IUnknown>().get());
  EXPECT_EQ(editable->GetEditableVariable().As<IUnknown>().get(), intf.As<IUnknown>().get());
  EXPECT_EQ(editable->GetOnDataTypeChange().get(), v->OnDataTypeChange().get());

  Owned<TQZVariableInfos> infos = NewOwned<TQZVariableInfos>();
  auto* info = static_cast<TQZVariableInfo*>(infos->Add());
  info->SetDataType(dtFloat);
  info->SetDefaultUsageType(utActive);
  vars_->Edit();
  // The info brings dtFloat and utActive, and both reach the variable, which was an integer until
  // now.
  editable->AssignVariableInfo(static_cast<IQZVariableInfo*>(info), true);
  vars_->Post();
  EXPECT_EQ(v->DataType(), dtFloat);
  EXPECT_EQ(v->UsageType(), utActive);

  vars_->Edit();
  vars_->Items()->DeleteItemObject(v);
  vars_->Post();
  // The last interface reference of the test goes here. ref and editable are still held but must
  // not keep the variable alive, so they answer null from now on.
  intf = nullptr;
  EXPECT_FALSE(ref->GetVariableTarget());
  EXPECT_FALSE(editable->GetVariable());
  EXPECT_FALSE(editable->GetEditableVariable());
  EXPECT_FALSE(editable->GetOnDataTypeChange());
  editable->AssignVariableInfo(static_cast<IQZVariableInfo*>(info), true);  // nothing
}

// The set takes the format settings of its surroundings when it is prepared, and every text
// conversion of its variables uses them.
TEST_F(VariableValuesTest, ConversionsUseTheFormatSettingsOfTheSet) {
  Ref<TQZLocaleSettingsContainer> locale = Make<TQZLocaleSettingsContainer>();
  TQZLocaleSettings comma = InvariantLocaleSettings();
  comma.FormatSettings.DecimalSeparator = ',';
  comma.FormatSettings.ThousandSeparator = ' ';
  locale->SetLocaleSettings(comma);
  Owned<TQZInterfacesScope> parent(
      TQZInterfacesScope::Create(static_cast<IQZLocaleSettings*>(locale.get())));
  {
    Owned<TQZVariables> vars = NewOwned<TQZVariables>();
    vars->GetScope()->Initialize(parent->GetScopeReference().get());
    // Linking the scopes is not enough: the set has no settings until Prepare fetches them.
    EXPECT_EQ(vars->FormatSettings(), nullptr);
    vars->Prepare();
    ASSERT_NE(vars->FormatSettings(), nullptr);
    EXPECT_EQ(vars->FormatSettings()->FormatSettings.DecimalSeparator, ',');

    vars->Edit();
    TQZVariable* f = vars->Items()->AddVariable();
    f->SetDataType(dtFloat);
    struct Case {
      const char* Text;
      double Value;
    };
    // Both numbers are exact in binary, so the floats can be compared with plain equality.
    for (const Case& c : {Case{"2,5", 2.5}, Case{"-0,125", -0.125}}) {
      f->SetAsString(c.Text);
      EXPECT_EQ(f->get_AsFloat(), c.Value) << c.Text;
      EXPECT_EQ(f->get_AsString(), c.Text);
      // f was never given a name, yet the set answers for it under VAR1.
      EXPECT_EQ(vars->Substitute("%VAR1%"), c.Text);
    }
    // Typed reads and writes of text and Variant variables go through their text.
    TQZVariable* text = vars->Items()->AddVariable();
    // A new variable holds text, so the number 2.5 is stored as "2,5" under the comma settings.
    text->SetAsFloat(2.5);
    EXPECT_EQ(text->get_AsString(), "2,5");
    text->SetAsString("-7,75");
    EXPECT_EQ(text->get_AsFloat(), -7.75);
    TQZVariable* any = vars->Items()->AddVariable();
    any->SetDataType(dtVariant);
    any->SetValue(Variant(std::string("0,5")));
    EXPECT_EQ(any->get_AsFloat(), 0.5);
    vars->Items()->DeleteItemObject(text);
    vars->Items()->DeleteItemObject(any);
    // A type change converts through the same settings.
    TQZVariable* s = vars->Items()->AddVariable();
    s->SetAsString("3,25");
    s->SetDataType(dtFloat);
    EXPECT_EQ(s->get_AsFloat(), 3.25);
    // Assignment converts too: the text "4,5" becomes 4.5 in what is now a float variable.
    s->AssignValue(Variant(std::string("4,5")));
    EXPECT_EQ(s->get_AsFloat(), 4.5);
    vars->Post();

    // New settings of the surroundings, taken by the next Prepare, reach the variables that
    // cached the old ones.
    TQZLocaleSettings point = comma;
    // Only the decimal separator differs from the earlier settings, so the reading of "1.75" below
    // depends on this change alone.
    point.FormatSettings.DecimalSeparator = '.';
    locale->SetLocaleSettings(point);
    // The order is new settings at the source, then Reload, then Prepare, and only after that the
    // conversions.
    vars->LocaleSettings()->Reload();
    vars->Prepare();
    vars->Edit();
    f->SetAsString("1.75");
    EXPECT_EQ(f->get_AsFloat(), 1.75);
    EXPECT_EQ(f->get_AsString(), "1.75");
    vars->Post();

    // A variable moved into a set without settings drops the cached ones.
    Owned<TQZVariables> plain = NewOwned<TQZVariables>();
    plain->Edit();
    // The move changes two lists, and a list may change only while its set is being edited, so
    // both brackets must be open.
    vars->Edit();
    s->SetCollection(plain->Items());
    // plain was never prepared and has no settings, so a pointer other than null would still lead
    // to those of the old set.
    EXPECT_EQ(s->FormatSettings(), nullptr);
    vars->Post();
    plain->Post();
  }
}

// The set's scope answers the settings the set uses: the objects inside the set convert as the
// set does.
TEST(VariablesScope, TheScopeAnswersTheSettingsOfTheSet) {
  Ref<TCopyingLocale> locale = Make<TCopyingLocale>();
  locale->Settings.FormatSettings.DecimalSeparator = ',';
  Owned<TQZInterfacesScope> parent(
      TQZInterfacesScope::Create(static_cast<IQZLocaleSettings*>(locale.get())));
  {
    Owned<TQZVariables> vars = NewOwned<TQZVariables>();
    TQZInterfacesScope* scope = vars->GetScope();
    scope->Initialize(parent->GetScopeReference().get());
    vars->Prepare();
    TQZSharedLocaleSettingsRef fromScope = GetFormatSettings(scope->GetUnknownEntry());
    // Compared by pointer: a second copy of the settings with the same separators would not pass.
    EXPECT_EQ(fromScope.get(), vars->SharedFormatSettings().get());
    EXPECT_EQ(fromScope->Settings.FormatSettings.DecimalSeparator, ',');
    // Everything else is answered as the set answers it.
    Ref<IQZVariables> asVariables;
    EXPECT_EQ(scope->GetUnknownEntry()->QueryInterface(IQZVariables::IID, asVariables.put_void()),
              S_OK);
    // The interface obtained through the scope belongs to the set itself, not to a separate object
    // of the scope.
    EXPECT_EQ(asVariables.As<IUnknown>().get(), vars->GetUnknownEntry());
  }
}

class EQZTestVariablesError : public EQZException {
  QZ_EXCEPTION(EQZTestVariablesError, EQZException)

 public:
  explicit EQZTestVariablesError(std::string message) : EQZException(std::move(message)) {}
};

class TOwnErrorVariables : public TQZVariables {
  QZ_CLASS(TOwnErrorVariables, TQZVariables)

 public:
  using TQZVariables::TQZVariables;
  // The set's refusals take their class from this override, including those raised by calls on its
  // variables and its list.
  TExceptClass ExceptionClass() const override { return ExceptClassOf<EQZTestVariablesError>; }
};

// Every refusal is an error of the set's own exception class, sent by the set.
TEST(VariablesErrors, RefusalsUseTheExceptionClassOfTheSet) {
  Owned<TOwnErrorVariables> vars = NewOwned<TOwnErrorVariables>();
  vars->Edit();
  TQZVariable* v = vars->Items()->AddVariable();
  v->SetName("A");
  vars->Post();
  struct Case {
    const char* Message;
    std::function<void()> Action;
  };
  // The cases share one set and run in order. The double Edit leaves a bracket open, so the cases
  // that need a set outside editing come before it.
  const Case cases[] = {
      {"Variables not active", [&] { v->get_AsString(); }},
      {"Variables not active", [&] { vars->Substitute("%A%"); }},
      {"Variables not editable", [&] { v->SetAsInteger(1); }},
      {"Variables not editable", [&] { vars->Items()->AddVariable(); }},
      {"Variables already in the editing process",
       [&] {
         // The first call succeeds and opens the bracket; the second is the one refused.
         vars->Edit();
         vars->Edit();
       }},
      {"Failed to call EndUpdate method without calling BeginUpdate first",
       [&] { vars->EndUpdate(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      c.Action();
      ADD_FAILURE() << "no error";
    } catch (const EQZException& e) {
      EXPECT_EQ(e.Message(), c.Message);
      // The class must match exactly; the catch clause alone would accept any EQZException.
      EXPECT_EQ(e.ClassType(), EQZTestVariablesError::StaticClass());
      // The sender is the set even when the call was made on a variable or on the list.
      EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(vars.get()));
    }
  }
  // Closes the bracket that the double Edit case left open.
  vars->Post();
}

}  // namespace
}  // namespace qz
