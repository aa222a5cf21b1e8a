// Writing and reading the binary form of a 100k-element tree, in memory and through a file,
// beside copying the same tree in memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/config_binary.h"
#include "config/config_module.h"
#include "config/testing/random_config.h"

namespace qz {
namespace {

constexpr int32_t kElements = 100000;

// Built once and shared by the benchmarks: the scheme, a random tree over it, and that tree
// already encoded. shape is declared before config, so it exists before the constructor body asks
// it for the scheme and is destroyed after the tree that was created from that scheme.
struct Fixture {
  Fixture() {
    RegisterConfigModule();
    testing::RandomConfigOptions options;
    options.elementCount = kElements;
    config = CreateConfig(shape.Scheme().get());
    testing::FillRandomConfig(Tree(), shape, 2024, options);
    auto* plain = new TQZMemoryStream();
    Ref<IQZStream> s = TQZInterfacedStreamAdapter::CreateIntf(plain, false, true);
    WriteConfigStream(Tree(), s.get());
    // Takes its own copy of the encoded data, because the stream is local to the constructor. The
    // size of this copy is also the byte count behind the throughput figures below.
    bytes = plain->Data();
  }
  TQZConfig* Tree() { return dynamic_cast<TQZConfig*>(config.get()); }

  testing::RandomConfigScheme shape;
  Ref<IQZConfig> config;
  std::vector<uint8_t> bytes;
};

// The static is built on the first call. Each benchmark calls this before its timed loop, so the
// cost of filling and encoding the tree never enters a measurement.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_WriteConfigStreamMemory(benchmark::State& state) {
  Fixture& f = Shared();
  // A new stream per iteration makes each write start from an empty buffer, so the growth of that
  // buffer is part of the measured time.
  for (auto _ : state) {
    auto* plain = new TQZMemoryStream();
    Ref<IQZStream> s = TQZInterfacedStreamAdapter::CreateIntf(plain, false, true);
    WriteConfigStream(f.Tree(), s.get());
    benchmark::DoNotOptimize(plain->Data().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
  state.counters["elements"] = kElements;
  state.counters["stream_bytes"] = static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_WriteConfigStreamMemory)->Unit(benchmark::kMillisecond);

void BM_ReadConfigStreamMemory(benchmark::State& state) {
  Fixture& f = Shared();
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(f.shape.Scheme().get()));
  for (auto _ : state) {
    Ref<IQZConfig> c = CreateConfig(f.shape.Scheme().get());
    Ref<IQZStream> s =
        TQZInterfacedStreamAdapter::CreateIntf(new TQZMemoryStream(f.bytes), true, true);
    ReadConfigStream(c.get(), s.get());
    benchmark::DoNotOptimize(c.get());
    state.PauseTiming();  // freeing the tree is not reading
    c = nullptr;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
  state.counters["elements"] = kElements;
}

// The peer: building the same tree by copying it in memory (no stream, no decoding); reading
// cannot be much faster than this.
void BM_CopyTreeInMemory(benchmark::State& state) {
  Fixture& f = Shared();
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(f.shape.Scheme().get()));
  TQZConfigElements* roots = f.Tree()->Elements();
  for (auto _ : state) {
    Ref<IQZConfig> c = CreateConfig(f.shape.Scheme().get());
    TQZConfigElements* target = dynamic_cast<TQZConfig*>(c.get())->Elements();
    // Load copies a whole root element with what it holds, so the loop runs over the roots and not
    // over the 100000 elements.
    for (int32_t i = 0; i < roots->Count(); ++i)
      target->AddElement("Root", true, nullptr)->Load(roots->ItemAt(i));
    benchmark::DoNotOptimize(c.get());
    state.PauseTiming();
    c = nullptr;
    state.ResumeTiming();
  }
  state.counters["elements"] = kElements;
}
// Benchmarks run in the order of registration, which puts the copy directly before the read it is
// to be compared with.
BENCHMARK(BM_CopyTreeInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadConfigStreamMemory)->Unit(benchmark::kMillisecond);

std::string BenchFileName() {
  // The process id keeps two runs at the same time from writing the same file. Within one run both
  // file benchmarks use this name in turn, and each removes the file at its end.
  return "/tmp/tavrelo_config_bench_" + std::to_string(getpid()) + ".bin";
}

void BM_WriteConfigStreamFile(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string name = BenchFileName();
  for (auto _ : state) {
    auto* file = new TQZFileStream(name, TQZFileStreamMode::Create);
    Ref<IQZStream> s = TQZInterfacedStreamAdapter::CreateIntf(file, false, true);
    WriteConfigStream(f.Tree(), s.get());
    // The commit stays inside the timed loop, so its cost counts as part of writing the file.
    CommitStream(s.get());
  }
  std::remove(name.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_WriteConfigStreamFile)->Unit(benchmark::kMillisecond);

void BM_ReadConfigStreamFile(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string name = BenchFileName();
  {
    auto* file = new TQZFileStream(name, TQZFileStreamMode::Create);
    Ref<IQZStream> s = TQZInterfacedStreamAdapter::CreateIntf(file, false, true);
    // Stores the bytes encoded earlier instead of writing the tree again. The enclosing block
    // releases this stream before the loop opens the file for reading.
    s->WriteBuffer(std::span<const uint8_t>(f.bytes), static_cast<int32_t>(f.bytes.size()));
    CommitStream(s.get());
  }
  testing::ScopedGlobalScheme global(Ref<IQZConfigScheme>(f.shape.Scheme().get()));
  for (auto _ : state) {
    Ref<IQZConfig> c = CreateConfig(f.shape.Scheme().get());
    // Opening the file is part of each timed iteration; releasing the tree is not.
    auto* file = new TQZFileStream(name, TQZFileStreamMode::OpenRead);
    Ref<IQZStream> s = TQZInterfacedStreamAdapter::CreateIntf(file, true, true);
    ReadConfigStream(c.get(), s.get());
    benchmark::DoNotOptimize(c.get());
    state.PauseTiming();
    c = nullptr;
    state.ResumeTiming();
  }
  std::remove(name.c_str());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_ReadConfigStreamFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
