/*
 * Checks the Unicode text helpers against tables of input and expected output: trimming and
 * collapsing by the White_Space property, full lowercase mapping, strict UTF-8 validation, cutting
 * by code point count, and splitting on runs of white space. Most tests loop over a table under
 * SCOPED_TRACE, so a failure names its input. Invalid bytes appear in several tables to pin down
 * that trimming, cutting and splitting keep them as they are, while lowercasing replaces them with
 * U+FFFD.
 */
#include "core/util/text.h"

#include <gtest/gtest.h>

namespace trellick {
namespace {

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0\u3000\u2028x\u2029\u202f\u205f\u1680\u0085", "x"},
      {"\u2000\u200ax\u2003", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
      {"\xff x \xff", "\xff x \xff"},
      {" \xff ", "\xff"},
  };
  // The last two cases show that an invalid byte is not white space: trimming stops at it, so
  // "\xff x \xff" stays whole, while the spaces around " \xff " go.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim_unicode(c.input), c.expected);
  }
}

TEST(ToLowerUnicode, FullMapping) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"Plus", "plus"},
      {"ÉMILE@X.COM", "émile@x.com"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},  // final sigma
      {"İ", "i\u0307"},          // full mapping grows the text
      {"ẞ", "ß"},
      {"ＡＢＣ", "ａｂｃ"},
      {"already lower 中文", "already lower 中文"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_lower_unicode(c.input), c.expected);
  }
  // A lone 0xFF is not valid UTF-8, so lowercasing swaps it for U+FFFD while the letters on either
  // side still map: three input bytes become a one-byte, three-byte, one-byte output.
  EXPECT_EQ(to_lower_unicode("A\xffZ"), "a\uFFFDz");
}

TEST(IsValidUtf8, StrictDecoding) {
  struct Case {
    // A std::string rather than const char*, so the case with an embedded NUL keeps its full
    // length of 3 instead of ending after "a".
    std::string input;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {"é中😀", true},
      {"\xff", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe4\xb8", false},          // truncated
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
  }
}

// An invalid byte, or a truncated lead byte with its continuation, counts as one code point, so
// the cut never falls inside either; a count above the length answers the whole input.
TEST(FirstCodePoints, CutsBetweenSequences) {
  struct Case {
    std::string input;
    size_t count;
    std::string expected;
  } cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 5, "abc"},
      {"héllo", 2, "hé"},
      {"中文字", 2, "中文"},
      {"😀😀😀", 1, "😀"},
      {"a\xff"
       "b",
       2, "a\xff"},                  // an invalid byte is one
      {"\xe4\xb8x", 1, "\xe4\xb8"},  // a truncated sequence is one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(first_code_points(c.input, c.count), c.expected);
  }
}

TEST(CollapseUnicodeSpace, OneSpaceBetweenPiecesNoneAtTheEnds) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"one", "one"},
      {"  two \n\t words  ", "two words"},
      {"a\u3000\u00a0b\u2028c", "a b c"},
      {"x\u200by", "x\u200by"},  // zero width space is not White_Space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(collapse_unicode_space(c.input), c.expected);
  }
}

// An empty input and an input of only white space both give no pieces at all, not one empty piece.
TEST(SplitUnicodeWhitespace, PiecesBetweenRunsOfWhiteSpace) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(split_unicode_whitespace(""), Pieces{});
  EXPECT_EQ(split_unicode_whitespace(" \t\u3000 "), Pieces{});
  EXPECT_EQ(split_unicode_whitespace("GET\t\u00a0/x  HTTP/1.1 "),
            (Pieces{"GET", "/x", "HTTP/1.1"}));
  // An invalid byte is no space: it stays inside its piece.
  EXPECT_EQ(split_unicode_whitespace("a\xFF b"), (Pieces{"a\xFF", "b"}));
}

}  // namespace
}  // namespace trellick
