#include "core/lib_binding.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/exceptions.h"
#include "core/file_utils.h"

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

struct TRaised {
  std::string Message;
  int32_t Code = 0;
};
template <class F>
TRaised RaisedOSError(F call) {
  TRaised r;
  try {
    call();
    r.Message = "<nothing raised>";
  } catch (const EOSError& e) {
    r.Message = e.Message();
    r.Code = e.ErrorCode();
  }
  return r;
}

TEST(LibraryBinding, MapsSystemNamesToSonames) {
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"alglib.dll", "libalglib.so.3.19"}, {"PCRE2-8.DLL", "libpcre2-8.so.0"},
      {"mkl_64.dll", "liblapacke.so.3"},   {"liblinear.dll", "liblinear.so.4"},
      {"crypt32.dll", "libcrypto.so.3"},   {"/opt/x/libfoo.so", "/opt/x/libfoo.so"},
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
    TRaised r = RaisedOSError([] { qz_test_answer(); });
    const std::string prefix = "Failed to load library " + copy.string() + ". (Code: 126) ";
    EXPECT_EQ(r.Message.substr(0, prefix.size()), prefix);
    EXPECT_NE(r.Message.find("No such file or directory"), std::string::npos) << r.Message;
    EXPECT_EQ(r.Code, 126);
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
    TRaised r = RaisedOSError([] { MissingExport(); });
    const std::string prefix =
        "Failed to get proc address for qz_test_absent (" + copy.string() + "). (Code: 127) ";
    EXPECT_EQ(r.Message.substr(0, prefix.size()), prefix) << r.Message;
    EXPECT_NE(r.Message.find("undefined symbol"), std::string::npos) << r.Message;
    EXPECT_EQ(r.Code, 127);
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

}  // namespace
}  // namespace qz
