// Random numbers of the engines: the wyrand generator, its seeds, and the random configurator
// that keeps an engine's seed settings and prepares a generator before every run.
//
// The generator (wyrand): every draw adds kWyRandIncrement to the 64-bit state and mixes the
// new state X with Y = X xor kWyRandMixer: the 128-bit product X * Y gives M = high xor low.
// NextUInt64 is M, NextDouble (M >> 12) * 2^-52 (in [0, 1)), NextBelow(N) the high 64 bits of
// M * N (in [0, N) for N > 0; the slight unevenness of the multiply for an N that is not a
// power of two is part of the sequence that stored seeds reproduce, so it stays).
//
//     Ref<IQZRandom> random = Make<TQZInterfacedRandom>(uint64_t{42});  // or the state routines
//     uint64_t i = random->NextBelow(rows);
//
// Seeds come from the processor's generator or the system's (storage/random_bytes.h); when
// neither delivers, the seed routines raise "Failed to generate random bytes" rather than
// fall back to a predictable value.
//
// An engine that uses random numbers owns a TQZRandomConfigurator (New<> with the engine's
// IQZChangeController as owner, Free() when the engine goes); before each run it calls
// PrepareRandom and the run draws from GetRandom(). The settings are stored in the engine's
// child element "Random" (LoadRandomElement / SaveRandomElement):
//     <Random RandSeed="1234" AlwaysRandomize="false"/>
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "config/persist_object.h"
#include "config/published_props.h"
#include "model/model_intf.h"

namespace qz {

// The two constants of wyrand: the state's increment and the output's mixer.
inline constexpr uint64_t kWyRandIncrement = 0xA0761D6478BD642Full;
inline constexpr uint64_t kWyRandMixer = 0xE7037ED1A0B428DBull;

// The engine's child element of the random settings, and its caption.
inline constexpr std::string_view kRandomElementName = "Random";
inline constexpr std::string_view kRandomElementCaption = "Random";

// ---------------------------------------------------------------------------------------
// Seeds: unpredictable values from QZ_CryptoRandom::GetRandomBytes (the processor's generator
// where it is usable, the system's otherwise). Raise "Failed to generate random bytes" when no
// generator delivers.
uint32_t RandomSeed32();
uint64_t RandomSeed64();

// ---------------------------------------------------------------------------------------
// The generator on a plain 64-bit state, for code that keeps its own states.

// 128-bit multiply folded into 64 bits: high xor low.
inline uint64_t WyMix(uint64_t a, uint64_t b) noexcept {
  __extension__ using TUInt128 = unsigned __int128;
  const TUInt128 r = static_cast<TUInt128>(a) * b;
  return static_cast<uint64_t>(r >> 64) ^ static_cast<uint64_t>(r);
}

// state := RandomSeed64() when randomize, else seed.
void InitRandomState(uint64_t& state, bool randomize, uint64_t seed);
inline void SetRandomState(uint64_t& state, uint64_t value) noexcept { state = value; }

inline uint64_t RandomNextUInt64(uint64_t& state) noexcept {
  state += kWyRandIncrement;
  return WyMix(state, state ^ kWyRandMixer);
}
// The [0, 1) value of 64 random bits: the top 52 of them times 2^-52 (at most 1 - 2^-52).
inline double RandomBitsToDouble(uint64_t bits) noexcept {
  return static_cast<double>(bits >> 12) * 0x1p-52;
}
inline double RandomNextDouble(uint64_t& state) noexcept {
  return RandomBitsToDouble(RandomNextUInt64(state));
}
inline uint64_t RandomNextBelow(uint64_t& state, uint64_t n) noexcept {
  __extension__ using TUInt128 = unsigned __int128;
  return static_cast<uint64_t>((static_cast<TUInt128>(RandomNextUInt64(state)) * n) >> 64);
}

// A standard normal value drawn from random by the polar method: U = 2 * NextDouble - 1,
// V = 2 * NextDouble - 1, S = U^2 + V^2 until 0 < S <= 1; then V * sqrt(-2 ln S / S). A nil
// random raises "Random parameter of RandomGaussian method must be initialized".
double RandomGaussian(IQZRandom* random);

// The 64-bit wyhash of length bytes (version "final 3", whose default secret starts with the
// generator's two constants).
uint64_t WyHash(const void* data, size_t length, uint64_t seed) noexcept;

// ---------------------------------------------------------------------------------------
// Generator objects. TQZIntfRandom is owner-held (New / Free), TQZInterfacedRandom the
// reference-counted one handed out as IQZRandom (Make).
class TQZIntfRandom : public TQZImplements<TQZObject, IQZRandom> {
  QZ_CLASS(TQZIntfRandom, TQZObject)

 public:
  TQZIntfRandom() noexcept = default;
  explicit TQZIntfRandom(uint64_t seed) noexcept : fState(seed) {}
  // RandomSeed64() when randomize, else seed.
  TQZIntfRandom(bool randomize, uint64_t seed);

  uint64_t NextUInt64() override { return RandomNextUInt64(fState); }
  double NextDouble() override { return RandomNextDouble(fState); }
  uint64_t NextBelow(uint64_t n) override { return RandomNextBelow(fState, n); }

  uint64_t State() const noexcept { return fState; }

 private:
  uint64_t fState = 0;
};

class TQZInterfacedRandom : public TQZInterfaceCounted<TQZIntfRandom> {
  QZ_CLASS(TQZInterfacedRandom, TQZIntfRandom)

 public:
  using TQZInterfaceCounted::TQZInterfaceCounted;
};

// ---------------------------------------------------------------------------------------
// The random configurator of an engine: its seed settings and the generator of its runs.
//
// The owner is told of every change (held uncounted) and is the configurator's controller:
// references to the configurator keep the owner alive, and Free() (the owner's end) detaches
// it, so a configurator kept beyond its engine tells nobody. Without an owner the
// configurator counts by interfaces (Make). The settings and the generator may be read and
// changed from several threads.
class TQZRandomConfigurator
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZRandomSource, IQZRandomConfigurator> {
  QZ_CLASS(TQZRandomConfigurator, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZRandomConfigurator)

 public:
  // A generator with state 0, alwaysRandomize as given and a fresh seed (Generate).
  TQZRandomConfigurator(IQZChangeController* owner, bool alwaysRandomize);

  // The generator of the current or last run (nil once disposed).
  Ref<IQZRandom> GetRandom() override;

  int32_t get_RandSeed() override { return fRandSeed.load(std::memory_order_acquire); }
  bool get_AlwaysRandomize() override { return fAlwaysRandomize.load(std::memory_order_acquire); }
  // A different value is stored and the owner told; an equal one changes nothing.
  void set_RandSeed(int32_t value) override;
  void set_AlwaysRandomize(bool value) override;
  // AlwaysRandomize := true and a fresh seed, then the owner is told (also when nothing
  // changed). A failing seed changes nothing.
  void Reset() override;
  // A fresh seed in [0, 2^31): RandomSeed32 with the top bit cleared; changes nothing.
  int32_t Generate() override;

  // Before a run: with randomize and AlwaysRandomize a fresh seed becomes RandSeed (the owner
  // is not told; the seed of the last run is what a save writes); then a new generator starts
  // at RandSeed (zero-extended: -1 gives state 0xFFFFFFFF). A generator a run obtained stays
  // valid after the next run replaces it.
  void PrepareRandom(bool randomize);

 protected:
  void DoDispose() override;

 private:
  void NotifyOwner();

  std::atomic<IQZChangeController*> fOwner;
  std::mutex fRandomLock;  // fRandom
  Ref<IQZRandom> fRandom;
  std::atomic<int32_t> fRandSeed{0};
  std::atomic<bool> fAlwaysRandomize{false};
};

// The engine's element "Random": loaded from the child of that name when it is present, else
// the configurator is Reset; saved as that child. Nothing is read or written for a nil
// configurator (an engine that uses no random numbers).
void LoadRandomElement(IQZConfigReaderElement* parent, TQZRandomConfigurator* configurator);
void SaveRandomElement(IQZConfigWriterElement* parent, TQZRandomConfigurator* configurator);

// Registers the configurator's published class (the model module's initialiser); the
// finaliser releases its configuration type.
void RegisterRandomConfigurator();
void FinalizeRandomConfigurator() noexcept;

}  // namespace qz
