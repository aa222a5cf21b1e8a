#include "data/table/column_types.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz {
namespace {

TEST(ColumnTypesTest, KindAfterDataType) {
  struct TCase {
    TQZDataType Type;
    TQZDataKind Before, After;
  };
  const std::vector<TCase> cases = {
      {dtString, dkContinuous, dkDiscrete},    {dtBoolean, dkUndefined, dkDiscrete},
      {dtFloat, dkUndefined, dkContinuous},    {dtInteger, dkDiscrete, dkDiscrete},
      {dtDateTime, dkUndefined, dkContinuous}, {dtVariant, dkUndefined, dkUndefined},
      {dtNone, dkUndefined, dkUndefined},      {dtNone, dkContinuous, dkContinuous},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(KindAfterDataType(c.Type, c.Before), c.After) << int(c.Type) << " " << int(c.Before);
  EXPECT_TRUE(KindRefused(dtString, dkContinuous));
  EXPECT_TRUE(KindRefused(dtBoolean, dkContinuous));
  EXPECT_FALSE(KindRefused(dtFloat, dkContinuous));
  EXPECT_FALSE(KindRefused(dtString, dkDiscrete));
  EXPECT_EQ(AllowedDataKinds(dtVariant), (TQZDataKinds{dkUndefined, dkContinuous, dkDiscrete}));
  EXPECT_EQ(AllowedDataKinds(dtDateTime), (TQZDataKinds{dkContinuous, dkDiscrete}));
  EXPECT_EQ(AllowedDataKinds(dtString), (TQZDataKinds{dkDiscrete}));
}

TEST(ColumnTypesTest, VendorDefaultTypeAndKind) {
  struct TCase {
    TQZDataTypes Types;
    TQZDataKinds Kinds;
    TQZDataType Type;
    TQZDataKind Kind;
  };
  const std::vector<TCase> cases = {
      {{dtString, dtFloat}, {dkDiscrete, dkContinuous}, dtString, dkDiscrete},
      {{dtInteger, dtFloat}, {dkContinuous}, dtFloat, dkContinuous},
      {{dtInteger}, {dkDiscrete, dkContinuous}, dtInteger, dkContinuous},
      {{dtInteger, dtFloat}, {dkDiscrete}, dtInteger, dkDiscrete},
      {{dtFloat}, {dkDiscrete}, dtFloat, dkDiscrete},
      {{dtBoolean}, {dkContinuous}, dtNone, dkUndefined},
      {{dtDateTime}, {dkDiscrete, dkContinuous}, dtDateTime, dkContinuous},
      {{dtBoolean, dtVariant}, {dkDiscrete}, dtBoolean, dkDiscrete},
      {{dtVariant}, {dkUndefined, dkDiscrete}, dtVariant, dkUndefined},
      {{dtString}, {dkContinuous}, dtNone, dkUndefined},
      {{}, {dkDiscrete}, dtNone, dkUndefined},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TQZDataType type = dtVariant;
    TQZDataKind kind = dkDiscrete;
    ChooseVendorDefaultType(cases[i].Types, cases[i].Kinds, type, kind);
    EXPECT_EQ(type, cases[i].Type) << "case " << i;
    EXPECT_EQ(kind, cases[i].Kind) << "case " << i;
  }
}

TEST(ColumnTypesTest, PlainUsageConstraints) {
  const TQZDataTypes every = {dtNone,    dtBoolean, dtDateTime, dtFloat,
                              dtInteger, dtString,  dtVariant};
  for (TQZUsageType usage : {utUnspecified, utActive, utKey, utUseless, utItem}) {
    TQZDataTypes types;
    TQZDataKinds kinds;
    PlainUsageConstraints(usage, types, kinds);
    EXPECT_EQ(types, usage == utUnspecified ? every : dtCommon) << int(usage);
    EXPECT_EQ(kinds, usage == utUnspecified ? dkAll : dkValid) << int(usage);
  }
}

TEST(ColumnTypesTest, ColumnNameCharacters) {
  struct TCase {
    uint32_t Code;
    bool Start, Part;
  };
  const std::vector<TCase> cases = {
      {'a', true, true},      {'Z', true, true},   {'_', true, true},   {'5', false, true},
      {'-', false, false},    {' ', false, false}, {0x416, true, true},  // Cyrillic Zhe
      {0x661, false, true},                                              // Arabic-Indic one
      {0x2014, false, false},                                            // em dash
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsColumnNameStartChar(c.Code), c.Start) << std::hex << c.Code;
    EXPECT_EQ(IsColumnNameChar(c.Code), c.Part) << std::hex << c.Code;
  }
}

}  // namespace
}  // namespace qz
