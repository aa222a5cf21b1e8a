// Writing and reading a package-like archive of about 200 MB at compression level 1, beside
// Info-ZIP zip/unzip and python's zipfile on the same files (same machine, same run).
// Throughput is reported as bytes_per_second of uncompressed data.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "storage/zip_archive.h"
#include "storage/zip_streams.h"

namespace qz {
namespace {

// Each benchmark draws on one shared data set, built in memory and on disk when Data() is first
// called, which happens before the timed loops start. The archive classes run in process and are
// timed by the benchmark loop, while the peers run as shell commands whose measured seconds are
// handed over as manual time. Write benchmarks leave their archives in the shared directory, and
// the read benchmarks reuse them or create them first. The small-entry and update benchmarks make
// their own entries and report entries per second instead of bytes.
constexpr int kFiles = 200;
constexpr size_t kFileSize = 1 << 20;  // 200 files of 1 MiB

// Holds the same files twice: in Files for the in-process writer and under Dir/pkg for the
// commands that read from disk. Both copies must stay identical for the comparison to hold. The
// archives go into Dir beside pkg, so a peer packing pkg does not pick them up.
struct DataSet {
  std::filesystem::path Dir;
  std::vector<std::pair<std::string, std::string>> Files;
  int64_t Bytes = 0;

  DataSet() {
    // The process id keeps two runs at the same time out of each other's directory.
    Dir = std::filesystem::temp_directory_path() / ("qzzipbench." + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir / "pkg");
    // The fixed seed gives the same numbers in every run, so results can be compared between runs.
    std::mt19937 rng(42);
    for (int i = 0; i < kFiles; ++i) {
      // Two files share a directory, and odd numbers are XML: 4 gives Unit_2/Unit.bin and 5 gives
      // Unit_2/Unit.xml.
      std::string name = "Unit_" + std::to_string(i / 2) + (i % 2 ? "/Unit.xml" : "/Unit.bin");
      std::string data;
      data.reserve(kFileSize);
      if (i % 2) {  // XML part: repetitive tags with varying values
        while (data.size() < kFileSize)
          data += "<node type=\"TQZNode\" id=\"" + std::to_string(rng() % 100000) + "\"><value>" +
                  std::to_string(rng()) + "</value></node>\r\n";
      } else {  // binary part: numbers with some structure
        while (data.size() < kFileSize) {
          // Each record is 8 bytes, a value below 4096 and four zero bytes, so 131072 records fill
          // 1 MiB exactly.
          uint32_t v = rng() % 4096;
          data.append(reinterpret_cast<const char*>(&v), 4);
          data.append(4, '\0');
        }
      }
      // The XML loop stops only after passing the limit, so this cuts the last node short and
      // makes the size exact.
      data.resize(kFileSize);
      // Opening an ofstream does not create directories, so the parent has to exist first.
      std::filesystem::create_directories((Dir / "pkg" / name).parent_path());
      std::ofstream(Dir / "pkg" / name, std::ios::binary) << data;
      Bytes += static_cast<int64_t>(data.size());
      // The moves empty name and data, so this comes after the file is written and the size is
      // counted.
      Files.emplace_back(std::move(name), std::move(data));
    }
  }
  ~DataSet() {
    // With an error code remove_all reports failure instead of throwing, which would end the
    // program from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::string Path(const char* name) const { return (Dir / name).string(); }
};

// The static is built on first use and destroyed at normal program exit, which removes the
// directory with all archives in it.
DataSet& Data() {
  static DataSet data;
  return data;
}

// Returns wall time including the start of the shell and the program, or -1 when the command exits
// with a nonzero status. Callers test for a negative value before using it as a time.
double Seconds(const std::string& command) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  auto t1 = std::chrono::steady_clock::now();
  if (rc != 0) return -1;
  return std::chrono::duration<double>(t1 - t0).count();
}

void WriteOurs(const std::string& path, bool md5 = true) {
  TQZZipArchive zip;
  zip.SetCompressionLevel(1);
  zip.CreateNew(new TQZFileStream(path, TQZFileStreamMode::Create));
  for (const auto& [name, data] : Data().Files) {
    TQZZipWriteOptions o;
    o.ComputeMD5 = md5;  // packages are saved with MD5 digests
    // The stream goes out of scope at the end of each pass, so every entry is finished before the
    // next one starts and before Close.
    auto s = zip.CreateWriteStream(name, o);
    s->Write(data.data(), static_cast<int32_t>(data.size()));
  }
  zip.Close();
}

void BM_TavreloWrite(benchmark::State& state) {
  const std::string path = Data().Path("ours.zip");
  for (auto _ : state) WriteOurs(path, state.range(0) != 0);
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
  // Read after the loop, this is the size left by the last iteration, in units of 10^6 bytes.
  state.counters["archive_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_TavreloRead(benchmark::State& state) {
  const std::string path = Data().Path("ours.zip");
  // Lets the read benchmark run alone under a filter; the archive is made outside the timed loop.
  if (!std::filesystem::exists(path)) WriteOurs(path);
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    // Declared before zip, so zip is destroyed first, while the stream it was opened on still
    // exists.
    TQZFileStream file(path, TQZFileStreamMode::OpenRead);
    TQZZipArchive zip;
    zip.Open(&file);
    int64_t total = 0;
    for (int32_t i = 0; i < zip.EntryCount(); ++i) {
      std::unique_ptr<TQZZipInputStream> s;
      // Entries are opened by name, so the name lookup is part of the measured time.
      zip.OpenReadStream(zip.GetEntry(i)->Name, s);
      // Stops at zero or a negative count. With the 64 KiB buffer a 1 MiB entry takes at least 16
      // calls.
      for (int32_t n; (n = s->Read(buf.data(), static_cast<int32_t>(buf.size()))) > 0;) total += n;
    }
    benchmark::DoNotOptimize(total);
    zip.Deactivate();
  }
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
}

// A peer timed as a whole command.
void Peer(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    double s = Seconds(command);
    if (s < 0) {
      // SkipWithError does not leave the loop by itself, hence the break; the failed run is
      // reported as an error, not as a time.
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
    // Takes effect only for benchmarks registered with UseManualTime, so every caller of Peer
    // needs it.
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(state.iterations() * Data().Bytes);
}

void BM_InfoZipWrite(benchmark::State& state) {
  const std::string out = Data().Path("infozip.zip");
  // zip updates an archive that already exists, so without rm the second iteration would measure
  // an update and not a fresh write.
  Peer(state, "rm -f " + out + " && cd " + Data().Path("pkg") + " && zip -1 -qr " + out + " .");
}

void BM_InfoZipRead(benchmark::State& state) {
  const std::string out = Data().Path("infozip.zip");
  // The result is dropped because a missing archive makes unzip fail in Peer, which reports it.
  if (!std::filesystem::exists(out))
    (void)Seconds("cd " + Data().Path("pkg") + " && zip -1 -qr " + out + " .");
  // Output to /dev/null keeps the cost of writing extracted files out of the measurement.
  Peer(state, "unzip -p " + out + " > /dev/null");
}

// The scripts are placed between double quotes on a shell command line, so they use single quotes
// only; a double quote, dollar sign or backtick would be taken by the shell. Mode 'w' truncates an
// old archive, so no rm is needed.
const char* kPyWrite =
    "import zipfile,os,sys\n"
    "src,out=sys.argv[1],sys.argv[2]\n"
    "with zipfile.ZipFile(out,'w',zipfile.ZIP_DEFLATED,compresslevel=1) as z:\n"
    "  for root,_,files in os.walk(src):\n"
    "    for f in files:\n"
    "      p=os.path.join(root,f); z.write(p, os.path.relpath(p,src))\n";
const char* kPyRead =
    "import zipfile,sys\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "  for i in z.infolist(): z.read(i)\n";

void BM_PythonWrite(benchmark::State& state) {
  Peer(state, std::string("/usr/bin/python3 -c \"") + kPyWrite + "\" " + Data().Path("pkg") + " " +
                  Data().Path("python.zip"));
}

void BM_PythonRead(benchmark::State& state) {
  const std::string out = Data().Path("python.zip");
  if (!std::filesystem::exists(out))
    (void)Seconds(std::string("/usr/bin/python3 -c \"") + kPyWrite + "\" " + Data().Path("pkg") +
                  " " + out);
  Peer(state, std::string("/usr/bin/python3 -c \"") + kPyRead + "\" " + out);
}

// Many small entries (1 KiB each, level 1, as packages are saved): the cost per entry must
// not grow with the number of entries. Argument: the number of entries.
std::string SmallEntry(int i) {
  // Entry 3 has the filler 3 * 7919 % 1000 = 757, giving the tag followed by "757,757,..." cut at
  // 1024 bytes. The product fits a 32-bit int up to i = 271181, above the largest count registered
  // here.
  std::string data = "<node id=\"" + std::to_string(i) + "\">";
  while (data.size() < 1024) data += std::to_string(i * 7919 % 1000) + ",";
  data.resize(1024);
  return data;
}

void BM_TavreloWriteSmallEntries(benchmark::State& state) {
  const std::string path = Data().Path("small.zip");
  const int n = static_cast<int>(state.range(0));
  // Built before the loop so that making the text is not timed.
  std::vector<std::string> entries;
  for (int i = 0; i < n; ++i) entries.push_back(SmallEntry(i));
  for (auto _ : state) {
    TQZZipArchive zip;
    zip.SetCompressionLevel(1);
    zip.CreateNew(new TQZFileStream(path, TQZFileStreamMode::Create));
    for (int i = 0; i < n; ++i) {
      TQZZipWriteOptions o;
      o.ComputeMD5 = true;
      o.DateTime = 45000.5;
      auto s = zip.CreateWriteStream(
          "Unit_" + std::to_string(i / 10) + "/part" + std::to_string(i) + ".xml", o);
      s->Write(entries[static_cast<size_t>(i)].data(), 1024);
    }
    zip.Close();
  }
  // Counting entries makes growth visible: if the cost per entry is constant, items_per_second
  // stays level from 1000 to 100000 entries.
  state.SetItemsProcessed(state.iterations() * n);
}

// Updating an archive of n small entries on disk in place: one entry added (only it and the
// directory are written, so the cost follows n by the directory alone), or the first entry
// replaced (every entry behind it is copied behind the directory and then moved down, so the
// cost follows the data). The archive is put back before each run, outside the timing.
void UpdateInPlace(benchmark::State& state, bool replaceFirst) {
  const int n = static_cast<int>(state.range(0));
  const std::string original = Data().Path("update_original.zip");
  const std::string path = Data().Path("update.zip");
  {
    TQZZipArchive zip;
    zip.SetCompressionLevel(1);
    zip.CreateNew(new TQZFileStream(original, TQZFileStreamMode::Create));
    for (int i = 0; i < n; ++i) {
      auto s = zip.CreateWriteStream("Unit_" + std::to_string(i / 10) + "/part" +
                                     std::to_string(i) + ".xml");
      const std::string data = SmallEntry(i);
      s->Write(data.data(), static_cast<int32_t>(data.size()));
    }
    zip.Close();
  }
  // Its id is n, one past the last entry, so the replacement differs from the content it replaces
  // while keeping the length of 1024 bytes.
  const std::string data = SmallEntry(n);
  for (auto _ : state) {
    state.PauseTiming();
    // The updated copy from the previous iteration is still there, and without overwrite_existing
    // copy_file would throw.
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    TQZZipArchive zip;
    zip.SetCompressionLevel(1);
    zip.Open(new TQZFileStream(path, TQZFileStreamMode::OpenReadWrite));
    // Unit_0/part0.xml is the name given to entry 0 above, while added.xml matches none of the
    // Unit_ names.
    auto s = zip.CreateWriteStream(replaceFirst ? "Unit_0/part0.xml" : "added.xml");
    s->Write(data.data(), static_cast<int32_t>(data.size()));
    // Here the stream shares a scope with Close, so it is released explicitly to finish the entry
    // first.
    s.reset();
    zip.Close();
  }
  // Counts the entries in the archive, not the single one written: three iterations at n = 1000
  // give 3000 items.
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["archive_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_TavreloAddToArchiveOnDisk(benchmark::State& state) { UpdateInPlace(state, false); }
void BM_TavreloReplaceFirstEntryOnDisk(benchmark::State& state) { UpdateInPlace(state, true); }

void BM_PythonWriteSmallEntries(benchmark::State& state) {
  // Peer reports bytes, so this benchmark has its own loop to report entries. The script makes its
  // text while being timed, unlike the in-process version, and leaves the id unquoted because a
  // double quote would end the shell argument.
  const std::string command =
      std::string("/usr/bin/python3 -c \"") +
      "import zipfile,sys\n"
      "n=int(sys.argv[2])\n"
      "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED,compresslevel=1) as z:\n"
      "  for i in range(n):\n"
      "    d=('<node id=%d>' % i + (str(i*7919%1000)+',')*400)[:1024]\n"
      "    z.writestr('Unit_%d/part%d.xml' % (i//10, i), d)\n"
      "\" " +
      Data().Path("python_small.zip") + " " + std::to_string(state.range(0));
  for (auto _ : state) {
    double s = Seconds(command);
    if (s < 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Argument: MD5 digests on (as packages are saved) or off (as the peers write).
BENCHMARK(BM_TavreloWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
// Registered after the write benchmark, so in a full run it finds the archive already there; the
// peer pairs follow the same order.
BENCHMARK(BM_TavreloRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InfoZipWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_InfoZipRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PythonWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PythonRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_TavreloWriteSmallEntries)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(10000)
    ->Arg(16000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_TavreloAddToArchiveOnDisk)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_TavreloReplaceFirstEntryOnDisk)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// The counts match those of the in-process benchmark up to 16000, so the rows can be compared
// directly.
BENCHMARK(BM_PythonWriteSmallEntries)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(10000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
}  // namespace qz
