// The factors of a unique-values list: defaults, the storage made on the first factor, the
// range errors, the list's changes kept in step, counts that disagree, and the stored form.
#include "nodes/mining/sampling_factors.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(SamplingFactors, FreshStorageAndRangeErrors) {
  int64_t count = 5;
  TQZSamplingFactors f([&] { return count; });
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(f.Factors(i), 1.0);
  EXPECT_FALSE(f.Stored().has_value());  // no "Factors" saved
  EXPECT_TRUE(f.FactorsArray().empty());
  EXPECT_EQ(ErrorOf([&] { f.Factors(-1); }),
            "Index value -1 of \"Factors\" parameter is out of [0; 4] range");
  EXPECT_EQ(ErrorOf([&] { f.Factors(5); }),
            "Index value 5 of \"Factors\" parameter is out of [0; 4] range");
  EXPECT_TRUE(f.SetFactor(3, 2.5));
  EXPECT_FALSE(f.SetFactor(3, 2.5));  // equal: no change
  EXPECT_EQ(f.FactorsArray(), (std::vector<double>{1, 1, 1, 2.5, 1}));
  EXPECT_EQ(ErrorOf([&] { f.SetFactor(-1, 1); }),
            "Index value -1 of \"Factors\" parameter is out of [0; 4] range");
  EXPECT_EQ(f.FactorsArray(), (std::vector<double>{1, 1, 1, 2.5, 1}));
}

TEST(SamplingFactors, ListChangesKeepTheFactorsInStep) {
  int64_t count = 5;
  TQZSamplingFactors f([&] { return count; });
  f.ValuesChanged(0, 0, 6);  // nothing stored: nothing happens
  EXPECT_FALSE(f.Stored().has_value());
  f.SetFactor(3, 2.0);
  count = 6;
  f.ValuesChanged(0, 0, 6);  // inserted at 0
  EXPECT_EQ(f.FactorsArray(), (std::vector<double>{1, 1, 1, 1, 2, 1}));
  count = 5;
  f.ValuesChanged(1, 2, 5);  // removed at 1
  EXPECT_EQ(f.FactorsArray(), (std::vector<double>{1, 1, 1, 2, 1}));
  f.ValuesChanged(2, 1, 5);  // changed: nothing
  EXPECT_EQ(f.FactorsArray(), (std::vector<double>{1, 1, 1, 2, 1}));
  count = 7;
  f.ValuesChanged(0, 0, 7);  // two values reported as one insert: every factor back to 1.0
  EXPECT_FALSE(f.Stored().has_value());
  EXPECT_EQ(f.Factors(6), 1.0);
  f.SetFactor(0, 3.0);
  count = 3;
  f.ValuesChanged(-1, 1, 3);  // the whole list: resized
  EXPECT_EQ(f.FactorsArray(), (std::vector<double>{3, 1, 1}));
}

TEST(SamplingFactors, StoredForm) {
  int64_t count = 3;
  TQZSamplingFactors f([&] { return count; });
  f.Load({});
  EXPECT_FALSE(f.Stored().has_value());
  f.Load({0.5, 2, 1});
  ASSERT_TRUE(f.Stored().has_value());
  EXPECT_EQ(*f.Stored(), (std::vector<double>{0.5, 2, 1}));
  EXPECT_EQ(f.Factors(1), 2.0);
}

}  // namespace
}  // namespace qz
