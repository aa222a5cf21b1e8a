// The in-memory matrix of the import previews: rows grow by doubling from the initial capacity
// with ColumnCount cells each, unwritten cells stay Unassigned, a cleared one is Null, a
// column outside the row (or no current row) is refused, Finish keeps the posted rows only.
#include "nodes/io/matrix_data.h"

#include <gtest/gtest.h>

#include <string>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// More rows than the capacity prepared (or the initial one): the matrix grows, every row with
// ColumnCount cells, the values where they were written.
TEST(MatrixDataWriter, GrowsBeyondWhatWasPrepared) {
  struct {
    int64_t Initial, Prepared, Rows;
  } cases[] = {{1, 0, 5}, {2, 3, 9}, {128, 10, 300}, {4, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Initial << " " << c.Prepared << " " << c.Rows);
    Ref<TQZMatrixDataWriter> matrix = Make<TQZMatrixDataWriter>(c.Initial);
    matrix->SetColumnCount(3);
    if (c.Prepared > 0) matrix->PrepareRowsCapacity(c.Prepared);
    for (int64_t r = 0; r < c.Rows; ++r) {
      matrix->Append();
      matrix->SetAsInteger(0, r);
      matrix->SetAsString(2, std::to_string(r));
      matrix->Post();
    }
    EXPECT_EQ(matrix->RowCount(), c.Rows);
    EXPECT_GE(static_cast<int64_t>(matrix->Rows().size()), c.Rows);
    matrix->Finish();
    ASSERT_EQ(static_cast<int64_t>(matrix->Rows().size()), c.Rows);
    for (int64_t r = 0; r < c.Rows; ++r) {
      const auto& row = matrix->Rows()[static_cast<size_t>(r)];
      ASSERT_EQ(row.size(), 3u);
      EXPECT_EQ(row[0], Variant(r));
      EXPECT_TRUE(row[1].IsEmpty());
      EXPECT_EQ(row[2], Variant(std::to_string(r)));
    }
  }
}

// Each setter stores its variant; ClearValue stores Null, which is not Unassigned; a row that
// is appended while another is current posts that one first; Finish posts a current row.
TEST(MatrixDataWriter, CellsKeepWhatWasWrittenAndFinishPostsTheCurrentRow) {
  Ref<TQZMatrixDataWriter> matrix = Make<TQZMatrixDataWriter>(2);
  matrix->SetColumnCount(7);
  matrix->Append();
  matrix->SetAsBoolean(0, true);
  matrix->SetAsDateTime(1, 44000.5);
  matrix->SetAsFloat(2, 1.5);
  matrix->SetAsInteger(3, 7);
  matrix->SetAsString(4, "a");
  matrix->SetAsVariant(5, Variant("v"));
  matrix->ClearValue(6);
  matrix->Append();  // the first row posted
  matrix->SetAsInteger(0, 2);
  matrix->Finish();  // and the second
  ASSERT_EQ(matrix->Rows().size(), 2u);
  const auto& first = matrix->Rows()[0];
  EXPECT_EQ(first[0], Variant(true));
  EXPECT_EQ(first[1], Variant::Date(44000.5));
  EXPECT_EQ(first[2], Variant(1.5));
  EXPECT_EQ(first[3], Variant(int64_t{7}));
  EXPECT_EQ(first[4], Variant("a"));
  EXPECT_EQ(first[5], Variant("v"));
  EXPECT_TRUE(first[6].IsNull());
  EXPECT_FALSE(first[6].IsEmpty());
  EXPECT_EQ(matrix->Rows()[1][0], Variant(int64_t{2}));
  EXPECT_TRUE(matrix->Rows()[1][6].IsEmpty());
}

// A column outside 0..ColumnCount-1, or a cell written without a current row, is refused with
// the index error; the matrix stays as it was.
TEST(MatrixDataWriter, RefusesAColumnOutsideTheRow) {
  Ref<TQZMatrixDataWriter> matrix = Make<TQZMatrixDataWriter>(4);
  matrix->SetColumnCount(2);
  EXPECT_NE(ErrorOf([&] { matrix->SetAsInteger(0, 1); }), testing::kNoError);  // no row yet
  matrix->Append();
  for (int32_t column : {-1, 2, 100}) {
    SCOPED_TRACE(column);
    const std::string error = ErrorOf([&] { matrix->SetAsInteger(column, 1); });
    EXPECT_NE(error.find(std::to_string(column)), std::string::npos) << error;
    EXPECT_NE(error.find("Column"), std::string::npos) << error;
  }
  matrix->Post();
  EXPECT_NE(ErrorOf([&] { matrix->ClearValue(0); }), testing::kNoError);  // posted: none current
  matrix->Finish();
  ASSERT_EQ(matrix->Rows().size(), 1u);
  EXPECT_TRUE(matrix->Rows()[0][0].IsEmpty());
}

}  // namespace
}  // namespace qz
