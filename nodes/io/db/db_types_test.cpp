/*
 * Checks the size rule of field definitions, the comparison of their lists, and the bit layout of
 * the option sets.
 */
#include "nodes/io/db/db_types.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(FieldDefRec, SizeKeptForStringsOnly) {
  EXPECT_EQ(MakeFieldDefRec("a", dtInteger, 10).Size, 0);
  EXPECT_EQ(MakeFieldDefRec("a", dtString, 10).Size, 10);
  EXPECT_TRUE(MakeFieldDefRec("a", dtString, true).Required);
}

TEST(FieldDefRec, ArraysCompareByLengthAndPairs) {
  std::vector<TQZSQLFieldDefRec> a{MakeFieldDefRec("x", dtString, 5)};
  std::vector<TQZSQLFieldDefRec> b = a;
  b.push_back(MakeFieldDefRec("y", dtFloat));
  EXPECT_FALSE(FieldDefRecsEqual(a, b));
  EXPECT_TRUE(FieldDefRecsEqual({}, {}));
  b.pop_back();
  EXPECT_TRUE(FieldDefRecsEqual(a, b));
  // Only the case of the name changes, which is enough to make the lists differ.
  b[0].Name = "X";
  EXPECT_FALSE(FieldDefRecsEqual(a, b));
}

TEST(DatabaseTypes, SetBitsFollowOrdinals) {
  TQZDatabaseFeatures base{dfSupportCreateTable,   dfSupportTransactions,
                           dfSupportCaseSensitive, dfSupportLikeEscapePostfix,
                           dfSupportUpdate,        dfSupportTruncate};
  // Ordinals 0, 2, 3, 4, 7 and 8 give 1 + 4 + 8 + 16 + 128 + 256 = 413.
  EXPECT_EQ(base.Bits(), 413u);
  TQZDatabaseConfigurableOptions options{dcoUserName, dcoPassword, dcoSupportSystemTables};
  // Ordinals 0, 1 and 9 give 1 + 2 + 512 = 515, so inserting an enumerator before these would
  // change the value.
  EXPECT_EQ(options.Bits(), 515u);
}

}  // namespace
}  // namespace qz
