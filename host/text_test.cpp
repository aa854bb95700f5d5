// SPDX-License-Identifier: Apache-2.0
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

TEST(Text, OrdersAsIfFilledWithBlanks) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of compare_text(a, b)
  };
  // By hand: the shorter text gets blanks (0x20) up to the longer's length,
  // then the first differing byte decides, as an unsigned value.
  const Case cases[] = {
      {"A", "B  ", -1},       // A (0x41) before B
      {"S", "S   ", 0},       // trailing blanks ignored
      {"AB", "A", 1},         // "AB" against "A ": B (0x42) after blank
      {"A\t", "A", -1},       // "A\t" against "A ": tab (0x09) before blank
      {"A", "A\t", 1},        // the same, the other way round
      {"A \n", "A", -1},      // the blank matches, then line feed before blank
      {"A\x7f", "A", 1},      // DEL (0x7f) after blank
      {"A\xc3\xa9", "A", 1},  // a letter in UTF-8: bytes from 0x80 sort after blank
      {"\t", "\t ", 0},       // a trailing blank after a tab is still ignored
  };
  for (const auto& c : cases) {
    const int got = compare_text(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(Text, NotBlankMeansSortsAfterTheEmptyText) {
  struct Case {
    std::string_view text;
    bool filled;
  };
  // The empty text compares as blanks, so a text is filled in when its first
  // character that is not a blank lies above 0x20.
  const Case cases[] = {
      {"K001", true},  {" x", true},       {"", false},     {"    ", false},    {"\t", false},
      {" \t ", false}, {"\tK001", false},  {"\r\n", false}, {"\x1f", false},    {"!", true},
      {"\x7f", true},  {"\xc3\xa9", true}, {"K\t", true},   {"  K001  ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(not_blank(c.text), c.filled) << '"' << c.text << '"';
}

TEST(Text, UpperTrimmed) {
  EXPECT_EQ(upper_trimmed("s  "), "S");
  EXPECT_EQ(upper_trimmed("n"), "N");
  EXPECT_EQ(upper_trimmed(" d"), " D");
  EXPECT_EQ(upper_trimmed("Si"), "SI");
}

TEST(Text, NamesCompareIgnoringTheCaseOfAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("N_Prestamo"), "n_prestamo");
  EXPECT_EQ(ascii_lower("\xC3\x91"
                        "A"),
            "\xC3\x91"
            "a");  // bytes of other letters stay
  EXPECT_TRUE(equal_ignoring_ascii_case("MSP", "msp"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("msp", "msp "));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x91", "\xC3\xB1"));
  EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by the case bit only
}

TEST(Text, ValidUtf8ReplacesWhatIsNotUtf8) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"", ""},
      {"Mu\xC3\xB1oz \xE2\x82\xAC \xF0\x9F\x92\xB0", "Mu\xC3\xB1oz \xE2\x82\xAC \xF0\x9F\x92\xB0"},
      {"Mu\xF1oz", "Mu\uFFFDoz"},    // a Latin-1 byte
      {"\xFF\xFE", "\uFFFD\uFFFD"},  // a stray byte each
      {"\xE2\x82"
       "A",
       "\uFFFD"
       "A"},                                             // a character cut short: one replacement
      {"ab\xF0\x9F\x92", "ab\uFFFD"},                    // cut at the end of the text
      {"\xC0\xAF", "\uFFFD\uFFFD"},                      // an overlong '/'
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\x80"
       "x",
       "\uFFFD"
       "x"},  // a continuation with no start
  };
  for (const auto& c : cases) {
    bool mended = true;
    EXPECT_EQ(valid_utf8(c.text, &mended), c.shown) << c.text;
    EXPECT_EQ(mended, std::string_view{c.text} != c.shown) << c.text;
  }
}

TEST(Text, MarkupEscapedStandsInHtmlAndXmlAlike) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"E-1 Mu\xC3\xB1oz", "E-1 Mu\xC3\xB1oz"},
      {"<b>E&\"1'</b>", "&lt;b&gt;E&amp;&quot;1&#39;&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},                          // a reference is text, not markup
      {"Mu\xF1oz", "Mu\uFFFDoz"},                      // not UTF-8
      {"A\xEF\xBF\xBE\xEF\xBF\xBF", "A\uFFFD\uFFFD"},  // U+FFFE and U+FFFF, no XML characters
      {"A\tB\nC\rD\x01", "A?B?C?D?"},                  // control characters
      {"\x7F~ ", "\x7F~ "},  // DEL and blanks are characters like any other
  };
  for (const auto& c : cases) EXPECT_EQ(markup_escaped(c.text), c.escaped) << c.text;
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
