/*
 * Turns a G1 CSV file into column arrays in one forward pass over a read-only memory mapping.
 * LoadG1 checks the header, counts newlines to size the vectors, then cuts each row at its
 * separators. Id fields go through a Dictionary that swaps text for codes, while the other fields
 * are parsed as numbers. Failures surface as exceptions that start with the path.
 */
#include "bench/tables/g1_csv.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace qz::bench {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

// The file mapped read-only.
class Mapped {
 public:
  explicit Mapped(const std::string& path) {
    fFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fFd < 0) Fail(path, std::strerror(errno));
    struct stat st {};
    if (::fstat(fFd, &st) != 0) Fail(path, std::strerror(errno));
    fSize = static_cast<size_t>(st.st_size);
    // mmap rejects a zero length, so an empty file keeps a null fData and View() is empty; LoadG1
    // then fails it at the header check.
    if (fSize == 0) return;
    void* p = ::mmap(nullptr, fSize, PROT_READ, MAP_PRIVATE, fFd, 0);
    if (p == MAP_FAILED) Fail(path, std::strerror(errno));
    ::madvise(p, fSize, MADV_SEQUENTIAL);
    fData = static_cast<const char*>(p);
  }
  ~Mapped() {
    if (fData) ::munmap(const_cast<char*>(fData), fSize);
    if (fFd >= 0) ::close(fFd);
  }
  // A copy would unmap and close the same resources twice.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  std::string_view View() const { return {fData, fSize}; }

 private:
  int fFd = -1;
  const char* fData = nullptr;
  size_t fSize = 0;
};

class Dictionary {
 public:
  explicit Dictionary(G1Strings& out) : fOut(out) {}
  void Add(std::string_view s) {
    // The size is the next free code and is used only if s is new: "id016", "id039", "id016" give
    // codes 0, 1, 0.
    auto [it, added] = fIndex.try_emplace(s, static_cast<int32_t>(fOut.Dictionary.size()));
    // Copies the text, so the result outlives the mapping that the index keys point into.
    if (added) fOut.Dictionary.emplace_back(s);
    fOut.Codes.push_back(it->second);
  }

 private:
  G1Strings& fOut;
  std::unordered_map<std::string_view, int32_t> fIndex;  // views into the mapped file
};

}  // namespace

G1Arrays LoadG1(const std::string& path) {
  const Mapped file(path);
  std::string_view text = file.View();
  const std::string_view header = "id1,id2,id3,id4,id5,id6,v1,v2,v3\n";
  if (text.substr(0, header.size()) != header) Fail(path, "not a G1 file");
  text.remove_prefix(header.size());
  int64_t lines = 0;
  for (char c : text) lines += c == '\n';

  G1Arrays a;
  for (auto& s : a.Ids) s.Codes.reserve(static_cast<size_t>(lines));
  for (auto& v : a.Ints) v.reserve(static_cast<size_t>(lines));
  a.V3.reserve(static_cast<size_t>(lines));
  Dictionary dicts[3] = {Dictionary(a.Ids[0]), Dictionary(a.Ids[1]), Dictionary(a.Ids[2])};

  const char* p = text.data();
  const char* const end = p + text.size();
  // Returns the text before stop and moves p past it, so calls must follow column order. The last
  // row needs its newline too.
  auto field = [&](char stop) {
    const char* q = static_cast<const char*>(std::memchr(p, stop, static_cast<size_t>(end - p)));
    // Rows counts finished rows, so adding 1 gives the current data row, header excluded.
    if (!q) Fail(path, "truncated row " + std::to_string(a.Rows + 1));
    std::string_view f(p, static_cast<size_t>(q - p));
    p = q + 1;
    return f;
  };
  while (p < end) {
    for (auto& d : dicts) d.Add(field(','));
    for (auto& v : a.Ints) {
      const std::string_view f = field(',');
      int32_t x = 0;
      if (std::from_chars(f.data(), f.data() + f.size(), x).ec != std::errc())
        Fail(path, "bad integer in row " + std::to_string(a.Rows + 1));
      v.push_back(x);
    }
    const std::string_view f = field('\n');
    double x = 0;
    if (std::from_chars(f.data(), f.data() + f.size(), x).ec != std::errc())
      Fail(path, "bad number in row " + std::to_string(a.Rows + 1));
    a.V3.push_back(x);
    ++a.Rows;
  }
  return a;
}

}  // namespace qz::bench
