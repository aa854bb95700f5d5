#include "host/text.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Text, ComparisonsIgnoreTrailingBlanks) {
  EXPECT_TRUE(same_text("S", "S "));
  EXPECT_TRUE(same_text("   ", ""));
  EXPECT_FALSE(same_text(" S", "S"));  // leading blanks count
  EXPECT_FALSE(same_text("s", "S"));   // so does letter case
  EXPECT_LT(compare_text("A", "B  "), 0);
}

TEST(Text, NotBlankMeansSortsAfterTheEmptyText) {
  EXPECT_TRUE(not_blank("K001"));
  EXPECT_TRUE(not_blank(" x"));
  EXPECT_FALSE(not_blank(""));
  EXPECT_FALSE(not_blank("    "));
}

TEST(Text, UpperTrimmed) {
  EXPECT_EQ(upper_trimmed("s  "), "S");
  EXPECT_EQ(upper_trimmed("n"), "N");
  EXPECT_EQ(upper_trimmed(" d"), " D");
  EXPECT_EQ(upper_trimmed("Si"), "SI");
}

TEST(FixedText, KeepsCapacityAndTrailingBlanks) {
  FixedText<4> code{"K0012345"};
  EXPECT_EQ(code.view(), "K001");
  code = "AB  ";
  EXPECT_EQ(code.view(), "AB  ");
  code = "";
  EXPECT_EQ(code.view(), "");
  EXPECT_EQ(FixedText<4>{"AB"}, FixedText<4>{"ABCD"} = "AB");  // no stale bytes behind the text
}

TEST(FixedText, EndsAtAnEmbeddedNul) {
  const FixedText<8> text{std::string_view{"ab\0cd", 5}};
  EXPECT_EQ(text.view(), "ab");
}

TEST(OneChar, HoldsExactlyOneCharacter) {
  EXPECT_EQ(OneChar{""}.view(), " ");
  EXPECT_EQ(OneChar{"VA"}.view(), "V");
  EXPECT_EQ(OneChar{"2"}.value(), '2');
}

}  // namespace
}  // namespace host
