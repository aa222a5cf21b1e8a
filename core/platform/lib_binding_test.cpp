#include "core/platform/lib_binding.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/log/logger_file.h"
#include "core/platform/file_utils.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The stand-in library is copied here by the test; until then the file is missing.
char gTestLibraryPath[4096];

QZ_DELAYED_LIBRARY(TestLibrary, gTestLibraryPath);
QZ_DELAYED_PROC(TestLibrary, qz_test_weighted4, double(double, double, double, double));
QZ_DELAYED_PROC(TestLibrary, qz_test_mixed, int64_t(int32_t, double, const char*, int64_t));
QZ_DELAYED_PROC(TestLibrary, qz_test_answer, int());
QZ_DELAYED_PROC(TestLibrary, qz_test_init_rounding, int());
QZ_DELAYED_PROC_NAMED(TestLibrary, MissingExport, "qz_test_absent", int());

QZ_DELAYED_LIBRARY(PcreLibrary, "pcre2-8.dll");
QZ_DELAYED_PROC(PcreLibrary, pcre2_config_8, int(uint32_t, void*));

TEST(LibraryBinding, MapsSystemNamesToSonames) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"alglib.dll", "libalglib.so.3.19"}, {"PCRE2-8.DLL", "libpcre2-8.so.0"},
      {"mkl_64.dll", "liblapacke.so.3"},   {"liblinear.dll", "liblinear.so.4"},
      {"crypt32.dll", "libcrypto.so.3"},   {"/opt/x/libfoo.so", "/opt/x/libfoo.so"},
      {"sqlite3.dll", "libsqlite3.so.0"},  {"sqlcipher.dll", "libsqlcipher.so.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(LibraryFileName(c.name), c.file);
}

TEST(LibraryBinding, BindsASystemLibraryByItsSystemName) {
  EXPECT_GT(pcre2_config_8(11 /* version text length */, nullptr), 0);
  EXPECT_TRUE(pcre2_config_8.Bound());
  EXPECT_TRUE(PcreLibrary.Loaded());
}

// One test walks the library's whole life: binding is permanent once done.
TEST(LibraryBinding, LoadsOnFirstCallRetriesAndKeepsTheFloatEnvironment) {
  if (TestLibrary.Loaded()) GTEST_SKIP() << "bound for good by an earlier run in this process";
  fs::path folder = CreateUniqueFolder();
  fs::path copy = folder / "libqz_stand_in.so";
  std::strncpy(gTestLibraryPath, copy.c_str(), sizeof gTestLibraryPath - 1);

  // Missing file: every call fails with the load error, and nothing is bound.
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::TRaisedError r = testing::OSErrorOf<EOSError>([] { qz_test_answer(); });
    const std::string prefix = "Failed to load library " + copy.string() + ". (Code: 126) ";
    EXPECT_EQ(r.Message.substr(0, prefix.size()), prefix);
    EXPECT_NE(r.Message.find("No such file or directory"), std::string::npos) << r.Message;
    EXPECT_EQ(r.OSCode, 126);
  }
  EXPECT_FALSE(TestLibrary.Loaded());
  EXPECT_FALSE(qz_test_answer.Bound());

  // Whatever happens below, the tests after this one get the settings back.
  struct TFloatEnvGuard {
    fenv_t saved;
    TFloatEnvGuard() { fegetenv(&saved); }
    ~TFloatEnvGuard() { fesetenv(&saved); }
  } guard;

  // The file appears: the next call loads it. Its initialisation changes the rounding mode
  // and unmasks division by zero; the caller's settings are back afterwards.
  fs::copy_file(QZ_TESTLIB_PATH, copy);
  const int roundingBefore = fegetround();
  const int trapsBefore = fegetexcept();
  const unsigned csrBefore = _mm_getcsr();
  EXPECT_EQ(qz_test_weighted4(1.5, 2.25, 3.125, 4.0625), 4399.0);
  EXPECT_EQ(fegetround(), roundingBefore);
  EXPECT_EQ(fegetexcept(), trapsBefore);
  EXPECT_EQ(_mm_getcsr(), csrBefore);
  EXPECT_EQ(qz_test_init_rounding(), FE_UPWARD);  // the library did change it
  EXPECT_TRUE(TestLibrary.Loaded());
  EXPECT_TRUE(qz_test_weighted4.Bound());
  EXPECT_EQ(qz_test_weighted4(-1.0, 0.5, 0.25, 0.125), 154.0);  // through the bound cell
  EXPECT_EQ(qz_test_mixed(7, 0.5, "abc", 9), 307000509);

  // A missing export fails each time; the library's other functions still bind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::TRaisedError r = testing::OSErrorOf<EOSError>([] { MissingExport(); });
    const std::string prefix =
        "Failed to get proc address for qz_test_absent (" + copy.string() + "). (Code: 127) ";
    EXPECT_EQ(r.Message.substr(0, prefix.size()), prefix) << r.Message;
    EXPECT_NE(r.Message.find("undefined symbol"), std::string::npos) << r.Message;
    EXPECT_EQ(r.OSCode, 127);
  }
  EXPECT_FALSE(MissingExport.Bound());

  // Many threads make the first call of one function at once.
  std::atomic<int> sum{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { sum += qz_test_answer(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sum.load(), 8 * 42);
  EXPECT_TRUE(qz_test_answer.Bound());

  fs::remove_all(folder);
}

// ---------------------------------------------------------------------------------------
// Exception stack traces

class EDerivedAccessViolation : public EAccessViolation {
  QZ_EXCEPTION(EDerivedAccessViolation, EAccessViolation)

 public:
  using EAccessViolation::EAccessViolation;
};

class EUntracedError : public EConvertError {
  QZ_EXCEPTION(EUntracedError, EConvertError)

 public:
  using EConvertError::EConvertError;
  bool RecordsStackTrace() const noexcept override { return false; }
};

class EDerivedUntracedError : public EUntracedError {
  QZ_EXCEPTION(EDerivedUntracedError, EUntracedError)

 public:
  using EUntracedError::EUntracedError;
};

// Restores the trace switch after each test.
class ExceptionTracing : public ::testing::Test {
 protected:
  void TearDown() override { SetTraceExceptions(fSaved); }

 private:
  bool fSaved = TraceExceptionsFlag.load();
};

template <class E>
E Caught(const Exception& raised) {
  try {
    raised.Raise();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "nothing of the expected class raised";
  return E("");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

uintptr_t FrameAddress(const std::string& line) {
  EXPECT_EQ(line.front(), '[') << line;
  return static_cast<uintptr_t>(std::stoull(line.substr(1, line.find(']') - 1), nullptr, 16));
}

[[gnu::noinline]] EConvertError RaiseConvertErrorHere() {
  return Caught<EConvertError>(EConvertError("Bad number"));
}

// Raises at the bottom of `depth` nested calls (when `raise` is set).
[[gnu::noinline]] void RaiseFromDepth(int depth, bool raise, int& unwound) {
  if (depth > 0) {
    RaiseFromDepth(depth - 1, raise, unwound);
    ++unwound;  // keeps the call from becoming a jump
    return;
  }
  if (raise) CreateErrorFmt("Deep %d", {depth})->Raise();
}

TEST_F(ExceptionTracing, FrameCountFollowsTheSwitchAndAccessViolations) {
  const EConvertError convert("x");
  const EQZException own("x");
  const EAccessViolation violation("x");
  const EDerivedAccessViolation derived("x");
  const EUntracedError untraced("x");
  const EDerivedUntracedError derivedUntraced("x");
  const struct {
    bool tracing;
    const Exception* e;
    uint32_t frames;
  } cases[] = {
      {false, &convert, 0},
      {false, &own, 0},
      {false, &violation, TracedExceptionFrames},
      {false, &derived, TracedExceptionFrames},
      {true, &convert, TracedExceptionFrames},
      {true, &violation, TracedExceptionFrames},
      {false, &untraced, 0},
      {true, &untraced, 0},
      {true, &derivedUntraced, 0},
  };
  EXPECT_EQ(TracedExceptionFrames, 1024u);
  for (const auto& c : cases) {
    SetTraceExceptions(c.tracing);
    EXPECT_EQ(ExceptionFrameCount(*c.e), c.frames) << c.e->ClassName() << " tracing " << c.tracing;
  }
}

TEST_F(ExceptionTracing, OnlyAccessViolationsCarryATraceWhileTheSwitchIsOff) {
  SetTraceExceptions(false);
  EXPECT_EQ(RaiseConvertErrorHere().StackTrace(), "");
  EXPECT_NE(Caught<EAccessViolation>(EAccessViolation("Access violation")).StackTrace(), "");
  EXPECT_NE(Caught<EAccessViolation>(EDerivedAccessViolation("Access violation")).StackTrace(), "");

  SetTraceExceptions(true);
  EXPECT_NE(RaiseConvertErrorHere().StackTrace(), "");
  EXPECT_NE(Caught<EAccessViolation>(EAccessViolation("Access violation")).StackTrace(), "");
}

TEST_F(ExceptionTracing, ClassesThatOptOutAreRaisedWithoutATrace) {
  SetTraceExceptions(true);
  EXPECT_EQ(Caught<EUntracedError>(EUntracedError("Quiet")).StackTrace(), "");
  EXPECT_EQ(Caught<EUntracedError>(EDerivedUntracedError("Quiet")).StackTrace(), "");
  try {  // built by the factory and raised through a base pointer
    CreateErrorOfClass("Quiet", ExceptClassOf<EUntracedError>)->Raise();
  } catch (const EUntracedError& e) {
    EXPECT_EQ(e.Message(), "Quiet");
    EXPECT_EQ(e.StackTrace(), "");
  }
  // The parent class is still traced.
  EXPECT_NE(RaiseConvertErrorHere().StackTrace(), "");
}

TEST_F(ExceptionTracing, TraceStartsAtTheRaiserAndLeavesTheRaisedObjectAlone) {
  SetTraceExceptions(true);
  const EConvertError original("Bad number");
  EConvertError caught = Caught<EConvertError>(original);
  EXPECT_EQ(original.StackTrace(), "");  // the thrown copy carries the trace

  caught = RaiseConvertErrorHere();
  EXPECT_EQ(caught.Message(), "Bad number");
  const std::vector<std::string> lines = Lines(caught.StackTrace());
  ASSERT_GE(lines.size(), 2u) << caught.StackTrace();
  // The first frame is the return address into the function that called Raise(): the
  // capturing code's own frames are left out.
  const auto start = reinterpret_cast<uintptr_t>(&Caught<EConvertError>);
  const uintptr_t first = FrameAddress(lines[0]);
  EXPECT_GT(first, start) << lines[0];
  EXPECT_LT(first, start + 4096) << lines[0];
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_GT(FrameAddress(line), 0u) << line;
  }
}

TEST_F(ExceptionTracing, RaisingAgainKeepsTheFirstTrace) {
  SetTraceExceptions(true);
  const EConvertError first = RaiseConvertErrorHere();
  ASSERT_NE(first.StackTrace(), "");
  EXPECT_EQ(Caught<EConvertError>(first).StackTrace(), first.StackTrace());
}

TEST_F(ExceptionTracing, DepthIsBoundedByTheFrameCount) {
  SetTraceExceptions(true);
  const int depth = static_cast<int>(TracedExceptionFrames) + 100;
  try {
    int unwound = 0;
    RaiseFromDepth(depth, true, unwound);
    ADD_FAILURE() << "nothing raised";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "Deep 0");
    EXPECT_EQ(Lines(e.StackTrace()).size(), TracedExceptionFrames);
  }
  EXPECT_EQ(CaptureStackTrace(0), "");
  EXPECT_EQ(Lines(CaptureStackTrace(3)).size(), 3u);
}

TEST_F(ExceptionTracing, LogJsonHasTheStackTraceOnlyWhenCaptured) {
  for (bool tracing : {false, true}) {
    SetTraceExceptions(tracing);
    std::string json;
    try {
      CreateErrorFmt("File %s not found", {"a.txt"})->Raise();
    } catch (const Exception& e) {
      json = ExceptionToLogJson(e);
    }
    const std::string head =
        R"({"Message": "File a.txt not found", "ExceptionClass": "EQZException")";
    EXPECT_EQ(json.substr(0, head.size()), head) << json;
    if (!tracing) {
      EXPECT_EQ(json, head + "}");
      continue;
    }
    const std::string member = R"(, "StackTrace": "[)";
    ASSERT_EQ(json.substr(head.size(), member.size()), member) << json;
    EXPECT_EQ(json.find('\r'), std::string::npos);  // frame separators are escaped
    EXPECT_NE(json.find(R"(\r\n[)"), std::string::npos) << json;
    EXPECT_EQ(json.substr(json.size() - 2), "\"}");
  }
}

}  // namespace
}  // namespace qz
