/*
 * Tests the scanners that find JSON boundaries without building values. split_json_array returns
 * each item's text and the offset past the closing bracket. skip_json_space, skip_json_value and
 * skip_json_key each return the next offset, or kNoJsonPlace on malformed input. Brackets, braces
 * and quotes inside strings must not move any boundary.
 */
#include "core/util/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellick::testing {
namespace {

TEST(JsonScan, SplitsArraysAtTheirItemsWhateverTheItemsHold) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"[]", {}},
      {"[ \n\t]", {}},
      {"[1,true,null,-2.5e3]", {"1", "true", "null", "-2.5e3"}},
      {"[ 1 ,\n \"a]\" , {\"b\":[2,{\"c\":\"}\"}]} ,[[]] ]",
       {"1", "\"a]\"", "{\"b\":[2,{\"c\":\"}\"}]}", "[[]]"}},
      // Quotes behind an odd run of backslashes are inside the string.
      {R"(["\"]", "\\", "\\\"]"])", {R"("\"]")", R"("\\")", R"("\\\"]")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = split_json_array(c.text, 0);
    ASSERT_TRUE(split);
    EXPECT_EQ(std::vector<std::string>(split->items.begin(), split->items.end()), c.items);
    // end equals the text length because every case stops exactly at its closing bracket.
    EXPECT_EQ(split->end, c.text.size());
  }
  // Rejected: no text, no array, unclosed brackets or strings, empty items around commas, items
  // without a separating comma, mismatched closers, and input cut off after a comma.
  for (const char* broken : {"", "x", "[", "[1,]", "[1 2]", "[,1]", "[\"open]", "[{]", "[1,"}) {
    EXPECT_FALSE(split_json_array(broken, 0)) << broken;
  }
}

TEST(JsonScan, SkipsOneValueOrKeyAndTheirWhiteSpace) {
  const std::string text = R"(  {"a": ["}", 1]} , 2)";
  const size_t at = skip_json_space(text, 0);
  EXPECT_EQ(at, 2u);
  const size_t end = skip_json_value(text, at);
  EXPECT_EQ(text.substr(at, end - at), R"({"a": ["}", 1]})");
  // end+2 steps past the space and comma after the object; the space before 2 is then skipped, so
  // the second value ends at the end of the text.
  EXPECT_EQ(skip_json_value(text, skip_json_space(text, end + 2)), text.size());
  EXPECT_EQ(skip_json_value("{\"a\":[1}", 0), kNoJsonPlace);

  std::string_view key;
  const std::string member = R"("a\"b" : 1)";
  // The key comes back raw, with escapes intact and quotes removed, and the offset lands on the
  // value after the colon and its surrounding spaces.
  EXPECT_EQ(skip_json_key(member, 0, &key), member.size() - 1);
  EXPECT_EQ(key, R"(a\"b)");
  EXPECT_EQ(skip_json_key(R"("a" 1)", 0, &key), kNoJsonPlace);
  EXPECT_EQ(skip_json_key("1:2", 0, &key), kNoJsonPlace);
  EXPECT_EQ(skip_json_value("", 0), kNoJsonPlace);
}

}  // namespace
}  // namespace trellick::testing
