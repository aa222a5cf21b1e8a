/*
 * Makes seeds from cryptographic random bytes, draws Gaussian numbers, hashes byte buffers and
 * keeps a configurable seed with its generator. The configurator holds the seed and the randomise
 * flag in atomics and the generator behind a lock. Changing the seed leaves the current generator
 * alone: PrepareRandom builds a new one from it, and GetRandom hands that out. The setters and
 * Reset report to the owner, and loading passes through the setters too.
 */
#include "model/engines/random_config.h"

#include <cmath>
#include <utility>

#include "config/persist_helpers.h"
#include "core/errors/except_utils.h"
#include "storage/random_bytes.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Seeds.

uint32_t RandomSeed32() {
  uint8_t bytes[4];
  QZ_CryptoRandom::GetRandomBytes(bytes, sizeof bytes);
  uint32_t value = 0;
  // The first byte becomes the lowest: 01 02 03 04 gives 0x04030201 on any processor.
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

uint64_t RandomSeed64() {
  uint8_t bytes[8];
  QZ_CryptoRandom::GetRandomBytes(bytes, sizeof bytes);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void InitRandomState(uint64_t& state, bool randomize, uint64_t seed) {
  state = randomize ? RandomSeed64() : seed;
}

// ---------------------------------------------------------------------------------------
// Draws.

double RandomGaussian(IQZRandom* random) {
  if (!random) CreateParamNotInitializedError("Random", "RandomGaussian")->Raise();
  double u = 0, v = 0, s = 0;
  // Repeats until the point lies inside the unit circle. s = 0 is refused because the logarithm
  // and the division need a positive s. The number of draws taken from the generator therefore
  // varies from call to call.
  do {
    u = 2 * random->NextDouble() - 1;
    v = 2 * random->NextDouble() - 1;
    s = u * u + v * v;
  } while (!(s > 0 && s <= 1));
  // For u = 0 and v = 0.5, s is 0.25 and the result is about 1.665.
  return v * std::sqrt(-2 * std::log(s) / s);
}

namespace {

// wyhash "final 3": its default secret.
constexpr uint64_t kWyHashSecret[4] = {kWyRandIncrement, kWyRandMixer, 0x8EBC6AF09C88C6E3ull,
                                       0x589965CC75374CC3ull};

// Little-endian reads whatever the processor's order.
uint64_t ReadLE(const uint8_t* p, int count) noexcept {
  uint64_t v = 0;
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Read8(const uint8_t* p) noexcept { return ReadLE(p, 8); }
uint64_t Read4(const uint8_t* p) noexcept { return ReadLE(p, 4); }
// One to three bytes: the first, the middle and the last.
uint64_t Read3(const uint8_t* p, size_t k) noexcept {
  // Needs k of at least 1. One byte is used three times, two bytes give first, second, second, and
  // three give each once.
  return (uint64_t{p[0]} << 16) | (uint64_t{p[k >> 1]} << 8) | p[k - 1];
}

}  // namespace

uint64_t WyHash(const void* data, size_t length, uint64_t seed) noexcept {
  const uint64_t* const secret = kWyHashSecret;
  const auto* p = static_cast<const uint8_t*>(data);
  seed ^= secret[0];
  uint64_t a = 0, b = 0;
  if (length <= 16) {
    if (length >= 4) {
      // The shift is 0 for 4 to 7 bytes, 4 for 8 to 15 and 8 for 16. The four reads may overlap
      // but stay inside the buffer: 10 bytes are read at 0, 4, 6 and 2.
      const size_t shift = (length >> 3) << 2;
      a = (Read4(p) << 32) | Read4(p + shift);
      b = (Read4(p + length - 4) << 32) | Read4(p + length - 4 - shift);
    } else if (length > 0) {
      a = Read3(p, length);
    }
  } else {
    size_t i = length;
    if (i > 48) {
      uint64_t see1 = seed, see2 = seed;
      do {
        seed = WyMix(Read8(p) ^ secret[1], Read8(p + 8) ^ seed);
        see1 = WyMix(Read8(p + 16) ^ secret[2], Read8(p + 24) ^ see1);
        see2 = WyMix(Read8(p + 32) ^ secret[3], Read8(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16) {
      seed = WyMix(Read8(p) ^ secret[1], Read8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    // Takes the last 16 bytes of the input, stepping back over mixed ones if needed. For 17 bytes,
    // i is 1 and p is at 16, so the reads start at 1 and 9.
    a = Read8(p + i - 16);
    b = Read8(p + i - 8);
  }
  return WyMix(secret[1] ^ length, WyMix(a ^ secret[1], b ^ seed));
}

// ---------------------------------------------------------------------------------------
// TQZIntfRandom

TQZIntfRandom::TQZIntfRandom(bool randomize, uint64_t seed) {
  InitRandomState(fState, randomize, seed);
}

// ---------------------------------------------------------------------------------------
// TQZRandomConfigurator

TQZRandomConfigurator::TQZRandomConfigurator(IQZChangeController* owner, bool alwaysRandomize)
    : TQZConfigPersistImplements(owner),
      fOwner(owner),
      fRandom(Make<TQZInterfacedRandom>()),
      fAlwaysRandomize(alwaysRandomize) {
  // The generator made above is not given this seed; the two are tied together by the first
  // PrepareRandom.
  fRandSeed.store(Generate(), std::memory_order_release);
}

Ref<IQZRandom> TQZRandomConfigurator::GetRandom() {
  // The reference is copied under the lock, so a caller keeps its generator alive even if
  // PrepareRandom replaces it meanwhile.
  std::lock_guard lock(fRandomLock);
  return fRandom;
}

void TQZRandomConfigurator::set_RandSeed(int32_t value) {
  // exchange returns the old value in the same step, so setting an equal seed sends no notice.
  if (fRandSeed.exchange(value, std::memory_order_acq_rel) != value) NotifyOwner();
}

void TQZRandomConfigurator::set_AlwaysRandomize(bool value) {
  if (fAlwaysRandomize.exchange(value, std::memory_order_acq_rel) != value) NotifyOwner();
}

void TQZRandomConfigurator::Reset() {
  const int32_t seed = Generate();
  fAlwaysRandomize.store(true, std::memory_order_release);
  fRandSeed.store(seed, std::memory_order_release);
  NotifyOwner();
}

int32_t TQZRandomConfigurator::Generate() {
  // Clearing the top bit keeps the seed between 0 and 2147483647.
  return static_cast<int32_t>(RandomSeed32() & 0x7FFFFFFFu);
}

void TQZRandomConfigurator::PrepareRandom(bool randomize) {
  int32_t seed = fRandSeed.load(std::memory_order_acquire);
  // A fresh seed needs both the argument and the flag; otherwise the stored seed is reused and the
  // sequence repeats. The new seed is stored without telling the owner.
  if (randomize && fAlwaysRandomize.load(std::memory_order_acquire)) {
    seed = Generate();
    fRandSeed.store(seed, std::memory_order_release);
  }
  // Going through uint32_t avoids sign extension: -1 becomes 4294967295.
  Ref<IQZRandom> random = Make<TQZInterfacedRandom>(uint64_t{static_cast<uint32_t>(seed)});
  {
    std::lock_guard lock(fRandomLock);
    fRandom.swap(random);
  }
  // The previous generator is released here, outside the lock.
}

void TQZRandomConfigurator::DoDispose() {
  // Cleared first, so later changes find no owner to notify. After the swap below GetRandom
  // returns null.
  fOwner.store(nullptr, std::memory_order_release);
  Ref<IQZRandom> random;
  {
    std::lock_guard lock(fRandomLock);
    fRandom.swap(random);
  }
  TQZConfigPersistImplements::DoDispose();
}

void TQZRandomConfigurator::NotifyOwner() {
  if (IQZChangeController* owner = fOwner.load(std::memory_order_acquire)) owner->Changed();
}

// Loaded "RandSeed" first, then "AlwaysRandomize", through the setters (each changed value is
// reported); an attribute the element lacks (an element that a converter made from an engine's
// old "RandSeed") reads as 0 or false rather than leaving the value as it was. Both are always
// written.
QZ_PUBLISHED_PROPERTIES(
    TQZRandomConfigurator, QZ_PROP_INTF(RandSeed).AbsentMeansDefault().Caption("Random seed"),
    QZ_PROP_INTF(AlwaysRandomize).AbsentMeansDefault().Caption("Случайный random seed"))

void LoadRandomElement(IQZConfigReaderElement* parent, TQZRandomConfigurator* configurator) {
  if (!configurator) return;
  // Reset is handed over as the initialiser, giving a new seed with AlwaysRandomize on.
  LoadObjectOrInit(parent, static_cast<IQZConfigPersistEx*>(configurator), kRandomElementName,
                   [configurator] { configurator->Reset(); });
}

void SaveRandomElement(IQZConfigWriterElement* parent, TQZRandomConfigurator* configurator) {
  if (!configurator) return;
  SaveObject(parent, static_cast<IQZConfigPersistEx*>(configurator), kRandomElementName);
}

void RegisterRandomConfigurator() { RegisterPublishedClass<TQZRandomConfigurator>(); }

void FinalizeRandomConfigurator() noexcept { ReleasePublishedClassTypes<TQZRandomConfigurator>(); }

}  // namespace qz
