// Unpredictable bytes for salts and seeds: the processor's RDRAND instruction where it is usable
// (Intel processors that report it), and OpenSSL's generator for everything else.
//
// A buffer is never left partly unfilled: when no generator can deliver, FillRandom and
// GetRandomBytes raise "Failed to generate random bytes".
#pragma once

#include <cstdint>

namespace qz {

// A random source owned by its caller.
struct TQZRandomSource {
  bool UseHardware = false;  // draws from the processor generator first
};

struct QZ_CryptoRandom {
  // Fills count bytes through a temporary source (hardware wanted).
  static void GetRandomBytes(void* buffer, int32_t count);

  static void InitRandomSource(TQZRandomSource& source, bool hardwareWanted);
  // Hardware bytes first (when the source uses the processor generator), the rest from
  // OpenSSL; every byte comes from exactly one generator. Raises on failure.
  static void FillRandom(TQZRandomSource& source, void* buffer, int32_t count);
  static void ReleaseRandomSource(TQZRandomSource& source) noexcept;

  // True when RDRAND is usable: vendor "GenuineIntel" and CPUID leaf 1 ECX bit 30; tested once.
  // (A replaced hardware step does not change this answer; it is used whatever it says.)
  static bool DetectRdRand() noexcept;
  // One value when RDRAND is usable and one step succeeds; false otherwise (value untouched).
  static bool RdRand32(uint32_t& value) noexcept;
  static bool RdRand64(uint64_t& value) noexcept;
  // The number of bytes filled from RDRAND (0..count); the first failed step ends the fill.
  static int32_t HardwareRandomBytes(void* buffer, int32_t count) noexcept;
  // True when OpenSSL filled the buffer.
  static bool SystemRandomBytes(void* buffer, int32_t count) noexcept;
  // The system generator behind SystemRandomBytes (OpenSSL's by default); answers the one it
  // replaces. For tests that need a failing generator; nullptr restores the default.
  using TSystemRandomProc = bool (*)(void* buffer, int32_t count) noexcept;
  static TSystemRandomProc SetSystemRandomProc(TSystemRandomProc proc) noexcept;
  // The processor step behind RdRand32/RdRand64 and HardwareRandomBytes (one 64-bit RDRAND by
  // default). A replacement also counts as usable on processors without RDRAND, so tests can
  // drive the hardware phase, and its failures, anywhere; nullptr restores the default.
  using THardwareStepProc = bool (*)(uint64_t& value) noexcept;
  static THardwareStepProc SetHardwareStepProc(THardwareStepProc proc) noexcept;
  // The 12-character vendor string of CPUID leaf 0 (EBX, EDX, ECX); empty off x86.
  static void GetCPUVendor(char (&vendor)[13]) noexcept;
};

}  // namespace qz
