/*
 * Fills buffers in two phases: 64-bit processor steps run until one fails or the buffer is full,
 * and the system generator then fills what remains. GetRandomBytes drives both through a temporary
 * source, while callers with their own source call InitRandomSource before FillRandom, since a
 * fresh source has the hardware phase off. Three process-wide atomics hold the cached RDRAND
 * detection and the two replaceable generator functions, so installing a replacement affects every
 * caller.
 */
#include "storage/random_bytes.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstring>

#include "core/errors/except_utils.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QZ_HAVE_X86 1
#endif

namespace qz {

namespace {

// 0 not tested, 1 unusable, 3 usable.
std::atomic<int32_t> gRdRandState{0};

bool OpenSSLRandomBytes(void* buffer, int32_t count) noexcept {
  // RAND_bytes can also return -1, which would convert to true, so only an exact 1 counts as
  // success.
  return RAND_bytes(static_cast<unsigned char*>(buffer), count) == 1;
}

std::atomic<QZ_CryptoRandom::TSystemRandomProc> gSystemRandom{&OpenSSLRandomBytes};

#ifdef QZ_HAVE_X86
// The target attribute enables RDRAND for this function alone, so callers must check DetectRdRand
// first.
__attribute__((target("rdrnd"))) bool RdRandStep64(uint64_t& value) noexcept {
  unsigned long long v = 0;
  if (!__builtin_ia32_rdrand64_step(&v)) return false;
  value = v;
  return true;
}

__attribute__((target("rdrnd"))) bool RdRandStep32(uint32_t& value) noexcept {
  unsigned v = 0;
  if (!__builtin_ia32_rdrand32_step(&v)) return false;
  value = v;
  return true;
}
#endif

std::atomic<QZ_CryptoRandom::THardwareStepProc> gHardwareStep{nullptr};

// The hardware phase is open when RDRAND is usable or a replacement step is installed.
bool HardwareUsable() noexcept {
  return gHardwareStep.load() != nullptr || QZ_CryptoRandom::DetectRdRand();
}

bool HardwareStep64(uint64_t& value) noexcept {
  // The pointer is loaded once into a local, so a concurrent reset to null cannot slip in between
  // the test and the call.
  if (auto step = gHardwareStep.load()) return step(value);
#ifdef QZ_HAVE_X86
  return QZ_CryptoRandom::DetectRdRand() && RdRandStep64(value);
#else
  (void)value;
  return false;
#endif
}

}  // namespace

void QZ_CryptoRandom::GetCPUVendor(char (&vendor)[13]) noexcept {
  // Zeroing all 13 bytes also supplies the terminator that strcmp in DetectRdRand relies on.
  std::memset(vendor, 0, sizeof vendor);
#ifdef QZ_HAVE_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
  }
#endif
}

bool QZ_CryptoRandom::DetectRdRand() noexcept {
  // Relaxed order is enough: the state guards no other data, and threads racing here compute the
  // same answer.
  const int32_t state = gRdRandState.load(std::memory_order_relaxed);
  if (state != 0) return state == 3;
  bool usable = false;
#ifdef QZ_HAVE_X86
  char vendor[13];
  GetCPUVendor(vendor);
  unsigned a = 0, b = 0, c = 0, d = 0;
  usable = std::strcmp(vendor, "GenuineIntel") == 0 && __get_cpuid(1, &a, &b, &c, &d) &&
           (c & 0x40000000u) != 0;
#endif
  gRdRandState.store(usable ? 3 : 1, std::memory_order_relaxed);
  return usable;
}

bool QZ_CryptoRandom::RdRand32(uint32_t& value) noexcept {
  // A replacement step yields 64 bits, of which the low half is kept: 0x0807060504030201 gives
  // 0x04030201.
  if (gHardwareStep.load()) {
    uint64_t v = 0;
    if (!HardwareStep64(v)) return false;
    value = static_cast<uint32_t>(v);
    return true;
  }
#ifdef QZ_HAVE_X86
  return DetectRdRand() && RdRandStep32(value);
#else
  (void)value;
  return false;
#endif
}

bool QZ_CryptoRandom::RdRand64(uint64_t& value) noexcept { return HardwareStep64(value); }

int32_t QZ_CryptoRandom::HardwareRandomBytes(void* buffer, int32_t count) noexcept {
  if (count <= 0 || !HardwareUsable()) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t filled = 0;
  while (filled < count) {
    uint64_t v = 0;
    if (!RdRand64(v)) break;  // the first failure ends the hardware phase
    // The last step may be used in part: 13 bytes take 8, then 5, and the top three bytes of the
    // second value are dropped.
    const int32_t n = count - filled < 8 ? count - filled : 8;
    for (int32_t i = 0; i < n; ++i) out[filled + i] = static_cast<uint8_t>(v >> (8 * i));
    filled += n;
  }
  return filled;
}

bool QZ_CryptoRandom::SystemRandomBytes(void* buffer, int32_t count) noexcept {
  if (count <= 0) return true;
  return gSystemRandom.load()(buffer, count);
}

QZ_CryptoRandom::TSystemRandomProc QZ_CryptoRandom::SetSystemRandomProc(
    TSystemRandomProc proc) noexcept {
  // The result is never null, so it can be passed back later to reinstate the previous generator.
  return gSystemRandom.exchange(proc ? proc : &OpenSSLRandomBytes);
}

QZ_CryptoRandom::THardwareStepProc QZ_CryptoRandom::SetHardwareStepProc(
    THardwareStepProc proc) noexcept {
  return gHardwareStep.exchange(proc);
}

void QZ_CryptoRandom::InitRandomSource(TQZRandomSource& source, bool hardwareWanted) {
  source.UseHardware = hardwareWanted && HardwareUsable();
}

void QZ_CryptoRandom::FillRandom(TQZRandomSource& source, void* buffer, int32_t count) {
  if (count <= 0) return;
  // A short hardware fill is no error: with 8 of 13 bytes filled, the system generator gets buffer
  // + 8 and a count of 5.
  int32_t filled = source.UseHardware ? HardwareRandomBytes(buffer, count) : 0;
  if (filled == count) return;
  if (!SystemRandomBytes(static_cast<uint8_t*>(buffer) + filled, count - filled))
    CreateErrorOfClass("Failed to generate random bytes", ExceptClassOf<Exception>)->Raise();
}

void QZ_CryptoRandom::ReleaseRandomSource(TQZRandomSource& source) noexcept {
  source.UseHardware = false;
}

void QZ_CryptoRandom::GetRandomBytes(void* buffer, int32_t count) {
  TQZRandomSource source;
  InitRandomSource(source, true);
  FillRandom(source, buffer, count);
  ReleaseRandomSource(source);
}

}  // namespace qz
