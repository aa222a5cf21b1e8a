#include "core/errors/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

class TQZModelNode : public TQZObject {
  QZ_CLASS(TQZModelNode, TQZObject)
};

class TOtherNode : public TQZModelNode {
  QZ_CLASS(TOtherNode, TQZModelNode)
};

// Owner-held object that also implements an interface (for the property owner).
class TQZOwnerObject : public TQZImplements<TQZObject, IQZDisposable> {
  QZ_CLASS(TQZOwnerObject, TQZObject)

 public:
  void Dispose() noexcept override { TQZObject::Dispose(); }
};

// Records warnings written through the logging facade.
class TWarningSpy : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TWarningSpy, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel l, std::string_view msg) override {
    if (l == llWarn) Warnings.emplace_back(msg);
  }
  void LogFmt(TQZLogLevel, std::string_view, TQZLogArgs) override {}
  void LogFmtEx(TQZLogLevel, std::string_view, TQZLogArgNames, TQZLogArgs) override {}
  void LogException(TQZLogLevel, std::string_view, const std::exception*) override {}
  void Flush() override {}

  std::vector<std::string> Warnings;
};

class AggregateItems : public ::testing::Test {
 protected:
  Ref<TWarningSpy> spy = Make<TWarningSpy>();

 private:
  ScopedLogger fLogScope{spy};
};

std::exception_ptr Caught(const Exception& e) {
  try {
    e.Raise();
  } catch (...) {
    return std::current_exception();
  }
}

// ---------------------------------------------------------------------------------------
// Classes, Raise and Clone

TEST(ExceptionClasses, RaiseThroughBasePointerKeepsDynamicClass) {
  std::vector<OwnedException> all;
  all.push_back(std::make_unique<Exception>("m"));
  all.push_back(std::make_unique<EConvertError>("m"));
  all.push_back(std::make_unique<EOSError>("m", 5));
  all.push_back(std::make_unique<EAbort>("m"));
  all.push_back(std::make_unique<EOutOfMemory>("m"));
  all.push_back(std::make_unique<EQZException>("m"));
  all.push_back(std::make_unique<EQZSecurityException>("m"));
  all.push_back(std::make_unique<EQZUndefinedException>("m"));
  all.push_back(std::make_unique<EQZAbstractException>("m"));
  all.push_back(std::make_unique<EQZPropertyException>("m"));
  all.push_back(std::make_unique<EQZAggregateException>("m"));
  const char* names[] = {"Exception",
                         "EConvertError",
                         "EOSError",
                         "EAbort",
                         "EOutOfMemory",
                         "EQZException",
                         "EQZSecurityException",
                         "EQZUndefinedException",
                         "EQZAbstractException",
                         "EQZPropertyException",
                         "EQZAggregateException"};
  for (size_t i = 0; i < all.size(); ++i) {
    const Exception& base = *all[i];
    EXPECT_EQ(base.ClassName(), names[i]);
    EXPECT_EQ(base.Clone()->ClassType(), base.ClassType()) << names[i];
    try {
      base.Raise();
    } catch (const Exception& caught) {
      EXPECT_EQ(caught.ClassType(), base.ClassType()) << names[i];
      EXPECT_STREQ(caught.what(), "m");
    }
  }
  EXPECT_TRUE(EQZPropertyException::StaticClass()->InheritsFrom(EQZException::StaticClass()));
  EXPECT_TRUE(EQZException::StaticClass()->InheritsFrom(Exception::StaticClass()));
}

TEST(ExceptionClasses, CopiesShareTheInnerTreeAndKeepErrorCode) {
  auto inner = std::make_shared<EConvertError>("inner");
  EOSError outer("outer", 13);
  outer.SetInnerException(inner);
  try {
    Raise(outer);
  } catch (const EOSError& e) {
    EXPECT_EQ(e.InnerException().get(), inner.get());
    EXPECT_EQ(e.ErrorCode(), 13);
  }
}

// ---------------------------------------------------------------------------------------
// Sender

TEST(EQZExceptionSender, SetSenderAndSenderClassInvariants) {
  Owned<TQZModelNode> node = NewOwned<TQZModelNode>();
  auto other = NewOwned<TOtherNode>();
  {
    EQZException e("m");
    e.SetSender(node.get());
    EXPECT_EQ(e.Sender().get(), node.get());
    EXPECT_EQ(e.SenderClass(), TQZModelNode::StaticClass());

    e.SetSenderClass(TQZModelNode::StaticClass());  // same class: unchanged
    EXPECT_EQ(e.Sender().get(), node.get());

    e.SetSender(other.get());
    e.SetSenderClass(TQZModelNode::StaticClass());  // ancestor only: the sender goes
    EXPECT_EQ(e.Sender(), nullptr);
    EXPECT_EQ(e.SenderClass(), TQZModelNode::StaticClass());

    e.SetSender(other.get());
    e.SetSender(nullptr);
    EXPECT_EQ(e.Sender(), nullptr);
    EXPECT_EQ(e.SenderClass(), nullptr);

    EQZException classOnly("m");
    classOnly.SetSenderClass(TOtherNode::StaticClass());
    EXPECT_EQ(classOnly.Sender(), nullptr);
    EXPECT_EQ(classOnly.SenderClass(), TOtherNode::StaticClass());
  }
}

TEST(EQZExceptionSender, CountedSenderOutlivesItsOwner) {
  TQZModelNode* node = New<TQZModelNode>();
  std::exception_ptr held;
  {
    EQZException e(node, "m");
    EXPECT_EQ(node->RefCount(), 2);
    held = Caught(e);
  }
  node->Free();  // the owner's end: the exception still holds the shell
  try {
    std::rethrow_exception(held);
  } catch (const EQZException& e) {
    ASSERT_EQ(e.Sender().get(), node);
    EXPECT_TRUE(e.Sender()->IsDisposed());
    EXPECT_EQ(e.Sender()->ClassName(), "TQZModelNode");
  }
  held = nullptr;  // last reference: the memory goes (checked by the sanitizer)
}

TEST(EQZExceptionSender, UnreferencedInterfacedSenderIsNotCounted) {
  // Counting an object nobody references would destroy it when the exception goes.
  TQZInterfacedObject* obj = CreateInstance<TQZInterfacedObject>();
  ASSERT_EQ(obj->RefCount(), 0);
  {
    EQZException e(obj, "m");
    EXPECT_EQ(e.Sender(), nullptr);
    EXPECT_EQ(e.SenderClass(), TQZInterfacedObject::StaticClass());
  }
  Ref<TQZInterfacedObject> keep(obj);  // still alive; freed by this reference
  EXPECT_EQ(obj->RefCount(), 1);
}

// ---------------------------------------------------------------------------------------
// EQZPropertyException

TEST(EQZPropertyExceptionOwner, ObjectOwnerGivesSenderAndFirstInterface) {
  auto owner = NewOwned<TQZOwnerObject>();
  {
    EQZPropertyException e(owner.get(), "Caption", "bad caption");
    EXPECT_EQ(e.Sender().get(), owner.get());
    EXPECT_EQ(e.Owner().get(), owner->GetUnknownEntry());
    EXPECT_EQ(e.PropertyName(), "Caption");
    EXPECT_EQ(e.Message(), "bad caption");
    EXPECT_EQ(owner->RefCount(), 3);  // owner's, Sender's and Owner's
  }
  EXPECT_EQ(owner->RefCount(), 1);
}

TEST(EQZPropertyExceptionOwner, InterfaceOwnerFindsTheObjectBehindIt) {
  Owned<TQZOwnerObject> owner = NewOwned<TQZOwnerObject>();
  Ref<IQZDisposable> intf;
  ASSERT_EQ(owner->QueryInterface(IQZDisposable::IID, intf.put_void()), S_OK);
  auto inner = std::make_shared<Exception>("cause");
  EQZPropertyException e(intf.get(), "Name", "bad name", inner, etWarning);
  EXPECT_EQ(e.Sender().get(), owner.get());
  EXPECT_EQ(e.Owner().get(), static_cast<IUnknown*>(intf.get()));
  EXPECT_EQ(e.InnerException(), inner);
  EXPECT_EQ(e.ExceptionType(), etWarning);
}

// ---------------------------------------------------------------------------------------
// EQZAggregateException

TEST(EQZAggregate, GrowthRule) {
  struct Case {
    int32_t From, To;
  };
  for (Case c : {Case{0, 4}, Case{4, 8}, Case{8, 12}, Case{9, 25}, Case{12, 28}, Case{64, 80},
                 Case{65, 81}, Case{80, 100}, Case{100, 125}}) {
    EXPECT_EQ(EQZAggregateException::GrowCapacity(c.From), c.To) << c.From;
  }
  EQZAggregateException a("m");
  std::vector<int32_t> capacities;
  for (int i = 0; i < 30; ++i) {
    a.AddItem(std::make_shared<Exception>("x"));
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44}));
}

TEST(EQZAggregate, IndexOutOfRangeRaisesTheIndexError) {
  EQZAggregateException a("m",
                          {std::make_shared<Exception>("a"), std::make_shared<Exception>("b")});
  EXPECT_EQ(a.GetItem(1)->Message(), "b");
  for (int32_t bad : {-1, 2}) {
    try {
      a.GetItem(bad);
      ADD_FAILURE() << bad;
    } catch (const EQZException& e) {
      EXPECT_EQ(e.ClassName(), "EQZException");
      EXPECT_EQ(e.Message(), "Index value " + std::to_string(bad) +
                                 " of \"Items\" parameter is out of [0; 1] range");
      EXPECT_EQ(e.SenderClass(), EQZAggregateException::StaticClass());
    }
  }
}

TEST_F(AggregateItems, AggregateKeepsExceptionsAndDisposesOtherObjects) {
  EQZAggregateException a("m");
  a.AddItem(Caught(EConvertError("one")));
  a.AddItem(std::make_exception_ptr(42));
  a.AddItem(Caught(EQZException("two")));
  a.AddItem(ExceptionPtr());  // nil is ignored
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(a.GetItem(0)->ClassName(), "EConvertError");
  EXPECT_EQ(a.GetItem(1)->Message(), "two");
  EXPECT_EQ(spy->Warnings,
            std::vector<std::string>{"Internal unknown exception of int type disposed"});
}

TEST_F(AggregateItems, ForeignStdExceptionsAreWrappedNotDropped) {
  EQZAggregateException a("m");
  a.AddItem(std::make_exception_ptr(std::runtime_error("disk full")));
  a.AddItem(std::make_exception_ptr(std::bad_alloc()));
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(a.GetItem(0)->ClassName(), "Exception");
  EXPECT_EQ(a.GetItem(0)->Message(), "disk full");
  EXPECT_EQ(a.GetItem(1)->ClassName(), "EOutOfMemory");
  EXPECT_TRUE(spy->Warnings.empty());
}

TEST(CaughtObjects, AsExceptionSharesTheCaughtObject) {
  std::exception_ptr p = Caught(EQZException("m"));
  ExceptionPtr a = AsException(p);
  ExceptionPtr b = AsException(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->ClassName(), "EQZException");
  EXPECT_EQ(AsException(std::exception_ptr()), nullptr);
  EXPECT_EQ(AsException(std::make_exception_ptr(1.5)), nullptr);
}

// ---------------------------------------------------------------------------------------
// Text report

std::shared_ptr<EQZAbstractException> AbstractCall() {
  auto e = std::make_shared<EQZAbstractException>("Abstract method calling TQZModelNode.Execute");
  e->SetSenderClass(TQZModelNode::StaticClass());
  return e;
}

TEST(ExceptionText, ExampleWithAllPropertiesAndCaptions) {
  EQZException e("Failed to load", AbstractCall());
  EXPECT_EQ(ExceptionToText(e, eipAll, true),
            "MESSAGE: Failed to load\r\n"
            "EXCEPTION CLASS: EQZException\r\n"
            "INTERNAL EXCEPTIONS:\r\n"
            "1.MESSAGE: Abstract method calling TQZModelNode.Execute\r\n"
            "EXCEPTION CLASS: EQZAbstractException\r\n"
            "SENDER: TQZModelNode\r\n");
}

TEST(ExceptionText, PropertySelections) {
  EQZException plain("Failed");
  EQZException traced("Failed");
  traced.SetStackTrace("at A\r\nat B");
  struct Case {
    const char* Name;
    const EQZException& E;
    TQZExceptionInfoProperties Props;
    bool Captions;
    const char* Text;
  };
  const Case cases[] = {
      {"all, no sender, no trace", plain, eipAll, true,
       "MESSAGE: Failed\r\nEXCEPTION CLASS: EQZException\r\n"},
      {"message only", plain, {eipMessage}, true, "Failed\r\n"},
      {"stack only", traced, {eipStackTrace}, true, "Failed\r\nSTACK TRACE:\r\nat A\r\nat B\r\n"},
      {"all without captions", traced, eipAll, false, "Failed\r\nEQZException\r\nat A\r\nat B\r\n"},
      {"empty set", plain, TQZExceptionInfoProperties(), true, "Failed\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExceptionToText(c.E, c.Props, c.Captions), c.Text) << c.Name;
}

TEST(ExceptionText, NestedPrefixesAndSeparators) {
  auto inner = std::make_shared<EQZAggregateException>(
      "first", std::vector<ExceptionPtr>{std::make_shared<Exception>("a"),
                                         std::make_shared<Exception>("b")});
  EQZAggregateException outer("outer", {inner, std::make_shared<Exception>("second")});
  EXPECT_EQ(ExceptionToText(outer, eipMessages, true),
            "MESSAGE: outer\r\n"
            "INTERNAL EXCEPTIONS:\r\n"
            "1.MESSAGE: first\r\n"
            "INTERNAL EXCEPTIONS:\r\n"
            "1.1.MESSAGE: a\r\n"
            "\r\n"
            "1.2.MESSAGE: b\r\n"
            "\r\n"
            "2.MESSAGE: second\r\n");
  EXPECT_EQ(ExceptionToText(outer, eipMessages, false),
            "outer\r\n1.first\r\n1.1.a\r\n1.2.b\r\n2.second\r\n");
}

TEST(ExceptionText, ForeignStdException) {
  std::runtime_error e("boom");
  EXPECT_EQ(ExceptionToText(e, eipAll, true),
            "MESSAGE: boom\r\nEXCEPTION CLASS: std::runtime_error\r\n");
}

// ---------------------------------------------------------------------------------------
// Information records

TEST(ExceptionInfo, InnerChainBecomesNestedOneEntryArrays) {
  auto deepest = std::make_shared<EConvertError>("c");
  auto middle = std::make_shared<EQZException>("b", deepest, etHint);
  EQZException top("a", middle, etWarning);
  top.SetSenderClass(TQZModelNode::StaticClass());
  top.SetStackTrace("trace");

  TQZExceptionInfo info = ExceptionToInfo(top);
  EXPECT_EQ(info.ExceptionClass, "EQZException");
  EXPECT_EQ(info.Message, "a");
  EXPECT_EQ(info.StackTrace, "trace");
  EXPECT_EQ(info.ExceptionType, etWarning);
  EXPECT_EQ(info.SenderClass, "TQZModelNode");
  ASSERT_EQ(info.InnerExceptions.size(), 1u);
  const TQZExceptionInfo& b = info.InnerExceptions[0];
  EXPECT_EQ(b.Message, "b");
  EXPECT_EQ(b.ExceptionType, etHint);
  ASSERT_EQ(b.InnerExceptions.size(), 1u);
  const TQZExceptionInfo& c = b.InnerExceptions[0];
  EXPECT_EQ(c.ExceptionClass, "EConvertError");
  EXPECT_EQ(c.ExceptionType, etError);
  EXPECT_TRUE(c.InnerExceptions.empty());
}

TEST(ExceptionInfo, AggregateOfThreeGivesThreeEntries) {
  EQZAggregateException a("all",
                          {std::make_shared<Exception>("1"), std::make_shared<EQZException>("2"),
                           std::make_shared<EAbort>("3")});
  TQZExceptionInfo info = ExceptionToInfo(a);
  ASSERT_EQ(info.InnerExceptions.size(), 3u);
  EXPECT_EQ(info.InnerExceptions[2].ExceptionClass, "EAbort");
  EXPECT_EQ(info.InnerExceptions[1].Message, "2");
}

TEST(ExceptionInfo, FromInfoBuildsAggregatesAndChains) {
  TQZExceptionInfo emptyAggregate{"EQZAggregateException", "none", "", etWarning, "", {}};
  OwnedException e = ExceptionFromInfo(emptyAggregate);
  auto* a = dynamic_cast<EQZAggregateException*>(e.get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(a->Message(), "none");
  EXPECT_EQ(a->ExceptionType(), etWarning);

  TQZExceptionInfo two{
      "EOSError",
      "two",
      "trace",
      etError,
      "TQZModelNode",
      {{"EConvertError", "x", "", etError, "", {}}, {"EQZException", "y", "", etHint, "", {}}}};
  e = ExceptionFromInfo(two);
  a = dynamic_cast<EQZAggregateException*>(e.get());
  ASSERT_TRUE(a);
  ASSERT_EQ(a->Count(), 2);
  EXPECT_EQ(a->GetItem(1)->Message(), "y");

  TQZExceptionInfo chain{"EOSError",     "top",
                         "trace",        etHint,
                         "TQZModelNode", {{"EConvertError", "cause", "", etError, "", {}}}};
  e = ExceptionFromInfo(chain);
  EXPECT_EQ(e->ClassName(), "EQZException");  // the named class is not re-created
  EXPECT_EQ(e->StackTrace(), "");
  auto* q = dynamic_cast<EQZException*>(e.get());
  ASSERT_TRUE(q);
  EXPECT_EQ(q->ExceptionType(), etHint);
  EXPECT_EQ(q->SenderClass(), nullptr);
  ASSERT_TRUE(q->InnerException());
  EXPECT_EQ(q->InnerException()->Message(), "cause");

  TQZExceptionInfo roundTrip = ExceptionToInfo(*ExceptionFromInfo(ExceptionToInfo(*e)));
  EXPECT_EQ(roundTrip, ExceptionToInfo(*e));
}

// ---------------------------------------------------------------------------------------
// Cloning

TEST(ExceptionClone, ConversionErrorBecomesEQZException) {
  EConvertError e("bad number");
  OwnedException c = CloneException(e);
  EXPECT_EQ(c->ClassName(), "EQZException");
  EXPECT_EQ(c->Message(), "bad number");
  EXPECT_EQ(dynamic_cast<EQZException&>(*c).ExceptionType(), etError);
}

TEST(ExceptionClone, KeepsTypeStackAndInnerTree) {
  EOSError cause("cause", 2);
  cause.SetInnerException(std::make_shared<EConvertError>("root"));
  EQZException e("top", std::make_shared<EOSError>(cause), etWarning);
  e.SetStackTrace("frames");
  OwnedException c = CloneException(e);
  auto& q = dynamic_cast<EQZException&>(*c);
  EXPECT_EQ(q.ExceptionType(), etWarning);
  EXPECT_EQ(q.StackTrace(), "frames");
  ASSERT_TRUE(q.InnerException());
  EXPECT_NE(q.InnerException().get(), e.InnerException().get());  // a copy, not shared
  ASSERT_TRUE(q.InnerException()->InnerException());
  EXPECT_EQ(q.InnerException()->InnerException()->Message(), "root");
}

TEST(ExceptionClone, AggregateClonesEveryItem) {
  EQZAggregateException a(
      "all", {std::make_shared<Exception>("1"), std::make_shared<Exception>("2")}, etHint);
  OwnedException c = CloneException(a);
  auto* ca = dynamic_cast<EQZAggregateException*>(c.get());
  ASSERT_TRUE(ca);
  EXPECT_EQ(ca->Message(), "all");
  EXPECT_EQ(ca->ExceptionType(), etHint);
  ASSERT_EQ(ca->Count(), 2);
  EXPECT_NE(ca->GetItem(0).get(), a.GetItem(0).get());
  EXPECT_EQ(ca->GetItem(1)->Message(), "2");
}

TEST(ExceptionClone, TryCloneCurrentException) {
  OwnedException out;
  EXPECT_FALSE(TryCloneCurrentException(out));
  try {
    throw 7;
  } catch (...) {
    EXPECT_FALSE(TryCloneCurrentException(out));
  }
  EXPECT_EQ(out, nullptr);
  try {
    throw EConvertError("now");
  } catch (...) {
    EXPECT_TRUE(TryCloneCurrentException(out));
  }
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Message(), "now");
}

}  // namespace
}  // namespace qz
