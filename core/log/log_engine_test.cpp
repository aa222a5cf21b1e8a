/*
 * Checks the logging engine from end to end: a record enters at a logger, passes the level and
 * threshold checks, goes to the appenders of that logger and its parents, and comes out as text in
 * an in-memory stream. The LogEngine fixture gives each test its own hierarchy and one appender
 * named "mem", and hooks the debug output so that the engine's complaints about itself can be
 * compared line by line. Written() and fDebug.Lines() are thus two separate sinks. The list of
 * levels lies outside the fixture, so a level that one test registers is still listed for later
 * tests in the same process.
 */
#include "core/log/log_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/log/log_queue.h"

namespace qz {
namespace {

// Captures the debug output (the engine's internal log) for the test's lifetime.
class DebugOutputCapture {
 public:
  // The hook captures this and appends to fLines, so the object must stay at its address while the
  // hook is installed. The hook that was active before is kept in fOld.
  DebugOutputCapture() {
    fOld = SetDebugOutputHook([this](std::string_view t) { fLines.emplace_back(t); });
  }
  // Runs before fLines is destroyed, so no output can reach a dead vector. Captures must end in
  // the reverse order of their creation, or an outer hook is put back too early.
  ~DebugOutputCapture() { SetDebugOutputHook(std::move(fOld)); }
  const std::vector<std::string>& Lines() const { return fLines; }

 private:
  TDebugOutputHook fOld;
  std::vector<std::string> fLines;
};

// A stream that can be made to fail.
class FlakyStream : public TLogStream {
 public:
  // Holds only a pointer to the caller's flag. The test flips the flag between records to break or
  // repair the stream, and the flag must outlive each write.
  explicit FlakyStream(bool* failing) : fFailing(failing) {}
  void Write(std::string_view bytes) override {
    // Throws before anything is appended, so a failed write leaves Data unchanged. The text and
    // the code return in the engine's report as "(28) boom".
    if (*fFailing) throw EOSError("boom", 28);
    Data.append(bytes);
  }
  int64_t Size() override { return static_cast<int64_t>(Data.size()); }
  void Truncate() override { Data.clear(); }
  std::string Data;

 private:
  bool* fFailing;
};

// fDebug is declared first and so destroyed last: whatever the hierarchy or the appender reports
// while being destroyed is still captured. fStream is a plain pointer into the stream that the
// appender owns, so it is valid only as long as that stream is.
class LogEngine : public ::testing::Test {
 protected:
  LogEngine() {
    auto stream = std::make_unique<TLogStringStream>();
    fStream = stream.get();
    // No layout is passed, yet records come out as "info - kept": the appender then uses a simple
    // layout. Calling SetLayout(nullptr) later is different and leaves it with none.
    fAppender = std::make_shared<TLogStreamAppender>("mem", nullptr, std::move(stream));
  }
  std::string Written() const { return fStream->Data(); }

  DebugOutputCapture fDebug;
  TLogHierarchy fHierarchy;
  TLogStringStream* fStream;
  std::shared_ptr<TLogStreamAppender> fAppender;
};

TEST(TLogLevel, TheEightLevelsAreFoundByExactName) {
  struct Case {
    std::string_view name;
    int32_t value;
  };
  // The numbers are the severity scale: a record passes when its level is at least the level set.
  // "off" and "all" are the two ends of int32_t, so they lie above and below the other six.
  for (const Case& c : {Case{"off", 2147483647}, Case{"fatal", 50000}, Case{"error", 40000},
                        Case{"warn", 30000}, Case{"info", 20000}, Case{"debug", 10000},
                        Case{"trace", 5000}, Case{"all", std::numeric_limits<int32_t>::min()}}) {
    const TLogLevel* level = FindLogLevel(c.name, nullptr);
    ASSERT_NE(level, nullptr) << c.name;
    EXPECT_EQ(level->Value, c.value);
    EXPECT_EQ(level->Name, c.name);
  }
  // The lookup is case-sensitive, so "Info" does not match "info" and the second argument comes
  // back as the fallback.
  EXPECT_EQ(FindLogLevel("Info", &LogLevelWarn), &LogLevelWarn);
  EXPECT_EQ(FindLogLevel("", nullptr), nullptr);
  // A level counts as severe as itself (40000 against 40000), while info against warn (20000
  // against 30000) does not.
  EXPECT_TRUE(LogLevelError.IsAsSevereAs(LogLevelError));
  EXPECT_FALSE(LogLevelInfo.IsAsSevereAs(LogLevelWarn));
}

TEST_F(LogEngine, RootStartsAtErrorAndPassesInfoOnceItsLevelIsInfo) {
  TLogRoot& root = fHierarchy.Root();
  root.AddAppender(fAppender);
  // With the starting level error, an info record (20000 < 40000) is dropped before it reaches the
  // appender.
  EXPECT_EQ(root.EffectiveLevel().Name, "error");
  root.Info("dropped");
  EXPECT_EQ(Written(), "");
  root.SetLevel(&LogLevelInfo);
  root.Info("kept");
  EXPECT_EQ(Written(), "info - kept\r\n");
}

TEST_F(LogEngine, ALoggerWithoutAppendersReportsTwoInternalErrors) {
  TLogLogger& logger = fHierarchy.LoggerByName("a.b");
  // Opens the level completely, so that the missing appenders are the only reason the record goes
  // nowhere. Neither "a.b" nor its parents have one.
  logger.SetLevel(&LogLevelAll);
  logger.Info("nobody listens");
  EXPECT_EQ(fDebug.Lines(),
            (std::vector<std::string>{"error - No appenders could be found for logger \"a.b\"\r\n",
                                      "error - Please initialise the Log4D system properly\r\n"}));
}

TEST_F(LogEngine, NamesFormAHierarchyAndRecordsPassToParents) {
  // Asking for "a.b.c" also creates the loggers "a.b" and "a" above it. A later lookup by name
  // returns the same object, not a second one.
  TLogLogger& c = fHierarchy.LoggerByName("a.b.c");
  ASSERT_NE(c.Parent(), nullptr);
  EXPECT_EQ(c.Parent()->Name(), "a.b");
  EXPECT_EQ(c.Parent()->Parent()->Name(), "a");
  EXPECT_EQ(c.Parent()->Parent()->Parent(), &fHierarchy.Root());
  EXPECT_EQ(&fHierarchy.LoggerByName("a.b"), c.Parent());

  fHierarchy.Root().SetLevel(&LogLevelInfo);  // inherited by c
  auto own =
      std::make_shared<TLogStreamAppender>("own", nullptr, std::make_unique<TLogStringStream>());
  c.AddAppender(own);
  fHierarchy.LoggerByName("a").AddAppender(fAppender);
  // The count covers what a record from c would reach: its own appender and the one at "a", hence
  // 2. With passing to the parent switched off, just its own remains.
  EXPECT_EQ(c.AppenderCount(), 2);
  c.Warn("up");
  EXPECT_EQ(Written(), "warn - up\r\n");
  c.SetPassToParent(false);
  EXPECT_EQ(c.AppenderCount(), 1);
  c.Warn("stays");
  EXPECT_EQ(Written(), "warn - up\r\n");
  EXPECT_EQ(static_cast<TLogStringStream*>(own->Stream())->Data(), "warn - up\r\nwarn - stays\r\n");
}

TEST_F(LogEngine, ThresholdOfTheHierarchyAndOfTheAppender) {
  TLogRoot& root = fHierarchy.Root();
  root.SetLevel(&LogLevelAll);
  root.AddAppender(fAppender);
  // The appender's threshold works in addition to the logger's level: the root lets everything
  // through, but info (20000) is below warn (30000) and error (40000) is not.
  fAppender->SetOption("threshold", "warn");
  root.Info("below");
  root.Error("above");
  EXPECT_EQ(Written(), "error - above\r\n");
  fAppender->SetOption("threshold", "nonsense");  // unknown: all
  EXPECT_EQ(fAppender->Threshold(), &LogLevelAll);

  // The threshold of the hierarchy overrules the loggers: error is disabled although the root's
  // level is still "all".
  fHierarchy.SetThreshold(&LogLevelFatal);
  EXPECT_FALSE(root.IsEnabled(LogLevelError));
  EXPECT_TRUE(root.IsEnabled(LogLevelFatal));
}

TEST_F(LogEngine, AClosedAppenderWritesNothingAndSaysSo) {
  TLogRoot& root = fHierarchy.Root();
  root.AddAppender(fAppender);
  fAppender->Close();
  // Error is used because a fresh root passes nothing lower. The record therefore gets as far as
  // the closed appender, which refuses it with a warning and does not throw.
  root.Error("late");
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(fDebug.Lines(),
            (std::vector<std::string>{"warn - Not allowed to write to a closed appender\r\n"}));
}

TEST_F(LogEngine, MisuseGoesToTheInternalLog) {
  // Null is refused with a warning, and the appender still has a handler afterwards. The root
  // cannot go without a level either, as it has no parent to inherit from, so null makes it debug.
  fAppender->SetErrorHandler(nullptr);
  EXPECT_NE(fAppender->ErrorHandler(), nullptr);
  fHierarchy.Root().SetLevel(nullptr);
  EXPECT_EQ(fHierarchy.Root().Level(), &LogLevelDebug);

  fAppender->SetLayout(nullptr);
  fHierarchy.Root().AddAppender(fAppender);
  fHierarchy.Root().Error("x");
  fHierarchy.Root().Error("y");  // the error handler reports once
  // The lines come in the order of the calls above. Two records failed for want of a layout, but
  // there is just one report about it.
  EXPECT_EQ(fDebug.Lines(),
            (std::vector<std::string>{"warn - An appender cannot have a nil error handler\r\n",
                                      "error - The root can't have a nil level\r\n",
                                      "error - No layout set for appender named \"mem\"\r\n"}));
  EXPECT_EQ(Written(), "");
}

TEST_F(LogEngine, FiltersDecideInOrder) {
  struct Fixed : TLogFilter {
    explicit Fixed(std::string_view word, Decision d) : fWord(word), fDecision(d) {}
    Decision Decide(const TLogEvent& e) override {
      // Neutral passes the decision on to the next filter, while Accept or Deny settles it at
      // once.
      return e.Message.find(fWord) != std::string::npos ? fDecision : Neutral;
    }
    std::string fWord;
    Decision fDecision;
  };
  TLogRoot& root = fHierarchy.Root();
  root.AddAppender(fAppender);
  fAppender->AddFilter(std::make_shared<Fixed>("keep", TLogFilter::Accept));
  fAppender->AddFilter(std::make_shared<Fixed>("drop", TLogFilter::Deny));
  // "drop" is neutral to the first filter and denied by the second. "keep drop" is accepted by the
  // first, so the second is never decisive. "plain" is neutral to both, and a record that no
  // filter decides is written.
  for (const char* m : {"drop", "keep drop", "plain"}) root.Error(m);
  EXPECT_EQ(Written(), "error - keep drop\r\nerror - plain\r\n");
}

TEST_F(LogEngine, ValuesBecomeTheJsonExtraText) {
  TLogEvent seen;
  struct Spy : TLogCustomLayout {
    explicit Spy(TLogEvent* out) : fOut(out) {}
    using TLogCustomLayout::Format;
    // Appends no text; it copies the event out so that the test can look at the fields a layout is
    // given.
    void Format(const TLogEvent& e, std::string&) const override { *fOut = e; }
    TLogEvent* fOut;
  };
  fAppender->SetLayout(std::make_shared<Spy>(&seen));
  TLogRoot& root = fHierarchy.Root();
  root.AddAppender(fAppender);

  const std::string_view names2[] = {"A", "B"};
  const TVarRec values2[] = {TVarRec(1), TVarRec(true)};
  root.LogValues(LogLevelError, "m", names2, values2);
  EXPECT_EQ(seen.Extra, "{\"A\": 1, \"B\": true}");
  EXPECT_EQ(seen.Message, "m");
  EXPECT_EQ(seen.LoggerName(), "root");

  const std::string_view names3[] = {"A", "B", "C"};
  // Three names meet two values: the surplus name "C" is left out and the pairs stop at the
  // shorter list.
  root.LogValues(LogLevelError, "", names3, values2);
  EXPECT_EQ(seen.Extra, "{\"A\": 1, \"B\": true}");

  const std::string_view names1[] = {"X"};
  // JSON has no number for NaN, so it is written as the quoted text "NaN".
  const TVarRec nan[] = {TVarRec(std::nan(""))};
  root.LogValues(LogLevelError, "", names1, nan);
  EXPECT_EQ(seen.Extra, "{\"X\": \"NaN\"}");

  const std::runtime_error err("why");
  // The exception is handed over by pointer. Its what() text becomes ErrorMessage, which the
  // layouts can print separately from the message.
  root.Error("with error", &err);
  EXPECT_EQ(seen.ErrorMessage, "why");
  EXPECT_FALSE(seen.ErrorClass.empty());
}

TEST_F(LogEngine, AnAsynchronousAppenderWritesOnFlush) {
  TLogLogger& logger = fHierarchy.LoggerByName("q");
  logger.SetLevel(&LogLevelAll);
  logger.AddAppender(fAppender, /*async=*/true);
  EXPECT_TRUE(fAppender->Async());
  logger.Info("one");
  logger.Info("two");
  ASSERT_NE(fAppender->Queue(), nullptr);
  // The records go through a queue, so the stream may be read only after Flush has brought them
  // out. They arrive in the order they were logged.
  logger.Flush();
  EXPECT_EQ(Written(), "info - one\r\ninfo - two\r\n");
  // Closing stops the queue: later records are refused.
  fAppender->Close();
  EXPECT_TRUE(fAppender->Queue()->Stopped());
}

TEST_F(LogEngine, AfterWriteErrorsTheAppenderKeepsWritingAndReportsTheLossOnce) {
  bool failing = true;
  auto stream = std::make_unique<FlakyStream>(&failing);
  FlakyStream* flaky = stream.get();
  auto appender = std::make_shared<TLogStreamAppender>("disk", nullptr, std::move(stream));
  TLogRoot& root = fHierarchy.Root();
  root.AddAppender(appender);
  // A failing stream must not disturb the program that logs: the exception stays inside the
  // appender, which counts the record as lost.
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(root.Error("lost"));
  EXPECT_EQ(appender->LostRecords(), 3u);
  failing = false;
  root.Error("back");
  // The first write that works puts the notice about the 3 lost records ahead of the new record,
  // which marks the gap at its place in the log. The counter then starts again from zero.
  EXPECT_EQ(flaky->Data,
            "warn - 3 log records could not be written and were lost\r\nerror - back\r\n");
  EXPECT_EQ(appender->LostRecords(), 0u);
  failing = true;
  root.Error("lost again");
  // Four writes have failed by now, three before the recovery and one after it, yet only the first
  // was reported.
  EXPECT_EQ(
      fDebug.Lines(),
      (std::vector<std::string>{"error - Failed to write to appender \"disk\" - (28) boom\r\n"}));
  // Still failing when closed: the loss is shown on the error output instead.
  appender->Close();
  // The count is 1, not 4, because the earlier three were already accounted for in the stream.
  EXPECT_EQ(fDebug.Lines().back(),
            "Failed to write to appender \"disk\" - 1 log records could not be written and were "
            "lost\n");
}

TEST_F(LogEngine, ClosingWritesTheLossNoticeOrShowsTheLossOnStandardError) {
  for (const bool writableAtClose : {true, false}) {
    SCOPED_TRACE(writableAtClose);
    bool failing = true;
    auto stream = std::make_unique<FlakyStream>(&failing);
    FlakyStream* flaky = stream.get();
    auto appender = std::make_shared<TLogStreamAppender>("disk", nullptr, std::move(stream));
    // The hierarchy lives through both rounds, so each round takes a logger of its own.
    TLogLogger& logger = fHierarchy.LoggerByName(writableAtClose ? "w" : "f");
    logger.SetPassToParent(false);
    logger.AddAppender(appender);
    logger.Error("one");
    logger.Error("two");
    failing = !writableAtClose;
    // Takes out the fixture's hook, because with a hook in place the text would go there and not
    // to standard error. It is put back as soon as the captured text has been read.
    const TDebugOutputHook hook = SetDebugOutputHook({});  // standard error, no switch needed
    ::testing::internal::CaptureStderr();
    appender->Close();
    const std::string error = ::testing::internal::GetCapturedStderr();
    SetDebugOutputHook(hook);
    // The logger outlives this round, but the stream points to the local flag failing, so the
    // appender is detached before the flag goes out of scope.
    logger.RemoveAllAppenders(false);
    if (writableAtClose) {
      EXPECT_EQ(flaky->Data, "warn - 2 log records could not be written and were lost\r\n");
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(flaky->Data, "");
      EXPECT_EQ(error,
                "Failed to write to appender \"disk\" - 2 log records could not be written and "
                "were lost\n");
    }
  }
}

TEST_F(LogEngine, ResetAllClosesEveryAppenderAndClearsLevels) {
  std::vector<std::string> heard;
  fHierarchy.AddListener([&](TLogLogger& l, const TLogAppenderRef& a, bool added) {
    // Builds entries such as "x+mem" for an appender added and "x-mem" for one removed.
    heard.push_back(l.Name() + (added ? "+" : "-") + a->Name());
  });
  TLogLogger& x = fHierarchy.LoggerByName("x");
  x.SetLevel(&LogLevelFatal);
  x.SetPassToParent(false);
  x.AddAppender(fAppender);
  x.AddAppender(fAppender);  // listed once
  fHierarchy.ResetAll();
  EXPECT_TRUE(fAppender->Closed());
  // A null level means that x inherits from its parent again. The root cannot inherit and is set
  // to debug, which is not the error level it starts with.
  EXPECT_EQ(x.Level(), nullptr);
  EXPECT_TRUE(x.PassToParent());
  EXPECT_EQ(x.AppenderCount(), 0);
  EXPECT_EQ(fHierarchy.Root().Level(), &LogLevelDebug);
  EXPECT_EQ(heard, (std::vector<std::string>{"x+mem"}));  // listeners are removed first
}

// Objects to render: a base class with a renderer, a descendant without one of its own, and
// an unrelated class.
class TRenderedBase : public TQZCustomInterfacedObject {
  QZ_CLASS(TRenderedBase, TQZCustomInterfacedObject)
 public:
  std::string Text = "base";
};
// Has no renderer at first, so a lookup for it has to climb to TRenderedBase.
class TRenderedChild : public TRenderedBase {
  QZ_CLASS(TRenderedChild, TRenderedBase)
};
class TNotRendered : public TQZCustomInterfacedObject {
  QZ_CLASS(TNotRendered, TQZCustomInterfacedObject)
};

class TextRenderer : public TLogCustomRenderer {
 public:
  explicit TextRenderer(std::string prefix) : fPrefix(std::move(prefix)) {}
  std::string Render(const TQZObject& obj) override {
    // The cast is unchecked, so this renderer may be registered only for TRenderedBase and classes
    // derived from it.
    return fPrefix + static_cast<const TRenderedBase&>(obj).Text;
  }

 private:
  std::string fPrefix;
};

TEST_F(LogEngine, ObjectsAreLoggedThroughTheRendererOfTheirClassOrNearestAncestor) {
  TLogRoot& root = fHierarchy.Root();
  root.SetLevel(&LogLevelInfo);
  root.AddAppender(fAppender);
  fHierarchy.AddRenderer(TRenderedBase::StaticClass(), std::make_shared<TextRenderer>("obj "));
  auto child = Make<TRenderedChild>();
  child->Text = "child";
  root.Info(*child);
  root.Debug(*child);  // below the level: not rendered, not written
  EXPECT_EQ(Written(), "info - obj child\r\n");
  // A renderer of the class itself wins over the ancestor's.
  fHierarchy.AddRenderer(TRenderedChild::StaticClass(), std::make_shared<TextRenderer>("kid "));
  root.Warn(*child);
  EXPECT_EQ(Written(), "info - obj child\r\nwarn - kid child\r\n");
  // A nil renderer removes the class's own one: the ancestor's renders again.
  fHierarchy.AddRenderer(TRenderedChild::StaticClass(), nullptr);
  root.Warn(*child);
  EXPECT_EQ(Written(), "info - obj child\r\nwarn - kid child\r\nwarn - obj child\r\n");

  auto other = Make<TNotRendered>();
  // Neither the class nor an ancestor has a renderer. Unlike a failed write, this does reach the
  // caller, as EAbort, after the internal log has named the class.
  EXPECT_THROW(root.Error(*other), EAbort);
  EXPECT_EQ(fDebug.Lines(),
            (std::vector<std::string>{"error - No renderer found for class TNotRendered\r\n"}));
  // ResetAll removes the renderers.
  fHierarchy.ResetAll();
  // The lookup for the child finds nothing, which shows that the ancestor's renderer is gone as
  // well.
  EXPECT_EQ(fHierarchy.FindRenderer(TRenderedChild::StaticClass()), nullptr);
}

TEST(TLogLevel, RegisteredLevelsAreFoundAndReplacedByValue) {
  // 25000 lies between warn (30000) and info (20000), which fixes the two neighbours checked
  // below.
  const TLogLevel* notice = RegisterLogLevel(25000, "notice");
  EXPECT_EQ(FindLogLevel("notice", nullptr), notice);
  auto levels = LogLevels();
  auto at = std::find(levels.begin(), levels.end(), notice);
  ASSERT_NE(at, levels.end());
  EXPECT_EQ(*(at - 1), &LogLevelWarn);  // sorted by descending value
  EXPECT_EQ(*(at + 1), &LogLevelInfo);
  // An appender's threshold option finds it.
  TLogStreamAppender appender("a", nullptr, std::make_unique<TLogStringStream>());
  appender.SetOption("threshold", "notice");
  EXPECT_EQ(appender.Threshold(), notice);

  // The same value replaces it in the list; the replaced level stays usable.
  const TLogLevel* remark = RegisterLogLevel(25000, "remark");
  EXPECT_EQ(FindLogLevel("notice", nullptr), nullptr);
  EXPECT_EQ(FindLogLevel("remark", nullptr), remark);
  EXPECT_EQ(notice->Name, "notice");
  // The number of levels is unchanged, because "remark" took the place of "notice" and was not
  // added beside it.
  EXPECT_EQ(LogLevels().size(), levels.size());
  EXPECT_EQ(FindLogLevel("warn", nullptr), &LogLevelWarn);

  // A constant level is listed as it is; nil registers nothing.
  static constexpr TLogLevel kAudit{45000, "audit"};
  RegisterLogLevel(&kAudit);
  RegisterLogLevel(nullptr);
  EXPECT_EQ(FindLogLevel("audit", nullptr), &kAudit);
  levels = LogLevels();
  at = std::find(levels.begin(), levels.end(), &kAudit);
  ASSERT_NE(at, levels.end());
  EXPECT_EQ(*(at - 1), &LogLevelFatal);
  EXPECT_EQ(*(at + 1), &LogLevelError);
}

TEST_F(LogEngine, ErrorHandlerSettersReportAtDebugLevel) {
  // The setters report at debug level, which the internal log drops unless this switch is on. The
  // switch is global, so it is turned off again for the tests that follow.
  SetLogLogDebugInternals(true);
  auto handler = std::make_shared<TLogOnlyOnceErrorHandler>();
  auto backup = std::make_shared<TLogStreamAppender>("backup");
  handler->SetAppender(fAppender);
  handler->SetBackupAppender(backup);
  handler->SetLogger(&fHierarchy.LoggerByName("a.b"));
  SetLogLogDebugInternals(false);
  handler->SetLogger(nullptr);  // debug messages are dropped again
  EXPECT_EQ(handler->Appender(), fAppender);
  EXPECT_EQ(handler->BackupAppender(), backup);
  EXPECT_EQ(handler->Logger(), nullptr);
  EXPECT_EQ(fDebug.Lines(), (std::vector<std::string>{
                                "debug - Setting appender \"mem\" in error handler\r\n",
                                "debug - Setting backup appender \"backup\" in error handler\r\n",
                                "debug - Setting logger \"a.b\" in error handler\r\n"}));
  // The appenders are held weakly: an appender holding this handler is not kept alive by it.
  backup.reset();
  EXPECT_EQ(handler->BackupAppender(), nullptr);
}

TEST(TLogCustomLayout, DateFormatOptionKeepsTheFixedFormForTheDefaultText) {
  TLogSimpleLayout layout;
  EXPECT_EQ(layout.GetOption("dateFormat"), kLogDefaultDateFormat);
  layout.SetOption("dateFormat", "yyyy");
  EXPECT_EQ(layout.GetOption("dateFormat"), "yyyy");
  // This is the default format spelled out. The layout recognises it and goes back to the fixed
  // form, so GetOption returns the same text as for a new layout.
  layout.SetOption("dateFormat", "yyyy-mm-dd\"T\"hh\":\"nn\":\"ss.zzz");
  EXPECT_EQ(layout.GetOption("dateFormat"), kLogDefaultDateFormat);
  EXPECT_EQ(layout.ContentType(), "text/plain");
}

}  // namespace
}  // namespace qz
