/*
 * Checks the routines that build and raise errors against exact message texts, class names,
 * senders and kinds. A table of builder lambdas feeds one parameterized test for the texts, and
 * the factory tests then look at what a message can't show: sender, property name, inner
 * exception, OS code. One fixture swaps the installed hooks for the built-in fallback and puts
 * them back, so that later tests in the same process see the full factory again. The remaining
 * groups throw and catch for real, once across threads, and dispose of objects through their
 * interfaces. The tests install no factory themselves, so it has to be in place before they run.
 */
#include "core/errors/except_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <thread>

namespace {

// A minimal class of the object family, used as a sender and as a class reference. It is not an
// exception class, so handing it to ExceptClassOf also reaches the factory's last branch, which
// yields EQZUndefinedException.
class TQZComponent : public qz::TQZObject {
  QZ_CLASS(TQZComponent, qz::TQZObject)
};

}  // namespace

namespace qz {
namespace {

// Gives typed access to the built exception. A wrong class throws std::logic_error with the actual
// class name, which ends the test with a readable cause. The reference points into e, so e must
// outlive its use.
template <class T>
T& As(const OwnedException& e) {
  auto* p = dynamic_cast<T*>(e.get());
  if (!p) throw std::logic_error("unexpected class " + std::string(e->ClassName()));
  return *p;
}

// ---------------------------------------------------------------------------------------
// Texts of the check routines

struct TextCase {
  // Becomes the last part of the test's name, so it has to be unique within the table and made of
  // letters and digits.
  const char* Name;
  // Deferred as a lambda so that the exception is built inside the running test and not while the
  // table is being put together.
  std::function<OwnedException()> Build;
  const char* Class;
  const char* Message;
};

// Adds no state to the base class: a row of the table is all that one test needs.
class CheckTexts : public ::testing::TestWithParam<TextCase> {};

// The exception is built but not raised, so a row shows the choice of class and the formatting and
// nothing about throwing.
TEST_P(CheckTexts, MessageAndClass) {
  const TextCase& c = GetParam();
  OwnedException e = c.Build();
  // Stops the test on a null result, because the two comparisons below dereference it.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ClassName(), c.Class);
  EXPECT_EQ(e->Message(), c.Message);
}

// Used by the last row of the table to pin how the float formatter spells this value: NAN, in
// capitals.
const double kNaN = std::nan("");

// Rows that come in pairs, with and without 64 in the name, pin the same wording for both widths.
// Index64 and Range64 use values beyond 32 bits, such as 5000000000 and 1LL << 40 = 1099511627776,
// so a narrowing on the way would change the text. Rows built without arguments, such as "100% %s"
// and "50%", show that the text is then not read as a format at all, while "%d%%" with 50 is
// formatted and gives "50%".
INSTANTIATE_TEST_SUITE_P(
    All, CheckTexts,
    ::testing::Values(
        TextCase{"Index", [] { return CreateIndexError(nullptr, "Items", 5, 0, 2); },
                 "EQZException", "Index value 5 of \"Items\" parameter is out of [0; 2] range"},
        TextCase{"Index64",
                 [] { return CreateIndexError64(nullptr, "Pos", 5000000000, 0, 4999999999); },
                 "EQZException",
                 "Index value 5000000000 of \"Pos\" parameter is out of [0; 4999999999] range"},
        TextCase{"Range", [] { return CreateRangeError(nullptr, "Count", -1, 0, 10); },
                 "EQZException", "Value -1 of \"Count\" parameter is out of [0; 10] range"},
        TextCase{"Range64", [] { return CreateRangeError64(nullptr, "Size", -7, 1, 1LL << 40); },
                 "EQZException",
                 "Value -7 of \"Size\" parameter is out of [1; 1099511627776] range"},
        TextCase{"FloatRange", [] { return CreateFloatRangeError(nullptr, "Alpha", 1.5, 0, 0.25); },
                 "EQZException", "Value 1.5 of \"Alpha\" parameter is out of range [0; 0.25]"},
        TextCase{"LessThan", [] { return CreateLessThanError(nullptr, "Low", 9, 3); },
                 "EQZException", "Value 9 of \"Low\" parameter must be less than 3"},
        TextCase{"LessThan64", [] { return CreateLessThanError64(nullptr, "Low", 9, 3); },
                 "EQZException", "Value 9 of \"Low\" parameter must be less than 3"},
        TextCase{"LessOrEqual64", [] { return CreateLessOrEqualError64(nullptr, "Low", 9, 3); },
                 "EQZException", "Value 9 of \"Low\" parameter must be less than or equal to 3"},
        TextCase{"MoreThan", [] { return CreateMoreThanError(nullptr, "High", 1, 3); },
                 "EQZException", "Value 1 of \"High\" parameter must be more than 3"},
        TextCase{"MoreThan64", [] { return CreateMoreThanError64(nullptr, "High", 1, 3); },
                 "EQZException", "Value 1 of \"High\" parameter must be more than 3"},
        TextCase{"MoreOrEqual", [] { return CreateMoreOrEqualError(nullptr, "N", -2, 0); },
                 "EQZException", "Value -2 of \"N\" parameter must be more than or equal to 0"},
        TextCase{"MoreOrEqual64", [] { return CreateMoreOrEqualError64(nullptr, "N", -2, 0); },
                 "EQZException", "Value -2 of \"N\" parameter must be more than or equal to 0"},
        TextCase{"FloatMoreOrEqual",
                 [] { return CreateFloatMoreOrEqualError(nullptr, "X", -0.5, 0); }, "EQZException",
                 "Value -0.5 of \"X\" parameter must be more than or equal to 0"},
        TextCase{"NaN", [] { return CreateNaNParamError(nullptr, "Weight"); }, "EQZException",
                 "\"Weight\" parameter value equal to NaN is not allowed"},
        TextCase{"ParamNotInitialized",
                 [] { return CreateParamNotInitializedError("Value", "Open"); }, "EQZException",
                 "Value parameter of Open method must be initialized"},
        TextCase{"ParamNotInitializedNoMethod",
                 [] { return CreateParamNotInitializedError("Value"); }, "EQZException",
                 "Value parameter must be initialized"},
        TextCase{"FuncNotInitialized", [] { return CreateFuncNotInitializedError("OnDone"); },
                 "EQZException", "Reference to OnDone function must be initialized"},
        TextCase{"FieldNotInitialized",
                 [] { return CreateFieldNotInitializedError(nullptr, "FOwner"); }, "EQZException",
                 "FOwner field must be initialized"},
        TextCase{"PropertyNotInitialized",
                 [] { return CreatePropertyNotInitializedError(nullptr, "Owner"); }, "EQZException",
                 "Owner property must be initialized"},
        TextCase{"ReadOnly", [] { return CreateReadOnlyPropertyError(nullptr, "Name"); },
                 "EQZException", "Name property is read-only"},
        TextCase{"AssignClassNil", [] { return CreateAssignClassError(nullptr, nullptr); },
                 "EQZException",
                 "Failed to assign property values of nil object to the object values of the "
                 "unsupported class nil"},
        TextCase{"AssignIntfNil", [] { return CreateAssignIntfError(nullptr, nullptr); },
                 "EQZException",
                 "Failed to assign property values of nil object to the object values of the "
                 "unsupported interface"},
        TextCase{"AbstractNoClass", [] { return CreateAbstractClassError(nullptr, "Run"); },
                 "EQZAbstractException", "Abstract method calling Run"},
        TextCase{"AbstractClass",
                 [] { return CreateAbstractClassError(TQZComponent::StaticClass(), "Run"); },
                 "EQZAbstractException", "Abstract method calling TQZComponent.Run"},
        TextCase{"AbstractNilSender", [] { return CreateAbstractError(nullptr, "Run"); },
                 "EQZAbstractException", "Abstract method calling Run"},
        TextCase{"Convert", [] { return CreateConvertError("'%s' is not a number", {"x1"}); },
                 "EConvertError", "'x1' is not a number"},
        TextCase{"ConvertStr",
                 [] { return CreateConvertErrorStr("'%s' is not a date", "2020-13-01"); },
                 "EConvertError", "'2020-13-01' is not a date"},
        TextCase{"ConvertMarkerKeepsPercent",
                 [] { return CreateErrorOfClass("100% %s", ExceptClassOf<EQZConvertExcept>); },
                 "EConvertError", "100% %s"},
        TextCase{"UnrelatedClass",
                 [] { return CreateErrorOfClass("odd", ExceptClassOf<TQZComponent>); },
                 "EQZUndefinedException", "odd"},
        TextCase{"ExplicitClass",
                 [] {
                   // An explicit class replaces the default one but leaves the formatting alone:
                   // value 1 and the bounds 0 and 0 still fill the index text.
                   return CreateIndexError(nullptr, "I", 1, 0, 0,
                                           ExceptClassOf<EQZSecurityException>);
                 },
                 "EQZSecurityException", "Index value 1 of \"I\" parameter is out of [0; 0] range"},
        TextCase{"RuntimeClass",
                 [] { return CreateErrorFmtOfClass("%d%%", {50}, ExceptClassOf<EAbort>); },
                 "EAbort", "50%"},
        TextCase{"NoArgsNoFormatting", [] { return CreateErrorFmt("50%", {}); }, "EQZException",
                 "50%"},
        TextCase{"NaNPrinted", [] { return CreateFloatRangeError(nullptr, "V", kNaN, 0, 1); },
                 "EQZException", "Value NAN of \"V\" parameter is out of range [0; 1]"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------
// Senders, kinds, types

TEST(ExceptFactory, IndexErrorIsAnErrorWithoutSender) {
  // With a null sender and no class given, the factory sets neither of them, so both getters have
  // to return null. The kind is etError when the caller names none.
  OwnedException e = CreateIndexError(nullptr, "Items", 5, 0, 2);
  auto& q = As<EQZException>(e);
  EXPECT_EQ(q.ExceptionType(), etError);
  EXPECT_EQ(q.Sender(), nullptr);
  EXPECT_EQ(q.SenderClass(), nullptr);
}

// Pins when the class name is put before the method. Open with Qualify becomes TQZComponent.Open,
// X.Open already has a qualifier and stays as it is, and an empty method drops the whole "of ...
// method" part even though Qualify is true.
TEST(ExceptFactory, SenderParamNotInitializedQualifiesTheMethod) {
  auto sender = NewOwned<TQZComponent>();
  struct Case {
    const char* Method;
    bool Qualify;
    const char* Message;
  };
  for (Case c :
       {Case{"Open", true, "Value parameter of TQZComponent.Open method must be initialized"},
        Case{"X.Open", true, "Value parameter of X.Open method must be initialized"},
        Case{"Open", false, "Value parameter of Open method must be initialized"},
        Case{"", true, "Value parameter must be initialized"}}) {
    OwnedException e =
        CreateSenderParamNotInitializedError(sender.get(), "Value", c.Method, c.Qualify);
    EXPECT_EQ(e->Message(), c.Message);
    // The sender is stored whether or not the text mentions its class.
    EXPECT_EQ(As<EQZException>(e).Sender().get(), sender.get());
  }
}

// A sender object yields both Sender and SenderClass, because the class is read from the object. A
// class reference alone can yield only SenderClass.
TEST(ExceptFactory, SenderFormsSetSenderOrSenderClass) {
  auto sender = NewOwned<TQZComponent>();
  {
    OwnedException e = CreateSenderErrorFmt(sender.get(), "%s failed", {"Open"}, etWarning);
    auto& q = As<EQZException>(e);
    EXPECT_EQ(q.Message(), "Open failed");
    EXPECT_EQ(q.ExceptionType(), etWarning);
    EXPECT_EQ(q.Sender().get(), sender.get());
    EXPECT_EQ(q.SenderClass(), TQZComponent::StaticClass());

    OwnedException n = CreateNamedSenderError(TQZComponent::StaticClass(), "m", etHint);
    EXPECT_EQ(As<EQZException>(n).Sender(), nullptr);
    EXPECT_EQ(As<EQZException>(n).SenderClass(), TQZComponent::StaticClass());

    // The class part of the text comes from the sender object here. The table row with a null
    // sender prints the bare method name instead.
    OwnedException a = CreateAbstractError(sender.get(), "Execute");
    EXPECT_EQ(a->Message(), "Abstract method calling TQZComponent.Execute");
    EXPECT_EQ(As<EQZAbstractException>(a).Sender().get(), sender.get());

    OwnedException ac = CreateAbstractClassError(TQZComponent::StaticClass(), "Run");
    EXPECT_EQ(As<EQZAbstractException>(ac).SenderClass(), TQZComponent::StaticClass());

    // One object plays both roles, so its class name must appear in both places of the text. With
    // null arguments, as in the table, both places read nil.
    OwnedException assign = CreateAssignClassError(sender.get(), sender.get());
    EXPECT_EQ(assign->Message(),
              "Failed to assign property values of TQZComponent object to the object values of "
              "the unsupported class TQZComponent");
  }
}

TEST(ExceptFactory, PropertyKinds) {
  auto owner = NewOwned<TQZComponent>();
  {
    // The stored property name and the name shown to the user are separate arguments:
    // PropertyName() gives ForecastHorizon while the message says "Forecast horizon".
    OwnedException e =
        CreatePropertyMoreOrEqualError(owner.get(), "ForecastHorizon", "Forecast horizon", 0, 1);
    auto& p = As<EQZPropertyException>(e);
    EXPECT_EQ(p.PropertyName(), "ForecastHorizon");
    EXPECT_EQ(p.Message(),
              "Value 0 of \"Forecast horizon\" parameter must be more than or equal to 1");
    EXPECT_EQ(p.Sender().get(), owner.get());

    // The property name is kept even when there is no owner to store.
    OwnedException f = CreatePropertyFloatRangeError(nullptr, "ConfidenceInterval",
                                                     "Confidence interval", 250, 0, 100);
    EXPECT_EQ(As<EQZPropertyException>(f).PropertyName(), "ConfidenceInterval");
    EXPECT_EQ(f->Message(),
              "Value 250 of \"Confidence interval\" parameter is out of range [0; 100]");

    // For a property exception the factory takes the first argument as the property name and
    // formats with what is left. Nothing is left here, so the text is not read as a format and its
    // percent sign survives.
    OwnedException k = CreatePropertyErrorFmt(owner.get(), "Name", "Name is 100% wrong", etWarning);
    EXPECT_EQ(As<EQZPropertyException>(k).PropertyName(), "Name");
    EXPECT_EQ(k->Message(), "Name is 100% wrong");
    EXPECT_EQ(As<EQZPropertyException>(k).ExceptionType(), etWarning);

    // For another exception class the name is an ordinary format argument, so it fills %s instead
    // of being stored as a property name.
    OwnedException c = CreatePropertyErrorFmt(owner.get(), "Name", "Property %s is wrong", etError,
                                              ExceptClassOf<EQZException>);
    EXPECT_EQ(c->ClassName(), "EQZException");
    EXPECT_EQ(c->Message(), "Property Name is wrong");

    // Further arguments follow the name: Size goes to PropertyName(), and 7 and 5 fill the two %d.
    OwnedException x = CreatePropertyErrorFmtEx(owner.get(), "Size", "Size %d is above %d", {7, 5});
    EXPECT_EQ(As<EQZPropertyException>(x).PropertyName(), "Size");
    EXPECT_EQ(x->Message(), "Size 7 is above 5");
  }
}

// A format that does not fit its arguments still builds the error asked for (class, sender,
// type and inner exception), with the format text unformatted as its message.
TEST(ExceptFactory, FormatMismatchBuildsTheRequestedErrorWithTheFormatText) {
  Owned<TQZComponent> sender = NewOwned<TQZComponent>();
  auto cause = std::make_shared<EConvertError>("cause");
  // The rows fail to fit in one of two ways: an argument of the wrong kind, such as "many" for %d,
  // or too few arguments, such as "one" for "%s and %s". Between them they go through the system,
  // run-time, property and aggregate builders, as each of these formats its message on its own.
  struct Case {
    const char* name;
    // Called inside the loop after SCOPED_TRACE, so a failed check is reported with the name of
    // its case. The lambdas that capture by reference use sender and cause, which are declared
    // before the table and so outlive it.
    std::function<OwnedException()> create;
    std::string_view className;
    std::string_view message;
  } cases[] = {
      {"kind", [] { return CreateErrorFmt("%d items", {"many"}, etWarning); }, "EQZException",
       "%d items"},
      {"too few", [&] { return CreateSenderErrorFmt(sender.get(), "%s and %s", {"one"}); },
       "EQZException", "%s and %s"},
      {"class",
       [] { return CreateErrorFmtOfClass("%d of %d", {1}, ExceptClassOf<EQZAbstractException>); },
       "EQZAbstractException", "%d of %d"},
      {"run-time class", [] { return CreateErrorFmtOfClass("%x", {"a"}, ExceptClassOf<EAbort>); },
       "EAbort", "%x"},
      {"inner mismatched",
       [&] { return CreateSenderInnerErrorFmt(sender.get(), "%d", {"x"}, cause); }, "EQZException",
       "%d"},
      {"property",
       [&] { return CreatePropertyErrorFmtEx(sender.get(), "Size", "Size %d", {"big"}); },
       "EQZPropertyException", "Size %d"},
      {"sender class",
       [&] {
         // EAbort follows the run-time rule, which stores no sender, so the class and the raw text
         // are all there is to compare for this row.
         return CreateSenderErrorFmtOfClass(sender.get(), "%d", {"x"}, ExceptClassOf<EAbort>);
       },
       "EAbort", "%d"},
      {"named sender",
       [] { return CreateNamedSenderErrorFmt(TQZComponent::StaticClass(), "%s %s", {"a"}); },
       "EQZException", "%s %s"},
      {"named sender class",
       [] {
         // The named sender forms take a class reference where the others take an object. The
         // requested exception class is a separate argument and must not be mixed up with it.
         return CreateNamedSenderErrorFmtOfClass(TQZComponent::StaticClass(), "%g", {"a"},
                                                 ExceptClassOf<EQZAbstractException>);
       },
       "EQZAbstractException", "%g"},
      {"aggregate",
       [&] { return CreateSenderAggregateErrorFmt(sender.get(), "%d errors", {"x"}, {cause}); },
       "EQZAggregateException", "%d errors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedException e = c.create();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ClassName(), c.className);
    EXPECT_EQ(e->Message(), c.message);
  }
  // The loop compares class and text only. Kind, sender and inner exception are checked from here
  // on with freshly built errors.
  OwnedException typed = CreateErrorFmt("%d items", {"many"}, etWarning);
  EXPECT_EQ(As<EQZException>(typed).ExceptionType(), etWarning);
  OwnedException withSender = CreateSenderErrorFmt(sender.get(), "%s and %s", {"one"});
  EXPECT_EQ(As<EQZException>(withSender).Sender().get(), sender.get());
  OwnedException inner = CreateSenderInnerErrorFmt(sender.get(), "%d", {"x"}, cause);
  // Compares pointers: the very object that was passed in is attached, not a clone of it.
  EXPECT_EQ(inner->InnerException(), cause);
  // Raising has to throw the requested class as well, so a handler for EQZAbstractException still
  // catches an error whose text could not be formatted.
  EXPECT_THROW(CreateErrorFmtOfClass("%d of %d", {1}, ExceptClassOf<EQZAbstractException>)->Raise(),
               EQZAbstractException);
  typed.reset();
  withSender.reset();
  inner.reset();
}

TEST(ExceptFactory, InnerExceptionIsKept) {
  auto cause = std::make_shared<EConvertError>("cause");
  OwnedException e = CreateInnerError("outer", cause, etHint);
  EXPECT_EQ(e->InnerException(), cause);
  EXPECT_EQ(As<EQZException>(e).ExceptionType(), etHint);
  // EOSError takes the run-time path, which drops kind and sender but still has to keep the inner
  // exception.
  OwnedException r = CreateInnerErrorOfClass("outer", cause, ExceptClassOf<EOSError>);
  EXPECT_EQ(r->ClassName(), "EOSError");
  EXPECT_EQ(r->InnerException(), cause);
}

TEST(ExceptFactory, LastOSError) {
  errno = 0;
  ASSERT_EQ(::open("/nonexistent/tavrelo/file", O_RDONLY), -1);
  // errno is still ENOENT at this point, which is 2, so the system text wins and "ignored" must
  // not show up. A call that could change errno must not be put between the failed open and this
  // line.
  OwnedException e = CreateLastOSError("ignored");
  auto& os = As<EOSError>(e);
  EXPECT_EQ(os.ErrorCode(), ENOENT);
  EXPECT_EQ(os.Message(), "System error, (OS Code 2):\r\nNo such file or directory");

  // With errno at 0 there is no system error to describe. Without a text the fixed sentence is
  // used; with one, that text is taken as it stands, percent sign included.
  errno = 0;
  EXPECT_EQ(CreateLastOSError()->Message(), "An operating system call failed.");
  // Cleared again because the calls made since the last reset may have left a value in errno.
  errno = 0;
  OwnedException m = CreateLastOSError("Open 100% failed");
  EXPECT_EQ(m->Message(), "Open 100% failed");
  EXPECT_EQ(As<EOSError>(m).ErrorCode(), 0);

  // Sets the code by hand in place of a failing call. EACCES is 13, and the second line of the
  // text is the C library's own English message for it.
  errno = EACCES;
  try {
    RaiseLastOSError();
  } catch (const EOSError& x) {
    EXPECT_EQ(x.ErrorCode(), EACCES);
    EXPECT_EQ(x.Message(), "System error, (OS Code 13):\r\nPermission denied");
  }
}

TEST(ExceptFactory, AggregateRoutines) {
  auto sender = NewOwned<TQZComponent>();
  {
    // Three pointers go in but the null one is skipped, so Count() is 2. The {2} is a plain format
    // argument for the text and has no influence on the count.
    OwnedException a = CreateSenderAggregateErrorFmt(
        sender.get(), "%d failures", {2},
        {std::make_shared<Exception>("a"), nullptr, std::make_shared<Exception>("b")}, etWarning);
    auto& agg = As<EQZAggregateException>(a);
    EXPECT_EQ(agg.Message(), "2 failures");
    EXPECT_EQ(agg.Count(), 2);
    EXPECT_EQ(agg.ExceptionType(), etWarning);
    EXPECT_EQ(agg.Sender().get(), sender.get());

    // Built without arguments, so the percent sign is kept, and without items, so the two
    // additions below land at index 0 and 1.
    OwnedException empty = CreateEmptyAggregateError("100%");
    EXPECT_EQ(empty->Message(), "100%");
    AddAggregateItem(*empty, std::make_shared<EAbort>("x"));
    try {
      throw EConvertError("current");
    } catch (...) {
      // Has to be called inside the handler, since it picks up the exception being handled at that
      // moment.
      AddCurrentExceptionToAggregate(*empty);
    }
    auto& e2 = As<EQZAggregateException>(empty);
    // An ASSERT and not an EXPECT, because GetItem(1) below raises an index error when fewer than
    // two items are held.
    ASSERT_EQ(e2.Count(), 2);
    EXPECT_EQ(e2.GetItem(1)->Message(), "current");
  }
}

// ---------------------------------------------------------------------------------------
// Fallback entries

class FallbackFactory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Passing null selects the built-in fallback, and the setter returns the hook it replaces,
    // which is kept for TearDown.
    fFactory = SetExceptionFactory(nullptr);
    fAggregate = SetAggregateExceptionFactory(nullptr);
    fAdd = SetAddAggregateItemProc(nullptr);
    fAddCurrent = SetAddCurrentExceptionProc(nullptr);
    fOuter = SetRaiseOuterExceptionProc(nullptr);
  }
  // All five hooks must go back. One left out would stay on its fallback for the tests that run
  // later in this process, and they would then get, for example, plain Exception objects where
  // they expect EQZException.
  void TearDown() override {
    SetExceptionFactory(fFactory);
    SetAggregateExceptionFactory(fAggregate);
    SetAddAggregateItemProc(fAdd);
    SetAddCurrentExceptionProc(fAddCurrent);
    SetRaiseOuterExceptionProc(fOuter);
  }

 private:
  // The five fields hold the hooks that were active before the test. They have meaning only
  // between SetUp and TearDown.
  TExceptionFactory fFactory;
  TAggregateExceptionFactory fAggregate;
  TAddAggregateItemProc fAdd;
  TAddCurrentExceptionProc fAddCurrent;
  TRaiseOuterExceptionProc fOuter;
};

TEST_F(FallbackFactory, MessagesUnchangedAndRequestedClassOrBase) {
  // The fallback does no formatting: the argument 3 is not used, %d stays in the text, and the
  // class is the base class.
  OwnedException e = CreateErrorFmt("%d items", {3}, etWarning);
  EXPECT_EQ(e->ClassName(), "Exception");
  EXPECT_EQ(e->Message(), "%d items");

  // A requested class that is itself an exception is honoured even without the installed factory.
  OwnedException c = CreateErrorOfClass("bad", ExceptClassOf<EConvertError>);
  EXPECT_EQ(c->ClassName(), "EConvertError");

  // The installed factory answers this request with EQZAbstractException. The fallback gives the
  // base class and leaves %s unfilled.
  OwnedException marker = CreateAbstractError(nullptr, "Run");
  EXPECT_EQ(marker->ClassName(), "Exception");
  EXPECT_EQ(marker->Message(), "Abstract method calling %s");

  auto cause = std::make_shared<Exception>("cause");
  // The result is a single plain exception and not an aggregate, so the cause passed as an item is
  // not found in it.
  OwnedException one = CreateAggregateError("agg", {cause});
  EXPECT_EQ(one->ClassName(), "Exception");
  EXPECT_EQ(one->InnerException(), nullptr);  // the fallback factory drops inner exceptions

  try {
    throw EConvertError("handled");
  } catch (...) {
    EXPECT_THROW(
        {
          try {
            // Runs while EConvertError is being handled, so there is an exception that could be
            // attached. The inner catch looks at the result and rethrows it, because EXPECT_THROW
            // gives no access to the object it catches.
            RaiseOuterException(CreateError("outer"));
          } catch (const Exception& x) {
            EXPECT_EQ(x.InnerException(), nullptr);
            throw;
          }
        },
        Exception);
  }
}

// ---------------------------------------------------------------------------------------
// Raising

TEST(ExceptRaise, RaiseOuterExceptionAttachesTheHandledException) {
  try {
    try {
      throw EConvertError("cause");
    } catch (...) {
      // The cause is taken from the exception being handled right now, so this call only has one
      // to attach while it is inside the handler.
      RaiseOuterException(CreateError("Failed to load"));
    }
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "Failed to load");
    ASSERT_TRUE(e.InnerException());
    EXPECT_EQ(e.InnerException()->ClassName(), "EConvertError");
  }
  // Nothing handled, or a handled object that is not an exception: no inner exception.
  for (bool handleInt : {false, true}) {
    try {
      if (handleInt) {
        try {
          throw 3;
        } catch (...) {
          // The int 3 is being handled here, but it is no exception object, so the conversion
          // gives null and nothing is attached.
          RaiseOuterException(CreateError("x"));
        }
      } else {
        RaiseOuterException(CreateError("x"));
      }
    } catch (const EQZException& e) {
      EXPECT_EQ(e.InnerException(), nullptr);
    }
  }
}

TEST(ExceptRaise, ReRaiseWithSenderSetsTheSenderOfSystemExceptions) {
  auto sender = NewOwned<TQZComponent>();
  try {
    try {
      CreateError("m")->Raise();
    } catch (...) {
      // Works on the exception being handled: it sets the sender on it and lets it travel on to
      // the outer handler.
      ReRaiseWithSender(sender.get());
    }
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Sender().get(), sender.get());
  }
  // EConvertError is not an EQZException and has no sender to set. It still has to come out with
  // its class unchanged.
  EXPECT_THROW(
      {
        try {
          throw EConvertError("m");
        } catch (...) {
          ReRaiseWithSender(sender.get());
        }
      },
      EConvertError);
}

TEST(ExceptRaise, RaiseHelpers) {
  try {
    RaiseAbort("stop");
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "stop");
  }
  EXPECT_THROW(OutOfMemoryError(), EOutOfMemory);
  EXPECT_THROW(RaiseReadOnlyProperty(nullptr, "Name"), EQZException);
  try {
    // An empty pointer must not be dereferenced. It is reported as an ordinary EQZException with
    // its own text.
    Raise(OwnedException());
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "Null object reference");
  }
  // The pointer's static type is the base class, yet a handler for EConvertError has to match, so
  // the throw must go by the object's real class.
  ExceptionPtr shared = std::make_shared<EConvertError>("s");
  EXPECT_THROW(Raise(shared), EConvertError);
}

TEST(ExceptRaise, CurrentExceptionOnlyInsideAHandler) {
  // Outside a handler there is nothing to return, and both functions say so with null instead of
  // raising.
  EXPECT_EQ(CurrentException(), nullptr);
  EXPECT_EQ(AcquireCurrentException(), nullptr);
  std::exception_ptr kept;
  try {
    throw EQZException("held");
  } catch (...) {
    // Unlike the access through CurrentException() on the next line, the std::exception_ptr taken
    // here holds a share of the exception and may be used once the handler has ended.
    kept = AcquireCurrentException();
    EXPECT_EQ(CurrentException()->Message(), "held");
  }
  EXPECT_EQ(AsException(kept)->Message(), "held");  // outlives the handler
}

TEST(ExceptRaise, RaisePendingRaisesOnceAcrossThreads) {
  TPendingException slot;
  RaisePending(slot);  // empty: nothing happens
  std::thread worker([&] {
    try {
      CreateError("worker failed")->Raise();
    } catch (...) {
      // Stored as a std::exception_ptr from within the worker's handler. An exception that left
      // the thread function would end the process.
      slot.Store(std::current_exception());
    }
  });
  // The join comes before any look at the slot, so the worker's store is finished and visible to
  // this thread.
  worker.join();
  EXPECT_TRUE(slot.IsPending());
  // Raising also empties the slot, which is why the second RaisePending further down finds nothing
  // to throw.
  EXPECT_THROW(RaisePending(slot), EQZException);
  EXPECT_FALSE(slot.IsPending());
  EXPECT_NO_THROW(RaisePending(slot));
}

// ---------------------------------------------------------------------------------------
// DisposeObject

// A foreign IUnknown implementation: answers only what it is told to.
class TForeign : public IUnknown {
 public:
  explicit TForeign(bool disposable) : fDisposable(disposable) {}
  HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override {
    *obj = nullptr;
    // Only the disposable interface is handed out, and only when the constructor was told so. Any
    // other id leaves *obj null and returns E_NOINTERFACE.
    if (fDisposable && iid == IQZDisposable::IID) {
      *obj = &fDisposer;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Constant counts, here and in TDisposer: the objects live on the stack, so releasing a
  // reference must never destroy them.
  int32_t AddRef() noexcept override { return 1; }
  int32_t Release() noexcept override { return 1; }

  // A separate object behind the disposable interface. It counts the calls, so a test can tell one
  // Dispose from none or two.
  struct TDisposer : IQZDisposable {
    HRESULT QueryInterface(const TGUID&, void** obj) noexcept override {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    void Dispose() override { ++Calls; }
    int Calls = 0;
  } fDisposer;

 private:
  bool fDisposable;
};

TEST(DisposeObjectRoutine, RequestThenDisposableThenError) {
  // A null object counts as disposed, even when the second argument asks for an error on failure.
  EXPECT_TRUE(DisposeObject(nullptr, true));

  {
    // The local reference keeps the object's memory after it was disposed of, so that IsDisposed
    // can still be asked.
    Owned<TQZIntfObject> obj = NewOwned<TQZIntfObject>();
    EXPECT_TRUE(DisposeObject(obj->GetUnknownEntry(), true));
    EXPECT_TRUE(obj->IsDisposed());
  }

  // A foreign object can only be disposed of through IQZDisposable, and exactly one call is
  // expected.
  TForeign disposable(true);
  EXPECT_TRUE(DisposeObject(&disposable, true));
  EXPECT_EQ(disposable.fDisposer.Calls, 1);

  // The second argument decides how a missing interface is reported: false gives a false result,
  // true raises for the same object.
  TForeign plain(false);
  EXPECT_FALSE(DisposeObject(&plain, false));
  try {
    DisposeObject(&plain, true);
    // Reached only when nothing was raised, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "IQZDisposable interface not supported by object");
  }
}

}  // namespace
}  // namespace qz
