// Saving one file into folders of growing size: a save goes through a temporary sibling and,
// once in place, looks through the folder for the temporary files of saves of it that died.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "storage/plain_stream.h"

namespace qz {
namespace {

void BM_SaveIntoFolderOf(benchmark::State& state) {
  char pattern[] = "/tmp/tavrelo-save-bench-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string name = folder + "/file" + std::to_string(i) + ".txt";
    ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  const std::string target = folder + "/saved.txt";
  const std::string text(100, 's');
  for (auto _ : state) {
    TQZFileStream s(target, TQZFileStreamMode::CreateReplacing);
    s.Write(text.data(), static_cast<int32_t>(text.size()));
    s.Commit();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveIntoFolderOf)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qz
