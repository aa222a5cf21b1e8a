/*
 * Exercises both text forms of sets, the storage size rule and the list utilities. A four-name
 * array serves the delimited form, a small registered enumeration serves the display form, and a
 * counting object shows how many objects were really freed.
 */
#include "core/values/set_texts.h"

#include <gtest/gtest.h>

#include "core/base/object.h"

namespace qz {
namespace {

QZ_ENUM(QZ_SetTextsTest, TSetTextsColor, uint8_t, scRed, scGreen, scBlue)

const std::vector<std::string> kNames{"Red", "Green", "Blue", "Alpha"};

TEST(SetTexts, DisplayForm) {
  const TQZSetTypeInfo info{EnumInfoOf<TSetTextsColor>(), 1};
  // Bits 0 and 2 are the first and third colours, so the middle name must be left out of the text.
  const uint8_t two[] = {0b101};
  const uint8_t none[] = {0};
  EXPECT_EQ(SetToText(two, &info), "[scRed,scBlue]");
  EXPECT_EQ(SetToText(none, &info), "[]");
  EXPECT_EQ(
      SetToText(two, &info, [](const TQZEnumTypeInfo*, int64_t v) { return std::to_string(v); }),
      "[0,2]");
}

TEST(SetTexts, DelimitedFormRoundTrip) {
  struct Case {
    uint64_t set;
    std::string text;
  } cases[] = {{0, ""}, {0b1, "Red"}, {0b1010, "Green;Alpha"}, {0b1111, "Red;Green;Blue;Alpha"}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetToDelimitedText(c.set, kNames, 3, ';'), c.text);
    // Starting with every bit set proves that parsing clears the target before it sets any bit.
    uint64_t back = ~uint64_t{0};
    EXPECT_TRUE(TryDelimitedTextToSet(c.text, back, kNames, 3, ';')) << c.text;
    EXPECT_EQ(back, c.set) << c.text;
  }
}

TEST(SetTexts, ParsingRules) {
  uint64_t set = 0;
  EXPECT_TRUE(TryDelimitedTextToSet("gREEN;blue", set, kNames, 3, ';'));  // case ignored
  EXPECT_EQ(set, 0b110u);
  // The unknown name after the empty token is not looked at, so the call still succeeds.
  EXPECT_TRUE(TryDelimitedTextToSet("Red;;Nonsense", set, kNames, 3, ';'));  // stops at ;;
  EXPECT_EQ(set, 0b1u);
  EXPECT_FALSE(TryDelimitedTextToSet("Red;Purple", set, kNames, 3, ';'));
  // The name exists in the array at index 3, but the highest element allowed here is 2.
  EXPECT_FALSE(TryDelimitedTextToSet("Alpha", set, kNames, 2, ';'));  // beyond the highest
  try {
    DelimitedTextToSet64("Purple", kNames, 3, ';');
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "\"Purple\" string is not a valid set representation");
  }
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(TryDelimitedTextToSet("", bytes, kNames, 23, ';'));
  EXPECT_EQ(bytes.size(), 4u);  // a size of 3 becomes 4
}

TEST(SetTexts, StorageSize) {
  // The pairs sit on both sides of each byte boundary, and 16 and 23 show the step from 3 bytes to
  // 4.
  const std::pair<int32_t, int32_t> cases[] = {{0, 1},  {7, 1},  {8, 2},  {15, 2},  {16, 4},
                                               {23, 4}, {31, 4}, {32, 5}, {255, 32}};
  for (auto [highest, size] : cases) EXPECT_EQ(SetStorageSize(highest), size) << highest;
}

// Adds one to a counter owned by the test when it is destroyed, which makes each real destruction
// visible.
class TCounted : public TQZObject {
  QZ_CLASS(TCounted, TQZObject)

 public:
  explicit TCounted(int* freed) : fFreed(freed) {}
  ~TCounted() override { ++*fFreed; }

 private:
  int* fFreed;
};

TEST(SetTexts, ListUtilities) {
  const std::vector<std::string> list{"a", "bb", "c"};
  EXPECT_EQ(StringsToArray(list), list);
  int calls = 0;
  EXPECT_TRUE(AnyString(list, [&](const std::string& s) { return ++calls, s.size() == 2; }));
  // The second string already matches, so the third must not be passed to the predicate.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(AnyString({}, [](const std::string&) { return true; }));

  int freed = 0;
  auto* objects =
      new std::vector<TQZObject*>{New<TCounted>(&freed), nullptr, New<TCounted>(&freed)};
  FreeObjects(*objects);
  EXPECT_EQ(freed, 2);
  // Freeing keeps the slots and only sets them to nil, so the size stays 3.
  EXPECT_EQ(objects->size(), 3u);
  EXPECT_EQ((*objects)[0], nullptr);
  // The list now holds three nil slots and one live object, so the next call raises the count by
  // one, from 2 to 3.
  objects->push_back(New<TCounted>(&freed));
  FreeObjectsAndNil(objects);
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(objects, nullptr);
  FreeObjectsAndNil(objects);  // nil does nothing
}

}  // namespace
}  // namespace qz
