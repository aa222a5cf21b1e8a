// The row filter's and the replacement's runner of the peer benchmark kit: takes --data DIR
// --g1 SIZES --reps N [--threads 1,16] and prints the kit's TSV lines for
//   filter       (v3 between 20 and 60 AND id3 like "ID000004" (contains), case ignored) OR id4 in
//                (1, 2, 3) over G1's rows into the ascending list of the passing rows
//                (TQZFilterColumnCollection::SelectRowSelection: blocks of 4,096 rows, one prepared
//                copy per thread); chk: the row count and the sum of v3 over those rows;
//   filter-null  the same filter on an all-null float column n (n between 20 and 60 AND id3
//                like ... OR n in (1, 2, 3)): no row passes;
//   filter-pass  v3 >= 0: every row passes (told as every row, no list made);
//   replace      the id3 strings through a replacement table of 1,000 pairs ("id" + k * 97 in
//                ten digits -> "r" + the digits, k = 1 .. 1,000), prepared, then looked up in
//                blocks of 4,096 rows as the replace node's derived column reads a block
//                (TQZReplaceTable::ReplaceTextBlock: the input column's block read, the prepared
//                lookup per row) on the threads given; the results are views of the input's texts
//                where they pass through and of each thread's store where replaced; chk: the rows
//                replaced and the rows;
//   dates        the least and greatest date-time of a date-time column d made from v3 (null in
//                every 17th row), as a period counted from the data reads them
//                (ScanColumnDateRange: blocks of 65,536 rows, a round of blocks on the threads);
//                chk: both dates (no peer runs it);
//   vdates       v3's dates as a Variant column vd (VariantOf: dates, the texts of every fifth,
//                "no date" in every eleventh, null in every 17th) under a date-time condition
//                (vd between 45,020 and 45,060, the texts parsed as dates) into a row list as the
//                filter question; chk: the row count and the sum of v3 (no peer runs it);
//   vdates-block, vdates-cells  vd read as date-times through its converting reader (each
//                thread its own) in blocks of 4,096 rows (ReadDateTimeBatch, the road of the
//                filter's blocks) and cell by cell (GetValueAsDateTime, the road before); chk: the
//                dates read and their sum.
// The chk is worked out after the timed runs. Up to 1e6 rows the runner checks the blocks
// against the plain ways (the filter's row-by-row evaluation, the lookups row by row).
// --only QUESTION runs that question alone. The table is loaded and filled untimed; each figure is
// the median of the warm runs. Peak RSS is the kernel's high-water mark, reset before each line's
// runs (it includes the table).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/tables/g1_csv.h"
#include "core/values/batch_read_types.h"
#include "core/values/value_convert.h"
#include "data/table/cached_data_set.h"
#include "data/table/column_readers.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/filter/filter_prepare.h"
#include "nodes/transform/replace/replace_table.h"
#include "nodes/transform/transform_module.h"

namespace qz::bench {
namespace {

struct Args {
  std::string Data;
  std::vector<int64_t> G1;
  std::vector<int> Threads{1, 16};
  int Reps = 3;
  std::string Only;  // one question only (for a profile), else all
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
    if (k == "--data") {
      a.Data = v();
    } else if (k == "--g1") {
      a.G1 = Sizes(v());
    } else if (k == "--reps") {
      a.Reps = std::stoi(v());
    } else if (k == "--only") {
      a.Only = v();
    } else if (k == "--threads") {
      a.Threads.clear();
      for (int64_t t : Sizes(v())) a.Threads.push_back(static_cast<int>(t));
    }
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

std::string Num(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

void Emit(const std::string& question, const std::string& data, int64_t rows, int threads,
          const std::string& run, std::vector<double> times, double peak, int64_t outRows,
          const std::string& chk) {
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  const double sec = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  char secText[32];
  std::snprintf(secText, sizeof secText, "%.4f", sec);
  std::cout << "tavrelo\t" << question << '\t' << rows << '\t' << secText << '\t'
            << std::lround(peak) << '\t' << run << '\t' << n << '\t' << data << '\t' << threads
            << '\t' << (sec > 0 ? std::llround(static_cast<double>(rows) / sec) : 0) << "\t\t"
            << outRows << '\t' << chk << '\t' << TAVRELO_VERSION << std::endl;
  std::fprintf(stderr, "  tavrelo t%-3d %-12s %-8s %-4s %8.4fs  peak %6.0f MiB  %s\n", threads,
               question.c_str(), data.c_str(), run.c_str(), sec, peak, chk.c_str());
}

// once() runs the question (timed); answer() tells (out rows, chk) of the last run, untimed.
void Measure(const std::string& question, const std::string& data, int64_t rows, int threads,
             int reps, const std::function<void()>& once,
             const std::function<std::pair<int64_t, std::string>()>& answer) {
  auto timed = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    once();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  PeakReset();
  const double cold = timed();
  std::pair<int64_t, std::string> told = answer();
  Emit(question, data, rows, threads, "cold", {cold}, PeakMib(), told.first, told.second);
  if (reps < 1) return;
  std::vector<double> times;
  PeakReset();
  for (int i = 0; i < reps; ++i) times.push_back(timed());
  told = answer();
  Emit(question, data, rows, threads, "warm", times, PeakMib(), told.first, told.second);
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

enum { cId3 = 2, cId4 = 3, cV3 = 8, cN = 9, cD = 10, cVd = 11 };
constexpr int kMaxThreads = 16;
constexpr int64_t kBlockRows = 4096;
const char* kNames[] = {"id1", "id2", "id3", "id4", "id5", "id6", "v1", "v2", "v3", "n", "d", "vd"};

// The date-time of column d in row r (day 45,000, in March 2023, plus v3 days), null in every
// 17th row.
bool DateOf(const G1Arrays& a, int64_t r, double& d) {
  d = 45'000 + a.V3[static_cast<size_t>(r)];
  return r % 17 != 0;
}

// The cell of the Variant column vd in row r: d's date (DateOf), its text in every fifth row,
// "no date" in every eleventh, null where d is null.
Variant VariantOf(const G1Arrays& a, int64_t r) {
  double d = 0;
  if (!DateOf(a, r, d)) return Variant::Null();
  if (r % 11 == 0) return Variant("no date");
  if (r % 5 == 0) return Variant(VarToStr(Variant::Date(d)));
  return Variant::Date(d);
}

// G1's nine columns (the id strings shared, as the kit's "cat" form has them), a float column n
// that is null in every row, a date-time column d (DateOf) and a Variant column vd (VariantOf).
Owned<TQZVariantCachedDataSet> Fill(const G1Arrays& a) {
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  const TQZDataType types[] = {dtString,  dtString,  dtString, dtInteger, dtInteger,  dtInteger,
                               dtInteger, dtInteger, dtFloat,  dtFloat,   dtDateTime, dtVariant};
  for (int c = 0; c < 12; ++c) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(kNames[c]);
    def->set_DataType(types[c]);
  }
  std::vector<TQZStringRef> dict[3];
  for (int c = 0; c < 3; ++c)
    for (const std::string& v : a.Ids[c].Dictionary) dict[c].emplace_back(v);
  t->set_CacheStrings(true);
  Bracket(*t, [&] {
    t->PrepareRowsCapacity(a.Rows);
    for (int64_t r = 0; r < a.Rows; ++r) {
      t->Append();
      for (int c = 0; c < 3; ++c) t->SetAsCountedString(c, dict[c][a.Ids[c].Codes[r]]);
      for (int c = 0; c < 5; ++c) t->SetAsInteger(3 + c, a.Ints[c][r]);
      t->SetAsFloat(8, a.V3[r]);
      if (double d = 0; DateOf(a, r, d)) t->SetAsDateTime(cD, d);
      if (const Variant v = VariantOf(a, r); !v.IsNull()) t->SetAsVariant(cVd, v);
      t->Post();
    }
  });
  return t;
}

IQZDataSource* Source(TQZVariantCachedDataSet& t) {
  return static_cast<IQZDataSource*>(static_cast<TQZCustomDataSource*>(&t));
}

// The filter of the question on the range column (v3 or the all-null n).
Owned<TQZFilterColumnCollection> MainFilter(IQZDataSource* source, const char* range) {
  Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
  f->SetColumnInfos(source->get_ColumnDefs().get());
  TQZFilterColumnItem* between = f->AddCondition(range, dtFloat, frtBetween);
  between->set_CompareValueLowerBound(Variant(20.0));
  between->set_CompareValueUpperBound(Variant(60.0));
  // A condition's concatenation joins it to the one before: between AND like, OR in.
  f->AddCondition("id3", dtString, frtLike, Variant("ID000004"), ctAnd);
  TQZFilterColumnItem* in =
      f->AddCondition(range == std::string("n") ? "n" : "id4",
                      range == std::string("n") ? dtFloat : dtInteger, frtIn, Variant(), ctOr);
  if (range == std::string("n"))
    in->set_CompareValueList({Variant(1.0), Variant(2.0), Variant(3.0)});
  else
    in->set_CompareValueList({Variant(int64_t{1}), Variant(int64_t{2}), Variant(int64_t{3})});
  return f;
}

// vd between 45,020 and 45,060 as date-times.
Owned<TQZFilterColumnCollection> VariantDatesFilter(IQZDataSource* source) {
  Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
  f->SetColumnInfos(source->get_ColumnDefs().get());
  TQZFilterColumnItem* between = f->AddCondition("vd", dtDateTime, frtBetween);
  between->set_CompareValueLowerBound(Variant::Date(45'020));
  between->set_CompareValueUpperBound(Variant::Date(45'060));
  return f;
}

Owned<TQZFilterColumnCollection> PassFilter(IQZDataSource* source) {
  Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
  f->SetColumnInfos(source->get_ColumnDefs().get());
  f->AddCondition("v3", dtFloat, frtGreaterOrEqual, Variant(0.0));
  return f;
}

// The owner of the replacement table: a string column in, strings out.
class TOwner : public IQZReplaceTableOwner {
 public:
  void Changed() override {}
  TQZSharedLocaleSettingsRef GetLocaleSettings() override { return nullptr; }
  bool GetInputDataType(TQZDataType& type) override {
    type = dtString;
    return true;
  }
  bool GetOutputDataType(TQZDataType& type) override {
    type = dtString;
    return true;
  }
  std::string GetOwnerName() override { return "id3"; }
  bool GetVariantOnly() override { return false; }
};

// Runs body(first, last) on threads chunks of [0, rows), joined.
void OnThreads(int64_t rows, int threads, const std::function<void(int64_t, int64_t)>& body) {
  if (threads <= 1) {
    body(0, rows);
    return;
  }
  std::vector<std::thread> pool;
  const int64_t step = (rows + threads - 1) / threads;
  for (int t = 0; t < threads; ++t) {
    const int64_t first = t * step, last = std::min(rows, first + step);
    if (first < last) pool.emplace_back(body, first, last);
  }
  for (auto& th : pool) th.join();
}

int Main(int argc, char** argv) {
  const Args a = Parse(argc, argv);
  RegisterNodesTransformModule();
  for (int64_t n : a.G1) {
    const std::string csv = "G1_" + Sci(n) + "_1e2_0_0.csv";
    std::fprintf(stderr, "filter_runner: %s\n", csv.c_str());
    const G1Arrays arrays = LoadG1(a.Data + "/" + csv);
    Owned<TQZVariantCachedDataSet> table = Fill(arrays);
    IQZDataSource* source = Source(*table);
    const std::string data = "G1_" + Sci(n);
    auto sumOf = [&](const TQZFilterRowSelection& selection) {
      double s = 0;
      if (selection.AllRows)
        for (int64_t r = selection.First; r < selection.End; ++r)
          s += arrays.V3[static_cast<size_t>(r)];
      else
        for (int64_t r : selection.Rows) s += arrays.V3[static_cast<size_t>(r)];
      return std::to_string(selection.Count()) + ";" + Num(s);
    };
    struct TFilterCase {
      const char* Question;
      Owned<TQZFilterColumnCollection> Filter;
    };
    TFilterCase cases[] = {{"filter", MainFilter(source, "v3")},
                           {"filter-null", MainFilter(source, "n")},
                           {"filter-pass", PassFilter(source)},
                           {"vdates", VariantDatesFilter(source)}};
    for (TFilterCase& c : cases) {
      if (!a.Only.empty() && a.Only != c.Question) continue;
      c.Filter->Verify();
      for (int threads : a.Threads) {
        TQZFilterRowSelection selection;
        Measure(
            c.Question, data, n, threads, a.Reps,
            [&] {
              c.Filter->Prepare(source);
              selection = c.Filter->SelectRowSelection({.Threads = threads});
              c.Filter->Unprepare();
            },
            [&] {
              return std::pair{selection.Count(), sumOf(selection)};
            });
        // The blocks on threads give the rows of the plain row-by-row evaluation.
        if (n <= 1'000'000) {
          c.Filter->Prepare(source);
          const std::vector<int64_t> plain = c.Filter->SelectRows({.Plain = true});
          c.Filter->Unprepare();
          if (plain != selection.TakeRows()) {
            std::fprintf(stderr, "filter_runner: %s: the blocks differ from row by row\n",
                         c.Question);
            return 1;
          }
        }
      }
    }

    // The least and greatest date-time of d, as a period counted from the data reads them
    // (blocks of 65,536 rows, a round of blocks on the threads); up to 1e6 rows against the
    // plain read of every row.
    for (int threads : a.Threads) {
      if (!a.Only.empty() && a.Only != "dates") break;
      double least = 0, greatest = 0;
      bool found = false;
      Measure(
          "dates", data, n, threads, a.Reps,
          [&] {
            found = ScanColumnDateRange(source, cD, {.Threads = threads, .Progress = nullptr},
                                        nullptr, least, greatest);
          },
          [&] {
            return std::pair{n, Num(least) + ";" + Num(greatest)};
          });
      if (n <= 1'000'000) {
        bool any = false;
        double lo = 0, hi = 0;
        for (int64_t r = 0; r < n; ++r) {
          double d = 0;
          if (!DateOf(arrays, r, d)) continue;
          lo = any ? std::min(lo, d) : d;
          hi = any ? std::max(hi, d) : d;
          any = true;
        }
        if (found != any || lo != least || hi != greatest) {
          std::fprintf(stderr, "filter_runner: dates: the blocks differ from the plain read\n");
          return 1;
        }
      }
    }

    // vd read as date-times by its converting reader, in blocks and cell by cell; the two roads
    // read the same dates.
    std::vector<double> sums(static_cast<size_t>(kMaxThreads));
    std::vector<int64_t> counts(static_cast<size_t>(kMaxThreads));
    std::string told[2];
    for (const bool blocks : {true, false}) {
      const char* question = blocks ? "vdates-block" : "vdates-cells";
      for (int threads : a.Threads) {
        if (!a.Only.empty() && a.Only != question) break;
        const int64_t step = (n + threads - 1) / threads;
        Measure(
            question, data, n, threads, a.Reps,
            [&] {
              OnThreads(n, threads, [&](int64_t first, int64_t last) {
                const auto t = static_cast<size_t>(first / step);
                Ref<IQZValuesReader> reader;
                GetTypedColumnReader(source, cVd, dtDateTime, nullptr, reader);
                double sum = 0;
                int64_t count = 0;
                if (blocks) {
                  std::vector<double> values(static_cast<size_t>(kBlockRows));
                  std::vector<uint8_t> nulls(static_cast<size_t>(kBlockRows));
                  for (int64_t start = first; start < last; start += kBlockRows) {
                    const auto rows = static_cast<size_t>(std::min(kBlockRows, last - start));
                    ReadDateTimeBatch(*reader, start, TQZFloatBatch(values.data(), rows),
                                      TQZNullsBatch(nulls.data(), rows));
                    for (size_t i = 0; i < rows; ++i)
                      if (!nulls[i]) {
                        sum += values[i];
                        ++count;
                      }
                  }
                } else {
                  for (int64_t r = first; r < last; ++r)
                    if (double d = 0; reader->GetValueAsDateTime(r, d)) {
                      sum += d;
                      ++count;
                    }
                }
                sums[t] = sum;
                counts[t] = count;
              });
            },
            [&] {
              double sum = 0;
              int64_t count = 0;
              for (size_t t = 0; t < sums.size(); ++t) {
                sum += sums[t];
                count += counts[t];
              }
              std::fill(sums.begin(), sums.end(), 0.0);
              std::fill(counts.begin(), counts.end(), 0);
              told[blocks ? 0 : 1] = std::to_string(count) + ";" + Num(sum);
              return std::pair{count, told[blocks ? 0 : 1]};
            });
      }
    }
    if (!told[0].empty() && !told[1].empty() && told[0] != told[1]) {
      std::fprintf(stderr, "filter_runner: vdates: the blocks differ from the cells\n");
      return 1;
    }

    // The replacement: 1,000 pairs, "id" + k * 97 in ten digits -> "r" + the same digits, about
    // one row in a hundred at every size.
    TOwner owner;
    Owned<TQZReplaceTable> replace = NewOwned<TQZReplaceTable>(nullptr, &owner);
    replace->set_ReplaceMode(rmTable);
    for (int k = 1; k <= 1000; ++k) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%010d", k * 97);
      replace->PairItems()->AddPair(Variant(std::string("id") + digits),
                                    Variant(std::string("r") + digits));
    }
    // The results as the node's block read gives them: views of the input's texts where they
    // pass through, the replacements kept in each thread's store.
    std::vector<std::string_view> out(static_cast<size_t>(n));
    std::vector<TQZStringBatchStore> stores(static_cast<size_t>(kMaxThreads));
    std::vector<int64_t> replaced(static_cast<size_t>(kMaxThreads), 0);
    for (int threads : a.Threads) {
      if (!a.Only.empty() && a.Only != "replace") break;
      const int64_t step = (n + threads - 1) / threads;
      Measure(
          "replace", data, n, threads, a.Reps,
          [&] {
            replace->Prepare(nullptr);
            for (auto& store : stores) store.clear();
            OnThreads(n, threads, [&](int64_t first, int64_t last) {
              const auto t = static_cast<size_t>(first / step);
              Ref<IQZValuesReader> reader;
              source->GetColumnReader(cId3, reader);
              int64_t count = 0;
              for (int64_t start = first; start < last; start += kBlockRows) {
                const auto rows = static_cast<size_t>(std::min(kBlockRows, last - start));
                int64_t found = 0;
                replace->ReplaceTextBlock(*reader, start, TQZStringBatch(out.data() + start, rows),
                                          {}, stores[t], &found);
                count += found;
              }
              replaced[t] = count;
            });
            replace->Unprepare();
          },
          [&] {
            int64_t total = 0;
            for (int64_t c : replaced) total += c;
            return std::pair{n, std::to_string(total) + ";" + std::to_string(n)};
          });
      std::fill(replaced.begin(), replaced.end(), 0);
    }
    // The blocks give the results of the lookups row by row.
    if (n <= 1'000'000 && (a.Only.empty() || a.Only == "replace")) {
      replace->Prepare(nullptr);
      TQZReplaceCell key, result;
      for (int64_t r = 0; r < n; ++r) {
        const bool has = source->GetValueAsString(r, cId3, key.String);
        key.Null = !has;
        TQZReplaceRequest request{has ? &key : nullptr, &result};
        replace->Replace(request);
        if ((request.Found ? result.String : key.String) != out[static_cast<size_t>(r)]) {
          std::fprintf(stderr, "filter_runner: replace: the blocks differ from row by row\n");
          return 1;
        }
      }
      replace->Unprepare();
    }
  }
  return 0;
}

}  // namespace
}  // namespace qz::bench

int main(int argc, char** argv) {
  try {
    const int rc = qz::bench::Main(argc, argv);
    qz::FinalizeNodesTransformModule();
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "filter_runner: %s\n", e.what());
    return 1;
  }
}
