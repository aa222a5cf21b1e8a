// A small shared library that the run-time binding tests load. Loading it changes the
// floating-point rounding mode and unmasks division by zero, as some vendor libraries do.
#include <fenv.h>

#include <cstdint>

namespace {
int gRoundingAfterInit = -1;

__attribute__((constructor)) void ChangeFloatEnvironment() {
  ::fesetround(FE_UPWARD);
  ::feenableexcept(FE_DIVBYZERO);
  gRoundingAfterInit = ::fegetround();
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) double qz_test_weighted4(double a, double b, double c,
                                                                double d) {
  return a + 10.0 * b + 100.0 * c + 1000.0 * d;
}

__attribute__((visibility("default"))) int64_t qz_test_mixed(int32_t i, double x, const char* s,
                                                             int64_t j) {
  int64_t length = 0;
  while (s && s[length]) ++length;
  return i * 1000000 + static_cast<int64_t>(x * 1000.0) + length * 100000000 + j;
}

__attribute__((visibility("default"))) int qz_test_answer() { return 42; }

// The rounding mode the library's initialisation left behind.
__attribute__((visibility("default"))) int qz_test_init_rounding() { return gRoundingAfterInit; }
}
