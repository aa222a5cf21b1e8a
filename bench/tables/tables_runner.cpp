// The tables runner of the peer benchmark kit: takes the kit's arguments (--data DIR --g1 SIZES
// --j1 --wide --sort --reps N --strings cat|plain; --only group runs the group-by questions
// alone) and prints the kit's TSV lines for the questions the materialised table answers
// today, twice: through the table (its writer and its readers: "tavrelo", "tavrelo-batch",
// "tavrelo-cells") and through its row store alone ("tavrelo-rows", "tavrelo-rows-batch"):
//   fill  a table of G1's nine columns written from arrays already in memory (the string cache
//         on with --strings cat, where the ids come as a dictionary and codes; off with plain,
//         where every row brings its own string);
//   scan  sum, mean and null count of v3, by the column reader one row at a time, by batch
//         reads on one thread and on every core, and (the table only) by the table's cell reads;
//   q1-q7, q10  db-benchmark's group-by questions on the table: the grouping on one thread
//         ("tavrelo") and on every core ("tavrelo-par"), and the group node's run as a user's
//         run goes, with its output's opening ("tavrelo-node": its engine on every core from
//         65,536 rows); the answer's checksums as the kit's, read after the clock stops;
//   export  the table written as a CSV file by the text export's writer (",", the header of
//         the column names, UTF-8, CR LF) into the data folder, committed, the rows formatted
//         in blocks on the process pool (--threads N: on N threads); the answer is the rows and
//         the bytes written (--only export: the fill and this alone; the peers in
//         export_peers.mjs, both alternating in export_alternate.sh);
//   export-dates  the same for a table of G1's id4 and two date-time columns made of its
//         numbers (a date alone, a date and a time);
//   export-qualified  the same for G1 with a "," in every id ("id,001"): every text qualified.
//   import (--import off: none; --import chunks: the chunked road alone) the G1 files and the wide
//   W1 file (--wide sizes) read by the
//         text import engine (its column types suggested from the first rows, "," and '"',
//         "." decimals, ISO dates) into the table, line by line ("tavrelo-import", one thread)
//         and cut into chunks on the thread pool ("tavrelo-import-par"); the answer is the
//         rows read and the column types; after each file's runs, on stderr, the resident
//         memory once its table is closed, the storage blocks kept of it and the pages given
//         back lazily.
//   j1, j2 (--j1 sizes) db-benchmark's join questions on J1 through the join node's maps
//         (BuildJoinMaps: an inner join of x with small on id1, with medium on id2; the tables
//         hold the files' integer and float columns, loaded untimed): "tavrelo-join" times the
//         maps alone, "tavrelo-join-read" the maps and one pass over every output cell
//         (x's id1, id2, id3, v1 and the right side's columns) gathered in blocks through the
//         maps by the join output's block reads, on the process pool; checksum: sums of v1
//         and v2.
//   e1, e2 (--enrich sizes) the enrichment node of x with one guide, small on id1 (e1) and
//         medium on id2 (e2): a left join, as the peers' left joins; "tavrelo-enrich" the node's
//         run with its output's opening, "tavrelo-enrich-read" that and a full scan of every
//         output cell in blocks on the process pool; checksum: rows, sums of v1 and v2.
//   agg-v1, agg-v3, agg-id1, agg-num  (--only aggregate: these alone, and agg-sorted, agg-equal,
//                                     agg-half: agg-v1's over v1 sorted, a constant, v1 with
//                                     every second row null) the table-to-variables
//         node's aggregation of the whole table into single values: sum, count, median,
//         standard deviation, unique count and mode of v1 and of v3, the sorted unique list of
//         id1; sum, mean, minimum, maximum, count, median and standard deviation of each number
//         column (id4, id5, id6, v1, v2, v3) in one run. "tavrelo": the node's engine run as a
//         user's run goes (a component of the kind over the table, its column settings made
//         untimed, run in its output port's activation with a progress tracker's run process,
//         the values read from its output variables); with --tools listing them,
//         "tavrelo-pass": the aggregation alone (threads 0: side by side from 65,536 rows) and
//         "tavrelo-one": its one-thread pass. The answer is the values (the list as its length,
//         first and last item).
//   tree-write, tree-read  (--only tree: these alone) the table-to-tree node's run writing the
//         whole table into a data tree of one element per row (a root holding an array Rows of
//         the nine value nodes), then the tree-to-table node's layout of that tree as rows with
//         every cell read once by its type; the answer is the rows and the sum of v3 read back.
//         tree-roundtrip (tree-node-write, tree-node-read its parts): the same through the two
//         nodes as a user's run goes: a table-to-tree component over the table run in its output
//         port's activation, a tree-to-table component over its output tree (the nine value
//         nodes selected) run, and its output data set opened and read cell by cell.
//   sort  (--sort sizes; --only sort: these alone at every --g1 size, with sort-sorted,
//         sort-reversed, sort-equal and sort-half over v3 ascending, descending, a constant and
//         v3 with every second row null) v3 ascending by the sort node's run as its engine runs
//         it (its stored defaults), the sorted column read out through the row mapping by the
//         output's typed column reader in batches on the process pool ("tavrelo-par"); checksum:
//         first, middle and last value; "tavrelo-view" the table view's sort run with its stored
//         defaults (the row mapping its data preparation installs, no read-out).
// The CSV files are read by a minimal loader beside this file, untimed and never reported.
// Peak RSS is the kernel's high-water mark, reset through /proc/self/clear_refs before each
// line's runs, as the kit measures it.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/tables/g1_csv.h"
#include "core/base/modules.h"
#include "core/containers/large_buffer.h"
#include "core/text/locale_format.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "core/values/value_convert.h"
#include "data/data_module.h"
#include "data/table/cached_data_set.h"
#include "data/table/cached_rows.h"
#include "data/table/column_readers.h"
#include "data/table/derived_data_set.h"
#include "data/table/group_data_set.h"
#include "data/table/group_parallel.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/tune_data_tree.h"
#include "model/components/component.h"
#include "model/model_module.h"
#include "model/ports/datatree_ports.h"
#include "model/ports/tune_data_source.h"
#include "model/testing/model_scope.h"
#include "model/vendors/common_component_vendor.h"
#include "nodes/io/io_module.h"
#include "nodes/io/native/native_reader.h"
#include "nodes/io/native/native_writer.h"
#include "nodes/io/native/streams.h"
#include "nodes/io/text_export_engine.h"
#include "nodes/io/text_import_engine.h"
#include "nodes/transform/conversion/data_to_tree.h"
#include "nodes/transform/conversion/data_to_tree_rows.h"
#include "nodes/transform/conversion/data_to_variables.h"
#include "nodes/transform/conversion/tree_to_data.h"
#include "nodes/transform/conversion/tree_to_data_rows.h"
#include "nodes/transform/group/group_data_engine.h"
#include "nodes/transform/join/join_engine.h"
#include "nodes/transform/sort/sorting.h"
#include "nodes/transform/sort/sorting_columns.h"
#include "nodes/transform/transform_module.h"
#include "nodes/transform/union/union_engine.h"
#include "storage/plain_stream.h"
#include "views/table/browse_sorting.h"
#include "views/views_module.h"

namespace qz::bench {
namespace {

struct Args {
  std::string Data;
  std::vector<int64_t> G1;
  std::vector<int64_t> J1;
  int64_t K = 100;
  int Reps = 3;
  bool Cat = true;
  bool GroupOnly = false;      // --only group: the group-by questions alone (the fill untimed)
  bool AggregateOnly = false;  // --only aggregate: the aggregation questions alone
  bool TreeOnly = false;       // --only tree: the table -> tree -> table questions alone
  bool SortOnly = false;       // --only sort: the sort questions alone (with the shapes)
  bool SortFiles = false;      // --sort-files on: also the shapes read from a native data file
  std::string Questions;       // --questions q1,q3: these group-by questions alone (default all)
  std::string Tools = "tavrelo,tavrelo-par,tavrelo-node";  // --tools: the groupings run
  bool CachedKeys = true;     // --keys reread: the one-thread grouping re-reads keys from rows
  bool Export = true;         // --export off: no export question
  std::vector<int64_t> Sort;  // --sort 1e7: the G1 sizes whose v3 is sorted
  std::vector<int64_t> Wide;  // --wide 1e6: the W1 sizes imported
  bool Import = true;         // --import off: no import question
  bool ImportLines = true;    // --import chunks: not the line-by-line road
  bool ImportOnly = false;    // --only import: the import question alone
  bool ExportOnly = false;    // --only export: the G1 tables filled and exported, nothing else
  int Threads = 0;            // --threads N: the process on N processors (0: all)
  // --j1-shapes ,nulls5,half: the x files of the join questions ("" the kit's, else
  // J1_<n>_NA_0_0-<shape>.csv made by join_shapes.py)
  std::vector<std::string> Shapes{""};
  std::vector<int64_t> Union;   // --union 1e7: the J1 sizes whose x is united three times
  std::vector<int64_t> Enrich;  // --enrich 1e7: the J1 sizes whose x is enriched (e1, e2)
};

std::vector<int64_t> Sizes(const std::string& s) {
  std::vector<int64_t> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(static_cast<int64_t>(std::stod(item)));
  return out;
}

// 10000000 -> "1e7"; other numbers as they are.
std::string Sci(int64_t n) {
  std::string s = std::to_string(n);
  if (s.size() > 1 && s.find_first_not_of('0', 1) == std::string::npos)
    return s.substr(0, 1) + "e" + std::to_string(s.size() - 1);
  return s;
}

Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--data")
      a.Data = v;
    else if (k == "--g1")
      a.G1 = Sizes(v);
    else if (k == "--k")
      a.K = static_cast<int64_t>(std::stod(v));
    else if (k == "--reps")
      a.Reps = std::max(1, std::stoi(v));
    else if (k == "--strings")
      a.Cat = v != "plain";
    else if (k == "--only")
      a.GroupOnly = v == "group" || v == "aggregate" || v == "tree" || v == "sort",
      a.AggregateOnly = v == "aggregate", a.TreeOnly = v == "tree", a.ImportOnly = v == "import",
      a.ExportOnly = v == "export", a.SortOnly = v == "sort";
    else if (k == "--questions")
      a.Questions = v;
    else if (k == "--tools")
      a.Tools = v;
    else if (k == "--export")
      a.Export = v != "off";
    else if (k == "--keys")
      a.CachedKeys = v != "reread";
    else if (k == "--sort")
      a.Sort = Sizes(v);
    else if (k == "--sort-files")
      a.SortFiles = v == "on";
    else if (k == "--wide")
      a.Wide = Sizes(v);
    else if (k == "--import")
      a.Import = v != "off", a.ImportLines = v != "chunks";
    else if (k == "--j1")
      a.J1 = Sizes(v);
    else if (k == "--union")
      a.Union = Sizes(v);
    else if (k == "--enrich")
      a.Enrich = Sizes(v);
    else if (k == "--threads")
      a.Threads = std::max(0, std::stoi(v));
    else if (k == "--j1-shapes") {
      a.Shapes.clear();
      std::stringstream in(v);
      for (std::string item; std::getline(in, item, ',');) a.Shapes.push_back(item);
      if (!v.empty() && v.back() == ',') a.Shapes.push_back("");
    }
  }
  return a;
}

void PeakReset() {
  std::ofstream f("/proc/self/clear_refs");
  if (f) f << "5";
}

double StatusMib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
  return std::nan("");
}
double PeakMib() { return StatusMib("VmHWM:"); }
// The page faults the process has taken so far (those served without reading a file).
int64_t MinorFaults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}
// The resident pages given back lazily (the kernel takes them when it runs short of memory).
double LazyFreeMib() {
  std::ifstream f("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("LazyFree:", 0) == 0) return std::stod(line.substr(9)) / 1024.0;
  return std::nan("");
}

std::string Num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}

struct Answer {
  int64_t OutRows = 0;
  std::string Chk;
};

class Bench {
 public:
  Bench(std::string tool, int threads, int reps)
      : fTool(std::move(tool)), fThreads(threads), fReps(reps) {}

  // faults: the page faults a run took on average (stderr only).
  void Emit(const std::string& question, const std::string& data, int64_t rows,
            const std::string& run, std::vector<double> times, double peak, const Answer& a,
            double faults = 0) const {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double sec = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    char secText[32];
    std::snprintf(secText, sizeof secText, "%.4f", sec);
    std::cout << fTool << '\t' << question << '\t' << rows << '\t' << secText << '\t'
              << static_cast<int64_t>(std::lround(peak)) << '\t' << run << '\t' << n << '\t' << data
              << '\t' << fThreads << '\t'
              << static_cast<int64_t>(sec > 0 ? std::llround(rows / sec) : 0) << "\t\t" << a.OutRows
              << '\t' << a.Chk << '\t' << TAVRELO_VERSION << std::endl;
    std::fprintf(stderr, "  %-14s %-6s %-22s %-4s %8.4fs  peak %6.0f MiB  faults %8.0f\n",
                 fTool.c_str(), question.c_str(), data.c_str(), run.c_str(), sec, peak, faults);
  }

  // run() does the work once; before() (untimed) prepares each run; answer() checks the last.
  void Run(const std::string& question, const std::string& data, int64_t rows,
           const std::function<void()>& run, const std::function<Answer()>& answer,
           const std::function<void()>& before = {}) const {
    int64_t faults = 0;  // taken in the timed runs
    auto once = [&] {
      if (before) before();
      const int64_t f0 = MinorFaults();
      const auto t0 = std::chrono::steady_clock::now();
      run();
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      faults += MinorFaults() - f0;
      return t;
    };
    PeakReset();
    const double cold = once();
    double peak = PeakMib();
    Emit(question, data, rows, "cold", {cold}, peak, answer(), static_cast<double>(faults));
    std::vector<double> times;
    faults = 0;
    PeakReset();
    for (int i = 0; i < fReps; ++i) times.push_back(once());
    peak = PeakMib();
    Emit(question, data, rows, "warm", times, peak, answer(), static_cast<double>(faults) / fReps);
  }

 private:
  std::string fTool;
  int fThreads;
  int fReps;
};

// ---------------------------------------------------------------------------------------
// fill

constexpr int kColumns = 9;
const TQZDataType kG1Types[kColumns] = {dtString,  dtString,  dtString,  dtInteger, dtInteger,
                                        dtInteger, dtInteger, dtInteger, dtFloat};

// What fill starts from: with cat the ids as a dictionary of counted strings plus codes, with
// plain one string view per row (the rows of one value share its text, as a parser's strings
// would not, so nothing but the table's own sharing saves memory).
struct FillSource {
  std::vector<TQZStringRef> Dictionary[3];
  const std::vector<int32_t>* Codes[3] = {};
  std::vector<std::string_view> Plain[3];
  const std::vector<int32_t>* Ints[5] = {};
  const std::vector<double>* V3 = nullptr;
};

// ids, when given, are the texts of the id columns' codes in place of a's dictionaries.
FillSource MakeSource(const G1Arrays& a, bool cat, const std::vector<std::string>* ids = nullptr) {
  FillSource s;
  for (int c = 0; c < 3; ++c) {
    s.Codes[c] = &a.Ids[c].Codes;
    const std::vector<std::string>& dictionary = ids ? ids[c] : a.Ids[c].Dictionary;
    if (cat) {
      for (const std::string& v : dictionary) s.Dictionary[c].emplace_back(v);
    } else {
      s.Plain[c].reserve(a.Ids[c].Codes.size());
      for (int32_t code : a.Ids[c].Codes) s.Plain[c].push_back(dictionary[code]);
    }
  }
  for (int c = 0; c < 5; ++c) s.Ints[c] = &a.Ints[c];
  s.V3 = &a.V3;
  return s;
}

void Fill(TQZCachedRows& t, const FillSource& s, int64_t rows, bool cat) {
  t.SetColumns(kG1Types, nullptr);
  t.SetCacheStrings(cat);
  t.PrepareRowsCapacity(rows);
  const int32_t* codes[3] = {s.Codes[0]->data(), s.Codes[1]->data(), s.Codes[2]->data()};
  const int32_t* ints[5];
  for (int c = 0; c < 5; ++c) ints[c] = s.Ints[c]->data();
  const double* v3 = s.V3->data();
  // The loop touches the id strings in random order, and every cell takes a counted reference
  // (an atomic increment that waits for its cache line): fetch the strings of a later row
  // ahead, as any loader that knows its next values can; with cat the dictionary entry that
  // points at the string (id3's dictionary outgrows the cache) one step further ahead.
  constexpr int64_t kAhead = 16;
  const TQZStringRef* dictionary[3] = {s.Dictionary[0].data(), s.Dictionary[1].data(),
                                       s.Dictionary[2].data()};
  for (int64_t r = 0; r < rows; ++r) {
    if (r + 2 * kAhead < rows) {
      for (int32_t c = 0; c < 3; ++c) {
        if (cat) {
          __builtin_prefetch(&dictionary[c][codes[c][r + 2 * kAhead]]);
          __builtin_prefetch(dictionary[c][codes[c][r + kAhead]].Data() - 16, 1);
        } else {
          __builtin_prefetch(s.Plain[c][r + kAhead].data());
        }
      }
    }
    t.BeginRow();
    for (int32_t c = 0; c < 3; ++c) {
      if (cat)
        t.WriteString(c, dictionary[c][codes[c][r]]);
      else
        t.WriteString(c, s.Plain[c][r]);
    }
    for (int32_t c = 0; c < 5; ++c) t.WriteInteger(3 + c, ints[c][r]);
    t.WriteFloat(8, v3[r]);
    t.WriteRow();
  }
  t.Finish();
}

// The write of one row through the table: Append, the own-type setters, Post.
void FillTable(TQZVariantCachedDataSet& t, const FillSource& s, int64_t rows, bool cat) {
  t.set_CacheStrings(cat);
  Ref<IQZBracketedActivatable> brackets = t.GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  t.PrepareRowsCapacity(rows);
  const int32_t* codes[3] = {s.Codes[0]->data(), s.Codes[1]->data(), s.Codes[2]->data()};
  const int32_t* ints[5];
  for (int c = 0; c < 5; ++c) ints[c] = s.Ints[c]->data();
  const double* v3 = s.V3->data();
  constexpr int64_t kAhead = 16;
  for (int64_t r = 0; r < rows; ++r) {
    if (r + kAhead < rows) {
      for (int32_t c = 0; c < 3; ++c) {
        if (cat)
          __builtin_prefetch(s.Dictionary[c][codes[c][r + kAhead]].Data() - 16, 1);
        else
          __builtin_prefetch(s.Plain[c][r + kAhead].data());
      }
    }
    t.Append();
    for (int32_t c = 0; c < 3; ++c) {
      if (cat)
        t.SetAsCountedString(c, s.Dictionary[c][codes[c][r]]);
      else
        t.SetAsString(c, s.Plain[c][r]);
    }
    for (int32_t c = 0; c < 5; ++c) t.SetAsInteger(3 + c, ints[c][r]);
    t.SetAsFloat(8, v3[r]);
    t.Post();
  }
  brackets->EndOperation(cookie);
}

std::vector<Ref<IQZValuesReader>> ReadersOf(TQZCachedRows& t) {
  std::vector<Ref<IQZValuesReader>> readers;
  for (int32_t c = 0; c < kColumns; ++c) readers.push_back(t.CreateColumnReader(c));
  return readers;
}

std::vector<Ref<IQZValuesReader>> ReadersOf(TQZVariantCachedDataSet& t) {
  std::vector<Ref<IQZValuesReader>> readers(kColumns);
  for (int32_t c = 0; c < kColumns; ++c) t.GetColumnReader(c, readers[static_cast<size_t>(c)]);
  return readers;
}

// Sums of every column (ids as the number after "id"), of v3 and of v3 times the row's sum,
// read back through the column readers in batches.
Answer FillChecksum(const std::vector<Ref<IQZValuesReader>>& readers, int64_t rows) {
  constexpr int64_t kBlock = 4096;
  std::vector<std::string_view> text(kBlock);
  std::vector<int64_t> ints(kBlock), rowSums(kBlock);
  std::vector<double> v3(kBlock);
  TQZStringBatchStore store;
  int64_t sums[8] = {};
  double sumV3 = 0, sumWeighted = 0;
  for (int64_t start = 0; start < rows; start += kBlock) {
    const auto n = static_cast<size_t>(std::min(kBlock, rows - start));
    std::fill_n(rowSums.begin(), n, 0);
    for (int32_t c = 0; c < 8; ++c) {
      if (c < 3) {
        ReadStringBatch(*readers[c], start, std::span(text.data(), n), store);
        for (size_t i = 0; i < n; ++i) ints[i] = std::atoll(std::string(text[i].substr(2)).c_str());
      } else {
        ReadIntegerBatch(*readers[c], start, std::span(ints.data(), n));
      }
      for (size_t i = 0; i < n; ++i) {
        sums[c] += ints[i];
        rowSums[i] += ints[i];
      }
    }
    ReadFloatBatch(*readers[8], start, std::span(v3.data(), n));
    for (size_t i = 0; i < n; ++i) {
      sumV3 += v3[i];
      sumWeighted += v3[i] * static_cast<double>(rowSums[i]);
    }
  }
  std::string chk;
  for (int64_t s : sums) chk += std::to_string(s) + ";";
  chk += Num(sumV3) + ";" + Num(sumWeighted);
  return {rows, chk};
}

// ---------------------------------------------------------------------------------------
// group-by questions

// G1's columns.
enum : int32_t { kId1, kId2, kId3, kId4, kId5, kId6, kV1, kV2, kV3 };

struct GroupQuestion {
  const char* Name;
  std::vector<int32_t> Keys;
  std::vector<int32_t> Facts;
  std::vector<TQZGroupDataFunction> Functions;
  bool Medians = false;
  bool Range = false;  // the answer is fact 0 minus fact 1 per group
};

// db-benchmark's group-by questions on G1 (q8 and q9 need aggregates the grouping has not).
const GroupQuestion kGroupQuestions[] = {
    {"q1", {kId1}, {kV1}, {gdSum}},
    {"q2", {kId1, kId2}, {kV1}, {gdSum}},
    {"q3", {kId3}, {kV1, kV3}, {gdSum, gdAvg}},
    {"q4", {kId4}, {kV1, kV2, kV3}, {gdAvg, gdAvg, gdAvg}},
    {"q5", {kId6}, {kV1, kV2, kV3}, {gdSum, gdSum, gdSum}},
    {"q6", {kId4, kId5}, {kV3, kV3}, {gdMedian, gdStdDev}, true},
    {"q7", {kId3}, {kV1, kV2}, {gdMax, gdMin}, false, true},
    {"q10", {kId1, kId2, kId3, kId4, kId5, kId6}, {kV3, kV1}, {gdSum, gdCount}},
};

double AsNumber(const TQZGroupDataValue& v) {
  return v.Kind == gvkInteger ? static_cast<double>(v.Value.Integer) : v.Value.Float;
}

// The kit's checksums: the sum of each value column of the answer, nulls skipped (integers as
// such); for a range question the sum of the ranges.
template <class Groups>
Answer GroupAnswer(const GroupQuestion& q, const Groups& groups,
                   const std::vector<int64_t>& ranges) {
  const int64_t n = groups.Count();
  if (q.Range) {
    int64_t sum = 0;
    for (int64_t r : ranges) sum += r;
    return {n, std::to_string(sum)};
  }
  std::string chk;
  for (size_t j = 0; j < q.Facts.size(); ++j) {
    const auto column = static_cast<int32_t>(j);
    bool integers = true;
    int64_t isum = 0;
    double fsum = 0;
    for (int64_t g = 0; g < n; ++g) {
      const TQZGroupDataValue& v = groups.Value(g, column);
      if (!v.HasValue()) continue;
      integers = integers && v.Kind == gvkInteger;
      if (v.Kind == gvkInteger) isum += v.Value.Integer;
      fsum += AsNumber(v);
    }
    if (!chk.empty()) chk += ";";
    chk += integers ? std::to_string(isum) : Num(fsum);
  }
  return {n, chk};
}

// The answer's ranges (fact 0 minus fact 1), part of the timed work as in the peers.
template <class Groups>
void Ranges(const Groups& groups, std::vector<int64_t>& ranges) {
  const int64_t n = groups.Count();
  ranges.clear();
  ranges.reserve(static_cast<size_t>(n));
  for (int64_t g = 0; g < n; ++g) {
    const TQZGroupDataValue& hi = groups.Value(g, 0);
    const TQZGroupDataValue& lo = groups.Value(g, 1);
    if (hi.HasValue() && lo.HasValue()) ranges.push_back(hi.Value.Integer - lo.Value.Integer);
  }
}

// Whether name is an item of the comma-separated list.
bool Listed(const std::string& list, const std::string& name) {
  return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

void GroupQuestions(const Args& a, const Bench& plain, const Bench& parallel, int threads,
                    const std::string& name, int64_t rows, const Ref<IQZDataSource>& source) {
  for (const GroupQuestion& q : kGroupQuestions) {
    if (!a.Questions.empty() && !Listed(a.Questions, q.Name)) continue;
    std::vector<int64_t> ranges;
    if (Listed(a.Tools, "tavrelo")) {
      Owned<TQZGroupDataSet> groups;
      plain.Run(
          q.Name, name, rows,
          [&] {
            groups = NewOwned<TQZGroupDataSet>(source, q.Keys, q.Facts, q.Functions,
                                               std::span<const TQZGroupDataConcatInfo>(), nullptr,
                                               nullptr, a.CachedKeys);
            if (q.Medians) groups->CalculateMedians();
            if (q.Range) Ranges(*groups, ranges);
          },
          [&] { return GroupAnswer(q, *groups, ranges); }, [&] { groups.reset(); });
    }
    if (Listed(a.Tools, "tavrelo-par")) {
      std::unique_ptr<TQZParallelGroupDataSet> groups;
      parallel.Run(
          q.Name, name, rows,
          [&] {
            groups = std::make_unique<TQZParallelGroupDataSet>(
                source, q.Keys, q.Facts, q.Functions, std::span<const TQZGroupDataConcatInfo>(),
                nullptr, nullptr, false, threads, a.CachedKeys);
            if (q.Medians) groups->CalculateMedians();
            if (q.Range) Ranges(*groups, ranges);
          },
          [&] { return GroupAnswer(q, *groups, ranges); }, [&] { groups.reset(); });
    }
  }
}

// ---------------------------------------------------------------------------------------
// aggregation into single values

// Every function of Functions for every column of Columns, column by column: one node's run.
struct AggregateQuestion {
  const char* Name;
  std::vector<int32_t> Columns;
  std::vector<TQZGroupDataFunction> Functions;
};

// The columns of the shapes table (ShapesTable): v1 sorted, a constant, v1 with every second
// row null.
enum : int32_t { kSorted, kEqual, kHalf };

const AggregateQuestion kAggregateQuestions[] = {
    {"agg-v1", {kV1}, {gdSum, gdCount, gdMedian, gdStdDev, gdUniqueCount, gdMode}},
    {"agg-v3", {kV3}, {gdSum, gdCount, gdMedian, gdStdDev, gdUniqueCount, gdMode}},
    {"agg-id1", {kId1}, {gdConcat}},
    {"agg-num",
     {kId4, kId5, kId6, kV1, kV2, kV3},
     {gdSum, gdAvg, gdMin, gdMax, gdCount, gdMedian, gdStdDev}},
};

// agg-v1's functions over the shapes table's columns.
const AggregateQuestion kShapeQuestions[] = {
    {"agg-sorted", {kSorted}, {gdSum, gdCount, gdMedian, gdStdDev, gdUniqueCount, gdMode}},
    {"agg-equal", {kEqual}, {gdSum, gdCount, gdMedian, gdStdDev, gdUniqueCount, gdMode}},
    {"agg-half", {kHalf}, {gdSum, gdCount, gdMedian, gdStdDev, gdUniqueCount, gdMode}},
};

// The shapes of the issue's columns made from G1's v1: "sorted" (v1 ascending), "equal" (1 in
// every row), "half" (v1 with rows 1, 3, 5... null).
Owned<TQZVariantCachedDataSet> ShapesTable(TQZVariantCachedDataSet& g1, int64_t rows) {
  std::vector<int64_t> v1(static_cast<size_t>(rows));
  Ref<IQZValuesReader> reader;
  g1.GetColumnReader(kV1, reader);
  ReadIntegerBatch(*reader, 0, TQZIntegerBatch(v1.data(), v1.size()));
  std::vector<int64_t> sorted = v1;
  std::sort(sorted.begin(), sorted.end());
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  for (const char* column : {"sorted", "equal", "half"}) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(column);
    def->set_DataType(dtInteger);
  }
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  t->PrepareRowsCapacity(rows);
  for (int64_t r = 0; r < rows; ++r) {
    t->Append();
    t->SetAsInteger(kSorted, sorted[static_cast<size_t>(r)]);
    t->SetAsInteger(kEqual, 1);
    if (r % 2 == 0) t->SetAsInteger(kHalf, v1[static_cast<size_t>(r)]);
    t->Post();
  }
  brackets->EndOperation(cookie);
  return t;
}

template <class T>
T* ObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

// The table-to-variables node as a user's run has it: a component of its kind over the table,
// the question's columns used with its functions (a List unique and sorted ascending), run
// inside its output port's activation with a run process of a progress tracker (the engine's
// "Variable calculating" and "Median calculating" child processes, their lock), the values read
// from its output variables.
class VariablesNode {
 public:
  VariablesNode(IQZDataSource* table, std::span<const int32_t> columns,
                std::span<const TQZGroupDataFunction> functions) {
    fRoot.Serve(ModelInputSocketDefVendors());
    fRoot.Serve(ModelOutputSocketDefVendors());
    Ref<TQZDataToVariablesEngineVendor> vendor = Make<TQZDataToVariablesEngineVendor>();
    fRoot.Place(vendor->get_Scope().get());
    fEngineVendor = Ref<IQZModelComponentEngineVendor>(static_cast<IQZModelComponentEngineVendor*>(
        static_cast<IQZDataToVariablesEngineVendor*>(vendor.get())));
    fComponentVendor = Make<TQZModelCommonComponentVendor>(fEngineVendor.get());
    fComponent = fComponentVendor->CreateComponent();
    fRoot.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(fComponent)->get_Scope().get());
    fAccess = fComponent->Initialize(nullptr);
    fComponent->get_InputSockets()
        ->InputSocketItemByName("DataSource")
        ->GetInputSocket()
        ->set_Input(table);
    OpenInput();
    fTracker = New<TQZProgressTracker>();
    Ref<IQZColumnInfos> infos = table->get_ColumnDefs();
    for (size_t k = 0; k < columns.size(); ++k) {
      const std::string name = infos->ColumnInfoAt(columns[k])->get_Name();
      Ref<IQZTuneColumnDef> def =
          Engine()->get_ColumnDefs()->FindColumnDef(name).As<IQZTuneColumnDef>();
      def->set_UsageType(utActive);
      TQZGroupDataColumnDefExtension* e = GroupDataExtensionOf(def.get());
      TQZGroupDataFunctions set = e->GetGroupFunctions();
      set.Include(functions[k]);
      e->SetGroupFunctions(set);
      e->SetSeparator(",");
      e->SetUniqueOnly(true);
      e->SetSort(true);
      e->SetSortDirection(sdAsc);
      // Found by its display name: a column of one function names its variable by the column.
      fNames.push_back(infos->ColumnInfoAt(columns[k])->get_DisplayName() + "|" +
                       std::string(GroupDataFunctionCaption(functions[k])));
    }
  }
  ~VariablesNode() {
    DisposeObject(fComponent.get(), false);
    fComponent = nullptr;
    fComponentVendor->Dispose();
    DisposeObject(fEngineVendor.get(), false);
    fTracker->Free();
  }
  // One run; false unless its process completed.
  bool Run() {
    Ref<IQZProgressTrackerProcess> process;
    fTracker->CreateProcess(process, "Run", nullptr);
    OpenInput();
    Ref<IQZModelComponentEngine> engine = fComponent->get_Engine();
    engine->BroadcastPortState(2);
    Ref<IQZModelSocket> output = fComponent->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    Ref<IQZBracketedActivatable> brackets =
        fAccess->GetSocketAccessReference(output.get())->get_Activatable();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    engine.As<IQZActivatable>()->ExecuteEx(process.get());
    brackets->EndOperation(cookie);
    return process->GetStatus() == ptpsCompleted;
  }
  // The results released (before a run).
  void Release() { Engine()->Deactivate(); }
  // The value of the output variable of the k-th (column, function) pair (null: Null).
  Variant Value(size_t k) {
    Ref<IQZDerivedVariables> derived = Engine()->OutputVariables();
    auto* variables = static_cast<IQZVariables*>(static_cast<IQZEditableVariables*>(derived.get()));
    Ref<IQZVariableItems> items = variables->get_Elements();
    for (int32_t i = 0; i < items->get_Count(); ++i) {
      Ref<IQZVariable> v = items->VariableItemAt(i);
      if (v->get_DisplayName() != fNames[k]) continue;
      Ref<IQZValue> value = v->get_Value();
      return value->get_IsNull() ? Variant::Null() : value->get_AsVariant();
    }
    return Variant::Null();
  }

 private:
  TQZDataToVariablesEngine* Engine() {
    return ObjectOf<TQZDataToVariablesEngine>(fComponent->get_Engine().get());
  }
  void OpenInput() {
    Ref<IQZModelSocket> port =
        fComponent->get_InputSockets()->SocketItemByName("DataSource")->get_Socket();
    Ref<IQZTuneDataSource> source = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
    auto* tuned = ObjectOf<TQZTuneDataSource>(source.get());
    if (tuned && !tuned->Active()) tuned->Open();
  }

  testing::TModelRootScope fRoot;
  Ref<IQZModelComponentEngineVendor> fEngineVendor;
  Ref<TQZModelCommonComponentVendor> fComponentVendor;
  Ref<IQZModelComponent> fComponent;
  Ref<IQZModelComponentAccessReference> fAccess;
  TQZProgressTracker* fTracker = nullptr;
  std::vector<std::string> fNames;  // the display names of the (column, function) pairs
};

// The answer of the (column, function) pairs' values: the list as its length, first and last
// item; integers as such; the rest as numbers.
Answer AggregateAnswer(std::span<const TQZGroupDataFunction> functions,
                       const std::function<Variant(size_t)>& value) {
  std::string chk;
  for (size_t k = 0; k < functions.size(); ++k) {
    const Variant v = value(k);
    if (!chk.empty()) chk += ";";
    if (functions[k] == gdConcat) {
      const std::string text = VarToStr(v);
      const size_t comma = text.find(','), last = text.rfind(',');
      chk += std::to_string(text.size()) + ":" + text.substr(0, comma) + ".." +
             text.substr(last == std::string::npos ? 0 : last + 1);
    } else if (v.ValueType() == varInt64) {
      chk += std::to_string(VarToInt64Def(v));
    } else {
      chk += Num(VarToFloatDef(v));
    }
  }
  return Answer{1, chk};
}

// Each question, as --tools lists them: through the node's engine as a user's run goes
// ("tavrelo"), the aggregation alone (TQZDataToVariables and its median step, threads 0:
// "tavrelo-pass"), its one-thread pass (threads 1: "tavrelo-one").
void AggregateQuestions(const Args& a, const Bench& plain, const Bench& pass, const Bench& one,
                        const std::string& name, int64_t rows, const Ref<IQZDataSource>& source,
                        std::span<const AggregateQuestion> questions = kAggregateQuestions) {
  for (const AggregateQuestion& q : questions) {
    if (!a.Questions.empty() && !Listed(a.Questions, q.Name)) continue;
    std::vector<int32_t> columns;
    std::vector<TQZGroupDataFunction> functions;
    for (const int32_t c : q.Columns)
      for (const TQZGroupDataFunction f : q.Functions) columns.push_back(c), functions.push_back(f);
    if (Listed(a.Tools, "tavrelo")) {
      VariablesNode node(source.get(), columns, functions);
      bool completed = true;
      plain.Run(
          q.Name, name, rows, [&] { completed = node.Run() && completed; },
          [&] {
            if (!completed) std::fprintf(stderr, "  %s: a run did not complete\n", q.Name);
            return AggregateAnswer(functions, [&](size_t k) { return node.Value(k); });
          },
          [&] { node.Release(); });
    }
    const std::vector<TQZGroupDataConcatInfo> concat(
        functions.size(), TQZGroupDataConcatInfo{",", true, true, sdAsc, ""});
    std::unique_ptr<TQZDataToVariables> result;
    const auto passOf = [&](const Bench& bench, int32_t threads) {
      bench.Run(
          q.Name, name, rows,
          [&] {
            result = std::make_unique<TQZDataToVariables>(source, columns, functions, concat,
                                                          nullptr, nullptr, threads);
            if (TQZDataToVariables::HasMedian(functions)) result->CalculateMedians(nullptr);
          },
          [&] {
            return AggregateAnswer(functions, [&](size_t k) {
              return result->Result(static_cast<int32_t>(k), dtFloat);
            });
          },
          [&] { result.reset(); });
    };
    if (Listed(a.Tools, "tavrelo-pass")) passOf(pass, 0);
    if (Listed(a.Tools, "tavrelo-one")) passOf(one, 1);
  }
}

// ---------------------------------------------------------------------------------------
// table -> tree -> table

const char* const kG1Names[kColumns] = {"id1", "id2", "id3", "id4", "id5", "id6", "v1", "v2", "v3"};

// The proxy nodes of the tree: Root{Rows[]{id1..v3}}.
class TreeShape : public TQZImplements<TQZInterfacedObject, IQZProxyDataTreeNodesBornDelegate> {
  QZ_CLASS(TreeShape, TQZInterfacedObject)

 public:
  void Invoke(IQZProxyDataTreeNodeDefBuilder* builder, TQZGenerateProxyMode,
              bool& changed) override {
    Ref<IQZProxyDataTreeNodeDefBuilder> rowsNode = builder->get_SubNodesBuilder()->AddNodeDef();
    rowsNode->set_Name("Rows");
    rowsNode->set_IsContainer(true);
    rowsNode->set_IsArray(true);
    Ref<IQZProxyDataTreeNodeInfosBuilder> values = rowsNode->get_SubNodesBuilder();
    for (int32_t c = 0; c < kColumns; ++c)
      values->AddNode(c + 2, kG1Names[c], kG1Names[c], false, false, kG1Types[c], prtRequired);
    changed = true;
  }
};

void TreeQuestions(const Bench& plain, const std::string& name, int64_t rows,
                   const Ref<IQZDataSource>& source) {
  Owned<TQZVariantCachedDataTree> tree = NewOwned<TQZVariantCachedDataTree>();
  tree->NodeDefTree()->SetVendor(
      GetOutputDataTreeNodeDefsVendor(TQZUsageTypes{utUnspecified, utActive}, false).get());
  Ref<TreeShape> shape = Make<TreeShape>();
  Ref<IQZDelegateConnectionCookie> cookie = tree->get_OnProxyNodesBorn()->Advise(
      static_cast<IQZProxyDataTreeNodesBornDelegate*>(shape.get()));
  bool changed = false;
  tree->GenerateProxyNodeInfos(gpmGenerate, changed);
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  UnadviseCookie(cookie, true);
  Ref<IQZDataTreeNodeDef> rootDef = tree->DataTreeIntf()->get_RootNodeDef();
  auto* root = static_cast<IQZDataTreeNodeInfo*>(rootDef.get());
  TQZDataToTreeMapping links;
  links.Target = Ref<IQZDataTreeNodeInfo>(root);
  links.IsContainer = true;
  TQZDataToTreeMapping& items = links.Children.emplace_back();
  items.Target = FindDataTreeNodeByPath(root, "Root/Rows");
  items.IsArray = items.IsContainer = true;
  for (int32_t c = 0; c < kColumns; ++c) {
    TQZDataToTreeMapping& value = items.Children.emplace_back();
    value.Target = FindDataTreeNodeByPath(root, std::string("Root/Rows/") + kG1Names[c]);
    value.SourceColumn = c;
  }
  TQZDataToTreeOutcome outcome;
  plain.Run(
      "tree-write", name, rows,
      [&] {
        Ref<IQZBracketedActivatable> brackets = tree->GetOperationBrackets();
        Ref<IQZOperationBracketsCookie> open;
        brackets->BeginOperation(open);
        brackets->ExecuteEx(nullptr);
        outcome = WriteRowsToTree(source.get(), links, tree->GetWriter().get());
        brackets->EndOperation(open, false);
      },
      [&] {
        return Answer{outcome.RowsRead - outcome.RowsNotWritten, ""};
      },
      [&] { tree->Close(); });
  TQZTreeToDataRows laid;
  double sum = 0;
  plain.Run(
      "tree-read", name, rows,
      [&] {
        laid.Build(
            tree->DataTreeIntf(),
            [](IQZDataTreeNodeInfo* n) {
              return TQZTreeToDataPick{!n->get_IsContainer(), false};
            },
            true);
        sum = 0;
        std::string text;
        int64_t i = 0;
        double f = 0;
        for (int64_t r = 0; r < laid.RowCount(); ++r) {
          for (int32_t c = 0; c < kColumns; ++c) {
            const int32_t token = 2 * c + 1;
            if (kG1Types[c] == dtString)
              laid.GetValueAsString(token, r, text);
            else if (kG1Types[c] == dtInteger)
              laid.GetValueAsInteger(token, r, i);
            else if (laid.GetValueAsFloat(token, r, f) && c == kColumns - 1)
              sum += f;
          }
        }
      },
      [&] {
        return Answer{laid.RowCount(), Num(sum)};
      });
}

// A component of the engine vendor V (engine vendor interface Intf) placed in root, its
// vendors and its access; Dispose frees them.
struct NodeParts {
  Ref<IQZModelComponentEngineVendor> EngineVendor;
  Ref<TQZModelCommonComponentVendor> ComponentVendor;
  Ref<IQZModelComponent> Component;
  Ref<IQZModelComponentAccessReference> Access;

  void Dispose() {
    if (!Component) return;
    DisposeObject(Component.get(), false);
    Component = nullptr;
    ComponentVendor->Dispose();
    DisposeObject(EngineVendor.get(), false);
  }
  Ref<IQZModelSocket> Output() const {
    return Component->get_OutputSockets()->SocketItemAt(0)->get_Socket();
  }
};

template <class V, class Intf>
NodeParts MakeNode(testing::TModelRootScope& root) {
  NodeParts n;
  Ref<V> vendor = Make<V>();
  root.Place(vendor->get_Scope().get());
  n.EngineVendor = Ref<IQZModelComponentEngineVendor>(
      static_cast<IQZModelComponentEngineVendor*>(static_cast<Intf*>(vendor.get())));
  n.ComponentVendor = Make<TQZModelCommonComponentVendor>(n.EngineVendor.get());
  n.Component = n.ComponentVendor->CreateComponent();
  root.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(n.Component)->get_Scope().get());
  n.Access = n.Component->Initialize(nullptr);
  return n;
}

// Opens the tuned input of port name of component when it is not open.
void OpenNodeInput(IQZModelComponent* component, const char* name) {
  Ref<IQZTuneDataSource> tuned = component->get_InputSockets()
                                     ->SocketItemByName(name)
                                     ->get_Socket()
                                     .As<IQZTuneDataSourceSocket>()
                                     ->get_TuneDataSource();
  if (auto* t = ObjectOf<TQZTuneDataSource>(tuned.get()); t && !t->Active()) t->Open();
}

// The table as the input of component's "DataSource" port, opened.
void LinkNodeInput(IQZModelComponent* component, IQZDataSource* table) {
  component->get_InputSockets()
      ->InputSocketItemByName("DataSource")
      ->GetInputSocket()
      ->set_Input(table);
  OpenNodeInput(component, "DataSource");
}

// The table-to-tree and tree-to-table nodes as a user's run has them: a table-to-tree component
// over the table whose template is Root{Rows[]{id1..v3}} (each value node linked to its
// column), run inside its output port's activation, then a tree-to-table component over that
// output tree with the nine value nodes selected, run, and its output data set opened and
// read cell by cell by each column's type.
class TreeRoundTrip {
 public:
  explicit TreeRoundTrip(IQZDataSource* table) {
    fRoot.Serve(ModelInputSocketDefVendors());
    fRoot.Serve(ModelOutputSocketDefVendors());
    fToTree = MakeNode<TQZDataToTreeEngineVendor, IQZDataToTreeEngineVendor>(fRoot);
    LinkNodeInput(fToTree.Component.get(), table);
    TQZDataToTreeEngine* e = TreeEngine();
    TQZDataTreeNodeDef* rowsDef = e->Template()->RootDef()->SubNodeDefs()->AddDef();
    rowsDef->SetName("Rows");
    rowsDef->SetDisplayName("Rows");
    rowsDef->SetIsContainer(true);
    rowsDef->SetIsArray(true);
    for (int32_t c = 0; c < kColumns; ++c) {
      TQZDataTreeNodeDef* d = rowsDef->SubNodeDefs()->AddDef();
      d->SetName(kG1Names[c]);
      d->SetDisplayName(kG1Names[c]);
      d->SetDataType(kG1Types[c]);
      DataToTreeExtensionOf(static_cast<IQZDataTreeNodeDef*>(d))
          ->set_Source(
              Ref<IQZColumnInfo>(e->get_ColumnDefs()->FindColumnDef(kG1Names[c]).get()).get());
    }
    fTracker = New<TQZProgressTracker>();
  }
  ~TreeRoundTrip() {
    fToTable.Dispose();
    fToTree.Dispose();
    fTracker->Free();
  }
  // The table-to-tree node's run; false unless its process completed.
  bool WriteTree() {
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    Ref<IQZModelComponentEngine> engine = fToTree.Component->get_Engine();
    engine->BroadcastPortState(2);
    engine->Verify();
    Ref<IQZBracketedActivatable> brackets =
        fToTree.Access->GetSocketAccessReference(fToTree.Output().get())->get_Activatable();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    engine.As<IQZActivatable>()->ExecuteEx(process.get());
    brackets->EndOperation(cookie);
    if (!fToTable.Component) Connect();
    return process->GetStatus() == ptpsCompleted;
  }
  // The tree-to-table node's run and a full read of its output (the sum of v3 in sum); false
  // unless its process completed.
  bool ReadTable(double& sum, int64_t& rows) {
    Ref<IQZProgressTrackerProcess> process = NewProcess();
    Ref<IQZModelComponentEngine> engine = fToTable.Component->get_Engine();
    engine->BroadcastPortState(2);
    OpenTreeInput(false);
    engine->Verify();
    engine.As<IQZActivatable>()->ExecuteEx(process.get());
    Ref<IQZDerivedDataSource> view =
        fToTable.Output().As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource();
    auto* derived = ObjectOf<TQZDerivedDataSource>(view.get());
    if (!derived->Active()) derived->Open();
    IQZDataSource* out = static_cast<TQZCustomDataSource*>(derived);
    rows = out->get_RowCount();
    sum = 0;
    std::string text;
    int64_t i = 0;
    double f = 0;
    for (int64_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < kColumns; ++c) {
        if (kG1Types[c] == dtString)
          out->GetValueAsString(r, c, text);
        else if (kG1Types[c] == dtInteger)
          out->GetValueAsInteger(r, c, i);
        else if (out->GetValueAsFloat(r, c, f) && c == kColumns - 1)
          sum += f;
      }
    }
    return process->GetStatus() == ptpsCompleted;
  }
  // Both nodes' results released (before a run).
  void Release() {
    if (fToTable.Component)
      ObjectOf<TQZTreeToDataEngine>(fToTable.Component->get_Engine().get())->Deactivate();
    TreeEngine()->Deactivate();
  }

 private:
  TQZDataToTreeEngine* TreeEngine() {
    return ObjectOf<TQZDataToTreeEngine>(fToTree.Component->get_Engine().get());
  }
  Ref<IQZProgressTrackerProcess> NewProcess() {
    Ref<IQZProgressTrackerProcess> process;
    fTracker->CreateProcess(process, "Run", nullptr);
    return process;
  }
  // The tree-to-table node over the output tree, the nine value nodes selected.
  void Connect() {
    fToTable = MakeNode<TQZTreeToDataEngineVendor, IQZTreeToDataEngineVendor>(fRoot);
    fToTable.Component->get_InputSockets()
        ->InputSocketItemByName("DataTree")
        ->GetInputSocket()
        ->set_Input(
            fToTree.Output().As<IQZModelOutputSocket>()->get_Output().As<IQZDataTree>().get());
    OpenTreeInput(true);
    Ref<IQZDataTreeNodeDef> root = TuneTree()->get_RootNodeDef();
    for (int32_t c = 0; c < kColumns; ++c)
      TreeToDataExtensionOf(
          FindDataTreeNodeByPath(root.get(), std::string("Root/Rows/") + kG1Names[c]).get())
          ->SetSelected(true);
  }
  Ref<IQZTuneDataTree> TuneTree() {
    return ObjectOf<TQZTreeToDataEngine>(fToTable.Component->get_Engine().get())
        ->get_TuneDataTree();
  }
  void OpenTreeInput(bool sync) {
    Ref<IQZTuneDataTree> tuned = TuneTree();
    auto* tree = ObjectOf<TQZTuneDataTree>(tuned.get());
    if (sync) tree->SyncWithSource();
    if (tree->State() != dtsActive) tree->Open();
  }

  testing::TModelRootScope fRoot;
  NodeParts fToTree, fToTable;
  TQZProgressTracker* fTracker = nullptr;
};

// The table to a tree and back through the two nodes (tree-node-write: the table-to-tree
// node's run; tree-node-read: the tree-to-table node's run and a full read of its output;
// tree-roundtrip: both), the table loaded untimed; the answer is the rows read back and their
// sum of v3. Only the cold line is a figure today: the release between runs leaves the output
// tree's rows, so each warm run writes the table once more into it (4e6 rows read back at 1e6).
void TreeNodeQuestions(const Bench& plain, const std::string& name, int64_t rows,
                       const Ref<IQZDataSource>& source) {
  TreeRoundTrip nodes(source.get());
  std::vector<double> writes, reads;
  double sum = 0;
  int64_t back = 0;
  bool completed = true;
  plain.Run(
      "tree-roundtrip", name, rows,
      [&] {
        const auto t0 = std::chrono::steady_clock::now();
        completed = nodes.WriteTree() && completed;
        const auto t1 = std::chrono::steady_clock::now();
        completed = nodes.ReadTable(sum, back) && completed;
        const auto t2 = std::chrono::steady_clock::now();
        writes.push_back(std::chrono::duration<double>(t1 - t0).count());
        reads.push_back(std::chrono::duration<double>(t2 - t1).count());
      },
      [&] {
        if (!completed) std::fprintf(stderr, "  tree-roundtrip: a run did not complete\n");
        return Answer{back, Num(sum)};
      },
      [&] { nodes.Release(); });
  // The parts of the warm runs (the first was the cold one).
  writes.erase(writes.begin());
  reads.erase(reads.begin());
  plain.Emit("tree-node-write", name, rows, "warm", writes, 0, Answer{back, ""});
  plain.Emit("tree-node-read", name, rows, "warm", reads, 0, Answer{back, Num(sum)});
}

// The group node as a user's run has it: a component of its kind over the table, the
// question's keys its dimensions and its facts with their functions (its stored defaults
// otherwise: keys cached, groups in the order of their first rows), its engine run with a run
// process of a progress tracker (the "Data grouping" and "Median calculating" steps) and its
// output data set opened; the answer read from that data set's cells.
class GroupNode {
 public:
  GroupNode(IQZDataSource* table, const GroupQuestion& q) {
    fRoot.Serve(ModelInputSocketDefVendors());
    fRoot.Serve(ModelOutputSocketDefVendors());
    fNode = MakeNode<TQZGroupDataEngineVendor, IQZGroupDataEngineVendor>(fRoot);
    LinkNodeInput(fNode.Component.get(), table);
    for (const int32_t k : q.Keys) Def(k)->set_UsageType(utGroup);
    for (size_t j = 0; j < q.Facts.size(); ++j) {
      Ref<IQZTuneColumnDef> def = Def(q.Facts[j]);
      def->set_UsageType(utValue);
      TQZGroupDataColumnDefExtension* e = GroupDataExtensionOf(def.get());
      TQZGroupDataFunctions set = e->GetGroupFunctions();
      set.Include(q.Functions[j]);
      e->SetGroupFunctions(set);
      fNames.push_back(kG1Names[q.Facts[j]] +
                       std::string(GroupDataFunctionPostfix(q.Functions[j])));
    }
    fTracker = New<TQZProgressTracker>();
  }
  ~GroupNode() {
    if (fOutput && fOutput->Active()) fOutput->Close();
    fNode.Dispose();
    fTracker->Free();
  }
  // One run and the output's opening; false unless its process completed.
  bool Run() {
    Ref<IQZProgressTrackerProcess> process;
    fTracker->CreateProcess(process, "Run", nullptr);
    Ref<IQZModelComponentEngine> engine = fNode.Component->get_Engine();
    engine->BroadcastPortState(2);
    OpenNodeInput(fNode.Component.get(), "DataSource");
    engine->Verify();
    engine.As<IQZActivatable>()->ExecuteEx(process.get());
    Ref<IQZDerivedDataSource> view =
        fNode.Output().As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource();
    fOutput = ObjectOf<TQZDerivedDataSource>(view.get());
    if (!fOutput->Active()) fOutput->Open();
    return process->GetStatus() == ptpsCompleted;
  }
  // The results released (before a run).
  void Release() {
    if (fOutput && fOutput->Active()) fOutput->Close();
    ObjectOf<TQZGroupDataEngine>(fNode.Component->get_Engine().get())->Deactivate();
  }
  IQZDataSource* Output() const { return static_cast<TQZCustomDataSource*>(fOutput); }
  // The output column of fact j.
  int32_t FactColumn(size_t j) const {
    return Output()->get_ColumnDefs()->ColumnInfoByName(fNames[j])->get_Index();
  }
  // Each group's fact 0 minus its fact 1 (both present), read from the output's two columns
  // by batch reads, as a node downstream reads them.
  void Ranges(std::vector<int64_t>& ranges) const {
    IQZDataSource* out = Output();
    const auto n = static_cast<size_t>(out->get_RowCount());
    auto read = [&](int32_t column, std::vector<int64_t>& values, std::vector<uint8_t>& nulls) {
      Ref<IQZValuesReader> reader;
      out->GetColumnReader(column, reader);
      values.resize(n);
      nulls.resize(n);
      ReadIntegerBatch(*reader, 0, TQZIntegerBatch(values), TQZNullsBatch(nulls));
    };
    std::vector<int64_t> hi, lo;
    std::vector<uint8_t> hiNulls, loNulls;
    read(FactColumn(0), hi, hiNulls);
    read(FactColumn(1), lo, loNulls);
    ranges.clear();
    for (size_t g = 0; g < n; ++g)
      if (!hiNulls[g] && !loNulls[g]) ranges.push_back(hi[g] - lo[g]);
  }
  // The kit's checksums, as GroupAnswer makes them from the output's cells.
  Answer Checksums(const GroupQuestion& q, const std::vector<int64_t>& ranges) const {
    IQZDataSource* out = Output();
    const int64_t n = out->get_RowCount();
    if (q.Range) {
      int64_t sum = 0;
      for (const int64_t r : ranges) sum += r;
      return {n, std::to_string(sum)};
    }
    std::string chk;
    for (size_t j = 0; j < fNames.size(); ++j) {
      const int32_t column = FactColumn(j);
      const bool integers =
          out->get_ColumnDefs()->ColumnInfoAt(column)->get_DataType() == dtInteger;
      int64_t isum = 0, i = 0;
      double fsum = 0, f = 0;
      for (int64_t g = 0; g < n; ++g) {
        if (integers && out->GetValueAsInteger(g, column, i)) isum += i;
        if (!integers && out->GetValueAsFloat(g, column, f)) fsum += f;
      }
      if (!chk.empty()) chk += ";";
      chk += integers ? std::to_string(isum) : Num(fsum);
    }
    return {n, chk};
  }

 private:
  Ref<IQZTuneColumnDef> Def(int32_t column) {
    return ObjectOf<TQZGroupDataEngine>(fNode.Component->get_Engine().get())
        ->get_ColumnDefs()
        ->FindColumnDef(kG1Names[column])
        .As<IQZTuneColumnDef>();
  }

  testing::TModelRootScope fRoot;
  NodeParts fNode;
  TQZProgressTracker* fTracker = nullptr;
  TQZDerivedDataSource* fOutput = nullptr;
  std::vector<std::string> fNames;  // the output names of the facts, in the question's order
};

// The group-by questions through the group node ("tavrelo-node" in --tools): its run with the
// output's opening, and for a range question the ranges read from the output (the peers'
// timed answer holds them); the checksums read after the clock stops.
void GroupNodeQuestions(const Args& a, const Bench& bench, const std::string& name, int64_t rows,
                        const Ref<IQZDataSource>& source) {
  if (!Listed(a.Tools, "tavrelo-node")) return;
  for (const GroupQuestion& q : kGroupQuestions) {
    if (!a.Questions.empty() && !Listed(a.Questions, q.Name)) continue;
    GroupNode node(source.get(), q);
    std::vector<int64_t> ranges;
    bool completed = true;
    bench.Run(
        q.Name, name, rows,
        [&] {
          completed = node.Run() && completed;
          if (q.Range) node.Ranges(ranges);
        },
        [&] {
          if (!completed) std::fprintf(stderr, "  %s: a run did not complete\n", q.Name);
          return node.Checksums(q, ranges);
        },
        [&] { node.Release(); });
  }
}

// ---------------------------------------------------------------------------------------
// scan

struct ScanResult {
  double Sum = 0;
  int64_t Values = 0;
  int64_t Nulls = 0;
};

Answer ScanAnswer(const ScanResult& r) {
  const double mean = r.Values ? r.Sum / static_cast<double>(r.Values) : std::nan("");
  return {1, Num(r.Sum) + ";" + Num(mean) + ";" + std::to_string(r.Nulls)};
}

ScanResult ScanRows(IQZValuesReader& reader, int64_t rows) {
  ScanResult r;
  double v;
  for (int64_t i = 0; i < rows; ++i) {
    if (reader.GetValueAsFloat(i, v)) {
      r.Sum += v;
      ++r.Values;
    } else {
      ++r.Nulls;
    }
  }
  return r;
}

ScanResult ScanBatch(IQZValuesReader& reader, int64_t from, int64_t to) {
  constexpr int64_t kBlock = 4096;
  double values[kBlock];
  ScanResult r;
  for (int64_t start = from; start < to; start += kBlock) {
    const auto n = static_cast<size_t>(std::min(kBlock, to - start));
    const int64_t nulls = ReadFloatBatch(reader, start, std::span(values, n));
    double sum = 0;
    if (nulls == 0) {
      for (size_t i = 0; i < n; ++i) sum += values[i];
    } else {
      for (size_t i = 0; i < n; ++i)
        if (!std::isnan(values[i])) sum += values[i];
    }
    r.Sum += sum;
    r.Values += static_cast<int64_t>(n) - nulls;
    r.Nulls += nulls;
  }
  return r;
}

ScanResult ScanCells(TQZVariantCachedDataSet& t, int32_t column, int64_t rows) {
  ScanResult r;
  double v;
  for (int64_t i = 0; i < rows; ++i) {
    if (t.GetValueAsFloat(i, column, v)) {
      r.Sum += v;
      ++r.Values;
    } else {
      ++r.Nulls;
    }
  }
  return r;
}

ScanResult ScanParallel(IQZValuesReader& reader, int64_t rows, int threads) {
  std::vector<ScanResult> parts(static_cast<size_t>(threads));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back(
        [&, t] { parts[t] = ScanBatch(reader, rows * t / threads, rows * (t + 1) / threads); });
  for (std::thread& th : pool) th.join();
  ScanResult r;
  for (const ScanResult& p : parts) {
    r.Sum += p.Sum;
    r.Values += p.Values;
    r.Nulls += p.Nulls;
  }
  return r;
}

// The scans of one reader: one row at a time, in batches on one thread and on every core.
void Scans(const Bench& rowsBench, const Bench& batch1, const Bench& batchN,
           const std::string& name, int64_t rows, IQZValuesReader& reader, int cores) {
  ScanResult result;
  rowsBench.Run(
      "scan", name, rows, [&] { result = ScanRows(reader, rows); },
      [&] { return ScanAnswer(result); });
  batch1.Run(
      "scan", name, rows, [&] { result = ScanBatch(reader, 0, rows); },
      [&] { return ScanAnswer(result); });
  batchN.Run(
      "scan", name, rows, [&] { result = ScanParallel(reader, rows, cores); },
      [&] { return ScanAnswer(result); });
}

// The scan lines' peak RSS is the table alone (the source arrays are gone by then).
void ReportMemory(const char* path, int64_t rows, const TQZCachedRows& store, bool cat) {
  std::fprintf(stderr,
               "  %s: %.1f bytes per row in heap blocks, %.1f in the row array (strings apart), "
               "string cache %s\n",
               path,
               static_cast<double>(store.Heap() ? store.Heap()->ReservedBytes() : 0) /
                   static_cast<double>(rows),
               static_cast<double>(store.RowCapacity()) * 8.0 / static_cast<double>(rows),
               cat ? "on" : "off");
}

// The table written as CSV by the text export's writer, as the export node writes it.
void ExportQuestion(const Bench& bench, const std::string& question, int threads,
                    const std::string& folder, const std::string& name, int64_t rows,
                    TQZVariantCachedDataSet& table) {
  const std::string target = folder + "/tavrelo_" + question + "_" + name;
  TQZTextExportSettings s;
  s.DelimiterChar = ',';
  s.CaptionType = ctUseColumnNames;
  int64_t bytes = 0;
  Ref<IQZDataSource> source(static_cast<TQZCustomDataSource*>(&table));
  bench.Run(
      question, name, rows,
      [&] {
        // The export node's chain: the file behind a write-behind buffer of 64 KiB.
        TQZAsyncOutputStream file(
            std::make_unique<TQZFileStream>(target, TQZFileStreamMode::CreateReplacing), 0x10000);
        WriteTextRows(source.get(), file, s, DefaultLocaleSettings(), 65001, false, nullptr, -1,
                      {threads, 0});
        file.Commit();
      },
      [&] {
        std::error_code e;
        bytes = static_cast<int64_t>(std::filesystem::file_size(target, e));
        return Answer{rows, std::to_string(bytes)};
      });
  std::filesystem::remove(target);
}

// G1's rows as dates, exported ("export-dates"): id4, the day 2020-01-01 + id6 mod 3650 (a date
// alone) and the moment 2020-01-01 + id4 * 30 + id5 days + v3 * 864 seconds, whole seconds (a
// date and a time); export_peers.mjs makes the same columns.
void ExportDatesQuestion(const Bench& bench, int threads, const std::string& folder,
                         const std::string& name, const G1Arrays& g1) {
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  const std::pair<const char*, TQZDataType> columns[] = {
      {"id4", dtInteger}, {"day", dtDateTime}, {"at", dtDateTime}};
  for (const auto& [column, type] : columns) {
    auto* def = static_cast<TQZColumnDef*>(table->ColumnDefs()->Add());
    def->set_Name(column);
    def->set_DataType(type);
  }
  Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  table->PrepareRowsCapacity(g1.Rows);
  constexpr double k20200101 = 43831;
  for (int64_t r = 0; r < g1.Rows; ++r) {
    const auto i = static_cast<size_t>(r);
    const int32_t id4 = g1.Ints[0][i], id5 = g1.Ints[1][i], id6 = g1.Ints[2][i];
    table->Append();
    table->SetAsInteger(0, id4);
    table->SetAsDateTime(1, k20200101 + id6 % 3650);
    table->SetAsDateTime(2, k20200101 + id4 * 30 + id5 + std::round(g1.V3[i] * 864) / 86400);
    table->Post();
  }
  brackets->EndOperation(cookie);
  ExportQuestion(bench, "export-dates", threads, folder, name, g1.Rows, *table);
}

// An empty table of G1's nine columns.
Owned<TQZVariantCachedDataSet> NewG1Table() {
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = table->ColumnDefs();
  const char* names[kColumns] = {"id1", "id2", "id3", "id4", "id5", "id6", "v1", "v2", "v3"};
  for (int32_t c = 0; c < kColumns; ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(names[c]);
    def->set_DataType(kG1Types[c]);
  }
  return table;
}

// G1's table with a "," behind every id's "id" ("id001" as "id,001"), so that every text is
// written qualified ("export-qualified"); export_peers.mjs makes the same columns.
void ExportQualifiedQuestion(const Bench& bench, int threads, const std::string& folder,
                             const std::string& name, const G1Arrays& g1, bool cat) {
  std::vector<std::string> ids[3];
  for (int c = 0; c < 3; ++c)
    for (const std::string& v : g1.Ids[c].Dictionary)
      ids[c].push_back(v.starts_with("id") ? "id," + v.substr(2) : v);
  Owned<TQZVariantCachedDataSet> table = NewG1Table();
  FillTable(*table, MakeSource(g1, cat, ids), g1.Rows, cat);
  ExportQuestion(bench, "export-qualified", threads, folder, name, g1.Rows, *table);
}

// The file read by the text import engine into a table, as the import node's run reads it.
void ImportQuestion(const Bench& bench, bool parallel, const std::string& folder,
                    const std::string& name, int64_t rows) {
  Ref<TQZImportTextFileEngineVendor> vendor = Make<TQZImportTextFileEngineVendor>();
  Ref<TQZImportTextFile> engine =
      Make<TQZImportTextFile>(static_cast<IQZModelComponentEngineVendor*>(
          static_cast<IQZImportTextFileEngineVendor*>(vendor.get())));
  engine->set_FileName(folder + "/" + name);
  engine->set_CodePage(65001);
  engine->set_DelimiterChar(',');
  engine->set_TextQualifier('"');
  engine->set_DecimalSeparator('.');
  engine->set_DateFormat("yyyy/MM/dd");
  engine->set_DateSeparator('-');
  engine->set_ValueNull("");
  engine->set_ValueTrue("true");
  engine->set_ValueFalse("false");
  engine->SuggestFormat({});
  engine->SetParallelRead(parallel);
  Owned<TQZVariantCachedDataSet> table = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = table->ColumnDefs();
  std::string types;
  static const char* kTypeNames[] = {"none",    "boolean", "datetime", "float",
                                     "integer", "string",  "variant"};
  for (int32_t i = 0; i < engine->ColumnDefs()->GetCount(); ++i) {
    TQZTextFileColumnDef* source = engine->ColumnDefs()->Def(i);
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(source->Name());
    def->set_DataType(source->DataType());
    const auto t = static_cast<size_t>(source->DataType());
    if (i > 0) types += ',';
    types += t < 7 ? kTypeNames[t] : "other";
  }
  // The string cache the import node gives the table it fills.
  bool cacheStrings = false;
  int64_t cacheSize = 0;
  engine->ChooseStringCache(cacheStrings, cacheSize);
  table->set_CacheStrings(cacheStrings);
  table->set_StringCacheMaxSize(cacheSize);
  Ref<IQZDataSource> data(static_cast<TQZCustomDataSource*>(table.get()));
  Ref<IQZDataSetWriter> writer = Ref<IUnknown>(data).As<IQZDataSetWriter>();
  bench.Run(
      "import", name, rows,
      [&] {
        Ref<IQZBracketedActivatable> brackets = table->GetOperationBrackets();
        Ref<IQZOperationBracketsCookie> cookie;
        brackets->BeginOperation(cookie);
        brackets->ExecuteEx(nullptr);
        engine->ReadRunRows(writer.get());
        brackets->EndOperation(cookie);
      },
      [&] {
        return Answer{table->get_RowCount(), types};
      },
      [&] { table->Close(); });
  table->Close();
  // What the process holds once the table is closed: its resident memory and, of that, the
  // table's storage blocks kept warm for the next one and the pages given back lazily.
  std::fprintf(stderr,
               "  %-14s resident after close %6.0f MiB, kept storage blocks %6.0f MiB, lazily "
               "freed %6.0f MiB\n",
               "", StatusMib("VmRSS:"),
               static_cast<double>(large_buffer_detail::KeptStorageBytes()) / (1 << 20),
               LazyFreeMib());
}

// ---------------------------------------------------------------------------------------
// j1, j2

// The numeric columns of a J1 file (those not named "id4".."id6") in a table: integers, and
// the last column ("v1" or "v2") as float.
Owned<TQZVariantCachedDataSet> LoadJ1(const std::string& path, std::vector<std::string>& names) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  std::stringstream hs(line);
  for (std::string h; std::getline(hs, h, ',');) header.push_back(h);
  std::vector<int32_t> keep;
  names.clear();
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] != "id4" && header[i] != "id5" && header[i] != "id6") {
      keep.push_back(static_cast<int32_t>(i));
      names.push_back(header[i]);
    }
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  TQZColumnDefs* defs = t->ColumnDefs();
  for (size_t c = 0; c < names.size(); ++c) {
    auto* def = static_cast<TQZColumnDef*>(defs->Add());
    def->set_Name(names[c]);
    def->set_DataType(c + 1 == names.size() ? dtFloat : dtInteger);
  }
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  std::vector<const char*> fields(header.size());
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    size_t f = 0;
    fields[f++] = line.data();
    for (char& ch : line)
      if (ch == ',' && f < fields.size()) {
        ch = '\0';
        fields[f++] = &ch + 1;
      }
    t->Append();
    for (size_t c = 0; c < keep.size(); ++c) {
      const char* text = fields[static_cast<size_t>(keep[c])];
      if (*text == '\0') continue;  // an empty field: a null cell
      if (c + 1 == keep.size())
        t->SetAsFloat(static_cast<int32_t>(c), std::strtod(text, nullptr));
      else
        t->SetAsInteger(static_cast<int32_t>(c), std::strtoll(text, nullptr, 10));
    }
    t->Post();
  }
  brackets->EndOperation(cookie);
  return t;
}

// The kit's two right tables of a J1 table of n rows: small on id1 and medium on id2, asked as
// the questions named small and medium.
struct TJ1Right {
  std::string Question, File, Key;
};
std::array<TJ1Right, 2> J1Rights(int64_t n, const char* small, const char* medium) {
  const int64_t sn = std::max<int64_t>(n / 1000000, 10);
  return {{{small, "J1_" + Sci(n) + "_" + Sci(sn) + "_0_0.csv", "id1"},
           {medium, "J1_" + Sci(n) + "_" + Sci(n / 1000) + "_0_0.csv", "id2"}}};
}

void JoinQuestions(const Args& a, int64_t n, const std::string& shape) {
  const std::string x = "J1_" + Sci(n) + "_NA_0_0" + (shape.empty() ? "" : "-" + shape) + ".csv";
  const std::array<TJ1Right, 2> rights = J1Rights(n, "j1", "j2");
  if (!std::filesystem::exists(a.Data + "/" + x)) return;
  std::fprintf(stderr, "tavrelo (join): %s\n", x.c_str());
  std::vector<std::string> xNames;
  Owned<TQZVariantCachedDataSet> xt = LoadJ1(a.Data + "/" + x, xNames);
  auto* xs = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(xt.get()));
  // The maps and the pass run on the process pool (--threads: on that many processors).
  const int cores = a.Threads > 0
                        ? a.Threads
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const Bench maps("tavrelo-join", cores, a.Reps);
  const Bench read("tavrelo-join-read", cores, a.Reps);
  for (const TJ1Right& right : rights) {
    std::vector<std::string> rNames;
    Owned<TQZVariantCachedDataSet> rt = LoadJ1(a.Data + "/" + right.File, rNames);
    auto* rs = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(rt.get()));
    auto indexOf = [](const std::vector<std::string>& names, const std::string& name) {
      return static_cast<int32_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const TQZJoinKeySide main{xs, {indexOf(xNames, right.Key)}, {dtInteger}};
    const TQZJoinKeySide joined{rs, {indexOf(rNames, right.Key)}, {dtInteger}};
    const int64_t xRows = xs->get_RowCount(), rRows = rs->get_RowCount();
    TQZJoinMaps result;
    auto build = [&] { result = BuildJoinMaps(jtJoin, main, joined, xRows, rRows, nullptr); };
    // One pass over every output cell: each column gathered in blocks of output rows through
    // the maps (the join output's block reads), the blocks of every column on the process
    // pool; the value columns summed.
    double sumV1 = 0, sumV2 = 0, other = 0;
    auto pass = [&] {
      struct TColumn {
        int32_t Side, Column;
        bool Value;
        Ref<IQZValuesReader> Reader;
      };
      std::vector<TColumn> columns;
      for (int32_t side = 0; side < 2; ++side) {
        TQZVariantCachedDataSet& t = side == 0 ? *xt : *rt;
        const std::vector<std::string>& names = side == 0 ? xNames : rNames;
        for (int32_t c = 0; c < static_cast<int32_t>(names.size()); ++c) {
          TColumn column{side, c, c + 1 == static_cast<int32_t>(names.size()), nullptr};
          t.GetColumnReader(c, column.Reader);
          columns.push_back(std::move(column));
        }
      }
      // A task reads one block of output rows of every column in turn (the input rows it
      // reads stay in the core's cache from one column to the next).
      constexpr int64_t kBlock = 0x4000;
      const int64_t blocks = (result.ResultRows + kBlock - 1) / kBlock;
      const auto count = static_cast<int64_t>(columns.size());
      std::vector<double> sums(static_cast<size_t>(count * blocks), 0.0);
      RunPoolTasks(blocks, cores, [&](int64_t block) {
        const int64_t r0 = block * kBlock;
        const auto m = static_cast<size_t>(std::min(kBlock, result.ResultRows - r0));
        std::vector<uint8_t> nulls(m);
        std::vector<double> floats(m);
        std::vector<int64_t> integers(m);
        for (int64_t c = 0; c < count; ++c) {
          const TColumn& column = columns[static_cast<size_t>(c)];
          double sum = 0;
          if (column.Value) {
            ReadJoinFloatBlock(result, column.Side, *column.Reader, r0, floats, nulls);
            for (size_t i = 0; i < m; ++i)
              if (!nulls[i]) sum += floats[i];
          } else {
            ReadJoinIntegerBlock(result, column.Side, *column.Reader, r0, integers, nulls);
            for (size_t i = 0; i < m; ++i)
              if (!nulls[i]) sum += static_cast<double>(integers[i]);
          }
          sums[static_cast<size_t>(c * blocks + block)] = sum;
        }
      });
      sumV1 = sumV2 = other = 0;
      for (int64_t c = 0; c < count; ++c) {
        double sum = 0;
        for (int64_t b = 0; b < blocks; ++b) sum += sums[static_cast<size_t>(c * blocks + b)];
        const TColumn& column = columns[static_cast<size_t>(c)];
        if (column.Value)
          (column.Side == 0 ? sumV1 : sumV2) = sum;
        else
          other += sum;
      }
    };
    auto answer = [&] {
      if (sumV1 == 0 && sumV2 == 0) pass();
      return Answer{result.ResultRows, Num(sumV1) + ";" + Num(sumV2)};
    };
    maps.Run(right.Question, x, n, build, answer, [&] { sumV1 = sumV2 = 0; });
    read.Run(
        right.Question, x, n,
        [&] {
          build();
          pass();
        },
        answer);
  }
}

// ---------------------------------------------------------------------------------------
// union, e1, e2

// A full scan of a node's output: every cell of every column read in blocks on the process
// pool (a task reads one block of output rows of every column in turn, as the join pass does:
// the input rows it reads stay in the core's cache from one column to the next), each column in
// its own type, or cell by cell (cells: the cell reads every reader without a block road takes,
// each an engine call); the sum of each column. Answers the row count.
int64_t ScanOutput(IQZDataSource* output, int cores, bool cells, std::vector<double>& sums) {
  const int64_t rows = output->get_RowCount();
  Ref<IQZColumnInfos> defs = output->get_ColumnDefs();
  const int32_t columns = defs->get_Count();
  std::vector<bool> integer(static_cast<size_t>(columns));
  for (int32_t col = 0; col < columns; ++col)
    integer[static_cast<size_t>(col)] = defs->ColumnInfoAt(col)->get_DataType() == dtInteger;
  constexpr int64_t kBlock = 0x4000;
  const int64_t blocks = (rows + kBlock - 1) / kBlock;
  std::vector<double> blockSums(static_cast<size_t>(blocks * columns), 0.0);
  RunPoolTasks(blocks, cores, [&](int64_t block) {
    const int64_t r0 = block * kBlock;
    const auto m = static_cast<size_t>(std::min(kBlock, rows - r0));
    // A worker's buffers live as long as it does (no pages mapped again for each block).
    thread_local std::vector<uint8_t> nullsBuffer(kBlock);
    thread_local std::vector<double> floatsBuffer(kBlock);
    thread_local std::vector<int64_t> integersBuffer(kBlock);
    const std::span nulls(nullsBuffer.data(), m);
    const std::span floats(floatsBuffer.data(), m);
    const std::span integers(integersBuffer.data(), m);
    for (int32_t col = 0; col < columns; ++col) {
      double sum = 0;
      if (cells) {
        int64_t total = 0;
        int64_t k = 0;
        double f = 0;
        for (int64_t r = r0; r < r0 + static_cast<int64_t>(m); ++r) {
          if (!integer[static_cast<size_t>(col)])
            sum += output->GetValueAsFloat(r, col, f) ? f : 0.0;
          else if (output->GetValueAsInteger(r, col, k))
            total += k;
        }
        blockSums[static_cast<size_t>(block * columns + col)] = sum + static_cast<double>(total);
        continue;
      }
      Ref<IQZValuesReader> reader;
      output->GetColumnReader(col, reader);
      if (integer[static_cast<size_t>(col)]) {
        int64_t total = 0;  // exact: the block's sum of J1's keys fits 64 bits
        if (ReadIntegerBatch(*reader, r0, integers, nulls) == 0) {
          for (size_t i = 0; i < m; ++i) total += integers[i];
        } else {
          for (size_t i = 0; i < m; ++i) total += nulls[i] ? 0 : integers[i];
        }
        sum = static_cast<double>(total);
      } else if (ReadFloatBatch(*reader, r0, floats, nulls) == 0) {
        for (size_t i = 0; i < m; ++i) sum += floats[i];
      } else {
        for (size_t i = 0; i < m; ++i)
          if (!nulls[i]) sum += floats[i];
      }
      blockSums[static_cast<size_t>(block * columns + col)] = sum;
    }
  });
  sums.assign(static_cast<size_t>(columns), 0.0);
  for (int64_t b = 0; b < blocks; ++b)
    for (int32_t col = 0; col < columns; ++col)
      sums[static_cast<size_t>(col)] += blockSums[static_cast<size_t>(b * columns + col)];
  return rows;
}

// A node of a multi-input kind (the union or the enrichment) over tables, as the user makes
// it: the inputs after the first two added as "JoinedDataSource" ports, each fed by its table
// and opened; its engine and its output.
template <class Vendor, class VendorIntf>
class MultiInputNode {
 public:
  explicit MultiInputNode(const std::vector<IQZDataSource*>& tables) {
    RegisterModelModule();
    fRoot.Serve(ModelInputSocketDefVendors());
    fRoot.Serve(ModelOutputSocketDefVendors());
    fVendor = Make<Vendor>();
    fRoot.Place(fVendor->Scope()->AsScope());
    fComponentVendor = Make<TQZModelCommonComponentVendor>(static_cast<VendorIntf*>(fVendor.get()));
    fComponent = fComponentVendor->CreateComponent();
    fRoot.Place(ObjectOf<TQZModelCommonComponent>(fComponent.get())->GetScope()->AsScope());
    fAccess = fComponent->Initialize(nullptr);
    for (size_t i = 2; i < tables.size(); ++i)
      fAccess->AddSocket(fComponent->GetComponentVendor()
                             ->get_InputSocketDefs()
                             ->FindInputSocketDefItemByName("JoinedDataSource")
                             ->get_SocketDef()
                             .get());
    for (size_t i = 0; i < tables.size(); ++i) {
      const auto at = static_cast<int32_t>(i);
      fComponent->get_InputSockets()->InputSocketItemAt(at)->GetInputSocket()->set_Input(tables[i]);
      Ref<IQZModelSocket> port = fComponent->get_InputSockets()->SocketItemAt(at)->get_Socket();
      Ref<IQZTuneDataSource> tuned = port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource();
      auto* t = ObjectOf<TQZTuneDataSource>(tuned.get());
      if (!t->Active()) t->Open();
    }
    fEngineIntf = fComponent->get_Engine();
    Engine = ObjectOf<TQZCustomUnionDataEngine>(fEngineIntf.get());
    Ref<IQZModelSocket> out = fComponent->get_OutputSockets()->SocketItemAt(0)->get_Socket();
    fViewIntf = out.As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource();
    View = ObjectOf<TQZDerivedDataSource>(fViewIntf.get());
  }
  ~MultiInputNode() {
    if (View->Active()) View->Close();
    DisposeObject(fComponent.get(), false);
  }
  // Links the columns (input, name) as the user links them.
  void Link(const std::vector<std::pair<int32_t, std::string>>& columns) {
    std::vector<Ref<IQZColumnInfo>> link;
    for (const auto& [input, name] : columns)
      link.push_back(Engine->InputColumns(input)->FindColumnInfo(name));
    Engine->Links()->Link(link);
  }
  // The node's run and the output's opening.
  IQZDataSource* Run() {
    if (View->Active()) View->Close();
    Engine->BroadcastPortState(2);
    Engine->ExecuteEx(nullptr);
    View->Open();
    return Output();
  }
  IQZDataSource* Output() { return static_cast<IQZDataSource*>(fViewIntf.get()); }

  TQZCustomUnionDataEngine* Engine = nullptr;
  TQZDerivedDataSource* View = nullptr;

 private:
  testing::TModelRootScope fRoot;
  Ref<Vendor> fVendor;
  Ref<TQZModelCommonComponentVendor> fComponentVendor;
  Ref<IQZModelComponent> fComponent;
  Ref<IQZModelComponentAccessReference> fAccess;
  Ref<IQZModelComponentEngine> fEngineIntf;
  Ref<IQZDerivedDataSource> fViewIntf;
};

// The union node over three inputs of J1 x (its integer columns and v1, loaded untimed), each
// column linked across the three as the user links them: the node's run, then a full scan of
// its output (ScanOutput); the answer is the rows and the sums of id1, id2, id3 and v1.
void UnionQuestion(const Args& a, int64_t n, int cores) {
  const std::string x = "J1_" + Sci(n) + "_NA_0_0.csv";
  if (!std::filesystem::exists(a.Data + "/" + x)) return;
  std::fprintf(stderr, "tavrelo (union): %s\n", x.c_str());
  std::vector<std::string> names;
  Owned<TQZVariantCachedDataSet> table = LoadJ1(a.Data + "/" + x, names);
  auto* source = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(table.get()));
  MultiInputNode<TQZUnionDataEngineVendor, IQZUnionDataEngineVendor> node({source, source, source});
  for (const std::string& name : names) node.Link({{0, name}, {1, name}, {2, name}});
  // The pass in blocks (tavrelo-union) and cell by cell (tavrelo-union-cells).
  for (const bool cells : {false, true}) {
    const Bench bench(cells ? "tavrelo-union-cells" : "tavrelo-union", cores, a.Reps);
    int64_t rows = 0;
    std::vector<double> sums;
    // The node's run with the output's opening, and the pass, of every run (on stderr).
    std::vector<double> runSeconds, passSeconds;
    bench.Run(
        "union", x, n,
        [&] {
          const auto began = std::chrono::steady_clock::now();
          IQZDataSource* output = node.Run();
          const auto opened = std::chrono::steady_clock::now();
          rows = ScanOutput(output, cores, cells, sums);
          const auto done = std::chrono::steady_clock::now();
          runSeconds.push_back(std::chrono::duration<double>(opened - began).count());
          passSeconds.push_back(std::chrono::duration<double>(done - opened).count());
        },
        [&] {
          std::string chk;
          for (size_t i = 0; i < sums.size(); ++i) chk += (i ? ";" : "") + Num(sums[i]);
          return Answer{rows, chk};
        },
        [&] {
          if (node.View->Active()) node.View->Close();
        });
    for (size_t i = 0; i < runSeconds.size(); ++i)
      std::fprintf(stderr, "  union run %zu%s: node run and output opening %.4f s, pass %.4f s\n",
                   i, cells ? " (cells)" : "", runSeconds[i], passSeconds[i]);
  }
  // The floor of the block pass: the input table itself scanned in blocks three times, as the
  // union's output is (on stderr, beside the union's runs).
  for (int run = 0; run < std::max(a.Reps, 1); ++run) {
    std::vector<double> sums;
    const auto began = std::chrono::steady_clock::now();
    for (int k = 0; k < 3; ++k) ScanOutput(source, cores, false, sums);
    const auto done = std::chrono::steady_clock::now();
    std::fprintf(stderr, "  union inputs scanned %d: %.4f s\n", run,
                 std::chrono::duration<double>(done - began).count());
  }
}

// The enrichment node of J1 x with one guide, as a left join of x with small on id1 (e1) and
// with medium on id2 (e2) (the tables loaded untimed): the node's run with the output's opening
// (tavrelo-enrich), and that with a full scan of its output (tavrelo-enrich-read, ScanOutput);
// the answer is the rows and the sums of v1 and v2, as the peers' left joins give them.
void EnrichQuestions(const Args& a, int64_t n, int cores) {
  const std::string x = "J1_" + Sci(n) + "_NA_0_0.csv";
  const std::array<TJ1Right, 2> guides = J1Rights(n, "e1", "e2");
  if (!std::filesystem::exists(a.Data + "/" + x)) return;
  std::fprintf(stderr, "tavrelo (enrich): %s\n", x.c_str());
  std::vector<std::string> xNames;
  Owned<TQZVariantCachedDataSet> xt = LoadJ1(a.Data + "/" + x, xNames);
  auto* xs = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(xt.get()));
  const Bench runOnly("tavrelo-enrich", cores, a.Reps);
  const Bench read("tavrelo-enrich-read", cores, a.Reps);
  for (const TJ1Right& guide : guides) {
    std::vector<std::string> gNames;
    Owned<TQZVariantCachedDataSet> gt = LoadJ1(a.Data + "/" + guide.File, gNames);
    auto* gs = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(gt.get()));
    MultiInputNode<TQZEnrichDataEngineVendor, IQZEnrichDataEngineVendor> node({xs, gs});
    node.Link({{0, guide.Key}, {1, guide.Key}});
    int64_t rows = 0;
    std::string chk;
    auto answer = [&] {
      IQZDataSource* output = node.View->Active() ? node.Output() : node.Run();
      std::vector<double> sums;
      rows = ScanOutput(output, cores, false, sums);
      Ref<IQZColumnInfos> defs = output->get_ColumnDefs();
      auto sumOf = [&](const char* name) {
        Ref<IQZColumnInfo> column = defs->FindColumnInfo(name);
        return column ? Num(sums[static_cast<size_t>(column->get_Index())]) : std::string("-");
      };
      return Answer{rows, sumOf("v1") + ";" + sumOf("v2")};
    };
    auto close = [&] {
      if (node.View->Active()) node.View->Close();
    };
    runOnly.Run(
        guide.Question, x, n, [&] { node.Run(); }, answer, close);
    read.Run(
        guide.Question, x, n,
        [&] {
          std::vector<double> sums;
          rows = ScanOutput(node.Run(), cores, false, sums);
        },
        answer, close);
  }
}

// ---------------------------------------------------------------------------------------
// sort

// The shapes of the sort questions made from G1's v3 (Float columns): "sorted" (v3 ascending),
// "reversed" (v3 descending), "equal" (1.0 in every row), "half" (v3 with rows 1, 3, 5... null).
const char* const kSortShapes[] = {"sorted", "reversed", "equal", "half"};

Owned<TQZVariantCachedDataSet> SortShapesTable(TQZVariantCachedDataSet& g1, int64_t rows) {
  std::vector<double> v3(static_cast<size_t>(rows));
  Ref<IQZValuesReader> reader;
  g1.GetColumnReader(kV3, reader);
  ReadFloatBatch(*reader, 0, TQZFloatBatch(v3.data(), v3.size()));
  std::vector<double> sorted = v3;
  std::sort(sorted.begin(), sorted.end());
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  for (const char* column : kSortShapes) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(column);
    def->set_DataType(dtFloat);
  }
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  t->PrepareRowsCapacity(rows);
  for (int64_t r = 0; r < rows; ++r) {
    t->Append();
    t->SetAsFloat(0, sorted[static_cast<size_t>(r)]);
    t->SetAsFloat(1, sorted[static_cast<size_t>(rows - 1 - r)]);
    t->SetAsFloat(2, 1.0);
    if (r % 2 == 0) t->SetAsFloat(3, v3[static_cast<size_t>(r)]);
    t->Post();
  }
  brackets->EndOperation(cookie);
  return t;
}

// The shapes table written to a native data file (uncompressed) and read back as the import
// reads one: the rows appended in batches (what a user sorts after opening a file). The file is
// removed once read.
Owned<TQZVariantCachedDataSet> ShapesReadFromFile(TQZVariantCachedDataSet& shapes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tables-runner-shapes-" + std::to_string(::getpid()) + ".tvd"))
                               .string();
  auto* source = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(&shapes));
  const int32_t count = source->get_ColumnDefs()->get_Count();
  std::vector<TQZDataType> types;
  std::vector<int32_t> mapping;
  std::vector<TQZOXDColumnInfo> columns;
  for (int32_t c = 0; c < count; ++c) {
    Ref<IQZColumnInfo> info = source->get_ColumnDefs()->ColumnInfoAt(c);
    types.push_back(info->get_DataType());
    mapping.push_back(c);
    columns.push_back({info->get_Name(), info->get_Name(), info->get_DataType()});
  }
  {
    auto out = CreateNativeFileOutput(
        std::make_unique<TQZFileStream>(path, TQZFileStreamMode::CreateReplacing), dcNone,
        wcsCompressedOnly);
    TQZNativeFileWriter w(*out, dcNone, 131072);
    w.WriteHeader();
    const int64_t rows = shapes.get_RowCount();
    w.PrepareNative(static_cast<IQZNativeDataSource*>(&shapes), types, mapping, rows);
    w.WriteStructure(columns, rows);
    w.WriteNativeRows(0, rows);
    w.Finish();
    out->Commit();
  }
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  for (const TQZOXDColumnInfo& c : columns) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(c.Name);
    def->set_DataType(c.DataType);
  }
  {
    auto file = std::make_unique<TQZFileStream>(path, TQZFileStreamMode::OpenRead);
    const int32_t buffer = NativeReadBufferSize(0, file->GetSize());
    auto reader =
        TQZNativeFileReader::Open(std::make_unique<TQZAsyncInputStream>(std::move(file), buffer));
    Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
    t->PrepareRowsCapacity(reader->CapacityHint());
    auto* target = static_cast<IQZNativeDataSet*>(t.get());
    reader->BindTarget(target, types, mapping);
    while (!reader->Eof()) reader->ReadRows(target);
    brackets->EndOperation(cookie);
  }
  std::filesystem::remove(path);
  return t;
}

// The sorted column read out and its checksum: first, middle and last value (null as the kit
// writes it). Allocate leaves the values unwritten, as a peer's new column is: the readers write
// every slot and first touch its pages, in parallel (a zero-filled vector would put one thread's
// pass over the whole column, and its page faults, before the read).
struct SortedColumn {
  size_t Count = 0;
  std::unique_ptr<double[]> Values;
  std::unique_ptr<uint8_t[]> Nulls;

  void Allocate(int64_t rows) {
    Count = static_cast<size_t>(rows);
    Values = std::make_unique_for_overwrite<double[]>(Count);
    Nulls = std::make_unique_for_overwrite<uint8_t[]>(Count);
  }

  Answer Checksum() const {
    const size_t n = Count;
    if (n == 0) return {};
    std::string chk;
    for (size_t i : {size_t{0}, n / 2, n - 1}) {
      if (!chk.empty()) chk += ";";
      chk += Nulls[i] ? "null" : Num(Values[i]);
    }
    return {static_cast<int64_t>(n), chk};
  }
};

constexpr int64_t kReadOutBlock = 65536;

// The sort node's run as its engine runs it (SortDataSource over its sort items with its stored
// defaults: the default buffer, depth 12, the default locale settings), then the sorted column
// read out as the node's output reads it (the typed column reader over the row mapping: the
// reader the derived output makes for a column of its input), in blocks by batch reads on the
// process pool, a reader for each part ("tavrelo-par"). "tavrelo-view": the table view's sort
// run as its data preparation starts it (its engine with its stored defaults): the row mapping
// alone; the checksum's values are read through it after the clock stops.
void SortQuestion(const Bench& node, const Bench& view, int cores, const std::string& question,
                  const std::string& name, int64_t rows, TQZVariantCachedDataSet& table,
                  const std::string& column) {
  auto* source = static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(&table));
  const int32_t index = source->get_ColumnDefs()->ColumnInfoByName(column)->get_Index();
  TQZSortingColumnCollection* items = New<TQZSortingColumnCollection>();
  items->AddSortItem()->SetName(column);
  const TQZSharedLocaleSettingsRef settings = GetSharedDefaultSettings();
  SortedColumn sorted;
  node.Run(
      question, name, rows,
      [&] {
        Ref<TQZBaseIntCachedArray> order;
        SortDataSource(source, items, order, &settings->Settings, sbtDefault, 12, nullptr);
        sorted.Allocate(rows);
        const int64_t blocks = (rows + kReadOutBlock - 1) / kReadOutBlock;
        const int64_t parts = std::min<int64_t>(blocks, std::max(1, cores));
        RunPoolTasks(parts, parts, [&](int64_t p) {
          Ref<IQZValuesReader> reader;
          GetTypedColumnReader(source, index, dtFloat, order.get(), reader);
          for (int64_t b = blocks * p / parts, end = blocks * (p + 1) / parts; b < end; ++b) {
            const int64_t start = b * kReadOutBlock;
            const auto size = static_cast<size_t>(std::min(kReadOutBlock, rows - start));
            ReadFloatBatch(*reader, start, TQZFloatBatch(sorted.Values.get() + start, size),
                           TQZNullsBatch(sorted.Nulls.get() + start, size));
          }
        });
      },
      [&] { return sorted.Checksum(); }, [&] { sorted = {}; });
  items->Free();
  TQZBrowseViewSortingEngine* viewSort = New<TQZBrowseViewSortingEngine>();
  viewSort->Columns()->AddSortItem()->SetName(column);
  viewSort->SetEnabled(true);
  Ref<TQZBaseIntCachedArray> viewRows;
  view.Run(
      question, name, rows,
      [&] {
        viewSort->Sort(static_cast<TQZCustomDataSource*>(&table), nullptr, nullptr, nullptr,
                       viewRows);
      },
      [&] {
        SortedColumn read;
        Ref<IQZValuesReader> reader;
        GetTypedColumnReader(source, index, dtFloat, viewRows.get(), reader);
        read.Allocate(rows);
        for (int64_t i : {int64_t{0}, rows / 2, rows - 1})
          read.Nulls[static_cast<size_t>(i)] =
              reader->GetValueAsFloat(i, read.Values[static_cast<size_t>(i)]) ? 0 : 1;
        return read.Checksum();
      },
      [&] { viewRows = nullptr; });
  viewSort->Free();
}

// "sort": G1's v3 ascending (the kit's question); with --only sort also "sort-sorted",
// "sort-reversed", "sort-equal" and "sort-half" over the shapes of v3 (SortShapesTable).
void SortQuestions(const Args& a, int cores, const std::string& name, int64_t rows,
                   TQZVariantCachedDataSet& table) {
  const Bench node("tavrelo-par", cores, a.Reps);
  const Bench view("tavrelo-view", cores, a.Reps);
  const Bench nodeFile("tavrelo-file", cores, a.Reps);
  const Bench viewFile("tavrelo-view-file", cores, a.Reps);
  if (a.Questions.empty() || Listed(a.Questions, "sort"))
    SortQuestion(node, view, cores, "sort", name, rows, table, "v3");
  if (!a.SortOnly) return;
  Owned<TQZVariantCachedDataSet> shapes = SortShapesTable(table, rows);
  for (const char* shape : kSortShapes) {
    const std::string question = std::string("sort-") + shape;
    if (!a.Questions.empty() && !Listed(a.Questions, question)) continue;
    SortQuestion(node, view, cores, question, name, rows, *shapes, shape);
  }
  // With --sort-files on: the sorted and all-equal shapes of a table read from a file.
  if (a.SortFiles) {
    Owned<TQZVariantCachedDataSet> read = ShapesReadFromFile(*shapes);
    for (const char* shape : {"sorted", "equal"}) {
      const std::string question = std::string("sort-") + shape;
      if (!a.Questions.empty() && !Listed(a.Questions, question)) continue;
      SortQuestion(nodeFile, viewFile, cores, question, name, rows, *read, shape);
    }
    read->Close();
  }
  shapes->Close();
}

int Main(int argc, char** argv) {
  const Args a = Parse(argc, argv);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const Bench tableRows("tavrelo", 1, a.Reps);
  const Bench tableBatch1("tavrelo-batch", 1, a.Reps);
  const Bench tableBatchN("tavrelo-batch", cores, a.Reps);
  const Bench tableCells("tavrelo-cells", 1, a.Reps);
  const Bench storeRows("tavrelo-rows", 1, a.Reps);
  const Bench storeBatch1("tavrelo-rows-batch", 1, a.Reps);
  const Bench storeBatchN("tavrelo-rows-batch", cores, a.Reps);
  const Bench groupPlain("tavrelo", 1, a.Reps);
  const Bench aggregateNode("tavrelo", cores, a.Reps);
  const Bench aggregatePass("tavrelo-pass", cores, a.Reps);
  const Bench aggregateOne("tavrelo-one", 1, a.Reps);
  const Bench groupParallel("tavrelo-par", cores, a.Reps);
  const Bench groupNode("tavrelo-node", cores, a.Reps);
  // The export's blocks on the process pool (--threads: on that many).
  const Bench exportBlocks("tavrelo",
                           a.Threads > 0 ? a.Threads : std::min(cores, kTextExportThreads), a.Reps);
  if (a.Import && !a.ExportOnly) {
    const Bench importPlain("tavrelo-import", 1, a.Reps);
    const Bench importParallel("tavrelo-import-par", std::min(cores, kTextChunkThreads), a.Reps);
    std::vector<std::pair<std::string, int64_t>> files;
    for (int64_t n : a.G1) files.emplace_back("G1_" + Sci(n) + "_" + Sci(a.K) + "_0_0.csv", n);
    for (int64_t n : a.Wide) files.emplace_back("W1_" + Sci(n) + "_mixed.csv", n);
    for (const auto& [name, n] : files) {
      std::fprintf(stderr, "tavrelo (import): %s\n", name.c_str());
      if (!std::filesystem::exists(a.Data + "/" + name)) continue;
      if (a.ImportLines) ImportQuestion(importPlain, false, a.Data, name, n);
      ImportQuestion(importParallel, true, a.Data, name, n);
    }
  }
  if (a.ImportOnly) return 0;
  for (int64_t n : a.J1)
    for (const std::string& shape : a.Shapes) JoinQuestions(a, n, shape);
  for (int64_t n : a.Union) UnionQuestion(a, n, a.Threads > 0 ? a.Threads : cores);
  for (int64_t n : a.Enrich) EnrichQuestions(a, n, a.Threads > 0 ? a.Threads : cores);
  for (int64_t n : a.G1) {
    const std::string name = "G1_" + Sci(n) + "_" + Sci(a.K) + "_0_0.csv";
    // Each path loads the data itself, so that neither's peak holds the other's table.
    for (const bool throughTable : {true, false}) {
      if ((a.GroupOnly || a.ExportOnly) && !throughTable) continue;
      std::fprintf(stderr, "tavrelo (%s): %s\n", throughTable ? "table" : "row store",
                   name.c_str());
      std::unique_ptr<G1Arrays> arrays = std::make_unique<G1Arrays>(LoadG1(a.Data + "/" + name));
      const int64_t rows = arrays->Rows;
      auto source = std::make_unique<FillSource>(MakeSource(*arrays, a.Cat));
      if (throughTable) {
        Owned<TQZVariantCachedDataSet> table = NewG1Table();
        if (a.GroupOnly) {
          FillTable(*table, *source, rows, a.Cat);
        } else {
          tableRows.Run(
              "fill", name, rows, [&] { FillTable(*table, *source, rows, a.Cat); },
              [&] { return FillChecksum(ReadersOf(*table), table->get_RowCount()); },
              [&] { table->Close(); });
          ReportMemory("table", rows, table->Rows(), a.Cat);
        }
        if (!a.GroupOnly && a.Export) {
          ExportDatesQuestion(exportBlocks, a.Threads, a.Data, name, *arrays);
          ExportQualifiedQuestion(exportBlocks, a.Threads, a.Data, name, *arrays, a.Cat);
        }
        source.reset();
        arrays.reset();
        if (!a.GroupOnly && a.Export)
          ExportQuestion(exportBlocks, "export", a.Threads, a.Data, name, rows, *table);
        if (a.ExportOnly) continue;
        if (!a.GroupOnly) {
          Ref<IQZValuesReader> reader;
          table->GetColumnReader(8, reader);
          Scans(tableRows, tableBatch1, tableBatchN, name, rows, *reader, cores);
          ScanResult result;
          tableCells.Run(
              "scan", name, rows, [&] { result = ScanCells(*table, 8, rows); },
              [&] { return ScanAnswer(result); });
        }
        const Ref<IQZDataSource> tableSource(static_cast<TQZCustomDataSource*>(table.get()));
        if (a.TreeOnly) {
          TreeQuestions(groupPlain, name, rows, tableSource);
          TreeNodeQuestions(groupPlain, name, rows, tableSource);
          continue;
        }
        if (!a.GroupOnly || a.AggregateOnly) {
          AggregateQuestions(a, aggregateNode, aggregatePass, aggregateOne, name, rows,
                             tableSource);
          if (a.AggregateOnly) {
            Owned<TQZVariantCachedDataSet> shapes = ShapesTable(*table, rows);
            AggregateQuestions(a, aggregateNode, aggregatePass, aggregateOne, name, rows,
                               Ref<IQZDataSource>(static_cast<TQZCustomDataSource*>(shapes.get())),
                               kShapeQuestions);
            shapes->Close();
          }
        }
        if (!a.AggregateOnly && !a.SortOnly) {
          GroupQuestions(a, groupPlain, groupParallel, cores, name, rows, tableSource);
          GroupNodeQuestions(a, groupNode, name, rows, tableSource);
        }
        if (a.SortOnly ||
            (!a.GroupOnly && std::find(a.Sort.begin(), a.Sort.end(), n) != a.Sort.end()))
          SortQuestions(a, cores, name, rows, *table);
      } else {
        auto store = std::make_unique<TQZCachedRows>();
        storeRows.Run(
            "fill", name, rows, [&] { Fill(*store, *source, rows, a.Cat); },
            [&] { return FillChecksum(ReadersOf(*store), store->StoredRowCount()); },
            [&] { store->Clear(); });
        ReportMemory("row store", rows, *store, a.Cat);
        source.reset();
        arrays.reset();
        Ref<IQZValuesReader> reader = store->CreateColumnReader(8);
        Scans(storeRows, storeBatch1, storeBatchN, name, rows, *reader, cores);
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace qz::bench

int main(int argc, char** argv) {
  // --threads N: the process, and so every thread it starts (the process pool's workers
  // among them), runs on the first N of the processors it may use.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--threads") == 0 && std::atoi(argv[i + 1]) > 0) {
      cpu_set_t allowed, chosen;
      CPU_ZERO(&chosen);
      if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int c = 0, left = std::atoi(argv[i + 1]); c < CPU_SETSIZE && left > 0; ++c)
          if (CPU_ISSET(c, &allowed)) CPU_SET(c, &chosen), --left;
        sched_setaffinity(0, sizeof chosen, &chosen);
      }
    }
  qz::InitializeModules();
  qz::RegisterDataModule();
  qz::RegisterNodesIoModule();
  qz::RegisterNodesTransformModule();
  qz::RegisterViewsModule();
  int rc = 1;
  try {
    rc = qz::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tables_runner: %s\n", e.what());
  }
  qz::FinalizeNodesTransformModule();
  qz::FinalizeNodesIoModule();
  qz::FinalizeDataModule();
  qz::FinalizeModules();
  return rc;
}
