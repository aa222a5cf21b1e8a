// The native data file's runner of the peer benchmark kit: takes --data DIR --g1 SIZES --reps N
// --dir FOLDER [--unique] [--comp none,lz4,lzo] and prints the kit's TSV lines for
//   write-none, write-lz4, write-lzo  a table of G1's nine columns (loaded and filled untimed,
//         the id strings shared as the kit's "cat" form has them) written to a .tvd file through
//         the export's stream chain: the serialized rows, the compressor in its write-behind
//         thread, the file written aside and committed;
//   read-none, read-lz4, read-lzo     the file imported into a new table: the read-ahead file
//         stream, the decompressor on the thread pool, the rows appended in batches as they
//         are (--row-by-row: one by one).
// With --unique a tenth column holds a distinct string per row ("u" + the row number). --ops
// write or --ops read measures one side only (a read of a file not there writes it first).
// mb_per_s is the file's bytes per second; chk holds the file size and the seconds of the last
// write's commit (of which most is the flush to disk), resp. the rows read back. The table read
// by the previous run is freed before the clock starts.
// Peak RSS is the kernel's high-water mark, reset through /proc/self/clear_refs before each
// line's runs (it includes the source table held throughout).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/tables/g1_csv.h"
#include "core/base/modules.h"
#include "data/table/cached_data_set.h"
#include "nodes/io/io_module.h"
#include "nodes/io/native/native_reader.h"
#include "nodes/io/native/native_writer.h"

namespace qz::bench {
namespace {

struct Args {
  std::string Data, Dir = "/tmp";
  std::vector<int64_t> G1;
  int Reps = 3;
  bool Unique = false;
  std::string Compressions = "none,lz4,lzo";  // --comp: the compressions measured
  bool RowByRow = false;                      // --row-by-row: reads append row by row
  std::string Ops = "write,read";             // --ops: write, read (of the file there) or both
};

std::vector<int64_t> Sizes(const std::string& s) {
  std::vector<int64_t> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(static_cast<int64_t>(std::stod(item)));
  return out;
}

std::string Sci(int64_t n) {
  int e = 0;
  while (n >= 10 && n % 10 == 0) {
    n /= 10;
    ++e;
  }
  return std::to_string(n) + "e" + std::to_string(e);
}

Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    auto v = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (k == "--data")
      a.Data = v();
    else if (k == "--g1")
      a.G1 = Sizes(v());
    else if (k == "--reps")
      a.Reps = std::stoi(v());
    else if (k == "--dir")
      a.Dir = v();
    else if (k == "--unique")
      a.Unique = true;
    else if (k == "--comp")
      a.Compressions = v();
    else if (k == "--row-by-row")
      a.RowByRow = true;
    else if (k == "--ops")
      a.Ops = v();
  }
  return a;
}

void PeakReset() {
  std::ofstream f("/proc/self/clear_refs");
  if (f) f << "5";
}

double PeakMib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

int64_t FileSize(const std::string& name) {
  std::ifstream f(name, std::ios::binary | std::ios::ate);
  return f ? static_cast<int64_t>(f.tellg()) : -1;
}

void Emit(const std::string& tool, const std::string& question, const std::string& data,
          int64_t rows, const std::string& run, std::vector<double> times, double peak,
          int64_t bytes, const std::string& chk) {
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  const double sec = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  char secText[32], mbs[32];
  std::snprintf(secText, sizeof secText, "%.4f", sec);
  std::snprintf(mbs, sizeof mbs, "%.1f", sec > 0 ? bytes / sec / 1e6 : 0.0);
  std::cout << tool << '\t' << question << '\t' << rows << '\t' << secText << '\t'
            << std::lround(peak) << '\t' << run << '\t' << n << '\t' << data << "\t1\t"
            << (sec > 0 ? std::llround(rows / sec) : 0) << '\t' << mbs << '\t' << rows << '\t'
            << chk << '\t' << TAVRELO_VERSION << std::endl;
  std::fprintf(stderr, "  %-12s %-10s %-24s %-4s %8.3fs  %8.1f MB/s  peak %6.0f MiB\n",
               tool.c_str(), question.c_str(), data.c_str(), run.c_str(), sec,
               sec > 0 ? bytes / sec / 1e6 : 0.0, peak);
}

// With PERF_CTL_FIFO set (perf record --control=fifo:PATH -D -1), perf samples only the timed
// parts: "enable" is written before each run's clock starts, "disable" after it stops.
void PerfControl(const char* command) {
  static const char* fifo = std::getenv("PERF_CTL_FIFO");
  if (!fifo) return;
  std::ofstream f(fifo);
  f << command << std::endl;
}

// before runs untimed ahead of each run (the previous run's result freed).
void Measure(const std::string& tool, const std::string& question, const std::string& data,
             int64_t rows, int reps, const std::function<void()>& once,
             const std::function<int64_t()>& bytes, const std::function<std::string()>& chk,
             const std::function<void()>& before = {}) {
  auto timed = [&] {
    if (before) before();
    PerfControl("enable");
    const auto t0 = std::chrono::steady_clock::now();
    once();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    PerfControl("disable");
    return s;
  };
  PeakReset();
  const double cold = timed();
  Emit(tool, question, data, rows, "cold", {cold}, PeakMib(), bytes(), chk());
  if (reps < 1) return;
  std::vector<double> times;
  PeakReset();
  for (int i = 0; i < reps; ++i) times.push_back(timed());
  Emit(tool, question, data, rows, "warm", times, PeakMib(), bytes(), chk());
}

template <class F>
void Bracket(TQZVariantCachedDataSet& t, F fill) {
  Ref<IQZBracketedActivatable> brackets = t.GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  fill();
  brackets->EndOperation(cookie);
}

const char* kNames[] = {"id1", "id2", "id3", "id4", "id5", "id6", "v1", "v2", "v3", "u"};

Owned<TQZVariantCachedDataSet> MakeTable(bool unique) {
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  const TQZDataType types[] = {dtString,  dtString,  dtString,  dtInteger, dtInteger,
                               dtInteger, dtInteger, dtInteger, dtFloat,   dtString};
  for (int c = 0; c < (unique ? 10 : 9); ++c) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(kNames[c]);
    def->set_DataType(types[c]);
  }
  return t;
}

Owned<TQZVariantCachedDataSet> Fill(const G1Arrays& a, bool unique) {
  Owned<TQZVariantCachedDataSet> t = MakeTable(unique);
  std::vector<TQZStringRef> dict[3];
  for (int c = 0; c < 3; ++c)
    for (const std::string& v : a.Ids[c].Dictionary) dict[c].emplace_back(v);
  t->set_CacheStrings(true);
  Bracket(*t, [&] {
    t->PrepareRowsCapacity(a.Rows);
    std::string u;
    for (int64_t r = 0; r < a.Rows; ++r) {
      t->Append();
      for (int c = 0; c < 3; ++c) t->SetAsCountedString(c, dict[c][a.Ids[c].Codes[r]]);
      for (int c = 0; c < 5; ++c) t->SetAsInteger(3 + c, a.Ints[c][r]);
      t->SetAsFloat(8, a.V3[r]);
      if (unique) {
        u.assign("u").append(std::to_string(r));
        t->SetAsString(9, u);
      }
      t->Post();
    }
  });
  return t;
}

std::vector<TQZDataType> TypesOf(IQZDataSource* t) {
  std::vector<TQZDataType> types;
  Ref<IQZColumnInfos> defs = t->get_ColumnDefs();
  for (int32_t i = 0; i < defs->get_Count(); ++i)
    types.push_back(defs->ColumnInfoAt(i)->get_DataType());
  return types;
}

// The seconds of the last write's commit (the last blocks, the file flushed to disk, renamed).
double gCommitSeconds = 0;

void WriteTvd(TQZVariantCachedDataSet& t, const std::string& name, TQZOXDCompression c) {
  IQZDataSource* src = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(&t));
  auto file = std::make_unique<TQZFileStream>(name, TQZFileStreamMode::CreateReplacing);
  auto target = std::make_unique<TQZAsyncOutputStream>(std::move(file), 65536);
  auto out = CreateNativeFileOutput(std::move(target), c, wcsCompressedOnly);
  TQZNativeFileWriter w(*out, c, 131072);
  w.WriteHeader();
  const std::vector<TQZDataType> types = TypesOf(src);
  std::vector<int32_t> mapping(types.size());
  for (size_t i = 0; i < mapping.size(); ++i) mapping[i] = static_cast<int32_t>(i);
  const int64_t rows = t.get_RowCount();
  w.PrepareNative(static_cast<IQZNativeDataSource*>(&t), types, mapping, rows);
  std::vector<TQZOXDColumnInfo> columns;
  for (size_t i = 0; i < types.size(); ++i) columns.push_back({kNames[i], kNames[i], types[i]});
  w.WriteStructure(columns, rows);
  w.WriteNativeRows(0, rows);
  w.Finish();
  const auto t0 = std::chrono::steady_clock::now();
  out->Commit();
  gCommitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool gRowByRow = false;

Owned<TQZVariantCachedDataSet> ReadTvd(const std::string& name, bool unique) {
  auto file = std::make_unique<TQZFileStream>(name, TQZFileStreamMode::OpenRead);
  const int32_t buffer = NativeReadBufferSize(0, file->GetSize());
  auto reader =
      TQZNativeFileReader::Open(std::make_unique<TQZAsyncInputStream>(std::move(file), buffer));
  Owned<TQZVariantCachedDataSet> t = MakeTable(unique);
  const std::vector<TQZDataType> types = reader->ColumnTypes();
  std::vector<int32_t> mapping(types.size());
  for (size_t i = 0; i < mapping.size(); ++i) mapping[i] = static_cast<int32_t>(i);
  Bracket(*t, [&] {
    t->PrepareRowsCapacity(reader->CapacityHint());
    auto* target = static_cast<IQZNativeDataSet*>(t.get());
    reader->BindTarget(target, types, mapping);
    if (gRowByRow)
      while (!reader->Eof()) reader->ReadRow(target);
    else
      while (!reader->Eof()) reader->ReadRows(target);
  });
  return t;
}

int Main(int argc, char** argv) {
  const Args a = Parse(argc, argv);
  gRowByRow = a.RowByRow;
  RegisterNodesIoModule();
  for (int64_t n : a.G1) {
    const std::string csv = "G1_" + Sci(n) + "_1e2_0_0.csv";
    std::fprintf(stderr, "io_runner: %s\n", csv.c_str());
    G1Arrays arrays = LoadG1(a.Data + "/" + csv);
    for (bool unique : a.Unique ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
      Owned<TQZVariantCachedDataSet> table = Fill(arrays, unique);
      const std::string data = unique ? "G1u_" + Sci(n) : "G1_" + Sci(n);
      for (auto [c, label] :
           {std::pair{dcNone, "none"}, std::pair{dcLZ4, "lz4"}, std::pair{dcLZO, "lzo"}}) {
        if (("," + a.Compressions + ",").find(std::string(",") + label + ",") == std::string::npos)
          continue;
        const std::string file = a.Dir + "/" + data + "_" + label + ".tvd";
        const bool write = ("," + a.Ops + ",").find(",write,") != std::string::npos;
        const bool read = ("," + a.Ops + ",").find(",read,") != std::string::npos;
        if (write || FileSize(file) < 0)
          Measure(
              "tavrelo", std::string("write-") + label, data, n, a.Reps,
              [&] { WriteTvd(*table, file, c); }, [&] { return FileSize(file); },
              [&] {
                char commit[32];
                std::snprintf(commit, sizeof commit, "%.3f", gCommitSeconds);
                return "size=" + std::to_string(FileSize(file)) + ";commit=" + commit;
              });
        if (!read) continue;
        Owned<TQZVariantCachedDataSet> back;
        Measure(
            "tavrelo", std::string("read-") + label, data, n, a.Reps,
            [&] { back = ReadTvd(file, unique); }, [&] { return FileSize(file); },
            [&] { return "rows=" + std::to_string(back->get_RowCount()); }, [&] { back.reset(); });
        if (back->get_RowCount() != n || back->AsFloat(n - 1, 8) != table->AsFloat(n - 1, 8) ||
            back->AsString(n / 2, 2) != table->AsString(n / 2, 2)) {
          std::fprintf(stderr, "io_runner: %s read back other rows\n", file.c_str());
          return 1;
        }
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace qz::bench

int main(int argc, char** argv) {
  try {
    const int rc = qz::bench::Main(argc, argv);
    qz::FinalizeNodesIoModule();
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "io_runner: %s\n", e.what());
    return 1;
  }
}
