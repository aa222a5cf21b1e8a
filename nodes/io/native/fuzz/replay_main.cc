// The driver of a fuzz target in the test build (CI): the target's entry point on every seed
// file named (a folder: each file in it, by name) and on a bounded number of mutations of each
// seed, the same ones on every run (a fixed generator: byte flips, set bytes, cuts, repeated
// and inserted spans). A crash, a sanitizer report or a trap fails the test; the long runs
// stay with libFuzzer (build_fuzzers.sh).
//   fuzz_replay_native_file [-runs=N] SEED_OR_FOLDER...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One mutation of the seed: up to four edits of the kinds above.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& seed, std::mt19937& gen) {
  std::vector<uint8_t> d = seed;
  const int edits = 1 + static_cast<int>(gen() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t n = d.size();
    const size_t at = n ? gen() % n : 0;
    switch (gen() % 6) {
      case 0:
        if (n) d[at] ^= static_cast<uint8_t>(1u << (gen() % 8));
        break;
      case 1: {
        static constexpr uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
        if (n) d[at] = kValues[gen() % std::size(kValues)];
        break;
      }
      case 2:
        if (n) d[at] = static_cast<uint8_t>(gen());
        break;
      case 3:
        d.resize(at);  // cut
        break;
      case 4: {
        const size_t len = std::min<size_t>(n - at, 1 + gen() % 64);
        if (n)
          d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), seed.begin(),
                   seed.begin() + static_cast<std::ptrdiff_t>(std::min(len, seed.size())));
        break;
      }
      default: {
        const size_t len = 1 + gen() % 16;
        std::vector<uint8_t> bytes(len);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(gen());
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
        break;
      }
    }
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 200;
  std::vector<std::filesystem::path> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::strtol(arg.c_str() + 6, nullptr, 10);
      continue;
    }
    if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      seeds.insert(seeds.end(), files.begin(), files.end());
    } else {
      seeds.emplace_back(arg);
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds\n");
    return 2;
  }
  std::mt19937 gen(20260101);
  long inputs = 0;
  for (const auto& path : seeds) {
    const std::vector<uint8_t> seed = ReadFile(path);
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    ++inputs;
    for (long r = 0; r < runs; ++r) {
      const std::vector<uint8_t> d = Mutate(seed, gen);
      LLVMFuzzerTestOneInput(d.data(), d.size());
      ++inputs;
    }
  }
  std::printf("%zu seeds, %ld inputs\n", seeds.size(), inputs);
  return 0;
}
