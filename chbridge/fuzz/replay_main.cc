// A main for the fuzz targets where libFuzzer is not at hand (GCC, the project's compiler):
// feeds each target's LLVMFuzzerTestOneInput a few built-in inputs (none, single bytes, runs of
// 0xff and of zeros), then every file of each folder named on the command line, in name order,
// and every file named itself. A fault stops the run under the sanitizers; a path that cannot
// be read, or a folder without files, fails it (exit code 2), so a moved corpus is not replayed
// as nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

void Feed(const std::vector<uint8_t>& input) {
  // A copy of its own size: the sanitizer sees a byte read past the input.
  const std::vector<uint8_t> exact(input);
  LLVMFuzzerTestOneInput(exact.data(), exact.size());
}

bool FeedFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  Feed(
      std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t fed = 0;
  const std::vector<std::vector<uint8_t>> builtIn = {
      {},
      {0},
      {1},
      {0xff},
      std::vector<uint8_t>(64, 0xff),
      std::vector<uint8_t>(64, 0),
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
  };
  for (const std::vector<uint8_t>& input : builtIn) {
    Feed(input);
    ++fed;
  }
  for (int i = 1; i < argc; ++i) {
    const fs::path path(argv[i]);
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      if (!FeedFile(path)) return 2;
      ++fed;
      continue;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(path, error))
      if (e.is_regular_file()) files.push_back(e.path());
    if (error || files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", path.c_str());
      return 2;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      if (!FeedFile(file)) return 2;
      ++fed;
    }
  }
  std::printf("replayed %zu inputs\n", fed);
  return 0;
}
