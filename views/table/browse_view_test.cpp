// The table view on real components: its kind, the pages of cells the client reads, the row
// mapping's snapshots read while they are replaced, the caps of the ranges, the columns that
// follow a retyped input, the options and the stored form.
#include "views/table/browse_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_context.h"
#include "core/threads/thread_pool.h"
#include "core/values/value_convert.h"
#include "data/extensions/display_format_extension.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/workflow/testing/workflow_fixtures.h"
#include "remote/remote_module.h"
#include "remote/testing/loop_session.h"
#include "views/table/browse_export.h"
#include "views/views_intf_ids.h"
#include "views/views_module.h"

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace {

using testing::ErrorOf;
using testing::TTestRows;
using Attr = TQZBrowseViewValueAttribute;
using Cell = TQZBrowseViewCell;

Attr Text(const char* t) { return {cvkValueText, Variant(std::string(t))}; }
Attr Align(int32_t a) { return {cvkHorizontalAlignment, Variant(a)}; }
Attr Style(int32_t s) { return {cvkStyle, Variant(s)}; }

class BrowseView : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterViewsModule();
  }
  void TearDown() override {
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  Ref<IQZModelComponent> Node() {
    Ref<TQZBrowseViewEngineVendor> v = Make<TQZBrowseViewEngineVendor>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<IQZBrowseViewEngineVendor*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    return NewComponent(intf);
  }
  testing::TFixedInputTable* Table(std::initializer_list<std::pair<const char*, TQZDataType>> cols,
                                   TTestRows rows) {
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (const auto& [name, type] : cols) t->AddDef(type, name);
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  // Text "s", Integer "i", Float "f", Boolean "b": a row of values, a row of nulls, a row.
  testing::TFixedInputTable* Mixed() {
    return Table({{"s", dtString}, {"i", dtInteger}, {"f", dtFloat}, {"b", dtBoolean}},
                 {{Variant("a"), Variant(int64_t{1}), Variant(1.5), Variant(true)},
                  {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
                  {Variant("c"), Variant(int64_t{3}), Variant(2.25), Variant(false)}});
  }
  // One Integer column "n" of count rows 0, 1, ...
  testing::TFixedInputTable* Numbers(int64_t count) {
    TTestRows rows;
    rows.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) rows.push_back({Variant(i)});
    return Table({{"n", dtInteger}}, std::move(rows));
  }
  static TQZBrowseView* View(IQZModelComponent* c) { return EngineOf<TQZBrowseView>(c); }
  // The input (re)linked to table and opened, as an activation does, then the view's run.
  TQZBrowseView* Run(IQZModelComponent* c, IQZDataSource* table) {
    View(c)->Deactivate();
    TQZTuneDataSource* tuned = OpenInput(c, "DataSource");
    if (tuned->Active()) tuned->Close();
    LinkInput(c, "DataSource", table);
    OpenInput(c, "DataSource");
    TQZBrowseView* v = View(c);
    v->BroadcastPortState(2);
    v->ExecuteEx(NewProcess().get());
    return v;
  }
  std::vector<Ref<IUnknown>> fVendors;
};

TEST_F(BrowseView, KindPortAndGroup) {
  Ref<TQZBrowseViewEngineVendor> vendor = Make<TQZBrowseViewEngineVendor>();
  EXPECT_EQ(vendor->GetCaption(), "Table");
  EXPECT_EQ(vendor->GetDescription(), "Table data view");
  std::vector<const TQZTypeInfo*> groups;
  vendor->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], TypeInfoOf<IQZTabularDataModelViewVendorGroup>());
  Ref<IQZModelComponent> c = Node();
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_Name(), "DataSource");
  EXPECT_EQ(c->get_InputSockets()->SocketItemAt(0)->get_DisplayName(), "Data set");
  EXPECT_TRUE(View(c.get()));
}

TEST_F(BrowseView, ARunWithoutInputFailsAndNothingIsComputedBeforeTheRun) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = View(c.get());
  EXPECT_EQ(ErrorOf([&] { v->ExecuteEx(nullptr); }), "No input data set defined");
  v->PrepareViewData();  // not prepared: nothing
  EXPECT_TRUE(v->get_ViewDataInvalid());
  EXPECT_EQ(v->get_ViewDataSource()->get_ViewRowCount(), 0);
  EXPECT_TRUE(v->get_ViewDataSource()->GetDataRange({0}, 0, 10).empty());
}

// Pages: the last row clipped, rows past the end none, a null cell's list by its column's
// default alignment, a negative column index an empty list.
TEST_F(BrowseView, PagesOfCells) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Mixed()));
  EXPECT_FALSE(v->get_ViewDataInvalid());
  Ref<IQZBrowseViewDataSource> data = v->get_ViewDataSource();
  EXPECT_EQ(data->get_ViewRowCount(), 3);
  struct Case {
    int64_t first, last;
    size_t rows;
  };
  for (const Case& k : std::vector<Case>{{0, 10, 3}, {1, 1, 1}, {2, 99, 1}, {3, 5, 0}, {2, 1, 0}})
    EXPECT_EQ(data->GetDataRange({0, 1, 2, 3}, k.first, k.last).size(), k.rows)
        << k.first << ".." << k.last;

  auto page = data->GetDataRange({0, 1, 2, 3, -1}, 0, 2);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0][0], (Cell{Text("a")}));
  EXPECT_EQ(page[0][1], (Cell{Text("1")}));
  EXPECT_EQ(page[0][2], (Cell{Text("1.5")}));
  ASSERT_EQ(page[0][3].size(), 1u);
  EXPECT_EQ(page[0][3][0].Kind, cvkValueText);
  EXPECT_TRUE(page[0][4].empty());
  // Nulls: centred and italic, a Boolean column (centred already) italic only.
  EXPECT_EQ(page[1][0], (Cell{Align(2), Style(2)}));
  EXPECT_EQ(page[1][1], (Cell{Align(2), Style(2)}));
  EXPECT_EQ(page[1][2], (Cell{Align(2), Style(2)}));
  EXPECT_EQ(page[1][3], (Cell{Style(2)}));
  EXPECT_EQ(page[2][0], (Cell{Text("c")}));

  auto styles = data->GetDefaultStyle({0, 1, 2, 3, -1});
  ASSERT_EQ(styles.size(), 5u);
  EXPECT_EQ(styles[0], (Cell{Text(""), Align(0), Style(0)}));
  EXPECT_EQ(styles[1], (Cell{Text(""), Align(1), Style(0)}));
  EXPECT_EQ(styles[2], (Cell{Text(""), Align(1), Style(0)}));
  EXPECT_EQ(styles[3], (Cell{Text(""), Align(2), Style(0)}));
  EXPECT_TRUE(styles[4].empty());
  EXPECT_EQ(data->GetRecIndexes(1, 10), (std::vector<int64_t>{1, 2}));

  std::string text;
  EXPECT_FALSE(data->GetDisplayText(1, 0, text));
  EXPECT_EQ(text, "<Null>");
  EXPECT_FALSE(data->GetDisplayText(1, 1, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(data->GetDisplayText(2, 2, text));
  EXPECT_EQ(text, "2.25");
}

// The view's data gone with its input (a failed run before it, a deactivation): the columns the
// client lists stay, and their styles and pages answer empty rather than out of range.
TEST_F(BrowseView, ColumnsOfDataThatWentAnswerNoStyleAndNoRows) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Mixed()));
  TQZBrowseViewDataSource* data = v->ViewDataSource();
  ASSERT_EQ(data->get_ViewRowCount(), 3);
  v->Deactivate();
  TQZBrowseColumnCollection* columns = data->ViewColumns();
  ASSERT_EQ(columns->GetCount(), 4);
  EXPECT_EQ(columns->Column(3)->SourceColumnIndex(), 3);
  EXPECT_EQ(data->get_ViewRowCount(), 0);
  std::vector<std::vector<TQZBrowseViewValueAttribute>> styles;
  EXPECT_EQ(ErrorOf([&] { styles = data->GetDefaultStyle({0, 1, 2, 3, -1}); }), "(no error)");
  EXPECT_EQ(styles.size(), 5u);
  for (const auto& s : styles) EXPECT_TRUE(s.empty());
  TQZBrowseViewDataPage page;
  EXPECT_EQ(ErrorOf([&] { page = data->GetDataPage({0, 1, 2, 3}, 0, 10); }), "(no error)");
  EXPECT_EQ(page.RowCount, 0);
  EXPECT_TRUE(page.Cells.empty());
  // An open input's column past its last is still refused.
  v = Run(c.get(), testing::AsSource(Mixed()));
  EXPECT_NE(ErrorOf([&] { (void)v->ViewDataSource()->GetDefaultStyle({4}); }), "(no error)");
}

// Ranges above the cap are refused before anything is allocated for them; the cap counts the
// cells (rows times columns) of the clipped range.
TEST_F(BrowseView, RangesAboveTheCapAreRefused) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(70000)));
  Ref<IQZBrowseViewDataSource> data = v->get_ViewDataSource();
  struct Case {
    std::vector<int32_t> columns;
    int64_t first, last;
    bool refused;
  };
  for (const Case& k : std::vector<Case>{{{0}, 0, 65535, false},
                                         {{0}, 0, 65536, true},
                                         {{0, 0}, 0, 32767, false},
                                         {{0, 0}, 0, 32768, true},
                                         {{0}, 60000, 1000000, false},  // clipped: 10,000 rows
                                         {{0}, 0, INT64_MAX, true}}) {
    std::string error = ErrorOf([&] { data->GetDataRange(k.columns, k.first, k.last); });
    EXPECT_EQ(error.find("\"LastRow\"") != std::string::npos, k.refused)
        << k.first << ".." << k.last << ": " << error;
    // The raw values the export reads have the same cap.
    error = ErrorOf([&] { data->GetVariantRange(k.columns, k.first, k.last); });
    EXPECT_EQ(error.find("\"LastRow\"") != std::string::npos, k.refused)
        << "values " << k.first << ".." << k.last << ": " << error;
  }
  EXPECT_EQ(data->GetVariantRange({0, -1}, 69990, 80000).size(), 10u);
  // One row of more columns than the cap is refused as well, by the same range error; one at
  // the cap is answered.
  const std::vector<int32_t> wide(static_cast<size_t>(kMaxCellsPerRequest) + 1, 0);
  const std::vector<int32_t> atCap(static_cast<size_t>(kMaxCellsPerRequest), -1);
  EXPECT_NE(ErrorOf([&] { data->GetDataRange(wide, 0, 0); }).find("\"LastRow\""),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { data->GetVariantRange(wide, 0, 0); }).find("\"LastRow\""),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { data->GetDataPage(wide, 0, 0); }).find("\"LastRow\""), std::string::npos);
  EXPECT_EQ(data->GetDataRange(atCap, 0, 0).size(), 1u);
  EXPECT_NE(ErrorOf([&] { data->GetVariantRange({0}, -1, 5); }).find("\"FirstRow\""),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { data->GetRecIndexes(0, 69999); }).find("\"LastRow\""), std::string::npos);
  EXPECT_NE(ErrorOf([&] {
              data->GetDataPage({0, 0}, 0, 40000);
            }).find("\"LastRow\""),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { data->GetDataRange({0}, -1, 5); }).find("\"FirstRow\""),
            std::string::npos);
  EXPECT_EQ(data->GetDataPage({0}, 69990, 80000).Cells.size(), 10u);
}

// Pages and row indexes follow the mapping; every page names the generation it was read
// under, and a new mapping has a new one.
TEST_F(BrowseView, PagesFollowTheMappingAndNameTheirGeneration) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* t = Numbers(5);
  TQZBrowseView* v = Run(c.get(), testing::AsSource(t));
  TQZBrowseViewDataSource* data = v->ViewDataSource();
  const int64_t before = data->get_DataGeneration();
  Ref<TQZBaseIntCachedArray> rows = Make<TQZBaseIntCachedArray>();
  rows->set_Count(2);
  (*rows)[0] = 4;
  (*rows)[1] = 1;
  data->Publish(testing::AsSource(t), rows);
  EXPECT_GT(data->get_DataGeneration(), before);
  EXPECT_EQ(data->get_ViewRowCount(), 2);
  EXPECT_EQ(data->GetRecIndexes(0, 5), (std::vector<int64_t>{4, 1}));
  TQZBrowseViewDataPage page = data->GetDataPage({0}, 0, 9);
  EXPECT_EQ(page.Generation, data->get_DataGeneration());
  EXPECT_EQ(page.RowCount, 2);
  EXPECT_EQ(page.RecIndexes, (std::vector<int64_t>{4, 1}));
  ASSERT_EQ(page.Cells.size(), 2u);
  EXPECT_EQ(page.Cells[0][0], (Cell{Text("4")}));
  EXPECT_EQ(page.Cells[1][0], (Cell{Text("1")}));
  // Past the end: the count and generation, no cells.
  page = data->GetDataPage({0}, 2, 9);
  EXPECT_EQ(page.RowCount, 2);
  EXPECT_TRUE(page.Cells.empty());
  // The run again: every row, a newer generation.
  const int64_t mapped = data->get_DataGeneration();
  v->PrepareViewData();
  EXPECT_GT(data->get_DataGeneration(), mapped);
  EXPECT_EQ(data->get_ViewRowCount(), 5);
}

// Readers page while the mapping is replaced again and again: each page is whole under its
// own generation (its row count, its rows and their cells agree), never freed or mixed rows.
TEST_F(BrowseView, PagesReadWhileTheMappingIsReplacedAreWhole) {
  Ref<IQZModelComponent> c = Node();
  constexpr int64_t kRows = 400;
  testing::TFixedInputTable* t = Numbers(kRows);
  TQZBrowseView* v = Run(c.get(), testing::AsSource(t));
  TQZBrowseViewDataSource* data = v->ViewDataSource();
  // Odd replacements: the rows reversed; even ones: every third row.
  auto mapping = [&](int i) {
    Ref<TQZBaseIntCachedArray> rows = Make<TQZBaseIntCachedArray>();
    if (i % 2) {
      rows->set_Count(kRows);
      for (int64_t r = 0; r < kRows; ++r) (*rows)[r] = kRows - 1 - r;
    } else {
      rows->set_Count(kRows / 3);
      for (int64_t r = 0; r < kRows / 3; ++r) (*rows)[r] = 3 * r;
    }
    return rows;
  };
  // The readers start on a replaced mapping (the run's own is neither form).
  data->Publish(testing::AsSource(t), mapping(1));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, pages{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k)
    readers.emplace_back([&] {
      while (!stop.load()) {
        TQZBrowseViewDataPage p = data->GetDataPage({0}, 10, 60);
        ++pages;
        const bool reversed = p.RowCount == kRows;
        if (!reversed && p.RowCount != kRows / 3) ++bad;
        for (size_t i = 0; i < p.Cells.size(); ++i) {
          const int64_t r = 10 + static_cast<int64_t>(i);
          const int64_t expected = reversed ? kRows - 1 - r : 3 * r;
          if (p.RecIndexes[i] != expected ||
              p.Cells[i][0] != (Cell{Text(std::to_string(expected).c_str())}))
            ++bad;
        }
      }
    });
  for (int i = 0; i < 300 || pages.load() < 50; ++i)
    data->Publish(testing::AsSource(t), mapping(i));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

// Other readers of the view's output read its table face (the row count, column readers, cell
// reads) while the mapping is replaced again and again: a reader taken once reads one mapping
// through, every cell read is some mapping's cell, and a row past a shrunk mapping raises the
// row range error instead of reading freed or foreign rows.
TEST_F(BrowseView, TableFaceReadWhileTheMappingIsReplacedKeepsOneMapping) {
  Ref<IQZModelComponent> c = Node();
  constexpr int64_t kRows = 400;
  testing::TFixedInputTable* t = Numbers(kRows);
  TQZBrowseView* v = Run(c.get(), testing::AsSource(t));
  TQZBrowseViewDataSource* data = v->ViewDataSource();
  auto mapping = [&](int i) {
    Ref<TQZBaseIntCachedArray> rows = Make<TQZBaseIntCachedArray>();
    if (i % 2) {
      rows->set_Count(kRows);
      for (int64_t r = 0; r < kRows; ++r) (*rows)[r] = kRows - 1 - r;
    } else {
      rows->set_Count(kRows / 3);
      for (int64_t r = 0; r < kRows / 3; ++r) (*rows)[r] = 3 * r;
    }
    return rows;
  };
  data->Publish(testing::AsSource(t), mapping(1));
  ASSERT_TRUE(data->get_Active());
  IQZDataSource* face = static_cast<IQZDataSource*>(static_cast<IQZBrowseViewDataSource*>(data));
  auto either = [&](int64_t r, int64_t value) { return value == kRows - 1 - r || value == 3 * r; };
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  // A column reader taken once: its rows all follow the one mapping it was made over.
  readers.emplace_back([&] {
    while (!stop.load()) {
      Ref<IQZValuesReader> reader;
      face->GetColumnReader(0, reader);
      int64_t first = 0;
      reader->GetValueAsInteger(10, first);
      const bool reversed = first == kRows - 1 - 10;
      if (!reversed && first != 30) ++bad;
      for (int64_t r = 10; r < 120; ++r) {
        int64_t value = -1;
        if (!reader->GetValueAsInteger(r, value) || value != (reversed ? kRows - 1 - r : 3 * r))
          ++bad;
      }
      ++reads;
    }
  });
  // Cell reads of the face, own type and converted, and the last row of the count just read.
  for (int k = 0; k < 2; ++k)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const int64_t count = face->get_RowCount();
        if (count != kRows && count != kRows / 3) ++bad;
        for (int64_t r = 10; r < 120; ++r) {
          int64_t value = -1;
          std::string text;
          if (!face->GetValueAsInteger(r, 0, value) || !either(r, value)) ++bad;
          if (!face->GetValueAsString(r, 0, text) || !either(r, std::stoll(text))) ++bad;
        }
        const std::string error = ErrorOf([&] {
          int64_t value = -1;
          if (!face->GetValueAsInteger(count - 1, 0, value) || !either(count - 1, value)) ++bad;
        });
        if (error != testing::kNoError && error.find("out of") == std::string::npos) ++bad;
        ++reads;
      }
    });
  for (int i = 0; i < 300 || reads.load() < 60; ++i)
    data->Publish(testing::AsSource(t), mapping(i));
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

// The same through PrepareViewData: a filter keeps every third row and the sort orders them
// one way, then the other, again and again while readers page. Each page is whole under its
// generation: the filtered row count, its rows ascending or descending, their cells.
TEST_F(BrowseView, PagesReadWhilePrepareViewDataSortsAgainAreWhole) {
  Ref<IQZModelComponent> c = Node();
  constexpr int64_t kRows = 600;
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(kRows)));
  TQZBrowseViewDataSource* data = v->ViewDataSource();
  v->Filtering()->Columns()->AddCondition("n", dtInteger, frtGreaterOrEqual,
                                          Variant(int64_t{kRows / 3}));
  v->Filtering()->set_Enabled(true);
  TQZSortingColumnItem* key = v->Sorting()->Columns()->AddSortItem();
  key->SetName("n");
  v->Sorting()->set_Enabled(true);
  v->PrepareViewData();
  constexpr int64_t kShown = kRows - kRows / 3;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, pages{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k)
    readers.emplace_back([&] {
      while (!stop.load()) {
        TQZBrowseViewDataPage p = data->GetDataPage({0}, 5, 70);
        ++pages;
        if (p.RowCount != kShown || p.Cells.size() != 66u || p.RecIndexes.size() != 66u) {
          ++bad;
          continue;
        }
        // The page's first row tells its order; every row must follow it.
        const bool ascending = p.RecIndexes[0] == kRows / 3 + 5;
        for (size_t i = 0; i < p.Cells.size(); ++i) {
          const int64_t r = 5 + static_cast<int64_t>(i);
          const int64_t expected = ascending ? kRows / 3 + r : kRows - 1 - r;
          if (p.RecIndexes[i] != expected ||
              p.Cells[i][0] != (Cell{Text(std::to_string(expected).c_str())}))
            ++bad;
        }
      }
    });
  for (int i = 0; i < 200 || pages.load() < 50; ++i) {
    key->SetSortDirection(i % 2 ? sdAsc : sdDesc);
    v->PrepareViewData();
    EXPECT_FALSE(v->get_ViewDataInvalid());
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

// An input whose cells call Hook as they are read (the row asked; a hook that closes the
// table, or opens it again over other rows, is a run of its node overtaking a read), and whose
// cell of row r is r * 10 + Seed, with Seed as it was when the table opened, over 300 rows for
// an odd seed and 200 for an even one.
class THookedInput : public TQZDataSource {
  QZ_CLASS(THookedInput, TQZDataSource)

 public:
  using TQZDataSource::TQZDataSource;
  std::function<void(int64_t)> Hook;
  std::function<void(int64_t)> IntegerHook;  // called as an integer value is read
  // While set, a cell read as a date-time is its value in days, the hook called first (else
  // null).
  std::function<void(int64_t)> DateHook;
  std::atomic<int64_t> Seed{1};
  // The row count of every seed when not 0.
  static inline std::atomic<int64_t> FixedRows{0};
  static int64_t RowsOf(int64_t seed) {
    const int64_t fixed = FixedRows.load();
    return fixed != 0 ? fixed : seed % 2 ? 300 : 200;
  }
  void AddDef(TQZDataType type, const std::string& name) {
    testing::AddTestDef(ColumnDefs(), type, name);
  }

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t, TQZDataType) override;
  void GetRowCount(int64_t& n) override { n = RowsOf(Seed.load()); }
};

class THookedReader : public TImplements<TCustomInterfacedObject, IQZValuesReader> {
  QZ_CLASS(THookedReader, TCustomInterfacedObject)

 public:
  THookedReader(THookedInput* table, int64_t seed) : fTable(table), fSeed(seed) {}
  int64_t get_Count() override { return THookedInput::RowsOf(fSeed); }
  TQZDataType get_DataType() override { return dtInteger; }
  bool GetValueAsBoolean(int64_t, bool&) override { return false; }
  bool GetValueAsDateTime(int64_t r, double& v) override {
    if (!fTable->DateHook) return false;
    fTable->DateHook(r);
    v = static_cast<double>(Value(r));
    return true;
  }
  bool GetValueAsFloat(int64_t r, double& v) override {
    v = static_cast<double>(Value(r));
    return true;
  }
  bool GetValueAsInteger(int64_t r, int64_t& v) override {
    if (fTable->IntegerHook) fTable->IntegerHook(r);
    v = Value(r);
    return true;
  }
  bool GetValueAsString(int64_t r, std::string& v) override {
    v = std::to_string(Value(r));
    return true;
  }
  Variant AsVariant(int64_t r) override { return Variant(Value(r)); }
  bool IsNull(int64_t r) override {
    if (fTable->Hook) fTable->Hook(r);
    return false;
  }

 private:
  int64_t Value(int64_t r) const { return r * 10 + fSeed; }
  THookedInput* fTable;
  const int64_t fSeed;
};

Ref<IQZValuesReader> THookedInput::CreateColumnReader(int32_t, TQZDataType) {
  return Ref<IQZValuesReader>(Make<THookedReader>(this, Seed.load()).get());
}

// Every hooked input of the scope has rows rows.
struct TFixedHookedRows {
  explicit TFixedHookedRows(int64_t rows) { THookedInput::FixedRows = rows; }
  ~TFixedHookedRows() { THookedInput::FixedRows = 0; }
};

// A hooked input of one column, open.
Owned<THookedInput> OpenHookedInput(TQZDataType type, const char* name) {
  Owned<THookedInput> t = NewOwned<THookedInput>();
  t->AddDef(type, name);
  t->UpdateConfigState(false);
  t->Open();
  return t;
}

// A progress tracker whose notifications go out by hand.
Owned<TQZProgressTracker> ManualTracker() {
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  return NewOwned<TQZProgressTracker>(options);
}

// A sort that the client cancels (CancelProcess while the kernel reads the rows) ends the
// computation: quietly on the one-key path, where the kernel returns, and with the kernel's
// abort error on the keyed path (two keys), where the merge sort stops by raising. Either
// way every process has ended, the data stays invalid, the rows in input order; the next
// PrepareViewData sorts them.
TEST_F(BrowseView, ACancelledSortLeavesTheDataInvalid) {
  for (const int keys : {1, 2}) {
    SCOPED_TRACE(keys);
    Owned<THookedInput> t = NewOwned<THookedInput>();
    t->AddDef(dtInteger, "n");
    t->AddDef(dtInteger, "m");  // the same values
    t->UpdateConfigState(false);
    t->Open();
    // The session's tracker, which gives a computation outside a run its process; freed after
    // the view.
    Owned<TQZProgressTracker> tracker = ManualTracker();
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(c.get(), t.get());
    v->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker.get()));
    for (int k = 0; k < keys; ++k) {
      TQZSortingColumnItem* key = v->Sorting()->Columns()->AddSortItem();
      key->SetName(k == 0 ? "n" : "m");
      key->SetSortDirection(sdDesc);
    }
    v->Sorting()->set_Enabled(true);
    bool fired = false;
    t->IntegerHook = [&](int64_t row) {
      if (row != 15 || fired) return;
      fired = true;
      v->CancelProcess();
    };
    bool aborted = false;
    try {
      v->PrepareViewData();
    } catch (const EAbort&) {
      aborted = true;
    }
    EXPECT_EQ(aborted, keys == 2);
    EXPECT_TRUE(fired);
    // Every process of the computation has ended (the session waits for them as it closes).
    EXPECT_FALSE(tracker->get_HasActivity());
    EXPECT_TRUE(v->get_ViewDataInvalid());
    EXPECT_EQ(v->ViewDataSource()->GetRecIndexes(0, 2), (std::vector<int64_t>{0, 1, 2}));
    // Prepared, but its data invalid: nothing to export.
    EXPECT_TRUE(v->Prepared());
    EXPECT_EQ(ErrorOf([&] { v->ExportGrid(gefHTML); }),
              "Failed to export table with unprepared data");
    t->IntegerHook = nullptr;
    v->PrepareViewData();
    EXPECT_FALSE(v->get_ViewDataInvalid());
    EXPECT_EQ(v->ViewDataSource()->GetRecIndexes(0, 2), (std::vector<int64_t>{299, 298, 297}));
    v->Deactivate();
  }
}

// A computation outside a run reports to its own process of the session's tracker, processing
// while it runs: its percent is its filter's (the rows read so far), and it ends with the
// computation. A filter that the client cancels (CancelProcess while the conditions read the
// rows) ends the computation quietly: every process ended, the data
// invalid, the rows unfiltered; the next PrepareViewData filters them.
TEST_F(BrowseView, AFiltersProgressAndItsCancelReachTheViewsProcess) {
  constexpr int64_t kRows = 40000;
  TFixedHookedRows fixed(kRows);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "run through");
    Owned<THookedInput> t = OpenHookedInput(dtInteger, "n");
    Owned<TQZProgressTracker> tracker = ManualTracker();
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(c.get(), t.get());
    v->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker.get()));
    // Values are 10 r + 1: the rows from 100 on pass.
    v->Filtering()->Columns()->AddCondition("n", dtInteger, frtGreaterOrEqual,
                                            Variant(int64_t{1000}));
    v->Filtering()->set_Enabled(true);
    int32_t percent = -1;
    TQZProgressTrackerProcessStatus status = ptpsCompleted;
    bool fired = false;
    t->IntegerHook = [&](int64_t row) {
      if (row != kRows / 2 || fired) return;
      fired = true;
      Ref<IQZProgressTrackerProcessControlList> active = tracker->GetActiveProcessControlList();
      ASSERT_EQ(active->get_Count(), 1);
      std::string text;
      status = active->getItem(0)->GetStatusEx(percent, text);
      if (cancel) v->CancelProcess();
    };
    EXPECT_EQ(ErrorOf([&] { v->PrepareViewData(); }), "(no error)");
    ASSERT_TRUE(fired);
    EXPECT_EQ(status, ptpsProcessing);
    // Half of the rows read, in steps of a few thousand rows.
    EXPECT_GE(percent, 30);
    EXPECT_LE(percent, 50);
    EXPECT_FALSE(tracker->get_HasActivity());
    EXPECT_EQ(v->get_ViewDataInvalid(), cancel);
    EXPECT_EQ(v->ViewDataSource()->get_ViewRowCount(), cancel ? kRows : kRows - 100);
    EXPECT_EQ(v->ViewDataSource()->GetRecIndexes(0, 1),
              cancel ? (std::vector<int64_t>{0, 1}) : (std::vector<int64_t>{100, 101}));
    t->IntegerHook = nullptr;
    v->PrepareViewData();
    EXPECT_FALSE(v->get_ViewDataInvalid());
    EXPECT_EQ(v->ViewDataSource()->GetRecIndexes(0, 1), (std::vector<int64_t>{100, 101}));
    v->Deactivate();
  }
}

// The view's filter on, its one condition "d" in the last year counted from the data (whose
// dates the filter reads from the input: the view keeps no statistics).
void FilterLastYearFromTheData(TQZBrowseView* v) {
  TQZFilterColumnItem* item =
      v->Filtering()->Columns()->AddCondition("d", dtDateTime, frtLastPeriod, Variant());
  item->set_CompareValuePeriodType(dptYear);
  item->set_CompareValuePeriodDateSourceType(dstData);
  v->Filtering()->set_Enabled(true);
}

// A cancel while a period counted from the data reads its column's dates ends the computation
// quietly at the step of the block read: every process ended, the data invalid; the next
// PrepareViewData filters the rows.
TEST_F(BrowseView, ACancelWhileAPeriodReadsItsDatesLeavesTheDataInvalid) {
  constexpr int64_t kRows = 200000;
  TFixedHookedRows fixed(kRows);
  Owned<THookedInput> t = OpenHookedInput(dtDateTime, "d");
  Owned<TQZProgressTracker> tracker = ManualTracker();
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), t.get());
  v->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker.get()));
  FilterLastYearFromTheData(v);
  int64_t read = 0;
  t->DateHook = [&](int64_t) {
    if (++read == 70000) v->CancelProcess();
  };
  EXPECT_EQ(ErrorOf([&] { v->PrepareViewData(); }), "(no error)");
  EXPECT_LE(read, 2 * 65536);  // the rest of the dates, and the rows, never read
  EXPECT_FALSE(tracker->get_HasActivity());
  EXPECT_TRUE(v->get_ViewDataInvalid());
  t->DateHook = [](int64_t) {};
  v->PrepareViewData();
  EXPECT_FALSE(v->get_ViewDataInvalid());
  EXPECT_GT(v->ViewDataSource()->get_ViewRowCount(), 0);
  EXPECT_LT(v->ViewDataSource()->get_ViewRowCount(), kRows);
  v->Deactivate();
}

// The same on the pool's road (an input of 2^18 rows and more, whose dates are read a round of
// blocks at a time on threads), and an abort raised by a read that no cancel caused: a cancel
// ends the computation quietly, the abort fails it with the abort's message; either way every
// process has ended and the data are invalid, and the next PrepareViewData filters the rows.
TEST_F(BrowseView, ACancelOrAnAbortWhileAPeriodReadsItsDatesOnThreads) {
  struct TCase {
    int64_t Rows;
    bool Cancel;  // else an abort of the read, no cancel asked
  };
  for (const TCase k : {TCase{200'000, false}, TCase{int64_t{1} << 18, true}, TCase{300'000, true},
                        TCase{300'000, false}}) {
    SCOPED_TRACE(std::to_string(k.Rows) + (k.Cancel ? " cancelled" : " aborted"));
    TFixedHookedRows fixed(k.Rows);
    Owned<THookedInput> t = OpenHookedInput(dtDateTime, "d");
    Owned<TQZProgressTracker> tracker = ManualTracker();
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(c.get(), t.get());
    v->GetScope()->Add(static_cast<IQZProgressTracker*>(tracker.get()));
    FilterLastYearFromTheData(v);
    std::atomic<int64_t> read{0};
    t->DateHook = [&](int64_t) {
      if (++read != 70000) return;
      if (k.Cancel) {
        v->CancelProcess();
        return;
      }
      throw EAbort("The source went away");
    };
    EXPECT_EQ(testing::ClassAndErrorOf([&] { v->PrepareViewData(); }),
              k.Cancel ? std::string("(no error)") : "EQZException: The source went away");
    // The rest of the dates and the rows never read. A cancel is seen after a round of blocks
    // of 65,536 rows: one block a round on one thread (the cancel in the second), a block for
    // each thread on the pool's road (the cancel in the first round).
    const int64_t blocks = (k.Rows + 65535) / 65536;
    const int64_t threads =
        k.Rows < (int64_t{1} << 18)
            ? 1
            : std::min<int64_t>({TQZThreadPool::GetGlobal()->ProcessorCount(), 16, blocks});
    if (k.Cancel) {
      EXPECT_EQ(read.load(), threads == 1 ? 2 * 65536 : std::min(k.Rows, threads * 65536));
    } else {
      EXPECT_LE(read.load(), k.Rows);
    }
    EXPECT_FALSE(tracker->get_HasActivity());
    EXPECT_TRUE(v->get_ViewDataInvalid());
    t->DateHook = [](int64_t) {};
    v->PrepareViewData();
    EXPECT_FALSE(v->get_ViewDataInvalid());
    EXPECT_GT(v->ViewDataSource()->get_ViewRowCount(), 0);
    EXPECT_LT(v->ViewDataSource()->get_ViewRowCount(), k.Rows);
    v->Deactivate();
  }
}

// The filter reads only the rows that its row-number conditions leave: with "Row" between 5
// and 14 beside a column condition, the column is read for those ten rows alone, and the view
// shows the ones that pass.
TEST_F(BrowseView, TheFilterReadsOnlyTheRowsItsRowNumbersLeave) {
  constexpr int64_t kRows = 1000000;
  THookedInput::FixedRows = kRows;
  struct Reset {
    ~Reset() { THookedInput::FixedRows = 0; }
  } reset;
  Owned<THookedInput> t = NewOwned<THookedInput>();
  t->AddDef(dtInteger, "n");
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), t.get());
  // Values are 10 r + 1: the rows from 10 on pass the column's condition.
  v->Filtering()->Columns()->AddCondition("n", dtInteger, frtGreaterOrEqual, Variant(int64_t{100}));
  TQZFilterColumnItem* row = v->Filtering()->Columns()->AddCondition();
  row->set_RowNumberer(rnRowNumber);
  row->set_RelationType(frtBetween);
  row->set_CompareValueLowerBound(Variant(int64_t{6}));
  row->set_CompareValueUpperBound(Variant(int64_t{15}));
  v->Filtering()->set_Enabled(true);
  std::mutex lock;
  std::vector<int64_t> read;
  t->IntegerHook = [&](int64_t r) {
    std::lock_guard guard(lock);
    if (std::find(read.begin(), read.end(), r) == read.end()) read.push_back(r);
  };
  v->PrepareViewData();
  t->IntegerHook = nullptr;
  EXPECT_FALSE(v->get_ViewDataInvalid());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<int64_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(v->ViewDataSource()->get_ViewRowCount(), 5);
  EXPECT_EQ(v->ViewDataSource()->GetRecIndexes(0, 4), (std::vector<int64_t>{10, 11, 12, 13, 14}));
  v->Deactivate();
}

// A cell's display text read as the input closes answers as a closed input's (false, no text,
// no error), also when the read then fails or the input opened again over other rows; a
// failure of an open input reaches the caller, and a read that nothing overtakes gives the text.
TEST_F(BrowseView, ADisplayTextOvertakenByTheInputsCloseAnswersAsAClosedInput) {
  struct Case {
    const char* name;
    bool close, reopen, raise;
    const char* error;
    bool known;
    const char* text;
  };
  const char* kRefused = "the cell cannot be read";
  const Case cases[] = {
      {"nothing happens", false, false, false, "(no error)", true, "151"},
      {"closed", true, false, false, "(no error)", false, ""},
      {"closed, the read then refused", true, false, true, "(no error)", false, ""},
      {"closed and opened again", true, true, false, "(no error)", false, ""},
      {"closed and opened again, the read then refused", true, true, true, "(no error)", false, ""},
      {"a failure of an open input", false, false, true, kRefused, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Owned<THookedInput> t = NewOwned<THookedInput>();
    t->AddDef(dtInteger, "n");
    t->UpdateConfigState(false);
    t->Open();
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(c.get(), t.get());
    TQZBrowseViewDataSource* data = v->ViewDataSource();
    bool fired = false;
    t->Hook = [&, kRefused](int64_t row) {
      if (row != 15 || fired) return;
      fired = true;
      if (k.close) t->Close();
      if (k.reopen) {
        t->Seed = t->Seed.load() + 1;
        t->Open();
      }
      if (k.raise) throw std::runtime_error(kRefused);
    };
    std::string text = "left over";
    bool known = !k.known;
    EXPECT_EQ(ErrorOf([&] { known = data->GetDisplayText(15, 0, text); }), k.error);
    EXPECT_TRUE(fired);
    t->Hook = nullptr;
    if (k.error == kRefused) continue;
    EXPECT_EQ(known, k.known);
    EXPECT_EQ(text, k.text);
    v->Deactivate();
  }
}

// A page whose input closes under the read answers as a closed input: no rows, no cells, no
// error, whether the read then fails (as a reader of released rows does) or reads on, and
// also when the input opened again meanwhile (its rows another run's: the page's rows would be
// mixed); the view then shows no rows until it runs again. A search overtaken so finds
// nothing. A failure of a read whose input stays open reaches the caller.
TEST_F(BrowseView, APageOvertakenByTheInputsCloseAnswersNoRows) {
  struct Case {
    const char* name;
    bool close;         // the input closes at the read of row 15
    bool reopen;        // and opens again over other rows
    bool raise;         // the read then fails
    const char* error;  // the error GetDataPage and Find pass on, or nullptr
  };
  const char* kRefused = "the cell cannot be read";
  const std::vector<Case> cases = {
      {"closed", true, false, false, nullptr},
      {"closed, the read then refused", true, false, true, nullptr},
      {"closed and opened again", true, true, false, nullptr},
      {"closed and opened again, the read then refused", true, true, true, nullptr},
      {"a failure of an open input", false, false, true, kRefused},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Owned<THookedInput> t = NewOwned<THookedInput>();
    t->AddDef(dtInteger, "n");
    t->UpdateConfigState(false);
    t->Open();
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(c.get(), t.get());
    TQZBrowseViewDataSource* data = v->ViewDataSource();
    ASSERT_EQ(data->get_ViewRowCount(), 300);
    const int64_t generation = data->get_DataGeneration();
    bool fired = false;
    auto arm = [&] {
      fired = false;
      t->Hook = [&, kRefused](int64_t row) {
        if (row != 15 || fired) return;
        fired = true;
        if (k.close) t->Close();
        if (k.reopen) {
          t->Seed = t->Seed.load() + 1;
          t->Open();
        }
        if (k.raise) throw std::runtime_error(kRefused);
      };
    };
    arm();
    TQZBrowseViewDataPage page;
    EXPECT_EQ(ErrorOf([&] { page = data->GetDataPage({0}, 10, 30); }),
              k.error ? k.error : "(no error)");
    EXPECT_TRUE(fired);
    t->Hook = nullptr;
    if (!k.close) {
      // Nothing overtook the rows: they are still the input's, and so is a search's failure.
      EXPECT_EQ(data->GetDataPage({0}, 10, 30).Cells.size(), 21u);
      arm();
      EXPECT_EQ(ErrorOf([&] { v->get_Search()->Find(); }), k.error);
      t->Hook = nullptr;
      continue;
    }
    EXPECT_EQ(page.Generation, generation);
    EXPECT_EQ(page.RowCount, 0);
    EXPECT_TRUE(page.Cells.empty());
    EXPECT_TRUE(page.RecIndexes.empty());
    // The view answers as one over a closed input until it runs again.
    EXPECT_EQ(data->get_ViewRowCount(), 0);
    EXPECT_TRUE(data->GetDataRange({0}, 0, 5).empty());
    EXPECT_TRUE(data->GetRecIndexes(0, 5).empty());
    EXPECT_EQ(v->PreviewSearch("1", 0, 5), std::vector<int32_t>{-1});
    if (!t->Active()) t->Open();
    v = Run(c.get(), t.get());
    EXPECT_EQ(data->get_ViewRowCount(), THookedInput::RowsOf(t->Seed.load()));
    const TQZBrowseViewDataPage again = data->GetDataPage({0}, 10, 10);
    EXPECT_GT(again.Generation, generation);
    ASSERT_EQ(again.Cells.size(), 1u);
    EXPECT_EQ(again.Cells[0][0], (Cell{Text(std::to_string(100 + t->Seed.load()).c_str())}));
    // A search the close overtakes finds nothing, with no error.
    v->get_Search()->get_Params()->set_SearchText("no such text");
    arm();
    bool found = true;
    EXPECT_EQ(ErrorOf([&] { found = v->get_Search()->Find(); }), "(no error)");
    EXPECT_TRUE(fired);
    EXPECT_FALSE(found);
    t->Hook = nullptr;
  }
}

// Full re-runs under readers: the input closes, opens again over other rows (another count,
// other values) and the view runs again, over and over, while readers page, count and search.
// Each page is a closed input's (no rows) or whole under one run's rows (its count and every
// cell of one seed); under the sanitizers no freed rows are read.
TEST_F(BrowseView, PagesReadWhileTheInputRunsAgainAreWholeOrEmpty) {
  Owned<THookedInput> t = NewOwned<THookedInput>();
  t->AddDef(dtInteger, "n");
  t->UpdateConfigState(false);
  t->Open();
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), t.get());
  TQZBrowseViewDataSource* data = v->ViewDataSource();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, pages{0}, empty{0};
  std::mutex faultsLock;
  std::vector<std::string> faults;
  // One more bad answer, the first few described.
  auto fault = [&](const std::string& what) {
    ++bad;
    std::lock_guard guard(faultsLock);
    if (faults.size() < 5) faults.push_back(what);
  };
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k)
    readers.emplace_back([&] {
      while (!stop.load()) {
        TQZBrowseViewDataPage p;
        const std::string error = ErrorOf([&] { p = data->GetDataPage({0}, 150, 249); });
        if (error != testing::kNoError) {
          fault("a page: " + error);
          continue;
        }
        ++pages;
        if (p.RowCount == 0) {
          ++empty;
          if (!p.Cells.empty()) fault("cells without rows");
          continue;
        }
        if (p.RowCount != 300 && p.RowCount != 200) {
          fault("row count " + std::to_string(p.RowCount));
          continue;
        }
        const size_t want = p.RowCount == 300 ? 100u : 50u;
        if (p.Cells.size() != want) {
          fault(std::to_string(p.Cells.size()) + " rows of " + std::to_string(p.RowCount));
          continue;
        }
        int64_t seed = -1;
        for (size_t i = 0; i < p.Cells.size(); ++i) {
          const int64_t r = 150 + static_cast<int64_t>(i);
          if (p.Cells[i].size() != 1u || p.Cells[i][0].size() != 1u) {
            fault("a cell's list");
            break;
          }
          const int64_t value = std::stoll(VarToStr(p.Cells[i][0][0].Value));
          if (seed < 0) seed = value - r * 10;
          if (value != r * 10 + seed || THookedInput::RowsOf(seed) != p.RowCount) {
            fault("row " + std::to_string(r) + ": " + std::to_string(value) + " of " +
                  std::to_string(p.RowCount) + " rows");
            break;
          }
        }
      }
    });
  readers.emplace_back([&] {
    while (!stop.load()) {
      const std::string error = ErrorOf([&] {
        (void)data->get_ViewRowCount();
        (void)v->PreviewSearch("5", 0, 40);
      });
      if (error != "(no error)") fault("a search: " + error);
    }
  });
  for (int i = 0; i < 60 || pages.load() < 50; ++i) {
    t->Close();
    t->Seed = t->Seed.load() + 1;
    t->Open();
    Run(c.get(), t.get());
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0) << ::testing::PrintToString(faults);
  // Both kinds of answer were read.
  EXPECT_GT(empty.load(), 0);
  EXPECT_GT(pages.load() - empty.load(), 0);
}

// A re-run's reconciliation frees the item of a column whose type no longer fits and appends
// a new one, and the client edits the display format, while readers page and search: each
// page holds the columns' settings it read (under the sanitizers: no freed item is read), and
// its texts are the value under one of the formats.
TEST_F(BrowseView, PagesReadWhileTheColumnsAreReconciledAreWhole) {
  Ref<IQZModelComponent> c = Node();
  TTestRows rows;
  for (int64_t r = 0; r < 50; ++r) rows.push_back({Variant(r), Variant(1.5)});
  TQZBrowseView* v =
      Run(c.get(), testing::AsSource(Table({{"n", dtInteger}, {"f", dtFloat}}, std::move(rows))));
  TQZBrowseViewDataSource* data = v->ViewDataSource();
  TQZBrowseColumnCollection* columns = data->ViewColumns();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, pages{0};
  auto fits = [](const std::string& text) {
    return text == "1.5" || text == "1.50" || text == "1.500";
  };
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k)
    readers.emplace_back([&, k] {
      std::string text;
      while (!stop.load()) {
        if (k == 0) {
          auto page = data->GetDataRange({0, 1}, 0, 49);
          if (page.size() != 50u) ++bad;
          for (const auto& row : page)
            if (row[1].size() != 1 || !fits(VarToStr(row[1][0].Value))) ++bad;
        } else {
          data->GetDisplayText(7, 1, text);
          if (!fits(text)) ++bad;
          auto marks = v->PreviewSearch("1.5", 0, 9);
          if (marks.empty() || (marks[0] != -1 && marks[0] != -2)) ++bad;
        }
        ++pages;
      }
    });
  for (int i = 0; i < 300 || pages.load() < 100; ++i) {
    TQZBrowseColumnItem* f = columns->FindColumn("f");
    ASSERT_TRUE(f);
    f->SetDisplayFormat(i % 2 ? "0.00" : "0.000");
    f->SetWidth(i);
    // The shown type no longer fits the input's: the reconciliation replaces the item.
    f->SetDataType(dtString);
    v->SyncViewColumns();
    v->PrepareViewData();
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(columns->FindColumn("f")->GetDataType(), dtFloat);
  EXPECT_EQ(columns->FindColumn("f")->GetWidth(), 0);
}

TEST_F(BrowseView, ColumnsFollowARetypedInput) {
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llInfo);
  ScopedLogger scope(log);
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = View(c.get());
  v->SetLogger(Ref<IQZLogger>(static_cast<IQZLogger*>(log.get())));
  Run(c.get(), testing::AsSource(Table({{"keep", dtString},
                                        {"f2i", dtFloat},
                                        {"i2f", dtInteger},
                                        {"i2s", dtInteger},
                                        {"gone", dtString}},
                                       {})));
  TQZBrowseColumnCollection* columns = v->ViewDataSource()->ViewColumns();
  ASSERT_EQ(columns->GetCount(), 5);
  for (int32_t i = 0; i < 5; ++i) columns->Column(i)->SetWidth(10 + i);
  EXPECT_TRUE(log->Records().empty());

  Run(c.get(), testing::AsSource(Table({{"keep", dtString},
                                        {"f2i", dtInteger},
                                        {"i2f", dtFloat},
                                        {"i2s", dtString},
                                        {"new", dtBoolean}},
                                       {})));
  std::vector<std::string> names;
  std::vector<int32_t> widths, sources;
  for (int32_t i = 0; i < columns->GetCount(); ++i) {
    names.push_back(columns->Column(i)->Name());
    widths.push_back(columns->Column(i)->GetWidth());
    sources.push_back(columns->Column(i)->SourceColumnIndex());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "f2i", "i2f", "i2s", "new"}));
  EXPECT_EQ(widths, (std::vector<int32_t>{10, 11, 0, 0, 0}));
  EXPECT_EQ(sources, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(columns->FindColumn("f2i")->GetDataType(), dtInteger);
  EXPECT_EQ(columns->FindBySourceIndex(3)->Name(), "i2s");
  std::vector<std::string> lines;
  for (const TQZLogRecord& r : log->Records()) lines.push_back(r.Message);
  const std::string del =
      " field found in the input data set. The field has been deleted from "
      "the displayed fields.";
  const std::string add =
      " field appeared in the input data set. The field has been added to "
      "the displayed fields.";
  EXPECT_EQ(lines, (std::vector<std::string>{"No i2f" + del, "New i2f" + add, "No i2s" + del,
                                             "New i2s" + add, "New new" + add, "No gone" + del}));
  ASSERT_FALSE(log->Records().empty());
  EXPECT_NE(log->Records()[0].Extra.find("COLUMN_NAME"), std::string::npos);
}

// The view is made with its node's logger: the reconciliation lines of a run go to the
// installed logger at the info level and, as hints about the node being run, to the record
// that takes the run's records (the session's console).
TEST_F(BrowseView, TheReconciliationLinesReachTheNodesConsole) {
  struct TTakingRecord : TQZThreadContext, TQZLogRecordSink {
    std::mutex Lock;
    std::vector<std::tuple<TQZLogLevel, std::string, std::string>> Taken;
    void TakeLogRecord(TQZLogLevel level, std::string_view message,
                       std::string_view subject) noexcept override {
      std::lock_guard guard(Lock);
      Taken.emplace_back(level, std::string(message), std::string(subject));
    }
  };
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llInfo);
  ScopedLogger scope(log);
  Ref<IQZModelComponent> c = Node();
  Run(c.get(), testing::AsSource(Table({{"n", dtInteger}, {"gone", dtString}}, {})));
  auto record = std::make_shared<TTakingRecord>();
  TQZThreadContextRef previous = SetCurrentContext(record);
  {
    TQZLogSubjectScope subject("Table View");
    Run(c.get(), testing::AsSource(Table({{"n", dtFloat}}, {})));
  }
  SetCurrentContext(std::move(previous));
  const std::string deleted =
      "No n field found in the input data set. The field has been deleted from the displayed "
      "fields.";
  const std::string added =
      "New n field appeared in the input data set. The field has been added to the displayed "
      "fields.";
  const std::string gone =
      "No gone field found in the input data set. The field has been deleted from the "
      "displayed fields.";
  using Taken = std::tuple<TQZLogLevel, std::string, std::string>;
  std::vector<Taken> lines;
  for (const Taken& t : record->Taken)
    if (std::get<1>(t).find(" field ") != std::string::npos) lines.push_back(t);
  EXPECT_EQ(lines, (std::vector<Taken>{{llHint, deleted, "Table View"},
                                       {llHint, added, "Table View"},
                                       {llHint, gone, "Table View"}}));
  std::vector<std::pair<TQZLogLevel, std::string>> logged;
  for (const TQZLogRecord& r : log->Records())
    if (r.Message.find(" field ") != std::string::npos) logged.emplace_back(r.Level, r.Message);
  EXPECT_EQ(logged, (std::vector<std::pair<TQZLogLevel, std::string>>{
                        {llInfo, deleted}, {llInfo, added}, {llInfo, gone}}));
}

TEST_F(BrowseView, OptionsNotifyOnlyChangesAndAreStoredWithTheColumns) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Mixed()));
  static int changes;
  changes = 0;
  auto sink = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      static_cast<TQZObject*>(v), [](void*) { ++changes; }, udmNoReference);
  Ref<IQZDelegateConnectionCookie> cookie = v->GetChangeNotifier()->Advise(sink.get());
  Ref<IQZBrowseViewOptions> options = v->get_Options();
  EXPECT_TRUE(options->get_ShowRowNo());
  EXPECT_FALSE(options->get_ShowNulls());
  options->set_ShowRowNo(true);
  EXPECT_EQ(changes, 0);
  options->set_ShowNulls(true);
  options->set_HeaderWordWrap(true);
  EXPECT_EQ(changes, 2);
  v->get_ViewColumns()->BrowseItemAt(1)->set_Width(77);
  v->get_ViewColumns()->BrowseItemAt(2)->set_DisplayFormat("0.000");

  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  for (const char* key : {"ShowNull=\"true\"", "HeaderWordWrap=\"true\"", "Width=\"77\"",
                          "DisplayFormat=\"0.000\"", "ViewColumns"})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
  EXPECT_EQ(xml.find("ShowNulls"), std::string::npos);

  Ref<IQZModelComponent> d = Node();
  TQZBrowseView* copy = View(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZBrowseView::PublishedSchemeType().get(), xml, false);
  EXPECT_TRUE(copy->get_Options()->get_ShowNulls());
  EXPECT_TRUE(copy->get_Options()->get_HeaderWordWrap());
  ASSERT_EQ(copy->get_ViewColumns()->get_Count(), 4);
  EXPECT_EQ(copy->get_ViewColumns()->BrowseItemAt(1)->get_Width(), 77);
  // The format is the shown column's: the float column shows it.
  Run(d.get(), testing::AsSource(Mixed()));
  EXPECT_EQ(copy->get_ViewDataSource()->GetDataRange({2}, 0, 0)[0][0], (Cell{Text("1.500")}));
}

// A column whose definition carries a display format shows its values in it, read through the
// node's tuned input; the user's format wins; the definition's is not saved with the view and
// a changed one is shown after the next run.
TEST_F(BrowseView, TheColumnDefinitionsDisplayFormatShowsTheValues) {
  struct Case {
    const char* Name;
    std::optional<std::string> DefFormat;
    std::optional<std::string> UserFormat;
    std::string Float, Integer;  // the first row's texts after the first run
    std::string LaterFormat;     // the definition's format for the second run
    std::string FloatLater, IntegerLater;
  };
  const Case cases[] = {
      {"no extension", std::nullopt, std::nullopt, "1.5", "1", "0.0", "1.5", "1"},
      {"the definition's", "0.00", std::nullopt, "1.50", "001", "0.000", "1.500", "0001"},
      {"an empty one", "", std::nullopt, "1.5", "1", "0.00", "1.50", "0001"},
      {"the user's", "0.00", "0.0", "1.5", "001", "0.000", "1.5", "0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TFixedInputTable* table = Mixed();
    std::vector<Ref<IQZEditableDisplayFormatExtension>> formats;
    if (c.DefFormat) {
      for (int32_t column : {1, 2}) {
        Ref<IQZExtensionsEx> list =
            table->ColumnDefs()->ColumnInfoAt(column)->get_Extensions().As<IQZExtensionsEx>();
        ASSERT_TRUE(list);
        formats.push_back(list->AddByGuid(IQZEditableDisplayFormatExtensionVendor::IID)
                              .As<IQZEditableDisplayFormatExtension>());
      }
      formats[0]->set_DisplayFormat(c.DefFormat->empty() ? "" : "000");
      formats[1]->set_DisplayFormat(*c.DefFormat);
    }
    Ref<IQZModelComponent> node = Node();
    TQZBrowseView* v = Run(node.get(), testing::AsSource(table));
    if (c.UserFormat) v->get_ViewColumns()->BrowseItemAt(2)->set_DisplayFormat(*c.UserFormat);
    Ref<IQZBrowseViewDataSource> data = v->get_ViewDataSource();
    auto page = data->GetDataRange({1, 2}, 0, 0);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0][0], (Cell{Text(c.Integer.c_str())}));
    EXPECT_EQ(page[0][1], (Cell{Text(c.Float.c_str())}));

    const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
    EXPECT_EQ(xml.find("DisplayFormat=\"0.00\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("DisplayFormat=\"000\""), std::string::npos) << xml;
    if (c.UserFormat) {
      EXPECT_NE(xml.find("DisplayFormat=\"" + *c.UserFormat + "\""), std::string::npos) << xml;
    }

    if (!formats.empty()) {
      formats[0]->set_DisplayFormat("0000");
      formats[1]->set_DisplayFormat(c.LaterFormat);
    }
    v = Run(node.get(), testing::AsSource(table));
    page = v->get_ViewDataSource()->GetDataRange({1, 2}, 0, 0);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0][0], (Cell{Text(c.IntegerLater.c_str())}));
    EXPECT_EQ(page[0][1], (Cell{Text(c.FloatLater.c_str())}));
  }
}

// The texts of one column of the view's rows, "-" for a null cell.
std::vector<std::string> ColumnTexts(IQZBrowseViewDataSource* data, int32_t column) {
  std::vector<std::string> out;
  for (const auto& row : data->GetDataRange({column}, 0, data->get_ViewRowCount() - 1))
    out.push_back(row[0].empty() || row[0][0].Kind != cvkValueText ? "-"
                                                                   : VarToStr(row[0][0].Value));
  return out;
}

// Grouping alone orders by its columns (stably), its direction orders the groups, sort keys
// come after it (a sort key on a grouping column adds nothing); no keys at all: the input
// order without a mapping.
TEST_F(BrowseView, GroupingAndSortingOrderTheRows) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* t =
      Table({{"Region", dtString}, {"Sales", dtInteger}}, {{Variant("b"), Variant(int64_t{1})},
                                                           {Variant("a"), Variant(int64_t{5})},
                                                           {Variant("b"), Variant(int64_t{7})},
                                                           {Variant("a"), Variant(int64_t{2})},
                                                           {Variant::Null(), Variant(int64_t{3})}});
  TQZBrowseView* v = Run(c.get(), testing::AsSource(t));
  Ref<IQZBrowseViewDataSource> data = v->get_ViewDataSource();
  TQZBrowseViewGroupingEngine* grouping = v->Grouping();
  TQZBrowseViewSortingEngine* sorting = v->Sorting();
  struct Case {
    const char* what;
    bool group, groupDesc, sort;
    std::vector<std::pair<const char*, TQZSortDirection>> sortKeys;
    std::vector<std::string> sales;
    bool mapped;
  };
  const std::vector<Case> cases = {
      {"nothing", false, false, false, {}, {"1", "5", "7", "2", "3"}, false},
      {"grouping alone", true, false, false, {}, {"3", "5", "2", "1", "7"}, true},
      {"grouping descending", true, true, false, {}, {"1", "7", "5", "2", "3"}, true},
      {"grouping, then a sort key",
       true,
       false,
       true,
       {{"Sales", sdDesc}},
       {"3", "5", "2", "7", "1"},
       true},
      {"a sort key on the grouping column: the grouping's direction leads",
       true,
       false,
       true,
       {{"Region", sdDesc}, {"Sales", sdAsc}},
       {"3", "2", "5", "1", "7"},
       true},
      {"sorting without keys", false, false, true, {}, {"1", "5", "7", "2", "3"}, false},
      {"sorting alone", false, false, true, {{"Sales", sdAsc}}, {"1", "2", "3", "5", "7"}, true},
      {"grouping off: its keys unused",
       false,
       true,
       true,
       {{"Sales", sdDesc}},
       {"7", "5", "3", "2", "1"},
       true},
  };
  for (const Case& k : cases) {
    grouping->Columns()->Clear();
    TQZSortingColumnItem* g = grouping->Columns()->AddSortItem();
    g->SetName("Region");
    g->SetSortDirection(k.groupDesc ? sdDesc : sdAsc);
    grouping->set_Enabled(k.group);
    sorting->Columns()->Clear();
    for (const auto& [name, direction] : k.sortKeys) {
      TQZSortingColumnItem* key = sorting->Columns()->AddSortItem();
      key->SetName(name);
      key->SetSortDirection(direction);
    }
    sorting->set_Enabled(k.sort);
    v->PrepareViewData();
    EXPECT_FALSE(v->get_ViewDataInvalid()) << k.what;
    EXPECT_EQ(ColumnTexts(data.get(), 1), k.sales) << k.what;
    EXPECT_EQ(v->ViewDataSource()->Mapping() != nullptr, k.mapped) << k.what;
  }
  // Grouping on with an empty list: the input order.
  grouping->Columns()->Clear();
  grouping->set_Enabled(true);
  sorting->set_Enabled(false);
  v->PrepareViewData();
  EXPECT_EQ(ColumnTexts(data.get(), 1), (std::vector<std::string>{"1", "5", "7", "2", "3"}));
}

// A key of a column the input does not have: the kernel's error reaches the caller, the data
// is invalid and the rows are still there in input order.
TEST_F(BrowseView, ASortByAVanishedColumnFailsAndKeepsTheRows) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(4)));
  TQZSortingColumnItem* key = v->Sorting()->Columns()->AddSortItem();
  key->SetName("Gone");
  v->Sorting()->set_Enabled(true);
  EXPECT_NE(ErrorOf([&] { v->PrepareViewData(); }), "(no error)");
  EXPECT_TRUE(v->get_ViewDataInvalid());
  EXPECT_EQ(v->get_ViewDataSource()->get_ViewRowCount(), 4);
  v->Sorting()->set_Enabled(false);
  v->PrepareViewData();
  EXPECT_FALSE(v->get_ViewDataInvalid());
}

// A saved sort key or filter condition on a column the input has lost: the run still ends
// (the view can be opened and mended), its data invalid, the rows there in input order, the
// kernel's error in the node's log and raised again by the client's PrepareViewData; the
// setting is kept until the user changes it.
TEST_F(BrowseView, ASavedSortOrFilterOnAVanishedColumnStillRuns) {
  struct Case {
    const char* what;
    bool sort;
  };
  for (const Case& k : {Case{"sort key", true}, Case{"filter condition", false}}) {
    Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llInfo);
    ScopedLogger scope(log);
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = View(c.get());
    v->SetLogger(Ref<IQZLogger>(static_cast<IQZLogger*>(log.get())));
    Run(c.get(), testing::AsSource(Table({{"n", dtInteger}, {"Gone", dtInteger}},
                                         {{Variant(int64_t{1}), Variant(int64_t{9})},
                                          {Variant(int64_t{2}), Variant(int64_t{7})},
                                          {Variant(int64_t{3}), Variant(int64_t{8})}})));
    if (k.sort) {
      v->Sorting()->Columns()->AddSortItem()->SetName("Gone");
      v->Sorting()->set_Enabled(true);
    } else {
      v->Filtering()->Columns()->AddCondition("Gone", dtInteger, frtGreater, Variant(int64_t{7}));
      v->Filtering()->set_Enabled(true);
    }
    v->PrepareViewData();
    ASSERT_FALSE(v->get_ViewDataInvalid()) << k.what;
    Ref<IQZBrowseViewDataSource> data = v->get_ViewDataSource();
    const std::vector<std::string> shown =
        k.sort ? std::vector<std::string>{"2", "3", "1"} : std::vector<std::string>{"1", "3"};
    EXPECT_EQ(ColumnTexts(data.get(), 0), shown) << k.what;
    log->Clear();

    EXPECT_EQ(ErrorOf([&] {
                Run(c.get(), testing::AsSource(Table({{"n", dtInteger}}, {{Variant(int64_t{1})},
                                                                          {Variant(int64_t{2})},
                                                                          {Variant(int64_t{3})}})));
              }),
              "(no error)")
        << k.what;
    EXPECT_TRUE(v->Prepared()) << k.what;
    EXPECT_TRUE(v->get_ViewDataInvalid()) << k.what;
    EXPECT_EQ(ColumnTexts(data.get(), 0), (std::vector<std::string>{"1", "2", "3"})) << k.what;
    const std::string error = ErrorOf([&] { v->PrepareViewData(); });
    EXPECT_NE(error, "(no error)") << k.what;
    EXPECT_TRUE(v->get_ViewDataInvalid()) << k.what;
    std::vector<std::string> errors;
    for (const TQZLogRecord& r : log->Records())
      if (r.Level == llError) errors.push_back(r.Message);
    EXPECT_EQ(errors, std::vector<std::string>{error}) << k.what;
    if (k.sort) {
      ASSERT_EQ(v->Sorting()->Columns()->GetCount(), 1) << k.what;
      EXPECT_EQ(v->Sorting()->Columns()->SortItem(0)->get_Name(), "Gone") << k.what;
      v->Sorting()->set_Enabled(false);
    } else {
      EXPECT_EQ(v->Filtering()->Columns()->GetCount(), 1) << k.what;
      v->Filtering()->set_Enabled(false);
    }
    v->PrepareViewData();
    EXPECT_FALSE(v->get_ViewDataInvalid()) << k.what;
    EXPECT_EQ(ColumnTexts(data.get(), 0), (std::vector<std::string>{"1", "2", "3"})) << k.what;
  }
}

// Strings compare by bytes without the locale rule: "b" after "A"; a case-insensitive key
// takes "a" and "A" as equal, so they keep their input order.
TEST_F(BrowseView, SortingWithoutTheLocaleComparesBytes) {
  struct Case {
    bool caseSensitive;
    std::vector<std::string> expected;
  };
  for (const Case& k :
       std::vector<Case>{{true, {"A", "B", "a", "b"}}, {false, {"A", "a", "b", "B"}}}) {
    SCOPED_TRACE(k.caseSensitive ? "case-sensitive" : "case-insensitive");
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(
        c.get(),
        testing::AsSource(Table({{"s", dtString}},
                                {{Variant("b")}, {Variant("A")}, {Variant("a")}, {Variant("B")}})));
    TQZSortingColumnItem* key = v->Sorting()->Columns()->AddSortItem();
    key->SetName("s");
    key->SetCaseSensitive(k.caseSensitive);
    v->Sorting()->set_Enabled(true);
    v->Sorting()->set_LocaleAware(false);
    v->PrepareViewData();
    EXPECT_EQ(ColumnTexts(v->get_ViewDataSource().get(), 0), k.expected);
  }
}

// A stored minimal buffer is not the whole buffer, and stays until the whole buffer replaces
// it: setting false changes nothing.
TEST_F(BrowseView, AStoredMinimalBufferStaysUntilTheWholeBufferIsSet) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = View(c.get());
  v->Sorting()->SetBufferingType(sbtMinimal);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  EXPECT_NE(xml.find("SortingBufferingType=\"sbtMinimal\""), std::string::npos) << xml;
  Ref<IQZModelComponent> d = Node();
  TQZBrowseView* copy = View(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZBrowseView::PublishedSchemeType().get(), xml, false);
  EXPECT_EQ(copy->Sorting()->GetBufferingType(), sbtMinimal);
  EXPECT_FALSE(copy->Sorting()->get_BufferWhole());
  copy->Sorting()->set_BufferWhole(false);
  EXPECT_EQ(copy->Sorting()->GetBufferingType(), sbtMinimal);
  copy->Sorting()->set_BufferWhole(true);
  EXPECT_EQ(copy->Sorting()->GetBufferingType(), sbtWhole);
  EXPECT_TRUE(copy->Sorting()->get_BufferWhole());
}

TEST_F(BrowseView, GroupingAndSortingAreStoredWithTheView) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = View(c.get());
  EXPECT_FALSE(v->Sorting()->get_BufferWhole());
  v->Sorting()->set_BufferWhole(false);
  EXPECT_EQ(v->Sorting()->GetBufferingType(), sbtDefault);
  v->Sorting()->set_BufferWhole(true);
  EXPECT_TRUE(v->Sorting()->get_BufferWhole());
  v->Sorting()->set_LocaleAware(false);
  v->Sorting()->set_Enabled(true);
  v->Sorting()->Columns()->AddSortItem()->SetName("Sales");
  v->Grouping()->set_Enabled(true);
  TQZSortingColumnItem* g = v->Grouping()->Columns()->AddSortItem();
  g->SetName("Region");
  g->SetSortDirection(sdDesc);
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  for (const char* key : {"Grouping", "GroupingColumns", "Sorting", "SortingColumns",
                          "SortingBufferingType=\"sbtWhole\"", "LocaleAware=\"false\""})
    EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;

  Ref<IQZModelComponent> d = Node();
  TQZBrowseView* copy = View(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZBrowseView::PublishedSchemeType().get(), xml, false);
  EXPECT_TRUE(copy->Grouping()->get_Enabled());
  ASSERT_EQ(copy->Grouping()->Columns()->GetCount(), 1);
  EXPECT_EQ(copy->Grouping()->Columns()->SortItem(0)->GetSortDirection(), sdDesc);
  EXPECT_TRUE(copy->Sorting()->get_Enabled());
  EXPECT_TRUE(copy->Sorting()->get_BufferWhole());
  EXPECT_FALSE(copy->Sorting()->get_LocaleAware());
  ASSERT_EQ(copy->Sorting()->Columns()->GetCount(), 1);
  EXPECT_EQ(copy->Sorting()->Columns()->SortItem(0)->Name(), "Sales");

  // Empty key lists are not stored.
  Ref<IQZModelComponent> e = Node();
  const std::string bare =
      testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(View(e.get())), false);
  EXPECT_EQ(bare.find("GroupingColumns"), std::string::npos) << bare;
  EXPECT_EQ(bare.find("SortingColumns"), std::string::npos) << bare;
}

// The filter: no conditions pass every row without a list; conditions that every row meets
// build no list; only the last row failing leaves 0 .. N-2; none passing shows no rows with
// valid data; the sort orders the filtered rows and its positions go through the filter's.
TEST_F(BrowseView, TheFilterRestrictsTheRowsAndTheSortOrdersThem) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(6)));
  Ref<IQZBrowseViewDataSource> data = v->get_ViewDataSource();
  TQZBrowseViewFilterEngine* filter = v->Filtering();
  struct Case {
    const char* what;
    TQZFilterRelationType relation;
    int64_t value;
    bool sortDesc;
    std::vector<std::string> shown;
    bool allPass;
  };
  const std::vector<Case> cases = {
      {"every row meets it", frtGreaterOrEqual, 0, false, {"0", "1", "2", "3", "4", "5"}, true},
      {"only the last row fails", frtLess, 5, false, {"0", "1", "2", "3", "4"}, false},
      {"the middle", frtNotEqual, 2, false, {"0", "1", "3", "4", "5"}, false},
      {"none passes", frtGreater, 99, false, {}, false},
      {"sorted descending through the filter", frtGreater, 2, true, {"5", "4", "3"}, false},
  };
  filter->set_Enabled(true);
  v->PrepareViewData();  // no conditions
  EXPECT_FALSE(v->get_ViewDataInvalid());
  EXPECT_TRUE(filter->AllRowsPass());
  EXPECT_EQ(v->ViewDataSource()->Mapping(), nullptr);
  EXPECT_EQ(data->get_ViewRowCount(), 6);
  for (const Case& k : cases) {
    filter->Columns()->Clear();
    filter->Columns()->AddCondition("n", dtInteger, k.relation, Variant(k.value));
    v->Sorting()->Columns()->Clear();
    if (k.sortDesc) {
      TQZSortingColumnItem* key = v->Sorting()->Columns()->AddSortItem();
      key->SetName("n");
      key->SetSortDirection(sdDesc);
    }
    v->Sorting()->set_Enabled(k.sortDesc);
    v->PrepareViewData();
    EXPECT_FALSE(v->get_ViewDataInvalid()) << k.what;
    EXPECT_EQ(filter->AllRowsPass(), k.allPass) << k.what;
    EXPECT_EQ(data->get_ViewRowCount(), static_cast<int64_t>(k.shown.size())) << k.what;
    if (k.shown.empty()) continue;
    EXPECT_EQ(ColumnTexts(data.get(), 0), k.shown) << k.what;
    std::vector<int64_t> recs;
    for (const std::string& t : k.shown) recs.push_back(std::stoll(t));
    EXPECT_EQ(data->GetRecIndexes(0, static_cast<int64_t>(k.shown.size()) - 1), recs) << k.what;
  }
  // Disabled: every row again at the next preparation, not before.
  filter->set_Enabled(false);
  EXPECT_EQ(data->get_ViewRowCount(), 3);
  v->Sorting()->set_Enabled(false);
  v->PrepareViewData();
  EXPECT_EQ(data->get_ViewRowCount(), 6);
}

// Periods counted from the data in the view's filter: the view keeps no statistics, so the
// conditions read the column's dates themselves ("last" from its greatest date, "first" from its
// least, nulls not counted); a column without a date cannot place them.
TEST_F(BrowseView, TheFiltersPeriodsFromTheDataReadTheColumnsDates) {
  auto at = [](int m, int d) { return Variant::Date(EncodeDate(2024, m, d)); };
  testing::TFixedInputTable* t =
      Table({{"d", dtDateTime}, {"n", dtInteger}}, {{at(3, 15), Variant(int64_t{0})},
                                                    {Variant::Null(), Variant(int64_t{1})},
                                                    {at(6, 30), Variant(int64_t{2})},
                                                    {at(1, 10), Variant(int64_t{3})},
                                                    {at(6, 2), Variant(int64_t{4})}});
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(t));
  TQZBrowseViewFilterEngine* filter = v->Filtering();
  filter->set_Enabled(true);
  struct TCase {
    TQZFilterRelationType Relation;
    std::vector<int64_t> Rows;
  };
  for (const TCase& k : {TCase{frtLastPeriod, {2, 4}}, TCase{frtFirstPeriod, {3}},
                         TCase{frtNotLastPeriod, {0, 3}}}) {
    SCOPED_TRACE(static_cast<int>(k.Relation));
    filter->Columns()->Clear();
    TQZFilterColumnItem* item =
        filter->Columns()->AddCondition("d", dtDateTime, k.Relation, Variant());
    item->set_CompareValuePeriodType(dptMonth);
    item->set_CompareValuePeriodDateSourceType(dstData);
    EXPECT_EQ(ErrorOf([&] { v->PrepareViewData(); }), "(no error)");
    EXPECT_FALSE(v->get_ViewDataInvalid());
    EXPECT_EQ(filter->AllRowsPass(), false);
    ASSERT_EQ(v->ViewDataSource()->get_ViewRowCount(), static_cast<int64_t>(k.Rows.size()));
    EXPECT_EQ(v->ViewDataSource()->GetRecIndexes(0, static_cast<int64_t>(k.Rows.size()) - 1),
              k.Rows);
  }
  for (auto& row : t->Rows) row[0] = Variant::Null();
  v = Run(c.get(), testing::AsSource(t));
  EXPECT_EQ(ErrorOf([&] { v->PrepareViewData(); }), "Failed to define time span");
  EXPECT_TRUE(v->get_ViewDataInvalid());
}

TEST_F(BrowseView, TheFilterStashIsRestoredAsOftenAsAsked) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(3)));
  Ref<IQZBrowseViewFilter> filter = v->get_Filtering();
  TQZFilterColumnCollection* conditions = v->Filtering()->Columns();
  conditions->AddCondition("n", dtInteger, frtGreater, Variant(int64_t{1}));
  filter->StashFilterCollection();
  conditions->Clear();
  conditions->AddCondition("n", dtInteger, frtLess, Variant(int64_t{7}));
  conditions->AddCondition("n", dtInteger, frtEqual, Variant(int64_t{2}));
  for (int round = 0; round < 2; ++round) {
    filter->RestoreFilterCollection();
    ASSERT_EQ(conditions->GetCount(), 1) << round;
    EXPECT_EQ(conditions->Condition(0)->Name(), "n");
    conditions->AddCondition("n", dtInteger, frtLess, Variant(int64_t{0}));
  }
  const std::string xml = testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(v), false);
  EXPECT_NE(xml.find("FilterColumns"), std::string::npos) << xml;
  Ref<IQZModelComponent> d = Node();
  TQZBrowseView* copy = View(d.get());
  testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(copy),
                           TQZBrowseView::PublishedSchemeType().get(), xml, false);
  EXPECT_EQ(copy->Filtering()->Columns()->GetCount(), 2);
}

// The search: by rows a match further along the first row comes before one in the next row,
// by columns the other way round; find again after the last match misses, then starts from
// the top; the comparisons and the case rule.
TEST_F(BrowseView, TheSearchFindsCellsInItsOrder) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v =
      Run(c.get(), testing::AsSource(Table({{"a", dtString}, {"b", dtString}, {"c", dtString}},
                                           {{Variant("x"), Variant("y"), Variant("abc")},
                                            {Variant("abc"), Variant::Null(), Variant("z")}})));
  Ref<IQZBrowseViewSearchData> search = v->get_Search();
  Ref<IQZBrowseViewSearchDataParams> params = search->GetDataParams();
  params->set_SearchText("abc");
  ASSERT_TRUE(search->Find());
  EXPECT_EQ(std::make_pair(search->get_SearchRowIndex(), search->get_SearchColIndex()),
            std::make_pair(int64_t{0}, 2));
  EXPECT_EQ(search->get_SearchColName(), "c");
  ASSERT_TRUE(search->FindAgain());
  EXPECT_EQ(std::make_pair(search->get_SearchRowIndex(), search->get_SearchColIndex()),
            std::make_pair(int64_t{1}, 0));
  EXPECT_FALSE(search->FindAgain());
  EXPECT_EQ(search->get_SearchRowIndex(), -1);
  ASSERT_TRUE(search->FindAgain());
  EXPECT_EQ(search->get_SearchRowIndex(), 0);

  params->set_SearchMode(smByColls);
  ASSERT_TRUE(search->Find());
  EXPECT_EQ(std::make_pair(search->get_SearchRowIndex(), search->get_SearchColIndex()),
            std::make_pair(int64_t{1}, 0));
  ASSERT_TRUE(search->FindAgain());
  EXPECT_EQ(std::make_pair(search->get_SearchRowIndex(), search->get_SearchColIndex()),
            std::make_pair(int64_t{0}, 2));
  params->set_SearchMode(smByRows);

  struct Case {
    const char* text;
    TQZSearchCompareType compare;
    bool caseSensitive;
    bool found;
    int64_t row;
    int32_t column;
  };
  for (const Case& k : std::vector<Case>{{"ABC", sctInside, false, true, 0, 2},
                                         {"ABC", sctInside, true, false, -1, -1},
                                         {"AB", sctAtFirst, false, true, 0, 2},
                                         {"bc", sctAtFirst, false, false, -1, -1},
                                         {" z ", sctEquality, false, true, 1, 2},
                                         {"", sctInside, false, false, -1, -1},
                                         {"", sctAtFirst, false, false, -1, -1},
                                         {"", sctEquality, false, true, 1, 1}}) {
    params->set_SearchText(k.text);
    params->set_CompareType(k.compare);
    params->set_CaseSensitive(k.caseSensitive);
    EXPECT_EQ(search->Find(), k.found) << "[" << k.text << "] " << int(k.compare);
    EXPECT_EQ(search->get_SearchRowIndex(), k.row) << k.text;
    EXPECT_EQ(search->get_SearchColIndex(), k.column) << k.text;
  }
  // The order of the columns searched; an index outside it is no position.
  params->set_OrderColumnIndexes({2, 0});
  search->set_SearchColIndex(1);
  EXPECT_EQ(search->get_SearchColIndex(), -1);
  search->set_SearchColIndex(0);
  EXPECT_EQ(search->get_SearchColIndex(), 0);
  EXPECT_EQ(search->GetDataParams()->get_OrderColumnIndexes(), (std::vector<int32_t>{2, 0}));
}

// A by-rows search reaches RowCountLimit rows from its start row (0 or less: every row); a
// number's display text is compared as the search's text trimmed, and a case-insensitive
// "from the start" ignores the case.
TEST_F(BrowseView, TheSearchLimitsItsRowsAndComparesDisplayTexts) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(50)));
  struct Case {
    const char* text;
    TQZSearchCompareType compare;
    int64_t limit;
    int64_t row;  // -1: not found
  };
  for (const Case& k : std::vector<Case>{{" 42 ", sctEquality, 0, 42},
                                         {"42", sctEquality, 42, -1},
                                         {"42", sctEquality, 43, 42},
                                         {"0", sctEquality, 1, 0},
                                         {"1", sctEquality, 1, -1},
                                         {"4", sctAtFirst, -1, 4}}) {
    Ref<TQZSearchDataEngine> search = Make<TQZSearchDataEngine>(v->ViewDataSource());
    search->Params()->SearchText = k.text;
    search->Params()->CompareType = k.compare;
    search->Params()->SearchMode = smByRows;
    search->Params()->RowCountLimit = k.limit;
    EXPECT_EQ(search->Find(), k.row >= 0) << "[" << k.text << "] " << k.limit;
    EXPECT_EQ(search->get_SearchRowIndex(), k.row) << "[" << k.text << "] " << k.limit;
  }
  Ref<IQZModelComponent> d = Node();
  TQZBrowseView* w =
      Run(d.get(), testing::AsSource(Table({{"s", dtString}}, {{Variant("string")}})));
  Ref<IQZBrowseViewSearchDataParams> params = w->get_Search()->GetDataParams();
  params->set_SearchText("STR");
  params->set_CompareType(sctAtFirst);
  params->set_CaseSensitive(false);
  EXPECT_TRUE(w->get_Search()->Find());
  params->set_CaseSensitive(true);
  EXPECT_FALSE(w->get_Search()->Find());
}

// The marks of a page: the matches' cells, or their complement when that is shorter; a page
// whose every cell matches gives [-2] alone.
TEST_F(BrowseView, TheSearchPreviewMarksAPage) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Table({{"a", dtString}, {"b", dtString}},
                                                          {{Variant("s1"), Variant("t")},
                                                           {Variant("s2"), Variant("s3")},
                                                           {Variant("u"), Variant("v")}})));
  EXPECT_EQ(v->PreviewSearch("t", 0, 2), (std::vector<int32_t>{-1, 1}));
  EXPECT_EQ(v->PreviewSearch("s", 1, 2), (std::vector<int32_t>{-1, 0, 1}));
  EXPECT_EQ(v->PreviewSearch("s", 0, 1), (std::vector<int32_t>{-2, 1}));
  EXPECT_EQ(v->PreviewSearch("", 0, 1), (std::vector<int32_t>{-1}));
  Ref<IQZModelComponent> d = Node();
  TQZBrowseView* all = Run(d.get(), testing::AsSource(Numbers(3)));
  all->get_Search()->GetDataParams()->set_CompareType(sctInside);
  EXPECT_EQ(all->PreviewSearch("1", 1, 1), (std::vector<int32_t>{-2}));
  EXPECT_TRUE(all->PreviewSearch("1", 2, 1).empty());
  EXPECT_NE(ErrorOf([&] { all->PreviewSearch("1", 0, 70000); }).find("\"LastRow\""),
            std::string::npos);
}

// Any range from the client: the rows asked are counted without overflow and capped before
// anything is allocated (the range error naming "LastRow"), a negative first row is the range
// error naming "FirstRow", and rows past the view's last one are searched for nothing.
TEST_F(BrowseView, TheSearchPreviewTakesAnyRange) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* one = Run(c.get(), testing::AsSource(Numbers(3)));
  one->get_Search()->GetDataParams()->set_CompareType(sctInside);
  Ref<IQZModelComponent> d = Node();
  TQZBrowseView* two = Run(d.get(), testing::AsSource(Table({{"a", dtString}, {"b", dtString}},
                                                            {{Variant("x"), Variant("y")}})));
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    TQZBrowseView* view;
    const char* text;
    int64_t first, last;
    const char* refused;  // the range named, or nullptr
    std::vector<int32_t> marks;
  };
  const std::vector<Case> cases = {
      {one, "1", 0, kMax, "LastRow", {}},          {one, "1", 1, kMax, "LastRow", {}},
      {one, "1", -1, 5, "FirstRow", {}},           {one, "1", -1, kMax, "FirstRow", {}},
      {one, "1", INT64_MIN, kMax, "FirstRow", {}}, {one, "1", kMax - 5, kMax, nullptr, {-1}},
      {one, "1", kMax, kMax, nullptr, {-1}},       {one, "1", 0, 65535, nullptr, {-1, 1}},
      {one, "1", 1, 65536, nullptr, {-1, 0}},      {one, "1", 0, 65536, "LastRow", {}},
      {one, "1", 2, 70000, "LastRow", {}},         {one, "1", 5, -1, nullptr, {}},
      {two, "y", 0, 32767, nullptr, {-1, 1}},      {two, "y", 0, 32768, "LastRow", {}},
      {two, "", kMax - 1, kMax, nullptr, {-1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.first) + ".." + std::to_string(k.last));
    std::vector<int32_t> marks;
    const std::string error =
        ErrorOf([&] { marks = k.view->PreviewSearch(k.text, k.first, k.last); });
    if (k.refused) {
      EXPECT_NE(error.find("\"" + std::string(k.refused) + "\""), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(marks, k.marks);
    }
  }
}

TEST_F(BrowseView, ExportGuards) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = View(c.get());
  EXPECT_EQ(ErrorOf([&] { v->ExportGrid(gefHTML); }),
            "Failed to export table with unprepared data");
  Run(c.get(), testing::AsSource(Mixed()));
  EXPECT_NE(ErrorOf([&] { v->ExportDetailing(gefHTML, 3); }).find("\"ASelectedRowIndex\""),
            std::string::npos);
  // -1 (no row) passes the range check and reaches the builder.
  EXPECT_EQ(ErrorOf([&] { v->ExportDetailing(gefHTML, -1); }).find("ASelectedRowIndex"),
            std::string::npos);
  // A sort by a column the input does not have: prepared, the data invalid, no export.
  TQZSortingColumnItem* gone = v->Sorting()->Columns()->AddSortItem();
  gone->SetName("Gone");
  v->Sorting()->set_Enabled(true);
  EXPECT_NE(ErrorOf([&] { v->PrepareViewData(); }), "(no error)");
  EXPECT_TRUE(v->Prepared());
  EXPECT_TRUE(v->get_ViewDataInvalid());
  EXPECT_EQ(ErrorOf([&] { v->ExportGrid(gefHTML); }),
            "Failed to export table with unprepared data");
  EXPECT_EQ(ErrorOf([&] { v->ExportDetailing(gefHTML, -1); }),
            "Failed to export table with unprepared data");
  std::unique_lock held = v->TryComputeLock();
  ASSERT_TRUE(held.owns_lock());
  std::string busy;
  std::thread other([&] { busy = ErrorOf([&] { v->ExportGrid(gefExcel); }); });
  other.join();
  EXPECT_EQ(busy, "Failed to export table in the process of data modification");
}

// ---------------------------------------------------------------------------------------
// Export

// The whole document read through ReadEx in pieces of size bytes.
std::string ReadExport(const Ref<IQZStream>& stream, int32_t size = 7) {
  Ref<IQZSequentialProgressStream> progress = stream.As<IQZSequentialProgressStream>();
  EXPECT_TRUE(progress);
  std::string all;
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  double p = 0;
  int32_t n = 0;
  while (progress->ReadEx(p, n, TQZByteSpan(buf.data(), buf.size()), -1))
    all.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  all.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
  EXPECT_EQ(p, 1.0);
  return all;
}

// The part of a document from the first col line to the end of the table.
std::string Body(const std::string& doc) {
  size_t from = doc.find("<col ");
  size_t to = doc.find("</table>");
  return from == std::string::npos ? std::string() : doc.substr(from, to - from);
}
std::string Style(const std::string& doc) {
  size_t from = doc.find("<style type=\"text/css\">\r\n");
  size_t to = doc.find("</style>");
  return doc.substr(from + 25, to - from - 25);
}

// The data rows of a document's table, one string per row of its cells' lines.
std::vector<std::string> Rows(const std::string& doc) {
  std::vector<std::string> rows;
  std::string body = Body(doc);
  size_t at = 0;
  while ((at = body.find("<tr>\r\n", at)) != std::string::npos) {
    size_t end = body.find("</tr>\r\n", at);
    rows.push_back(body.substr(at + 6, end - at - 6));
    at = end;
  }
  return rows;
}

TEST_F(BrowseView, GridExportHasTheNumberColumnsAndTheViewsLook) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Mixed()));
  v->Options()->set_ShowRowNo(true);
  v->Options()->set_ShowRecNo(true);
  v->Options()->set_ShowNulls(true);
  // Descending by "i": rows 2, 0, then the nulls (input row 1).
  TQZSortingColumnItem* key = v->Sorting()->Columns()->AddSortItem();
  key->SetName("i");
  key->SetSortDirection(sdDesc);
  v->Sorting()->set_Enabled(true);
  v->PrepareViewData();
  std::string html = ReadExport(v->ExportGrid(gefHTML));
  EXPECT_EQ(html.rfind("<!DOCTYPE html PUBLIC", 0), 0u);
  EXPECT_NE(html.find("<title>Table</title>"), std::string::npos);
  EXPECT_EQ(Body(html).substr(0, 40), "<col width=\"40\">\r\n<col width=\"40\">\r\n<col");
  EXPECT_NE(Body(html).find("<col width=\"0\">"), std::string::npos);
  const std::string style = Style(html);
  EXPECT_NE(style.find("  .c2{background-color: #f0f0f3; color: #333333; text-align: right;"),
            std::string::npos);
  std::vector<std::string> rows = Rows(html);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            "<td class=\"c1\">#</td>\r\n<td class=\"c1\">No</td>\r\n<td class=\"c1\">s</td>\r\n"
            "<td class=\"c1\">i</td>\r\n<td class=\"c1\">f</td>\r\n<td class=\"c1\">b</td>\r\n");
  // The row number is the view row + 1, the record number the input row + 1.
  EXPECT_EQ(rows[1].substr(0, 46), "<td class=\"c2\">1</td>\r\n<td class=\"c2\">3</td>\r\n");
  EXPECT_EQ(rows[2].substr(0, 46), "<td class=\"c2\">2</td>\r\n<td class=\"c2\">1</td>\r\n");
  EXPECT_EQ(rows[3].substr(0, 46), "<td class=\"c2\">3</td>\r\n<td class=\"c2\">2</td>\r\n");
  // A null cell: "<null>" centred and italic (state 13), a shared class.
  EXPECT_NE(rows[3].find("<td class=\"c5\">&lt;null&gt;</td>\r\n<td class=\"c5\">&lt;null&gt;"),
            std::string::npos);
  EXPECT_NE(style.find("  .c5{color: #333333; text-align: center; vertical-align: top; "
                       "white-space: nowrap; font-family: \"Source Sans Pro\", \"PT Sans\", "
                       "sans-serif; font-size: 13.5px; font-style: italic}"),
            std::string::npos);
  // Without ShowNulls the null cell is empty.
  v->Options()->set_ShowNulls(false);
  rows = Rows(ReadExport(v->ExportGrid(gefHTML)));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(rows[3].find(">&nbsp;</td>"), std::string::npos);
  EXPECT_EQ(rows[3].find("null"), std::string::npos);
}

TEST_F(BrowseView, ExcelGridExportCarriesValuesAndNumberFormats) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Mixed()));
  v->Options()->set_ShowRowNo(false);
  v->Options()->set_ShowRecNo(false);
  TQZBrowseColumnCollection* columns = v->ViewDataSource()->ViewColumns();
  columns->FindColumn("s")->SetWidth(70);
  std::string excel = ReadExport(v->ExportGrid(gefExcel), 3);
  EXPECT_EQ(excel.rfind("<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"", 0), 0u);
  EXPECT_NE(excel.find("<meta name=ProgId content=Excel.Sheet>\r\n"), std::string::npos);
  EXPECT_NE(excel.find("<x:Name>Sheet1</x:Name>"), std::string::npos);
  // Width 0 is 100 in a worksheet.
  EXPECT_EQ(
      Body(excel).substr(0, 73),
      "<col width=\"70\">\r\n<col width=\"100\">\r\n<col width=\"100\">\r\n<col width=\"100\">");
  std::vector<std::string> rows = Rows(excel);
  ASSERT_EQ(rows.size(), 4u);
  std::string style = Style(excel);
  // The class of a cell, found in its row by its text.
  auto classOf = [&](const std::string& row, const std::string& tail) {
    size_t at = row.find(tail);
    EXPECT_NE(at, std::string::npos) << tail;
    size_t open = row.rfind("<td class=\"", at);
    std::string name = row.substr(open + 11, row.find('"', open + 11) - open - 11);
    size_t rule = style.find("  ." + name + "{");
    return style.substr(rule, style.find("}\r\n", rule) - rule);
  };
  EXPECT_NE(rows[1].find("\" >a</td>"), std::string::npos);
  EXPECT_NE(rows[1].find("\" x:num=\"1\">1</td>"), std::string::npos);
  EXPECT_NE(rows[1].find("\" x:num=\"1.5\">1.5</td>"), std::string::npos);
  EXPECT_NE(rows[1].find("\" x:bool=\"TRUE\">True</td>"), std::string::npos);
  EXPECT_NE(rows[3].find("\" x:bool=\"FALSE\">False</td>"), std::string::npos);
  // A string column without a format: \@; an integer "0"; a float none; the header \@.
  EXPECT_NE(classOf(rows[1], "\" >a</td>").find("mso-number-format: \"\\@\""), std::string::npos);
  EXPECT_NE(classOf(rows[1], "x:num=\"1\">1</td>").find("mso-number-format: \"0\""),
            std::string::npos);
  EXPECT_EQ(classOf(rows[1], "x:num=\"1.5\">").find("mso-number-format"), std::string::npos);
  EXPECT_NE(classOf(rows[0], ">s</td>").find("background-color: #d1d4db"), std::string::npos);
  EXPECT_NE(classOf(rows[0], ">s</td>").find("mso-number-format: \"\\@\""), std::string::npos);
  // A display format of the column becomes the number format.
  columns->FindColumn("f")->SetDisplayFormat("#,##0.00");
  excel = ReadExport(v->ExportGrid(gefExcel));
  style = Style(excel);
  rows = Rows(excel);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_NE(classOf(rows[1], "x:num=\"1.5\">1.50<").find("mso-number-format: \"0\\.00\""),
            std::string::npos);
}

TEST_F(BrowseView, GridPagesFollowTheColumnCount) {
  struct Case {
    int32_t Columns;
    int64_t PageRows;
  };
  for (const Case& k : {Case{3, 1365}, Case{1, 4096}, Case{0, 4096}, Case{4100, 1}}) {
    Ref<IQZModelComponent> c = Node();
    TTestRows rows(2);
    std::vector<std::pair<std::string, TQZDataType>> defs;
    Owned<testing::TFixedInputTable> t = NewOwned<testing::TFixedInputTable>();
    for (int32_t i = 0; i < std::max(k.Columns, 1); ++i) {
      t->AddDef(dtInteger, "n" + std::to_string(i));
      for (auto& row : rows) row.push_back(Variant(int64_t{i}));
    }
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    TQZBrowseView* v = Run(c.get(), testing::AsSource(fTables.back().get()));
    v->Options()->set_ShowRowNo(false);
    v->Options()->set_ShowRecNo(false);
    if (k.Columns == 0) v->ViewDataSource()->ViewColumns()->Column(0)->SetInGrid(false);
    auto b = Make<TQZBrowseViewHTMLTableBuilder>(gefHTML, v->ViewDataSource(),
                                                 v->ViewDataSource()->ViewColumns(), v->Options(),
                                                 TQZSharedLocaleSettingsRef());
    b->BeginBuild();
    EXPECT_EQ(b->PageRowCount(), k.PageRows) << k.Columns;
    std::string chunk;
    while (b->get_HasNext()) b->BuildNext(chunk);
    b->EndBuild();
  }
}

TEST_F(BrowseView, DetailExport) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Mixed()));
  TQZBrowseViewOptions* o = v->Options();
  o->set_ShowRowNo(false);
  o->set_ShowRecNo(false);
  o->set_ShowDisplayNameInDetail(true);
  o->set_ShowNameInDetail(true);
  std::string doc = ReadExport(v->ExportDetailing(gefHTML, 2));
  EXPECT_NE(doc.find("<title>Form</title>"), std::string::npos);
  std::vector<std::string> rows = Rows(doc);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Body(doc).substr(0, 55),
            "<col width=\"100\">\r\n<col width=\"100\">\r\n<col width=\"100\">");
  EXPECT_NE(rows[0].find(">Caption</td>\r\n<td class=\"c1\">Name</td>\r\n<td class=\"c1\">Value"),
            std::string::npos);
  EXPECT_NE(rows[1].find(">s</td>\r\n"), std::string::npos);
  EXPECT_NE(rows[1].find(">c</td>\r\n"), std::string::npos);
  EXPECT_NE(rows[2].find(">3</td>\r\n"), std::string::npos);
  EXPECT_NE(rows[4].find(">False</td>\r\n"), std::string::npos);
  // No selected row: the fields with empty values.
  rows = Rows(ReadExport(v->ExportDetailing(gefHTML, -1)));
  ASSERT_EQ(rows.size(), 5u);
  for (size_t r = 1; r < rows.size(); ++r)
    EXPECT_NE(rows[r].find(">&nbsp;</td>\r\n"), std::string::npos) << rows[r];
  // All options off: the single column "Value".
  o->set_ShowDisplayNameInDetail(false);
  o->set_ShowNameInDetail(false);
  std::string single = ReadExport(v->ExportDetailing(gefExcel, 0));
  rows = Rows(single);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Body(single).find("<col width=\"100\">\r\n<tr>"), 0u);
  EXPECT_NE(rows[0].find(">Value</td>"), std::string::npos);
  EXPECT_NE(rows[1].find(" >a</td>"), std::string::npos);
}

TEST_F(BrowseView, DetailValuesAlignByTheColumnsCommonAlignment) {
  struct Case {
    bool WithText;
    const char* Align;
  };
  for (const Case& k : {Case{false, "text-align: right"}, Case{true, "text-align: left"}}) {
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(
        c.get(),
        testing::AsSource(k.WithText ? Table({{"i", dtInteger}, {"f", dtFloat}, {"s", dtString}},
                                             {{Variant(int64_t{1}), Variant(2.5), Variant("x")}})
                                     : Table({{"i", dtInteger}, {"f", dtFloat}},
                                             {{Variant(int64_t{1}), Variant(2.5)}})));
    v->Options()->set_ShowRowNo(false);
    v->Options()->set_ShowRecNo(false);
    std::string doc = ReadExport(v->ExportDetailing(gefHTML, 0));
    std::vector<std::string> rows = Rows(doc);
    ASSERT_GE(rows.size(), 3u);
    // The value cell of "i" (the row's last cell).
    const std::string& row = rows[1];
    size_t open = row.rfind("<td class=\"");
    std::string name = row.substr(open + 11, row.find('"', open + 11) - open - 11);
    std::string style = Style(doc);
    size_t rule = style.find("  ." + name + "{");
    ASSERT_NE(rule, std::string::npos);
    std::string declarations = style.substr(rule, style.find("}\r\n", rule) - rule);
    EXPECT_NE(declarations.find(k.Align), std::string::npos) << declarations;
    EXPECT_EQ(declarations.find("text-align: left; ") != std::string::npos &&
                  declarations.find("text-align: right") != std::string::npos,
              false);
  }
}

TEST_F(BrowseView, ExportStopsWhenTheResultsGoAndIsForgottenAtItsEnd) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(50)));
  Ref<IQZStream> done = v->ExportGrid(gefHTML);
  EXPECT_TRUE(v->RunningExport());
  ReadExport(done);
  EXPECT_FALSE(v->RunningExport());
  Ref<IQZStream> s = v->ExportGrid(gefHTML);
  uint8_t buf[16];
  EXPECT_EQ(s->Read(TQZByteSpan(buf, 16), 16), 16);
  v->Deactivate();
  EXPECT_FALSE(v->RunningExport());
  EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 16), 16); }),
            "Export deactivated due to node deactivation");
  EXPECT_EQ(ErrorOf([&] { v->ExportGrid(gefHTML); }),
            "Failed to export table with unprepared data");
}

// An export read in pieces, then a sort: the rows it read are replaced, so the export ends
// (its next read fails with the stream's own message) instead of writing a document of two
// orders; the next export is the sorted one.
TEST_F(BrowseView, PrepareViewDataStopsTheRunningExport) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(3000)));
  v->Options()->set_ShowRowNo(false);
  v->Options()->set_ShowRecNo(false);
  Ref<IQZStream> s = v->ExportGrid(gefHTML);
  uint8_t buf[4096];
  EXPECT_EQ(s->Read(TQZByteSpan(buf, 4096), 4096), 4096);
  TQZSortingColumnItem* key = v->Sorting()->Columns()->AddSortItem();
  key->SetName("n");
  key->SetSortDirection(sdDesc);
  v->Sorting()->set_Enabled(true);
  v->PrepareViewData();
  EXPECT_FALSE(v->RunningExport());
  EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 4096), 4096); }),
            "Failed to read: stream was forcedly stopped.");
  EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 16), 16); }),
            "Failed to read: stream was forcedly stopped.");
  std::vector<std::string> rows = Rows(ReadExport(v->ExportGrid(gefHTML), 4096));
  ASSERT_EQ(rows.size(), 3001u);
  EXPECT_NE(rows[1].find(">2999</td>"), std::string::npos) << rows[1];
  EXPECT_NE(rows[3000].find(">0</td>"), std::string::npos) << rows[3000];
  // Nothing running: PrepareViewData has nothing to stop.
  v->PrepareViewData();
  EXPECT_FALSE(v->get_ViewDataInvalid());
}

TEST_F(BrowseView, ExcelExportAboveTheWorksheetsRowsFailsOnItsFirstRead) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(1048575)));
  Ref<IQZStream> s = v->ExportGrid(gefExcel);
  uint8_t buf[16];
  EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 16), 16); }),
            "Number of rows 1048577 in the exported table exceeds the allowable maximum of "
            "1048576");
  EXPECT_FALSE(v->RunningExport());
}

// Only one export reads the view: a new one stops the one before, which could otherwise
// outlive the view's data.
TEST_F(BrowseView, ANewExportStopsTheOneBefore) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(50)));
  Ref<IQZStream> first = v->ExportGrid(gefHTML);
  uint8_t buf[16];
  EXPECT_EQ(first->Read(TQZByteSpan(buf, 16), 16), 16);
  Ref<IQZStream> second = v->ExportDetailing(gefHTML, 0);
  EXPECT_EQ(ErrorOf([&] { first->Read(TQZByteSpan(buf, 16), 16); }),
            "Export deactivated due to node deactivation");
  EXPECT_NE(ReadExport(second).find("<title>Form</title>"), std::string::npos);
}

// A client may hold the stream after the view is gone: its reads fail, and letting it go
// touches nothing of the view.
TEST_F(BrowseView, AnExportOutlivingItsViewFailsItsReads) {
  Ref<IQZStream> s;
  {
    Ref<IQZModelComponent> c = Node();
    TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(50)));
    s = v->ExportGrid(gefExcel);
    uint8_t buf[16];
    EXPECT_EQ(s->Read(TQZByteSpan(buf, 16), 16), 16);
    v->Dispose();
  }
  uint8_t buf[16];
  EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 16), 16); }),
            "Export deactivated due to node deactivation");
  s = nullptr;
}

// The row count is fixed when the document begins; when the view's rows shrink meanwhile,
// the missing rows are written empty (nothing is read past the view's rows).
TEST_F(BrowseView, RowsThatGoDuringAnExportAreWrittenEmpty) {
  Ref<IQZModelComponent> c = Node();
  testing::TFixedInputTable* table = Numbers(3000);
  TQZBrowseView* v = Run(c.get(), testing::AsSource(table));
  v->Options()->set_ShowRowNo(true);
  v->Options()->set_ShowRecNo(true);
  Ref<IQZStream> s = v->ExportGrid(gefExcel);
  uint8_t buf[16];
  EXPECT_EQ(s->Read(TQZByteSpan(buf, 16), 16), 16);
  Ref<TQZBaseIntCachedArray> rows;
  NewBaseIntArray(rows);
  rows->set_Count(10);
  for (int64_t r = 0; r < 10; ++r) (*rows)[r] = 2999 - r;
  v->ViewDataSource()->Publish(testing::AsSource(table), rows);
  std::string doc;
  doc.append(reinterpret_cast<const char*>(buf), 16);
  doc += ReadExport(s, 4096);
  std::vector<std::string> lines = Rows(doc);
  ASSERT_EQ(lines.size(), 3001u);
  // The pages read after the change show its 10 rows, then rows with their numbers only.
  EXPECT_NE(lines[1].find(">1</td>\r\n<td class=\"c2\" x:num=\"3000\">3000</td>"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[10].find(">10</td>\r\n<td class=\"c2\" x:num=\"2991\">2991</td>"),
            std::string::npos)
      << lines[10];
  for (size_t r : {size_t{11}, size_t{2000}, size_t{3000}})
    EXPECT_NE(lines[r].find(" x:num=\"" + std::to_string(r) + "\">" + std::to_string(r) +
                            "</td>\r\n<td class=\"c2\" ></td>\r\n<td class=\""),
              std::string::npos)
        << lines[r];
}

// ---------------------------------------------------------------------------------------
// Export read by a client over the wire: the view and its stream through their generated
// proxies and invokers, the reads' buffers crossing in both directions.

class BrowseViewRemote : public BrowseView {
 protected:
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  void SetUp() override {
    BrowseView::SetUp();
    Loop = std::make_unique<testing::TLoopSession>();
  }
  void TearDown() override {
    Loop.reset();  // before the objects it exported
    BrowseView::TearDown();
  }
  Ref<IQZBrowseView> Remote(TQZBrowseView* v) {
    return Loop->Connect(static_cast<IQZBrowseView*>(v), IQZBrowseView_InterfaceID);
  }
  std::unique_ptr<testing::TLoopSession> Loop;
};

TEST_F(BrowseViewRemote, TheDocumentReadOverTheWireIsTheOneReadInProcess) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(200)));
  Ref<IQZBrowseView> remote = Remote(v);
  struct Case {
    TQZGridExportFormat Format;
    int32_t Piece;  // the client's buffer
  };
  for (const Case& k : {Case{gefHTML, 1}, Case{gefHTML, 7}, Case{gefHTML, 4096},
                        Case{gefExcel, 65536}, Case{gefExcel, 1 << 22}}) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(k.Format) << " " << k.Piece);
    const std::string local = ReadExport(v->ExportGrid(k.Format), 4096);
    Ref<IQZStream> s = remote->ExportGrid(k.Format);
    ASSERT_TRUE(s);
    // The stream is the client's proxy, not the server's object.
    EXPECT_NE(TQZObjectProxy::FromInterface(s.get()), nullptr);
    const std::string read = ReadExport(s, k.Piece);
    EXPECT_EQ(read.size(), local.size());
    EXPECT_TRUE(read == local);
    EXPECT_NE(read.find(">199</td>"), std::string::npos);
  }
  // The details of a row, the same way.
  const std::string local = ReadExport(v->ExportDetailing(gefHTML, 5), 64);
  EXPECT_EQ(ReadExport(remote->ExportDetailing(gefHTML, 5), 64), local);
}

TEST_F(BrowseViewRemote, AReadFillsTheCountsBytesAndLeavesTheRestOfTheCallersBuffer) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(3)));
  const std::string doc = ReadExport(v->ExportGrid(gefHTML), 4096);
  Ref<IQZStream> s = Remote(v)->ExportGrid(gefHTML);
  Ref<IQZSequentialProgressStream> progress = s.As<IQZSequentialProgressStream>();
  ASSERT_TRUE(progress);
  std::string buf(8, 'x');
  auto span = [&] { return TQZByteSpan(reinterpret_cast<uint8_t*>(buf.data()), buf.size()); };
  EXPECT_EQ(s->Read(span(), 3), 3);
  EXPECT_EQ(buf, doc.substr(0, 3) + "xxxxx");
  EXPECT_EQ(s->Read(span(), 0), 0);
  EXPECT_EQ(buf, doc.substr(0, 3) + "xxxxx");
  EXPECT_EQ(s->Read(span(), -1), 8);
  EXPECT_EQ(buf, doc.substr(3, 8));
  buf.assign(8, 'y');
  double p = -1;
  int32_t n = -1;
  EXPECT_TRUE(progress->ReadEx(p, n, span(), 5));
  EXPECT_EQ(n, 5);
  EXPECT_GT(p, 0.0);
  EXPECT_LT(p, 1.0);
  EXPECT_EQ(buf, doc.substr(11, 5) + "yyy");
  // The rest in one read: fewer bytes than asked, and the end.
  std::vector<uint8_t> rest(doc.size());
  EXPECT_FALSE(progress->ReadEx(p, n, TQZByteSpan(rest.data(), rest.size()), -1));
  EXPECT_EQ(n, static_cast<int32_t>(doc.size()) - 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(n)),
            doc.substr(16));
  EXPECT_EQ(p, 1.0);
  EXPECT_FALSE(progress->ReadEx(p, n, TQZByteSpan(rest.data(), rest.size()), -1));
  EXPECT_EQ(n, 0);
  // An empty buffer reads nothing.
  EXPECT_EQ(s->Read(TQZByteSpan(), -1), 0);
}

TEST_F(BrowseViewRemote, TheStreamsRefusalsReachTheClient) {
  Ref<IQZModelComponent> c = Node();
  TQZBrowseView* v = Run(c.get(), testing::AsSource(Numbers(50)));
  Ref<IQZStream> s = Remote(v)->ExportGrid(gefHTML);
  Ref<IQZSequentialProgressStream> progress = s.As<IQZSequentialProgressStream>();
  ASSERT_TRUE(progress);
  uint8_t buf[8];
  double p = 0;
  int32_t n = 0;
  const char* tooSmall =
      "When reading from the data stream, the resulting buffer size of 8 is less than the "
      "number of bytes 9 required for reading";
  EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 8), 9); }), tooSmall);
  EXPECT_EQ(ErrorOf([&] { progress->ReadEx(p, n, TQZByteSpan(buf, 8), 9); }), tooSmall);
  EXPECT_EQ(s->Read(TQZByteSpan(buf, 8), 8), 8);
  v->Deactivate();
  EXPECT_EQ(ErrorOf([&] { s->Read(TQZByteSpan(buf, 8), 8); }),
            "Export deactivated due to node deactivation");
  EXPECT_EQ(ErrorOf([&] { progress->ReadEx(p, n, TQZByteSpan(buf, 8), -1); }),
            "Export deactivated due to node deactivation");
}

}  // namespace
}  // namespace qz
